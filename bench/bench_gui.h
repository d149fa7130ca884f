#pragma once

#include "theme/fonts.h"
#include "theme/theme.h"

#include <cstdint>
#include <imgui.h>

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
};
