#include "main/window_shell.h"

#include "app/app_state.h"
#include "main/presenter.h"
#include "theme/desktop_theme.h"
#include "theme/fonts.h"
#include "widgets/title_bar.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <memory>

namespace {

// Shared between the frame loop and SDL's hit-test callback, which SDL calls on the UI thread.
struct HitTestState {
    bool maximized { false };
    Uint32 toggle_event { 0 };
    PressTracker presses;
};

SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* point, void* data)
{
    auto* state = static_cast<HitTestState*>(data);
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    WindowHitResult result = window_hit(static_cast<float>(point->x), static_cast<float>(point->y), static_cast<float>(width),
        static_cast<float>(height), state->maximized);
    switch (result.hit) {
    case WindowHit::Normal:
        return SDL_HITTEST_NORMAL;
    case WindowHit::Draggable: {
        // A press on a draggable area never reaches the program, so the title bar's double click is seen here:
        // SDL 2.26 asks only when the primary button goes down.
        if (is_double_press(state->presses, SDL_GetTicks(), static_cast<float>(point->x), static_cast<float>(point->y))) {
            SDL_Event event {};
            event.type = state->toggle_event;
            SDL_PushEvent(&event);
            return SDL_HITTEST_NORMAL;
        }
        return SDL_HITTEST_DRAGGABLE;
    }
    case WindowHit::Resize:
        break;
    }
    switch (result.direction) {
    case ResizeDirection::NorthWest:
        return SDL_HITTEST_RESIZE_TOPLEFT;
    case ResizeDirection::NorthEast:
        return SDL_HITTEST_RESIZE_TOPRIGHT;
    case ResizeDirection::SouthWest:
        return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case ResizeDirection::SouthEast:
        return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case ResizeDirection::North:
        return SDL_HITTEST_RESIZE_TOP;
    case ResizeDirection::South:
        return SDL_HITTEST_RESIZE_BOTTOM;
    case ResizeDirection::West:
        return SDL_HITTEST_RESIZE_LEFT;
    case ResizeDirection::East:
        return SDL_HITTEST_RESIZE_RIGHT;
    }
    return SDL_HITTEST_NORMAL;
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

}

std::expected<void, std::string> run_window_shell(RecorderPingSender recorder_ping, bool start_minimized)
{
    // SDL would otherwise ask the desktop's screensaver over the bus to stay off while the window is open.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return std::unexpected(sdl_error("could not start the video system"));
    SdlSession session;
    // Without a display SDL falls back to drawing off screen, where nobody would ever see the window.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked))
        return std::unexpected("could not start the video system: no display found");

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    WindowHandles handles;
    handles.window = SDL_CreateWindow("Quillmark", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1240, 860,
        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!handles.window)
        return std::unexpected(sdl_error("could not open the window"));
    SDL_SetWindowMinimumSize(handles.window, 980, 640);
    handles.gl = SDL_GL_CreateContext(handles.window);
    if (!handles.gl)
        return std::unexpected(sdl_error("could not create the OpenGL context"));
    SDL_GL_MakeCurrent(handles.window, handles.gl);
    SDL_GL_SetSwapInterval(1);

    handles.gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The shell keeps no state file between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    build_fonts(io.Fonts);
    handles.sdl_backend = ImGui_ImplSDL2_InitForOpenGL(handles.window, handles.gl);
    handles.gl_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!handles.sdl_backend || !handles.gl_backend)
        return std::unexpected("could not start the GUI toolkit on OpenGL 3.3");
    handles.presenter = std::make_unique<Presenter>();

    CreationContext context;
    context.gui = handles.gui;
    context.create_texture = create_gl_texture;
    // Asked here, before the first frame, so a light desktop's first frame is already light.
    context.desktop_preference = read_color_preference();
    auto created = create_app(context, std::move(recorder_ping), start_minimized);
    if (!created)
        return std::unexpected(created.error());
    std::unique_ptr<AppState> app = std::move(*created);
    DesktopThemeWatcher desktop_theme(context.desktop_preference);

    HitTestState hit_state;
    hit_state.toggle_event = SDL_RegisterEvents(1);
    SDL_SetWindowHitTest(handles.window, hit_test, &hit_state);
    SDL_ShowWindow(handles.window);

    std::vector<std::string> dropped;
    // A minimize asked for before the window manager has mapped the window would be lost; it waits for the map.
    bool exposed = false;
    // The window system lost what was on screen, so the next frame is shown even when it changes nothing.
    bool show_again = true;
    bool minimize_pending = false;
    int repaint_within_ms = 1000;
    // ImGui needs a frame or two after an input (hover, then press and release) before it settles.
    int settle_frames = 2;
    bool running = true;
    while (running) {
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, settle_frames > 0 ? 1 : repaint_within_ms) != 0;
        while (got) {
            settle_frames = 3;
            ImGui_ImplSDL2_ProcessEvent(&event);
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
            } else if (event.type == hit_state.toggle_event) {
                if (SDL_GetWindowFlags(handles.window) & SDL_WINDOW_MAXIMIZED)
                    SDL_RestoreWindow(handles.window);
                else
                    SDL_MaximizeWindow(handles.window);
            }
            got = SDL_PollEvent(&event) != 0;
        }
        if (!running)
            break;
        if (settle_frames > 0)
            --settle_frames;

        WindowFrame frame;
        Uint32 flags = SDL_GetWindowFlags(handles.window);
        frame.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        hit_state.maximized = frame.maximized;
        frame.desktop_preference = desktop_theme.current();
        frame.dropped_files = std::exchange(dropped, {});

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // The backend reads the pointer from the global position minus the window's, and SDL's idea of the window's
        // position goes stale when the window manager moves a borderless window (maximise): take the position from
        // the pointer events themselves.
        if (SDL_GetMouseFocus() == handles.window) {
            int mouse_x = 0, mouse_y = 0;
            SDL_GetMouseState(&mouse_x, &mouse_y);
            io.MousePos = ImVec2(static_cast<float>(mouse_x), static_cast<float>(mouse_y));
        }
        ImGui::NewFrame();
        app->update(frame);
        ImGui::Render();
        handles.presenter->present(handles.window, *ImGui::GetDrawData(), current_theme().bg, show_again);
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
        if (commands.set_maximized) {
            if (*commands.set_maximized)
                SDL_MaximizeWindow(handles.window);
            else
                SDL_RestoreWindow(handles.window);
        }
    }
    return {};
}
