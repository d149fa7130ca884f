/*
 * Tests that the program's file writes replace a symlink planted at their target instead of
 * following it, that a failed write leaves the earlier file whole with nothing beside it, and that
 * reads refuse FIFOs, devices, folders, oversized files and, when asked, links, without waiting.
 * state_of inspects a path with lstat, leftovers lists sibling names that contain the target's
 * name, and returns_within runs a call on its own thread while releasing any FIFO it may block on.
 * Each case works in a fresh ScopedHome.
 */
#include "base/files.h"
#include "base/text.h"
#include "capture/autostart.h"
#include "capture/extension_installer.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/store.h"
#include "screens/calendar_actions.h"
#include "screens/report_actions.h"
#include "support/shared_machine.h"
#include "support/store_support.h"
#include "support/support.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Value-initialized to "does not exist"; state_of returns this default whenever lstat fails.
struct FileState {
    bool exists { false };
    bool link { false };
    unsigned mode { 0 };
};

FileState state_of(const fs::path& path)
{
    struct stat info { };
    // lstat rather than stat, so a link reports itself, not what it points at, and a missing path
    // gives exists false.
    if (lstat(path.c_str(), &info) != 0)
        return {};
    // Keeps all permission bits, including the setuid, setgid and sticky bits, so a mode compares
    // exactly against 0644 or 0600.
    return { true, S_ISLNK(info.st_mode), static_cast<unsigned>(info.st_mode & 07777) };
}

// Entries beside the file whose names hold its name: what a write left behind.
std::vector<std::string> leftovers(const fs::path& file)
{
    std::vector<std::string> left;
    // A name counts when it contains the file's name without being equal to it, e.g. for
    // "kept.csv" a name "kept.csv.tmp" is counted and "kept.csv" itself is not.
    for (const std::string& name : folder_entries(file.parent_path()))
        if (name != file.filename() && name.find(file.filename().string()) != std::string::npos)
            left.push_back(name);
    return left;
}

// Runs the call on a thread of its own and waits for it up to the deadline; on the way out, whatever it blocks in
// is released (a FIFO is opened for writing and closed, which ends a reader's wait), so a failing test ends too.
bool returns_within(std::chrono::milliseconds deadline, const std::vector<fs::path>& fifos, std::function<void()> call)
{
    auto done = std::async(std::launch::async, std::move(call));
    // Only this first wait decides the result; the loop below still waits for the call to end, so
    // the lambda's captured references stay valid.
    bool in_time = done.wait_for(deadline) == std::future_status::ready;
    while (done.wait_for(10ms) != std::future_status::ready) {
        for (const fs::path& fifo : fifos) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it
            // open, so this loop never blocks itself; when a reader waits in open, this open and
            // close let it through to end of file.
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    }
    return in_time;
}

// One event, used by the FIFO-swap test as the real calendar file.
constexpr const char* calendar_text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:one\r\nSUMMARY:Standup\r\n"
                                      "DTSTART:20240102T100000Z\r\nDTEND:20240102T103000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

}

