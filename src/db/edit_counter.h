#pragma once

#include "db/sql.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

class Store;

// The count of edits to existing chunks that every kept result checks: the rule they rely on is written in
// src/db/THREADS.md ("The rule every kept result relies on").

// Counts one edit; called inside the edit's transaction, so it is counted exactly when the edit commits.
[[nodiscard]] std::expected<void, std::string> count_chunk_edit(Store& store);
// The edits counted so far; nothing when the count cannot be read, which is never taken as unchanged.
[[nodiscard]] std::optional<std::int64_t> chunk_edit_count(Store& store);
// Begins the transaction an edit is counted in, or joins the caller's open one (nothing to commit then).
[[nodiscard]] std::expected<std::optional<Transaction>, std::string> begin_edit(Store& store);

// Runs the write (giving a std::expected) and counts it as an edit: both or neither.
template<class Write>
[[nodiscard]] auto counted_edit(Store& store, Write&& write) -> decltype(write())
{
    using Result = decltype(write());
    auto transaction = begin_edit(store);
    if (!transaction)
        return Result(std::unexpect, transaction.error());
    Result written = write();
    if (!written)
        return written;
    if (auto counted = count_chunk_edit(store); !counted)
        return Result(std::unexpect, counted.error());
    if (*transaction)
        if (auto committed = (*transaction)->commit(); !committed)
            return Result(std::unexpect, committed.error());
    return written;
}

// True when the count read now differs from the one kept (and keeps the new one), or cannot be read.
[[nodiscard]] bool chunk_edits_since(Store& store, std::optional<std::int64_t>& kept);
