#include "base/hex.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/data_folder.h"
#include "db/field_cipher.h"
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_support.h"
#include "support/support.h"

#include <barrier>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes a database by hand, as an earlier version of the program left it.
void write_database(const fs::path& file, const char* sql)
{
    // sqlite3_open creates the file but not its parent folders, so those are made first.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // A failure's message is printed with the expectation; sqlite3_free accepts a null pointer
    // when there was none.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// The lookup hash as files written before it took a key hold it: SHA-256 of the lower-cased text, in hex.
std::string unkeyed_hash(std::string_view text)
{
    // Lower-casing before hashing gives texts that differ only in case the same hash.
    const std::string lowered = lower_text(text);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest);
    std::string hex;
    // SHA256 fills a 32-byte digest, written into hex as text.
    hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), hex);
    return hex;
}

// Every entry is read as raw bytes, the -wal and -shm files included, so plain text left anywhere
// on disk is found.
bool any_file_contains(const fs::path& folder, std::string_view needle)
{
    for (const std::string& name : folder_entries(folder))
        if (read_file(folder / name).find(needle) != std::string::npos)
            return true;
    return false;
}

}

// The data folder is created on the first call with mode 0700.
TEST(DataFolder, FirstCallCreatesAnOwnerOnlyFolderUnderHome)
{
    ScopedHome home;
    auto folder = data_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home.data_folder());
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(permission_bits(*folder), 0700);
}

// The folder, the database and its -wal and -shm are the user's alone, however they came to be: new, made wider
// by hand, or left by an earlier version under the earlier name.
TEST(DataFolder, TheFolderAndTheDatabaseFilesAreTheUsersAlone)
{
    // With umask 022, new files would otherwise be 0644, so the 0600 checks below show the store
    // sets the modes itself. The old umask is restored at the end.
    const mode_t saved_umask = umask(022);
    enum class Start { Fresh, WideFolder, EarlierFolder };
    for (Start start : { Start::Fresh, Start::WideFolder, Start::EarlierFolder }) {
        SCOPED_TRACE(static_cast<int>(start));
        ScopedHome home;
        const fs::path share = home.path() / ".local/share";
        // The second connection stays open through Store::open, so its -wal and -shm files exist
        // while the modes are checked; sqlite3_close on null, as in the Fresh case, does nothing.
        sqlite3* earlier_version = nullptr;
        if (start != Start::Fresh) {
            // WideFolder widens a folder under the current name; EarlierFolder uses the earlier
            // name, which the open moves to the current one.
            const fs::path folder = share / (start == Start::WideFolder ? "Quillmark" : "Marrowby");
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0755));
            // An earlier version's connection keeps its -wal and -shm beside the database, all 0644.
            ASSERT_EQ(sqlite3_open((folder / "marrowby.db").c_str(), &earlier_version), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(earlier_version, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                          nullptr, nullptr, nullptr),
                SQLITE_OK);
            for (const char* name : { "marrowby.db", "marrowby.db-wal", "marrowby.db-shm" })
                fs::permissions(folder / name, fs::perms(0644));
        }
        {
            auto store = Store::open();
            ASSERT_TRUE(store) << store.error();
            EXPECT_EQ(permission_bits(home.data_folder()), 0700);
            // The open must have narrowed the three database files to 0600, including those made
            // by the other connection, and the new key likewise.
            for (const char* name : { "marrowby.db", "marrowby.db-wal", "marrowby.db-shm", "quillmark.key" }) {
                ASSERT_TRUE(fs::exists(home.data_folder() / name)) << name;
                EXPECT_EQ(permission_bits(home.data_folder() / name), 0600) << name;
            }
        }
        sqlite3_close(earlier_version);
    }
    umask(saved_umask);
}

// The other account may pass through every folder on the path, yet after the open it must read
// none of the data files.
TEST(DataFolder, AnotherAccountCannotReadTheDatabaseFiles)
{
    if (!can_run_unprivileged())
        GTEST_SKIP() << "SKIPPED LOUDLY: setpriv cannot run a program as user " << unprivileged_id << " here";
    ScopedHome home;
    // A home others may pass through, as many are, with an earlier version's folder open to everyone.
    const fs::path share = home.path() / ".local/share";
    fs::create_directories(share / "Marrowby");
    // Mode 0755 along the whole path lets the unprivileged account reach the files. The assertion
    // below shows it can read the database before the open.
    for (const fs::path& folder : { home.path(), home.path() / ".local", share, share / "Marrowby" })
        fs::permissions(folder, fs::perms(0755));
    write_database(share / "Marrowby" / "marrowby.db", "CREATE TABLE t(x);");
    fs::permissions(share / "Marrowby" / "marrowby.db", fs::perms(0644));
    ASSERT_TRUE(unprivileged_can_read(share / "Marrowby" / "marrowby.db")) << "the test's second account reads nothing";

    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    const std::vector<std::string> files { "marrowby.db", "marrowby.db-wal", "marrowby.db-shm", "quillmark.key" };
    for (const std::string& name : files)
        EXPECT_FALSE(unprivileged_can_read(home.data_folder() / name)) << name;
    // The files hold on their own, should the folder be opened to others again.
    fs::permissions(home.data_folder(), fs::perms(0711));
    // With the folder opened again as 0711, each file's own mode still blocks reading.
    for (const std::string& name : files)
        EXPECT_FALSE(unprivileged_can_read(home.data_folder() / name)) << name << " in an open folder";
}

