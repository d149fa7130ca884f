#pragma once

#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Timeline's clicks and buttons do, without ImGui: selection, the pickers, filing, unfiling,
// deleting, splitting and adding time by hand. The drawing code calls these with the Timeline form they
// work on; tests call them directly.

// "manual" and "activity" chunks hold real time; "idle" and "untracked" only fill gaps.
bool is_real_time(const TimeChunk& chunk);

// The next chunk of the day (from position on) whose id is in the selection; position moves past it.
std::optional<TimeChunk> selected_chunks_next(
    const std::vector<TimeChunk>& day, const std::vector<std::int64_t>& selection, std::size_t& position);

// The selected chunks of the shown day, in the day's order, and what the detail shows for them.
struct PickedBlocks {
    std::vector<TimeChunk> blocks;
    bool single { false };
    TimeChunk first;
    // Seconds of the real-time blocks; idle and untracked count 0.
    std::int64_t total { 0 };
    bool any_real_time { false };
};
PickedBlocks pick_blocks(const std::vector<TimeChunk>& day, const std::vector<std::int64_t>& selection);

// Ids of the "manual" and "activity" chunks, in order.
std::vector<std::int64_t> fileable_chunk_ids(const std::vector<TimeChunk>& chunks);

// A click on a block, plain or with Ctrl or Shift held.
enum class ChunkClick : std::uint8_t {
    Plain,
    MultiSelect,
};

// A click on a chunk block: a multi-select click toggles the id; a plain one clears a lone selection of this
// block or makes it the only one and loads its project and task into the pickers.
void click_chunk(const TimeChunk& chunk, ChunkClick click, TimelineForm& form);

// A click on a meeting: fills and opens the hand-entry form.
void click_meeting(const StoredMeeting& meeting, TimelineForm& form, std::string& status);

// The project and task that a filing or an entry really gets: a project that is no longer listed counts as
// none, and a task only when it belongs to that listed project.
struct ProjectPick {
    std::optional<std::int64_t> project;
    std::optional<std::int64_t> task;
    bool operator==(const ProjectPick&) const = default;
};
ProjectPick listed_pick(
    const std::vector<Project>& projects, std::optional<std::int64_t> project, std::optional<std::int64_t> task);

const Project* find_project(const std::vector<Project>& projects, std::optional<std::int64_t> id);

// "{} · {}" with the project and the task when the task is found among that project's tasks, the project
// alone otherwise; nothing when the project is not listed.
std::optional<std::string> chunk_project_text(const TimeChunk& chunk, const std::vector<Project>& projects);

// One entry of a picker's list.
struct PickerItem {
    std::string text;
    std::optional<std::int64_t> id;
    bool chosen { false };
};
// "No project" and then every project; the shown text of the closed picker is the chosen item's.
std::vector<PickerItem> project_picker_items(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project);
// "No task" and then the project's tasks.
std::vector<PickerItem> task_picker_items(const Project& project, std::optional<std::int64_t> picked_task);
std::string project_picker_text(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project);
std::string task_picker_text(const Project& project, std::optional<std::int64_t> picked_task);
// The task picker shows only for a listed project with tasks.
const Project* task_picker_project(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project);
// Choosing a project (or none) always resets the task.
void choose_project(std::optional<std::int64_t> project, TimelineForm& form);

// "File it".
void file_blocks(
    Store& store, const std::vector<Project>& projects, const PickedBlocks& picked, TimelineForm& form, std::string& status);
// "Unfile".
void unfile_blocks(Store& store, const PickedBlocks& picked, TimelineForm& form, std::string& status);
// "Delete".
void delete_blocks(Store& store, const PickedBlocks& picked, TimelineForm& form, std::string& status);

// The split controls show for one block of at least 121 seconds.
bool can_split(const PickedBlocks& picked);
// "Split" on the one picked block.
void split_block(Store& store, const TimeChunk& block, TimelineForm& form, std::string& status);

// A signed 64-bit decimal with an optional sign and digits only, after trimming white space.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// "%H:%M": one or two digits of hour (0 to 23), a colon, one or two digits of minute (0 to 59), nothing else.
struct ClockTime {
    int hour { 0 };
    int minute { 0 };
    bool operator==(const ClockTime&) const = default;
};
std::optional<ClockTime> parse_clock_time(std::string_view text);

// A local date and clock time as a Unix time, or why there is none.
enum class LocalTimeMatch {
    Unique,
    Skipped, // the clocks jumped over it
    Repeated, // it happens twice as the clocks go back
};
struct LocalTime {
    LocalTimeMatch match { LocalTimeMatch::Unique };
    std::int64_t unix_seconds { 0 };
};
LocalTime resolve_local_time(std::chrono::year_month_day date, ClockTime clock);

// "Add time by hand": opening fills an empty start field with the current local time, and the title field takes
// the keyboard.
void toggle_manual_form(TimelineForm& form, std::int64_t now);

// The most minutes one hand-added entry may hold: a day.
inline constexpr std::int64_t max_manual_minutes = 1440;
// "Add entry": checks the fields in order and stores one hand-added chunk on the shown date.
void submit_manual_entry(Store& store, const std::vector<Project>& projects, std::chrono::year_month_day shown_date,
    TimelineForm& form, std::string& status);

// The day arrows and "Today".
void show_previous_day(TimelineForm& form);
void show_next_day(TimelineForm& form);
void show_today(TimelineForm& form);

// "%A, %B %-d" in English, whatever locale the process runs in.
std::string day_heading(std::chrono::year_month_day date);
