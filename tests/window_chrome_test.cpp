// The window's own title bar, buttons and resize handles, and the tab rows, drawn headless.
#include "app/central_panel.h"
#include "app/panels.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"

#include <gtest/gtest.h>

TEST_F(WindowFixture, EveryTabRowShowsItsPageAndClearsTheSelection)
{
    for (const NavRow& row : nav_rows) {
        SCOPED_TRACE(row.label);
        app->timeline_form.selected_chunks = { 4, 7 };
        ASSERT_TRUE(gui.click(*app, row.label));
        EXPECT_EQ(app->tab, row.tab);
        EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
        PageHeader header = page_header_of(row.tab);
        EXPECT_EQ(header.title.empty(), row.tab == Tab::Timeline);
    }
    // The current row clicked again keeps its tab and still clears the selection.
    app->timeline_form.selected_chunks = { 9 };
    ASSERT_TRUE(gui.click(*app, "Privacy"));
    EXPECT_EQ(app->tab, Tab::Privacy);
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
}

TEST_F(WindowFixture, EveryFrameAsksForARepaintWithinASecond)
{
    gui.frame(*app);
    EXPECT_EQ(gui.last_frame.repaint_within_ms, 1000);
}

TEST_F(WindowFixture, TheWindowButtonsSendTheirCommands)
{
    ASSERT_TRUE(gui.click(*app, "close"));
    // The click lands in the release frame.
    EXPECT_TRUE(gui.last_frame.commands.close);
    EXPECT_FALSE(gui.last_frame.commands.start_move);

    ASSERT_TRUE(gui.click(*app, "minimise"));
    EXPECT_TRUE(gui.last_frame.commands.minimize);

    gui.maximized = false;
    ASSERT_TRUE(gui.click(*app, "maximise"));
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(true));
    gui.maximized = true;
    ASSERT_TRUE(gui.click(*app, "maximise"));
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(false));
}

TEST_F(WindowFixture, TheTitleBarMovesOnPressAndTogglesMaximisedOnDoubleClick)
{
    ASSERT_TRUE(gui.hover(*app, "titlebar-drag"));
    gui.move_to(600, 20);
    gui.press(*app);
    EXPECT_TRUE(gui.last_frame.commands.start_move);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    EXPECT_FALSE(gui.last_frame.commands.start_move);

    // Let the double-click time (0.3 s) pass so that the next two presses make the pair.
    for (int i = 0; i < 30; ++i)
        gui.frame(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.maximized = false;
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(true));
    gui.release(*app);

    // A second double click at once, within the double-click time of the first: a third press alone does
    // nothing, the fourth restores.
    gui.maximized = true;
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(false));
    gui.release(*app);
}

TEST_F(WindowFixture, ResizeHandlesExistOnlyWhileNotMaximised)
{
    gui.frame(*app);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(gui.find("resize" + std::to_string(i))) << i;
    auto corner = gui.find("resize0");
    EXPECT_FLOAT_EQ(corner->max.x - corner->min.x, 6);
    EXPECT_FLOAT_EQ(corner->max.y - corner->min.y, 6);

    gui.move_to(1239, 400);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.start_resize, std::optional<ResizeDirection>(ResizeDirection::East));
    gui.release(*app);

    gui.maximized = true;
    gui.frame(*app);
    EXPECT_FALSE(gui.find("resize0"));
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.start_resize);
    gui.release(*app);
}