// The folder's check and the store's opening both refuse, with the same error, and write nothing anywhere.
TEST(DataFolder, AFolderThatIsNotTheUsersOwnRealFolderIsRefused)
{
    // Another account's folder, under the name of this version or the earlier one (which would be moved).
    const auto another_accounts = [](const char* name) {
        // The planted folder is 0777 and handed to unprivileged_id; the data folder path is
        // returned as the one that must stay empty.
        return [name](const ScopedHome& home) {
            const fs::path planted = home.path() / ".local/share" / name;
            fs::create_directories(planted);
            fs::permissions(planted, fs::perms(0777));
            EXPECT_EQ(chown(planted.c_str(), unprivileged_id, unprivileged_id), 0);
            return home.data_folder();
        };
    };
    struct Case {
        const char* why;
        // Plants the folder; returns a folder that must stay empty.
        std::function<fs::path(const ScopedHome& home)> plant;
        const char* error;
        bool another_account { false };
    };
    // {} in each error is filled with the data folder path below.
    const Case cases[] = {
        { "a link to a folder elsewhere",
            [](const ScopedHome& home) {
                const fs::path elsewhere = home.path() / "elsewhere";
                fs::create_directories(elsewhere);
                fs::create_symlink(elsewhere, home.data_folder());
                return elsewhere;
            },
            "the data folder {} is a link, not a folder" },
        { "a file",
            [](const ScopedHome& home) {
                const fs::path elsewhere = home.path() / "elsewhere";
                fs::create_directories(elsewhere);
                write_file(home.data_folder(), "not a folder");
                return elsewhere;
            },
            "the data folder {} is not a folder" },
        { "another account's folder", another_accounts("Quillmark"), "the data folder {} belongs to another user", true },
        { "another account's earlier folder", another_accounts("Marrowby"), "the data folder {} belongs to another user", true },
    };
    // Cases that chown a folder to another account run only where can_run_unprivileged holds; the
    // others always run.
    const bool as_root = can_run_unprivileged();
    for (const Case& c : cases) {
        if (c.another_account && !as_root)
            continue;
        SCOPED_TRACE(c.why);
        ScopedHome home;
        // The parent .local/share is created so that plant can put its entry there.
        fs::create_directories(home.data_folder().parent_path());
        const fs::path untouched = c.plant(home);
        const std::string error = format_text(c.error, home.data_folder().string());
        auto folder = data_folder();
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), error);
        auto store = Store::open();
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), error);
        // The refused open writes nothing into the folder the plant returned.
        EXPECT_TRUE(folder_entries(untouched).empty()) << "nothing is written into it";
        if (c.another_account)
            EXPECT_EQ(permission_bits(home.data_folder()), 0777) << "another user's folder is left as it is";
    }
    // The skip comes after the other cases ran, so the report shows that the another-account cases
    // were left out.
    if (!as_root)
        GTEST_SKIP() << "SKIPPED LOUDLY: planting another user's folder needs root; CI runs as root";
}

TEST(DataFolder, TheEarlierFolderIsMovedOnceAndNeverOverAnExistingOne)
{
    ScopedHome home;
    const fs::path share = home.path() / ".local/share";
    write_file(share / "Marrowby" / "marrowby.db", "earlier data");

    // The first call renames the earlier folder to the current name, contents included.
    EXPECT_EQ(data_folder(), share / "Quillmark");
    EXPECT_FALSE(fs::exists(share / "Marrowby"));
    EXPECT_EQ(read_file(share / "Quillmark" / "marrowby.db"), "earlier data");

    // A Marrowby folder that shows up later is left alone: the new folder exists now.
    write_file(share / "Marrowby" / "marrowby.db", "second copy");
    // Once the current folder exists, no move is tried: the later earlier-named folder keeps its
    // own contents and nothing is merged.
    EXPECT_EQ(data_folder(), share / "Quillmark");
    EXPECT_EQ(read_file(share / "Marrowby" / "marrowby.db"), "second copy");
    EXPECT_EQ(read_file(share / "Quillmark" / "marrowby.db"), "earlier data");
}

