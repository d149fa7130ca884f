#pragma once

#include "db/records.h"
#include "screens/timeline_actions.h"
#include "screens/timeline_layout.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AppState;
struct ImFont;

// The sections of the Timeline tab. timeline_page (screens/pages.h) reads the shown day and lays them out;
// each section draws and hands its clicks to the actions of timeline_actions.h.

// A multi-select click while Ctrl or Shift is held in this frame (on Linux the command modifier is Ctrl); Alt and
// Super alone do not count.
ChunkClick click_with_held_keys();

// Width of the text on one line in the font.
float measure_text(ImFont* font, std::string_view text);

// How the chunk blocks are painted: as planned, leaving out what is off screen or painted over, or every block in
// turn, which gives the same pixels (for tests).
enum class BlockPainting : std::uint8_t { Planned, EveryBlock };

// One painting of the day: the inputs of the painted timeline.
struct TimelineInputs {
    const std::vector<TimeChunk>& chunks;
    const std::vector<StoredMeeting>& meetings;
    const std::vector<Project>& projects;
    TimelineSpan span;
    float pixels_per_minute { 2.0f };
    float height { 200.0f };
    ChunkClick click { ChunkClick::Plain };
    // The listing the chunks come from (kept_chunks_in_range); 0 plans the painting afresh.
    std::uint64_t listing { 0 };
    BlockPainting painting { BlockPainting::Planned };
};
void day_timeline(AppState& app, const TimelineInputs& inputs);

void day_header(AppState& app, std::chrono::year_month_day shown_date);
enum class ArrowDirection { Left, Right };
bool day_arrow_button(const char* id, ArrowDirection direction);
// Laid out from the right end of the header row that starts at row_top.
void zoom_controls(AppState& app, float row_top);
void day_summary(std::int64_t tracked, std::int64_t unfiled, const std::vector<std::int64_t>& selection);
void empty_day_note();

void block_detail(AppState& app, const std::vector<Project>& projects, const PickedBlocks& picked);
void block_detail_summary(const PickedBlocks& picked);
void block_actions(AppState& app, const std::vector<Project>& projects, const PickedBlocks& picked);
// The project picker and, for a listed project with tasks, the task picker; suffix "bar" or "manual".
void project_task_pickers(AppState& app, const std::vector<Project>& projects, const char* suffix);

void manual_entry_card(AppState& app, const std::vector<Project>& projects, std::chrono::year_month_day shown_date);
// The three fields; true when Enter was pressed in one of them, which adds the entry as "Add entry" does.
bool manual_entry_form(TimelineForm& form);
void manual_entry_submit(AppState& app, const std::vector<Project>& projects, std::chrono::year_month_day shown_date);

// The duration at the end of a search hit.
void search_hit_duration(std::int64_t start, std::int64_t end);
