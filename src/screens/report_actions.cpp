#include "screens/report_actions.h"

#include "base/files.h"
#include "base/text.h"
#include "db/csv.h"
#include "db/data_folder.h"
#include "db/local_time.h"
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
    for (ReportGrouping grouping : { ReportGrouping::Project, ReportGrouping::Task, ReportGrouping::App, ReportGrouping::Day })
        items.emplace_back(report_grouping_name(grouping));
    return items;
}

std::vector<std::string> rounding_items()
{
    std::vector<std::string> items;
    for (std::int64_t increment : rounding_increments)
        items.push_back(rounding_text(increment));
    return items;
}

std::string rounding_text(std::int64_t increment)
{
    return increment == 1 ? std::string("Exact time") : format_text("{} min", increment);
}

std::optional<std::size_t> rounding_item_of(std::int64_t increment)
{
    for (std::size_t index = 0; index < rounding_increments.size(); ++index)
        if (rounding_increments[index] == increment)
            return index;
    return std::nullopt;
}

void choose_rounding(Store& store, std::int64_t read, std::int64_t chosen, std::string& status)
{
    if (chosen == read)
        return;
    if (auto written = store.set_setting("increment", std::to_string(chosen)); !written)
        status = format_text("Could not save: {}", written.error());
}

std::string range_summary_text(RangePreset preset, std::int64_t start, std::int64_t end)
{
    if (preset == RangePreset::Custom)
        return format_text("across {} to {}", local_month_day(start), local_month_day(end - 1));
    std::string label(range_preset_label(preset));
    // The labels are ASCII; only their first letter is a capital.
    for (char& c : label)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return format_text("across {}", label);
}

std::optional<std::string> rounding_note(std::int64_t increment)
{
    if (increment < 2)
        return std::nullopt;
    return format_text("rounded up to {} minutes", increment);
}

std::string share_text(std::int64_t seconds, std::int64_t total)
{
    const float share = total < 1 ? 0.0f : static_cast<float>(seconds) * 100.0f / static_cast<float>(total);
    // The default rounding mode takes an exact half to the even neighbour.
    return format_text("{}%", static_cast<long>(std::nearbyint(share)));
}

float report_bar_length(std::int64_t seconds, std::int64_t largest, float width)
{
    return std::max(width - 390.0f, 40.0f) * static_cast<float>(seconds) / static_cast<float>(std::max<std::int64_t>(largest, 1));
}

std::string save_export(std::string_view file_name, std::string_view text)
{
    auto folder = data_folder();
    if (!folder)
        return format_text("Could not save: {}", folder.error());
    const std::filesystem::path path = *folder / file_name;
    if (auto written = write_private_file(path, text); !written)
        return format_text("Could not save: {}", written.error());
    return format_text("Saved {}", path.string());
}

std::string export_this_report(
    Store& store, ReportGrouping grouping, std::int64_t start, std::int64_t end, std::int64_t increment)
{
    return save_export(report_csv_name, export_report_csv(store, start, end, grouping, increment));
}

std::string export_every_entry(Store& store, std::int64_t start, std::int64_t end, std::int64_t increment)
{
    return save_export(entries_csv_name, export_entries_csv(store, start, end, increment));
}

std::string export_everything(Store& store)
{
    return save_export(all_csv_name, export_all_csv(store));
}