TEST(DataFolder, WhenTheMoveFailsTheEarlierFolderIsUsedAndNothingIsCreated)
{
    ScopedHome home;
    const fs::path share = home.path() / ".local/share";
    write_file(share / "Marrowby" / "marrowby.db", "earlier data");
    // A dangling link where the new folder belongs: it does not exist, and a folder cannot be renamed over it.
    fs::create_symlink(home.path() / "nowhere", share / "Quillmark");

    // The move fails, so the earlier folder's path is returned and its data kept.
    EXPECT_EQ(data_folder(), share / "Marrowby");
    EXPECT_EQ(read_file(share / "Marrowby" / "marrowby.db"), "earlier data");
    // The dangling link's target is never created.
    EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

// Twenty rounds of two threads calling data_folder at the same moment on the same earlier folder.
TEST(DataFolder, TwoThreadsMovingTheEarlierFolderAtOnceBothGetTheNewFolder)
{
    for (int round = 0; round < 20; ++round) {
        ScopedHome home;
        const fs::path share = home.path() / ".local/share";
        write_file(share / "Marrowby" / "marrowby.db", "earlier data");
        fs::path first;
        fs::path second;
        std::barrier start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            // value_or turns a failed call into an empty path, which fails the equality checks
            // below.
            first = data_folder().value_or(fs::path());
        });
        std::thread b([&] {
            start.arrive_and_wait();
            second = data_folder().value_or(fs::path());
        });
        a.join();
        b.join();
        // The slower thread's rename fails because the faster one moved the folder; it must not hand out
        // the earlier path, which no longer exists.
        EXPECT_EQ(first, share / "Quillmark") << "round " << round;
        EXPECT_EQ(second, share / "Quillmark") << "round " << round;
        EXPECT_EQ(read_file(share / "Quillmark" / "marrowby.db"), "earlier data");
    }
}

TEST(StoreOpen, FirstStartCreatesEveryTableAndIndex)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    auto names_of = [&](const char* type) {
        std::vector<std::string> names;
        // Names starting with sqlite_ are SQLite's own tables and automatic indexes; ORDER BY
        // makes the list comparable as a whole.
        Statement& s = store->prepared("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
        s.bind(1, std::string_view(type));
        while (s.step())
            names.push_back(s.column_text(0));
        return names;
    };
    EXPECT_EQ(names_of("table"),
        (std::vector<std::string> {
            "app_rule", "auto_rule", "cal_event", "chunk", "edit_counter", "project", "setting", "task" }));
    auto indexes = names_of("index");
    // Only these indexes must be present; others may exist too.
    for (const char* index : { "cal_start", "chunk_start", "project_name_hash" })
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), index), indexes.end()) << index;

    // The columns the migrations add.
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM pragma_table_info('chunk') WHERE name='task_id'"), 1);
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM pragma_table_info('project') WHERE name='name_hash'"), 1);
    EXPECT_TRUE(fs::exists(home.data_folder() / "marrowby.db"));
    EXPECT_TRUE(fs::exists(home.data_folder() / "quillmark.key"));
}

TEST(StoreOpen, ConnectionSettings)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    struct Case {
        const char* pragma;
        const char* expected;
    };
    // The busy_timeout of 5000 ms is the 5 s wait a later test goes beyond; secure_delete makes
    // SQLite overwrite deleted content.
    const Case cases[] = {
        { "PRAGMA journal_mode", "wal" },
        { "PRAGMA secure_delete", "1" },
        { "PRAGMA synchronous", "1" }, // NORMAL: safe in WAL mode, no flush on every commit
        { "PRAGMA busy_timeout", "5000" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(query_text(*store, c.pragma), c.expected) << c.pragma;
}

// The older tables have no name_hash or task_id column. The open adds both, seals the project and
// task names in place, and fills name_hash from the lower-cased name.
TEST(StoreOpen, AnOlderDatabaseGetsTheNewColumnsAndItsPlainNamesEncrypted)
{
    ScopedHome home;
    write_database(home.data_folder() / "marrowby.db",
        "CREATE TABLE chunk (id INTEGER PRIMARY KEY, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL,"
        " app TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', exe_hash TEXT NOT NULL DEFAULT '',"
        " kind TEXT NOT NULL DEFAULT 'activity', project_id INTEGER);"
        "CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE task (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL, name TEXT NOT NULL);"
        "INSERT INTO project(id,name) VALUES(1,'Zanzibar Consulting'),(2,'Écoles du Nord');"
        "INSERT INTO task(id,project_id,name) VALUES(1,1,'Quarterly Ledgerwork'),(2,1,'');"
        "INSERT INTO chunk(start_ts,end_ts,project_id) VALUES(100,200,1);");

    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->decrypt_field(query_text(*store, "SELECT name FROM project WHERE id=1")), "Zanzibar Consulting");
        // The hash of the accented name equals text_hash of its lower-cased form, so lower-casing
        // covers the accented capital too.
        EXPECT_EQ(query_text(*store, "SELECT name_hash FROM project WHERE id=2"), store->text_hash("écoles du nord"));
        EXPECT_EQ(store->decrypt_field(query_text(*store, "SELECT name FROM task WHERE id=1")), "Quarterly Ledgerwork");
        // An empty task name stays empty instead of being sealed.
        EXPECT_EQ(query_text(*store, "SELECT name FROM task WHERE id=2"), "");
        auto chunks = chunks_in_range(*store, 0, 1000);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].project_id, 1);
        // Chunks written before task_id existed read as having none.
        EXPECT_EQ(chunks[0].task_id, std::nullopt);
        // Already while the connection stays open, as the recorder's does.
        for (const char* plain : { "Zanzibar", "Ledgerwork" })
            EXPECT_FALSE(any_file_contains(home.data_folder(), plain)) << plain << " while open";
    }
    // Vacuumed, so the plain names no longer stand anywhere in the files.
    for (const char* plain : { "Zanzibar", "Ledgerwork" })
        EXPECT_FALSE(any_file_contains(home.data_folder(), plain)) << plain;

    // An already encrypted task name is left as it is on the next open.
    std::string stored;
    {
        // The sealed task name is read after one more open, to compare with the open below.
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        stored = query_text(*store, "SELECT name FROM task WHERE id=1");
    }
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    // A name already sealed is recognised and not sealed again, so its stored text stays the same.
    EXPECT_EQ(query_text(*store, "SELECT name FROM task WHERE id=1"), stored);
}

