#pragma once

#include "main/frame_damage.h"
#include "theme/theme.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <vector>

// Draws each frame into a picture of its own and shows that, so a frame redraws only the pixels it changes and a
// frame that changes nothing is not drawn at all: software OpenGL would otherwise rasterise the whole window once a
// second. Without framebuffer objects every changed frame is drawn whole. Needs the window's GL context current
// and ImGui's OpenGL 3 renderer started; goes before the context does.
//
//     Presenter presenter;
//     ... ImGui::Render();
//     presenter.present(window, *ImGui::GetDrawData(), current_theme().bg, exposed);
class Presenter {
public:
    Presenter();
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    enum class Shown {
        Nothing, // the frame changed nothing on screen; nothing was drawn or shown
        Again, // the frame changed nothing, but the window system lost the window's pixels: shown again
        Part, // only the changed region was drawn
        Whole,
    };
    // May narrow the data's clip rectangles. exposed: the window system lost what was on screen.
    Shown present(SDL_Window* window, ImDrawData& data, Color clear, bool exposed);
    // The picture last shown, RGBA rows from the bottom; empty without framebuffer objects.
    std::vector<unsigned char> read_pixels();

private:
    void draw(ImDrawData& data, Color clear, const PixelBox& region);
    bool allocate();
    void release();

    PFNGLGENFRAMEBUFFERSPROC m_gen_framebuffers { nullptr };
    PFNGLDELETEFRAMEBUFFERSPROC m_delete_framebuffers { nullptr };
    PFNGLBINDFRAMEBUFFERPROC m_bind_framebuffer { nullptr };
    PFNGLGENRENDERBUFFERSPROC m_gen_renderbuffers { nullptr };
    PFNGLDELETERENDERBUFFERSPROC m_delete_renderbuffers { nullptr };
    PFNGLBINDRENDERBUFFERPROC m_bind_renderbuffer { nullptr };
    PFNGLRENDERBUFFERSTORAGEPROC m_renderbuffer_storage { nullptr };
    PFNGLFRAMEBUFFERRENDERBUFFERPROC m_framebuffer_renderbuffer { nullptr };
    PFNGLCHECKFRAMEBUFFERSTATUSPROC m_check_framebuffer_status { nullptr };
    PFNGLBLITFRAMEBUFFERPROC m_blit_framebuffer { nullptr };
    GLuint m_framebuffer { 0 };
    GLuint m_renderbuffer { 0 };
    KeptFrame m_shown;
    int m_width { -1 };
    int m_height { -1 };
    bool m_usable { false };
    bool m_ready { false };
};
