/*
 * Test helpers that read and disturb a Store through its own connection: single-value queries,
 * temporary SQLite triggers that make writes fail, listings and permission checks of files, and
 * commands run as the unprivileged user through setpriv. RefusedWrites makes its triggers in its
 * constructors and drops exactly the ones it made in its destructor, so it must not outlive the
 * Store it refers to.
 */
#include "support/store_support.h"

#include "base/unicode.h"
#include "db/projects.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binds params, steps once and reads the first row. The value stays default-made ("" or 0) when
// binding fails or no row comes, and any further rows are ignored.
template<typename Read>
auto read_first(Store& store, std::string_view sql, const SqlParams& params, Read read)
{
    Statement& statement = store.prepared(sql);
    decltype(read(statement)) value {};
    if (statement.bind_all(params) && statement.step())
        value = read(statement);
    // A statement left on a row would hold its snapshot open and hide the other connection's writes.
    statement.reset();
    return value;
}

}

// Rows are compared by position, not matched by id; each ASSERT stops at the first mismatch and
// names the row index.
void expect_same_chunks(const std::vector<TimeChunk>& listed, const std::vector<TimeChunk>& fresh)
{
    ASSERT_EQ(listed.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_EQ(listed[i].id, fresh[i].id) << i;
        ASSERT_EQ(listed[i].start, fresh[i].start) << i;
        ASSERT_EQ(listed[i].end, fresh[i].end) << i;
        ASSERT_EQ(listed[i].app, fresh[i].app) << i;
        ASSERT_EQ(listed[i].title, fresh[i].title) << i;
        ASSERT_EQ(listed[i].kind, fresh[i].kind) << i;
        ASSERT_EQ(listed[i].project_id, fresh[i].project_id) << i;
        ASSERT_EQ(listed[i].task_id, fresh[i].task_id) << i;
    }
}

std::string query_text(Store& store, std::string_view sql, const SqlParams& params)
{
    return read_first(store, sql, params, [](Statement& s) { return s.column_text(0); });
}

std::int64_t query_int(Store& store, std::string_view sql, const SqlParams& params)
{
    return read_first(store, sql, params, [](Statement& s) { return s.column_int(0); });
}

RefusedWrites::RefusedWrites(Store& store) : m_store(store)
{
    std::vector<std::string> tables;
    // Only tables of the main schema are listed, and names starting with sqlite are skipped.
    Statement& list = store.prepared("SELECT name FROM main.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%'");
    while (list.step())
        tables.push_back(list.column_text(0));
    EXPECT_TRUE(list.succeeded()) << list.error();
    // The cached statement is reset so that it can run again later.
    list.reset();
    EXPECT_FALSE(tables.empty());
    // Each table gets three triggers, so a database with 5 tables gets 15, named refuse_N in
    // creation order.
    for (const std::string& table : tables)
        for (const char* write : { "INSERT", "UPDATE", "DELETE" })
            refuse({ write, table });
}

RefusedWrites::RefusedWrites(Store& store, const std::vector<RefusedWrite>& writes) : m_store(store)
{
    for (const RefusedWrite& write : writes)
        refuse(write);
}

