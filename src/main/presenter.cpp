#include "main/presenter.h"

#include <imgui_impl_opengl3.h>
#include <type_traits>

namespace {

// Packs r, g and b into the top three bytes with a fixed low byte, so only the RGB of the clear
// colour counts as a change. Example: r 0x12, g 0x34, b 0x56 gives 0x123456ff.
std::uint32_t color_key(Color c)
{
    return (std::uint32_t(c.r) << 24) | (std::uint32_t(c.g) << 16) | (std::uint32_t(c.b) << 8) | 0xffu;
}

}

// The framebuffer functions are loaded at run time through SDL. The && chain stops at the first
// missing one and leaves m_usable false, so the presenter then always draws whole frames straight
// to the window.
Presenter::Presenter()
{
    auto load = [](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(SDL_GL_GetProcAddress(name));
        return function != nullptr;
    };
    m_usable = load(m_gen_framebuffers, "glGenFramebuffers") && load(m_delete_framebuffers, "glDeleteFramebuffers")
        && load(m_bind_framebuffer, "glBindFramebuffer") && load(m_gen_renderbuffers, "glGenRenderbuffers")
        && load(m_delete_renderbuffers, "glDeleteRenderbuffers") && load(m_bind_renderbuffer, "glBindRenderbuffer")
        && load(m_renderbuffer_storage, "glRenderbufferStorage") && load(m_framebuffer_renderbuffer, "glFramebufferRenderbuffer")
        && load(m_check_framebuffer_status, "glCheckFramebufferStatus") && load(m_blit_framebuffer, "glBlitFramebuffer");
}

Presenter::~Presenter()
{
    release();
}

Presenter::Shown Presenter::present(SDL_Window* window, ImDrawData& data, Color clear, bool exposed)
{
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    // A new drawable size invalidates the kept frame, so the comparison returns the whole area,
    // and the offscreen buffer is rebuilt at the new size.
    if (width != m_width || height != m_height) {
        m_shown.valid = false;
        m_width = width;
        m_height = height;
        m_ready = m_usable && allocate();
    }
    const std::uint32_t key = color_key(clear);
    const FrameDamage damage = compare_frames(m_shown, data, key);
    // When nothing changed and the window was not exposed, nothing is drawn or swapped.
    if (damage.identical && !exposed)
        return Shown::Nothing;
    const PixelBox whole { 0, 0, m_width, m_height };
    // Whole is reported only when the damage equals the full drawable. This holds because the kept
    // frame was invalidated above whenever the size changed.
    Shown shown = damage.identical ? Shown::Again : (damage.region == whole ? Shown::Whole : Shown::Part);
    // The kept frame is updated only on a change, so an exposed but identical frame keeps the copy
    // it already has.
    if (!damage.identical)
        keep_frame(data, key, m_shown);
    if (!m_ready) {
        // Without a picture of its own the window's buffer holds nothing worth keeping: draw everything.
        draw(data, clear, whole);
        shown = Shown::Whole;
    } else {
        // Only the damaged box is redrawn offscreen. The offscreen picture still holds every
        // earlier pixel, and it is copied whole to the default framebuffer (0) before each swap.
        m_bind_framebuffer(GL_FRAMEBUFFER, m_framebuffer);
        if (!damage.identical)
            draw(data, clear, damage.region);
        m_bind_framebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
        m_bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
        m_blit_framebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        m_bind_framebuffer(GL_FRAMEBUFFER, 0);
    }
    SDL_GL_SwapWindow(window);
    return shown;
}

std::vector<unsigned char> Presenter::read_pixels()
{
    if (!m_ready)
        return {};
    // Reads the offscreen picture as tightly packed RGBA, 4 bytes a pixel. GL returns the rows
    // bottom to top. A presenter without a framebuffer returns nothing.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
    m_bind_framebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    m_bind_framebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

void Presenter::draw(ImDrawData& data, Color clear, const PixelBox& region)
{
    glViewport(0, 0, m_width, m_height);
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
    // A full region clears and renders without scissoring and without changing the command clips.
    // An empty region draws nothing at all.
    if (region == PixelBox { 0, 0, m_width, m_height }) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        return;
    }
    if (region.empty())
        return;
    clip_frame(data, region);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom. Example: height 100 and rows [20, 60) give a scissor y of 40
    // and a height of 40.
    glScissor(region.x0, m_height - region.y1, region.x1 - region.x0, region.y1 - region.y0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    // The renderer leaves the scissor as it found it; the picture is copied whole next.
    glDisable(GL_SCISSOR_TEST);
}

bool Presenter::allocate()
{
    // Releases the previous buffers first so a resize does not leave them allocated. A zero or
    // negative size, as when the window is minimized, gives no buffer.
    release();
    if (m_width <= 0 || m_height <= 0)
        return false;
    m_gen_framebuffers(1, &m_framebuffer);
    m_gen_renderbuffers(1, &m_renderbuffer);
    m_bind_renderbuffer(GL_RENDERBUFFER, m_renderbuffer);
    m_renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, m_width, m_height);
    m_bind_framebuffer(GL_FRAMEBUFFER, m_framebuffer);
    m_framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffer);
    const bool complete = m_check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    m_bind_framebuffer(GL_FRAMEBUFFER, 0);
    // An incomplete framebuffer is deleted, so m_ready false always goes with no buffers held.
    if (!complete)
        release();
    return complete;
}

void Presenter::release()
{
    if (m_framebuffer)
        m_delete_framebuffers(1, &m_framebuffer);
    if (m_renderbuffer)
        m_delete_renderbuffers(1, &m_renderbuffer);
    // Names are reset to 0, so a later release, such as the destructor's, deletes nothing twice.
    m_framebuffer = 0;
    m_renderbuffer = 0;
}
