#pragma once

#include "base/local_time.h"
#include "db/records.h"
#include "db/store.h"

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Hands each report entry of [from, to) to visit, in chunk start order, without collecting them all.
void visit_report_entries(Store& store, std::int64_t from, std::int64_t to, const std::function<void(ReportEntry&&)>& visit);

// The local day that holds an instant, remembered so that a run of instants on one day costs one look-up.
class LocalDays {
public:
    std::int64_t start_of(std::int64_t instant)
    {
        if (instant < m_start || instant >= m_end) {
            m_start = local_midnight_of(instant, 0);
            m_end = local_midnight_of(instant, 1);
            if (m_end <= m_start || instant < m_start || instant >= m_end) {
                // No sensible local midnight around it: the instant is its own day.
                m_start = instant;
                m_end = instant + 1;
            }
        }
        return m_start;
    }

private:
    // The one rule for where a local day starts, also on days whose midnight the clocks skip or repeat.
    static std::int64_t local_midnight_of(std::int64_t instant, int days_later)
    {
        auto date = std::chrono::sys_days(local_date(instant)) + std::chrono::days(days_later);
        return local_midnight(std::chrono::year_month_day(date));
    }
    std::int64_t m_start { 1 };
    std::int64_t m_end { 0 };
};

// The seconds of a range's report before they get labels: by project and task ids, by app or by local day,
// as the grouping asks, each chunk clipped to [from, to). Sums of parts of the range merge into the sums of
// the whole.
struct ReportSums {
    static constexpr std::int64_t none = INT64_MIN;
    ReportSums(ReportGrouping grouping_of, std::int64_t from_of, std::int64_t to_of, bool activity_only_of = false)
        : grouping(grouping_of), from(from_of), to(to_of), activity_only(activity_only_of)
    {
    }
    ReportGrouping grouping { ReportGrouping::Project };
    std::int64_t from { 0 };
    std::int64_t to { 0 };
    // Only captured time, as the project totals count it; otherwise hand-added time too.
    bool activity_only { false };
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> by_ids;
    std::unordered_map<std::string, std::int64_t> by_app;
    std::map<std::int64_t, std::int64_t> by_day;
    LocalDays days;

    // A chunk of the Project, Task or Day grouping.
    void add(std::string_view kind, std::int64_t start, std::int64_t end, std::optional<std::int64_t> project_id,
        std::optional<std::int64_t> task_id);
    // A chunk of the App grouping.
    void add_app(std::string_view kind, std::int64_t start, std::int64_t end, std::string&& app);
    void merge(const ReportSums& other);
    // Labelled with the names the store holds now, rounded per row, largest first.
    std::vector<ReportRow> rows(Store& store, std::int64_t rounding_minutes) const;
    // The Project grouping's sums of listed projects, named, largest first.
    std::vector<ProjectTotal> project_totals(Store& store) const;
};