TEST(StoreOpen, NewAndEarlierFilesEndWithTheSameSchemaAndVersion)
{
    // The columns and indexes of every table (with what each index holds), as one text, and the schema version.
    auto shape = [](Store& store) {
        // shape joins every table.column in column order, the CREATE INDEX texts in name order,
        // and user_version, separated by " | ".
        return query_text(store,
                   "SELECT group_concat(x, ' ') FROM (SELECT m.name || '.' || p.name AS x FROM sqlite_master m, "
                   "pragma_table_info(m.name) p WHERE m.type='table' ORDER BY m.name, p.cid)")
            + " | "
            + query_text(store,
                "SELECT group_concat(sql, ' ') FROM (SELECT sql FROM sqlite_master "
                "WHERE type='index' AND sql IS NOT NULL ORDER BY name)")
            + " | " + query_text(store, "PRAGMA user_version");
    };
    std::string fresh;
    {
        ScopedHome home;
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        fresh = shape(*store);
    }
    EXPECT_NE(fresh.find("chunk.task_id"), std::string::npos);
    // The latest schema version is 7.
    EXPECT_TRUE(fresh.ends_with(" | 7")) << fresh;
    // 86400 s is one day; the partial length index holds only chunks longer than that.
    EXPECT_NE(fresh.find("WHERE end_ts - start_ts > 86400"), std::string::npos) << "the length index holds long chunks only";
    EXPECT_NE(fresh.find("chunk_filed"), std::string::npos);
    EXPECT_NE(fresh.find("cal_length"), std::string::npos);
    // Two starting schemas: the project table alone, and chunk with task_id plus project; the
    // adjacent literals form one script. Each is opened twice, and the second open must not change
    // the shape.
    const char* earlier[] = {
        "CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);",
        "CREATE TABLE chunk (id INTEGER PRIMARY KEY, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL,"
        " app TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', exe_hash TEXT NOT NULL DEFAULT '',"
        " kind TEXT NOT NULL DEFAULT 'activity', project_id INTEGER, task_id INTEGER);"
        "CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);",
    };
    for (const char* sql : earlier) {
        SCOPED_TRACE(sql);
        ScopedHome home;
        write_database(home.data_folder() / "marrowby.db", sql);
        for (int open = 0; open < 2; ++open) {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            EXPECT_EQ(shape(*store), fresh) << "open " << open;
        }
    }

    // A file of version 3, from before the open chunks were kept out of the indexes on the end; its chunks
    // stay and are all closed.
    {
        ScopedHome home;
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            // Rebuilds the version 3 shape: the open column and its indexes are dropped, the
            // indexes are recreated without the open filter, one chunk is added, and user_version
            // is set to 3.
            auto reverted
                = store->execute("DROP INDEX chunk_open; DROP INDEX chunk_span; DROP INDEX chunk_filed; DROP INDEX chunk_length;"
                                 "ALTER TABLE chunk DROP COLUMN open;"
                                 "CREATE INDEX chunk_span ON chunk(end_ts, start_ts, kind, project_id, task_id);"
                                 "CREATE INDEX chunk_filed ON chunk(end_ts, start_ts, project_id, task_id, kind)"
                                 " WHERE project_id IS NOT NULL AND kind IN ('activity','manual');"
                                 "CREATE INDEX chunk_length ON chunk(end_ts - start_ts) WHERE end_ts - start_ts > 86400;"
                                 "INSERT INTO chunk(start_ts, end_ts) VALUES (100, 200); PRAGMA user_version=3");
            ASSERT_TRUE(reverted) << reverted.error();
            ASSERT_NE(shape(*store), fresh);
        }
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(shape(*store), fresh);
        // The migration adds open as null for existing rows, and in the version 4 indexes null
        // marks a closed chunk.
        EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM chunk WHERE open IS NULL AND start_ts=100 AND end_ts=200"), 1);
        // The chunk spanning 100 to 200 overlaps 150 to 160, so the migrated indexes must still
        // find it.
        EXPECT_EQ(chunks_in_range(*store, 150, 160).size(), 1u);
    }

    // A file of version 6, from before the index of long meetings; a meeting of several days still reaches a
    // day well after its start.
    {
        ScopedHome home;
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            // Version 6 lacks cal_length; the meeting runs from 100 to 864000 s, ten days.
            ASSERT_TRUE(store->execute("DROP INDEX cal_length; PRAGMA user_version=6"));
            ASSERT_TRUE(store_meeting(*store, 100, 10 * 86'400, "Offsite", "offsite"));
            ASSERT_NE(shape(*store), fresh);
        }
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(shape(*store), fresh);
        // The queried day, 5 to 6 days in, starts well after the meeting began, and the meeting
        // must still be found.
        EXPECT_EQ(meetings_in_range(*store, 5 * 86'400, 6 * 86'400).size(), 1u);
    }

    // A file of version 1, whose length index holds every chunk, from before the index of filed chunks.
    ScopedHome home;
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        // Version 1 has a chunk_length index over every chunk and no chunk_filed.
        ASSERT_TRUE(store->execute("DROP INDEX chunk_length; CREATE INDEX chunk_length ON chunk(end_ts - start_ts);"
                                   "DROP INDEX chunk_filed; PRAGMA user_version=1"));
        ASSERT_NE(shape(*store), fresh);
    }
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    EXPECT_EQ(shape(*store), fresh);
}

