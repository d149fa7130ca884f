/*
 * Holds the Client Brief tab's logic: the preview of filed time in the chosen range, the API key's
 * handling and the start of a request. The preview's rows come from report_memory and its prompt
 * from build_brief_prompt, and generate_brief sends exactly the prompt it is handed. Key handling
 * reads the secret setting at most once per AppState, and the key actions keep key_saved and
 * remember_key in step with the store; each store failure becomes a status message and returns
 * before the form's flags change.
 */
#include "screens/brief_actions.h"

#include "base/text.h"
#include "base/unicode.h"
#include "db/report_memory.h"
#include "screens/range_bounds.h"
#include "screens/report_actions.h"

BriefPreview brief_preview(AppState& app)
{
    auto [start, end] = range_bounds(app);
    BriefPreview preview;
    preview.rows = app.report_memory.filed_time(app.store, start, end);
    preview.prompt = build_brief_prompt(app.brief_form.brief_instruction, preview.rows);
    return preview;
}

std::string filed_lines_text(std::size_t count, RangePreset preset)
{
    return format_text("{} filed line{} in {}.", count, count == 1 ? "" : "s", range_preset_label(preset));
}

void read_saved_key(AppState& app)
{
    if (app.brief_form.saved_key_read)
        return;
    // Marked before the read, so an empty or failed read is not tried again on later frames;
    // key_saved then reflects that one read.
    app.brief_form.saved_key_read = true;
    SecretString saved = app.store.secret_setting(brief_key_setting);
    app.brief_form.key_saved = !saved.empty();
    if (app.brief_form.brief_key_text.empty())
        app.brief_form.brief_key_text = std::move(saved);
}

void generate_brief(AppState& app, const std::string& prompt)
{
    // One request at a time: while brief_job holds a job, a click returns without touching the
    // status.
    if (app.brief_job)
        return;
    read_saved_key(app);
    // Leading and trailing white space is dropped here; the field keeps what was typed, while both
    // the save and the request use the trimmed text.
    const std::string_view key = trim_white_space(app.brief_form.brief_key_text);
    if (key.empty()) {
        app.status = "Add your own OpenAI API key before generating a Client Brief.";
        return;
    }
    // A key that was asked to be kept and was not is told before anything is sent: the request's outcome would
    // replace the message.
    if (app.brief_form.remember_key) {
        if (auto saved = app.store.set_secret_setting(brief_key_setting, key); !saved) {
            app.status = format_text("Could not save your key: {}", saved.error());
            return;
        }
        // Only set after the store accepted the key, so the page's "Forget saved key" button
        // appears only for a key that was really stored.
        app.brief_form.key_saved = true;
    }
    app.brief_job.emplace(start_client_brief(std::string(key), prompt, app.endpoints.api));
    app.status = "Writing a brief from the preview you approved.";
}

void set_remember_key(AppState& app, bool ticked)
{
    if (!ticked) {
        if (auto removed = app.store.delete_setting(brief_key_setting); !removed) {
            app.status = format_text("Could not remove the saved key: {}", removed.error());
            return;
        }
        // Cleared only after a successful delete; the typed key stays in the field, and the Forget
        // button disappears on the next frame.
        app.brief_form.key_saved = false;
    }
    app.brief_form.remember_key = ticked;
}

void forget_saved_key(AppState& app)
{
    if (auto removed = app.store.delete_setting(brief_key_setting); !removed) {
        app.status = format_text("Could not remove the saved key: {}", removed.error());
        return;
    }
    app.brief_form.key_saved = false;
    // Clearing the field too means the forgotten key is not saved again by the next Generate.
    app.brief_form.brief_key_text.clear();
    app.brief_form.remember_key = false;
    app.status = "The saved API key was removed from this computer.";
}

void draft_copied(std::string& status)
{
    status = "Draft copied.";
}
