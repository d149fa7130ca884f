#include "db/filed_time.h"

#include "db/chunk_ranges.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <map>

namespace {
// The totals do not depend on the order of the rows: unsorted.
const std::string filed_time_sql = "SELECT c.start_ts,c.end_ts,p.name,COALESCE(t.name,'')\n"
                                   "FROM (" + bounded_range_sql("start_ts,end_ts,kind,project_id,task_id") + ") c\n"
                                   "JOIN project p ON p.id=c.project_id\n"
                                   "LEFT JOIN task t ON t.id=c.task_id\n"
                                   "WHERE c.kind IN ('activity','manual')";
}

std::vector<FiledTimeRow> filed_time(Store& store, std::int64_t start, std::int64_t end)
{
    std::map<std::pair<std::string, std::string>, std::int64_t> totals;
    // Names repeat on many chunks; each distinct stored text is decrypted once per call.
    std::map<std::string, std::string, std::less<>> names;
    auto decrypted = [&](std::string_view sealed) -> const std::string& {
        auto found = names.find(sealed);
        if (found == names.end())
            found = names.emplace(std::string(sealed), store.decrypt_field(sealed)).first;
        return found->second;
    };
    Statement& query = bind_range(store, start, end, filed_time_sql);
    while (query.step()) {
        const std::string& project = decrypted(query.column_text_view(2));
        if (project.empty())
            continue;
        std::int64_t overlap = std::min(query.column_int(1), end) - std::max(query.column_int(0), start);
        if (overlap <= 0)
            continue;
        totals[{ project, decrypted(query.column_text_view(3)) }] += overlap;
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
