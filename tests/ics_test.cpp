/*
 * Tests the ICS parser, its reader for time values, the calendar-file finder and the Unicode
 * helpers they use. Parsing tests run with TZ set to a rule string for central European time,
 * through the InTestZone fixture or ScopedZone, and call tzset so the C library's local time
 * follows it; expected instants are written as UTC with utc(). Table-driven cases carry a reason
 * string that SCOPED_TRACE or a streamed message adds to any failure. The file-finding tests build
 * files under a home of their own and compare names taken relative to it.
 */
#include "base/text.h"
#include "base/unicode.h"
#include "ics/ics.h"
#include "support/support.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Central European time with its clock changes: 2026-03-29 02:00 -> 03:00, 2026-10-25 03:00 -> 02:00.
// A rule string, so the tests need no time-zone database.
constexpr const char* test_zone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for each test: the member builds its ScopedEnv when the fixture is made, SetUp calls
// tzset so local-time conversions read it, and TearDown ends the ScopedEnv before calling tzset
// again, so the next test sees TZ as it then stands.
class InTestZone : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override
    {
        m_zone.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> m_zone { std::in_place, "TZ", test_zone };
};

// Seconds since the epoch for a UTC calendar time, with no zone involved since timegm reads the
// fields as UTC; for example utc(2026, 6, 15, 9, 0) is 1781514000, which is 11:00 local summer
// time in the test zone.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&parts));
}

// Reads a sample calendar file from the ics folder under the test data path.
std::string data_file(const std::string& name)
{
    return read_file(fs::path(QUILLMARK_TEST_DATA) / "ics" / name);
}

}

// Lets GoogleTest print a meeting as its title, UID, start and end when an expected list differs,
// instead of as raw bytes.
void PrintTo(const IcsMeeting& meeting, std::ostream* out)
{
    *out << "{\"" << meeting.title << "\", \"" << meeting.uid << "\", " << meeting.start << ", " << meeting.end << "}";
}

namespace {

// One sample file and the meetings it must parse to, in order.
struct FileCase {
    const char* file;
    std::vector<IcsMeeting> meetings;
};

}

using ParseIcs = InTestZone;

