#include "db/meetings.h"
#include "base/text.h"

#include "db/field_cipher.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>

namespace {
constexpr std::string_view insert_meeting_sql = "INSERT OR IGNORE INTO cal_event(start_ts,end_ts,summary,uid_hash)\n"
                                                "VALUES(?1,?2,?3,?4)";
// The meetings that start in the range or the day before it, and the few longer than a day that start earlier:
// a calendar of any size costs the range's own meetings.
constexpr std::string_view meetings_in_range_sql = "SELECT id,start_ts,end_ts,summary FROM cal_event\n"
                                                   "WHERE start_ts >= ?1 - 86400 AND start_ts < ?2 AND end_ts > ?1\n"
                                                   "UNION ALL\n"
                                                   "SELECT id,start_ts,end_ts,summary FROM cal_event INDEXED BY cal_length\n"
                                                   "WHERE end_ts - start_ts > 86400 AND start_ts < ?1 - 86400 AND end_ts > ?1\n"
                                                   "ORDER BY start_ts, id";
constexpr std::string_view meeting_stored_sql = "SELECT 1 FROM cal_event WHERE uid_hash=?1";
constexpr std::string_view meeting_count_sql = "SELECT COUNT(*) FROM cal_event";
constexpr std::string_view erase_all_meetings_sql = "DELETE FROM cal_event";

StoredMeeting read_cal_event_row(const Store& store, const Statement& row)
{
    return { row.column_int(0), row.column_int(1), row.column_int(2), store.decrypt_field(row.column_text_view(3)) };
}

// A meeting is one per calendar uid and start, whatever the letter case of the uid.
std::string meeting_identity_hash(const Store& store, std::string_view uid, std::int64_t start)
{
    return store.text_hash(format_text("{}|{}", uid, start));
}

// True when a row was added; false when the identity is stored already.
std::expected<bool, std::string> insert_meeting(
    Store& store, std::int64_t start, std::int64_t end, std::string_view sealed, std::string_view identity_hash)
{
    Statement& insert = store.prepared(insert_meeting_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, sealed);
    insert.bind(4, identity_hash);
    if (auto done = insert.run(); !done)
        return std::unexpected(done.error());
    return insert.changes() == 1;
}
}

std::expected<bool, std::string> store_meeting(
    Store& store, std::int64_t start, std::int64_t end, std::string_view summary, std::string_view uid)
{
    auto sealed = store.encrypt_field(summary);
    if (!sealed)
        return std::unexpected(sealed.error());
    return insert_meeting(store, start, end, *sealed, meeting_identity_hash(store, uid, start));
}

std::expected<std::int64_t, std::string> store_meetings(Store& store, std::span<const NewMeeting> meetings)
{
    // Only meetings not stored yet are sealed and written: a calendar read again every few minutes costs one
    // lookup per meeting, outside the write lock.
    struct Pending {
        const NewMeeting* meeting;
        std::string identity_hash;
    };
    std::vector<Pending> pending;
    {
        ReadSnapshot snapshot(store);
        for (const NewMeeting& meeting : meetings) {
            std::string identity_hash = meeting_identity_hash(store, meeting.uid, meeting.start);
            Statement& stored = store.prepared(meeting_stored_sql);
            stored.bind(1, std::string_view(identity_hash));
            if (!stored.step())
                pending.push_back({ &meeting, std::move(identity_hash) });
        }
    }
    // In order of start, so that a day's meetings lie together in the table and the timeline's read of one day
    // touches a few pages, not one page for each of its meetings. The calendar's order stays among equal starts.
    std::ranges::stable_sort(pending, {}, [](const Pending& one) { return one.meeting->start; });
    std::vector<std::string> sealed;
    sealed.reserve(pending.size());
    for (const Pending& one : pending) {
        auto sealed_summary = store.encrypt_field(one.meeting->summary);
        if (!sealed_summary)
            return std::unexpected(sealed_summary.error());
        sealed.push_back(std::move(*sealed_summary));
    }

    auto transaction = Transaction::begin(store);
    if (!transaction)
        return std::unexpected(transaction.error());
    std::int64_t added = 0;
    for (std::size_t index = 0; index < pending.size(); ++index) {
        const NewMeeting& meeting = *pending[index].meeting;
        // Ignored when another connection stored it since, or the calendar gave it twice.
        auto inserted = insert_meeting(store, meeting.start, meeting.end, sealed[index], pending[index].identity_hash);
        if (!inserted)
            return std::unexpected(inserted.error());
        if (*inserted)
            ++added;
    }
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(committed.error());
    return added;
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
