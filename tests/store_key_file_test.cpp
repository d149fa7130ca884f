/*
 * Tests how opening a Store finds, creates, checks and repairs the key file that seals secret
 * fields in the data folder. Each test builds an isolated home with ScopedHome and opens a store,
 * either through open_store_or_fail or Store::open directly. It then alters the key: wrong length,
 * missing, wrong owner, not a regular file, wider mode, earlier name, too few descriptors, or two
 * openers at once. Finally it checks the error text, the folder listing and the database bytes.
 * remember and recall write and read one secret setting, so a later open shows whether the same
 * key is in use. moved_aside collects the renamed copies of a bad key.
 */
#include "base/integers.h"
#include "db/store.h"
#include "support/store_support.h"
#include "support/support.h"

#include <barrier>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whole seconds since the Unix epoch from the wall clock, the same unit the moved-aside suffix is
// checked in.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The files "<name>.bad-<seconds>" beside the key, with the seconds checked against the time of the open.
std::vector<fs::path> moved_aside(const fs::path& folder, const std::string& name, std::int64_t from, std::int64_t to)
{
    std::vector<fs::path> found;
    const std::string prefix = name + ".bad-";
    for (const std::string& entry : folder_entries(folder)) {
        // rfind with a start position of 0 only matches at the beginning, so this is a starts-with
        // test on the entry name.
        if (entry.rfind(prefix, 0) != 0)
            continue;
        const std::string seconds = entry.substr(prefix.size());
        auto parsed = parse_setting_integer(seconds);
        // An entry whose suffix does not parse, or falls outside [from, to], fails the test but is
        // still collected, so the callers' counts stay meaningful.
        EXPECT_TRUE(parsed && *parsed >= from && *parsed <= to) << entry;
        found.push_back(folder / entry);
    }
    return found;
}

// Stores a secret under the key the store holds now; a later store reads it back only with the same key.
void remember(Store& store, std::string_view value)
{
    // A fatal assertion inside a void helper returns only from the helper; the calling test
    // carries on after it.
    ASSERT_TRUE(store.set_secret_setting("probe", value));
}
std::string recall(Store& store)
{
    // The value is decrypted with whatever key the given store loaded, so an equal result means
    // the same key as the one used to write it.
    return std::string(store.secret_setting("probe"));
}

}

// The first open creates the key. The second must read the secret back and leave the key's bytes
// untouched, which shows the key is reused and not made again.
TEST(KeyFile, FirstStartWritesThirtyTwoOwnerOnlyBytesThatLaterOpensReuse)
{
    ScopedHome home;
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        remember(*store, "sk-first");
    }
    const fs::path key = home.data_folder() / "quillmark.key";
    // 32 bytes with mode 0600 is the shape every later test expects of a freshly written key.
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(permission_bits(key), 0600);
    const std::string bytes = read_file(key);

    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    EXPECT_EQ(recall(*store), "sk-first");
    EXPECT_EQ(read_file(key), bytes);
    // While the current-name key exists, no key is created under the earlier name.
    EXPECT_FALSE(fs::exists(home.data_folder() / "marrowby.key"));
    // No temporary files left beside the key.
    for (const std::string& entry : folder_entries(home.data_folder()))
        EXPECT_TRUE(entry.rfind("marrowby.db", 0) == 0 || entry == "quillmark.key") << entry;
}

