/*
 * Builds the CSV texts of the exports, then writes and removes their files in the store's folder.
 * The entry export walks visit_report_entries and turns each entry into a line of local date,
 * clock times, rounded seconds, hours and quoted texts; the report export writes one line per
 * report row. The full export covers the span from the earliest start to just past the latest end.
 * Writing and removing share one mutex, and a write keeps its file only while the chunk edit count
 * still equals the count taken when the text was read.
 */
#include "db/csv.h"
#include "base/files.h"
#include "base/text.h"
#include "base/local_time.h"
#include "db/reports_internal.h"

#include "base/files.h"
#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/edit_counter.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {
// The ten columns follow the order in which append_entry_line writes its fields.
constexpr std::string_view entries_header = "date,start,end,seconds,hours,project,task,app,title,source\n";

// Seconds as hours with two decimals, the same in every locale.
void append_hours(std::string& out, std::int64_t seconds)
{
    // std::to_chars ignores the locale, so the decimal point is always a dot; e.g. 5400 seconds is
    // written as 1.50.
    char buffer[64];
    auto written
        = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(seconds) / 3600.0, std::chars_format::fixed, 2);
    out.append(buffer, written.ptr);
}

// A text field in quotes. A leading character that a spreadsheet would run as a formula is
// neutralised with an apostrophe.
void append_text_field(std::string& out, std::string_view text)
{
    out += '"';
    // The apostrophe goes inside the quotes, before the text: =SUM(A1) is written as "'=SUM(A1)".
    if (!text.empty()
        && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        out += '\'';
    out += csv_quote(text);
    out += '"';
}

void append_entry_line(std::string& out, const ReportEntry& entry, std::int64_t rounding_minutes)
{
    // A negative length counts as zero before it is rounded to rounding_minutes.
    std::int64_t seconds = round_report_totals(std::max<std::int64_t>(0, entry.end - entry.start), rounding_minutes);
    out += local_date_text(entry.start);
    out += ',';
    out += local_clock_text(entry.start);
    out += ',';
    out += local_clock_text(entry.end);
    out += ',';
    out += std::to_string(seconds);
    out += ',';
    append_hours(out, seconds);
    out += ',';
    append_text_field(out, entry.project);
    out += ',';
    append_text_field(out, entry.task);
    out += ',';
    append_text_field(out, entry.app);
    out += ',';
    append_text_field(out, entry.title);
    out += ',';
    // Only manual chunks are marked by hand; every other kind is written as captured.
    out += entry.kind == chunk_kind::manual ? "by hand" : "captured";
    out += '\n';
}

std::optional<std::int64_t> read_single_integer(Store& store, std::string_view sql)
{
    Statement& read = store.prepared(sql);
    std::optional<std::int64_t> value;
    // MIN or MAX over an empty table gives one row holding null, so null and a failed step both
    // give none.
    if (read.step() && !read.column_is_null(0))
        value = read.column_int(0);
    read.reset();
    return value;
}
}

std::string csv_quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only double quotes change, each doubled: a"b becomes a""b. Commas and line breaks stay
        // as they are and are held by the enclosing quotes.
        if (c == '"')
            out += '"';
        out += c;
    }
    return out;
}

std::string export_entries_csv(Store& store, std::int64_t from, std::int64_t to, std::int64_t rounding_minutes)
{
    std::string out(entries_header);
    visit_report_entries(store, from, to, [&](ReportEntry&& entry) { append_entry_line(out, entry, rounding_minutes); });
    return out;
}

std::string export_report_csv(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes)
{
    // The first column is named by the grouping in lower case, followed by seconds and hours.
    std::string out = format_text("{},seconds,hours\n", lower_text(report_grouping_name(grouping)));
    for (const ReportRow& row : report_rows(store, from, to, grouping, rounding_minutes)) {
        append_text_field(out, row.label);
        out += ',';
        out += std::to_string(row.seconds);
        out += ',';
        append_hours(out, row.seconds);
        out += '\n';
    }
    return out;
}

std::string export_all_csv(Store& store)
{
    std::int64_t first = read_single_integer(store, first_start_sql).value_or(0);
    // One past the latest end, since the range is [from, to) and a chunk ending exactly at the
    // maximum must be inside.
    std::int64_t last = read_single_integer(store, last_end_sql).value_or(0) + 1;
    // No chunk at all gives first 0, and then the export is only the header.
    if (first == 0)
        return std::string(entries_header);
    // The full export passes 1 as rounding_minutes.
    return export_entries_csv(store, first, last, 1);
}

namespace {
// Held while an export is checked and written, and while the exports are removed.
std::mutex export_files;
}

std::expected<bool, std::string> write_export(
    Store& store, std::string_view file_name, std::string_view text, std::optional<std::int64_t> read_at)
{
    // The lock is held across both checks and the write, so remove_exports in this process cannot
    // run between them.
    std::lock_guard lock(export_files);
    auto unedited = [&] {
        const std::optional<std::int64_t> now = chunk_edit_count(store);
        return read_at && now && *now == *read_at;
    };
    // No read_at, or a count that cannot be read, also refuses the write.
    if (!unedited())
        return false;
    const std::filesystem::path path = store.folder() / file_name;
    if (auto written = write_private_file(path, text); !written)
        return std::unexpected(written.error());
    // Another program's erase while it was written may have removed the exports before this one was there.
    if (!unedited()) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::expected<void, std::string> remove_exports(const std::filesystem::path& folder)
{
    std::lock_guard lock(export_files);
    constexpr std::string_view names[] = { report_csv_name, entries_csv_name, all_csv_name };
    // A missing file (ENOENT) or a folder (EISDIR) counts as removed; any other failure stops the
    // removal and returns its error.
    auto removed = [&](const std::string& entry, std::string_view name) -> std::expected<void, std::string> {
        // A link in its place goes, never what it points to.
        if (::unlink((folder / entry).c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
            // errno is copied at once so that later calls cannot overwrite it before it is
            // formatted.
            const int error = errno;
            return std::unexpected(
                format_text("the export {} could not be removed: {} (os error {})", name, std::strerror(error), error));
        }
        return {};
    };
    // The three fixed names go first; the folder listing below then finds any leftover new files.
    for (std::string_view name : names)
        if (auto done = removed(std::string(name), name); !done)
            return done;
    // The new file of an export whose writer died before it was renamed into place holds the same titles.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    // A folder that cannot be listed ends the removal without error, once the fixed names are
    // gone.
    if (!listing)
        return {};
    while (const dirent* entry = readdir(listing.get())) {
        const std::string entry_name = entry->d_name;
        // Every entry in the folder is tested against all three names with is_replacement_of.
        for (std::string_view name : names)
            if (is_replacement_of(entry_name, name))
                if (auto done = removed(entry_name, name); !done)
                    return done;
    }
    return {};
}
