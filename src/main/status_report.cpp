#include "main/status_report.h"

#include "base/durations.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "capture/probes.h"
#include "capture/recorder.h"
#include "db/chunk_ranges.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd";

// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: marks and embeddings that would reorder the rest
// of a terminal line.
bool is_direction_control(std::string_view bytes)
{
    if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xE2)
        return false;
    auto second = static_cast<unsigned char>(bytes[1]);
    auto third = static_cast<unsigned char>(bytes[2]);
    if (second == 0x80)
        return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
    return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

// "on" only while a recorder holds the lock; the pause setting says PAUSED whatever runs.
std::string recording_state(Store& store, const std::filesystem::path& folder)
{
    if (store.setting_or("paused", "0") == "1")
        return "PAUSED";
    auto held = recording_lock_held(recording_lock_path(folder));
    if (!held)
        return format_text("off ({})", held.error());
    return *held ? "on" : "off (no recorder is running)";
}

}

std::string printable_text(std::string_view text)
{
    std::string clean = sanitize_utf8(text);
    std::string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        auto byte = static_cast<unsigned char>(clean[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += replacement;
        } else if (byte == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xA0) {
            out += replacement; // U+0080 to U+009F
            ++i;
        } else if (is_direction_control(std::string_view(clean).substr(i, 3))) {
            out += replacement;
            i += 2;
        } else {
            out += clean[i];
        }
    }
    return out;
}

std::string pad_to_width(std::string_view text, std::size_t width)
{
    std::string out(text);
    for (std::size_t count = character_count(text); count < width; ++count)
        out += ' ';
    return out;
}

std::string status_report(Store& store, const std::filesystem::path& folder, std::int64_t now)
{
    DayBounds today = local_day_bounds_at(now, 0);
    std::vector<TimeChunk> chunks = chunks_in_range(store, today.start, today.end);
    std::int64_t recorded = 0;
    for (const TimeChunk& chunk : chunks)
        if (is_work(chunk.kind) && chunk.end > chunk.start)
            recorded += chunk.end - chunk.start;

    std::string report = "Quillmark\n";
    report += format_text("  desktop        : {}\n", is_wayland() ? "Wayland" : "X11");
    if (is_wayland())
        report
            += format_text("  can see windows: {}\n", extension_answers() ? "yes" : "NO. Open Quillmark and press Turn it on.");
    else
        report += "  can see windows: yes\n";
    report += format_text("  recording      : {}\n", recording_state(store, folder));
    report += format_text("  recorded today : {} in {} slices\n", format_duration(recorded), chunks.size());
    for (const AppTotal& app : top_apps(store, today.start, today.end, 5))
        report += format_text("      {} {}\n", pad_to_width(printable_text(app.app), 22), format_duration(app.seconds));
    report += format_text("  your day lives : {}\n", folder.string());
    return report;
}
