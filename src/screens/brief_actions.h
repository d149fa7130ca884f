#pragma once

#include "state/app_state.h"

#include <cstddef>
#include <string>
#include <vector>

// What the Client Brief tab computes and what its controls do, without ImGui.

// The saved key's setting; its value is sealed with the field cipher.
inline constexpr std::string_view brief_key_setting = "brief_openai_key";

// The filed time of the chosen range and the prompt built from it: exactly the text a request sends.
struct BriefPreview {
    std::vector<FiledTimeRow> rows;
    std::string prompt;
};
BriefPreview brief_preview(AppState& app);

// "{} filed line{} in {}.": the plural "s" unless the count is exactly 1, and the range's label.
std::string filed_lines_text(std::size_t count, RangePreset preset);

// The saved key fills the key field the first time the page or a request needs it, not at start: a window
// whose Client Brief is never opened never holds it in clear. A key typed before then is kept. From then on
// `key_saved` says whether a key is saved.
void read_saved_key(AppState& app);

// "Generate Client Brief": a blank key starts nothing; a ticked box saves the trimmed key; then the request of
// this prompt starts (unless one runs) and the status says so. A key that cannot be saved is told and nothing
// is sent. The key never reaches the status line.
void generate_brief(AppState& app, const std::string& prompt);

// The remember box changed: unticking deletes the saved key at once; ticking stores nothing by itself. A key
// that cannot be deleted is told, and the box stays ticked.
void set_remember_key(AppState& app, bool ticked);

// "Forget saved key": deletes the saved key, empties the field and unticks the box; when the delete fails, the
// status says so and the field and box stay. The key is gone with its row: a log another connection's reader
// keeps from being emptied at once is emptied on a later frame, and is no failure of the forgetting.
void forget_saved_key(AppState& app);

// "Copy draft", once the draft is on the clipboard.
void draft_copied(std::string& status);
