/*
 * Tests privacy: per-program levels, the rules that list them, and erasing a program's chunks, a
 * day or all recorded time. sealed_texts reads the stored app and title ciphertexts of chunks
 * before an erase. expect_gone_from_files then checks that none of those bytes remain in the
 * database file or its WAL. RefusedWrites makes chosen statements fail, showing that a failed
 * erase or exclusion leaves chunks and levels as they were. Further cases check what erasing
 * everything keeps and that a second connection sees the same data.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_fixture.h"
#include "support/store_support.h"

namespace {

// Raw column values as stored, not decrypted, so they can be searched for byte for byte in the
// files.
struct Sealed {
    std::string app;
    std::string title;
};

// The stored ciphertexts of the chunks overlapping the range.
std::vector<Sealed> sealed_texts(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<Sealed> texts;
    // A strict overlap with the range, so a chunk that only touches an edge is not captured.
    Statement& query = store.prepared("SELECT app, title FROM chunk WHERE end_ts > ?1 AND start_ts < ?2");
    query.bind(1, from);
    query.bind(2, to);
    while (query.step())
        texts.push_back({ query.column_text(0), query.column_text(1) });
    return texts;
}

}

class Privacy : public StoreTest {
protected:
    // Neither the database file nor its WAL holds any of the texts.
    void expect_gone_from_files(const std::vector<Sealed>& erased)
    {
        // An empty list would let every check below pass without searching for anything.
        ASSERT_FALSE(erased.empty());
        std::string database = read_file(database_path());
        std::string wal = read_file(database_path().string() + "-wal");
        // An unread or empty database file would also make every search miss, so it is refused
        // here.
        ASSERT_FALSE(database.empty());
        for (const Sealed& texts : erased)
            for (const std::string& text : { texts.app, texts.title }) {
                // Empty texts are skipped, because find on an empty string matches at position 0
                // and would always fail.
                if (text.empty())
                    continue;
                EXPECT_EQ(database.find(text), std::string::npos) << "in the database: " << text;
                EXPECT_EQ(wal.find(text), std::string::npos) << "in the WAL: " << text;
            }
    }
};

TEST_F(Privacy, LevelsReadBack)
{
    // A program with no rule reads as nullopt rather than as any level.
    EXPECT_EQ(app_level(store(), "/usr/bin/firefox"), std::nullopt);
    ASSERT_TRUE(set_app_level(store(), "/usr/bin/firefox", "firefox", PrivacyLevel::AppOnly));
    EXPECT_EQ(app_level(store(), "/usr/bin/firefox"), PrivacyLevel::AppOnly);
    // Paths that differ in case share one rule; the first app name stays, the last level wins.
    ASSERT_TRUE(set_app_level(store(), "/USR/BIN/FIREFOX", "Firefox Browser", PrivacyLevel::Never));
    EXPECT_EQ(app_level(store(), "/usr/bin/firefox"), PrivacyLevel::Never);
    auto rules = app_rules(store());
    ASSERT_EQ(rules.size(), 1u);
    // The stored exe keeps the first spelling given, not the upper-case one.
    EXPECT_EQ(rules[0].exe, "/usr/bin/firefox");
    EXPECT_EQ(rules[0].app, "firefox");
    EXPECT_EQ(rules[0].level, PrivacyLevel::Never);

    struct Stored {
        const char* text;
        PrivacyLevel level;
    };
    // Only the exact lower-case never and app_only texts map to their levels; any other text,
    // including NEVER and the empty string, reads as Full.
    for (const Stored& stored : { Stored { "never", PrivacyLevel::Never }, Stored { "app_only", PrivacyLevel::AppOnly },
             Stored { "full", PrivacyLevel::Full }, Stored { "NEVER", PrivacyLevel::Full }, Stored { "", PrivacyLevel::Full },
             Stored { "other", PrivacyLevel::Full } }) {
        // With no WHERE clause, the single rule row takes each text in turn.
        Statement& write = store().prepared("UPDATE app_rule SET level=?1");
        write.bind(1, std::string_view(stored.text));
        ASSERT_TRUE(write.run());
        EXPECT_EQ(app_level(store(), "/usr/bin/firefox"), stored.level) << stored.text;
    }
}

TEST_F(Privacy, RulesListInNameOrderOfTheAppName)
{
    ASSERT_TRUE(set_app_level(store(), "/opt/zeta", "zeta", PrivacyLevel::Full));
    ASSERT_TRUE(set_app_level(store(), "/opt/alpha", "Alpha", PrivacyLevel::Never));
    ASSERT_TRUE(set_app_level(store(), "/opt/beta", "beta", PrivacyLevel::AppOnly));
    std::vector<std::string> apps;
    for (const AppRule& rule : app_rules(store()))
        apps.push_back(rule.app);
    // The order ignores case, so Alpha precedes beta, and zeta comes last even though it was added
    // first.
    EXPECT_EQ(apps, (std::vector<std::string> { "Alpha", "beta", "zeta" }));
    // The delete matches the exe while ignoring case.
    ASSERT_TRUE(delete_app_rule(store(), "/OPT/BETA"));
    EXPECT_EQ(app_rules(store()).size(), 2u);
    EXPECT_EQ(app_level(store(), "/opt/beta"), std::nullopt);
}

TEST_F(Privacy, ErasingAProgramRemovesItsChunksOfEveryDayFromTheFiles)
{
    // Three days, each with 600 s of Secret followed by 300 s of Editor at another path.
    for (int day = 0; day < 3; ++day) {
        add_chunk(day * 86'400, day * 86'400 + 600, "activity", "Secret", "very private plan", "/usr/bin/secret");
        add_chunk(day * 86'400 + 600, day * 86'400 + 900, "activity", "Editor", "notes", "/usr/bin/editor");
    }
    std::int64_t acme = project_id("Acme");
    // An auto rule for the program is added so the end of the test can show that erasing keeps it.
    ASSERT_TRUE(add_auto_rule(store(), "/usr/bin/secret", "Secret", acme));
    std::vector<Sealed> secret;
    // The Secret chunks are picked out by decrypting their app, and their ciphertexts are kept for
    // the file search.
    for (const Sealed& texts : sealed_texts(store(), 0, 10 * 86'400))
        if (store().decrypt_field(texts.app) == "Secret")
            secret.push_back(texts);

    auto erased = delete_program_chunks(store(), "/usr/bin/secret");
    ASSERT_TRUE(erased) << erased.error();
    // One Secret chunk per day is erased, 3 in all, and the three Editor chunks remain.
    EXPECT_EQ(*erased, 3u);
    EXPECT_EQ(chunks_in_range(store(), 0, 10 * 86'400).size(), 3u);
    expect_gone_from_files(secret);
    // Its rules stay.
    EXPECT_EQ(app_level(store(), "/usr/bin/secret"), PrivacyLevel::Full);
    EXPECT_EQ(projects(store()).at(0).apps.size(), 1u);
}

TEST_F(Privacy, ExcludingAProgramSetsNeverAndErasesTogether)
{
    add_chunk(0, 600, "activity", "Secret", "plan", "/usr/bin/secret");
    add_chunk(86'400, 87'000, "activity", "Secret", "plan b", "/usr/bin/secret");
    add_chunk(600, 900);
    // Only range 0 to 600 is sampled, so the file search covers the first Secret chunk's texts.
    auto secret = sealed_texts(store(), 0, 600);
    auto erased = exclude_program(store(), "/usr/bin/secret", "Secret");
    ASSERT_TRUE(erased) << erased.error();
    // Both Secret chunks count, whatever day they fall on; the default chunk from 600 to 900
    // stays.
    EXPECT_EQ(*erased, 2u);
    EXPECT_EQ(app_level(store(), "/usr/bin/secret"), PrivacyLevel::Never);
    expect_gone_from_files(secret);

    // When the erasure fails, the level is not changed either.
    add_chunk(1000, 1100, "activity", "Other", "x", "/usr/bin/other");
    // With chunk deletes refused, the call fails and the level stays unset, so the level change
    // and the erase land together or not at all.
    RefusedWrites refused(store(), { { "DELETE", "chunk" } });
    EXPECT_FALSE(exclude_program(store(), "/usr/bin/other", "Other"));
    EXPECT_EQ(app_level(store(), "/usr/bin/other"), std::nullopt);
}

TEST_F(Privacy, ErasingADayKeepsAChunkFromTheDayBefore)
{
    // The day starts at 10 days, and the first chunk begins 600 s before it.
    constexpr std::int64_t day = 10 * 86'400;
    std::int64_t before = add_chunk(day - 600, day + 600, "activity", "Editor", "late night");
    add_chunk(day + 3600, day + 7200, "activity", "Editor", "morning work");
    add_chunk(day + 7200, day + 7300, "idle", "", "", "");
    std::int64_t after = add_chunk(day + 86'400, day + 86'500, "activity", "Editor", "next day");
    // Only the morning chunk is captured: the idle chunk starts at 7200, where the strict overlap
    // ends.
    auto erased_texts = sealed_texts(store(), day + 3600, day + 7200);

    auto erased = erase_day(store(), day, day + 86'400);
    ASSERT_TRUE(erased) << erased.error();
    // Two are erased, the morning and idle chunks. The chunk that started the day before stays
    // even though it runs into the day, and so does the next day's chunk.
    EXPECT_EQ(*erased, 2u);
    std::vector<std::int64_t> left;
    for (const TimeChunk& chunk : chunks_in_range(store(), 0, day + 2 * 86'400))
        left.push_back(chunk.id);
    EXPECT_EQ(left, (std::vector<std::int64_t> { before, after }));
    expect_gone_from_files(erased_texts);
}

TEST_F(Privacy, ErasingEverythingKeepsProjectsRulesMeetingsAndSettings)
{
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(add_task(store(), acme, "Design"));
    ASSERT_TRUE(set_app_level(store(), "/usr/bin/editor", "Editor", PrivacyLevel::AppOnly));
    ASSERT_TRUE(add_auto_rule(store(), "/usr/bin/editor", "Editor", acme));
    ASSERT_EQ(store_meeting(store(), 100, 200, "Standup", "uid-1").value_or(false), true);
    ASSERT_TRUE(store().set_setting("idle_secs", "120"));
    for (int i = 0; i < 200; ++i)
        add_chunk(i * 100, i * 100 + 90, "activity", "Editor", "title number " + std::to_string(i));
    EXPECT_TRUE(add_manual_entry(store(), 50'000, 50'100, "written by hand", acme, std::nullopt));
    auto erased_texts = sealed_texts(store(), 0, 100'000);
    // The recorder's connection is open beside the window's, as it always is.
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->setting_or("idle_secs", "300"), "120");
    // A reader left on a row must not keep the erase from finishing.
    Statement& reader = store().prepared("SELECT id FROM chunk");
    ASSERT_TRUE(reader.step());

    auto erased = erase_everything(store());
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_TRUE(chunks_in_range(store(), 0, 100'000).empty());
    expect_gone_from_files(erased_texts);
    // Project, task, auto-rule app, privacy level, meeting and setting all survive; only chunks
    // go, the manual entry among them.
    EXPECT_EQ(projects(store()).size(), 1u);
    EXPECT_EQ(projects(store()).at(0).tasks.size(), 1u);
    EXPECT_EQ(projects(store()).at(0).apps, (std::vector<std::string> { "Editor" }));
    EXPECT_EQ(app_level(store(), "/usr/bin/editor"), PrivacyLevel::AppOnly);
    EXPECT_EQ(meeting_count(store()), 1);
    EXPECT_EQ(store().setting_or("idle_secs", "300"), "120");
    // The other connection reads no chunks either.
    EXPECT_TRUE(chunks_in_range(*recorder, 0, 100'000).empty());
}

TEST_F(Privacy, ErasingEverythingLeavesLaterErasesZeroingTheirRows)
{
    // Enough rows for a tree of several levels in the table and each index.
    for (int i = 0; i < 3000; ++i)
        add_chunk(i * 100, i * 100 + 90, "activity", "Editor", "title number " + std::to_string(i));
    auto erased_texts = sealed_texts(store(), 0, 300'000);
    // The size is taken after 3000 chunks so the shrink below can be measured.
    const auto size_before = std::filesystem::file_size(database_path());
    ASSERT_TRUE(erase_everything(store()));
    expect_gone_from_files(erased_texts);
    // The file itself must shrink below a tenth of its size, not just lose the rows.
    EXPECT_LT(std::filesystem::file_size(database_path()), size_before / 10);

    // A day erased afterwards leaves nothing behind either, and neither does one after a failed erase.
    for (bool erase_fails : { false, true }) {
        SCOPED_TRACE(erase_fails ? "after a failed erase" : "after an erase");
        // Each pass adds one chunk to erase and one at day 20 that is erased at the end too, so
        // the second pass starts from the same state.
        add_chunk(10 * 86'400, 10 * 86'400 + 600, "activity", "Secret", "very private plan");
        add_chunk(20 * 86'400, 20 * 86'400 + 600, "activity", "Editor", "kept");
        if (erase_fails) {
            // Chunk deletes are refused only inside this block, so the erase_day calls below run
            // normally.
            RefusedWrites refused(store(), { { "DELETE", "chunk" } });
            ASSERT_FALSE(erase_everything(store()));
        }
        auto day_texts = sealed_texts(store(), 10 * 86'400, 11 * 86'400);
        ASSERT_TRUE(erase_day(store(), 10 * 86'400, 11 * 86'400));
        expect_gone_from_files(day_texts);
        ASSERT_TRUE(erase_day(store(), 20 * 86'400, 21 * 86'400));
    }
}

TEST_F(Privacy, ErasingReportsAFailure)
{
    add_chunk(0, 100);
    // All three erasers meet the same refusal; the day eraser's error carries the text the refusal
    // produces.
    RefusedWrites refused(store(), { { "DELETE", "chunk" } });
    auto day = erase_day(store(), 0, 86'400);
    ASSERT_FALSE(day);
    EXPECT_NE(day.error().find("disk says no"), std::string::npos);
    EXPECT_FALSE(delete_program_chunks(store(), "/usr/bin/editor"));
    EXPECT_FALSE(erase_everything(store()));
    // The single chunk is still there after the three failed calls.
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).size(), 1u);
}

TEST_F(Privacy, TheWindowSeesTheRecordersWritesAfterReadingASetting)
{
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    (void)store().setting_or("paused", "0");
    (void)app_level(store(), "/usr/bin/editor");
    (void)meeting_count(store());
    // The window's connection has already read a setting, a level and a count. The chunk written
    // through the recorder must still be listed, so those reads must not hold the window to an
    // older view.
    ASSERT_TRUE(insert_captured_chunk(*recorder, 100, 200, "/usr/bin/editor", "Editor", "late", "activity"));
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).size(), 1u);
}
