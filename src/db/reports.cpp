#include "base/text.h"
#include "db/local_time.h"
#include "db/reports_internal.h"
#include "db/store.h"

#include <algorithm>
#include <unordered_map>

namespace {
constexpr std::string_view chunks_in_range_sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
                                                 "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts";
constexpr std::string_view project_names_sql = "SELECT id,name FROM project";
// The tasks that the project list would show: those of existing projects.
constexpr std::string_view task_names_sql = "SELECT t.id,t.name FROM task t JOIN project p ON p.id=t.project_id";
// A chunk that ends before it starts adds nothing instead of subtracting.
constexpr std::string_view project_totals_sql = "SELECT p.name, SUM(MAX(0, MIN(c.end_ts,?2) - MAX(c.start_ts,?1))) AS secs\n"
                                                "                 FROM chunk c JOIN project p ON p.id = c.project_id\n"
                                                "                 WHERE c.end_ts > ?1 AND c.start_ts < ?2 AND c.kind='activity'\n"
                                                "                 GROUP BY p.id ORDER BY secs DESC";

std::unordered_map<std::int64_t, std::string> read_names(Store& store, std::string_view sql)
{
    std::unordered_map<std::int64_t, std::string> names;
    Statement& query = store.prepared(sql);
    while (query.step())
        names.emplace(query.column_int(0), store.decrypt_field(query.column_text_view(1)));
    return names;
}

std::string name_of(const std::unordered_map<std::int64_t, std::string>& names, std::optional<std::int64_t> id)
{
    if (!id)
        return {};
    auto found = names.find(*id);
    return found == names.end() ? std::string() : found->second;
}

std::string entry_label(const ReportEntry& entry, ReportGrouping grouping)
{
    switch (grouping) {
    case ReportGrouping::Project:
        return entry.project.empty() ? std::string("Not filed") : entry.project;
    case ReportGrouping::Task:
        if (entry.project.empty())
            return "Not filed";
        if (!entry.task.empty())
            return format_text("{} \u00b7 {}", entry.project, entry.task);
        return format_text("{} \u00b7 no task", entry.project);
    case ReportGrouping::App:
        return entry.app.empty() ? std::string("Unknown") : entry.app;
    case ReportGrouping::Day:
        return local_day_label(entry.start);
    }
    return {};
}
}

void visit_report_entries(Store& store, std::int64_t from, std::int64_t to, EntryTexts texts,
    const std::function<void(ReportEntry&&)>& visit)
{
    auto projects = read_names(store, project_names_sql);
    auto tasks = read_names(store, task_names_sql);
    Statement& query = store.prepared(chunks_in_range_sql);
    query.bind(1, from);
    query.bind(2, to);
    while (query.step()) {
        std::string_view kind = query.column_text_view(5);
        if (kind != chunk_kind::activity && kind != chunk_kind::manual)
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
        // Only the texts the caller uses are decrypted.
        if (texts == EntryTexts::AppAndTitle || texts == EntryTexts::App)
            entry.app = store.decrypt_field(query.column_text_view(3));
        if (texts == EntryTexts::AppAndTitle)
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

std::vector<ReportEntry> Store::report_entries(std::int64_t from, std::int64_t to)
{
    std::vector<ReportEntry> entries;
    visit_report_entries(*this, from, to, EntryTexts::AppAndTitle,
        [&](ReportEntry&& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

std::vector<ReportRow> Store::report_rows(std::int64_t from, std::int64_t to, ReportGrouping grouping,
    std::int64_t rounding_minutes)
{
    EntryTexts texts = grouping == ReportGrouping::App ? EntryTexts::App : EntryTexts::None;
    std::unordered_map<std::string, std::int64_t> sums;
    visit_report_entries(*this, from, to, texts, [&](ReportEntry&& entry) {
        sums[entry_label(entry, grouping)] += std::max<std::int64_t>(0, entry.end - entry.start);
    });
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

std::vector<AppTotal> Store::top_apps(std::int64_t from, std::int64_t to, std::size_t limit)
{
    std::unordered_map<std::string, std::int64_t> sums;
    Statement& query = prepared(chunks_in_range_sql);
    query.bind(1, from);
    query.bind(2, to);
    while (query.step()) {
        if (query.column_text_view(5) != chunk_kind::activity)
            continue;
        std::string app = decrypt_field(query.column_text_view(3));
        if (app.empty())
            continue;
        sums[std::move(app)] += std::max<std::int64_t>(0, query.column_int(2) - query.column_int(1));
    }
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

std::vector<ProjectTotal> Store::project_totals(std::int64_t from, std::int64_t to)
{
    std::vector<ProjectTotal> totals;
    Statement& query = prepared(project_totals_sql);
    query.bind(1, from);
    query.bind(2, to);
    while (query.step())
        totals.push_back({ decrypt_field(query.column_text_view(0)), query.column_int(1) });
    return totals;
}