TEST(StoreOpen, HashesWrittenWithoutAKeyAreRekeyedOnceAndEveryLookupStillMatches)
{
    // The tables as the first release made them (no schema version), and as the previous version left them.
    const std::string first_release
        = "CREATE TABLE chunk (id INTEGER PRIMARY KEY, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL,"
          " app TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', exe_hash TEXT NOT NULL DEFAULT '',"
          " kind TEXT NOT NULL DEFAULT 'activity', project_id INTEGER, task_id INTEGER);"
          "CREATE INDEX chunk_start ON chunk(start_ts);"
          "CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, name_hash TEXT);"
          "CREATE UNIQUE INDEX project_name_hash ON project(name_hash);"
          "CREATE TABLE auto_rule (exe_hash TEXT NOT NULL, project_id INTEGER NOT NULL, PRIMARY KEY (exe_hash, project_id));"
          "CREATE TABLE app_rule (exe_hash TEXT PRIMARY KEY, exe TEXT NOT NULL DEFAULT '', app TEXT NOT NULL DEFAULT '',"
          " level TEXT NOT NULL DEFAULT 'full');"
          "CREATE TABLE setting (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "CREATE TABLE task (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL, name TEXT NOT NULL);"
          "CREATE TABLE cal_event (id INTEGER PRIMARY KEY, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL,"
          " summary TEXT NOT NULL DEFAULT '', uid_hash TEXT NOT NULL UNIQUE);"
          "CREATE INDEX cal_start ON cal_event(start_ts);";
    // Version 4 adds the open column, its filtered indexes and WAL mode to the first-release
    // tables.
    const std::string version_4 = first_release
        + "ALTER TABLE chunk ADD COLUMN open INTEGER;"
          "CREATE INDEX chunk_span ON chunk(end_ts, start_ts, kind, project_id, task_id) WHERE open IS NULL;"
          "CREATE INDEX chunk_filed ON chunk(end_ts, start_ts, project_id, task_id, kind)"
          " WHERE project_id IS NOT NULL AND kind IN ('activity','manual') AND open IS NULL;"
          "CREATE INDEX chunk_length ON chunk(end_ts - start_ts) WHERE end_ts - start_ts > 86400 AND open IS NULL;"
          "CREATE INDEX chunk_open ON chunk(start_ts) WHERE open IS NOT NULL;"
          "PRAGMA journal_mode=WAL; PRAGMA user_version=4;";
    std::string latest_version;
    {
        ScopedHome fresh;
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        // The latest version is read from a fresh store, so the check below needs no fixed number.
        latest_version = query_text(*store, "PRAGMA user_version");
    }

    struct Earlier {
        const char* made_by;
        const std::string& tables;
    };
    // Earlier holds a reference to first_release or version_4, both of which outlive the loop.
    for (const Earlier& earlier : { Earlier { "the first release", first_release }, Earlier { "version 4", version_4 } }) {
        SCOPED_TRACE(earlier.made_by);
        const std::string& tables = earlier.tables;
        ScopedHome home;
        const fs::path folder = home.data_folder();
        // The texts are sealed as the program sealed them, under the key the file is opened with.
        const std::string key = "0123456789abcdef0123456789ABCDEF";
        write_file(folder / "quillmark.key", key);
        write_file(home.path() / "sealer" / "quillmark.key", key);
        auto sealer = Store::open_in(home.path() / "sealer");
        ASSERT_TRUE(sealer) << sealer.error();
        auto seal = [&](std::string_view text) { return sealer->encrypt_field(text).value(); };

        const char* signal = "/usr/bin/signal-desktop";
        const char* xterm = "/usr/bin/xterm";
        const char* vim = "/usr/bin/vim";
        const char* emacs = "/usr/bin/emacs";
        const std::string meeting = "meeting-uid-1|5000";
        // rows becomes one script: the tables, then rows whose texts are sealed and whose lookup
        // hashes are unkeyed.
        std::string rows = tables;
        rows += format_text("INSERT INTO project(id,name,name_hash) VALUES(1,'{}','{}');", seal("Zanzibar Consulting"),
            unkeyed_hash("Zanzibar Consulting"));
        rows += format_text(
            "INSERT INTO app_rule(exe_hash,exe,app,level) VALUES('{}','{}','{}','never'),('{}','{}','{}','app_only'),"
            "('{}','{}','{}','full');",
            unkeyed_hash(signal), seal(signal), seal("Signal"), unkeyed_hash(xterm), seal(xterm), seal("XTerm"),
            unkeyed_hash(vim), seal(vim), seal("Vim"));
        rows += format_text("INSERT INTO auto_rule(exe_hash,project_id) VALUES('{}',1);", unkeyed_hash(vim));
        // Three chunks: the editor's is filed to project 1, the terminal's and the other editor's
        // are unfiled; later checks file and delete them.
        rows += format_text("INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,project_id) VALUES"
                            "(1000,1100,'{}','{}','{}',1),(1100,1200,'{}','{}','{}',NULL),(1200,1300,'{}','{}','{}',NULL);",
            seal("Vim"), seal("notes.txt"), unkeyed_hash(vim), seal("XTerm"), seal("bash"), unkeyed_hash(xterm), seal("Emacs"),
            seal("plan.org"), unkeyed_hash(emacs));
        rows += format_text("INSERT INTO cal_event(start_ts,end_ts,summary,uid_hash) VALUES(5000,6000,'{}','{}');",
            seal("Weekly sync"), unkeyed_hash(meeting));
        write_database(folder / "marrowby.db", rows.c_str());
        const std::vector<std::string> old_hashes = { unkeyed_hash(signal), unkeyed_hash(xterm), unkeyed_hash(vim),
            unkeyed_hash(emacs), unkeyed_hash(meeting), unkeyed_hash("Zanzibar Consulting") };

        // Every hash column joined into one text, so the value after a second open can be compared
        // as a whole.
        const std::string every_hash
            = "SELECT group_concat(h, ' ') FROM (SELECT exe_hash AS h FROM chunk UNION ALL SELECT exe_hash FROM auto_rule"
              " UNION ALL SELECT exe_hash FROM app_rule UNION ALL SELECT name_hash FROM project"
              " UNION ALL SELECT uid_hash FROM cal_event)";
        std::string rekeyed;
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            EXPECT_EQ(query_text(*store, "PRAGMA user_version"), latest_version);
            struct Stored {
                const char* sql;
                std::string text;
            };
            // Each hash column with the text it was made from; the project name is given
            // lower-cased, as its stored hash was.
            const Stored stored[] = {
                { "SELECT exe_hash FROM app_rule WHERE level='app_only'", xterm },
                { "SELECT exe_hash FROM app_rule WHERE level='never'", signal },
                { "SELECT exe_hash FROM auto_rule", vim },
                { "SELECT exe_hash FROM chunk WHERE start_ts=1200", emacs },
                { "SELECT name_hash FROM project", "zanzibar consulting" },
                { "SELECT uid_hash FROM cal_event", meeting },
            };
            for (const Stored& row : stored) {
                EXPECT_EQ(query_text(*store, row.sql), store->text_hash(row.text)) << row.sql;
                // Each stored hash must also no longer equal the unkeyed hash.
                EXPECT_NE(query_text(*store, row.sql), unkeyed_hash(row.text)) << row.sql;
            }
            rekeyed = query_text(*store, every_hash);
            // Already while the connection stays open, as the recorder's does.
            for (const std::string& hash : old_hashes)
                EXPECT_FALSE(any_file_contains(folder, hash)) << hash << " while open";
        }
        for (const std::string& hash : old_hashes)
            EXPECT_FALSE(any_file_contains(folder, hash)) << hash;

        // Once only: a second open changes no hash.
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(query_text(*store, every_hash), rekeyed);

        // Privacy rules (and strict mode, which asks the same), auto-filing, projects by name, meeting identity
        // and the erasure of a program without a rule all find the rows written before.
        EXPECT_EQ(app_level(*store, signal), PrivacyLevel::Never);
        // An upper-cased path still finds the rule written before the rekey.
        EXPECT_EQ(app_level(*store, "/USR/BIN/XTERM"), PrivacyLevel::AppOnly);
        // The program with no app_rule has no privacy level.
        EXPECT_EQ(app_level(*store, emacs), std::nullopt);
        EXPECT_EQ(apps_of_project(*store, 1), (std::vector<std::string> { "Vim" }));
        // A new chunk for the filed editor goes to project 1 through the rekeyed auto_rule hash.
        auto filed = insert_captured_chunk(*store, 2000, 2001, vim, "Vim", "notes.txt", "activity");
        ASSERT_TRUE(filed);
        EXPECT_EQ(query_int(*store, "SELECT project_id FROM chunk WHERE id=?1", { *filed }), 1);
        // A project name that differs only in case matches the existing one by hash, so the count
        // stays 1.
        ASSERT_TRUE(create_project(*store, "ZANZIBAR consulting"));
        EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM project"), 1);
        auto again = store_meeting(*store, 5000, 6000, "Weekly sync", "meeting-uid-1");
        ASSERT_TRUE(again);
        // store_meeting returns false for a meeting it already holds, matched through the rekeyed
        // uid hash.
        EXPECT_FALSE(*again) << "the meeting is known by its identity";
        // Adding the rule files the one earlier chunk of that path and returns 1.
        EXPECT_EQ(add_auto_rule(*store, xterm, "XTerm", 1).value_or(0), 1u) << "the earlier xterm chunk is filed";
        // Deleting a program's chunks finds its one earlier chunk by its rekeyed hash.
        EXPECT_EQ(delete_program_chunks(*store, emacs).value_or(0), 1u);
    }
}