TEST_F(ParseIcs, ReadsEachFileOfTheTable)
{
    // 09:00 UTC on 15 June 2026; many rows start then and last the default hour, ending at nine +
    // 3600.
    const std::int64_t nine = utc(2026, 6, 15, 9, 0);
    // Several rows show the defaults at work: a meeting with no SUMMARY is titled Meeting, and one
    // with no UID gets its start and end seconds joined by a hyphen, so an hour from nine reads
    // 1781514000-1781517600. The web calendar export has one UID twice, the second for the moved
    // stand-up, and both meetings come back.
    const FileCase cases[] = {
        { "folded_crlf.ics",
            {
                { "Quarterly planning with the platform team and guests", "folded-1", nine, utc(2026, 6, 15, 9, 30) },
                { "Second", "folded-2", utc(2026, 6, 15, 10, 0), utc(2026, 6, 15, 11, 0) },
            } },
        { "lf_only.ics", { { "Lunch talk", "lf-1", utc(2026, 6, 15, 12, 0), utc(2026, 6, 15, 12, 30) } } },
        { "escapes.ics",
            {
                { "Budget, Q3; final review", "esc-1", nine, nine + 3600 },
                { "C:\\new folder \\x\\", "esc-2", nine, nine + 3600 },
                { "Meeting", "esc-3", nine, nine + 3600 },
            } },
        { "date_forms.ics",
            {
                { "Stand-up", "date-time-parameter", utc(2026, 6, 15, 8, 0), utc(2026, 6, 15, 8, 30) },
                { "Second start wins", "date-then-time", utc(2026, 6, 15, 14, 0), utc(2026, 6, 15, 15, 0) },
                { "The quoted colon stays in the parameter", "quoted-colon", utc(2026, 6, 15, 8, 0), utc(2026, 6, 15, 9, 0) },
            } },
        { "local_times.ics",
            {
                { "Local summer", "local-summer", utc(2026, 6, 15, 8, 0), utc(2026, 6, 15, 9, 0) },
                { "Zone applied", "tzid-applied", utc(2026, 1, 15, 15, 0), utc(2026, 1, 15, 15, 30) },
                // 02:30 is skipped: it reads as 03:30 summer time; 02:30 is shown twice: its first showing.
                { "In the skipped hour", "skipped-hour", utc(2026, 3, 29, 1, 30), utc(2026, 3, 29, 2, 0) },
                { "In the repeated hour", "repeated-hour", utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 3, 0) },
                { "Rescued by the second start", "skipped-then-readable", utc(2026, 3, 29, 1, 30), utc(2026, 3, 29, 2, 30) },
                { "End in the gap moves forward with it", "skipped-end", utc(2026, 3, 29, 0, 30), utc(2026, 3, 29, 1, 15) },
            } },
        { "defaults.ics",
            {
                { "Meeting", format_text("{}-{}", nine, nine + 3600), nine, nine + 3600 },
                { "Meeting", format_text("{}-{}", nine, nine + 900), nine, nine + 900 },
                { "Event title", "alarm-summary", nine, nine + 3600 },
                { "Meeting", "duration-only", nine, nine + 3600 },
            } },
        { "blocks.ics",
            {
                { "Lower-case blocks", "lower-case", nine, nine + 3600 },
                { "Meeting", "second-begin", utc(2026, 6, 15, 11, 0), utc(2026, 6, 15, 12, 0) },
            } },
        { "web_calendar_export.ics",
            {
                { "Team stand-up", "3k9v0q1hq2j8c5t0e7m4bdn6sa@example.org", utc(2026, 12, 7, 8, 30), utc(2026, 12, 7, 8, 45) },
                { "Design review: calendar import, phase 2 with the platform team and the design group",
                    "7h2m5k8p1r4t6v9x0z3b@example.org", utc(2026, 12, 8, 13, 0), utc(2026, 12, 8, 14, 0) },
                { "Team stand-up (moved)", "3k9v0q1hq2j8c5t0e7m4bdn6sa@example.org", utc(2026, 12, 9, 15, 0),
                    utc(2026, 12, 9, 16, 0) },
            } },
        { "desktop_mail_export.ics",
            {
                { "Budget review Q1",
                    "040000008200E00074C5B7101A82E00800000000B0B8F1C2D371DB01000000000000000"
                    "010000000A1B2C3D4E5F60718293A4B5C6D7E8F90",
                    utc(2026, 12, 15, 13, 0), utc(2026, 12, 15, 14, 0) },
                { "1:1 Dana / Robin", "1A2B3C4D-0001-4000-8000-00AA00BB00CC", utc(2026, 12, 16, 8, 0), utc(2026, 12, 16, 8, 30) },
            } },
        { "web_calendar_email_reminder.ics",
            {
                { "Quarterly review", "5t8m2k4q9w1e3r6y0u7i@example.org", utc(2026, 12, 3, 9, 0), utc(2026, 12, 3, 10, 0) },
                { "Lunch with the new team", "9a8s7d6f5g4h3j2k1l0z@example.org", utc(2026, 12, 4, 13, 0),
                    utc(2026, 12, 4, 14, 0) },
            } },
        { "mail_quoted_tzid.ics",
            { { "Revis\u00e3o de metas",
                "040000008200E00074C5B7101A82E008000000005A1E7C2B9F6DDB01000000000000000"
                "010000000C0FFEE00C0FFEE00C0FFEE00C0FFEE00",
                utc(2026, 12, 10, 9, 0), utc(2026, 12, 10, 10, 0) } } },
        { "other_zone.ics",
            {
                { "Call with the New York office", "ny-winter@example.org", utc(2026, 12, 10, 14, 30), utc(2026, 12, 10, 15, 0) },
                { "Summer call with the New York office", "ny-summer@example.org", utc(2026, 7, 10, 13, 30),
                    utc(2026, 7, 10, 14, 0) },
                { "Hand-over to Bengaluru", "kolkata@example.org", utc(2026, 12, 11, 9, 30), utc(2026, 12, 11, 10, 0) },
            } },
        { "windows_zone_names.ics",
            {
                { "Supplier check-in",
                    "040000008200E00074C5B7101A82E00800000000D1E2F3A4B5C6DB01000000000000000"
                    "0100000001122334455667788",
                    utc(2026, 12, 15, 1, 0), utc(2026, 12, 15, 2, 0) },
                { "Board prep",
                    "040000008200E00074C5B7101A82E00800000000E2F3A4B5C6D7DB01000000000000000"
                    "01000000099AABBCCDDEEFF00",
                    utc(2026, 7, 15, 13, 30), utc(2026, 7, 15, 14, 0) },
            } },
        { "unknown_zone.ics",
            {
                { "Planning at head office", "unknown-zone@example.org", utc(2026, 12, 16, 9, 0), utc(2026, 12, 16, 10, 0) },
                { "Rover window", "unknown-quoted-zone@example.org", utc(2026, 6, 16, 8, 0), utc(2026, 6, 16, 9, 0) },
            } },
    };
    // Vector equality, so each file must give its meetings in the listed order, with no more and
    // no fewer.
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(parse_ics(data_file(c.file)), c.meetings);
    }
}

