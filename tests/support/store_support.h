#pragma once

#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/support.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Small readers for tests that look at what a Store wrote, straight from its connection.

// Column 0 of the first row, as text or as an integer; "" or 0 when no row came.
std::string query_text(Store& store, std::string_view sql, const SqlParams& params = {});
std::int64_t query_int(Store& store, std::string_view sql, const SqlParams& params = {});

// One kind of write RefusedWrites refuses: "INSERT", "UPDATE", "UPDATE OF column" or "DELETE" on a table, and only
// the rows a condition on OLD and NEW picks when there is one.
struct RefusedWrite {
    std::string write;
    std::string table;
    std::string when {};
};

// While it lives, the writes of this connection fail with "disk says no", as on a failing disk: every insert, update
// and delete in every table, or only the ones listed. Reads go on, and so do other connections. Temporary triggers,
// dropped again at the end.
//
//     {
//         RefusedWrites refused(app->store);
//         forget_saved_key(*app);
//     }
//     RefusedWrites second_part(store, { { "INSERT", "chunk" }, { "UPDATE OF project_id", "chunk", "OLD.id=7" } });
class RefusedWrites {
public:
    explicit RefusedWrites(Store& store);
    RefusedWrites(Store& store, const std::vector<RefusedWrite>& writes);
    ~RefusedWrites();
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;

private:
    void refuse(const RefusedWrite& write);

    Store& m_store;
    std::vector<std::string> m_triggers;
};

// A listing equals a plain query's rows, field by field; stops at the first row that differs.
void expect_same_chunks(const std::vector<TimeChunk>& listed, const std::vector<TimeChunk>& fresh);

// The id of the project with this name, made when missing; fails the test (and gives 0) when it cannot be found.
std::int64_t project_id_named(Store& store, std::string_view name);

// Opens the Store of the current HOME's data folder; fails the test (and gives nothing) when it cannot.
std::optional<Store> open_store_or_fail();

// The names of the folder's entries, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The permission bits of a path (without following a last symbolic link), or -1.
int permission_bits(const std::filesystem::path& path);

// The database file and its WAL files as one text, to show that an open left them as they were.
std::string database_bytes(const std::filesystem::path& folder);

// An unprivileged user to run the program as (tests run as root, whom mode bits do not stop).
inline constexpr unsigned unprivileged_id = 65534;
// True when setpriv can run a program as that user here.
bool can_run_unprivileged();
// Hands the folder and everything in it to the unprivileged user.
void give_to_unprivileged(const std::filesystem::path& folder);
// Runs "quillmark --check" as the unprivileged user, with the current environment.
CommandOutput check_as_unprivileged();
// Runs a program as the unprivileged user, with the current environment.
CommandOutput run_as_unprivileged(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// True when the unprivileged user can open the path and read from it.
bool unprivileged_can_read(const std::filesystem::path& path);
