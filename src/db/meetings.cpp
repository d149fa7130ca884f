#include "db/meetings.h"
#include "base/text.h"

#include "db/field_cipher.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

namespace {
constexpr std::string_view insert_meeting_sql = "INSERT OR IGNORE INTO cal_event(start_ts,end_ts,summary,uid_hash)\n"
                                                "VALUES(?1,?2,?3,?4)";
constexpr std::string_view meetings_in_range_sql = "SELECT id,start_ts,end_ts,summary FROM cal_event\n"
                                                   "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts";
constexpr std::string_view meeting_count_sql = "SELECT COUNT(*) FROM cal_event";
constexpr std::string_view erase_all_meetings_sql = "DELETE FROM cal_event";

StoredMeeting read_cal_event_row(const Store& store, const Statement& row)
{
    return { row.column_int(0), row.column_int(1), row.column_int(2), store.decrypt_field(row.column_text_view(3)) };
}
}

std::expected<bool, std::string> store_meeting(
    Store& store, std::int64_t start, std::int64_t end, std::string_view summary, std::string_view uid)
{
    auto sealed = store.encrypt_field(summary);
    if (!sealed)
        return std::unexpected(sealed.error());
    std::string identity_hash = store.text_hash(format_text("{}|{}", uid, start));
    Statement& insert = store.prepared(insert_meeting_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(*sealed));
    insert.bind(4, std::string_view(identity_hash));
    if (auto done = insert.run(); !done)
        return std::unexpected(done.error());
    return insert.changes() == 1;
}

std::vector<StoredMeeting> meetings_in_range(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<StoredMeeting> meetings;
    Statement& query = store.prepared(meetings_in_range_sql);
    query.bind(1, from);
    query.bind(2, to);
    while (query.step())
        meetings.push_back(read_cal_event_row(store, query));
    return meetings;
}

std::int64_t meeting_count(Store& store)
{
    Statement& count = store.prepared(meeting_count_sql);
    std::int64_t meetings = count.step() && !count.column_is_null(0) ? count.column_int(0) : 0;
    // A statement left on a row would hold this connection's snapshot open.
    count.reset();
    return meetings;
}

std::expected<std::int64_t, std::string> erase_all_meetings(Store& store)
{
    Statement& remove = store.prepared(erase_all_meetings_sql);
    if (auto done = remove.run(); !done)
        return std::unexpected(done.error());
    const std::int64_t removed = remove.changes();
    store.checkpoint_truncate();
    return removed;
}
