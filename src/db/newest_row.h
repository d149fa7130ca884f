#pragma once

#include <cstdint>
#include <optional>

class Store;

// The newest chunk row as last seen, to trust what was kept from the file since. A new row takes the
// highest id plus one, so while this row is still there unchanged no id at or below it was given again.
struct NewestRow {
    std::int64_t id { 0 }; // 0: no row was seen
    std::int64_t start { 0 };
    std::uint64_t seal { 0 }; // ciphertext_seal of its app and title ciphertexts
};

// The newest chunk row of the file; none when the table is empty.
std::optional<NewestRow> read_newest_row(Store& store);
// True while the row is still there with the same start and texts; always when no row was seen.
bool newest_row_intact(Store& store, const NewestRow& newest);
