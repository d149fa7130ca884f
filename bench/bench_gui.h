#pragma once

#include "app/app.h"
#include "db/store.h"
#include "theme/fonts.h"
#include "theme/theme.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <imgui.h>
#include <memory>
#include <optional>
#include <string>

// An ImGui context without a window or renderer, 1240 x 860, with the program's fonts and dark palette: frames
// built on it cost what they cost in the window, less the GPU.
struct BenchGui {
    ImFontAtlas atlas;
    ImGuiContext* context { nullptr };

    BenchGui()
    {
        build_fonts(&atlas);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
        context = ImGui::CreateContext(&atlas);
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1240, 860);
        io.DeltaTime = 1.0f / 60.0f;
        // As the OpenGL 3 renderer does: draw lists may pass 65,536 vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        apply_theme(context, derive_palette(default_custom_bg, default_custom_text, default_accent));
    }
    ~BenchGui() { ImGui::DestroyContext(context); }
    BenchGui(const BenchGui&) = delete;
    BenchGui& operator=(const BenchGui&) = delete;

    // One frame of the whole window as the shell runs it, update_app between NewFrame and Render; the
    // frame's requests to the shell.
    WindowFrame window_frame(AppState& app)
    {
        ImGui::SetCurrentContext(context);
        ImGui::NewFrame();
        WindowFrame frame;
        update_app(app, frame);
        ImGui::Render();
        return frame;
    }

    // One frame of a page in the area the central panel gives it in a 1240 x 860 window.
    template<typename Draw>
    void page_frame(Draw draw)
    {
        ImGui::SetCurrentContext(context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(200, 100));
        ImGui::SetNextWindowSize(ImVec2(1018, 700));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }
};

// An AppState on a data folder (a new temporary one, removed after, or a given one, left in place) and page
// frames on its own BenchGui.
struct BenchWindow {
    std::filesystem::path folder;
    bool owned { true };
    BenchGui gui;
    std::unique_ptr<AppState> app;
    std::string error;

    explicit BenchWindow(std::optional<std::filesystem::path> shared = std::nullopt)
    {
        char pattern[] = "/tmp/quillmark-bench-XXXXXX";
        owned = !shared;
        folder = shared ? *shared : std::filesystem::path(mkdtemp(pattern));
        auto opened = Store::open_in(folder);
        if (!opened) {
            error = opened.error();
            return;
        }
        app = std::make_unique<AppState>(std::move(*opened));
    }

    ~BenchWindow()
    {
        app.reset();
        if (owned)
            std::filesystem::remove_all(folder);
    }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    void frame(void (*page)(AppState&))
    {
        gui.page_frame([&] { page(*app); });
    }
};
