/*
 * Deletes every stored meeting, then truncates the write-ahead log.
 */
#include "db/meeting_erase.h"

#include "db/sql.h"
#include "db/store.h"

namespace {
constexpr std::string_view erase_all_meetings_sql = "DELETE FROM cal_event";
}

std::expected<std::int64_t, std::string> erase_all_meetings(Store& store)
{
    Statement& remove = store.prepared(erase_all_meetings_sql);
    if (auto done = remove.run(); !done)
        return std::unexpected(done.error());
    const std::int64_t removed = remove.changes();
    // When the checkpoint fails, the delete has already run and stays done.
    if (auto emptied = store.checkpoint_truncate(); !emptied)
        return std::unexpected(emptied.error());
    return removed;
}