// Only a plain setting and a chunk without text are stored, so the open may replace the key. A bad
// key is renamed to a .bad- file with its bytes intact, a missing one is recreated, and in both
// cases a new 32-byte owner-only key results.
TEST(KeyFile, AKeyOfTheWrongLengthIsMovedAsideNeverLostWhileNothingIsSealedYet)
{
    struct Case {
        std::optional<std::string> content;
        const char* why;
    };
    // Lengths one below and one above 32, zero, a large file, and no file at all.
    const Case cases[] = {
        { std::string(31, 'k'), "31 bytes" },
        { std::string(33, 'k'), "33 bytes" },
        { std::string(), "empty" },
        { std::string(4096, 'k'), "a large file" },
        { std::nullopt, "missing" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedHome home;
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            // Plain settings and chunks without texts are not sealed.
            ASSERT_TRUE(store->set_setting("idle_secs", "600"));
            ASSERT_TRUE(store->execute("INSERT INTO chunk(start_ts,end_ts,kind) VALUES(100,200,'idle')"));
        }
        const fs::path key = home.data_folder() / "quillmark.key";
        if (c.content)
            write_file(key, *c.content);
        else
            fs::remove(key);

        // Two clock readings around the open give the range the .bad- suffix must fall in; if the
        // second ticks over during the open, e.g. before 1000 and after 1001, either suffix
        // passes.
        const std::int64_t before = now_seconds();
        auto store = open_store_or_fail();
        const std::int64_t after = now_seconds();
        ASSERT_TRUE(store);
        auto aside = moved_aside(home.data_folder(), "quillmark.key", before, after);
        // A missing key leaves nothing to keep, so no moved-aside file is expected in that case.
        ASSERT_EQ(aside.size(), c.content ? 1u : 0u);
        if (c.content) {
            EXPECT_EQ(read_file(aside[0]), *c.content);
        }
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(permission_bits(key), 0600);
        // The plain setting survives the key change, showing the database itself was kept.
        EXPECT_EQ(store->idle_threshold_seconds(), 600);
        remember(*store, "sk-new");
        // The first store is closed before the reopen, so the reopen must find the new key on
        // disk.
        store.reset();
        auto again = open_store_or_fail();
        ASSERT_TRUE(again);
        EXPECT_EQ(recall(*again), "sk-new");
        // The reopen must not move the new good key aside as well.
        EXPECT_EQ(moved_aside(home.data_folder(), "quillmark.key", before, after).size(), c.content ? 1u : 0u);
    }
}

// For every column that can hold sealed text, and for both a missing and a short key, the open
// must refuse rather than make a new key. A new key could not decrypt the values already sealed.
TEST(KeyFile, AMissingOrBadKeyIsNeverReplacedWhileTheDatabaseHoldsSealedData)
{
    // One sealed value of each kind, written as the store writes it.
    struct Sealed {
        const char* why;
        const char* insert;
        const char* read;
    };
    // Each insert binds one value made by encrypt_field as ?1, and the matching query reads that
    // column back.
    const Sealed sealed[] = {
        { "chunk title", "INSERT INTO chunk(start_ts,end_ts,title) VALUES(1,2,?1)", "SELECT title FROM chunk" },
        { "project", "INSERT INTO project(name,name_hash) VALUES(?1,'h')", "SELECT name FROM project" },
        { "task", "INSERT INTO task(project_id,name) VALUES(7,?1)", "SELECT name FROM task" },
        { "meeting", "INSERT INTO cal_event(start_ts,end_ts,summary,uid_hash) VALUES(1,2,?1,'u')",
            "SELECT summary FROM cal_event" },
        { "privacy rule", "INSERT INTO app_rule(exe_hash,exe,app,level) VALUES('h',?1,'','never')", "SELECT exe FROM app_rule" },
        { "secret setting", "INSERT INTO setting(key,value) VALUES('brief_token',?1)",
            "SELECT value FROM setting WHERE key='brief_token'" },
    };
    struct Fault {
        const char* why;
        std::function<void(const fs::path& key)> make;
        const char* reason;
    };
    // reason is what tells the faults apart in the error: the system message for a missing file,
    // the byte count for a wrong length.
    const Fault faults[] = {
        { "missing", [](const fs::path& key) { fs::remove(key); }, "No such file or directory" },
        { "31 bytes", [](const fs::path& key) { write_file(key, std::string(31, 'k')); }, "31 bytes" },
    };
    for (const Sealed& kind : sealed) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(kind.why) + ", key " + fault.why);
            ScopedHome home;
            const fs::path folder = home.data_folder();
            const fs::path key = folder / "quillmark.key";
            {
                auto store = open_store_or_fail();
                ASSERT_TRUE(store);
                Statement& insert = store->prepared(kind.insert);
                insert.bind(1, std::string_view(store->encrypt_field("sealed").value()));
                ASSERT_TRUE(insert.run());
            }
            // The good key is saved so the data can be read again once the refusal has been
            // checked.
            const std::string good_key = read_file(key);
            fault.make(key);
            // The snapshots are taken after the fault is planted, so the comparisons below catch
            // anything the failed open writes, renames or creates.
            const std::string database = database_bytes(folder);
            const std::vector<std::string> entries = folder_entries(folder);

            auto store = Store::open();
            ASSERT_FALSE(store);
            const std::string expected
                = "the key file " + key.string() + " is missing or unreadable, and the database holds data sealed with it: ";
            // rfind(expected, 0) == 0 checks that the error begins with the fixed text; the
            // fault's reason follows after the colon.
            EXPECT_EQ(store.error().rfind(expected, 0), 0u) << store.error();
            EXPECT_NE(store.error().find(fault.reason), std::string::npos) << store.error();
            // Nothing moved aside, nothing made, nothing written.
            EXPECT_EQ(folder_entries(folder), entries);
            EXPECT_EQ(database_bytes(folder), database);

            // With the key back, the data reads again.
            fs::remove_all(key);
            // The key is restored byte for byte; the remove_all above first clears whatever the
            // fault left at that path.
            write_file(key, good_key);
            auto restored = open_store_or_fail();
            ASSERT_TRUE(restored);
            // Decryption succeeds only with the original key, showing the refusal kept the key and
            // the data together.
            EXPECT_EQ(restored->decrypt_field(query_text(*restored, kind.read)), "sealed");
        }
    }
}

