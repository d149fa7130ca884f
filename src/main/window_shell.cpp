#include "main/window_shell.h"

#include "app/app.h"
#include "base/parallel.h"
#include "base/x_open_lock.h"
#include "main/presenter.h"
#include "main/shell_input.h"
#include "theme/desktop_theme.h"
#include "theme/fonts.h"
#include "widgets/title_bar.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <memory>
#include <optional>
#include <thread>
// Last: Xlib's macros (None, Status, Bool) would clash with names above.
#include <SDL_syswm.h>

namespace {

// The pointer as the X server has it now: on the screen, in the window, and whether the primary button is down.
struct PointerNow {
    int screen_x { 0 };
    int screen_y { 0 };
    int window_x { 0 };
    int window_y { 0 };
    bool primary_down { false };
};

std::optional<PointerNow> query_pointer(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    ::Window root = 0, child = 0;
    PointerNow now;
    unsigned int mask = 0;
    if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &now.screen_x, &now.screen_y, &now.window_x,
            &now.window_y, &mask))
        return std::nullopt;
    now.primary_down = (mask & Button1Mask) != 0;
    return now;
}

void place_window(SDL_Window* window, const WindowRect& rect, bool resize)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // One request for both, so a resize at the left or top edge does not show the window moved first.
    if (resize)
        XMoveResizeWindow(info.info.x11.display, info.info.x11.window, rect.x, rect.y, static_cast<unsigned>(rect.width),
            static_cast<unsigned>(rect.height));
    else
        XMoveWindow(info.info.x11.display, info.info.x11.window, rect.x, rect.y);
    XFlush(info.info.x11.display);
}

void follow_pointer(SDL_Window* window, const WindowDrag& drag, const PointerNow& now)
{
    int min_width = 0, min_height = 0;
    SDL_GetWindowMinimumSize(window, &min_width, &min_height);
    place_window(window, dragged_window_rect(drag, now.screen_x, now.screen_y, min_width, min_height), drag.resize.has_value());
}

Texture create_gl_texture(const unsigned char* rgba, int width, int height, const char*)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return { reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), width, height };
}

std::string sdl_error(const char* what)
{
    return std::string(what) + ": " + SDL_GetError();
}

struct SdlSession {
    ~SdlSession() { SDL_Quit(); }
};

struct WindowHandles {
    SDL_Window* window { nullptr };
    SDL_GLContext gl { nullptr };
    ImGuiContext* gui { nullptr };
    bool sdl_backend { false };
    bool gl_backend { false };
    // Holds GL objects, so it goes while the context is still there.
    std::unique_ptr<Presenter> presenter;
    ~WindowHandles()
    {
        presenter.reset();
        if (gl_backend)
            ImGui_ImplOpenGL3_Shutdown();
        if (sdl_backend)
            ImGui_ImplSDL2_Shutdown();
        if (gui)
            ImGui::DestroyContext(gui);
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
    }
};

// Whether a frame is made before the window first shows (drawn only) or while it shows (drawn and shown).
enum class WindowShows : std::uint8_t {
    NotYet,
    Yes,
};

}

