#pragma once

#include "app/app.h"
#include "widgets/widgets.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

// Runs real frames of the window's code on an ImGui context with no window and no renderer (display 1240 x 860),
// and drives it like a user: find a widget by the label it was noted under, move the pointer there, click, type.
//
//     ScopedHome home;
//     HeadlessGui gui;
//     auto app = gui.create();                 // create_app with this context
//     gui.click(*app, "Insights");             // hover, press and release over the row: three frames
//     EXPECT_EQ(app->tab, Tab::Insights);
//
// Widgets are found by the labels that styled_button, text_field, the navigation rows and the title bar note
// (see note_widget); screens can note their own painted items the same way.
class HeadlessGui {
public:
    HeadlessGui();
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    ImGuiContext* context() const { return m_context; }
    CreationContext creation_context() const;
    // create_app on this context with a fresh recorder ping channel (its receiver is kept in ping_receiver()).
    std::unique_ptr<AppState> create(WindowStart start = WindowStart::Shown);
    RecorderPingReceiver& ping_receiver() { return m_ping_receiver; }
    // The update check that create() starts goes nowhere: its outcome is whatever the test sends here (nothing,
    // unless it sends).
    std::optional<OneShotSender<UpdateCheckOutcome>>& update_check_sender() { return m_update_check_sender; }

    // A first start asks where meetings come from, in a modal over the whole window. create() starts as a user
    // who already answered "none", unless this is set.
    bool ask_calendar_choice { false };

    // Given to the next frames.
    bool maximized { false };
    ColorPreference desktop_preference { ColorPreference::None };
    std::vector<std::string> next_drops; // handed to the next frame only

    // One frame of update_app; the frame's requests are kept in last_frame.
    void frame(AppState& app);
    // One frame that draws whatever the function draws, inside a plain 1240 x 860 window.
    void frame(const std::function<void()>& draw);
    WindowFrame last_frame;

    // The widget noted under this label in the last frame, else a text of it: a widget wins over a text of the
    // same words.
    std::optional<NotedWidget> find(std::string_view label) const;
    // Every widget and text noted in the last frame, in drawing order.
    std::vector<std::string> labels() const;
    // The texts the last frame showed (labels, painted captions and values), in drawing order.
    std::optional<NotedWidget> find_text(std::string_view text) const;
    std::vector<std::string> texts() const;

    void move_to(float x, float y);
    // Moves the pointer to the widget's centre and runs a frame; false when no such widget was drawn.
    bool hover(AppState& app, std::string_view label);
    // Scrolls the scroll area under the widget with the wheel until the widget lies wholly on the page (between
    // the search bar and the footer); false when it was not drawn or will not come into view.
    bool scroll_to(AppState& app, std::string_view label);
    // Hover, press and release over the widget (three frames); false when no such widget was drawn.
    bool click(AppState& app, std::string_view label);
    bool click(const std::function<void()>& draw, std::string_view label);
    // Opens the combo noted under combo and clicks its item of that text (noted as "combo: item").
    bool choose(AppState& app, const std::string& combo, const std::string& item);
    // Two clicks in quick succession.
    bool double_click(AppState& app, std::string_view label);
    // Presses and holds the primary button for one frame where the pointer is.
    void press(AppState& app);
    void release(AppState& app);
    // Types into whatever field has the keyboard focus (click it first), one frame.
    void type(AppState& app, std::string_view text);
    // Presses and releases a key (ImGuiKey_ value), two frames.
    void press_key(AppState& app, int imgui_key);
    // The same with Ctrl held: press_shortcut(app, ImGuiKey_A) selects a field's whole text.
    void press_shortcut(AppState& app, int imgui_key);

private:
    void begin_frame();
    void end_frame();

    ImGuiContext* m_context { nullptr };
    RecorderPingReceiver m_ping_receiver;
    std::optional<OneShotSender<UpdateCheckOutcome>> m_update_check_sender;
};