namespace {

// The machine's clock in a zone given by its rules, for one test.
class ScopedZone {
public:
    // Sets TZ for one scope and calls tzset on entry and, once the variable is given back, on
    // exit, so parse_ics converts local times by these rules only inside the scope.
    explicit ScopedZone(const char* rules) : m_zone(std::in_place, "TZ", rules) { tzset(); }
    ~ScopedZone()
    {
        m_zone.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> m_zone;
};

}

// A local time the clock skips moves forward by the gap's length and one it shows twice is its first showing, so
// no meeting is lost on the days the clocks change; times with a TZID follow the same rule in their own zone.
TEST(ParseIcsAtClockChanges, MovesThroughGapsAndTakesTheFirstOfTwoShowings)
{
    // Worked case: in Berlin 02:30 on 29 March does not exist, so it moves forward by the one-hour
    // gap to 03:30 summer time, which is 01:30 UTC; 02:30 on 25 October happens twice and the
    // first showing, in summer time, is 00:30 UTC. The rows with zoned- UIDs carry a TZID and test
    // the same rules in the named zone.
    const struct {
        const char* file;
        const char* rules; // the zone's rules as a TZ value, so no time-zone database is needed
        std::vector<IcsMeeting> meetings;
    } cases[] = {
        { "clock_changes_berlin.ics", "CET-1CEST,M3.5.0,M10.5.0/3",
            {
                { "Starts in the skipped hour", "berlin-gap", utc(2026, 3, 29, 1, 30), utc(2026, 3, 29, 2, 0) },
                // Its start moves onto its end: it keeps the hour it was written with.
                { "An hour from the skipped half hour", "berlin-gap-hour", utc(2026, 3, 29, 1, 30),
                    utc(2026, 3, 29, 2, 30) },
                { "Ends in the skipped hour", "berlin-gap-end", utc(2026, 3, 29, 0, 30), utc(2026, 3, 29, 1, 15) },
                { "Starts in the skipped hour without an end", "berlin-gap-no-end", utc(2026, 3, 29, 1, 15),
                    utc(2026, 3, 29, 2, 15) },
                { "Starts in the repeated hour", "berlin-overlap", utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 2, 30) },
                { "Ends in the repeated hour", "berlin-overlap-end", utc(2026, 10, 24, 23, 30), utc(2026, 10, 25, 0, 45) },
                { "Starts in Berlin's skipped hour", "zoned-berlin-gap", utc(2026, 3, 29, 1, 30), utc(2026, 3, 29, 2, 0) },
                { "Starts in Berlin's repeated hour", "zoned-berlin-overlap", utc(2026, 10, 25, 0, 30),
                    utc(2026, 10, 25, 2, 30) },
            } },
        { "clock_changes_new_york.ics", "EST5EDT,M3.2.0,M11.1.0",
            {
                { "Inside the repeated hour", "new-york-overlap", utc(2026, 11, 1, 5, 30), utc(2026, 11, 1, 5, 45) },
                { "From the repeated hour to after it", "new-york-overlap-across", utc(2026, 11, 1, 5, 30),
                    utc(2026, 11, 1, 7, 30) },
                { "Starts in the skipped hour", "new-york-gap", utc(2026, 3, 8, 7, 30), utc(2026, 3, 8, 8, 0) },
                { "Inside New York's repeated hour", "zoned-new-york-overlap", utc(2026, 11, 1, 5, 30), utc(2026, 11, 1, 5, 45) },
            } },
        { "clock_changes_santiago.ics", "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
            {
                { "At the midnight the clock skips", "santiago-gap", utc(2026, 9, 6, 4, 0), utc(2026, 9, 6, 4, 30) },
                { "At midnight after the clock went back", "santiago-fall-back-midnight", utc(2026, 4, 5, 4, 0),
                    utc(2026, 4, 5, 5, 0) },
                { "In the repeated hour before midnight", "santiago-overlap", utc(2026, 4, 5, 2, 30), utc(2026, 4, 5, 4, 0) },
                { "At Santiago's skipped midnight", "zoned-santiago-gap", utc(2026, 9, 6, 4, 0), utc(2026, 9, 6, 4, 30) },
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The text is read once and parsed under two machine zones.
        const std::string text = data_file(c.file);
        {
            // Kept to its own block so its TZ is given back before the UTC0 zone below is set.
            ScopedZone zone(c.rules);
            EXPECT_EQ(parse_ics(text), c.meetings);
        }
        // On a machine elsewhere, the times with a TZID still land on the same instants.
        ScopedZone elsewhere("UTC0");
        // Local times without a TZID are read in the machine's zone and so shift under UTC0; only
        // the zoned- meetings are compared, and they must keep the instants from the table.
        std::vector<IcsMeeting> zoned;
        for (const IcsMeeting& meeting : parse_ics(text))
            if (meeting.uid.starts_with("zoned-"))
                zoned.push_back(meeting);
        std::vector<IcsMeeting> expected;
        for (const IcsMeeting& meeting : c.meetings)
            if (meeting.uid.starts_with("zoned-"))
                expected.push_back(meeting);
        EXPECT_EQ(zoned, expected);
    }
}

TEST_F(ParseIcs, ReadsTextWithoutLineFeedsAndOddPieces)
{
    // A DTSTART alone gives a one-hour meeting titled Meeting whose UID is its start and end
    // seconds joined by a hyphen.
    const std::int64_t nine = utc(2026, 6, 15, 9, 0);
    // One line only: nothing to open an event with.
    EXPECT_TRUE(parse_ics("BEGIN:VEVENT DTSTART:20260615T090000Z END:VEVENT").empty());
    // A first piece that begins with a blank is a line of its own, and opens the event once trimmed.
    EXPECT_EQ(parse_ics(" BEGIN:VEVENT\nDTSTART:20260615T090000Z\nEND:VEVENT"),
        (std::vector<IcsMeeting> { { "Meeting", format_text("{}-{}", nine, nine + 3600), nine, nine + 3600 } }));
    // Several carriage returns before the line feed all go; an empty piece is a line that a continuation extends.
    EXPECT_EQ(parse_ics("BEGIN:VEVENT\r\r\nUID:a\r\r\r\nDTSTART:20260615T090000Z\n\n SUMMARY:x\nEND:VEVENT\r"),
        (std::vector<IcsMeeting> { { "x", "a", nine, nine + 3600 } }));
    // END:VEVENT does not ask whether an event is open: a doubled one hands out the closed event again, which
    // storing by identity then ignores.
    EXPECT_EQ(parse_ics("END:VEVENT\nBEGIN:VEVENT\nUID:a\nDTSTART:20260615T090000Z\nEND:VEVENT\nEND:VEVENT\n").size(), 2u);
    // Non-ASCII letters that upper-case to ASCII ("ſ" is S) name properties and blocks like their ASCII twins.
    EXPECT_EQ(parse_ics("BEGIN:VEVENT\nſUMMARY:Long s\nDTSTART:20260615T090000Z\nEND:VEVENT\u3000\n"),
        (std::vector<IcsMeeting> { { "Long s", format_text("{}-{}", nine, nine + 3600), nine, nine + 3600 } }));
}

TEST_F(ParseIcs, BlocksInsideAnEventNeverSpeakForIt)
{
    const std::int64_t nine = utc(2026, 6, 15, 9, 0);
    // In the third case the DTEND sits inside the unclosed alarm and is ignored, so the event
    // keeps the default hour; in the fourth, the event with UID old never ends and only the new
    // one comes back.
    const struct {
        const char* text;
        std::vector<IcsMeeting> meetings;
        const char* why;
    } cases[] = {
        { "BEGIN:VEVENT\nUID:e\nDTSTART:20260615T090000Z\nSUMMARY:Own\nbegin:valarm\nSUMMARY:Alarm\nEND:VALARM\n"
          "END:VEVENT\n",
            { { "Own", "e", nine, nine + 3600 } }, "block lines in any case" },
        { "BEGIN:VEVENT\nUID:e\nDTSTART:20260615T090000Z\nEND:VALARM\nSUMMARY:Own\nEND:VEVENT\n",
            { { "Own", "e", nine, nine + 3600 } }, "an END without its BEGIN changes nothing" },
        { "BEGIN:VEVENT\nUID:e\nDTSTART:20260615T090000Z\nBEGIN:VALARM\nSUMMARY:Alarm\nDTEND:20260615T093000Z\n"
          "END:VEVENT\n",
            { { "Meeting", "e", nine, nine + 3600 } }, "an alarm left open still ends with its event" },
        { "BEGIN:VEVENT\nUID:old\nBEGIN:VALARM\nBEGIN:VEVENT\nUID:new\nDTSTART:20260615T090000Z\nEND:VEVENT\n",
            { { "Meeting", "new", nine, nine + 3600 } }, "a new event starts outside every block" },
    };
    // The why text is streamed into each failure to name the case.
    for (const auto& c : cases)
        EXPECT_EQ(parse_ics(c.text), c.meetings) << c.why;
}

// Only asks that no fatal test failure comes out of these inputs; the result for the binary text
// is not checked.
TEST_F(ParseIcs, SurvivesBinaryAndHugeInput)
{
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>((i * 7919) & 0xff);
    EXPECT_NO_FATAL_FAILURE(parse_ics(binary));
    // A title of 8 << 20 bytes, 8388608, must come back whole.
    std::string huge = "BEGIN:VEVENT\nSUMMARY:" + std::string(8 << 20, 'x') + "\nDTSTART:20260615T090000Z\nEND:VEVENT\n";
    auto meetings = parse_ics(huge);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title.size(), 8u << 20);
    // Each of the 200000 continuation lines unfolds to a single b once its leading blank is
    // dropped, so the title is a followed by 200000 b's, 200001 bytes.
    std::string continuations = "BEGIN:VEVENT\nSUMMARY:a";
    for (int i = 0; i < 200000; ++i)
        continuations += "\n b";
    continuations += "\nDTSTART:20260615T090000Z\nEND:VEVENT";
    meetings = parse_ics(continuations);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title.size(), 200001u);
}

