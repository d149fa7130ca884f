/*
 * Tests the chunk store: listing the chunks that overlap a range, and writing captured and
 * hand-added chunks. It also covers splitting, filing, deleting and extending chunks, and shows
 * that kept listings, decrypted texts and newest-row checks stay correct after writes. Most tests
 * compare the store's range listings and figures with a plain SQL query over the chunk table,
 * using the ChunksTest helpers reference and column. Several open a second Store connection for
 * the recorder and interleave its commits with reads on the fixture's store, so a result kept from
 * before such a write would be caught. Others measure the growth of the -wal file to count the
 * pages one extension writes.
 */
#include "base/text.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/day_figures.h"
#include "db/field_cipher.h"
#include "db/filed_time.h"
#include "db/kept_listing.h"
#include "db/kept_texts.h"
#include "db/newest_row.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/report_memory.h"
#include "db/reports.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_fixture.h"
#include "support/store_support.h"
#include "support/support.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

namespace {

// The fixture reaches the store through a pointer that a test may point at a reopened Store, so
// the helpers go through *store on each call.
class ChunksTest : public StorePointerTest {
protected:
    std::int64_t add(
        std::int64_t start, std::int64_t end, std::string_view exe = "/usr/bin/vim", std::string_view kind = "activity")
    {
        // Every chunk gets the same app and title. The program path decides the stored exe_hash
        // and any rule-based filing, and the kind decides what the figures count.
        return add_chunk(start, end, kind, "Vim", "notes.txt - Vim", exe);
    }

    std::string column(std::int64_t id, const char* name)
    {
        // Reads the raw stored column, so tests see ciphertext and hashes rather than decrypted
        // text. The tests below expect an unset project_id to read as the empty string.
        return query_text(*store, std::string("SELECT ") + name + " FROM chunk WHERE id=?1", { id });
    }

    std::int64_t count() { return query_int(*store, "SELECT COUNT(*) FROM chunk"); }

    // The ids a plain query lists for the range, in the range functions' order: what they must equal.
    std::vector<std::int64_t> reference(std::int64_t from, std::int64_t to)
    {
        std::vector<std::int64_t> ids;
        // A row is kept only if it ends after from and starts before to, so a chunk ending exactly
        // at from, or starting exactly at to, is left out. Rows with the same start are ordered by
        // id.
        Statement& all = store->prepared("SELECT id FROM chunk WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts, id");
        all.bind(1, from);
        all.bind(2, to);
        while (all.step())
            ids.push_back(all.column_int(0));
        return ids;
    }
};

// Reduces chunks to (start, end) pairs in listed order, so expectations check bounds and order
// without ids or texts.
std::vector<std::pair<std::int64_t, std::int64_t>> spans_of(const std::vector<TimeChunk>& chunks)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const TimeChunk& chunk : chunks)
        spans.emplace_back(chunk.start, chunk.end);
    return spans;
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

}

TEST_F(ChunksTest, RangeListsWhatOverlapsTheHalfOpenRangeByStart)
{
    for (auto [start, end] :
        Spans { { 199, 300 }, { 50, 100 }, { 200, 300 }, { 50, 101 }, { 120, 130 }, { 10, 500 }, { 150, 140 } })
        add(start, end);
    // For 100..200, {50,100} drops out because it ends at from, and {200,300} because it starts at
    // to. The reversed {150,140} is kept, since 140 > 100 and 150 < 200. The rest come ordered by
    // start.
    EXPECT_EQ(spans_of(chunks_in_range(*store, 100, 200)),
        (Spans { { 10, 500 }, { 50, 101 }, { 120, 130 }, { 150, 140 }, { 199, 300 } }));
    // Only {10,500} reaches past 300; the {199,300} and {200,300} chunks end exactly at 300.
    EXPECT_EQ(spans_of(chunks_in_range(*store, 300, 400)), (Spans { { 10, 500 } }));
    EXPECT_TRUE(chunks_in_range(*store, 600, 700).empty());
}