std::expected<void, StartError> run_window_shell(RecorderPingSender recorder_ping, WindowStart start)
{
    // The fonts are read and baked, and the store is opened with the first day listed, on threads of their own
    // while the window and its OpenGL context are made (or here first, when no thread can start). The GUI context
    // shares the fonts, so they outlive it.
    auto fonts = std::make_unique<ImFontAtlas>();
    std::jthread baking = start_or_run_here([atlas = fonts.get()] {
        build_fonts(atlas);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    });
    std::optional<std::expected<Store, std::string>> store;
    std::jthread opening = start_or_run_here([&store] { store = open_window_store(); });

    // SDL would otherwise ask the desktop's screensaver over the bus to stay off while the window is open.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    int started = 0;
    {
        // The video system opens the display here.
        std::lock_guard x_open(x_open_mutex());
        started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    }
    if (started != 0)
        return std::unexpected(StartError { StartErrorKind::Window, sdl_error("could not start the video system") });
    SdlSession session;
    // Without a display SDL falls back to drawing off screen, where nobody would ever see the window.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked))
        return std::unexpected(StartError { StartErrorKind::Window, "could not start the video system: no display found" });

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    WindowHandles handles;
    handles.window = SDL_CreateWindow("Quillmark", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1240, 860,
        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!handles.window)
        return std::unexpected(StartError { StartErrorKind::Window, sdl_error("could not open the window") });
    SDL_SetWindowMinimumSize(handles.window, 980, 640);
    // Centred by SDL, a window taller than the screen opens with its title bar above the top, out of reach.
    SDL_Rect usable;
    int display = SDL_GetWindowDisplayIndex(handles.window);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        WindowRect rect = opening_window_rect({ usable.x, usable.y, usable.w, usable.h }, 1240, 860, 980, 640);
        SDL_SetWindowSize(handles.window, rect.width, rect.height);
        SDL_SetWindowPosition(handles.window, rect.x, rect.y);
    }
    handles.gl = SDL_GL_CreateContext(handles.window);
    if (!handles.gl)
        return std::unexpected(StartError { StartErrorKind::Window, sdl_error("could not create the OpenGL context") });
    SDL_GL_MakeCurrent(handles.window, handles.gl);
    SDL_GL_SetSwapInterval(1);

    if (baking.joinable())
        baking.join();
    handles.gui = ImGui::CreateContext(fonts.get());
    ImGuiIO& io = ImGui::GetIO();
    // The shell keeps no state file between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    handles.sdl_backend = ImGui_ImplSDL2_InitForOpenGL(handles.window, handles.gl);
    handles.gl_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!handles.sdl_backend || !handles.gl_backend)
        return std::unexpected(StartError { StartErrorKind::Window, "could not start the GUI toolkit on OpenGL 3.3" });
    handles.presenter = std::make_unique<Presenter>();

    CreationContext context;
    context.gui = handles.gui;
    context.create_texture = create_gl_texture;
    // Asked here, before the first frame, so a light desktop's first frame is already light.
    context.desktop_preference = read_color_preference();
    if (opening.joinable())
        opening.join();
    auto created = create_app(context, std::move(recorder_ping), start, std::move(store));
    if (!created)
        return std::unexpected(created.error());
    std::unique_ptr<AppState> app = std::move(*created);
    DesktopThemeWatcher desktop_theme(context.desktop_preference);

    std::vector<std::string> dropped;
    // A minimize asked for before the window manager has mapped the window would be lost; it waits for the map.
    bool exposed = false;
    // The window system lost what was on screen, so the next frame is shown even when it changes nothing.
    bool show_again = true;
    bool minimize_pending = false;
    int repaint_within_ms = 1000;
    // ImGui needs a frame or two after an input (hover, then press and release) before it settles.
    int settle_frames = 2;
    ShellInput input;
    std::optional<WindowDrag> drag;
    // ImGui times double clicks by its frames' clock. A frame that follows an input runs at the time SDL queued
    // that input, so slow frames between the two clicks of a quick double click do not stretch it.
    Uint32 frame_ms = SDL_GetTicks();
    bool running = true;

    // One frame: the GUI's answer to what came in, drawn and shown (or, before the window is shown, only drawn).
    auto run_frame = [&](std::optional<Uint32> input_ms, WindowShows shows) {
        if (settle_frames > 0)
            --settle_frames;
        if (drag && input.pointer_moved) {
            // The server's word on the button, not the queue's: the window never moves once it is up.
            std::optional<PointerNow> now = query_pointer(handles.window);
            if (!now || !now->primary_down) {
                drag.reset();
            } else {
                follow_pointer(handles.window, *drag, *now);
            }
        }

        WindowFrame frame;
        Uint32 flags = SDL_GetWindowFlags(handles.window);
        frame.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        frame.desktop_preference = desktop_theme.current();
        frame.dropped_files = std::exchange(dropped, {});

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // An input queued before the last frame ran takes no time; ImGui wants a step above zero.
        auto step_ms = static_cast<Sint32>(input_ms.value_or(SDL_GetTicks()) - frame_ms);
        io.DeltaTime = step_ms > 0 ? static_cast<float>(step_ms) / 1000.0f : 0.0001f;
        frame_ms += static_cast<Uint32>(std::max(step_ms, 0));
        // The backend reads the pointer from the global position minus the window's, and SDL's idea of the window's
        // position goes stale when the window manager moves a borderless window (maximise): take the position from
        // the pointer events themselves.
        if (SDL_GetMouseFocus() == handles.window || drag) {
            if (!input.pointer) {
                int mouse_x = 0, mouse_y = 0;
                SDL_GetMouseState(&mouse_x, &mouse_y);
                input.pointer = ImVec2(static_cast<float>(mouse_x), static_cast<float>(mouse_y));
            }
            io.MousePos = *input.pointer;
        }
        for (int i = 0; i < 3; ++i)
            io.MouseDown[i] = input.buttons_down[i];
        ImGui::NewFrame();
        update_app(*app, frame);
        ImGui::Render();
        // Frames before the window is shown go through the whole way to the screen as well, so that the first one
        // shown finds every path of the renderer ready.
        const Presenter::Shown shown = handles.presenter->present(
            handles.window, *ImGui::GetDrawData(), current_theme().bg, shows == WindowShows::Yes && show_again);
        // Once the font atlas is on the graphics card, its two copies in memory (alpha and RGBA) serve nothing.
        if (io.Fonts->TexPixelsAlpha8 || io.Fonts->TexPixelsRGBA32)
            io.Fonts->ClearTexData();
        if (shows == WindowShows::Yes)
            show_again = false;

        repaint_within_ms = frame.repaint_within_ms.value_or(1000);
        if (fonts_want_cjk()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            io.Fonts->Clear();
            build_fonts(io.Fonts, CjkGlyphs::Include);
            ImGui_ImplOpenGL3_CreateFontsTexture();
            settle_frames = 2;
        }
        const WindowCommands& commands = frame.commands;
        if (commands.close)
            running = false;
        if (commands.minimize)
            minimize_pending = true;
        if (minimize_pending && exposed) {
            minimize_pending = false;
            SDL_MinimizeWindow(handles.window);
        }
        if ((commands.start_move || commands.start_resize) && !drag && input.primary_press) {
            std::optional<PointerNow> now = query_pointer(handles.window);
            if (now && now->primary_down) {
                int width = 0, height = 0;
                SDL_GetWindowSize(handles.window, &width, &height);
                WindowDrag started;
                started.start = { now->screen_x - now->window_x, now->screen_y - now->window_y, width, height };
                started.grab_x = static_cast<int>(input.primary_press->x);
                started.grab_y = static_cast<int>(input.primary_press->y);
                started.resize = commands.start_resize;
                drag = started;
                // The pointer may have moved since the press.
                if (now->window_x != started.grab_x || now->window_y != started.grab_y)
                    follow_pointer(handles.window, started, *now);
            }
        }
        if (commands.set_maximized) {
            if (*commands.set_maximized)
                SDL_MaximizeWindow(handles.window);
            else
                SDL_RestoreWindow(handles.window);
        }
        return shown;
    };

    // The first frames are made before the window is shown, until ImGui's layout settles (a scroll area learns its
    // content's height a frame late): the window appears with its picture instead of filling it in over a second.
    for (int frame = 0; frame < 4 && running; ++frame)
        if (run_frame(std::nullopt, WindowShows::NotYet) == Presenter::Shown::Nothing)
            break;
    if (running)
        SDL_ShowWindow(handles.window);

    while (running) {
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, settle_frames > 0 ? 1 : repaint_within_ms) != 0;
        input.pointer_moved = false;
        std::optional<Uint32> input_ms;
        while (got) {
            settle_frames = 3;
            input_ms = event.common.timestamp;
            bool own_frame = take_input_event(event, input);
            if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT)
                drag.reset();
            if (event.type == SDL_QUIT)
                running = false;
            else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
                running = false;
            else if (event.type == SDL_WINDOWEVENT
                && (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN)) {
                exposed = true;
                show_again = true;
            } else if (event.type == SDL_DROPFILE && event.drop.file) {
                dropped.emplace_back(event.drop.file);
                SDL_free(event.drop.file);
            }
            // Each press and release gets a frame of its own, so that a fast click, both clicks of a fast double
            // click, and a shortcut typed just before text all reach the GUI.
            got = !own_frame && SDL_PollEvent(&event) != 0;
        }
        if (!running)
            break;
        run_frame(input_ms, WindowShows::Yes);
    }
    return {};
}
