/*
 * Fingerprints the chunk table's highest-id row and checks it again later, so texts kept from the
 * file can be trusted while that row is unchanged. read_newest_row keeps the row's id, its start
 * and a seal of its stored app and title ciphertexts. newest_row_intact looks the same id up again
 * and compares both.
 */
#include "db/newest_row.h"

#include "db/kept_texts.h"
#include "db/sql.h"
#include "db/store.h"

namespace {
constexpr std::string_view newest_row_sql = "SELECT id,start_ts,app,title FROM chunk ORDER BY id DESC LIMIT 1";
constexpr std::string_view row_check_sql = "SELECT start_ts,app,title FROM chunk WHERE id=?1";
}

std::optional<NewestRow> read_newest_row(Store& store)
{
    Statement& newest = store.prepared(newest_row_sql);
    std::optional<NewestRow> row;
    if (newest.step())
        row = NewestRow { newest.column_int(0), newest.column_int(1),
            ciphertext_seal(newest.column_text_view(2), newest.column_text_view(3)) };
    newest.reset();
    return row;
}

bool newest_row_intact(Store& store, const NewestRow& newest)
{
    if (newest.id == 0)
        return true;
    Statement& check = store.prepared(row_check_sql);
    check.bind(1, newest.id);
    // A row that is gone fails step(), so deleting the newest row counts as a change, just as
    // editing it does.
    const bool intact = check.step() && check.column_int(0) == newest.start
        && ciphertext_seal(check.column_text_view(1), check.column_text_view(2)) == newest.seal;
    check.reset();
    return intact;
}
