#pragma once

#include "capture/recorder_ping.h"
#include "db/records.h"
#include "db/report_memory.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
#include "ics/ics_files_cache.h"
#include "jobs/client_brief.h"
#include "jobs/update_check.h"
#include "jobs/update_install.h"
#include "state/job_slot.h"
#include "state/search_job.h"
#include "theme/theme.h"
#include "widgets/title_bar.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KeptDay;

// The pages of the central panel in navigation order.
enum class Tab : std::uint8_t {
    Timeline = 0,
    Insights = 1,
    Projects = 2,
    Reports = 3,
    ClientBrief = 4,
    Calendar = 5,
    Appearance = 6,
    Settings = 7,
    Privacy = 8,
};

// QUILLMARK_TAB's value, compared exactly; nothing or anything unknown is the Timeline.
Tab tab_from_text(const char* value);
Tab tab_from_environment();

// The range shared by Reports and Client Brief.
enum class RangePreset : std::uint8_t {
    Today = 0,
    Yesterday = 1,
    Last7Days = 2,
    Last30Days = 3,
    ThisMonth = 4,
    Custom = 5,
};

struct Texture {
    void* id { nullptr }; // the renderer's texture, as ImGui's ImTextureID
    int width { 0 };
    int height { 0 };
};

using Clock = std::chrono::steady_clock;

// Where the online jobs that the pages start are sent: the built-in addresses; tests put a local server here.
struct OnlineEndpoints {
    HttpEndpoint feed { update_feed_endpoint() };
    HttpEndpoint download { update_download_endpoint() };
    HttpEndpoint api { openai_endpoint() };
};

// Each page's form fields, so that its actions take one record.

// The Timeline page: the shown day, its selection, search and the hand-added entry form.
struct TimelineForm {
    std::optional<std::int64_t> picked_project;
    std::optional<std::int64_t> picked_task;
    std::vector<std::int64_t> selected_chunks;
    std::string search_text;
    std::string split_minutes;
    std::string manual_title;
    std::string manual_from;
    std::string manual_minutes { "30" };
    bool manual_open { false };
    // "Add time by hand" opened the form: its title field takes the keyboard as it is drawn.
    bool focus_manual_title { false };
    std::int64_t day_offset { 0 };
    float zoom { 2.0f };
    bool zoom_fit { true };
};

// The Projects page: the new project and task fields.
struct ProjectsForm {
    std::string new_project_name;
    std::string new_task_name;
    std::optional<std::int64_t> new_task_project;
    // "Add task" opened the field: it takes the keyboard as it is drawn.
    bool focus_task_name { false };
};

// The range shared by Reports and Client Brief, and the report grouping.
struct ReportsForm {
    std::string custom_from;
    std::string custom_to;
    ReportGrouping report_grouping { ReportGrouping::Project };
    RangePreset range_preset { RangePreset::Last7Days };
};

// The Client Brief page.
struct BriefForm {
    std::string brief_instruction;
    // Kept in secret memory; the saved key is read into it only once the page or a request needs it.
    SecretString brief_key_text = make_secret_string();
    bool saved_key_read { false };
    // Whether a key is saved, known from that first read on and kept as this window saves or deletes it: the page
    // asks every frame, and decrypting the key to answer would put it in clear each time.
    bool key_saved { false };
    std::string brief_draft;
    // Counts the drafts that arrived, so the draft field shows a new one even while the old one is being edited.
    std::uint32_t brief_draft_count { 0 };
    bool remember_key { false };
};

// The Calendar page.
struct CalendarForm {
    std::string ics_path;
    // The first listing of the desktop calendars, read on a thread of its own.
    JobSlot<std::expected<std::vector<DesktopCalendar>, std::string>> listing;
    // The calendar files offered for import, listed again when their folders change.
    IcsFilesCache ics_files;
    // The first-run answer could not be stored; it is not asked again in this run.
    bool choice_unsaved { false };
};

// The Privacy page: the program rule being added.
struct PrivacyForm {
    std::string rule_program;
    std::uint8_t rule_level { 2 };
};

// The Appearance page: theme and colours.
struct AppearanceForm {
    Color accent { default_accent };
    Color custom_bg { default_custom_bg };
    Color custom_text { default_custom_text };
    ThemeMode theme_mode { ThemeMode::Dark };
};

// The window's CSV exports: one job slot for each kind of file (the report, every entry, everything).
struct ExportJobs {
    std::array<JobSlot<std::string>, 3> slots;
    // Runs on an export's own thread after its text is read and before its file is written; nothing in the
    // program. Tests hold an export here to watch the window draw while it runs.
    std::function<void()> before_write;
};

// Who started a refresh of the desktop calendars: the window on its own every few minutes, or the user.
enum class CalendarRefreshStart : std::uint8_t {
    Automatic,
    Asked,
};

// The one record of the window: built by create_app, changed by update_app and the screens on the UI thread.
struct AppState {
    RecorderPingSender recorder_ping;
    std::optional<std::expected<std::vector<DesktopCalendar>, std::string>> desktop_calendars;
    JobSlot<BriefOutcome> brief_job;
    JobSlot<UpdateCheckOutcome> update_job;
    JobSlot<CalendarRefreshOutcome> calendar_job;
    // "Turn it on": the focus extension's installation, its success text or its error text.
    JobSlot<std::expected<std::string, std::string>> extension_job;
    ExportJobs exports;
    Clock::time_point extension_probed_at;
    std::optional<Clock::time_point> calendar_refreshed_at;
    Store store;
    TimelineForm timeline_form;
    ProjectsForm projects_form;
    ReportsForm reports_form;
    BriefForm brief_form;
    CalendarForm calendar_form;
    PrivacyForm privacy_form;
    AppearanceForm appearance_form;
    // Declared after the store, whose folder it opens again.
    SearchJob search;
    // The sums of a long range kept between the frames of the Reports page, and of the Insights page's week.
    ReportMemory report_memory;
    ReportMemory insights_memory;
    Texture wordmark;
    // What the Timeline keeps of the shown day between frames while its listing stays the same.
    std::shared_ptr<KeptDay> kept_day;
    std::string status;
    // Why the recorder beside the window cannot start, as the status line last told it.
    std::string told_recorder_failure;
    std::optional<Release> available_update;
    OnlineEndpoints endpoints;
    // The desktop's light or dark preference as this frame's shell reported it.
    ColorPreference desktop_preference { ColorPreference::None };
    // A page asked the window to close; carried into the frame's commands.
    bool close_requested { false };
    // The running calendar refresh was asked for by the user, so its outcome is told even when nothing is new.
    bool calendar_refresh_manual { false };
    bool start_minimized { false };
    bool windows_visible { true };
    Tab tab { Tab::Timeline };

    explicit AppState(Store opened) : store(std::move(opened)), search(store.folder()) { }

    // Starts a refresh of the desktop calendars unless one runs.
    void start_calendar_refresh(CalendarRefreshStart start);
};

// QUILLMARK_CAPTURE_MODE is set, to anything.
bool capture_mode();

// Today's local date as "%Y-%m-%d".
std::string today_text();