// One call to parse_ics_time: its parameters and value, the kind it must return, the UTC seconds
// expected unless that kind is Invalid, and why.
struct TimeCase {
    const char* parameters;
    const char* value;
    IcsTimeKind kind;
    std::int64_t seconds;
    const char* why;
};

using ParseIcsTime = InTestZone;

TEST_F(ParseIcsTime, ReadsTheThreeFormsStrictly)
{
    // Local midnight starting 15 June in summer time, UTC+2, is 22:00 UTC on the 14th; a date-only
    // value becomes local midnight even under a TZID, as the New York date row shows with 23:00
    // UTC in winter.
    const std::int64_t june_midnight = utc(2026, 6, 14, 22, 0);
    // Worked rows: 11:00 with no zone is local summer time and gives 09:00 UTC; an unknown or
    // unusable TZID falls back to local wall time, so 10:00 in January gives 09:00 UTC; a trailing
    // Z overrides any TZID. The zone names are written in upper case and still resolve.
    const TimeCase cases[] = {
        { "", "20260615T090000Z", IcsTimeKind::DateTime, utc(2026, 6, 15, 9, 0), "UTC" },
        { "", "  20260615T090000Z\t", IcsTimeKind::DateTime, utc(2026, 6, 15, 9, 0), "value is trimmed" },
        { "VALUE=DATE-TIME", "20260615T090000Z", IcsTimeKind::DateTime, utc(2026, 6, 15, 9, 0), "DATE-TIME is no date" },
        { "", "20260615T110000", IcsTimeKind::DateTime, utc(2026, 6, 15, 9, 0), "local summer time" },
        { "", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 9, 0), "local winter time" },
        { "TZID=AMERICA/NEW_YORK", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 15, 0), "IANA zone, winter" },
        { "TZID=AMERICA/NEW_YORK", "20260715T100000", IcsTimeKind::DateTime, utc(2026, 7, 15, 14, 0), "IANA zone, summer" },
        { "TZID=US/PACIFIC", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 18, 0), "IANA alias" },
        { "X-A=1;TZID=\"ASIA/TOKYO\";X-B=\"a;b\"", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 1, 0),
            "quoted zone among other parameters" },
        { "TZID=GMT STANDARD TIME", "20260715T100000", IcsTimeKind::DateTime, utc(2026, 7, 15, 9, 0), "Windows name" },
        { "TZID=\"INDIA STANDARD TIME\"", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 4, 30),
            "quoted Windows name" },
        { "TZID=NOWHERE/ATLANTIS", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 9, 0),
            "unknown zone is local wall time" },
        { "TZID=\"(UTC-03:00) BRASILIA\"", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 9, 0),
            "display name is local wall time" },
        { "TZID=", "20260115T100000", IcsTimeKind::DateTime, utc(2026, 1, 15, 9, 0), "empty zone" },
        { "TZID=AMERICA/NEW_YORK", "20260115T100000Z", IcsTimeKind::DateTime, utc(2026, 1, 15, 10, 0), "UTC wins over the zone" },
        { "TZID=AMERICA/NEW_YORK", "20260115", IcsTimeKind::DateOnly, utc(2026, 1, 14, 23, 0), "a date stays local midnight" },
        { "TZID=AMERICA/NEW_YORK", "20260308T023000", IcsTimeKind::DateTime, utc(2026, 3, 8, 7, 30),
            "hour the zone skips moves forward by the gap" },
        { "TZID=AMERICA/NEW_YORK", "20261101T013000", IcsTimeKind::DateTime, utc(2026, 11, 1, 5, 30),
            "hour the zone repeats, first showing" },
        { "TZID=AMERICA/NEW_YORK", "20260329T023000", IcsTimeKind::DateTime, utc(2026, 3, 29, 6, 30),
            "the machine's skipped hour exists there" },
        { "", "20260615", IcsTimeKind::DateOnly, june_midnight, "bare date" },
        { "VALUE=DATE", "20260615", IcsTimeKind::DateOnly, june_midnight, "date parameter" },
        { "TZID=X;VALUE=DATE", "20260615", IcsTimeKind::DateOnly, june_midnight, "date parameter among others" },
        { "VALUE=DATE", "20260615T090000Z", IcsTimeKind::Invalid, 0, "date parameter demands a date" },
        { "", "20260329T023000", IcsTimeKind::DateTime, utc(2026, 3, 29, 1, 30), "skipped hour moves forward by the gap" },
        { "", "20261025T023000", IcsTimeKind::DateTime, utc(2026, 10, 25, 0, 30), "repeated hour, first showing" },
        { "", "20261025T025959", IcsTimeKind::DateTime, utc(2026, 10, 25, 0, 59, 59), "last second of the first showing" },
        { "", "20261025T013000", IcsTimeKind::DateTime, utc(2026, 10, 24, 23, 30), "just before the repeated hour" },
        { "", "20261025T030000", IcsTimeKind::DateTime, utc(2026, 10, 25, 2, 0), "just after the repeated hour" },
        { "", "20260329T030000", IcsTimeKind::DateTime, utc(2026, 3, 29, 1, 0), "first minute after the gap" },
        { "", "", IcsTimeKind::Invalid, 0, "empty" },
        { "", "Z", IcsTimeKind::Invalid, 0, "only Z" },
        { "", "20260615T090000z", IcsTimeKind::Invalid, 0, "lower-case z is not UTC" },
        { "", "2026615T090000Z", IcsTimeKind::Invalid, 0, "short date" },
        { "", "20260615T9000Z", IcsTimeKind::Invalid, 0, "short time" },
        { "", "20260615T090000ZZ", IcsTimeKind::Invalid, 0, "trailing text" },
        { "", "20260615 090000Z", IcsTimeKind::Invalid, 0, "blank for T" },
        { "", "20261315T090000Z", IcsTimeKind::Invalid, 0, "month 13" },
        { "", "20260230T090000Z", IcsTimeKind::Invalid, 0, "30 February" },
        { "", "20280229T090000Z", IcsTimeKind::DateTime, utc(2028, 2, 29, 9, 0), "leap day" },
        { "", "20260615T240000Z", IcsTimeKind::Invalid, 0, "hour 24" },
        { "", "20260615T090060Z", IcsTimeKind::Invalid, 0, "second 60" },
        { "", "+2026061T090000Z", IcsTimeKind::Invalid, 0, "sign" },
        { "", "2026061a", IcsTimeKind::Invalid, 0, "eight bytes that are no date" },
        { "", "00010101T000000Z", IcsTimeKind::DateTime, utc(1, 1, 1, 0, 0), "year one" },
        { "", "99991231T235959Z", IcsTimeKind::DateTime, utc(9999, 12, 31, 23, 59, 59), "last second" },
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.why);
        IcsTime time = parse_ics_time(c.parameters, c.value);
        EXPECT_EQ(time.kind, c.kind) << c.value;
        // The seconds of an Invalid result are not compared, so those rows give 0 there.
        if (c.kind != IcsTimeKind::Invalid) {
            EXPECT_EQ(time.seconds, c.seconds) << c.value;
        }
    }
}