// Example: {"UPDATE OF project_id", "chunk", "OLD.id=7"} builds CREATE TEMP TRIGGER "refuse_3"
// BEFORE UPDATE OF project_id ON main."chunk" WHEN OLD.id=7 BEGIN SELECT RAISE(ABORT, 'disk says
// no'); END. RAISE(ABORT) fails the statement and undoes its changes, and a temp trigger exists
// only in this connection.
void RefusedWrites::refuse(const RefusedWrite& write)
{
    // Numbered through the process, so that two of these alive at once never pick the same name.
    static std::atomic<int> made_so_far { 0 };
    std::string name = "refuse_" + std::to_string(made_so_far++);
    const std::string when = write.when.empty() ? "" : " WHEN " + write.when;
    auto made = m_store.execute("CREATE TEMP TRIGGER \"" + name + "\" BEFORE " + write.write + " ON main.\"" + write.table + "\""
        + when + " BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    EXPECT_TRUE(made) << made.error();
    // Only triggers that were made are remembered, so the destructor never drops a name that does
    // not exist.
    if (made)
        m_triggers.push_back(std::move(name));
}

// Triggers are dropped through the temp schema, and a failed drop fails the test, because the
// trigger would otherwise keep refusing writes afterwards.
RefusedWrites::~RefusedWrites()
{
    for (const std::string& name : m_triggers) {
        auto dropped = m_store.execute("DROP TRIGGER temp.\"" + name + "\"");
        EXPECT_TRUE(dropped) << dropped.error();
    }
}

// Turns the open result into an optional, so a helper that is not void can record the failure,
// which gtest's ASSERT macros cannot do there.
std::optional<Store> open_store_or_fail()
{
    auto store = Store::open();
    if (!store) {
        ADD_FAILURE() << "open failed: " << store.error();
        return std::nullopt;
    }
    return std::move(*store);
}

// A missing or unreadable folder gives an empty list, because the error_code overload yields no
// entries instead of throwing.
std::vector<std::string> folder_entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int permission_bits(const std::filesystem::path& path)
{
    struct stat info { };
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    // The mask 07777 keeps setuid, setgid and sticky as well as rwx; for example, st_mode 040700
    // of a private folder gives 0700.
    return static_cast<int>(info.st_mode & 07777);
}

// Each file is labelled, and a missing one shows as "(none)" so that its absence is compared too.
// Two calls, one before and one after an open, are equal only if neither file changed, appeared or
// vanished.
std::string database_bytes(const fs::path& folder)
{
    std::string bytes;
    for (const char* name : { "marrowby.db", "marrowby.db-wal" }) {
        std::error_code error;
        bytes += name;
        bytes += fs::exists(folder / name, error) ? ": " + read_file(folder / name) + "\n" : " (none)\n";
    }
    return bytes;
}

namespace {
// Prefixes setpriv so the command runs with uid and gid unprivileged_id and no supplementary
// groups; "--" keeps the command's own options from being read by setpriv.
std::vector<std::string> as_unprivileged(std::vector<std::string> argv)
{
    const std::string id = std::to_string(unprivileged_id);
    argv.insert(argv.begin(), { "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--" });
    return argv;
}
}

bool can_run_unprivileged()
{
    // Runs true through setpriv: status 0 shows that both setpriv and the switch of user work
    // here.
    return run_and_capture(as_unprivileged({ "true" })).status == 0;
}

void give_to_unprivileged(const fs::path& folder)
{
    // lchown changes a symbolic link itself, not its target. The folder is handed over first, then
    // each entry below it.
    auto hand_over = [](const fs::path& path) { EXPECT_EQ(lchown(path.c_str(), unprivileged_id, unprivileged_id), 0) << path; };
    hand_over(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        hand_over(entry.path());
}

bool unprivileged_can_read(const fs::path& path)
{
    // dd opens the file and reads one block, so both opening and reading must be allowed; the data
    // goes to /dev/null.
    return run_as_unprivileged({ "dd", "if=" + path.string(), "of=/dev/null", "count=1", "status=none" }).status == 0;
}

CommandOutput check_as_unprivileged()
{
    return run_as_unprivileged({ QUILLMARK_BINARY, "--check" });
}

// The environment is passed on unchanged, so HOME and the other variables still point where the
// test set them.
CommandOutput run_as_unprivileged(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    return run_and_capture(as_unprivileged(std::move(argv)), {}, timeout);
}

// Names compare case-insensitively through lower_text, so "Work" finds a project stored as "work".
std::int64_t project_id_named(Store& store, std::string_view name)
{
    EXPECT_TRUE(create_project(store, name));
    for (const Project& project : projects(store))
        if (lower_text(project.name) == lower_text(name))
            return project.id;
    ADD_FAILURE() << "no project " << name;
    return 0;
}
