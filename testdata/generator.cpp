#include "testdata/generator.h"

#include "base/local_time.h"
#include "db/field_cipher.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <array>
#include <random>
#include <sqlite3.h>
#include <string_view>

namespace {

struct Program {
    std::string_view app;
    std::string_view path;
};

constexpr std::array<Program, 40> programs { {
    { "Firefox", "/usr/lib/firefox-esr/firefox-esr" },
    { "Terminal", "/usr/bin/gnome-terminal" },
    { "Code", "/usr/share/code/code" },
    { "Thunderbird", "/usr/lib/thunderbird/thunderbird" },
    { "Files", "/usr/bin/nautilus" },
    { "LibreOffice Writer", "/usr/lib/libreoffice/program/soffice.bin" },
    { "LibreOffice Calc", "/usr/lib/libreoffice/program/scalc" },
    { "Slack", "/usr/lib/slack/slack" },
    { "Chromium", "/usr/lib/chromium/chromium" },
    { "GIMP", "/usr/bin/gimp-2.10" },
    { "Inkscape", "/usr/bin/inkscape" },
    { "Emacs", "/usr/bin/emacs-gtk" },
    { "Vim", "/usr/bin/vim.basic" },
    { "Evince", "/usr/bin/evince" },
    { "Zoom", "/opt/zoom/zoom" },
    { "Signal", "/opt/Signal/signal-desktop" },
    { "Spotify", "/usr/share/spotify/spotify" },
    { "Blender", "/usr/bin/blender" },
    { "Krita", "/usr/bin/krita" },
    { "Kdenlive", "/usr/bin/kdenlive" },
    { "Audacity", "/usr/bin/audacity" },
    { "Obsidian", "/opt/Obsidian/obsidian" },
    { "DBeaver", "/usr/share/dbeaver-ce/dbeaver" },
    { "Postman", "/opt/Postman/app/Postman" },
    { "Calculator", "/usr/bin/gnome-calculator" },
    { "Settings", "/usr/bin/gnome-control-center" },
    { "Text Editor", "/usr/bin/gnome-text-editor" },
    { "Calendar", "/usr/bin/gnome-calendar" },
    { "Maps", "/usr/bin/gnome-maps" },
    { "Geary", "/usr/bin/geary" },
    { "Rhythmbox", "/usr/bin/rhythmbox" },
    { "Shotwell", "/usr/bin/shotwell" },
    { "Okular", "/usr/bin/okular" },
    { "Kate", "/usr/bin/kate" },
    { "Konsole", "/usr/bin/konsole" },
    { "Dolphin", "/usr/bin/dolphin" },
    { "Zotero", "/opt/zotero/zotero-bin" },
    { "Steam", "/usr/games/steam" },
    { "VLC media player", "/usr/bin/vlc" },
    { "Écrivain", "/opt/ecrivain/écrivain" },
} };

constexpr std::array<std::string_view, 48> words { {
    "Inbox",
    "report",
    "draft",
    "quarterly",
    "budget",
    "review",
    "meeting",
    "notes",
    "invoice",
    "Acme",
    "Globex",
    "Initech",
    "pull",
    "request",
    "main.cpp",
    "README",
    "issue",
    "#4182",
    "design",
    "sketch",
    "timeline",
    "export",
    "weekly",
    "plan",
    "Mozilla",
    "Firefox",
    "search",
    "results",
    "—",
    "café",
    "Überblick",
    "résumé",
    "proposal",
    "contract",
    "v2",
    "final",
    "FINAL",
    "(1)",
    "slides",
    "demo",
    "standup",
    "retro",
    "sprint",
    "backlog",
    "build",
    "failed",
    "passed",
    "deploy",
} };

constexpr std::array<std::string_view, 20> project_names { {
    "Acme Website",
    "Globex Migration",
    "Initech Audit",
    "Umbrella Reports",
    "Stark Mobile App",
    "Wayne Foundation",
    "Hooli Search",
    "Pied Piper",
    "Vandelay Imports",
    "Soylent Rebrand",
    "Tyrell Research",
    "Cyberdyne Support",
    "Wonka Packaging",
    "Oceanic Booking",
    "Massive Dynamic",
    "Aperture Testing",
    "Black Mesa Docs",
    "Gringotts Ledger",
    "Monsters Inc Energy",
    "Internal",
} };

constexpr std::array<std::string_view, 5> task_names { { "Design", "Development", "Meetings", "Review", "Admin" } };

constexpr std::int64_t day_seconds = 86'400;
// Every day begins with a quiet stretch, so a chunk that ran past the previous midnight never overlaps it.
constexpr std::int64_t quiet_start_seconds = 600;
constexpr std::int64_t longest_overrun_seconds = 300;

class Random {
public:
    explicit Random(std::uint64_t seed) : m_engine(seed) { }
    // Uniform enough for synthetic data, and the same on every standard library (unlike the distributions).
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : m_engine() % bound; }
    bool percent(std::uint64_t chance) { return below(100) < chance; }

private:
    std::mt19937_64 m_engine;
};

