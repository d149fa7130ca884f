#include "support/store_fixture.h"

namespace {

struct Sealed {
    std::string app;
    std::string title;
};

// The stored ciphertexts of the chunks overlapping the range.
std::vector<Sealed> sealed_texts(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<Sealed> texts;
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
        ASSERT_FALSE(erased.empty());
        std::string database = read_file(database_path());
        std::string wal = read_file(database_path().string() + "-wal");
        ASSERT_FALSE(database.empty());
        for (const Sealed& texts : erased)
            for (const std::string& text : { texts.app, texts.title }) {
                if (text.empty())
                    continue;
                EXPECT_EQ(database.find(text), std::string::npos) << "in the database: " << text;
                EXPECT_EQ(wal.find(text), std::string::npos) << "in the WAL: " << text;
            }
    }
};

TEST_F(Privacy, LevelsReadBack)
{
    EXPECT_EQ(store().app_level("/usr/bin/firefox"), no_privacy_rule);
    ASSERT_TRUE(store().set_app_level("/usr/bin/firefox", "firefox", PrivacyLevel::AppOnly));
    EXPECT_EQ(store().app_level("/usr/bin/firefox"), 1);
    // Paths that differ in case share one rule; the first app name stays, the last level wins.
    ASSERT_TRUE(store().set_app_level("/USR/BIN/FIREFOX", "Firefox Browser", PrivacyLevel::Never));
    EXPECT_EQ(store().app_level("/usr/bin/firefox"), 2);
    auto rules = store().app_rules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].exe, "/usr/bin/firefox");
    EXPECT_EQ(rules[0].app, "firefox");
    EXPECT_EQ(rules[0].level, PrivacyLevel::Never);

    struct Stored {
        const char* text;
        std::uint8_t level;
    };
    for (const Stored& stored : { Stored { "never", 2 }, Stored { "app_only", 1 }, Stored { "full", 0 }, Stored { "NEVER", 0 },
             Stored { "", 0 }, Stored { "other", 0 } }) {
        Statement& write = store().prepared("UPDATE app_rule SET level=?1");
        write.bind(1, std::string_view(stored.text));
        ASSERT_TRUE(write.run());
        EXPECT_EQ(store().app_level("/usr/bin/firefox"), stored.level) << stored.text;
    }
}

TEST_F(Privacy, RulesListInNameOrderOfTheAppName)
{
    ASSERT_TRUE(store().set_app_level("/opt/zeta", "zeta", PrivacyLevel::Full));
    ASSERT_TRUE(store().set_app_level("/opt/alpha", "Alpha", PrivacyLevel::Never));
    ASSERT_TRUE(store().set_app_level("/opt/beta", "beta", PrivacyLevel::AppOnly));
    std::vector<std::string> apps;
    for (const AppRule& rule : store().app_rules())
        apps.push_back(rule.app);
    EXPECT_EQ(apps, (std::vector<std::string> { "Alpha", "beta", "zeta" }));
    ASSERT_TRUE(store().delete_app_rule("/OPT/BETA"));
    EXPECT_EQ(store().app_rules().size(), 2u);
    EXPECT_EQ(store().app_level("/opt/beta"), no_privacy_rule);
}

