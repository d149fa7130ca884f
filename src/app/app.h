#pragma once

#include "state/app_state.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

// Making the window's state and running its frames.

// What the window shell gives create_app: the GUI context, a way to make a texture from RGBA pixels, and the
// desktop's colour preference as it stands.
struct CreationContext {
    ImGuiContext* gui { nullptr };
    std::function<Texture(const unsigned char* rgba, int width, int height, const char* name)> create_texture;
    ColorPreference desktop_preference { ColorPreference::None };
    // Starts the update check of every window start; tests hand in their own channel.
    std::function<OneShotReceiver<UpdateCheckOutcome>()> start_update_check;
};

// One frame: theme, the one-shot minimize, job outcomes, the first-run calendar choice, dropped files, chrome and
// panels.
void update_app(AppState& app, WindowFrame& frame);

// What a finished update check does to the state.
void take_update_outcome(AppState& app, std::optional<UpdateCheckOutcome> outcome);
// What a finished calendar refresh does: tells what it found and stored.
void take_calendar_outcome(AppState& app, std::optional<CalendarRefreshOutcome> outcome);
// Tells on the status line why the window's recorder cannot start, once for each new reason, and "Recording." when
// it starts after all while that reason is still shown. It waits while an update check runs, so that the check
// every start makes does not replace it a moment later.
void take_recorder_failure(AppState& app);
// What a finished Client Brief request does.
void take_brief_outcome(AppState& app, std::optional<BriefOutcome> outcome);
// What stopped the window from starting. A store or wordmark failure is told as it is; any other is the window's.
enum class StartErrorKind : std::uint8_t {
    Window,
    Store,
    Wordmark,
};
struct StartError {
    StartErrorKind kind { StartErrorKind::Window };
    std::string message;
};

// Opens the window's store and lists the day the window opens on, for create_app: both take about as long as
// making the window and its OpenGL context, so they can run beside that. The error is Store::open's.
std::expected<Store, std::string> open_window_store();

// How the window first shows: as usual, or minimized (started with --minimized).
enum class WindowStart : std::uint8_t {
    Shown,
    Minimized,
};

// Builds the state on the store opened ahead (open_window_store), else on one it opens; the error says what
// stopped it ("open database: ...").
std::expected<std::unique_ptr<AppState>, StartError> create_app(const CreationContext& context, RecorderPingSender recorder_ping,
    WindowStart start, std::optional<std::expected<Store, std::string>> opened = std::nullopt);

// The local paths of the files dropped on the window in this frame, in the order the shell reports them.
std::vector<std::string> update_dropped_files(const WindowFrame& frame);
// The file's extension is "ics" in any letter case.
bool is_calendar_file(std::string_view path);
