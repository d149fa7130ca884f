// Shared widgets as the pages lay them out: buttons and the rows of a card.
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/store.h"
#include "state/app_state.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "widgets/widgets.h"

#include <gtest/gtest.h>

// A button at the right end of a row inside a card keeps the card's 14 px margin, as every other item of the card
// does, instead of touching or crossing the card's outline.
TEST(CardRows, ButtonsAtTheRightEndStayInsideTheCardMargin)
{
    // The central panel keeps 22 px inside the window's right edge; the card spans the rest.
    constexpr float card_right = 1240 - 22;
    struct Case {
        const char* tab;
        void (*fill)(Store&);
        const char* button;
    };
    const Case cases[] = {
        { "projects", [](Store& store) { ASSERT_TRUE(create_project(store, "Acme")); }, "delete-project-1" },
        { "privacy", [](Store& store) { ASSERT_TRUE(set_app_level(store, "/usr/bin/xterm", "xterm", PrivacyLevel::Full)); },
            "remove-0" },
        { "calendar", [](Store& store) { ASSERT_TRUE(store_meeting(store, 1000, 4600, "Standup", "s@x")); },
            "Remove all meetings" },
    };
    for (const Case& c : cases) {
        ScopedHome home;
        ScopedEnv tab { "QUILLMARK_TAB", c.tab };
        HeadlessGui gui;
        auto app = gui.create();
        ASSERT_TRUE(app);
        c.fill(app->store);
        gui.frame(*app);
        gui.frame(*app);
        auto button = gui.find(c.button);
        ASSERT_TRUE(button) << c.tab;
        // Half a pixel for the rounding of measured text widths.
        EXPECT_LE(button->max.x, card_right - 14 + 0.5f) << c.tab;
        // Still at the right end, a scroll bar's width at most away from the margin.
        EXPECT_GE(button->max.x, card_right - 14 - 20) << c.tab;
    }
}

TEST(StyledButton, IsAtLeast30By31AndADisabledOneDoesNotClick)
{
    HeadlessGui gui;
    ButtonResponse last;
    auto draw = [&] { last = styled_button("x"); };
    gui.frame(draw);
    auto widget = gui.find("x");
    ASSERT_TRUE(widget);
    EXPECT_GE(widget->max.x - widget->min.x, 30);
    EXPECT_GE(widget->max.y - widget->min.y, 31);

    bool clicked = false;
    auto enabled = [&] { clicked |= styled_button("Go").clicked; };
    ASSERT_TRUE(gui.click(enabled, "Go"));
    EXPECT_TRUE(clicked);

    clicked = false;
    auto disabled = [&] { clicked |= button_enabled_if(false, "Go").clicked; };
    ASSERT_TRUE(gui.click(disabled, "Go"));
    EXPECT_FALSE(clicked);
}
