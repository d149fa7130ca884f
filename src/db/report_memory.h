#pragma once

#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"

#include <cstdint>
#include <memory>
#include <vector>

class SnapshotHelpers;
struct ReportMemoryState;
struct ReportSums;

// The report rows of one range, for a page that shows them every frame, without summing all of a long
// range again each time.
//
// What it keeps: per grouping (and for the project totals and the filed time), the sums of the range's settled chunks, those that already existed when the
// sums were read (id at most the newest id then) and ended at least five minutes before. Each call sums the
// other chunks of the range afresh (the newer ids and the chunks ending since then, both read through an
// index) and adds the kept sums, so the rows equal what report_rows (and project_totals, filed_time)
// give as long as no settled chunk changes: under the rule of src/db/THREADS.md the recorder only inserts chunks
// and extends its open one, whose end it wrote within the last minute. Any write through this connection, any
// counted edit and a change of range drop everything kept.
class ReportMemory {
public:
    // A long range's apps are read in parts of at least part_seconds of end times, together (tests make them short).
    explicit ReportMemory(std::int64_t part_seconds = 2 * 86'400);
    ~ReportMemory();
    ReportMemory(ReportMemory&&) noexcept;
    ReportMemory& operator=(ReportMemory&&) noexcept;

    std::vector<ReportRow> rows(
        Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes);
    // The same with the instant the settled chunks are counted from given (tests).
    std::vector<ReportRow> rows_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to, ReportGrouping grouping,
        std::int64_t rounding_minutes);
    std::vector<ProjectTotal> project_totals(Store& store, std::int64_t from, std::int64_t to);
    std::vector<ProjectTotal> project_totals_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to);
    // What filed_time gives.
    std::vector<FiledTimeRow> filed_time(Store& store, std::int64_t from, std::int64_t to);
    std::vector<FiledTimeRow> filed_time_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to);

private:
    // Within a read snapshot: the kept sums of the slot plus the unsettled chunks; helpers, when given, read the App
    // grouping's settled parts beside the store.
    ReportSums sums_at(
        Store& store, std::int64_t now, std::int64_t from, std::int64_t to, std::size_t slot, SnapshotHelpers* helpers = nullptr);
    std::unique_ptr<ReportMemoryState> m_state;
    std::int64_t m_part_seconds;
};
