/*
 * Supplies the Reports tab's texts and the logic behind its controls and exports, with no ImGui
 * calls. Label helpers map presets, groupings and rounding increments to combo items and summary
 * text, and choose_rounding writes the "increment" setting. start_export runs one job per
 * ExportKind slot on a Store connection of its own. Within that job, run_export reads the CSV text
 * and writes it, reading again when the edit count changed in between. take_export_outcomes,
 * polled by the window, moves finished results onto app.status.
 */
#include "screens/report_actions.h"

#include "base/local_time.h"
#include "base/text.h"
#include "db/csv.h"
#include "db/edit_counter.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"

#include <cmath>

std::string_view range_preset_label(RangePreset preset)
{
    switch (preset) {
    case RangePreset::Today:
        return "Today";
    case RangePreset::Yesterday:
        return "Yesterday";
    case RangePreset::Last7Days:
        return "Last 7 days";
    case RangePreset::Last30Days:
        return "Last 30 days";
    case RangePreset::ThisMonth:
        return "This month";
    case RangePreset::Custom:
        break;
    }
    return "Custom";
}

std::vector<std::string> group_by_items()
{
    std::vector<std::string> items;
    // The listed order matches ReportGrouping, so a combo index converts straight back to the
    // enum.
    for (ReportGrouping grouping : { ReportGrouping::Project, ReportGrouping::Task, ReportGrouping::App, ReportGrouping::Day })
        items.emplace_back(report_grouping_name(grouping));
    return items;
}

std::vector<std::string> rounding_items()
{
    std::vector<std::string> items;
    // Items follow rounding_increments, so a chosen index maps back through
    // rounding_increments[index].
    for (std::int64_t increment : rounding_increments)
        items.push_back(rounding_text(increment));
    return items;
}

std::string rounding_text(std::int64_t increment)
{
    // Any increment other than 1 reads "{} min", including one outside the choices: 20 gives "20
    // min".
    return increment == 1 ? std::string("Exact time") : format_text("{} min", increment);
}

std::optional<std::size_t> rounding_item_of(std::int64_t increment)
{
    // Returns nothing for a stored increment that is not one of the choices.
    for (std::size_t index = 0; index < rounding_increments.size(); ++index)
        if (rounding_increments[index] == increment)
            return index;
    return std::nullopt;
}

void choose_rounding(Store& store, std::int64_t read, std::int64_t chosen, std::string& status)
{
    // Skips the write when the choice equals the increment read at the start of the frame.
    if (chosen == read)
        return;
    if (auto written = store.set_setting("increment", std::to_string(chosen)); !written)
        status = format_text("Could not save: {}", written.error());
}

std::string range_summary_text(RangePreset preset, std::int64_t start, std::int64_t end, std::int64_t now)
{
    if (preset == RangePreset::Custom) {
        // The end is exclusive, so end − 1 names the last included day: an end at some midnight
        // names the day before it.
        const std::int64_t last = end - 1;
        const int this_year = local_year(now);
        // Years are left out only when both named days fall in now's local year.
        if (local_year(start) == this_year && local_year(last) == this_year)
            return format_text("across {} to {}", local_month_day(start), local_month_day(last));
        return format_text(
            "across {}, {} to {}, {}", local_month_day(start), local_year(start), local_month_day(last), local_year(last));
    }
    std::string label(range_preset_label(preset));
    // The labels are ASCII; only their first letter is a capital.
    for (char& c : label)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return format_text("across {}", label);
}

std::optional<std::string> rounding_note(std::int64_t increment)
{
    // Increments 0 and 1 mean no rounding note.
    if (increment < 2)
        return std::nullopt;
    return format_text("rounded up to {} minutes", increment);
}

std::string share_text(std::int64_t seconds, std::int64_t total)
{
    // A total below 1 gives 0%. For 2 of 3 seconds, 66.67 becomes "67%"; for 1 of 8, 12.5 ties and
    // becomes "12%".
    const float share = total < 1 ? 0.0f : static_cast<float>(seconds) * 100.0f / static_cast<float>(total);
    // The default rounding mode takes an exact half to the even neighbour.
    return format_text("{}%", static_cast<long>(std::nearbyint(share)));
}

float report_bar_length(std::int64_t seconds, std::int64_t largest, float width)
{
    // With width 600 the bar room is 210, and a row of 30 seconds against a largest of 60 gets
    // 105. The room never drops below 40, and largest is floored at 1 so there is no division by
    // zero.
    return std::max(width - 390.0f, 40.0f) * static_cast<float>(seconds) / static_cast<float>(std::max<std::int64_t>(largest, 1));
}

std::string_view export_file_name(ExportKind kind)
{
    switch (kind) {
    case ExportKind::Report:
        return report_csv_name;
    case ExportKind::Entries:
        return entries_csv_name;
    case ExportKind::Everything:
        break;
    }
    // Everything, and any value outside the named cases, uses the all-data file name.
    return all_csv_name;
}

std::string export_text(Store& store, const ExportRequest& request)
{
    switch (request.kind) {
    case ExportKind::Report:
        return export_report_csv(store, request.start, request.end, request.grouping, request.increment);
    case ExportKind::Entries:
        return export_entries_csv(store, request.start, request.end, request.increment);
    case ExportKind::Everything:
        break;
    }
    return export_all_csv(store);
}

// Each pass reads the edit count, builds the text, runs before_write, then writes. A write error
// returns at once, and a write that reports true means saved. A false write means entries changed
// since the count was read, so the text is read again, up to three passes.
std::string run_export(Store& store, const ExportRequest& request, const std::function<void()>& before_write)
{
    const std::string_view name = export_file_name(request.kind);
    // An erase is rare: a few readings are enough, and a count that cannot be read never loops for good.
    constexpr int readings = 3;
    for (int reading = 0; reading < readings; ++reading) {
        // Read before the text, so an edit while it is read counts as one after it.
        const std::optional<std::int64_t> read_at = chunk_edit_count(store);
        const std::string text = export_text(store, request);
        if (before_write)
            before_write();
        auto written = write_export(store, name, text, read_at);
        if (!written)
            return format_text("Could not save: {}", written.error());
        // Edited or erased since it was read: what the file would hold is no longer so, and may be erased.
        if (*written)
            return format_text("Saved {}", (store.folder() / name).string());
    }
    return std::string("Could not save: the entries kept changing while they were read");
}

void start_export(AppState& app, const ExportRequest& request)
{
    // The slot is chosen by the kind's value, 0 to 2, so each kind has its own job.
    JobSlot<std::string>& slot = app.exports.slots[static_cast<std::size_t>(request.kind)];
    // The job captures the folder, the request and before_write by value, so the thread reads
    // nothing from AppState.
    start_job(slot, [folder = app.store.folder(), request, before_write = app.exports.before_write] {
        // Each thread owns its connection; the window's stays with the window.
        auto store = Store::open_in(folder);
        if (!store)
            return format_text("Could not save: {}", store.error());
        return run_export(*store, request, before_write);
    });
}

bool take_export_outcomes(AppState& app)
{
    bool running = false;
    // Polls every slot without waiting, and reports true if any slot still holds a job afterwards.
    for (JobSlot<std::string>& slot : app.exports.slots) {
        poll_job(slot, [&](std::optional<std::string> outcome) {
            // The body always answers; a thread that ended without a word has nothing to tell.
            if (outcome)
                app.status = std::move(*outcome);
        });
        running = running || slot.has_value();
    }
    return running;
}