// Gives each test a HOME of its own and unsets USERPROFILE for as long as the test runs.
class FindIcsFiles : public ::testing::Test {
protected:
    ScopedHome home;
    ScopedEnv no_profile { "USERPROFILE", std::nullopt };

    // Writes a one-line calendar file, creating the folders on its path, which the nested paths in
    // these tests rely on.
    void touch(const std::string& relative) { write_file(home.path() / relative, "BEGIN:VCALENDAR\n"); }
    // Names relative to the home, in the order find_ics_files returns them, so expectations read
    // as Desktop/a.ICS and the like.
    std::vector<std::string> found_names()
    {
        std::vector<std::string> names;
        for (const fs::path& path : find_ics_files())
            names.push_back(path.lexically_relative(home.path()).string());
        return names;
    }
};

// Only Desktop, Documents and Downloads are searched, without going into subfolders, and the
// extension matches in any case; a name that is only .ics is left out, while ..ics and a folder
// named old.ics are kept. Names sort byte-wise, so B.ics comes before a.ICS and the folders come
// in the order Desktop, Documents, Downloads.
TEST_F(FindIcsFiles, ListsTheThreeFoldersInPathOrderUpToTwelve)
{
    touch("Desktop/B.ics");
    touch("Desktop/a.ICS");
    touch("Desktop/.ics");
    touch("Desktop/notes.txt");
    touch("Desktop/deep/inner.ics");
    touch("Downloads/invite.Ics");
    touch("Documents/..ics");
    touch("Pictures/elsewhere.ics");
    fs::create_directories(home.path() / "Documents/old.ics");
    EXPECT_EQ(found_names(),
        (std::vector<std::string> {
            "Desktop/B.ics", "Desktop/a.ICS", "Documents/..ics", "Documents/old.ics", "Downloads/invite.Ics" }));

    // Fifteen more files make twenty, over the cap of twelve; with five names ahead of them, seven
    // slots remain and take m10 to m16, and the two-digit names keep byte order the same as number
    // order.
    for (int i = 0; i < 15; ++i)
        touch(format_text("Downloads/m{}.ics", 10 + i));
    auto names = found_names();
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[4], "Downloads/invite.Ics");
    EXPECT_EQ(names[5], "Downloads/m10.ics");
    EXPECT_EQ(names[11], "Downloads/m16.ics");
}

