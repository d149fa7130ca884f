#include "base/text.h"
#include "ics/ics.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// A calendar export of the usual shape: folded attendee lines, escaped descriptions, alarms, and a mix of
// UTC, local and all-day times. About 500 bytes per event.
std::string calendar_text(int events)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillmark bench//EN\r\n";
    for (int i = 0; i < events; ++i) {
        int day = 1 + i % 28;
        int hour = 8 + i % 9;
        text += "BEGIN:VEVENT\r\n";
        if (i % 10 == 9) {
            text += format_text("DTSTART;VALUE=DATE:202603{}\r\n", day < 10 ? format_text("0{}", day) : format_text("{}", day));
        } else if (i % 2 == 0) {
            text += format_text("DTSTART:202605{}T{}0000Z\r\nDTEND:202605{}T{}3000Z\r\n", 10 + day % 18, 10 + hour % 10,
                10 + day % 18, 10 + hour % 10);
        } else {
            text += format_text("DTSTART;TZID=Europe/Berlin:202606{}T{}0000\r\n", 10 + day % 18, 10 + hour % 10);
        }
        text += format_text("UID:event-{}-b7c1d2e3f4a5@example.org\r\n", i);
        text += format_text("SUMMARY:Planning session {}\\, team \\; follow-up\\nsecond line\r\n", i);
        text += "DESCRIPTION:Agenda: review the open items\\, agree on owners\\, and set the ne\r\n"
                " xt date. Dial-in details follow in the invitation.\\n\\nNotes from last tim\r\n"
                " e are in the shared folder.\r\n";
        text += "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Dana Ex\r\n"
                " ample;X-NUM-GUESTS=0:mailto:dana@example.org\r\n";
        text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    return text;
}

void BM_parse_ics_5mb_10000_events(benchmark::State& state)
{
    const std::string text = calendar_text(10000);
    std::size_t meetings = 0;
    for (auto _ : state) {
        auto parsed = parse_ics(text);
        meetings = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["megabytes"] = static_cast<double>(text.size()) / 1e6;
    state.counters["meetings"] = static_cast<double>(meetings);
}
BENCHMARK(BM_parse_ics_5mb_10000_events)->Unit(benchmark::kMillisecond);

}
