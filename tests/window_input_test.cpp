// Key presses, typed text and clicks as the window shell takes them from SDL's queue, into the real pages through
// the headless driver: everything queued at once, as when a tool or a fast typist sends a burst.
#include "main/shell_input.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

enum class Press : std::uint8_t {
    Down,
    Up,
};

SDL_Event key(SDL_Scancode code, Press press, Uint16 mod = KMOD_NONE)
{
    SDL_Event event {};
    const bool down = press == Press::Down;
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event text(const char* typed)
{
    SDL_Event event {};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, typed, sizeof event.text.text);
    return event;
}

SDL_Event button(Press press, ImVec2 at)
{
    SDL_Event event {};
    event.type = press == Press::Down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = static_cast<Sint32>(at.x);
    event.button.y = static_cast<Sint32>(at.y);
    return event;
}

// Appends a key's press and release, and the text it types if any, as SDL queues them.
void add_key(std::vector<SDL_Event>& events, SDL_Scancode code, const char* typed = nullptr, Uint16 mod = KMOD_NONE)
{
    events.push_back(key(code, Press::Down, mod));
    if (typed)
        events.push_back(text(typed));
    events.push_back(key(code, Press::Up, mod));
}

void add_select_all(std::vector<SDL_Event>& events)
{
    events.push_back(key(SDL_SCANCODE_LCTRL, Press::Down, KMOD_LCTRL));
    add_key(events, SDL_SCANCODE_A, nullptr, KMOD_LCTRL);
    events.push_back(key(SDL_SCANCODE_LCTRL, Press::Up));
}

void add_typing(std::vector<SDL_Event>& events, std::string_view typed)
{
    for (char c : typed) {
        const char one[2] = { c, 0 };
        SDL_Scancode code = c >= 'a' && c <= 'z' ? static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'))
            : c == '0'                           ? SDL_SCANCODE_0
            : c >= '1' && c <= '9'               ? static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'))
                                                 : SDL_SCANCODE_SPACE;
        add_key(events, code, one);
    }
}

struct ShellInputTest : HeadlessAppTest {
    ShellInputTest() : HeadlessAppTest({ no_session_bus }) { }

    ShellInput input;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        // The keys the window's SDL backend maps, by scancode, as in the real window.
        ImGuiIO& io = ImGui::GetIO();
        for (int k = 0; k < ImGuiKey_COUNT; ++k)
            io.KeyMap[k] = -1;
        io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
        io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        gui.frame(*app);
    }

    // What the shell does with a queue holding these events: take them in order, with a frame after each that asks
    // for one of its own and after the last, the pointer and buttons as of the last event taken.
    void arrive(const std::vector<SDL_Event>& events)
    {
        ImGuiIO& io = ImGui::GetIO();
        for (std::size_t i = 0; i < events.size(); ++i) {
            bool own_frame = take_input_event(events[i], input);
            if (!own_frame && i + 1 < events.size())
                continue;
            if (input.pointer)
                io.MousePos = *input.pointer;
            for (int b = 0; b < 3; ++b)
                io.MouseDown[b] = input.buttons_down[b];
            gui.frame(*app);
        }
        // The frames the shell runs after any input.
        gui.frame(*app);
        gui.frame(*app);
    }

    // A press and release over the widget that arrive together.
    std::vector<SDL_Event> click_on(std::string_view label)
    {
        std::optional<NotedWidget> widget = gui.find(label);
        EXPECT_TRUE(widget) << label;
        if (!widget)
            return {};
        ImVec2 centre((widget->min.x + widget->max.x) / 2, (widget->min.y + widget->max.y) / 2);
        SDL_Event motion {};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = static_cast<Sint32>(centre.x);
        motion.motion.y = static_cast<Sint32>(centre.y);
        return { motion, button(Press::Down, centre), button(Press::Up, centre) };
    }
};

}

TEST_F(ShellInputTest, ABurstOfClicksShortcutsKeysAndTextReachesTheSearchFieldInOrder)
{
    struct Case {
        const char* name;
        std::vector<SDL_Event> (*burst)();
        const char* field; // what the search field holds after "report" and the burst
    };
    const Case cases[] = {
        { "a shortcut then text",
            [] {
                std::vector<SDL_Event> events;
                add_select_all(events);
                add_typing(events, "notes 45");
                return events;
            },
            "notes 45" },
        { "text, three backspaces, text",
            [] {
                std::vector<SDL_Event> events;
                add_typing(events, "ing");
                add_key(events, SDL_SCANCODE_BACKSPACE);
                add_key(events, SDL_SCANCODE_BACKSPACE);
                add_key(events, SDL_SCANCODE_BACKSPACE);
                add_typing(events, "ed");
                return events;
            },
            "reported" },
        // The Ctrl press and release are taken from the events themselves: SDL's own modifiers are already those of
        // the last event queued, here no Ctrl at all.
        { "Ctrl let go before the letter",
            [] {
                std::vector<SDL_Event> events;
                events.push_back(key(SDL_SCANCODE_LCTRL, Press::Down, KMOD_LCTRL));
                events.push_back(key(SDL_SCANCODE_A, Press::Down, KMOD_LCTRL));
                events.push_back(key(SDL_SCANCODE_LCTRL, Press::Up));
                events.push_back(key(SDL_SCANCODE_A, Press::Up));
                add_typing(events, "z");
                return events;
            },
            "z" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->timeline_form.search_text = "report";
        gui.frame(*app);
        // The click that puts the cursor into the field comes in the same burst.
        std::vector<SDL_Event> events = click_on("##search");
        std::vector<SDL_Event> burst = c.burst();
        events.insert(events.end(), burst.begin(), burst.end());
        arrive(events);
        EXPECT_EQ(app->timeline_form.search_text, c.field);
        // Leave the field, so the next case starts from its own text.
        arrive({ key(SDL_SCANCODE_RETURN, Press::Down), key(SDL_SCANCODE_RETURN, Press::Up) });
    }
}

TEST_F(ShellInputTest, SelectingAllAndTypingAtOnceReplacesTheIdleNumber)
{
    ASSERT_TRUE(app->store.set_setting("idle_secs", "300"));
    app->tab = Tab::Settings;
    gui.frame(*app);
    ASSERT_TRUE(gui.scroll_to(*app, "##idle-seconds"));
    std::vector<SDL_Event> events = click_on("##idle-seconds");
    add_select_all(events);
    add_typing(events, "45");
    arrive(events);
    EXPECT_EQ(app->store.setting_or("idle_secs", ""), "45");
}
