#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Store;

// Exactly "never" and "app_only" give those levels; every other text reads as Full.
PrivacyLevel privacy_level_from_text(std::string_view text);
std::string_view privacy_level_text(PrivacyLevel level);

std::vector<AppRule> app_rules(Store& store);
// A new rule stores path, app name and level; an existing rule only takes the new level.
[[nodiscard]] std::expected<void, std::string> set_app_level(
    Store& store, std::string_view exe, std::string_view app, PrivacyLevel level);
// Nothing for a program without a rule (or when the lookup failed).
std::optional<PrivacyLevel> app_level(Store& store, std::string_view exe);
// Whether a rule for the program with this lookup hash exists; the error when the lookup failed, which must not
// pass for a missing rule.
[[nodiscard]] std::expected<bool, std::string> has_app_rule(Store& store, std::string_view exe_hash);
[[nodiscard]] std::expected<void, std::string> delete_app_rule(Store& store, std::string_view exe);
// The erasing operations leave nothing of what they deleted in the file or its WAL: at once, or, when another
// connection's reader is in the way, once it has finished (Store::retry_checkpoint). They succeed once the rows are
// gone.
[[nodiscard]] std::expected<std::uint64_t, std::string> delete_program_chunks(Store& store, std::string_view exe);
// Sets the program to "never" and erases all its chunks, both or neither; the number erased.
[[nodiscard]] std::expected<std::uint64_t, std::string> exclude_program(Store& store, std::string_view exe, std::string_view app);
[[nodiscard]] std::expected<std::uint64_t, std::string> erase_day(Store& store, std::int64_t start, std::int64_t end);
[[nodiscard]] std::expected<void, std::string> erase_everything(Store& store);
