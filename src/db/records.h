#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records the table operations read and write.

// What a stretch of time is: a program in front, idle, not recorded, or added by hand.
enum class ChunkKind : std::uint8_t {
    Activity,
    Idle,
    Untracked,
    Manual,
};

// The text the kind column stores.
std::string_view chunk_kind_text(ChunkKind kind);
// The kind a stored text names; a text that names none is an error.
std::expected<ChunkKind, std::string> chunk_kind_from_text(std::string_view text);
// Time the user worked: what is counted, searched and filed, unlike idle and untracked time.
inline bool is_work(ChunkKind kind)
{
    return kind == ChunkKind::Activity || kind == ChunkKind::Manual;
}

// The stored texts of ChunkKind, for the statements and readers that work on the column itself.
namespace chunk_kind {
inline constexpr std::string_view activity = "activity";
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view untracked = "untracked";
inline constexpr std::string_view manual = "manual";
// Time the user worked: what is counted, searched and filed, unlike idle and untracked time.
inline bool is_work(std::string_view kind)
{
    return kind == activity || kind == manual;
}
}

struct TimeChunk {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string app;
    std::string title;
    ChunkKind kind { ChunkKind::Activity };
    std::optional<std::int64_t> project_id;
    std::optional<std::int64_t> task_id;
};

// One (project, task) total of filed time in a range.
struct FiledTimeRow {
    std::string project;
    std::string task;
    std::int64_t seconds { 0 };
};

// ---- Meetings, projects, privacy rules and reports: records the table operations return ----

// A stored calendar meeting; the summary decrypted.
struct StoredMeeting {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string summary;
};

struct Task {
    std::int64_t id { 0 };
    std::string name;
};

struct Project {
    std::int64_t id { 0 };
    std::string name;
    // App names of the programs auto-filed into the project.
    std::vector<std::string> apps;
    // In name order.
    std::vector<Task> tasks;
};

// How much of a program is recorded. Stored as "full", "app_only" or "never".
enum class PrivacyLevel : std::uint8_t {
    Full = 0,
    AppOnly = 1,
    Never = 2,
};

struct AppRule {
    std::string exe;
    std::string app;
    PrivacyLevel level { PrivacyLevel::Full };
};

enum class ReportGrouping : std::uint8_t {
    Project = 0,
    Task = 1,
    App = 2,
    Day = 3,
};

// One captured or hand-added stretch of a range, clipped to it, with its names.
struct ReportEntry {
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string project;
    std::string task;
    std::string app;
    std::string title;
    std::string kind;
};

struct ReportRow {
    std::string label;
    std::int64_t seconds { 0 };
};

struct AppTotal {
    std::string app;
    std::int64_t seconds { 0 };
};

struct ProjectTotal {
    std::string name;
    std::int64_t seconds { 0 };
};
