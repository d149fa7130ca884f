/*
 * Draws the Privacy tab with ImGui. privacy_page opens a scrolling child, and privacy_sections
 * stacks two framed cards inside it. The first card covers the stored data and holds the erase and
 * export buttons. The second covers what gets recorded: the strict-mode switch, the rule editor
 * and one row per stored app rule. The draw functions keep no state of their own; each control
 * hands parts of AppState (store, forms, recorder_ping, status) to the actions of
 * privacy_actions.h and report_actions.h.
 */
#include "base/text.h"
#include "db/privacy.h"
#include "db/records.h"
#include "screens/pages.h"
#include "screens/privacy_actions.h"
#include "screens/report_actions.h"
#include "widgets/widgets.h"

#include <imgui.h>

void erase_export_buttons(AppState& app)
{
    constexpr std::string_view erase_day = "Erase this day";
    constexpr std::string_view erase_all = "Erase everything";
    constexpr std::string_view export_all = "Export all my data";
    WrapRow row;
    // The day erased is the one the timeline shows (timeline_form.day_offset), not necessarily
    // today.
    if (row.button(erase_day))
        erase_shown_day(app.store, app.timeline_form.day_offset, app.recorder_ping, app.status);
    if (row.button(erase_all))
        erase_all_time(app.store, app.timeline_form.selected_chunks, app.recorder_ping, app.status);
    // Only the kind is set; the range, grouping and increment keep their defaults, which
    // export_text never reads for Everything.
    if (row.button(export_all))
        start_export(app, { ExportKind::Everything });
}

void your_data_section(AppState& app)
{
    const Palette palette = current_theme();
    card_heading("Your data");
    add_space(6);
    wrapped_label("Encrypted with AES-256 on this machine. App names, window titles and program paths are unreadable "
                  "in the file.",
        12.5f, palette.text_muted);
    wrapped_label("Captured activity never leaves this computer. Client Brief is optional and sends only the previewed "
                  "project, task and duration data after you press Generate.",
        12.5f, palette.text_muted);
    add_space(6);
    // The store's folder path, so the user can find the file the labels above describe.
    label(app.store.folder().string(), 11.5f, palette.text_faint);
    add_space(10);
    erase_export_buttons(app);
}

void app_rule_editor(AppState& app)
{
    // Recorded so the combo and the button, placed with SameLine, start at the field's top instead
    // of wherever the field left the cursor.
    const float row_top = ImGui::GetCursorPosY();
    const bool entered = form_field("##rule-program", app.privacy_form.rule_program, 340, "Full path to the program");
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // A stored level above 2 shows and selects as 2. For example, a form value of 5 draws as level
    // 2, while the form itself keeps 5 until a choice is made.
    const std::uint8_t level = app.privacy_form.rule_level <= 2 ? app.privacy_form.rule_level : 2;
    if (auto chosen
        = choice_combo("lvl", 170, privacy_level_label(static_cast<PrivacyLevel>(level)), privacy_level_items(), level))
        app.privacy_form.rule_level = static_cast<std::uint8_t>(*chosen);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // Enter in the field (form_field returns true) adds the rule just as the button does.
    if (styled_button("Add", "add-rule").clicked || entered)
        add_privacy_rule(app.store, app.privacy_form, app.recorder_ping, app.status);
}

void privacy_rule_row(AppState& app, const AppRule& rule, std::size_t index)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    const float row_height = 31;
    // Both labels are centred in a 31-pixel row that starts at row_top; rules set to Never draw in
    // the attention colour.
    centred_label(rule.app, 13, rule.level == PrivacyLevel::Never ? palette.attention : palette.text, row_top, row_height);
    ImGui::SameLine();
    centred_label(privacy_level_label(rule.level), 11.5f, palette.text_faint, row_top, row_height);
    // Puts the remove button flush with the right edge, leaving 14 pixels free.
    same_line_at_right(styled_button_width("remove"), 14);
    ImGui::SetCursorPosY(row_top);
    // The rule is removed by its exe, not by index; the index only keeps each button's ID
    // distinct.
    if (styled_button("remove", format_text("remove-{}", index)).clicked)
        remove_privacy_rule(app.store, rule.exe, app.recorder_ping, app.status);
}

void recorded_apps_section(AppState& app)
{
    const Palette palette = current_theme();
    card_heading("What gets recorded");
    add_space(8);
    // Strict mode is on only when the "allowlist_mode" setting is exactly "1". A missing setting
    // reads as "0", and any other value also reads as off.
    bool strict = app.store.setting_or("allowlist_mode", "0") == "1";
    if (checkbox("Strict mode: record only the apps I list below", "strict-mode", strict))
        set_strict_mode(app.store, strict, app.recorder_ping, app.status);
    wrapped_label("Otherwise every app is recorded, so your day has no blind gaps, and anything set to Never record is "
                  "not written at all: not the title, not even the app name.",
        12, palette.text_faint);
    add_space(14);
    label("Per app rules", 13.5f, palette.text, FontFace::Strong);
    add_space(6);
    app_rule_editor(app);
    add_space(8);
    // The rules come back as a vector by value. A remove clicked in a row changes the store, not
    // the list still being drawn this frame.
    const std::vector<AppRule> rules = app_rules(app.store);
    for (std::size_t index = 0; index < rules.size(); ++index) {
        ImGui::PushID(static_cast<int>(index));
        privacy_rule_row(app, rules[index], index);
        ImGui::PopID();
    }
}

void privacy_sections(AppState& app)
{
    begin_framed_card();
    your_data_section(app);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    recorded_apps_section(app);
    end_framed_card();
}

void privacy_page(AppState& app)
{
    ImGui::BeginChild("privacy-scroll", ImVec2(0, 0), false);
    privacy_sections(app);
    ImGui::EndChild();
}