TEST_F(ChunksTest, RangeGivesTheSameRowsWhicheverIndexServesIt)
{
    // A long history with a few stretches that reach far beyond their neighbours.
    auto tx = Transaction::begin(*store);
    ASSERT_TRUE(tx);
    for (std::int64_t t = 0; t < 20'000; t += 10)
        add(t, t + 10);
    // One chunk spans nearly the whole history, and a reversed one sits near the end, so an index
    // on start or on end alone would miss one of them.
    add(1'000, 19'500);
    add(18'000, 17'990);
    ASSERT_TRUE(tx->commit());
    struct Case {
        std::int64_t from, to;
        std::size_t rows;
    };
    // Worked count for 17,985..18,005: the ten-second chunks at 17,980, 17,990 and 18,000, the
    // 1,000..19,500 chunk, and the reversed 18,000..17,990 chunk (17,990 > 17,985 and 18,000 <
    // 18,005) make 5 rows.
    for (const Case& c : { Case { 0, 100, 10 }, Case { 5'000, 5'100, 11 }, Case { 19'400, 19'500, 11 },
             Case { 19'990, 30'000, 1 }, Case { 17'985, 18'005, 5 } }) {
        auto chunks = chunks_in_range(*store, c.from, c.to);
        EXPECT_EQ(chunks.size(), c.rows) << c.from;
        // Whichever index serves the query, rows must still come ordered by start.
        for (std::size_t i = 1; i < chunks.size(); ++i)
            EXPECT_LE(chunks[i - 1].start, chunks[i].start);
    }
}

TEST_F(ChunksTest, OldRangesFindChunksReachingInFromFarBefore)
{
    // Twenty days of ten-minute chunks, and chunks around a day long that reach into early ranges.
    constexpr std::int64_t day = 86'400;
    constexpr std::int64_t d3 = 3 * day;
    ASSERT_TRUE(store->execute("BEGIN"));
    for (std::int64_t t = 0; t < 20 * day; t += 600)
        add(t, t + 600);
    const std::int64_t long_ones[][2] = { { d3 - day - 1, d3 + 1 }, { d3 - day, d3 + 5 }, { d3 - 2 * day, d3 },
        { d3 - 5 * day, d3 + day }, { d3 + 100, d3 + 10 * day }, { d3 + 50, d3 + 40 } };
    for (const auto& span : long_ones)
        add(span[0], span[1]);
    ASSERT_TRUE(store->execute("COMMIT"));

    // A file opened without its index on the span (damaged, or dropped by hand) lists the same rows.
    std::optional<Store> reopened;
    for (bool with_index : { true, false }) {
        SCOPED_TRACE(with_index ? "with the index on the span" : "without it");
        if (!with_index) {
            ASSERT_TRUE(store->execute("DROP INDEX chunk_length"));
            // A new connection is opened after the drop, so the listing runs against a file
            // without that index rather than a connection that had it.
            reopened = open_store_or_fail();
            ASSERT_TRUE(reopened);
            // The fixture's pointer now refers to the reopened store for the rest of the test.
            store = &*reopened;
        }
        for (auto [from, to] : Spans { { d3, d3 + day }, { d3 + 1, d3 + 2 }, { d3 + 5, d3 + 6 }, { 0, day }, { d3 - day, d3 },
                 { 2 * day + 7, 5 * day } }) {
            // These ranges all lie well before the newest chunks, so the listing must take the
            // path for old ranges.
            ASSERT_FALSE(range_is_recent(*store, from));
            std::vector<std::int64_t> ids;
            std::int64_t seconds = 0;
            for (const TimeChunk& chunk : chunks_in_range(*store, from, to)) {
                ids.push_back(chunk.id);
                // Every chunk here is activity, so tracked time is each listed chunk's whole
                // length, with reversed chunks counting 0.
                seconds += std::max<std::int64_t>(0, chunk.end - chunk.start);
            }
            EXPECT_FALSE(ids.empty());
            EXPECT_EQ(ids, reference(from, to)) << from << " " << to;
            EXPECT_EQ(tracked_seconds(*store, from, to), seconds) << from << " " << to;
        }
    }
}

TEST_F(ChunksTest, RecentRangesFindChunksReachingInAndOut)
{
    // Twenty days of ten-minute chunks, the newest at the end of history, and long chunks around the last days:
    // some reach in from days before, some end past the range by about a day, some run on past all the others.
    constexpr std::int64_t day = 86'400;
    constexpr std::int64_t d18 = 18 * day;
    ASSERT_TRUE(store->execute("BEGIN"));
    for (std::int64_t t = 0; t < 20 * day; t += 600)
        add(t, t + 600);
    const std::int64_t long_ones[][2] = { { d18 - 3 * day, d18 + 1 }, { d18 - day, d18 + day - 1 },
        { d18 + 10, d18 + 2 * day - 1 }, { d18 + 10, d18 + 2 * day }, { d18 + 10, d18 + 2 * day + 1 },
        { d18 - 2 * day, d18 + 30 * day }, { d18 + day - 1, d18 + day + day }, { d18 + 500, d18 + 400 }, { d18 - day, d18 },
        { d18 + 2 * day, d18 + 9 * day } };
    for (const auto& span : long_ones)
        add(span[0], span[1]);
    ASSERT_TRUE(store->execute("COMMIT"));

    // The ranges include ones past all history, such as 20..21 days and 30..31 days, which only
    // the long chunks reach. Two of them sit between reversed bounds and equal ones.
    for (auto [from, to] : Spans { { d18, d18 + day }, { d18 + day, d18 + 2 * day }, { 19 * day, 20 * day }, { d18 + 1, d18 + 2 },
             { d18 - 1, d18 + 11 }, { 20 * day, 21 * day }, { 30 * day, 31 * day }, { 15 * day, 20 * day },
             { d18 + 400, d18 + 500 } }) {
        std::vector<std::int64_t> ids;
        std::int64_t seconds = 0;
        for (const TimeChunk& chunk : chunks_in_range(*store, from, to)) {
            ids.push_back(chunk.id);
            // All the chunks here are activity, so the filter keeps every listed chunk.
            if (chunk.kind == ChunkKind::Activity)
                seconds += std::max<std::int64_t>(0, chunk.end - chunk.start);
        }
        EXPECT_EQ(ids, reference(from, to)) << from << " " << to;
        EXPECT_EQ(tracked_seconds(*store, from, to), seconds) << from << " " << to;
    }
}

TEST_F(ChunksTest, AListingLeavesOutRowsItCannotReadAndReadsOn)
{
    // The ids of the readable rows on both sides of the damaged ones, to show that the listing
    // goes on past them.
    const std::int64_t before = add(100, 200);
    // Rows a damaged or hand-edited file may hold: a start that is text, a title that is bytes, a kind that
    // is not UTF-8, a project that is a real number, a kind this program does not know.
    ASSERT_TRUE(store->execute("INSERT INTO chunk(start_ts,end_ts,kind) VALUES('soon',300,'activity');"
                               "INSERT INTO chunk(start_ts,end_ts,title,kind) VALUES(200,300,X'00FF','activity');"
                               "INSERT INTO chunk(start_ts,end_ts,kind) VALUES(200,300,CAST(X'FF' AS TEXT));"
                               "INSERT INTO chunk(start_ts,end_ts,kind,project_id) VALUES(200,300,'activity',1.5);"
                               "INSERT INTO chunk(start_ts,end_ts,app,title,kind) VALUES(200,300,'','','lunch');"));
    const std::int64_t after = add(300, 400);
    std::vector<std::int64_t> ids;
    for (const TimeChunk& chunk :
        query_chunks(*store, "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk ORDER BY id", {}))
        ids.push_back(chunk.id);
    // All five damaged rows are left out, and reading does not stop at the first of them.
    EXPECT_EQ(ids, (std::vector<std::int64_t> { before, after }));

    // The range listings leave out the row of an unknown kind as well, afresh and kept.
    const std::int64_t unknown = query_int(*store, "SELECT id FROM chunk WHERE kind='lunch'");
    std::vector<TimeChunk> kept;
    // A listing into a kept vector must drop the unknown kind just as a fresh listing does.
    chunks_in_range_into(*store, 0, 1000, kept);
    for (const std::vector<TimeChunk>& listed : { chunks_in_range(*store, 0, 1000), kept }) {
        EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const TimeChunk& c) { return c.id == unknown; }));
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const TimeChunk& c) { return c.id == after; }));
    }
}

