/*
 * Draws a busy day with ImGui into a hidden OpenGL window and passes each frame to Presenter,
 * which reports whether it drew the whole frame, a part, nothing, or showed the frame again. At
 * each step a fresh Presenter draws the same frame whole, and the pixels of the partial redraw
 * must match it exactly. SetUp needs the X server and the session bus before SDL starts. TearDown
 * undoes only the steps that SetUp completed.
 */
#include "main/presenter.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <functional>
#include <random>

namespace {

// A hidden window with an OpenGL 3.3 context and ImGui's renderer on the headless driver's context, on an X server
// of its own (software OpenGL).
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(bus.ok());
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // A 3.3 core profile matches the "#version 330 core" header given to ImGui's OpenGL
        // renderer.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("presenter", 0, 0, 1240, 860, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        ImGui::SetCurrentContext(gui.context());
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        // Set only after a successful Init, so TearDown shuts down only a renderer that exists.
        renderer = true;
        // The OpenGL backend needs a NewFrame before the first frame it renders.
        ImGui_ImplOpenGL3_NewFrame();
        // The test window appears in this frame.
        gui.frame([] {});
    }

    void TearDown() override
    {
        // Each release is guarded because a failed ASSERT in SetUp returns before the later
        // objects are made.
        if (renderer)
            ImGui_ImplOpenGL3_Shutdown();
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // exposed tells the presenter the window lost its contents; the last check expects Again then.
    Presenter::Shown show(Presenter& presenter, const std::function<void()>& draw, bool exposed = false)
    {
        gui.frame(draw);
        return presenter.present(window, *ImGui::GetDrawData(), background, exposed);
    }

    // Mesa keeps its shader cache under HOME; SDL would start a session bus of its own.
    ScopedHome home;
    ScopedXServer x;
    ScopedSessionBus bus;
    HeadlessGui gui;
    SDL_Window* window { nullptr };
    SDL_GLContext gl { nullptr };
    bool renderer { false };
    const Color background { 24, 26, 31, 255 };
};

// Overlapping rounded blocks with texts, some of them in a scrolled, clipped area, as a busy day paints them.
std::function<void()> busy_day(int grown_seconds, int grown_out_of_view, const char* tracked)
{
    return [=] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddText(ImVec2(30, 20), IM_COL32(230, 230, 230, 255), tracked);
        list->PushClipRect(ImVec2(20, 60), ImVec2(1200, 800));
        // The same seed on every call gives the same blocks, so only the three parameters differ
        // between frames.
        std::mt19937 random(7);
        float y = 40;
        for (int i = 0; i < 400; ++i) {
            const float base = 4.0f + static_cast<float>(random() % 30);
            // Only the grown block changes; the ones after it stay where they were.
            const float height = base + (i == 30 ? grown_seconds / 30.0f : 0.0f) + (i == 350 ? grown_out_of_view / 30.0f : 0.0f);
            // random() is called five times per block whatever the height, so later blocks keep
            // their sizes and colours.
            const ImU32 color = IM_COL32(random() % 256, random() % 256, random() % 256, 90 + random() % 160);
            list->AddRectFilled(ImVec2(90, y), ImVec2(1190, y + height), color, 7);
            list->AddRect(ImVec2(91, y + 1), ImVec2(1189, y + height - 1), IM_COL32(255, 255, 255, 90), 7);
            // Only blocks at least 30 px tall get a text, so growth can also add text.
            if (height >= 30)
                list->AddText(ImVec2(104, y + 7), IM_COL32(220, 220, 220, 255), "Firefox - Inbox (3)");
            y += base * 0.6f;
        }
        list->PopClipRect();
    };
}

bool same_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}

TEST_F(PresenterTest, DrawingOnlyWhatChangedGivesThePixelsOfAFullRedraw)
{
    struct Step {
        int grown_seconds;
        int grown_out_of_view;
        const char* tracked;
        Presenter::Shown expected;
        bool visible;
        const char* why;
    };
    // visible says whether the pixels must differ from the step before. The first two steps and
    // the out-of-view growth change nothing on screen.
    const Step steps[] = {
        { 0, 0, "2h 14m tracked", Presenter::Shown::Whole, true, "the first frame is drawn whole" },
        { 0, 0, "2h 14m tracked", Presenter::Shown::Nothing, false, "an unchanged frame is not drawn" },
        { 40, 0, "2h 14m tracked", Presenter::Shown::Part, true, "a block that grew" },
        { 40, 0, "2h 15m tracked", Presenter::Shown::Part, true, "a text that changed" },
        { 40, 60, "2h 15m tracked", Presenter::Shown::Part, false, "a block that grew out of view" },
        { 100, 90, "2h 16m tracked", Presenter::Shown::Part, true, "all at once" },
        { 10, 90, "2h 16m tracked", Presenter::Shown::Part, true, "a block that got shorter, as a split leaves it" },
    };
    Presenter partial;
    std::vector<unsigned char> previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        const auto draw = busy_day(step.grown_seconds, step.grown_out_of_view, step.tracked);
        ASSERT_EQ(show(partial, draw), step.expected);
        std::vector<unsigned char> drawn = partial.read_pixels();
        ASSERT_FALSE(drawn.empty()) << "no framebuffer objects";
        // A new Presenter has no earlier frame, so it draws whole and serves as the reference.
        Presenter whole;
        ASSERT_EQ(show(whole, draw), Presenter::Shown::Whole);
        EXPECT_TRUE(same_pixels(drawn, whole.read_pixels()));
        if (!previous.empty()) {
            // The previous frame's pixels are compared only after the first step.
            EXPECT_EQ(!same_pixels(drawn, previous), step.visible) << "the change shows, or not";
        }
        previous = std::move(drawn);
    }
    EXPECT_EQ(show(partial, busy_day(10, 90, "2h 16m tracked"), true), Presenter::Shown::Again)
        << "a window that lost its pixels is shown again";
}