// A regular file named Downloads and a dangling symlink named Documents are both passed over
// without ending the listing.
TEST_F(FindIcsFiles, SkipsMissingFoldersAndFilesInTheirPlace)
{
    touch("Desktop/visible.ics");
    write_file(home.path() / "Downloads", "a file where the folder should be");
    fs::create_symlink(home.path() / "nowhere", home.path() / "Documents");
    EXPECT_EQ(found_names(), (std::vector<std::string> { "Desktop/visible.ics" }));
}

// Entries that cannot be opened as files still appear: a dangling link, a link to itself, a pipe,
// an unreadable file and a name that is not valid UTF-8, all sorted byte-wise with the plain file.
TEST_F(FindIcsFiles, ListsEntriesThatCannotBeOpenedLikeFiles)
{
    fs::path desktop = home.path() / "Desktop";
    touch("Desktop/plain.ics");
    fs::create_symlink(home.path() / "nowhere", desktop / "dangling.ics");
    fs::create_symlink(desktop / "loop.ics", desktop / "loop.ics");
    ASSERT_EQ(mkfifo((desktop / "pipe.ics").c_str(), 0600), 0);
    touch("Desktop/locked.ics");
    // No permissions at all, so the file cannot be read, yet it is still listed.
    fs::permissions(desktop / "locked.ics", fs::perms::none);
    touch("Desktop/caf\xe9.ics");
    EXPECT_EQ(found_names(),
        (std::vector<std::string> { "Desktop/caf\xe9.ics", "Desktop/dangling.ics", "Desktop/locked.ics", "Desktop/loop.ics",
            "Desktop/pipe.ics", "Desktop/plain.ics" }));
}