TEST(ChunkKindText, EachKindReadsBackFromItsStoredTextAndAnyOtherTextIsAnError)
{
    for (ChunkKind kind : { ChunkKind::Activity, ChunkKind::Idle, ChunkKind::Untracked, ChunkKind::Manual })
        EXPECT_EQ(chunk_kind_from_text(chunk_kind_text(kind)), kind) << chunk_kind_text(kind);
    EXPECT_EQ(chunk_kind_text(ChunkKind::Activity), "activity");
    EXPECT_EQ(chunk_kind_text(ChunkKind::Manual), "manual");
    // The empty text, a different case and a trailing space are all rejected. The error quotes the
    // text exactly as it was given.
    for (const char* text : { "", "Activity", "lunch", "manual " }) {
        auto read = chunk_kind_from_text(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), format_text("unknown kind of time \"{}\"", text));
    }
}

TEST_F(ChunksTest, CapturedChunksAreStoredEncryptedAndFiledByTheSmallestRuleProject)
{
    const std::string vim = store->text_hash("/usr/bin/vim");
    // Two rules for the same program hash, projects 7 and 3. The chunk must take 3, the smaller.
    ASSERT_TRUE(
        store->execute(std::string("INSERT INTO auto_rule(exe_hash,project_id) VALUES('") + vim + "',7),('" + vim + "',3)"));

    const std::int64_t t = 1'800'000'000;
    const std::int64_t id = add(t - 1, t);
    // After the extension, the listing must show the new end with the texts and filing unchanged.
    extend_chunk(*store, id, t + 5);
    auto chunks = chunks_in_range(*store, t - 10, t + 10);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, id);
    EXPECT_EQ(chunks[0].start, t - 1);
    EXPECT_EQ(chunks[0].end, t + 5);
    EXPECT_EQ(chunks[0].app, "Vim");
    EXPECT_EQ(chunks[0].title, "notes.txt - Vim");
    EXPECT_EQ(chunks[0].kind, ChunkKind::Activity);
    EXPECT_EQ(chunks[0].project_id, 3);
    EXPECT_EQ(chunks[0].task_id, std::nullopt);
    EXPECT_EQ(column(id, "exe_hash"), vim);
    // The stored app and title must not hold the plaintext. They are kept encrypted and decrypted
    // only on listing.
    EXPECT_EQ(column(id, "app").find("Vim"), std::string::npos);
    EXPECT_EQ(column(id, "title").find("notes"), std::string::npos);

    struct Case {
        std::string_view exe;
        std::string_view kind;
        const char* why;
    };
    // Only an activity chunk with a program path that matches a rule is filed. An empty path also
    // leaves exe_hash empty instead of hashing the empty text.
    for (const Case& c :
        { Case { "/usr/bin/vim", "idle", "only activity is filed" }, Case { "", "activity", "no program path, no rule" },
            Case { "/usr/bin/emacs", "activity", "no rule for this program" } }) {
        const std::int64_t other = add(t + 10, t + 11, c.exe, c.kind);
        EXPECT_EQ(column(other, "project_id"), "") << c.why;
        EXPECT_EQ(column(other, "exe_hash"), c.exe.empty() ? "" : store->text_hash(c.exe)) << c.why;
    }
}

TEST_F(ChunksTest, UnreadableTextsListAsEmptyButTheChunkStillLists)
{
    const std::int64_t id = add(100, 200);
    // Stored texts that fail to decrypt are listed as empty, while the chunk's own fields still
    // list.
    ASSERT_TRUE(store->execute("UPDATE chunk SET app='Vim', title='00ff'"));
    auto chunks = chunks_in_range(*store, 0, 1000);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, id);
    EXPECT_EQ(chunks[0].app, "");
    EXPECT_EQ(chunks[0].title, "");
}

TEST_F(ChunksTest, ASplitKeepsAnExtensionTheRecorderCommitsWhileTheSplitWaits)
{
    const std::int64_t id = add(100, 400);
    auto recorder = Store::open();
    ASSERT_TRUE(recorder) << recorder.error();
    // The recorder's connection has extended the chunk and holds the write lock, not yet committed.
    ASSERT_TRUE(recorder->execute("BEGIN IMMEDIATE"));
    // Moves the end from 400 to 460 inside the open transaction, so the change is not yet visible
    // to other connections.
    ASSERT_TRUE(extend_chunk_from(*recorder, id, 400, 460));
    // The split's connection tells when it starts waiting for that lock.
    static std::atomic<bool> waiting;
    waiting = false;
    sqlite3_busy_handler(
        store->handle(),
        [](void*, int tries) {
            waiting = true;
            sqlite3_sleep(2);
            // Sleeps about 2 ms per try and gives up after 2500 tries. Returning 0 makes the
            // waiting statement fail as busy.
            return tries < 2500 ? 1 : 0;
        },
        nullptr);
    std::optional<std::expected<bool, std::string>> split;
    // The split runs on its own thread because it blocks until the recorder commits.
    std::thread splitter([&] { split = split_chunk(*store, id, 250); });
    // Commits only once the split is known to be waiting, so the split's read of the chunk has to
    // come after the commit.
    const bool waited = poll_until(std::chrono::seconds(5), [] { return waiting.load(); });
    EXPECT_TRUE(recorder->execute("COMMIT"));
    splitter.join();
    // Puts back a plain busy timeout, which replaces the custom handler for the rest of the test.
    sqlite3_busy_timeout(store->handle(), 5000);
    EXPECT_TRUE(waited);
    ASSERT_TRUE(split && *split) << (split && !*split ? split->error() : "");
    EXPECT_TRUE(**split);
    // The second part ends at 460, so the split used the end the recorder committed, not the 400
    // it would have seen before waiting.
    EXPECT_EQ(spans_of(chunks_in_range(*store, 0, 1000)), (Spans { { 100, 250 }, { 250, 460 } }));
}

