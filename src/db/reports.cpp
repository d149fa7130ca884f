#include "db/reports.h"
#include "base/text.h"
#include "base/local_time.h"
#include "db/reports_internal.h"

#include "db/chunk_ranges.h"
#include "db/kept_texts.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <map>
#include <unordered_map>

namespace {
constexpr std::string_view entries_by_start_sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
                                                  "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts";
// The open chunks are not in the index on end_ts; their own index adds them.
constexpr std::string_view entries_by_end_sql
    = "SELECT * FROM (SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
      "WHERE end_ts > ?1 AND +start_ts < ?2 AND open IS NULL\n"
      "UNION ALL SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk INDEXED BY chunk_open\n"
      "WHERE open IS NOT NULL AND end_ts > ?1 AND start_ts < ?2) ORDER BY +start_ts, id";
// For sums, whose order does not matter: no sort, and read from the index on the span alone, never the
// rows' encrypted texts.
const std::string range_count_sql = "SELECT COUNT(*) FROM (" + bounded_range_sql("1") + ")";
const std::string range_id_sums_sql = bounded_range_sql("start_ts,end_ts,kind,project_id,task_id");
// The App grouping of a range too long for the kept texts reads each row's app.
const std::string range_app_sums_sql = bounded_range_sql("start_ts,end_ts,kind,app");
// The tasks that the project list would show: those of existing projects.
constexpr std::string_view listed_task_names_sql = "SELECT t.id,t.name FROM task t JOIN project p ON p.id=t.project_id";

// Ranges in the later half of history are read through the index on end_ts (see range_is_recent); equal
// starts still come by id, as a walk of the index on start_ts gives them.
std::string_view range_sql(Store& store, std::int64_t from, std::string_view by_start, std::string_view by_end)
{
    return range_is_recent(store, from) ? by_end : by_start;
}

std::unordered_map<std::int64_t, std::string> project_names(Store& store)
{
    std::unordered_map<std::int64_t, std::string> names;
    visit_project_names(
        store, [&](std::int64_t id, std::string_view sealed_name) { names.emplace(id, store.decrypt_field(sealed_name)); });
    return names;
}

std::unordered_map<std::int64_t, std::string> task_names(Store& store)
{
    std::unordered_map<std::int64_t, std::string> names;
    Statement& query = store.prepared(listed_task_names_sql);
    while (query.step())
        names.emplace(query.column_int(0), store.decrypt_field(query.column_text_view(1)));
    query.reset();
    return names;
}

std::string name_of(const std::unordered_map<std::int64_t, std::string>& names, std::optional<std::int64_t> id)
{
    if (!id)
        return {};
    auto found = names.find(*id);
    return found == names.end() ? std::string() : found->second;
}

std::string project_label(const std::string& project)
{
    return project.empty() ? std::string("Not filed") : project;
}

std::string task_label(const std::string& project, const std::string& task)
{
    if (project.empty())
        return "Not filed";
    if (!task.empty())
        return format_text("{} \u00b7 {}", project, task);
    return format_text("{} \u00b7 no task", project);
}

}

void visit_report_entries(Store& store, std::int64_t from, std::int64_t to, const std::function<void(ReportEntry&&)>& visit)
{
    auto projects = project_names(store);
    auto tasks = task_names(store);
    Statement& query = store.prepared(range_sql(store, from, entries_by_start_sql, entries_by_end_sql));
    query.bind(1, from);
    query.bind(2, to);
    while (query.step()) {
        std::string_view kind = query.column_text_view(5);
        if (!chunk_kind::is_work(kind))
            continue;
        std::int64_t start = std::max(query.column_int(1), from);
        std::int64_t end = std::min(query.column_int(2), to);
        if (end - start < 1)
            continue;
        ReportEntry entry;
        entry.start = start;
        entry.end = end;
        entry.project = name_of(projects, query.column_optional_int(6));
        entry.task = name_of(tasks, query.column_optional_int(7));
        entry.app = store.decrypt_field(query.column_text_view(3));
        entry.title = store.decrypt_field(query.column_text_view(4));
        entry.kind = kind;
        visit(std::move(entry));
    }
}

std::string_view report_grouping_name(ReportGrouping grouping)
{
    switch (grouping) {
    case ReportGrouping::Project:
        return "Project";
    case ReportGrouping::Task:
        return "Task";
    case ReportGrouping::App:
        return "App";
    case ReportGrouping::Day:
        return "Day";
    }
    return "Project";
}

std::int64_t round_report_totals(std::int64_t seconds, std::int64_t rounding_minutes)
{
    if (rounding_minutes <= 1 || seconds <= 0)
        return seconds;
    std::int64_t step = rounding_minutes * 60;
    std::int64_t rounded = seconds + step - 1;
    return rounded - rounded % step;
}