// A key owned by root makes the check fail with "belongs to another user" whether or not sealed
// data exists. Ownership is tested before any choice to replace the key.
TEST(KeyFile, AKeyOwnedByRootStopsCheckAndIsNeverReplacedWithOrWithoutSealedData)
{
    // Without a way to run the program as unprivileged_id, the test is skipped and says so.
    if (!can_run_unprivileged())
        GTEST_SKIP() << "SKIPPED LOUDLY: setpriv cannot run a program as user " << unprivileged_id << " here";
    // Without sealed data a bad key could otherwise be replaced, so this branch shows that
    // ownership alone stops the open.
    for (bool with_data : { true, false }) {
        SCOPED_TRACE(with_data ? "with sealed data" : "without sealed data");
        ScopedHome home;
        const fs::path folder = home.data_folder();
        const fs::path key = folder / "quillmark.key";
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            if (with_data)
                remember(*store, "sk-sealed");
        }
        // As after a run through sudo: everything the user's, the key root's alone.
        give_to_unprivileged(home.path());
        // lchown changes the key entry itself to uid and gid 0, after the whole home was handed to
        // the unprivileged user.
        ASSERT_EQ(lchown(key.c_str(), 0, 0), 0);
        const std::string key_bytes = read_file(key);
        const std::string database = database_bytes(folder);
        const std::vector<std::string> entries = folder_entries(folder);

        // The check runs as the unprivileged user, who owns everything except the key.
        CommandOutput result = check_as_unprivileged();
        EXPECT_NE(result.status, 0);
        // Nothing goes to stdout; the error goes to stderr with the "open database: " prefix and
        // one newline.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "open database: the key file " + key.string() + " belongs to another user\n");
        EXPECT_EQ(read_file(key), key_bytes);
        EXPECT_EQ(database_bytes(folder), database);
        EXPECT_EQ(folder_entries(folder), entries) << "nothing moved aside or made";
    }
}

// Four things at the key path that are not the user's own regular file: a FIFO, a symlink, a
// folder, and a key owned by another account. Each must stop the open quickly with a fixed
// message, be left as it was, and fail the same way in this process.
TEST(KeyFile, WhatIsNotTheUsersOwnRegularFileStopsTheOpenAtOnceAndIsLeftAsItIs)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& key, const std::string& good_key)> plant;
        const char* reason;
        fs::file_type left;
    };
    // Opening a FIFO for reading blocks until a writer appears, so an open that followed it would
    // hang; the time limits below catch that.
    const Case cases[] = {
        { "a FIFO", [](const fs::path& key, const std::string&) { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); },
            "is not a regular file", fs::file_type::fifo },
        { "a link to a good key",
            [](const fs::path& key, const std::string& good_key) {
                // The link target is a valid key two folders up, so an open that followed links
                // would succeed; refusal is required anyway.
                write_file(key.parent_path().parent_path() / "elsewhere.key", good_key);
                fs::create_symlink("../elsewhere.key", key);
            },
            "is not a regular file", fs::file_type::symlink },
        { "a folder", [](const fs::path& key, const std::string&) { write_file(key / "keep-me", "precious"); },
            "is not a regular file", fs::file_type::directory },
        { "another user's key",
            [](const fs::path& key, const std::string& good_key) {
                write_file(key, good_key);
                // The bytes are the right key; only the owner, unprivileged_id, is wrong.
                ASSERT_EQ(lchown(key.c_str(), unprivileged_id, unprivileged_id), 0);
            },
            "belongs to another user", fs::file_type::regular },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home;
        const fs::path folder = home.data_folder();
        const fs::path key = folder / "quillmark.key";
        {
            // Nothing sealed yet: a bad key would be replaced.
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
        }
        const std::string good_key = read_file(key);
        // The fresh key is removed so that plant can put something else at its path.
        fs::remove(key);
        c.plant(key, good_key);
        const std::string database = database_bytes(folder);
        const std::vector<std::string> entries = folder_entries(folder);

        const auto started = std::chrono::steady_clock::now();
        // The 20 s cap lets run_and_capture give up and report status -1 if the program blocks.
        CommandOutput result = run_and_capture({ QUILLMARK_BINARY, "--check" }, {}, std::chrono::seconds(20));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_NE(result.status, -1) << "still waiting after 20 s";
        EXPECT_NE(result.status, 0);
        // Failing at once is held to under 10 s, half the cap.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(result.err, "open database: the key file " + key.string() + " " + c.reason + "\n");
        // symlink_status does not follow links, so a planted link is seen as a link and not as its
        // target.
        EXPECT_EQ(fs::symlink_status(key).type(), c.left);
        EXPECT_EQ(folder_entries(folder), entries) << "nothing moved aside or made";
        EXPECT_EQ(database_bytes(folder), database);

        // The same from a Store opened in this process.
        auto store = Store::open();
        ASSERT_FALSE(store);
        // In-process errors lack the "open database: " prefix and trailing newline that the
        // command adds.
        EXPECT_EQ(store.error(), "the key file " + key.string() + " " + c.reason);
    }
}