TEST_F(ChunksTest, SplitKeepsTheIdForTheFirstPartAndCopiesTheRest)
{
    const std::int64_t id = add(100, 400);
    ASSERT_TRUE(file_chunk(*store, id, 4, 9));

    // A split at the chunk's start, at its end, or outside it gives false and changes nothing.
    // value_or(true) makes an error fail the check, since only a plain false passes.
    for (std::int64_t at : { 100, 400, 50, 500 }) {
        EXPECT_EQ(split_chunk(*store, id, at).value_or(true), false) << at;
        EXPECT_EQ(spans_of(chunks_in_range(*store, 0, 1000)), (Spans { { 100, 400 } })) << at;
    }
    // An id with no chunk gives false rather than an error.
    EXPECT_EQ(split_chunk(*store, id + 100, 250).value_or(true), false);

    ASSERT_EQ(split_chunk(*store, id, 250).value_or(false), true);
    auto chunks = chunks_in_range(*store, 0, 1000);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, id);
    EXPECT_EQ(spans_of(chunks), (Spans { { 100, 250 }, { 250, 400 } }));
    // The first part keeps the original id, and the second gets a new one.
    const std::int64_t second = chunks[1].id;
    EXPECT_NE(second, id);
    for (const TimeChunk& chunk : chunks) {
        EXPECT_EQ(chunk.app, "Vim");
        EXPECT_EQ(chunk.title, "notes.txt - Vim");
        EXPECT_EQ(chunk.kind, ChunkKind::Activity);
        EXPECT_EQ(chunk.project_id, 4);
        EXPECT_EQ(chunk.task_id, 9);
    }
    EXPECT_EQ(column(second, "exe_hash"), store->text_hash("/usr/bin/vim"));
    // Encrypted anew: the second part shares no ciphertext with the first.
    EXPECT_NE(column(second, "app"), column(id, "app"));
    EXPECT_NE(column(second, "title"), column(id, "title"));

    // Unfiled stays unfiled.
    ASSERT_TRUE(file_chunk(*store, second, std::nullopt, std::nullopt));
    // Splitting 250..400 at 300 leaves 300..400 as the third part, which must stay unfiled like
    // its source.
    ASSERT_EQ(split_chunk(*store, second, 300).value_or(false), true);
    auto third = chunks_in_range(*store, 300, 400);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].project_id, std::nullopt);
    EXPECT_EQ(third[0].task_id, std::nullopt);
}

TEST_F(ChunksTest, SplitOfAChunkWhoseAppNoLongerDecryptsGivesAnEmptyApp)
{
    const std::int64_t id = add(100, 400);
    // Overwrites the app with text that does not decrypt, while the title stays readable.
    ASSERT_TRUE(store->execute("UPDATE chunk SET app='Vim'"));
    ASSERT_EQ(split_chunk(*store, id, 200).value_or(false), true);
    auto chunks = chunks_in_range(*store, 0, 1000);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].app, "");
    EXPECT_EQ(chunks[1].title, "notes.txt - Vim");
    // The second part stores an empty app rather than copying the unreadable one.
    EXPECT_EQ(column(chunks[1].id, "app"), "");
}

TEST_F(ChunksTest, SplitWritesBothPartsOrNeither)
{
    const std::int64_t id = add(100, 400);
    // Make the insert of the second part fail after the first part was shortened.
    {
        // While second_part is in scope, inserts into chunk are refused, so the split fails after
        // it has shortened the first part.
        RefusedWrites second_part(*store, { { "INSERT", "chunk" } });
        auto refused = split_chunk(*store, id, 250);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("disk says no"), std::string::npos) << refused.error();
        // The shortening was undone along with the failed insert: the chunk still spans 100..400.
        EXPECT_EQ(spans_of(chunks_in_range(*store, 0, 1000)), (Spans { { 100, 400 } }));
    }

    // The connection is usable afterwards: no transaction was left open.
    EXPECT_EQ(split_chunk(*store, id, 250).value_or(false), true);
    EXPECT_EQ(count(), 2);
}

TEST_F(ChunksTest, ManualEntriesAreAddedByHand)
{
    struct Case {
        std::optional<std::int64_t> project_id;
        std::optional<std::int64_t> task_id;
    };
    std::int64_t start = 1000;
    for (const Case& c : { Case { std::nullopt, std::nullopt }, Case { 5, std::nullopt }, Case { 5, 11 } }) {
        EXPECT_TRUE(add_manual_entry(*store, start, start + 600, "Client call", c.project_id, c.task_id));
        // The entries are 1000 apart and 600 long, so the one-second range at each start finds
        // only that entry.
        auto chunks = chunks_in_range(*store, start, start + 1);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].kind, ChunkKind::Manual);
        // A hand entry's app is the fixed text "Added by hand", and its title is the description
        // given.
        EXPECT_EQ(chunks[0].app, "Added by hand");
        EXPECT_EQ(chunks[0].title, "Client call");
        EXPECT_EQ(chunks[0].project_id, c.project_id);
        EXPECT_EQ(chunks[0].task_id, c.task_id);
        // A hand entry has no program, so nothing is hashed.
        EXPECT_EQ(column(chunks[0].id, "exe_hash"), "");
        start += 1000;
    }
}

TEST_F(ChunksTest, DeleteAndFileChangeOnlyTheirChunk)
{
    const std::int64_t a = add(100, 200);
    const std::int64_t b = add(200, 300);
    ASSERT_TRUE(file_chunk(*store, a, 2, 6));
    ASSERT_TRUE(delete_chunk(*store, b));
    // Deleting an id with no chunk still reports success.
    ASSERT_TRUE(delete_chunk(*store, b + 50));
    auto chunks = chunks_in_range(*store, 0, 1000);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].project_id, 2);
    EXPECT_EQ(chunks[0].task_id, 6);
    // Extending a deleted chunk does not bring it back.
    extend_chunk(*store, b, 900);
    EXPECT_EQ(count(), 1);
}