// Every file the program writes: a link planted where it goes is replaced by the file, and whatever the link
// pointed at is left exactly as it was (content and mode), also when it pointed at nothing yet.
TEST(WrittenFiles, ALinkPlantedAtTheTargetIsReplacedNeverFollowed)
{
    // All three extension files share this folder under HOME, so their writers run the same
    // install.
    const fs::path extension_folder = fs::path(".local/share/gnome-shell/extensions") / std::string(extension_uuid);
    struct Writer {
        const char* what;
        fs::path relative; // under HOME
        unsigned mode;
        std::function<void()> write;
    };
    const auto in_data = [](const char* name) { return fs::path(".local/share/Quillmark") / name; };
    // Each writer names where under HOME it writes and the mode the written file must have; both
    // exports are expected to be private (0600).
    const Writer writers[] = {
        { "a whole file", "plain.txt", 0644,
            [] { ASSERT_TRUE(write_whole_file(fs::path(getenv("HOME")) / "plain.txt", "new")); } },
        { "a private file", "private.txt", 0600,
            [] { ASSERT_TRUE(write_private_file(fs::path(getenv("HOME")) / "private.txt", "new")); } },
        { "the export of everything", in_data("quillmark-all.csv"), 0600,
            [] {
                auto store = open_store_or_fail();
                ASSERT_TRUE(store);
                EXPECT_TRUE(run_export(*store, { ExportKind::Everything }).starts_with("Saved "));
            } },
        { "the export of every entry", in_data("quillmark-entries.csv"), 0600,
            [] {
                auto store = open_store_or_fail();
                ASSERT_TRUE(store);
                EXPECT_TRUE(
                    run_export(*store, { ExportKind::Entries, ReportGrouping::Project, 0, 86'400, 1 }).starts_with("Saved "));
            } },
        { "the autostart entry", ".config/autostart/quillmark.desktop", 0644, [] { ASSERT_TRUE(set_autostart(true)); } },
        { "the extension's code", extension_folder / "extension.js", 0644,
            [] { EXPECT_EQ(install_extension().error(), gnome_extensions_spawn_error("No such file or directory")); } },
        { "the extension's metadata", extension_folder / "metadata.json", 0644,
            [] { EXPECT_EQ(install_extension().error(), gnome_extensions_spawn_error("No such file or directory")); } },
        { "the programs the extension answers", extension_folder / "programs.json", 0644,
            [] { EXPECT_EQ(install_extension().error(), gnome_extensions_spawn_error("No such file or directory")); } },
    };
    // A fixed umask of 022 makes the expected 0644 modes independent of the runner's umask; it is
    // put back at the end.
    const mode_t saved_umask = umask(022);
    fs::path no_programs = make_temp_dir("quillmark-no-programs");
    // PATH points at an empty folder, so no program can be found and install_extension ends with
    // the spawn error after writing its files.
    ScopedEnv path("PATH", no_programs.string());
    for (const Writer& writer : writers) {
        // Each writer runs twice: once with the link pointing at an existing file, once with it
        // pointing at nothing.
        for (bool dangling : { false, true }) {
            SCOPED_TRACE(format_text("{}, {}", writer.what, dangling ? "a link to nothing yet" : "a link to another file"));
            // A fresh home per case, so no file from an earlier case already stands at the target.
            ScopedHome home;
            const fs::path target = home.path() / writer.relative;
            const fs::path victim = home.path() / "victim.txt";
            fs::create_directories(target.parent_path());
            if (!dangling) {
                write_file(victim, "someone else's file");
                fs::permissions(victim, fs::perms(0644));
            }
            // The link takes the target's place before the write, and points at victim.txt whether
            // or not that exists.
            fs::create_symlink(victim, target);

            writer.write();

            FileState written = state_of(target);
            EXPECT_TRUE(written.exists && !written.link) << "the link is replaced by the file";
            EXPECT_EQ(written.mode, writer.mode);
            if (dangling) {
                // Following a dangling link would have created victim.txt, so its absence shows
                // the link was not followed.
                EXPECT_FALSE(state_of(victim).exists) << "nothing is made where the link pointed";
            } else {
                EXPECT_EQ(read_file(victim), "someone else's file");
                EXPECT_EQ(state_of(victim).mode, 0644u);
            }
            // No temporary file of the write may remain next to the target.
            EXPECT_TRUE(leftovers(target).empty());
        }
    }
    umask(saved_umask);
    fs::remove_all(no_programs);
}

// A write that fails halfway (here a file size limit, as a full disk would) leaves the earlier file whole and no
// temporary file behind.
TEST(WrittenFiles, AWriteThatFailsLeavesTheEarlierFileWhole)
{
    ScopedHome home;
    const fs::path file = home.path() / "kept.csv";
    // 10,000 bytes, written before the limit is lowered, is the content that must survive.
    const std::string earlier(10'000, 'e');
    ASSERT_TRUE(write_private_file(file, earlier));

    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, the
    // write fails with EFBIG instead (error 27).
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 64 KiB, far below the 1,000,000 bytes each write below attempts.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_private_file(file, std::string(1'000'000, 'n'));
    auto whole = write_whole_file(file, std::string(1'000'000, 'n'));
    // The limit and the handler are put back before any ASSERT, since an ASSERT returns early and
    // would leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written);
    // The two writers word the same failure differently: only the private writer appends the os
    // error number.
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), "File too large");
    EXPECT_EQ(read_file(file), earlier);
    EXPECT_TRUE(leftovers(file).empty());
}

TEST(WrittenFiles, AFullDiskDuringAnExportLeavesTheEarlierExportWhole)
{
    // Mounting a tmpfs needs root, so other users skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: a full disk needs a small tmpfs, which needs root; CI runs as root";
    ScopedHome home;
    // 16u << 20 is 16 MiB of tmpfs mounted over the data folder.
    ScopedSmallDisk disk(home.data_folder(), 16u << 20);
    ASSERT_TRUE(disk.ok()) << "could not mount a tmpfs";
    {
        auto store = open_store_or_fail();
        ASSERT_TRUE(store);
        const std::string title(200, 't');
        // 1,000 entries of 600 seconds with 200-character titles make the titles alone 200,000
        // bytes, which the size check below relies on.
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(
                add_manual_entry(*store, 1'000'000 + 1'000 * i, 1'000'000 + 1'000 * i + 600, title, std::nullopt, std::nullopt))
                << i;
        const fs::path exported = home.data_folder() / "quillmark-all.csv";
        ASSERT_EQ(run_export(*store, { ExportKind::Everything }), "Saved " + exported.string());
        const std::string earlier = read_file(exported);
        ASSERT_GT(earlier.size(), 200'000u);

        // Leaves 64 KiB free, far less than a new copy of the export of over 200,000 bytes needs,
        // so the rewrite must run out of space.
        fill_disk_leaving(home.data_folder(), 64 * 1024);
        EXPECT_EQ(run_export(*store, { ExportKind::Everything }), "Could not save: No space left on device (os error 28)");
        EXPECT_EQ(read_file(exported), earlier);
        EXPECT_TRUE(leftovers(exported).empty());
    }
}

// Files that are read are opened once without blocking and checked on that descriptor: what stands at the path in
// place of a file is refused at once.
TEST(ReadRegularFile, TakesOnlyARegularFileWithinTheBoundAndNeverWaits)
{
    ScopedHome home;
    const fs::path folder = home.path();
    write_file(folder / "small.ics", "twelve bytes");
    write_file(folder / "sparse.ics", "");
    // 21u << 20 is 22,020,096 bytes, over the 20,971,520-byte bound given below; the file is
    // sparse, so it costs no disk.
    fs::resize_file(folder / "sparse.ics", 21u << 20);
    ASSERT_EQ(mkfifo((folder / "pipe.ics").c_str(), 0600), 0);
    // Links to the FIFO and to the small file show whether links are followed and whether what
    // they reach is checked.
    fs::create_symlink(folder / "pipe.ics", folder / "to-pipe.ics");
    fs::create_symlink(folder / "small.ics", folder / "to-small.ics");
    fs::create_directories(folder / "folder.ics");
    struct Case {
        fs::path path;
        FileLinks links;
        std::expected<std::string, std::string> read;
    };
    const std::string not_regular = "not a regular file";
    // Refuse rejects even a link to a regular file; /dev/zero is refused as not regular rather
    // than read without end.
    const Case cases[] = {
        { folder / "small.ics", FileLinks::Refuse, "twelve bytes" },
        { folder / "to-small.ics", FileLinks::Follow, "twelve bytes" },
        { folder / "to-small.ics", FileLinks::Refuse, std::unexpected(not_regular) },
        { folder / "sparse.ics", FileLinks::Follow, std::unexpected(std::string("larger than 20971520 bytes")) },
        { folder / "pipe.ics", FileLinks::Follow, std::unexpected(not_regular) },
        { folder / "to-pipe.ics", FileLinks::Follow, std::unexpected(not_regular) },
        { folder / "folder.ics", FileLinks::Follow, std::unexpected(not_regular) },
        { "/dev/zero", FileLinks::Follow, std::unexpected(not_regular) },
        { folder / "missing.ics", FileLinks::Follow, std::unexpected(std::string("No such file or directory")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::expected<std::string, std::string> read;
        // The FIFO is passed so that a read stuck opening it is released and the test still ends.
        EXPECT_TRUE(returns_within(2s, { folder / "pipe.ics" }, [&] { read = read_regular_file(c.path, 20u << 20, c.links); }));
        EXPECT_EQ(read, c.read);
    }
}

TEST(ImportIcsFile, WhatStandsInPlaceOfAFileIsRefusedAtOnceAndStoresNothing)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    const fs::path folder = home.path();
    ASSERT_EQ(mkfifo((folder / "pipe.ics").c_str(), 0600), 0);
    fs::create_symlink(folder / "pipe.ics", folder / "link.ics");
    write_file(folder / "large.ics", "");
    // (20u << 20) + 1 is 20,971,521 bytes, one byte over the import's bound.
    fs::resize_file(folder / "large.ics", (20u << 20) + 1);
    for (const fs::path& path : { folder / "pipe.ics", folder / "link.ics", fs::path("/dev/zero"), folder / "large.ics" }) {
        SCOPED_TRACE(path.string());
        std::string status;
        EXPECT_TRUE(
            returns_within(2s, { folder / "pipe.ics" }, [&] { import_typed_path(*store, "  " + path.string() + " ", status); }));
        EXPECT_EQ(status, "Could not read " + path.string());
    }
    // No refused path may store a meeting.
    EXPECT_EQ(meeting_count(*store), 0);
}

// A FIFO swapped in for a file between any two steps of the import never holds it: each import ends at once with
// the meetings or with the error.
TEST(ImportIcsFile, AFifoSwappedInAtAnyMomentNeverHoldsTheImport)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    const fs::path typed = home.path() / "calendar.ics";
    const fs::path other = home.path() / "other";
    write_file(typed, calendar_text);
    ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);

    std::atomic<bool> stop { false };
    // RENAME_EXCHANGE swaps the two names atomically, so calendar.ics alternates between the
    // calendar file and the FIFO at any moment of an import.
    std::thread swapper([&] {
        while (!stop)
            renameat2(AT_FDCWD, typed.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int imported = 0;
    int refused = 0;
    // Both names are released, since the FIFO may stand under either of them.
    bool in_time = returns_within(20s, { typed, other }, [&] {
        for (int i = 0; i < 400; ++i) {
            std::string status;
            import_typed_path(*store, typed.string(), status);
            // A refusal names the typed path; a success ends with the "already there)." count. Any
            // other status counts as neither.
            if (status == "Could not read " + typed.string())
                ++refused;
            else if (status.ends_with("already there)."))
                ++imported;
        }
    });
    stop = true;
    swapper.join();
    EXPECT_TRUE(in_time) << "an import waited on the FIFO";
    // A total of 400 shows every import ended with one of the two outcomes.
    EXPECT_EQ(imported + refused, 400);
}