// Each mode is set on a working key before a reopen. Bits beyond owner read and write are cleared,
// e.g. 0644 and 0700 both become 0600. 0400 already grants nothing to others, so it stays 0400.
TEST(KeyFile, AWiderModeIsNarrowedToOwnerOnlyAndTheKeyKept)
{
    struct Case {
        int mode;
        int narrowed;
    };
    const Case cases[] = { { 0644, 0600 }, { 0640, 0600 }, { 0604, 0600 }, { 0666, 0600 }, { 0700, 0600 }, { 0400, 0400 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScopedHome home;
        const fs::path key = home.data_folder() / "quillmark.key";
        {
            auto store = open_store_or_fail();
            ASSERT_TRUE(store);
            remember(*store, "sk-kept");
        }
        const std::string bytes = read_file(key);
        ASSERT_EQ(chmod(key.c_str(), static_cast<mode_t>(c.mode)), 0);
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(permission_bits(key), c.narrowed);
        // Only the mode changes: the bytes are the same and the secret still reads back.
        EXPECT_EQ(read_file(key), bytes);
        EXPECT_EQ(recall(*store), "sk-kept");
    }
}

// With the key renamed to the earlier name, the open uses it where it is and does not copy it to
// the current name.
TEST(KeyFile, TheEarlierKeyIsUsedWhenItIsTheOnlyOne)
{
    ScopedHome home;
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        remember(*store, "sk-earlier");
    }
    fs::rename(home.data_folder() / "quillmark.key", home.data_folder() / "marrowby.key");
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        EXPECT_EQ(recall(*store), "sk-earlier");
    }
    EXPECT_FALSE(fs::exists(home.data_folder() / "quillmark.key"));

    // With both present the current one wins.
    write_file(home.data_folder() / "quillmark.key", std::string(32, '\x11'));
    // A 32-byte current key of 0x11 bytes now sits beside the earlier key; the open takes it and
    // leaves its bytes unchanged.
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    // The secret was sealed under the earlier key, so it does not come back under the current one.
    EXPECT_EQ(recall(*store), "");
    EXPECT_EQ(read_file(home.data_folder() / "quillmark.key"), std::string(32, '\x11'));
}

// With only an earlier-named key of 31 bytes, that key is moved aside as the earlier name plus
// .bad-. Its replacement is written under the earlier name, and no current-name key appears.
TEST(KeyFile, ABadEarlierKeyIsMovedAsideAndReplacedUnderItsOwnName)
{
    ScopedHome home;
    write_file(home.data_folder() / "marrowby.key", std::string(31, 'm'));
    // before and after enclose the whole open block, so they bound the second the rename took
    // place in.
    const std::int64_t before = now_seconds();
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        remember(*store, "sk-new");
    }
    const std::int64_t after = now_seconds();
    auto aside = moved_aside(home.data_folder(), "marrowby.key", before, after);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), std::string(31, 'm'));
    EXPECT_EQ(fs::file_size(home.data_folder() / "marrowby.key"), 32u);
    EXPECT_FALSE(fs::exists(home.data_folder() / "quillmark.key"));
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    EXPECT_EQ(recall(*store), "sk-new");
}

