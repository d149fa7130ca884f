#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Store;

// True exactly when a row was added (a meeting with the same uid and start is stored once).
[[nodiscard]] std::expected<bool, std::string> store_meeting(
    Store& store, std::int64_t start, std::int64_t end, std::string_view summary, std::string_view uid);
// A meeting as a calendar gives it, for store_meetings.
struct NewMeeting {
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string_view summary;
    std::string_view uid;
};
// Stores a whole calendar's meetings as store_meeting does, in one transaction: the number added, or the SQLite
// error and nothing stored. Those already stored are found and the new summaries sealed before the write lock is
// taken, so the recorder and the window wait only for the inserts of new meetings.
[[nodiscard]] std::expected<std::int64_t, std::string> store_meetings(Store& store, std::span<const NewMeeting> meetings);
std::vector<StoredMeeting> meetings_in_range(Store& store, std::int64_t from, std::int64_t to);
std::int64_t meeting_count(Store& store);
// Deletes every stored meeting and empties the write-ahead log, so the erased summaries are not left readable
// beside the database. The number of meetings deleted, or the SQLite error.
[[nodiscard]] std::expected<std::int64_t, std::string> erase_all_meetings(Store& store);
