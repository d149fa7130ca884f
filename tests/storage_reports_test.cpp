/*
 * Tests the report layer of the store: entry listings clipped to a range, rows summed per project,
 * task, app or day and rounded up per group, top apps, project totals, and CSV exports compared
 * byte for byte. Most tests use the Reports fixture. It sets local time to UTC while the fixture
 * exists, files chunks through its filed helper, then calls the report functions on store(). The
 * last test runs reports on one connection while another keeps updating a row, and checks that the
 * reports keep making progress.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/csv.h"
#include "db/kept_texts.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_fixture.h"

#include <atomic>
#include <chrono>
#include <clocale>
#include <ctime>
#include <map>
#include <thread>

namespace {
constexpr std::int64_t monday = 1'752'451'200; // Mon Jul 14 2025, 00:00 UTC
constexpr std::int64_t monday_2014 = 1'405'296'000; // Mon Jul 14 2014
constexpr std::int64_t hour = 3600;

// Reduces report rows to label and seconds pairs, in the order report_rows gave them, so a whole
// result compares in one EXPECT_EQ.
std::vector<std::pair<std::string, std::int64_t>> pairs(const std::vector<ReportRow>& rows)
{
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const ReportRow& row : rows)
        out.emplace_back(row.label, row.seconds);
    return out;
}
using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
}

// Local time is UTC here, so that dates and clock times are known.
class Reports : public StoreTest {
protected:
    // tzset makes the C library reread TZ, which m_tz already set to UTC0 when the fixture was
    // constructed, before SetUp runs.
    void SetUp() override
    {
        StoreTest::SetUp();
        tzset();
    }
    void TearDown() override
    {
        // Ends the override before tzset, so that tzset rereads the process's own zone instead of
        // keeping the UTC rule.
        m_tz.reset();
        tzset();
    }
    // Adds a chunk and files it to the project and task, expecting filing to succeed. An empty app
    // also gives an empty executable path, otherwise /usr/bin/ plus the app. Returns the new chunk
    // id.
    std::int64_t filed(std::int64_t start, std::int64_t end, std::optional<std::int64_t> project,
        std::optional<std::int64_t> task = std::nullopt, std::string_view app = "Editor", std::string_view title = "notes",
        std::string_view kind = "activity")
    {
        std::int64_t id = add_chunk(start, end, kind, app, title, app.empty() ? "" : "/usr/bin/" + std::string(app));
        EXPECT_TRUE(file_chunk(store(), id, project, task));
        return id;
    }

private:
    // Held in an optional so TearDown can end the override on its own, before calling tzset.
    std::optional<ScopedEnv> m_tz { std::in_place, "TZ", "UTC0" };
};

TEST(RoundReportTotals, RoundsUpToWholeIncrements)
{
    struct Case {
        std::int64_t seconds;
        std::int64_t minutes;
        std::int64_t rounded;
    };
    // Each case is seconds, increment in minutes, expected result. 901 s by 15 minutes is two
    // 900-second steps, so 1800. Zero minutes or negative seconds come back unchanged, and 0 stays
    // 0.
    for (const Case& c : { Case { 1, 15, 900 }, Case { 900, 15, 900 }, Case { 901, 15, 1800 }, Case { 0, 15, 0 },
             Case { 61, 1, 61 }, Case { 61, 0, 61 }, Case { -5, 15, -5 }, Case { 3599, 60, 3600 } })
        EXPECT_EQ(round_report_totals(c.seconds, c.minutes), c.rounded) << c.seconds << " by " << c.minutes;
}

TEST_F(Reports, EntriesAreClippedNamedAndKeepOnlyCapturedAndHandAddedTime)
{
    std::int64_t acme = project_id("Acme");
    std::int64_t other = project_id("Other");
    std::int64_t design = task_id(other, "Design");
    std::int64_t from = monday + 10 * hour;
    filed(from - 600, from + 1200, acme); // 09:50 to 10:20
    filed(from + 1200, from + 1300, acme, design); // a task of another project
    filed(from + 1300, from + 1400, std::nullopt, std::nullopt, "", "", "idle");
    filed(from + 1400, from + 1500, 999); // a project that does not exist
    filed(from + 1500, from + 1500, acme); // nothing left once clipped
    EXPECT_TRUE(add_manual_entry(store(), from + 1600, from + 1700, "call", acme, std::nullopt));

    // Of the six items, the idle chunk and the one with no length are dropped, leaving four. The
    // early chunk is cut to start at from, the task of another project still shows its task name,
    // and project 999 gives an empty project name.
    auto entries = report_entries(store(), from, from + hour);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].start, from);
    EXPECT_EQ(entries[0].end, from + 1200);
    EXPECT_EQ(entries[0].project, "Acme");
    EXPECT_EQ(entries[1].task, "Design");
    EXPECT_EQ(entries[2].project, "");
    EXPECT_EQ(entries[3].kind, "manual");
    EXPECT_EQ(entries[3].app, "Added by hand");
    EXPECT_EQ(entries[3].title, "call");
}

TEST_F(Reports, EntriesOfEqualStartComeInTheOrderOfTheRangeListing)
{
    // An early entry puts this week in the later half of history, which the index on the end serves.
    EXPECT_TRUE(add_manual_entry(store(), monday - 30 * 86'400, monday - 30 * 86'400 + 60, "early", std::nullopt, std::nullopt));
    // Equal starts, ends in another order than the ids.
    for (auto [end, title] :
        { std::pair { monday + 3 * hour, "first" }, { monday + hour, "second" }, { monday + 2 * hour, "third" } })
        ASSERT_TRUE(add_manual_entry(store(), monday, end, title, std::nullopt, std::nullopt));
    // Reads the same rows with plain SQL ordered only by start, so ties come in whatever order
    // that query yields. report_entries must match it on both paths.
    auto listed = [&](std::int64_t from, std::int64_t to) {
        std::vector<std::string> titles;
        Statement& query = store().prepared("SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
                                            "             WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts");
        query.bind(1, from);
        query.bind(2, to);
        while (query.step())
            titles.push_back(store().decrypt_field(query.column_text_view(4)));
        return titles;
    };
    for (bool recent : { true, false }) {
        SCOPED_TRACE(recent ? "recent range" : "older range");
        const std::int64_t from = recent ? monday : monday - 31 * 86'400;
        const std::int64_t to = monday + 86'400;
        // Pins which path each range takes: true from the Monday, false from 31 days earlier, a
        // range that also takes in the early entry.
        ASSERT_EQ(range_is_recent(store(), from), recent);
        std::vector<std::string> titles;
        for (const ReportEntry& entry : report_entries(store(), from, to))
            titles.push_back(entry.title);
        EXPECT_EQ(titles, listed(from, to));
        // The three equal-start entries come last in the order they were added, not sorted by
        // their ends.
        EXPECT_EQ(
            std::vector<std::string>(titles.end() - 3, titles.end()), (std::vector<std::string> { "first", "second", "third" }));
    }
}

TEST_F(Reports, RowsPerGroupingWithTheirLabels)
{
    std::int64_t acme = project_id("Acme");
    std::int64_t task = task_id(acme, "Design");
    filed(monday, monday + 100, acme, task, "Editor");
    filed(monday + 100, monday + 300, acme, std::nullopt, "Browser");
    filed(monday + 300, monday + 700, std::nullopt, std::nullopt, "");
    EXPECT_TRUE(add_manual_entry(store(), monday + 86'400, monday + 86'400 + 50, "by hand", acme, task));

    // Acme gets 100 + 200 captured plus the 50-second hand entry on the next day, 350. The 400
    // seconds with no project are labelled Not filed and come first as the larger total.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + 2 * 86'400, ReportGrouping::Project, 1)),
        (Pairs { { "Not filed", 400 }, { "Acme", 350 } }));
    // Task labels join project and task with a UTF-8 middle dot. Acme without a task has 200, and
    // Design has 100 + 50.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + 2 * 86'400, ReportGrouping::Task, 1)),
        (Pairs { { "Not filed", 400 }, { "Acme \xC2\xB7 no task", 200 }, { "Acme \xC2\xB7 Design", 150 } }));
    // The empty app is labelled Unknown, and hand entries get the app label Added by hand.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + 2 * 86'400, ReportGrouping::App, 1)),
        (Pairs { { "Unknown", 400 }, { "Browser", 200 }, { "Editor", 100 }, { "Added by hand", 50 } }));
    // 100 + 200 + 400 on the Monday and 50 on the next day.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + 2 * 86'400, ReportGrouping::Day, 1)),
        (Pairs { { "Mon Jul 14", 700 }, { "Tue Jul 15", 50 } }));
}

TEST_F(Reports, AppRowsAreTheSameForRangesTooLongToKeepTheirTexts)
{
    // A range holding more chunks than the kept texts takes another path; both must sum alike.
    filed(monday, monday + 100, std::nullopt, std::nullopt, "Editor");
    filed(monday + 100, monday + 130, std::nullopt, std::nullopt, "Browser");
    filed(monday + 130, monday + 150, std::nullopt, std::nullopt, "", "", "idle");
    filed(monday + 150, monday + 160, std::nullopt, std::nullopt, "");
    EXPECT_TRUE(add_manual_entry(store(), monday + 160, monday + 170, "by hand", std::nullopt, std::nullopt));
    // Idle time is left out, leaving Editor 100, Browser 30 and 10 each for the hand entry and the
    // nameless app. The two 10-second rows are ordered by label.
    const Pairs small = pairs(report_rows(store(), monday, monday + 200, ReportGrouping::App, 1));
    ASSERT_EQ(small, (Pairs { { "Editor", 100 }, { "Browser", 30 }, { "Added by hand", 10 }, { "Unknown", 10 } }));

    // Copies of those rows, one 200-second cycle after another, straddling both ends of the range.
    const std::int64_t copies = most_kept_texts / 5 + 10;
    // Copies every row of the first 200 seconds, each copy shifted by another 200 s. With five
    // rows per cycle, copies makes the range hold more chunks than most_kept_texts.
    ASSERT_TRUE(store().execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(copies)
        + ")\n"
          "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind) SELECT "
          "start_ts+200*i,end_ts+200*i,app,title,exe_hash,kind\n"
          "FROM chunk, n WHERE start_ts < "
        + std::to_string(monday + 200)));
    const std::int64_t from = monday + 50;
    // from falls inside the first Editor chunk and to inside the Browser chunk of the last copy,
    // so both ends of the range clip a chunk.
    const std::int64_t to = monday + 200 * copies + 115;
    Pairs expected;
    std::map<std::string, std::int64_t> sums;
    // Expected rows are built from report_entries, which already clips and drops idle. They are
    // summed per app, then sorted by total descending and label ascending, matching report_rows
    // with a 1-minute increment.
    for (const ReportEntry& entry : report_entries(store(), from, to))
        sums[entry.app.empty() ? "Unknown" : entry.app] += entry.end - entry.start;
    for (const auto& [label, seconds] : sums)
        expected.emplace_back(label, seconds);
    std::sort(expected.begin(), expected.end(),
        [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    EXPECT_EQ(pairs(report_rows(store(), from, to, ReportGrouping::App, 1)), expected);
    // A short range of the same store still sums from the listing.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + 200, ReportGrouping::App, 1)), small);
}

TEST_F(Reports, RowsRoundPerGroupAndSortByTotalThenLabelBytes)
{
    std::int64_t a = project_id("Alpha");
    std::int64_t b = project_id("beta");
    std::int64_t c = project_id("Cee");
    filed(monday, monday + 1, a);
    filed(monday + 10, monday + 11, a); // two entries, rounded once as a group
    filed(monday + 100, monday + 1000, b); // 900
    filed(monday + 1000, monday + 1901, c); // 901
    // With 15-minute steps each project is rounded once. Alpha's two 1-second entries sum to 2 and
    // round to 900, tying beta. The tie goes by label bytes, where uppercase A sorts before
    // lowercase b. Cee's 901 rounds to 1800.
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + hour, ReportGrouping::Project, 15)),
        (Pairs { { "Cee", 1800 }, { "Alpha", 900 }, { "beta", 900 } }));
    EXPECT_EQ(pairs(report_rows(store(), monday, monday + hour, ReportGrouping::Project, 1)),
        (Pairs { { "Cee", 901 }, { "beta", 900 }, { "Alpha", 2 } }));
}

TEST_F(Reports, DayLabelsJoinTheSameDateOfTwoYearsAndIgnoreTheLocale)
{
    filed(monday + 100, monday + 200, std::nullopt);
    filed(monday_2014 + 100, monday_2014 + 150, std::nullopt);
    const Pairs expected { { "Mon Jul 14", 150 } };
    // The range spans both years. The label carries no year, so the two entries share one row: 100
    // + 50.
    EXPECT_EQ(pairs(report_rows(store(), monday_2014, monday + 86'400, ReportGrouping::Day, 1)), expected);
    // The toolkit may switch the process locale; labels stay English when it does.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    // Locales the machine lacks make setlocale return null and are skipped.
    for (const char* locale : { "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8" })
        if (std::setlocale(LC_ALL, locale)) {
            EXPECT_EQ(pairs(report_rows(store(), monday_2014, monday + 86'400, ReportGrouping::Day, 1)), expected) << locale;
            // Hours must keep a dot as decimal sign under every locale: 100 s gives 0.03.
            EXPECT_NE(export_entries_csv(store(), monday, monday + 86'400, 1).find(",100,0.03,"), std::string::npos) << locale;
        }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(Reports, DayLabelsFollowLocalMidnightAcrossAClockChange)
{
    // A POSIX TZ rule with summer time, so day labels must split at local midnight rather than at
    // a fixed offset.
    ScopedEnv berlin("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    // 23:30 and 00:30 around the two midnights of the day the clocks go forward.
    for (std::int64_t start : { 1'743'287'400, 1'743'291'000, 1'743'370'200, 1'743'373'800 })
        filed(start, start + 100, std::nullopt);
    // Sorted by total: the 200-second day first, then the two 100-second days by label bytes.
    EXPECT_EQ(pairs(report_rows(store(), 1'743'200'000, 1'743'400'000, ReportGrouping::Day, 1)),
        (Pairs { { "Sun Mar 30", 200 }, { "Mon Mar 31", 100 }, { "Sat Mar 29", 100 } }));
    // Skips the 59-byte header to check that the row's date and times are written in the zone set
    // above.
    EXPECT_EQ(export_entries_csv(store(), 1'743'291'000, 1'743'291'100, 1).substr(59, 30), "2025-03-30,00:30:00,00:31:40,1");
}

TEST_F(Reports, TopAppsCountWholeCapturedChunks)
{
    std::int64_t from = monday + 10 * hour;
    filed(from - 600, from + 1200, std::nullopt, std::nullopt, "Editor"); // all 1800 s
    filed(from + 1200, from + 2000, std::nullopt, std::nullopt, "Browser");
    filed(from + 2000, from + 1000, std::nullopt, std::nullopt, "Mail"); // 0 s
    filed(from + 2000, from + 2100, std::nullopt, std::nullopt, "", "", "idle");
    filed(from + 2100, from + 2200, std::nullopt, std::nullopt, ""); // no app name
    EXPECT_TRUE(add_manual_entry(store(), from + 3000, from + 3500, "call", std::nullopt, std::nullopt));
    // Whole chunks count, not clipped: Editor keeps all 1800 s though it starts before from. Mail,
    // ending before it starts, counts 0 rather than a negative value. Idle, nameless and
    // hand-added time are left out, so three apps remain.
    auto apps = top_apps(store(), from, from + hour, 12);
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].app, "Editor");
    EXPECT_EQ(apps[0].seconds, 1800);
    EXPECT_EQ(apps[1].app, "Browser");
    EXPECT_EQ(apps[2].app, "Mail");
    EXPECT_EQ(apps[2].seconds, 0);
    // The last argument caps how many apps come back.
    EXPECT_EQ(top_apps(store(), from, from + hour, 1).size(), 1u);
}

TEST_F(Reports, ProjectTotalsClipCountCapturedTimeAndNeverSubtract)
{
    std::int64_t acme = project_id("Acme");
    std::int64_t beta = project_id("Beta");
    std::int64_t gone = project_id("Gone");
    std::int64_t from = monday + 10 * hour;
    filed(from - 600, from + 1200, acme); // 1200 inside
    filed(from + 1500, from + 1300, acme); // ends before it starts: adds nothing
    filed(from + 2000, from + 4000, beta); // 1600 inside
    filed(from + 100, from + 200, gone);
    EXPECT_TRUE(add_manual_entry(store(), from + 100, from + 900, "call", beta, std::nullopt));
    filed(from + 100, from + 900, std::nullopt);
    ASSERT_TRUE(delete_project(store(), gone));
    // Beta's chunk is clipped to 1600 s inside the hour, and its 800-second hand entry adds
    // nothing because only captured time counts. The deleted project's chunk and the unfiled one
    // appear in no total. Acme's reversed chunk adds nothing instead of subtracting.
    auto totals = project_totals(store(), from, from + hour);
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0].name, "Beta");
    EXPECT_EQ(totals[0].seconds, 1600);
    EXPECT_EQ(totals[1].name, "Acme");
    EXPECT_EQ(totals[1].seconds, 1200);
}

TEST_F(Reports, EntriesCsvByteForByte)
{
    std::int64_t acme = project_id("Acme \"West\"");
    std::int64_t task = task_id(acme, "=SUM(A1)");
    std::int64_t day = monday;
    filed(day + 9 * hour, day + 9 * hour + 450, acme, task, "Editor", "a, \"quoted\"\ntitle");
    filed(day + 10 * hour, day + 10 * hour + 5400, std::nullopt, std::nullopt, "Browser", "-1 +1 @me");
    EXPECT_TRUE(add_manual_entry(store(), day + 23 * hour + 1800, day + 24 * hour + 1800, "\ttabbed", acme, std::nullopt));
    filed(day + 12 * hour, day + 12 * hour + 61, std::nullopt, std::nullopt, "Mail", "short");
    filed(day + 13 * hour, day + 13 * hour + 10, std::nullopt, std::nullopt, "", "", "idle");

    // Texts are quoted with inner quotes doubled. Those starting with =, -, + or @, or with a tab,
    // get a leading apostrophe, so a spreadsheet won't read them as formulas. Hours keep two
    // decimals: 450 s gives 0.12 and 61 s gives 0.02. Rows come by start, so the hand entry from
    // 23:30 comes last, with its end written as 00:30:00 and no date. Idle is left out.
    const std::string expected
        = "date,start,end,seconds,hours,project,task,app,title,source\n"
          "2025-07-14,09:00:00,09:07:30,450,0.12,\"Acme \"\"West\"\"\",\"'=SUM(A1)\",\"Editor\",\"a, "
          "\"\"quoted\"\"\ntitle\",captured\n"
          "2025-07-14,10:00:00,11:30:00,5400,1.50,\"\",\"\",\"Browser\",\"'-1 +1 @me\",captured\n"
          "2025-07-14,12:00:00,12:01:01,61,0.02,\"\",\"\",\"Mail\",\"short\",captured\n"
          "2025-07-14,23:30:00,00:30:00,3600,1.00,\"Acme \"\"West\"\"\",\"\",\"Added by hand\",\"'\ttabbed\",by hand\n";
    EXPECT_EQ(export_entries_csv(store(), day, day + 2 * 86'400, 1), expected);
    // Pins the header length that the clock-change test skips with substr.
    EXPECT_EQ(std::string("date,start,end,seconds,hours,project,task,app,title,source\n").size(), 59u);

    // Rounding changes only the seconds and hours columns of each row: 61 s with 15-minute steps
    // gives 900 and 0.25, while start and end stay as recorded.
    std::string rounded = export_entries_csv(store(), day + 12 * hour, day + 12 * hour + 100, 15);
    EXPECT_EQ(rounded,
        "date,start,end,seconds,hours,project,task,app,title,source\n"
        "2025-07-14,12:00:00,12:01:01,900,0.25,\"\",\"\",\"Mail\",\"short\",captured\n");

    // With every row inside that range, exporting everything gives the same bytes.
    EXPECT_EQ(export_all_csv(store()), expected);
}

TEST_F(Reports, GroupedCsvByteForByte)
{
    std::int64_t acme = project_id("Acme");
    filed(monday, monday + 450, acme);
    filed(monday + 450, monday + 500, std::nullopt, std::nullopt, "@evil");
    // Grouped export has a header naming the grouping and a quoted label per row. 450 + 50 is 500
    // s, written as 0.14 hours.
    EXPECT_EQ(export_report_csv(store(), monday, monday + 86'400, ReportGrouping::Day, 1),
        "day,seconds,hours\n\"Mon Jul 14\",500,0.14\n");
    // Each group rounds up to 900 on its own, and the equal totals are ordered by label.
    EXPECT_EQ(export_report_csv(store(), monday, monday + 86'400, ReportGrouping::Project, 15),
        "project,seconds,hours\n\"Acme\",900,0.25\n\"Not filed\",900,0.25\n");
    // The app label starting with @ gets the apostrophe as in entry exports.
    EXPECT_EQ(export_report_csv(store(), monday, monday + 86'400, ReportGrouping::App, 1),
        "app,seconds,hours\n\"Editor\",450,0.12\n\"'@evil\",50,0.01\n");
    EXPECT_EQ(export_report_csv(store(), monday, monday + 86'400, ReportGrouping::Task, 1).substr(0, 19), "task,seconds,hours\n");
}

TEST_F(Reports, EverythingCsvOfAnEmptyStoreIsTheHeader)
{
    // The header is written even when there are no rows.
    EXPECT_EQ(export_all_csv(store()), "date,start,end,seconds,hours,project,task,app,title,source\n");
    // Idle time alone is not exported either.
    filed(100, 200, std::nullopt, std::nullopt, "", "", "idle");
    EXPECT_EQ(export_all_csv(store()), "date,start,end,seconds,hours,project,task,app,title,source\n");
}

TEST(CsvQuote, DoublesQuotesOnly)
{
    // Doubles inner quotes but leaves commas and newlines as they are and adds no surrounding
    // quotes. The exports add those quotes around each field.
    EXPECT_EQ(csv_quote("a \"b\", c\nd"), "a \"\"b\"\", c\nd");
    EXPECT_EQ(csv_quote(""), "");
}

TEST_F(Reports, TheRecordersUpdateNeverWaitsOutWhileReportsRun)
{
    // One transaction around the 3000 inserts keeps the setup to a single commit.
    ASSERT_TRUE(store().execute("BEGIN"));
    for (int i = 0; i < 3000; ++i)
        filed(monday + i * 10, monday + i * 10 + 9, std::nullopt, std::nullopt, i % 2 ? "Editor" : "Browser");
    ASSERT_TRUE(store().execute("COMMIT"));
    std::atomic<bool> stop { false };
    std::atomic<int> reports { 0 };
    // The window thread opens its own connection and runs app reports in a loop until told to
    // stop, each time expecting the two apps.
    std::thread window([&] {
        auto reader = Store::open();
        ASSERT_TRUE(reader);
        while (!stop.load()) {
            EXPECT_EQ(report_rows(*reader, monday, monday + 86'400, ReportGrouping::App, 1).size(), 2u);
            ++reports;
        }
    });
    // A separate connection for the recorder, so its writes contend with the reader's queries as
    // two connections would.
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    auto id = insert_captured_chunk(*recorder, monday + 50'000, monday + 50'001, "/usr/bin/editor", "Editor", "x", "activity");
    ASSERT_TRUE(id);
    // Single-row updates as the recorder's pass makes them, until the reports have run a while.
    std::int64_t end = monday + 50'001;
    int updates = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until both at least 20 reports and 200 updates have happened, with a 20-second cap. A
    // stall then fails the final check instead of hanging, and any refused update fails at once
    // with the store's error.
    while ((reports.load() < 20 || updates < 200) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(extend_chunk_from(*recorder, *id, end, end + 1)) << recorder->last_error();
        ++end;
        ++updates;
    }
    // Stop is set before join, otherwise the reader loop would never end.
    stop = true;
    window.join();
    EXPECT_GE(reports.load(), 20);
}
