/*
 * Carries out the Timeline page's actions on time chunks apart from their drawing: selecting,
 * filing to a project and task, unfiling, deleting, splitting, adding entries by hand and moving
 * between days. The caller keeps a TimelineForm between frames; pick_blocks turns its selected ids
 * into a PickedBlocks that the file, unfile, delete and split actions then work on. Before filing
 * or adding, project and task ids pass through listed_pick, so an id not among the listed projects
 * becomes no project or no task. A failed store call sets the status and leaves the selection as
 * it was.
 */
#include "screens/timeline_actions.h"

#include "base/durations.h"
#include "base/integers.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/chunk_writes.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/timeline_layout.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

// Only chunks whose kind is work count as real time; others can be selected but are neither
// totalled nor filed.
bool is_real_time(const TimeChunk& chunk)
{
    return is_work(chunk.kind);
}

static bool contains(const std::vector<std::int64_t>& ids, std::int64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Advances position past every chunk it looks at, so repeated calls walk the day once and yield
// the selected chunks in day order, not selection order; nothing once the day is used up.
std::optional<TimeChunk> selected_chunks_next(
    const std::vector<TimeChunk>& day, const std::vector<std::int64_t>& selection, std::size_t& position)
{
    while (position < day.size()) {
        const TimeChunk& chunk = day[position++];
        if (contains(selection, chunk.id))
            return chunk;
    }
    return std::nullopt;
}

static std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // An overflowing total stops at the largest int64 instead of wrapping to a negative number.
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<std::int64_t>::max();
    return sum;
}

PickedBlocks pick_blocks(const std::vector<TimeChunk>& day, const std::vector<std::int64_t>& selection)
{
    PickedBlocks picked;
    if (selection.empty())
        return picked;
    std::size_t position = 0;
    while (auto chunk = selected_chunks_next(day, selection, position)) {
        if (is_real_time(*chunk)) {
            picked.total = saturating_add(picked.total, clamped_duration(chunk->start, chunk->end));
            picked.any_real_time = true;
        }
        // Non-work chunks stay in blocks so they can be unfiled or deleted. For example a selected
        // 30-minute work chunk and 10-minute non-work chunk give two blocks, total 1800,
        // any_real_time true and single false.
        picked.blocks.push_back(std::move(*chunk));
    }
    picked.single = picked.blocks.size() == 1;
    // first is set only when a block was picked; can_split reads it only when single is true.
    if (!picked.blocks.empty())
        picked.first = picked.blocks.front();
    return picked;
}

std::vector<std::int64_t> fileable_chunk_ids(const std::vector<TimeChunk>& chunks)
{
    std::vector<std::int64_t> ids;
    for (const TimeChunk& chunk : chunks) {
        if (is_real_time(chunk))
            ids.push_back(chunk.id);
    }
    return ids;
}

void click_chunk(const TimeChunk& chunk, ChunkClick click, TimelineForm& form)
{
    std::vector<std::int64_t>& selection = form.selected_chunks;
    // A multi-select click toggles the id in or out and leaves the picked project and task alone.
    if (click == ChunkClick::MultiSelect) {
        if (contains(selection, chunk.id))
            std::erase(selection, chunk.id);
        else
            selection.push_back(chunk.id);
        return;
    }
    // A plain click on the only selected chunk clears the selection; any other plain click selects
    // just this chunk and loads its project and task into the form.
    if (selection.size() == 1 && selection.front() == chunk.id) {
        selection.clear();
        return;
    }
    selection.assign(1, chunk.id);
    form.picked_project = chunk.project_id;
    form.picked_task = chunk.task_id;
}

void click_meeting(const StoredMeeting& meeting, TimelineForm& form, std::string& status)
{
    form.manual_open = true;
    form.manual_title = meeting.summary;
    form.manual_from = local_hour_minute(meeting.start);
    // Whole minutes rounded down, at least 1: a 90-second meeting gives "1", a 45-minute one "45".
    form.manual_minutes = std::to_string(std::max<std::int64_t>(1, clamped_duration(meeting.start, meeting.end) / 60));
    status = "Meeting ready to log. Pick a project and add it.";
}

const Project* find_project(const std::vector<Project>& projects, std::optional<std::int64_t> id)
{
    if (!id)
        return nullptr;
    for (const Project& project : projects) {
        if (project.id == *id)
            return &project;
    }
    return nullptr;
}

static const Task* find_task(const Project& project, std::optional<std::int64_t> id)
{
    if (!id)
        return nullptr;
    for (const Task& task : project.tasks) {
        if (task.id == *id)
            return &task;
    }
    return nullptr;
}

ProjectPick listed_pick(
    const std::vector<Project>& projects, std::optional<std::int64_t> project, std::optional<std::int64_t> task)
{
    const Project* listed = find_project(projects, project);
    if (!listed)
        return {};
    // The project is kept only if listed; the task only if found in that project, otherwise it is
    // dropped while the project stays.
    ProjectPick pick { .project = listed->id, .task = std::nullopt };
    if (const Task* found = find_task(*listed, task))
        pick.task = found->id;
    return pick;
}