TEST(StoreOpen, VacuumsOnlyWhenANameWasActuallyRewritten)
{
    ScopedHome home;
    // Two plain names equal but for case: the second cannot take the same lookup hash, so it stays plain on
    // every open, and must not make every open rewrite the whole file.
    write_database(home.data_folder() / "marrowby.db",
        "CREATE TABLE project (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "INSERT INTO project(id,name) VALUES(1,'Acme'),(2,'ACME');");
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->decrypt_field(query_text(*store, "SELECT name FROM project WHERE id=1")), "Acme");
        EXPECT_EQ(query_text(*store, "SELECT name FROM project WHERE id=2"), "ACME");
        // Leave free pages behind; a VACUUM would remove them.
        ASSERT_TRUE(store->execute("CREATE TABLE filler(x); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 "
                                   "FROM n WHERE x<50) INSERT INTO filler SELECT randomblob(4000) FROM n; DROP TABLE filler;"));
        ASSERT_GT(query_int(*store, "PRAGMA freelist_count"), 0);
    }
    // Two further opens must leave those free pages in place, even though the second name stays
    // plain each time.
    for (int open = 0; open < 2; ++open) {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_GT(query_int(*store, "PRAGMA freelist_count"), 0) << "open " << open << " vacuumed";
    }
}

