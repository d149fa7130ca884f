/*
 * Carries out the Privacy tab's actions against the store: level labels, rule names from program
 * paths, erasing a day or everything, strict mode, and adding or removing rules. Each action
 * writes first, then sends the recorder ping and sets the status line.
 */
#include "screens/privacy_actions.h"

#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/csv.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/store.h"

// Never, and any value outside the three levels, give "Never record".
std::string_view privacy_level_label(PrivacyLevel level)
{
    switch (level) {
    case PrivacyLevel::Full:
        return "Full (app and title)";
    case PrivacyLevel::AppOnly:
        return "App name only";
    case PrivacyLevel::Never:
        break;
    }
    return "Never record";
}

std::vector<std::string> privacy_level_items()
{
    std::vector<std::string> items;
    // The list order is the order of the level choices; add_privacy_rule casts the chosen index
    // straight to PrivacyLevel.
    for (PrivacyLevel level : { PrivacyLevel::Full, PrivacyLevel::AppOnly, PrivacyLevel::Never })
        items.emplace_back(privacy_level_label(level));
    return items;
}

std::string rule_app_name(std::string_view path)
{
    std::string_view app = path;
    if (std::size_t slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        app = path.substr(slash + 1);
    // Every repeated ".exe" goes: "C:\Apps\tool.exe.exe" becomes "tool", and "/usr/bin/foo"
    // becomes "foo".
    while (app.ends_with(".exe"))
        app.remove_suffix(4);
    return std::string(app);
}

void erase_shown_day(Store& store, std::int64_t day_offset, RecorderPingSender& ping, std::string& status)
{
    const DayBounds day = local_day_bounds(day_offset);
    auto erased = erase_day(store, day.start, day.end);
    // The ping goes out whether or not the erase succeeded.
    ping.send();
    if (!erased) {
        status = format_text("Could not erase the day: {}", erased.error());
        return;
    }
    // The exports may hold the day's titles in clear.
    auto removed = remove_exports(store.folder());
    // The count is reported only when both the erase and the removal of the exports succeeded.
    status = removed ? format_text("{} entries erased.", *erased) : format_text("Could not erase the day: {}", removed.error());
}

void erase_all_time(Store& store, std::vector<std::int64_t>& selected_chunks, RecorderPingSender& ping, std::string& status)
{
    auto erased = erase_everything(store);
    // The selection is cleared even when the erase fails.
    selected_chunks.clear();
    ping.send();
    // The exports are removed only after a successful erase, and the result is kept in the same
    // variable so one status line covers both steps.
    if (erased)
        erased = remove_exports(store.folder());
    status = erased ? std::string("Everything erased.") : format_text("Could not erase everything: {}", erased.error());
}

void set_strict_mode(Store& store, bool on, RecorderPingSender& ping, std::string& status)
{
    if (auto written = store.set_setting("allowlist_mode", on ? "1" : "0"); !written)
        status = format_text("Could not change strict mode: {}", written.error());
    ping.send();
}

void add_privacy_rule(Store& store, PrivacyForm& form, RecorderPingSender& ping, std::string& status)
{
    const std::string path(trim_white_space(form.rule_program));
    if (path.empty())
        return;
    const std::string app = rule_app_name(path);
    // A chosen index above 2 is treated as 2, the last choice in the list.
    const auto level = static_cast<PrivacyLevel>(form.rule_level <= 2 ? form.rule_level : 2);
    bool added = false;
    if (level == PrivacyLevel::Never) {
        // The rule and the erasure of the program's past are one write.
        auto erased = exclude_program(store, path, app);
        added = erased.has_value();
        if (!erased)
            status = format_text("Could not add the rule: {}", erased.error());
        else if (auto removed = *erased > 0 ? remove_exports(store.folder()) : std::expected<void, std::string> {}; !removed)
            status = format_text("Could not erase the entries of {}: {}", app, removed.error());
        else
            status = format_text("{} excluded. {} existing entries erased.", app, *erased);
    } else {
        auto set = set_app_level(store, path, app, level);
        added = set.has_value();
        status = set ? format_text("Rule added for {}.", app) : format_text("Could not add the rule: {}", set.error());
    }
    // A rule that was not written keeps its path in the field for another try.
    if (added)
        form.rule_program.clear();
    // The recorder is pinged even when the rule was not written.
    ping.send();
}

void remove_privacy_rule(Store& store, std::string_view exe, RecorderPingSender& ping, std::string& status)
{
    if (auto removed = delete_app_rule(store, exe); !removed)
        status = format_text("Could not remove the rule: {}", removed.error());
    ping.send();
}