TEST_F(ChunksTest, ExtendingAChunkOfUpToADayRewritesNoLengthIndexEntry)
{
    // The recorder extends its chunk every second; each page that write touches is one more frame of the -wal file.
    const std::int64_t day_long = add(1'000, 1'000 + 86'399);
    const std::int64_t longer = add(0, 90'000);
    // Closed, as every chunk is once the recorder has moved on.
    ASSERT_TRUE(store->execute("UPDATE chunk SET open=NULL"));
    const std::int64_t page = query_int(*store, "PRAGMA page_size");
    auto frames_of_extension = [&](std::int64_t id, std::int64_t end) -> std::int64_t {
        // A TRUNCATE checkpoint empties the -wal file, so its size afterwards measures only the
        // one extension.
        EXPECT_TRUE(store->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
        EXPECT_TRUE(extend_chunk_from(*store, id, end, end + 1));
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(database_path().string() + "-wal"));
        // Turns the -wal file's size into a count of page frames.
        return (size - 32) / (page + 24);
    };
    // The first extension brings an 86,399 s chunk to exactly 86,400 s. The second grows a 90,000
    // s chunk. The longer one's extension must cost exactly one frame more.
    EXPECT_EQ(frames_of_extension(day_long, 1'000 + 86'399) + 1, frames_of_extension(longer, 90'000));
}

TEST_F(ChunksTest, ExtendingTheRecordersOpenChunkWritesItsRowAlone)
{
    const std::int64_t page = query_int(*store, "PRAGMA page_size");
    auto frames_of_extension = [&](std::int64_t id) -> std::int64_t {
        const std::int64_t end = query_int(*store, "SELECT end_ts FROM chunk WHERE id=?1", { id });
        EXPECT_TRUE(store->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
        EXPECT_TRUE(extend_chunk_from(*store, id, end, end + 1));
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(database_path().string() + "-wal"));
        return (size - 32) / (page + 24);
    };
    const std::int64_t first = add(1'000, 1'001);
    // A newly added chunk is still open, and extending it writes a single page.
    EXPECT_EQ(frames_of_extension(first), 1);
    ASSERT_TRUE(file_chunk(*store, first, project_id("Acme"), std::nullopt));
    // Filing the chunk does not change how an extension of the still-open chunk is written.
    EXPECT_EQ(frames_of_extension(first), 1) << "filed, and still open";
    // The recorder moves on many times; the chunks it left are closed together, and then sit in the
    // indexes on the end like any other.
    for (std::int64_t t = 2'000; t < 2'100; ++t)
        add(t, t + 1);
    // After the hundred further chunks, the first one is closed.
    EXPECT_EQ(query_int(*store, "SELECT open IS NULL FROM chunk WHERE id=?1", { first }), 1);
    // Once closed, an extension touches more than its own page.
    EXPECT_GT(frames_of_extension(first), 1);
    // The count of chunks still open stays at 64 or below after the recorder has moved on a
    // hundred times.
    EXPECT_LE(query_int(*store, "SELECT COUNT(*) FROM chunk WHERE open IS NOT NULL"), 64);
}

TEST_F(ChunksTest, OpenChunksAreReadLikeClosedOnesWhereverTheyLie)
{
    // Twenty days of ten-minute chunks, the newest still open, and long chunks reaching into old and recent days
    // from far before, past the range, and past all the others; each long one read both closed and open.
    constexpr std::int64_t day = 86'400;
    const std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(store->execute("BEGIN"));
    // The six long chunks reach in from days before, past the range, and past all the other
    // chunks. One is reversed, and one straddles 19 days. They are added first, before the
    // ten-minute chunks.
    const std::int64_t long_spans[][2] = { { 2 * day, 3 * day + 5 }, { 17 * day, 18 * day + 1 }, { 18 * day + 10, 20 * day + 1 },
        { 5 * day, 30 * day }, { 19 * day + 100, 19 * day + 50 }, { 19 * day - 7, 19 * day + 7 } };
    std::vector<std::int64_t> long_ids;
    for (const auto& span : long_spans)
        long_ids.push_back(add(span[0], span[1]));
    for (std::int64_t t = 0; t < 20 * day; t += 600)
        add(t, t + 600);
    ASSERT_TRUE(store->execute("COMMIT"));
    for (std::int64_t id : { long_ids[1], long_ids[3], std::int64_t { 200 } })
        ASSERT_TRUE(file_chunk(*store, id, acme, std::nullopt));

    // The seconds of the chunks overlapping the range, cut at its bounds or counted whole.
    auto plain_seconds = [&](std::int64_t from, std::int64_t to, bool filed_only, bool cut = true) {
        return query_int(*store,
            std::string("SELECT COALESCE(SUM(MAX(0, ") + (cut ? "MIN(end_ts, ?2) - MAX(start_ts, ?1)" : "end_ts - start_ts")
                + ")), 0) FROM chunk WHERE end_ts > ?1 AND start_ts < ?2" + (filed_only ? " AND project_id IS NOT NULL" : ""),
            { from, to });
    };
    for (bool long_ones_open : { false, true }) {
        SCOPED_TRACE(long_ones_open ? "long chunks open" : "long chunks closed");
        for (std::int64_t id : long_ids)
            ASSERT_TRUE(store->execute(format_text("UPDATE chunk SET open={} WHERE id={}", long_ones_open ? "1" : "NULL", id)));
        // The newest chunk is open in both passes, so open chunks are always present.
        ASSERT_GT(query_int(*store, "SELECT COUNT(*) FROM chunk WHERE open IS NOT NULL"), 0);
        for (auto [from, to] : Spans { { 19 * day, 20 * day }, { 18 * day, 19 * day }, { 20 * day, 21 * day },
                 { 2 * day, 3 * day }, { 3 * day, 4 * day }, { 10 * day, 11 * day }, { 19 * day + 60, 19 * day + 70 },
                 { 0, 40 * day }, { 29 * day, 31 * day } }) {
            SCOPED_TRACE(format_text("{} to {}", from, to));
            std::vector<std::int64_t> ids;
            for (const TimeChunk& chunk : chunks_in_range(*store, from, to))
                ids.push_back(chunk.id);
            EXPECT_EQ(ids, reference(from, to));
            // tracked_seconds counts whole chunks, while the reports and filed time below count
            // only the part inside the range.
            EXPECT_EQ(tracked_seconds(*store, from, to), plain_seconds(from, to, false, false));
            std::int64_t entries = 0;
            for (const ReportEntry& entry : report_entries(*store, from, to))
                entries += entry.end - entry.start;
            EXPECT_EQ(entries, plain_seconds(from, to, false));
            std::int64_t filed = 0;
            for (const FiledTimeRow& row : filed_time(*store, from, to))
                filed += row.seconds;
            EXPECT_EQ(filed, plain_seconds(from, to, true));
            // Kept sums of chunks long ended, and the newest ones summed afresh.
            for (std::int64_t now : { 40 * day, 20 * day }) {
                std::int64_t reported = 0;
                // A fresh ReportMemory each time, so the sums come from the store and not from an
                // earlier call.
                for (const ReportRow& row : ReportMemory().rows_at(*store, now, from, to, ReportGrouping::Project, 0))
                    reported += row.seconds;
                EXPECT_EQ(reported, plain_seconds(from, to, false)) << now;
            }
        }
    }
}

TEST_F(ChunksTest, GuardedExtensionMovesOnlyTheEndItLastWrote)
{
    struct Case {
        const char* why;
        std::function<void(std::int64_t id)> meanwhile;
        bool extends;
    };
    // Each case runs on an empty table with one chunk spanning 100..200. It then asks to move the
    // end from 200 to 201, which must happen only if nothing in between changed that chunk.
    const Case cases[] = {
        { "nothing happened", [](std::int64_t) {}, true },
        { "deleted", [&](std::int64_t id) { ASSERT_TRUE(delete_chunk(*store, id)); }, false },
        { "split", [&](std::int64_t id) { ASSERT_EQ(split_chunk(*store, id, 150).value_or(false), true); }, false },
        { "erased with the rest", [&](std::int64_t) { ASSERT_TRUE(store->execute("DELETE FROM chunk")); }, false },
        { "deleted, and its id taken by a new chunk",
            [&](std::int64_t id) {
                ASSERT_TRUE(delete_chunk(*store, id));
                // The new chunk takes the same id but ends at 510, so the guard on the old end 200
                // refuses it.
                EXPECT_EQ(add(500, 510, "/usr/bin/emacs"), id) << "the id was not reused";
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(store->execute("DELETE FROM chunk"));
        const std::int64_t id = add(100, 200);
        c.meanwhile(id);
        auto before
            = query_chunks(*store, "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk ORDER BY id", {});
        EXPECT_EQ(extend_chunk_from(*store, id, 200, 201), c.extends);
        auto after
            = query_chunks(*store, "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk ORDER BY id", {});
        if (c.extends) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].end, 201);
        } else {
            // When refused, the extension leaves every row as it was.
            EXPECT_EQ(spans_of(after), spans_of(before));
        }
    }
}

TEST_F(ChunksTest, ListingsWithTheWrongParametersGiveNothing)
{
    add(100, 200);
    const char* sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk WHERE start_ts>=?1";
    EXPECT_EQ(query_chunks(*store, sql, { std::int64_t { 0 } }).size(), 1u);
    // Too few or too many parameters, or SQL that does not prepare, all give an empty listing
    // rather than an error.
    EXPECT_TRUE(query_chunks(*store, sql, {}).empty());
    EXPECT_TRUE(query_chunks(*store, sql, { std::int64_t { 0 }, std::int64_t { 1 } }).empty());
    EXPECT_TRUE(query_chunks(*store, "SELECT nonsense FROM nowhere", {}).empty());
    // The statement is usable again with the right parameters.
    EXPECT_EQ(query_chunks(*store, sql, { std::int64_t { 0 } }).size(), 1u);
}

TEST_F(ChunksTest, ListingShowsTheTextsOfEveryIdGivenAgain)
{
    // SQLite gives a deleted newest id to the next row; texts kept from an earlier listing must not
    // stick to it, whichever connection deleted and wrote.
    struct Case {
        const char* why;
        bool delete_here;
        bool delete_all;
    };
    for (const Case& c : { Case { "newest deleted by the other connection", false, false },
             Case { "newest deleted by this connection", true, false },
             Case { "everything deleted by the other connection", false, true } }) {
        ASSERT_TRUE(store->execute("DELETE FROM chunk"));
        // A new second connection for each case.
        auto recorder = Store::open();
        ASSERT_TRUE(recorder);
        add(100, 200);
        const std::int64_t newest = add(200, 300);
        std::vector<TimeChunk> listed;
        // The first listing keeps the texts of both rows, including those under the newest id.
        chunks_in_range_into(*store, 0, 1000, listed);
        ASSERT_EQ(listed.size(), 2u) << c.why;
        if (c.delete_all)
            ASSERT_TRUE(recorder->execute("DELETE FROM chunk"));
        else
            ASSERT_TRUE(c.delete_here ? delete_chunk(*store, newest) : delete_chunk(*recorder, newest));
        auto again = insert_captured_chunk(*recorder, 250, 260, "/usr/bin/mail", "Mail", "Inbox (3)", "activity");
        ASSERT_TRUE(again);
        // After everything is deleted, ids start again at 1. Otherwise the new row takes the
        // deleted newest row's id.
        EXPECT_EQ(*again, c.delete_all ? 1 : newest) << c.why;
        chunks_in_range_into(*store, 0, 1000, listed);
        ASSERT_FALSE(listed.empty()) << c.why;
        // The reused id must show the new row's texts, not the ones kept for the row it replaced.
        EXPECT_EQ(listed.back().id, *again) << c.why;
        EXPECT_EQ(listed.back().app, "Mail") << c.why;
        EXPECT_EQ(listed.back().title, "Inbox (3)") << c.why;
    }
}

TEST_F(ChunksTest, TheNewestRowStaysIntactOnlyWhileItsIdStartAndTextsDo)
{
    // What listings and the search kept is trusted only while this holds: a row written again under the
    // same id must not pass, whichever of its start and texts differ.
    struct Case {
        const char* why;
        const char* sql; // ?1 is the newest row's id; the row before it has ?1-1
        bool intact;
    };
    for (const Case& c : {
             Case { "untouched", "SELECT 1", true },
             Case { "its end moved and closed", "UPDATE chunk SET end_ts=end_ts+50, open=NULL WHERE id=?1", true },
             Case { "the row before it deleted", "DELETE FROM chunk WHERE id=?1-1", true },
             Case { "a newer row added",
                 "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind)\n"
                 "SELECT start_ts+100,end_ts+100,app,title,exe_hash,kind FROM chunk WHERE id=?1",
                 true },
             Case { "deleted", "DELETE FROM chunk WHERE id=?1", false },
             Case { "the same texts at another start", "UPDATE chunk SET start_ts=start_ts-10 WHERE id=?1", false },
             Case {
                 "its title sealed again", "UPDATE chunk SET title=(SELECT title FROM chunk WHERE id=?1-1) WHERE id=?1", false },
             Case { "app and title swapped", "UPDATE chunk SET app=title, title=app WHERE id=?1", false },
         }) {
        ASSERT_TRUE(store->execute("DELETE FROM chunk"));
        // An empty table has no newest row, and a default NewestRow counts as intact against it.
        EXPECT_FALSE(read_newest_row(*store)) << c.why;
        EXPECT_TRUE(newest_row_intact(*store, NewestRow {})) << c.why;
        add(100, 200);
        const std::int64_t newest = add(200, 300);
        auto seen = read_newest_row(*store);
        ASSERT_TRUE(seen) << c.why;
        ASSERT_EQ(seen->id, newest) << c.why;
        ASSERT_EQ(seen->start, 200) << c.why;
        Statement& change = store->prepared(c.sql);
        // Only some of the cases use ?1; "SELECT 1" has no parameter to bind.
        if (change.parameter_count() > 0)
            change.bind(1, newest);
        ASSERT_TRUE(change.run()) << c.why;
        // A newer row or a moved end still passes, because the check asks whether the seen row
        // keeps its id, start and texts, not whether it is still the newest. Copying the earlier
        // row's title fails even though both rows were added with the same plaintext title, so the
        // check goes by the stored ciphertext.
        EXPECT_EQ(newest_row_intact(*store, *seen), c.intact) << c.why;
    }
}

TEST_F(ChunksTest, ListingIntoAUsedVectorGivesWhatAFreshListingGives)
{
    const std::int64_t acme = project_id("Acme");
    // Fifty chunks: every third one is idle, the app alternates, and the titles grow longer, so a
    // reused vector holds texts of many sizes.
    for (std::int64_t t = 0; t < 50; ++t)
        add_chunk(t * 10, t * 10 + 10, t % 3 == 0 ? "idle" : "activity", t % 2 ? "Mail" : "Browser",
            "title " + std::to_string(t) + std::string(t, 'x'), t % 2 ? "/usr/bin/mail" : "/usr/bin/browser");
    // Files chunk id 5.
    ASSERT_TRUE(file_chunk(*store, 5, acme, std::nullopt));
    std::vector<TimeChunk> listed;
    // The same vector is reused across ranges that shrink, repeat, hold nothing, and grow again.
    for (auto [from, to] : Spans { { 0, 500 }, { 100, 150 }, { 0, 500 }, { 600, 700 }, { 40, 300 } }) {
        chunks_in_range_into(*store, from, to, listed);
        ASSERT_NO_FATAL_FAILURE(expect_same_chunks(listed, chunks_in_range(*store, from, to))) << from;
    }
    // Rows not seen before, among seen ones, take their places by start.
    ASSERT_TRUE(add_manual_entry(*store, 55, 65, "call", acme, std::nullopt));
    // A row that starts at 5 sorts after the chunk at 0, so it must come second in the listing.
    add_chunk(5, 7, "activity", "Mail", "early", "/usr/bin/mail");
    chunks_in_range_into(*store, 0, 500, listed);
    std::vector<std::int64_t> ids;
    for (const TimeChunk& chunk : listed)
        ids.push_back(chunk.id);
    std::vector<std::int64_t> expected;
    Statement& all = store->prepared("SELECT id FROM chunk ORDER BY start_ts, id");
    while (all.step())
        expected.push_back(all.column_int(0));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(listed[1].title, "early");
}

TEST_F(ChunksTest, KeptDayEqualsAFreshListingAfterEveryWriteOfEitherConnection)
{
    // A day listed every frame while the recorder's connection and the window's write in between, several
    // writes at a time as well: after each, the listing and the day figures equal a plain query's.
    constexpr std::int64_t from = 1'000;
    constexpr std::int64_t to = 2'000;
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    const std::int64_t acme = project_id("Acme");
    // Fifteen 20 s chunks from 1,100 to 1,400. Those starting on a multiple of 60 are idle and do
    // not count as work.
    for (std::int64_t t = from + 100; t < from + 400; t += 20)
        add_chunk(t, t + 20, t % 60 == 0 ? "idle" : "activity", "Mail", "Inbox " + std::to_string(t), "/usr/bin/mail");
    auto record = [&](std::int64_t start, std::int64_t end, const char* title) {
        auto id = insert_captured_chunk(*recorder, start, end, "/usr/bin/editor", "Editor", title, "activity");
        EXPECT_TRUE(id);
        return id.value_or(0);
    };
    // The id of the recorder's current chunk and the end last written to it, which the guarded
    // extension must be given.
    std::int64_t open = 0;
    std::int64_t end = 0;
    auto extend_to = [&](std::int64_t next) {
        ASSERT_TRUE(extend_chunk_from(*recorder, open, end, next));
        end = next;
    };
    auto start_recording = [&](std::int64_t start, const char* title) {
        open = record(start, start + 1, title);
        end = start + 1;
    };
    // The id at a listed position, or 0 when the day has fewer rows.
    auto listed_id = [&](std::size_t at) {
        auto day = chunks_in_range(*store, from, to);
        return at < day.size() ? day[at].id : 0;
    };
    struct Step {
        const char* what;
        std::function<void()> write;
    };
    const Step steps[] = {
        { "nothing written", [] {} },
        { "the recorder starts a chunk before the day", [&] { start_recording(900, "early"); } },
        { "it extends it into the day", [&] { extend_to(1'005); } },
        { "and on", [&] { extend_to(1'010); } },
        { "the window adds a hand entry, so the open chunk is no longer the newest",
            [&] { ASSERT_TRUE(add_manual_entry(*store, 1'500, 1'600, "call", acme, std::nullopt)); } },
        { "the recorder extends its chunk below the newest", [&] { extend_to(1'020); } },
        { "it extends once more and starts a new chunk, filed by its rule",
            [&] {
                extend_to(1'021);
                start_recording(1'021, "second");
                ASSERT_TRUE(file_chunk(*recorder, open, acme, std::nullopt));
            } },
        { "it extends the new chunk", [&] { extend_to(1'030); } },
        { "the window files a chunk while the recorder extends",
            [&] {
                ASSERT_TRUE(file_chunk(*store, listed_id(2), acme, std::nullopt));
                extend_to(1'031);
            } },
        { "the window splits a chunk", [&] { ASSERT_EQ(split_chunk(*store, listed_id(3), 1'130).value_or(false), true); } },
        { "the recorder extends", [&] { extend_to(1'040); } },
        { "the window deletes a chunk", [&] { ASSERT_TRUE(delete_chunk(*store, listed_id(4))); } },
        { "the recorder extends", [&] { extend_to(1'041); } },
        { "a hand entry reaching into the day from the day before",
            [&] { ASSERT_TRUE(add_manual_entry(*store, 500, 1'100, "workshop", std::nullopt, std::nullopt)); } },
        { "the recorder starts a chunk after the day", [&] { start_recording(2'100, "late"); } },
        { "it extends it", [&] { extend_to(2'200); } },
        { "the window erases part of the day", [&] { ASSERT_TRUE(erase_day(*store, 1'000, 1'200)); } },
        { "the recorder starts a chunk in the day again", [&] { start_recording(1'900, "again"); } },
        { "it extends it past the end of the day", [&] { extend_to(2'050); } },
        { "the window erases everything and the recorder starts anew",
            [&] {
                ASSERT_TRUE(erase_everything(*store));
                start_recording(1'300, "after the erase");
            } },
        { "it extends it", [&] { extend_to(1'310); } },
    };
    // The plain query that every kept listing must equal after each step.
    const char* plain = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
                        "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts, id";
    std::vector<TimeChunk> listed;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        // Twice: the frame after a write, and the next one with nothing written.
        for (int frame = 0; frame < 2; ++frame) {
            chunks_in_range_into(*store, from, to, listed);
            const std::vector<TimeChunk> fresh = query_chunks(*store, plain, { from, to });
            ASSERT_NO_FATAL_FAILURE(expect_same_chunks(listed, fresh)) << "frame " << frame;
            std::int64_t tracked = 0;
            std::int64_t unfiled = 0;
            for (const TimeChunk& chunk : fresh) {
                // Both figures count whole chunks of the kinds that count as work, whatever part
                // of them lies outside the day.
                if (is_work(chunk.kind)) {
                    tracked += chunk.end - chunk.start;
                    unfiled += chunk.project_id ? 0 : chunk.end - chunk.start;
                }
            }
            EXPECT_EQ(tracked_seconds(*store, from, to), tracked);
            EXPECT_EQ(unfiled_seconds(*store, from, to), unfiled);
        }
    }
}

TEST_F(ChunksTest, ABusyRangeListedAnewEqualsAPlainQueryWhileAnotherConnectionWrites)
{
    // Enough rows that their texts are read on connections of their own as well; the second half was written
    // newest first, so ids run against the start. Each title names its start.
    constexpr std::int64_t from = 100'000;
    constexpr std::int64_t rows = 24'000;
    constexpr std::int64_t to = from + rows;
    auto title_of = [](std::int64_t start) { return "title " + std::to_string(start); };
    {
        auto tx = Transaction::begin(*store);
        ASSERT_TRUE(tx);
        for (std::int64_t i = 0; i < rows; ++i) {
            // The first half goes up from from, and the second half down from to - 1, so the later
            // ids belong to the earlier starts.
            const std::int64_t start = i < rows / 2 ? from + i : to - 1 - (i - rows / 2);
            add_chunk(start, start + 1, "activity", "Editor", title_of(start));
        }
        // Reaching in from two days before, reaching across the range to days after, and one outside it.
        add_chunk(from - 200'000, from + 1, "activity", "Editor", title_of(from - 200'000));
        add_chunk(from - 10, to + 200'000, "activity", "Editor", title_of(from - 10));
        // Of these three, only the first two overlap the range, so a full listing holds rows + 2
        // chunks.
        add_chunk(to + 10, to + 20, "activity", "Editor", title_of(to + 10));
        ASSERT_TRUE(tx->commit());
    }
    const char* plain = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
                        "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts, id";
    std::vector<TimeChunk> listed;
    chunks_in_range_into(*store, from, to, listed);
    ASSERT_NO_FATAL_FAILURE(expect_same_chunks(listed, query_chunks(*store, plain, { from, to })));

    // Another connection adds hand entries spread over the range and deletes them again, each time in one commit,
    // while the range is listed anew: a listing holds all or none, each with its own texts.
    constexpr std::int64_t spread = 8;
    // Starts from from + 10 in steps of 3,000 up to the end of the range, so each commit adds or
    // removes 8 entries.
    std::atomic<int> commits { 0 };
    // Stopped as the test leaves, whichever way.
    std::jthread writer([&](std::stop_token stop) {
        auto other = Store::open();
        ASSERT_TRUE(other);
        while (!stop.stop_requested()) {
            auto tx = Transaction::begin(*other);
            ASSERT_TRUE(tx);
            std::vector<std::int64_t> added;
            for (std::int64_t start = from + 10; start < to; start += rows / spread) {
                ASSERT_TRUE(add_manual_entry(*other, start, start + 1, title_of(start), std::nullopt, std::nullopt));
                // Keeps the inserted ids so the next commit deletes exactly these entries.
                added.push_back(sqlite3_last_insert_rowid(other->handle()));
            }
            ASSERT_TRUE(tx->commit());
            auto again = Transaction::begin(*other);
            ASSERT_TRUE(again);
            for (std::int64_t id : added)
                ASSERT_TRUE(delete_chunk(*other, id));
            ASSERT_TRUE(again->commit());
            commits += 2;
        }
    });
    // Until the writer has committed through a good number of listings.
    for (int listing = 0; listing < 40 || commits < 400; ++listing) {
        SCOPED_TRACE(listing);
        // Drops the decrypted texts, so each listing decrypts afresh while the writer commits.
        forget_decrypted_texts(*store);
        chunks_in_range_into(*store, from, to, listed);
        const std::size_t base = static_cast<std::size_t>(rows) + 2;
        // A listing sees one whole commit: either none of the 8 hand entries or all of them.
        ASSERT_TRUE(listed.size() == base || listed.size() == base + spread) << listed.size();
        for (const TimeChunk& chunk : listed) {
            // Each title names its own start, so a text taken from another row would show up here.
            ASSERT_EQ(chunk.title, title_of(chunk.start)) << chunk.id;
            ASSERT_EQ(chunk.app, chunk.kind == ChunkKind::Manual ? "Added by hand" : "Editor") << chunk.id;
        }
        if (listing > 1'000)
            break;
    }
    // The writer is stopped before the last listing, so that listing must equal the plain query
    // exactly.
    writer.request_stop();
    writer.join();
    forget_decrypted_texts(*store);
    chunks_in_range_into(*store, from, to, listed);
    ASSERT_NO_FATAL_FAILURE(expect_same_chunks(listed, query_chunks(*store, plain, { from, to })));
}