TEST_F(Privacy, ErasingAProgramRemovesItsChunksOfEveryDayFromTheFiles)
{
    for (int day = 0; day < 3; ++day) {
        add_chunk(day * 86'400, day * 86'400 + 600, "activity", "Secret", "very private plan", "/usr/bin/secret");
        add_chunk(day * 86'400 + 600, day * 86'400 + 900, "activity", "Editor", "notes", "/usr/bin/editor");
    }
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(store().add_auto_rule("/usr/bin/secret", "Secret", acme));
    std::vector<Sealed> secret;
    for (const Sealed& texts : sealed_texts(store(), 0, 10 * 86'400))
        if (store().decrypt_field(texts.app) == "Secret")
            secret.push_back(texts);

    auto erased = store().delete_program_chunks("/usr/bin/secret");
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_EQ(*erased, 3u);
    EXPECT_EQ(store().chunks_in_range(0, 10 * 86'400).size(), 3u);
    expect_gone_from_files(secret);
    // Its rules stay.
    EXPECT_EQ(store().app_level("/usr/bin/secret"), 0);
    EXPECT_EQ(store().projects().at(0).apps.size(), 1u);
}

TEST_F(Privacy, ExcludingAProgramSetsNeverAndErasesTogether)
{
    add_chunk(0, 600, "activity", "Secret", "plan", "/usr/bin/secret");
    add_chunk(86'400, 87'000, "activity", "Secret", "plan b", "/usr/bin/secret");
    add_chunk(600, 900);
    auto secret = sealed_texts(store(), 0, 600);
    auto erased = store().exclude_program("/usr/bin/secret", "Secret");
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_EQ(*erased, 2u);
    EXPECT_EQ(store().app_level("/usr/bin/secret"), 2);
    expect_gone_from_files(secret);

    // When the erasure fails, the level is not changed either.
    add_chunk(1000, 1100, "activity", "Other", "x", "/usr/bin/other");
    ASSERT_TRUE(store().execute("CREATE TRIGGER keep BEFORE DELETE ON chunk BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_FALSE(store().exclude_program("/usr/bin/other", "Other"));
    EXPECT_EQ(store().app_level("/usr/bin/other"), no_privacy_rule);
}

TEST_F(Privacy, ErasingADayKeepsAChunkFromTheDayBefore)
{
    constexpr std::int64_t day = 10 * 86'400;
    std::int64_t before = add_chunk(day - 600, day + 600, "activity", "Editor", "late night");
    add_chunk(day + 3600, day + 7200, "activity", "Editor", "morning work");
    add_chunk(day + 7200, day + 7300, "idle", "", "", "");
    std::int64_t after = add_chunk(day + 86'400, day + 86'500, "activity", "Editor", "next day");
    auto erased_texts = sealed_texts(store(), day + 3600, day + 7200);

    auto erased = store().erase_day(day, day + 86'400);
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_EQ(*erased, 2u);
    std::vector<std::int64_t> left;
    for (const TimeChunk& chunk : store().chunks_in_range(0, day + 2 * 86'400))
        left.push_back(chunk.id);
    EXPECT_EQ(left, (std::vector<std::int64_t> { before, after }));
    expect_gone_from_files(erased_texts);
}

TEST_F(Privacy, ErasingEverythingKeepsProjectsRulesMeetingsAndSettings)
{
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(store().add_task(acme, "Design"));
    ASSERT_TRUE(store().set_app_level("/usr/bin/editor", "Editor", PrivacyLevel::AppOnly));
    ASSERT_TRUE(store().add_auto_rule("/usr/bin/editor", "Editor", acme));
    ASSERT_TRUE(store().store_meeting(100, 200, "Standup", "uid-1"));
    ASSERT_TRUE(store().set_setting("idle_secs", "120"));
    for (int i = 0; i < 200; ++i)
        add_chunk(i * 100, i * 100 + 90, "activity", "Editor", "title number " + std::to_string(i));
    store().add_manual_entry(50'000, 50'100, "written by hand", acme, std::nullopt);
    auto erased_texts = sealed_texts(store(), 0, 100'000);
    // The recorder's connection is open beside the window's, as it always is.
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->setting_or("idle_secs", "300"), "120");
    // A reader left on a row must not keep the erase from finishing.
    Statement& reader = store().prepared("SELECT id FROM chunk");
    ASSERT_TRUE(reader.step());

    auto erased = store().erase_everything();
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_TRUE(store().chunks_in_range(0, 100'000).empty());
    expect_gone_from_files(erased_texts);
    EXPECT_EQ(store().projects().size(), 1u);
    EXPECT_EQ(store().projects().at(0).tasks.size(), 1u);
    EXPECT_EQ(store().projects().at(0).apps, (std::vector<std::string> { "Editor" }));
    EXPECT_EQ(store().app_level("/usr/bin/editor"), 1);
    EXPECT_EQ(store().meeting_count(), 1);
    EXPECT_EQ(store().setting_or("idle_secs", "300"), "120");
    EXPECT_TRUE(recorder->chunks_in_range(0, 100'000).empty());
}

TEST_F(Privacy, ErasingReportsAFailure)
{
    add_chunk(0, 100);
    ASSERT_TRUE(store().execute("CREATE TRIGGER keep BEFORE DELETE ON chunk BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    auto day = store().erase_day(0, 86'400);
    ASSERT_FALSE(day);
    EXPECT_NE(day.error().find("kept"), std::string::npos);
    EXPECT_FALSE(store().delete_program_chunks("/usr/bin/editor"));
    EXPECT_FALSE(store().erase_everything());
    EXPECT_EQ(store().chunks_in_range(0, 1000).size(), 1u);
}

TEST_F(Privacy, TheWindowSeesTheRecordersWritesAfterReadingASetting)
{
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    (void)store().setting_or("paused", "0");
    (void)store().app_level("/usr/bin/editor");
    (void)store().meeting_count();
    ASSERT_TRUE(recorder->insert_captured_chunk(100, 200, "/usr/bin/editor", "Editor", "late", "activity"));
    EXPECT_EQ(store().chunks_in_range(0, 1000).size(), 1u);
}