std::optional<std::string> chunk_project_text(const TimeChunk& chunk, const std::vector<Project>& projects)
{
    const Project* project = find_project(projects, chunk.project_id);
    if (!project)
        return std::nullopt;
    // Gives "project · task" when the task is found in the project, the project name alone when
    // not, and nothing when the project is not listed.
    if (const Task* task = find_task(*project, chunk.task_id))
        return format_text("{} · {}", project->name, task->name);
    return project->name;
}

std::vector<PickerItem> project_picker_items(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project)
{
    std::vector<PickerItem> items;
    // The first item stands for no project and is marked picked when no project is picked.
    items.push_back({ "No project", std::nullopt, !picked_project.has_value() });
    for (const Project& project : projects)
        items.push_back({ project.name, project.id, picked_project == project.id });
    return items;
}

std::vector<PickerItem> task_picker_items(const Project& project, std::optional<std::int64_t> picked_task)
{
    std::vector<PickerItem> items;
    items.push_back({ "No task", std::nullopt, !picked_task.has_value() });
    for (const Task& task : project.tasks)
        items.push_back({ task.name, task.id, picked_task == task.id });
    return items;
}

std::string project_picker_text(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project)
{
    const Project* project = find_project(projects, picked_project);
    return project ? project->name : "No project";
}

std::string task_picker_text(const Project& project, std::optional<std::int64_t> picked_task)
{
    const Task* task = find_task(project, picked_task);
    return task ? task->name : "No task";
}

const Project* task_picker_project(const std::vector<Project>& projects, std::optional<std::int64_t> picked_project)
{
    const Project* project = find_project(projects, picked_project);
    // Also null when the project has no tasks, so no task picker is offered for it.
    return project && !project->tasks.empty() ? project : nullptr;
}

void choose_project(std::optional<std::int64_t> project, TimelineForm& form)
{
    form.picked_project = project;
    // A new project drops the picked task, since tasks are looked up within one project.
    form.picked_task.reset();
}

void file_blocks(
    Store& store, const std::vector<Project>& projects, const PickedBlocks& picked, TimelineForm& form, std::string& status)
{
    const ProjectPick pick = listed_pick(projects, form.picked_project, form.picked_task);
    // Only work chunks are filed; with three selected of which two are work, the message says "(2
    // slices)".
    const std::vector<std::int64_t> ids = fileable_chunk_ids(picked.blocks);
    if (auto filed = file_chunks(store, ids, pick.project, pick.task); !filed) {
        status = format_text("Could not file the time: {}", filed.error());
        return;
    }
    const Project* project = find_project(projects, pick.project);
    // A pick with no listed project is reported as logged to "nothing".
    status = format_text("{} logged to {} ({} slices)", format_duration(picked.total),
        project ? project->name : std::string("nothing"), ids.size());
    form.selected_chunks.clear();
}

void unfile_blocks(Store& store, const PickedBlocks& picked, TimelineForm& form, std::string& status)
{
    // Unfiling goes chunk by chunk; a failure stops there, leaving earlier chunks unfiled and the
    // selection in place.
    for (const TimeChunk& block : picked.blocks) {
        if (auto unfiled = file_chunk(store, block.id, std::nullopt, std::nullopt); !unfiled) {
            status = format_text("Could not unfile the time: {}", unfiled.error());
            return;
        }
    }
    form.selected_chunks.clear();
}

void delete_blocks(Store& store, const PickedBlocks& picked, TimelineForm& form, std::string& status)
{
    // Deleting stops at the first failure like unfiling; the count in the success message includes
    // non-work blocks.
    for (const TimeChunk& block : picked.blocks) {
        if (auto deleted = delete_chunk(store, block.id); !deleted) {
            status = format_text("Could not delete the time: {}", deleted.error());
            return;
        }
    }
    status = format_text("{} deleted.", picked.blocks.size());
    form.selected_chunks.clear();
}

bool can_split(const PickedBlocks& picked)
{
    // Only a single block of at least 121 seconds can be split, so a 120-second block cannot.
    return picked.single && clamped_duration(picked.first.start, picked.first.end) >= 121;
}

void split_block(Store& store, const TimeChunk& block, TimelineForm& form, std::string& status)
{
    const std::optional<std::int64_t> minutes = parse_whole_number(form.split_minutes);
    const std::int64_t duration = clamped_duration(block.start, block.end);
    // minutes > duration / 60 already means minutes * 60 > duration, and keeps the product in range.
    if (!minutes || *minutes <= 0 || *minutes > duration / 60 || *minutes * 60 >= duration) {
        status = "Split needs a number of minutes inside the block.";
        return;
    }
    // The cut falls at the block's start plus the minutes in seconds.
    auto split = split_chunk(store, block.id, block.start + *minutes * 60);
    if (!split) {
        status = format_text("Could not split the time: {}", split.error());
        return;
    }
    // A successful call that reports false leaves the status, selection and split text as they
    // were.
    if (!*split)
        return;
    status = "Split.";
    form.selected_chunks.clear();
    form.split_minutes.clear();
}