std::vector<ReportEntry> report_entries(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<ReportEntry> entries;
    visit_report_entries(store, from, to, [&](ReportEntry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

void ReportSums::add(std::string_view kind, std::int64_t start, std::int64_t end, std::optional<std::int64_t> project_id,
    std::optional<std::int64_t> task_id)
{
    if (activity_only ? kind != chunk_kind::activity : !chunk_kind::is_work(kind))
        return;
    start = std::max(start, from);
    const std::int64_t seconds = std::min(end, to) - start;
    if (activity_only) {
        // A chunk that ends before it starts adds nothing, but its project is listed.
        by_ids[{ project_id.value_or(none), none }] += std::max<std::int64_t>(0, seconds);
        return;
    }
    if (seconds < 1)
        return;
    if (grouping == ReportGrouping::Day)
        by_day[days.start_of(start)] += seconds;
    else
        by_ids[{ project_id.value_or(none), grouping == ReportGrouping::Task ? task_id.value_or(none) : none }] += seconds;
}

void ReportSums::add_app(std::string_view kind, std::int64_t start, std::int64_t end, std::string&& app)
{
    const std::int64_t seconds = std::min(end, to) - std::max(start, from);
    if (chunk_kind::is_work(kind) && seconds >= 1)
        by_app[std::move(app)] += seconds;
}

void ReportSums::merge(const ReportSums& other)
{
    for (const auto& [key, seconds] : other.by_ids)
        by_ids[key] += seconds;
    for (const auto& [key, seconds] : other.by_app)
        by_app[key] += seconds;
    for (const auto& [key, seconds] : other.by_day)
        by_day[key] += seconds;
}

std::vector<ReportRow> ReportSums::rows(Store& store, std::int64_t rounding_minutes) const
{
    auto projects = project_names(store);
    auto tasks = task_names(store);
    std::unordered_map<std::string, std::int64_t> sums;
    for (const auto& [ids, seconds] : by_ids) {
        std::string project = ids.first == none ? std::string() : name_of(projects, ids.first);
        std::string task = ids.second == none ? std::string() : name_of(tasks, ids.second);
        sums[grouping == ReportGrouping::Task ? task_label(project, task) : project_label(project)] += seconds;
    }
    for (const auto& [app, seconds] : by_app)
        sums[app.empty() ? std::string("Unknown") : app] += seconds;
    for (const auto& [day, seconds] : by_day)
        sums[local_day_label(day)] += seconds;

    std::vector<ReportRow> rows;
    rows.reserve(sums.size());
    for (auto& [label, seconds] : sums)
        rows.push_back({ label, round_report_totals(seconds, rounding_minutes) });
    std::sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.label < b.label;
    });
    return rows;
}

std::vector<ReportRow> report_rows(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes)
{
    // Sums are kept by id, app or day first and turned into labels once. Only the App grouping needs a
    // text; it takes the apps of the range's listing, whose decrypted texts are kept between calls.
    ReportSums sums { grouping, from, to };
    if (grouping == ReportGrouping::App) {
        Statement& count = bind_range(store, from, to, range_count_sql);
        const std::int64_t rows = count.step() ? count.column_int(0) : 0;
        count.reset();
        if (rows <= static_cast<std::int64_t>(most_kept_texts / 2)) {
            // A failed read sums nothing, as the other groupings' reads do.
            (void)visit_range(store, from, to,
                [&](const ListedChunk& chunk) { sums.add_app(chunk.kind, chunk.start, chunk.end, std::string(chunk.app)); });
        } else {
            // More than the kept texts hold: each app is decrypted where it is read, titles never.
            Statement& query = bind_range(store, from, to, range_app_sums_sql);
            while (query.step())
                sums.add_app(query.column_text_view(2), query.column_int(0), query.column_int(1),
                    store.decrypt_field(query.column_text_view(3)));
        }
    } else {
        Statement& query = bind_range(store, from, to, range_id_sums_sql);
        while (query.step())
            sums.add(query.column_text_view(2), query.column_int(0), query.column_int(1), query.column_optional_int(3),
                query.column_optional_int(4));
    }
    return sums.rows(store, rounding_minutes);
}

std::vector<AppTotal> top_apps(Store& store, std::int64_t from, std::int64_t to, std::size_t limit)
{
    // The range's listing keeps its decrypted apps between calls, so a page that asks every frame
    // decrypts only rows it has not seen.
    std::unordered_map<std::string, std::int64_t> sums;
    // A failed read lists no apps, as a failed report read lists no rows.
    (void)visit_range(store, from, to, [&](const ListedChunk& chunk) {
        if (chunk.kind != chunk_kind::activity || chunk.app.empty())
            return;
        sums[chunk.app] += std::max<std::int64_t>(0, chunk.end - chunk.start);
    });
    std::vector<AppTotal> totals;
    totals.reserve(sums.size());
    for (auto& [app, seconds] : sums)
        totals.push_back({ app, seconds });
    // Equal totals by name, so that the order does not change from frame to frame.
    std::sort(totals.begin(), totals.end(), [](const AppTotal& a, const AppTotal& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.app < b.app;
    });
    if (totals.size() > limit)
        totals.resize(limit);
    return totals;
}

std::vector<ProjectTotal> ReportSums::project_totals(Store& store) const
{
    auto names = project_names(store);
    std::vector<ProjectTotal> totals;
    for (const auto& [ids, seconds] : by_ids) {
        if (ids.first == none)
            continue;
        if (auto name = names.find(ids.first); name != names.end())
            totals.push_back({ name->second, seconds });
    }
    std::sort(totals.begin(), totals.end(), [](const ProjectTotal& a, const ProjectTotal& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.name < b.name;
    });
    return totals;
}

std::vector<ProjectTotal> project_totals(Store& store, std::int64_t from, std::int64_t to)
{
    ReportSums sums { ReportGrouping::Project, from, to, true };
    Statement& query = bind_range(store, from, to, range_id_sums_sql);
    while (query.step())
        sums.add(query.column_text_view(2), query.column_int(0), query.column_int(1), query.column_optional_int(3), std::nullopt);
    return sums.project_totals(store);
}