TEST(UnicodeHelpers, TrimAllWhiteSpaceAndCheckUtf8)
{
    EXPECT_EQ(trim_white_space("\t\r\n x \v\f"), "x");
    // Unicode blanks such as the no-break, em and ideographic spaces and the line separator are
    // trimmed at both ends, but one between letters stays.
    EXPECT_EQ(trim_white_space("\u00a0\u2003\u3000Meeting\u2028\u202f\u205f\u0085"), "Meeting");
    EXPECT_EQ(trim_white_space("a\u00a0b"), "a\u00a0b");
    EXPECT_EQ(trim_white_space("\u00e9"), "\u00e9") << "a letter whose bytes end like a blank's stays";
    // A cut-off multi-byte sequence is returned as it came.
    EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");
    EXPECT_EQ(trim_white_space(" \u200b "), "\u200b") << "a zero-width space is no white space";
    EXPECT_TRUE(is_valid_utf8("plain \u00e9\u20ac\U0001f600"));
    // None of these is valid UTF-8: they include a byte never used, an overlong form, a cut-off
    // sequence, an encoded surrogate, a value past the last code point and a stray continuation
    // byte.
    for (const char* bad : { "\xff", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80" })
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // ASCII runs are skipped a word at a time: what follows them, at any offset, is still checked.
    for (std::size_t run = 0; run <= 17; ++run) {
        const std::string ascii(run, 'x');
        EXPECT_TRUE(is_valid_utf8(ascii + "\u00e9\u20ac\U0001f600 12345678")) << run;
        for (const char* bad : { "\xff", "\xe2\x82", "\xed\xa0\x80", "\x80" }) {
            EXPECT_FALSE(is_valid_utf8(ascii + bad)) << run << " " << bad;
            EXPECT_FALSE(is_valid_utf8(ascii + bad + "and more ascii after")) << run << " " << bad;
        }
    }
    EXPECT_EQ(upper_text("dtstart;tzid=x"), "DTSTART;TZID=X");
    // Upper-casing goes beyond ASCII: the long s becomes S and the ff ligature becomes two
    // letters, FF.
    EXPECT_EQ(upper_text("\u017fummary \ufb00"), "SUMMARY FF");
}