std::uint64_t day_seed(std::uint64_t seed, std::int64_t day_start)
{
    // splitmix64 finaliser: days next to each other get unrelated streams.
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(day_start);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::string random_title(Random& random, std::string_view app)
{
    const std::size_t length = 20 + random.below(101);
    std::string title;
    title.reserve(length + 16);
    while (title.size() < length) {
        title += words[random.below(words.size())];
        title += ' ';
    }
    title += "- ";
    title += app;
    // Cut at a character boundary so the title stays valid UTF-8, then pad back with plain letters.
    std::size_t cut = length;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
        --cut;
    title.resize(cut);
    while (title.size() < length)
        title += 'x';
    return title;
}

// Real titles repeat: a program keeps a few titles that come back all year (an inbox, a dashboard, a terminal)
// and, each week, the documents and pages of that week's work. A title is one of the program's 24 recurring ones
// (40% of chunks) or one of its 48 titles of the week (60%), the first ones of each list more often, so a year
// holds about 100,000 different titles over 1.1 million chunks. Each title is made from the seed, the program and
// the week alone, so a day still comes out the same in a database of one day and in one of a year.
std::string repeating_title(Random& random, std::uint64_t seed, std::size_t program, std::string_view app, std::int64_t day_start)
{
    constexpr std::int64_t week_seconds = 7 * 86'400;
    const bool recurring = random.percent(40);
    const std::uint64_t slots = recurring ? 24 : 48;
    // The smaller of two draws: early slots come up more often, as a few titles fill most of a day.
    const std::uint64_t slot = std::min(random.below(slots), random.below(slots));
    const std::int64_t week = recurring ? -1 : (day_start >= 0 ? day_start / week_seconds : (day_start + 1) / week_seconds - 1);
    Random title_random(day_seed(seed ^ (0x7177ULL * (program + 1)), week * 1'000 + static_cast<std::int64_t>(slot)));
    return random_title(title_random, app);
}

std::size_t pick_program(Random& random)
{
    // A few programs take most of the day, as on a real desk.
    std::size_t a = random.below(programs.size());
    std::size_t b = random.below(programs.size());
    return a < b ? a : b;
}

constexpr std::string_view insert_chunk_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";

struct Writer {
    Store& store;
    std::vector<GeneratedProject>& projects;
    std::array<std::string, programs.size()> exe_hashes;

    explicit Writer(Store& s, std::vector<GeneratedProject>& p) : store(s), projects(p)
    {
        for (std::size_t i = 0; i < programs.size(); ++i)
            exe_hashes[i] = store.text_hash(programs[i].path);
    }

    std::expected<void, std::string> write(
        Random& random, std::uint64_t seed, std::int64_t day_start, std::int64_t start, std::int64_t end)
    {
        std::string_view kind = chunk_kind::activity;
        std::expected<std::string, std::string> app;
        std::expected<std::string, std::string> title;
        std::string_view exe_hash;
        const std::uint64_t roll = random.below(100);
        if (roll < 85) {
            const std::size_t program = pick_program(random);
            app = store.encrypt_field(programs[program].app);
            title = store.encrypt_field(repeating_title(random, seed, program, programs[program].app, day_start));
            exe_hash = exe_hashes[program];
        } else if (roll < 92) {
            kind = chunk_kind::idle;
        } else if (roll < 97) {
            kind = chunk_kind::untracked;
        } else {
            kind = chunk_kind::manual;
            app = store.encrypt_field("Added by hand");
            title = store.encrypt_field(repeating_title(random, seed, programs.size(), "call", day_start));
        }
        std::optional<std::int64_t> project_id;
        std::optional<std::int64_t> task_id;
        const bool fileable = chunk_kind::is_work(kind);
        // About 30% of all chunks: 34% of the 88% that can be filed.
        if (fileable && random.percent(34)) {
            const GeneratedProject& project = projects[random.below(projects.size())];
            project_id = project.id;
            if (random.percent(60))
                task_id = project.task_ids[random.below(project.task_ids.size())];
        }
        if (!app)
            return std::unexpected(app.error());
        if (!title)
            return std::unexpected(title.error());
        Statement& s = store.prepared(insert_chunk_sql);
        s.bind(1, start);
        s.bind(2, end);
        s.bind(3, std::string_view(*app));
        s.bind(4, std::string_view(*title));
        s.bind(5, exe_hash);
        s.bind(6, kind);
        s.bind(7, project_id);
        s.bind(8, task_id);
        return s.run();
    }
};

std::expected<std::vector<GeneratedProject>, std::string> ensure_projects(Store& store)
{
    std::vector<GeneratedProject> projects;
    auto tx = Transaction::begin(store);
    if (!tx)
        return std::unexpected(tx.error());
    for (std::string_view name : project_names) {
        const std::string hash = store.text_hash(name);
        Statement& find = store.prepared("SELECT id FROM project WHERE name_hash=?1");
        find.bind(1, std::string_view(hash));
        std::optional<std::int64_t> id;
        if (find.step())
            id = find.column_int(0);
        if (!find.succeeded())
            return std::unexpected(find.error());
        find.reset();
        GeneratedProject project { .id = 0, .name = std::string(name), .task_ids = {} };
        if (id) {
            project.id = *id;
            Statement& tasks = store.prepared("SELECT id FROM task WHERE project_id=?1 ORDER BY id");
            tasks.bind(1, *id);
            while (tasks.step())
                project.task_ids.push_back(tasks.column_int(0));
            if (!tasks.succeeded())
                return std::unexpected(tasks.error());
        } else {
            auto sealed = store.encrypt_field(name);
            if (!sealed)
                return std::unexpected(sealed.error());
            Statement& add = store.prepared("INSERT INTO project(name,name_hash) VALUES(?1,?2)");
            add.bind(1, std::string_view(*sealed));
            add.bind(2, std::string_view(hash));
            if (auto done = add.run(); !done)
                return std::unexpected(done.error());
            project.id = sqlite3_last_insert_rowid(store.handle());
        }
        for (std::size_t t = project.task_ids.size(); t < task_names.size(); ++t) {
            auto sealed = store.encrypt_field(task_names[t]);
            if (!sealed)
                return std::unexpected(sealed.error());
            Statement& add = store.prepared("INSERT INTO task(project_id,name) VALUES(?1,?2)");
            add.bind(1, project.id);
            add.bind(2, std::string_view(*sealed));
            if (auto done = add.run(); !done)
                return std::unexpected(done.error());
            project.task_ids.push_back(sqlite3_last_insert_rowid(store.handle()));
        }
        projects.push_back(std::move(project));
    }
    if (auto done = tx->commit(); !done)
        return std::unexpected(done.error());
    return projects;
}

}

// A history with the projects and tasks every generated day files into, made when missing.
static std::expected<GeneratedHistory, std::string> start_history(Store& store)
{
    auto projects = ensure_projects(store);
    if (!projects)
        return std::unexpected(projects.error());
    GeneratedHistory history;
    history.projects = std::move(*projects);
    return history;
}

std::expected<GeneratedHistory, std::string> generate_year(Store& store, const GeneratorOptions& options)
{
    auto started = start_history(store);
    if (!started)
        return started;
    GeneratedHistory history = std::move(*started);
    Writer writer(store, history.projects);

    const int days = options.days < 1 ? 1 : options.days;
    const std::int64_t last_day = options.last_day_start != 0 ? options.last_day_start : local_day_bounds(0).start;
    const std::int64_t usable = day_seconds - quiet_start_seconds;
    const std::int64_t per_day = options.chunks_per_day < 1 ? 1 : options.chunks_per_day;
    const std::int64_t mean = usable / per_day < 1 ? 1 : usable / per_day;
    // A history of one day has none, so that it matches the same day of a longer history.
    const int backwards_day = days > 1 ? days / 2 : -1;

    for (int day = 0; day < days; ++day) {
        // Whole multiples of a day back from the newest one, as the report ranges count days.
        const std::int64_t day_start = last_day - static_cast<std::int64_t>(days - 1 - day) * day_seconds;
        const std::int64_t day_end = day_start + day_seconds;
        history.days.push_back(DayRange { .start = day_start, .end = day_end });
        Random random(day_seed(options.seed, day_start));
        // One day in five; decided by the date alone, so a day comes out the same in any database.
        const bool runs_past_midnight = (day_start / day_seconds) % 5 == 0;
        const std::int64_t backwards_index = day == backwards_day ? per_day / 2 : -1;

        auto tx = Transaction::begin(store);
        if (!tx)
            return std::unexpected(tx.error());
        std::int64_t cursor = day_start + quiet_start_seconds;
        for (std::int64_t index = 0; index < per_day && cursor < day_end; ++index) {
            std::int64_t start = cursor;
            std::int64_t end = start + 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(2 * mean - 1)));
            const bool last = index + 1 == per_day || end >= day_end;
            if (end > day_end)
                end = day_end;
            if (last && runs_past_midnight)
                end = day_end + 1 + static_cast<std::int64_t>(random.below(longest_overrun_seconds));
            if (options.ends_by != 0) {
                if (start >= options.ends_by)
                    break;
                end = std::min(end, options.ends_by);
            }
            cursor = end;
            // The one damaged row: its end lies before its start, as a clock change can leave it.
            if (index == backwards_index)
                std::swap(start, end);
            if (auto done = writer.write(random, options.seed, day_start, start, end); !done)
                return std::unexpected(done.error());
            ++history.chunk_count;
        }
        if (auto done = tx->commit(); !done)
            return std::unexpected(done.error());
    }
    return history;
}

std::expected<GeneratedHistory, std::string> generate_worst_case_day(Store& store, std::int64_t day_start, std::uint64_t seed)
{
    auto started = start_history(store);
    if (!started)
        return started;
    GeneratedHistory history = std::move(*started);
    Writer writer(store, history.projects);
    history.days.push_back(DayRange { .start = day_start, .end = day_start + day_seconds });

    Random random(day_seed(seed ^ 0x5eed, day_start));
    auto tx = Transaction::begin(store);
    if (!tx)
        return std::unexpected(tx.error());
    for (std::int64_t second = 0; second < day_seconds; ++second) {
        if (auto done = writer.write(random, seed, day_start, day_start + second, day_start + second + 1); !done)
            return std::unexpected(done.error());
        ++history.chunk_count;
    }
    if (auto done = tx->commit(); !done)
        return std::unexpected(done.error());
    return history;
}