std::optional<std::int64_t> parse_whole_number(std::string_view text)
{
    // White space round the text is trimmed first, so " 45 " reads as 45.
    return parse_setting_integer(trim_white_space(text));
}

static std::optional<int> one_or_two_digits(std::string_view text)
{
    // One or two ASCII digits only: "7" and "07" pass, "" and "123" fail.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<ClockTime> parse_clock_time(std::string_view text)
{
    // Splits at the first colon; "9:30" and "09:05" parse, while "9:30:00" (too many characters
    // after the colon), "24:00" and "9:60" do not.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::optional<int> hour = one_or_two_digits(text.substr(0, colon));
    std::optional<int> minute = one_or_two_digits(text.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return ClockTime { *hour, *minute };
}

LocalTime resolve_local_time(std::chrono::year_month_day date, ClockTime clock)
{
    // Zero instants for the wall-clock time gives Skipped, and more than one gives Repeated with
    // the earliest.
    const WallTimeInstants instants = wall_time_instants(utc_seconds_of(date, clock.hour * 3600 + clock.minute * 60));
    if (instants.count == 0)
        return { LocalTimeMatch::Skipped, 0 };
    if (instants.count > 1)
        return { LocalTimeMatch::Repeated, instants.earliest };
    return { LocalTimeMatch::Unique, instants.earliest };
}

void toggle_manual_form(TimelineForm& form, std::int64_t now)
{
    form.manual_open = !form.manual_open;
    form.focus_manual_title = form.manual_open;
    // Opening fills the start time with the current time only when it is blank; closing leaves it
    // as it is.
    if (form.manual_open && trim_white_space(form.manual_from).empty())
        form.manual_from = local_hour_minute(now);
}

void submit_manual_entry(Store& store, const std::vector<Project>& projects, std::chrono::year_month_day shown_date,
    TimelineForm& form, std::string& status)
{
    const std::optional<std::int64_t> minutes = parse_whole_number(form.manual_minutes);
    if (!minutes) {
        status = "Minutes must be a number.";
        return;
    }
    if (*minutes <= 0) {
        status = "Minutes must be more than zero.";
        return;
    }
    // A day at most: a longer entry is nearly always a slip of the keyboard.
    if (*minutes > max_manual_minutes) {
        status = "Minutes must be at most 1440.";
        return;
    }
    const std::optional<ClockTime> clock = parse_clock_time(trim_white_space(form.manual_from));
    if (!clock) {
        status = "Start time looks like 09:30.";
        return;
    }
    const LocalTime start = resolve_local_time(shown_date, *clock);
    // Both skipped and repeated times are refused, so a time that occurs twice on the day cannot
    // be entered.
    if (start.match != LocalTimeMatch::Unique) {
        status = "That time does not exist on this day.";
        return;
    }
    const std::int64_t seconds = *minutes * 60;
    const std::int64_t end = start.unix_seconds + seconds;
    std::string_view title = trim_white_space(form.manual_title);
    const ProjectPick pick = listed_pick(projects, form.picked_project, form.picked_task);
    // A title that is blank after trimming is stored as "Added by hand".
    if (auto added = add_manual_entry(
            store, start.unix_seconds, end, title.empty() ? std::string_view("Added by hand") : title, pick.project, pick.task);
        !added) {
        status = format_text("Could not add the time: {}", added.error());
        return;
    }
    status = format_text("{} added.", format_duration(seconds));
    form.manual_title.clear();
    // On success the title is cleared and the form closed; minutes, start time and picks stay for
    // the next entry.
    form.manual_open = false;
}

void show_previous_day(TimelineForm& form)
{
    // day_offset is 0 for today and negative for earlier days; this guard keeps it from going
    // below its minimum.
    if (form.day_offset == std::numeric_limits<std::int64_t>::min())
        return;
    --form.day_offset;
    form.selected_chunks.clear();
}

void show_next_day(TimelineForm& form)
{
    // Never moves past today: the offset stays at most 0.
    if (form.day_offset >= 0)
        return;
    ++form.day_offset;
    form.selected_chunks.clear();
}

void show_today(TimelineForm& form)
{
    // Unlike the day steps, this keeps the selection.
    form.day_offset = 0;
}

std::string day_heading(std::chrono::year_month_day date)
{
    static constexpr std::array<std::string_view, 7> weekdays { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
        "Saturday" };
    static constexpr std::array<std::string_view, 12> months { "January", "February", "March", "April", "May", "June", "July",
        "August", "September", "October", "November", "December" };
    // An invalid date gives an empty heading.
    if (!date.ok())
        return {};
    if (!date.ok())
        return {};
    // c_encoding is 0 for Sunday, matching the order of weekdays; months are indexed from month 1
    // as 0.
    const std::chrono::weekday weekday { std::chrono::sys_days(date) };
    return format_text("{}, {} {}", weekdays[weekday.c_encoding()], months[static_cast<unsigned>(date.month()) - 1],
        static_cast<unsigned>(date.day()));
}