// Ten rounds in empty folders give the two threads repeated chances to race on creating the key.
// Each thread seals a text, then decrypts the other's, which succeeds only if both stores hold the
// same key.
TEST(KeyFile, TwoThreadsOpeningANewFolderAtOnceShareOneKey)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ScopedHome home;
        // The first wait lines up both opens. The second makes each thread wait until the other's
        // sealed text exists before decrypting it.
        std::barrier meet(2);
        std::string sealed[2];
        std::string opened[2];
        std::string errors[2];
        auto run = [&](int me) {
            meet.arrive_and_wait();
            auto store = Store::open();
            if (!store)
                errors[me] = store.error();
            // A failed open or a failed encryption leaves an empty sealed text, which then fails
            // the checks below.
            sealed[me] = store ? store->encrypt_field(me == 0 ? "from the window" : "from the recorder").value_or("") : "";
            meet.arrive_and_wait();
            // Each store is used only by the thread that opened it.
            if (store)
                opened[me] = store->decrypt_field(sealed[1 - me]);
        };
        std::thread window(run, 0);
        std::thread recorder(run, 1);
        window.join();
        recorder.join();
        EXPECT_EQ(errors[0], "");
        EXPECT_EQ(errors[1], "");
        EXPECT_EQ(opened[0], "from the recorder");
        EXPECT_EQ(opened[1], "from the window");
        // Exactly one 32-byte key results, with no other files beside the database files.
        EXPECT_EQ(fs::file_size(home.data_folder() / "quillmark.key"), 32u);
        for (const std::string& entry : folder_entries(home.data_folder()))
            EXPECT_TRUE(entry.rfind("marrowby.db", 0) == 0 || entry == "quillmark.key") << entry;
    }
}

TEST(KeyFile, AGoodKeyIsNeverMovedAsideWhenTheProcessRunsOutOfDescriptors)
{
    ScopedHome home;
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        remember(*store, "sk-kept");
    }
    const fs::path key = home.data_folder() / "quillmark.key";
    const std::string bytes = read_file(key);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open returns the lowest free descriptor number; it is closed again at once and used as the
    // count of descriptors below it.
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // With a few descriptors more than in use, one of these limits lets the database open and leaves none
    // for the key file; opening must then fail, not treat the key as bad.
    for (int spare = 0; spare < 8; ++spare) {
        rlimit tight = saved;
        // The limit is lowest_free plus spare. E.g. lowest_free 5 and spare 2 gives a limit of 7,
        // so only descriptors 5 and 6 can still be opened.
        tight.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        auto store = Store::open();
        // The limit is restored before the store is used, so recall and gtest's output have
        // descriptors to work with.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        // A failed open is accepted; an open that succeeds must have loaded the original key.
        if (store) {
            EXPECT_EQ(recall(*store), "sk-kept") << spare;
        }
    }
    EXPECT_EQ(read_file(key), bytes);
    // A range from 0 to now accepts any suffix, so any moved-aside copy at all fails the test.
    EXPECT_TRUE(moved_aside(home.data_folder(), "quillmark.key", 0, now_seconds()).empty());
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    EXPECT_EQ(recall(*store), "sk-kept");
}

TEST(KeyFile, MovingAsideNeverReplacesAFileMovedAsideBefore)
{
    ScopedHome home;
    const fs::path folder = home.data_folder();
    // Earlier bad keys under the names this second and the next would take.
    const std::int64_t now = now_seconds();
    // Files already take the .bad- names for this second and the next, so an open landing in
    // either second must pick another name.
    for (std::int64_t second : { now, now + 1 })
        write_file(folder / ("quillmark.key.bad-" + std::to_string(second)), "earlier " + std::to_string(second));
    write_file(folder / "quillmark.key", std::string(31, 'k'));

    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    for (std::int64_t second : { now, now + 1 })
        EXPECT_EQ(read_file(folder / ("quillmark.key.bad-" + std::to_string(second))), "earlier " + std::to_string(second));
    // Exactly one .bad- file holds the 31 bad bytes: the key was moved aside once, under a new
    // name.
    int holding_the_bad_key = 0;
    for (const std::string& entry : folder_entries(folder))
        if (entry.rfind("quillmark.key.bad-", 0) == 0 && read_file(folder / entry) == std::string(31, 'k'))
            ++holding_the_bad_key;
    EXPECT_EQ(holding_the_bad_key, 1);
    EXPECT_EQ(fs::file_size(folder / "quillmark.key"), 32u);
}
