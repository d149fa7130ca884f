/*
 * Draws the Client Brief tab inside one child region: the privacy note, the goal and range, the
 * exact preview, the key, the Generate button and, once a draft exists, the draft. Each frame
 * reads the saved key if not yet read, rebuilds the preview from the current range and
 * instruction, and hands clicks to the brief actions, so the prompt on screen is the one Generate
 * sends. The range chips write app.reports_form.range_preset, a field shared with anything else
 * that reads the report range.
 */
#include "screens/brief_actions.h"
#include "screens/pages.h"
#include "screens/range_bounds.h"
#include "screens/report_actions.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <cfloat>
#include <imgui.h>

namespace {

constexpr RangePreset brief_presets[]
    = { RangePreset::Today, RangePreset::Yesterday, RangePreset::Last7Days, RangePreset::Last30Days, RangePreset::ThisMonth };

void privacy_card(const Palette& p)
{
    begin_framed_card();
    label("The privacy boundary", 14.5f, p.text);
    add_space(6);
    label("Quillmark builds the preview below from work you have already filed: project, task and duration. It never "
          "reads or sends app names, window titles, executable paths, calendar events, or unfiled captured activity "
          "for this feature.",
        12.2f, p.text_muted);
    add_space(6);
    label("Nothing leaves this computer until you inspect the preview and press Generate Client Brief.", 12.2f, p.accent);
    end_framed_card();
}

void goal_card(AppState& app, const Palette& p)
{
    begin_framed_card();
    label("What should this brief do?", 14.5f, p.text);
    add_space(8);
    text_area("##brief-goal", app.brief_form.brief_instruction, 2,
        "Example: A concise weekly update for my client, focused on progress and next steps.");
    add_space(10);
    WrapRow row;
    row.height = ImGui::GetFrameHeight();
    row.text("Use filed time from", p.text_muted, 12.5f);
    for (RangePreset preset : brief_presets)
        if (row.selectable(range_preset_label(preset), app.reports_form.range_preset == preset))
            app.reports_form.range_preset = preset;
    end_framed_card();
}

void preview_card(const AppState& app, const BriefPreview& preview, const Palette& p)
{
    begin_framed_card();
    label("Exact preview", 14.5f, p.text);
    label(filed_lines_text(preview.rows.size(), app.reports_form.range_preset), 12, p.text_faint);
    add_space(8);
    // The scroll area is as high as the prompt, up to 190.
    ImFont* mono = font(FontFace::Monospace, 12);
    // Measured at the item width less a scrollbar's width, the room the text has when the child
    // shows a scrollbar.
    const float width = ImGui::CalcItemWidth() - ImGui::GetStyle().ScrollbarSize;
    // The wrap width is kept at least 1 so a very narrow window never measures with zero or
    // negative width.
    float text_height = mono ? mono->CalcTextSizeA(mono->FontSize, FLT_MAX, std::max(1.0f, width), preview.prompt.data(),
                                       preview.prompt.data() + preview.prompt.size())
                                   .y
                             : 190;
    // Example: a prompt 100 high gives an area 104 high with no scrolling; one 300 high is capped
    // at 190 and scrolls.
    ImGui::BeginChild("brief-preview", ImVec2(ImGui::CalcItemWidth(), std::min(190.0f, text_height + 4)), false);
    // A wrap position of 0 wraps at the child's right edge, matching the width measured above.
    ImGui::PushTextWrapPos(0.0f);
    label(preview.prompt, 12, p.text_muted, FontFace::Monospace);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    end_framed_card();
}

void key_card(AppState& app, const Palette& p)
{
    begin_framed_card();
    label("Your OpenAI API key", 14.5f, p.text);
    add_space(6);
    label("This is optional. It stays blank unless you add your own paid API key. Using Client Brief calls GPT-5.6 "
          "through the OpenAI Responses API and may use your API balance.",
        12, p.text_muted);
    add_space(8);
    password_field("##brief-key", app.brief_form.brief_key_text, 420, "sk-...");
    add_space(6);
    bool remember = app.brief_form.remember_key;
    // The checkbox edits a copy; set_remember_key decides whether the flag really changes, so a
    // failed delete shows the box ticked again.
    if (checkbox("Remember this encrypted on this computer", "remember-key", remember))
        set_remember_key(app, remember);
    if (app.brief_form.key_saved && styled_button("Forget saved key").clicked)
        forget_saved_key(app);
    end_framed_card();
}

void draft_card(AppState& app, const Palette& p)
{
    begin_framed_card();
    const float row_top = ImGui::GetCursorPosY();
    // The heading is centred in a 31-high row starting at row_top, where the Copy button is then
    // placed beside it.
    centred_label("Your draft", 14.5f, p.text, row_top, 31);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Copy draft").clicked) {
        ImGui::SetClipboardText(app.brief_form.brief_draft.c_str());
        draft_copied(app.status);
    }
    add_space(8);
    // A new draft is a new field, so it replaces whatever the old field was holding while being edited.
    ImGui::PushID(static_cast<int>(app.brief_form.brief_draft_count));
    text_area("##brief-draft", app.brief_form.brief_draft, 12);
    ImGui::PopID();
    end_framed_card();
}

}

void brief_page(AppState& app)
{
    // Read before any card is drawn, so the key field and the Forget button are right on the
    // page's first frame.
    read_saved_key(app);
    ImGui::BeginChild("brief-page", ImVec2(0, 0), false);
    const Palette p = current_theme();
    privacy_card(p);
    add_space(12);
    goal_card(app, p);
    // Built after goal_card, so a range or instruction changed in this frame already shows in the
    // preview and in what Generate sends.
    const BriefPreview preview = brief_preview(app);
    add_space(12);
    preview_card(app, preview, p);
    add_space(12);
    key_card(app, p);
    add_space(12);
    const bool running = app.brief_job.has_value();
    // While a request runs, a disabled button with the running label replaces Generate, and no
    // click is handled.
    if (running)
        button_enabled_if(false, "Writing your brief…");
    else if (button_enabled_if(!preview.rows.empty(), "Generate Client Brief").clicked)
        generate_brief(app, preview.prompt);
    if (preview.rows.empty()) {
        add_space(6);
        label("File at least one project entry in this range before creating a brief.", 12, p.attention);
    }
    if (!app.brief_form.brief_draft.empty()) {
        add_space(12);
        draft_card(app, p);
    }
    ImGui::EndChild();
}
