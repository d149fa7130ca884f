// Writes a synthetic history into the data folder of the current HOME, for measurements that run the real
// program against it.
//
//     HOME=/tmp/x quillmark_make_history --days 365       # the synthetic year, ending today
//     HOME=/tmp/x quillmark_make_history --days 1095 --hand-entries 1000   # the benchmarks' three years
//     HOME=/tmp/x quillmark_make_history --worst-day      # today as 86,400 one-second chunks
//     HOME=/tmp/x quillmark_make_history --days 365 --until-now   # the year, stopping short of the present
#include "base/local_time.h"
#include "db/store.h"
#include "hand_entries.h"
#include "testdata/generator.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

bool read_count(std::string_view text, int& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

int usage()
{
    std::fputs(
        "usage: quillmark_make_history [--days N] [--chunks-per-day N] [--hand-entries N] [--worst-day] [--until-now]\n", stderr);
    return 2;
}

}

int main(int argc, char** argv)
{
    GeneratorOptions options;
    bool worst_day = false;
    int hand_entries = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--worst-day") {
            worst_day = true;
        } else if (argument == "--until-now") {
            // A minute short, so that what the recorder writes next starts after all of it.
            options.ends_by = static_cast<std::int64_t>(std::time(nullptr)) - 60;
        } else if ((argument == "--days" || argument == "--chunks-per-day" || argument == "--hand-entries") && i + 1 < argc) {
            int& target = argument == "--days"   ? options.days
                : argument == "--chunks-per-day" ? options.chunks_per_day
                                                 : hand_entries;
            if (!read_count(argv[++i], target))
                return usage();
        } else {
            return usage();
        }
    }
    auto store = Store::open();
    if (!store) {
        std::fprintf(stderr, "could not open the store: %s\n", store.error().c_str());
        return 1;
    }
    auto history = worst_day
        ? generate_worst_case_day(*store, local_day_bounds(0).start)
        : (options.days > 0 ? generate_year(*store, options) : std::expected<GeneratedHistory, std::string>());
    if (!history) {
        std::fprintf(stderr, "could not write the history: %s\n", history.error().c_str());
        return 1;
    }
    if (hand_entries > 0 && !history->days.empty()) {
        if (auto added = add_hand_entries(*store, *history, hand_entries); !added) {
            std::fprintf(stderr, "could not file the time by hand: %s\n", added.error().c_str());
            return 1;
        }
    }
    std::printf("%lld chunks\n", static_cast<long long>(history->chunk_count));
    return 0;
}