TEST(StoreOpen, RefusesWhatIsNotADatabaseAndLeavesIt)
{
    struct Case {
        const char* why;
        std::function<void(const fs::path& folder)> prepare;
        std::vector<std::string> error_parts;
        std::function<void(const fs::path& folder)> check;
    };
    // 4096 bytes of 'Q' cannot be read as a database.
    const std::string garbage(4096, 'Q');
    // Each case lists the parts its error must contain, and a check that the file or folder is
    // left unchanged.
    const Case cases[] = {
        { "database file holds something else", [&](const fs::path& folder) { write_file(folder / "marrowby.db", garbage); },
            { "not a database", "code" },
            [&](const fs::path& folder) { EXPECT_EQ(read_file(folder / "marrowby.db"), garbage); } },
        { "data folder is a file", [&](const fs::path& folder) { write_file(folder, "not a folder"); }, { "is not a folder" },
            [&](const fs::path& folder) { EXPECT_EQ(read_file(folder), "not a folder"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedHome home;
        c.prepare(home.data_folder());
        auto store = Store::open();
        ASSERT_FALSE(store.has_value());
        for (const std::string& part : c.error_parts)
            EXPECT_NE(store.error().find(part), std::string::npos) << store.error();
        c.check(home.data_folder());
    }
}

TEST(StoreOpen, ADatabaseThatCanOnlyBeReadFailsTheOpen)
{
    // Mode bits do not stop root, so those cases run the program as an unprivileged user.
    struct Case {
        const char* why;
        bool unprivileged;
        std::function<bool(const fs::path& folder)> lock;
        std::function<void(const fs::path& folder)> unlock;
    };
    // chattr +i makes the file immutable even for root; exit status 0 means the flag was set.
    auto chattr = [](const char* flag) {
        return [flag](const fs::path& folder) {
            return run_and_capture({ "chattr", flag, (folder / "marrowby.db").string() }).status == 0;
        };
    };
    const Case cases[] = {
        { "immutable file", false, chattr("+i"), [&](const fs::path& folder) { (void)chattr("-i")(folder); } },
        { "file without write access", true,
            [](const fs::path& folder) { return chmod((folder / "marrowby.db").c_str(), 0400) == 0; }, [](const fs::path&) {} },
        { "folder without write access", true, [](const fs::path& folder) { return chmod(folder.c_str(), 0500) == 0; },
            [](const fs::path& folder) { chmod(folder.c_str(), 0700); } },
    };
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Such a case is reported on stderr and skipped; the other cases still run.
        if (c.unprivileged && !can_run_unprivileged()) {
            std::fprintf(stderr, "SKIPPED LOUDLY: %s: setpriv cannot run a program as user %u here\n", c.why, unprivileged_id);
            continue;
        }
        ScopedHome home;
        const fs::path folder = home.data_folder();
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            ASSERT_TRUE(insert_captured_chunk(*store, 100, 200, "/usr/bin/editor", "Editor", "notes", "activity"));
        }
        if (c.unprivileged)
            give_to_unprivileged(home.path());
        const std::string database = database_bytes(folder);
        // When the file system cannot lock the file, the case is reported and skipped, and it does
        // not count as tried.
        if (!c.lock(folder)) {
            std::fprintf(stderr, "SKIPPED LOUDLY: %s: this file system cannot make the database read-only\n", c.why);
            continue;
        }
        ++tried;
        // Unprivileged cases run the check as the other user; the immutable case runs it as the
        // current user.
        CommandOutput result = c.unprivileged ? check_as_unprivileged() : run_and_capture({ QUILLMARK_BINARY, "--check" });
        if (!c.unprivileged) {
            auto store = Store::open();
            EXPECT_FALSE(store);
            // error() is read only from a failed open.
            EXPECT_EQ(store ? "" : store.error(), "the database file is read-only");
        }
        // The lock is undone before the checks, so the folder is writable again whatever they
        // find.
        c.unlock(folder);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "open database: the database file is read-only\n");
        // The failed opens wrote nothing to the database.
        EXPECT_EQ(database_bytes(folder), database);
    }
    if (tried == 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: no way to make a read-only database here";
}

TEST(StoreOpen, TwoConnectionsSeeEachOthersWritesAtTheirNextRead)
{
    ScopedHome home;
    auto window = open_store_or_fail();
    auto recorder = open_store_or_fail();
    ASSERT_TRUE(window && recorder);
    for (std::int64_t second = 1; second <= 3; ++second) {
        // The window reads as it does every frame: a setting, the day's chunks.
        EXPECT_EQ(window->setting_or("paused", "0"), "0");
        EXPECT_EQ(chunks_in_range(*window, 0, 1000).size(), static_cast<std::size_t>(second - 1));
        // Before any write, the idle threshold is the default of 300; after the recorder stores
        // 60, the window reads 60.
        EXPECT_EQ(window->idle_threshold_seconds(), second == 1 ? 300 : 60);
        EXPECT_TRUE(
            insert_captured_chunk(*recorder, second * 10, second * 10 + 5, "/usr/bin/vim", "Vim", "notes.txt", "activity"));
        EXPECT_TRUE(recorder->set_setting("idle_secs", "60"));
        // The window sees the recorder's new chunk at its next read, without reopening.
        EXPECT_EQ(chunks_in_range(*window, 0, 1000).size(), static_cast<std::size_t>(second)) << "second " << second;
        EXPECT_EQ(window->idle_threshold_seconds(), 60);
    }
    // Nothing holds an old snapshot, so the log can be emptied.
    window->checkpoint_truncate();
    // With no snapshot held, the truncating checkpoint leaves nothing pending.
    EXPECT_FALSE(window->checkpoint_pending());
}

TEST(StoreOpen, AnOpenWaitsForAnotherConnectionsLongMigrationInsteadOfFailing)
{
    ScopedHome home;
    std::string latest;
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        latest = query_text(*store, "PRAGMA user_version");
    }
    // Another connection is migrating an earlier file, a long history, holding the write lock beyond the
    // 5 s busy wait before it commits the latest version.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home.data_folder() / "marrowby.db").c_str(), &other), SQLITE_OK);
    // user_version 1 is committed first; BEGIN IMMEDIATE then takes the write lock.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA user_version=1; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The latest version is set inside the open transaction and is visible to others only after
    // COMMIT.
    ASSERT_EQ(sqlite3_exec(other, ("PRAGMA user_version=" + latest).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    std::string error = "not opened yet";
    std::thread opening([&] {
        auto store = Store::open();
        error = store ? "" : store.error();
    });
    // 6.5 s is longer than the 5 s busy timeout, so the open has to wait beyond it.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500)); // the other migration's length, not a wait
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    opening.join();
    sqlite3_close(other);
    // The open waited out the lock and succeeded; the reopen below finds the latest version.
    EXPECT_EQ(error, "");
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    EXPECT_EQ(query_text(*store, "PRAGMA user_version"), latest);
}
