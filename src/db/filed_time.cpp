#include "db/filed_time.h"

#include "db/chunk_ranges.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include "base/text.h"

#include <algorithm>
#include <map>

namespace {
constexpr std::string_view all_task_names_sql = "SELECT id,name FROM task";
}

// Only filed chunks of the kinds that count: stepping bare ids and times through the filed chunks' own index is
// what keeps a month's total quick. The three parts are those of every range read, each with the filed chunks'
// condition written out so their index may serve.
std::string filed_range_sql(std::string_view columns)
{
    constexpr std::string_view filed_condition = "project_id IS NOT NULL AND kind IN ('activity','manual')";
    return format_text("SELECT {} FROM chunk WHERE end_ts > ?1 AND end_ts < ?3 AND +start_ts < ?2 AND {} AND open IS NULL\n"
                       "UNION ALL\n"
                       "SELECT {} FROM chunk INDEXED BY chunk_length\n"
                       "WHERE end_ts - start_ts > 86400 AND open IS NULL AND end_ts >= ?3 AND start_ts < ?2 AND {}\n"
                       "UNION ALL\n"
                       "SELECT {} FROM chunk INDEXED BY chunk_open\n"
                       "WHERE open IS NOT NULL AND end_ts > ?1 AND start_ts < ?2 AND {}",
        columns, filed_condition, columns, filed_condition, columns, filed_condition);
}

std::vector<FiledTimeRow> filed_time(Store& store, std::int64_t start, std::int64_t end)
{
    static const std::string filed_time_sql = filed_range_sql("start_ts,end_ts,project_id,task_id");
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> by_id;
    Statement& query = bind_range(store, start, end, filed_time_sql);
    while (query.step()) {
        const std::int64_t overlap = std::min(query.column_int(1), end) - std::max(query.column_int(0), start);
        if (overlap > 0)
            by_id[{ query.column_int(2), query.column_optional_int(3).value_or(-1) }] += overlap;
    }
    query.reset();
    return named_filed_time(store, by_id);
}

std::vector<FiledTimeRow> named_filed_time(
    Store& store, const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>& by_id)
{
    if (by_id.empty())
        return {};
    std::map<std::pair<std::string, std::string>, std::int64_t> totals;
    // Names repeat on many chunks; each distinct stored text is decrypted once per call.
    std::map<std::string, std::string, std::less<>> names;
    auto decrypted = [&](std::string_view sealed) -> const std::string& {
        auto found = names.find(sealed);
        if (found == names.end())
            found = names.emplace(std::string(sealed), store.decrypt_field(sealed)).first;
        return found->second;
    };
    std::map<std::int64_t, std::string> project_names;
    visit_project_names(
        store, [&](std::int64_t id, std::string_view sealed_name) { project_names.emplace(id, std::string(sealed_name)); });
    std::map<std::int64_t, std::string> task_names;
    Statement& list = store.prepared(all_task_names_sql);
    while (list.step())
        task_names.emplace(list.column_int(0), list.column_text(1));
    list.reset();
    for (const auto& [ids, seconds] : by_id) {
        // Time of a deleted project counts nowhere; a task id that names no task reads as no task.
        auto project = project_names.find(ids.first);
        if (project == project_names.end())
            continue;
        const std::string& project_name = decrypted(project->second);
        if (project_name.empty())
            continue;
        auto task = task_names.find(ids.second);
        // Tasks of the same name (or several missing ones) add up under one name, as they read.
        totals[{ project_name, task == task_names.end() ? std::string() : decrypted(task->second) }] += seconds;
    }
    std::vector<FiledTimeRow> rows;
    rows.reserve(totals.size());
    for (auto& [key, seconds] : totals)
        rows.push_back({ key.first, key.second, seconds });
    std::stable_sort(rows.begin(), rows.end(), [](const FiledTimeRow& a, const FiledTimeRow& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.project < b.project;
    });
    return rows;
}
