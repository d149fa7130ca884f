/*
 * Drives the window's real code frame by frame on an ImGui context that nothing displays. The
 * constructor sets the context's IO and turns widget noting on. Each frame clears the noted
 * widgets, runs NewFrame, either the app's update or a given draw function, and then Render, so
 * every lookup sees only the last frame. The input helpers set pointer, button, wheel or key state
 * on the IO and run one or more frames, so ImGui sees each change on its own frame. create()
 * builds the app with a recorder ping channel and an update check whose sender the driver keeps.
 */
#include "support/gui_driver.h"

#include "theme/fonts.h"

#include <algorithm>
#include <imgui.h>

namespace {

// Baking the fonts takes a while; every context of the test program shares one atlas.
ImFontAtlas* shared_atlas()
{
    // Built once, on the first call, by the initialiser of a function-local static.
    static ImFontAtlas* atlas = [] {
        auto* made = new ImFontAtlas();
        build_fonts(made);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Fetching the RGBA pixels builds the atlas, which ImGui's NewFrame expects to be built
        // already.
        made->GetTexDataAsRGBA32(&pixels, &width, &height);
        made->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
        return made;
    }();
    return atlas;
}

}

HeadlessGui::HeadlessGui()
{
    ImFontAtlas* atlas = shared_atlas();
    // ImGui does not free an atlas it is handed, so destroying one context leaves the shared atlas
    // usable by the others.
    m_context = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file, a test run neither reads nor writes ImGui's settings file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // This display height is what scroll_to works out the page's bottom edge from.
    io.DisplaySize = ImVec2(1240, 860);
    io.DeltaTime = 1.0f / 60.0f;
    // Placed off screen, so nothing is hovered until a test moves the pointer.
    io.MousePos = ImVec2(-1, -1);
    // As the window's OpenGL 3 renderer does: a draw list may pass 65,536 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Each key map entry equals its own ImGuiKey value, so press_key can index KeysDown with an
    // ImGuiKey directly.
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    // While noting is on, drawn widgets note their labels and rectangles; the destructor turns it
    // off again.
    set_widget_noting(true);
}

HeadlessGui::~HeadlessGui()
{
    set_widget_noting(false);
    ImGui::DestroyContext(m_context);
}

CreationContext HeadlessGui::creation_context() const
{
    CreationContext context;
    context.gui = m_context;
    context.desktop_preference = desktop_preference;
    // Every texture gets the fixed non-null handle 2 and the requested size; the pixel data is not
    // read.
    context.create_texture = [](const unsigned char*, int width, int height, const char*) {
        return Texture { reinterpret_cast<void*>(static_cast<std::intptr_t>(2)), width, height };
    };
    return context;
}

std::unique_ptr<AppState> HeadlessGui::create(WindowStart start)
{
    ImGui::SetCurrentContext(m_context);
    auto [sender, receiver] = make_recorder_ping();
    m_ping_receiver = std::move(receiver);
    CreationContext context = creation_context();
    // Each update check the app starts gets a fresh one-shot pair, whose sender replaces any
    // earlier one; the test answers through update_check_sender().
    context.start_update_check = [this] {
        auto [check_sender, check_receiver] = make_one_shot<UpdateCheckOutcome>();
        m_update_check_sender.emplace(std::move(check_sender));
        return std::move(check_receiver);
    };
    auto made = create_app(context, std::move(sender), start);
    if (!made)
        return nullptr;
    // Unless ask_calendar_choice is set, an empty cal_choice becomes none, as if the first-start
    // question had been answered; the result of set_setting is discarded.
    if (!ask_calendar_choice && (*made)->store.setting_or("cal_choice", "").empty())
        (void)(*made)->store.set_setting("cal_choice", "none");
    return std::move(*made);
}

void HeadlessGui::begin_frame()
{
    ImGui::SetCurrentContext(m_context);
    // Notes are cleared before each frame, so after the frame find and labels see only what it
    // drew.
    clear_noted_widgets();
    ImGui::NewFrame();
}

void HeadlessGui::end_frame()
{
    ImGui::Render();
}

void HeadlessGui::frame(AppState& app)
{
    // last_frame starts empty every frame, so an earlier frame's requests do not carry over;
    // next_drops is handed over and left empty.
    last_frame = WindowFrame {};
    last_frame.maximized = maximized;
    last_frame.desktop_preference = desktop_preference;
    last_frame.dropped_files = std::exchange(next_drops, {});
    begin_frame();
    update_app(app, last_frame);
    end_frame();
}

void HeadlessGui::frame(const std::function<void()>& draw)
{
    // Draws inside a fixed, undecorated window that fills the display, with no AppState involved.
    begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    end_frame();
}

std::optional<NotedWidget> HeadlessGui::find(std::string_view label) const
{
    // Widgets are searched first, and texts only when no widget has this label.
    for (const NotedWidget& widget : noted_widgets())
        if (!widget.text && widget.label == label)
            return widget;
    return find_text(label);
}

std::vector<std::string> HeadlessGui::labels() const
{
    std::vector<std::string> result;
    for (const NotedWidget& widget : noted_widgets())
        result.push_back(widget.label);
    return result;
}

std::optional<NotedWidget> HeadlessGui::find_text(std::string_view text) const
{
    for (const NotedWidget& widget : noted_widgets())
        if (widget.text && widget.label == text)
            return widget;
    return std::nullopt;
}

std::vector<std::string> HeadlessGui::texts() const
{
    std::vector<std::string> result;
    for (const NotedWidget& widget : noted_widgets())
        if (widget.text)
            result.push_back(widget.label);
    return result;
}

void HeadlessGui::move_to(float x, float y)
{
    ImGui::SetCurrentContext(m_context);
    ImGui::GetIO().MousePos = ImVec2(x, y);
}

bool HeadlessGui::hover(AppState& app, std::string_view label)
{
    auto widget = find(label);
    if (!widget)
        return false;
    // Moves to the centre of the noted rectangle; the frame lets ImGui mark the widget hovered
    // before any press.
    move_to((widget->min.x + widget->max.x) / 2, (widget->min.y + widget->max.y) / 2);
    frame(app);
    return true;
}

bool HeadlessGui::click(AppState& app, std::string_view label)
{
    // A label that is not yet noted, as before the first frame, gets one frame to be drawn; hover,
    // press and release then add three frames.
    if (!find(label))
        frame(app);
    if (!hover(app, label))
        return false;
    press(app);
    release(app);
    return true;
}

bool HeadlessGui::scroll_to(AppState& app, std::string_view label)
{
    // The page lies below the title bar and search bar (98 px) and above the footer (28 px), inside the central
    // panel's margin of 16.
    const float top = 98 + 16, bottom = ImGui::GetIO().DisplaySize.y - 28 - 16;
    // Runs one frame first if the label has not been noted yet.
    if (!find(label))
        frame(app);
    // At most 100 wheel steps; the widget is looked up again on each pass because scrolling moves
    // it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto widget = find(label);
        if (!widget)
            return false;
        // Done once the whole rectangle lies between top (114) and bottom (860 - 44 = 816).
        if (widget->min.y >= top && widget->max.y <= bottom)
            return true;
        // The wheel turns over the page itself, away from the widget's own scroll area where it has one.
        move_to((widget->min.x + widget->max.x) / 2, std::clamp((widget->min.y + widget->max.y) / 2, top + 8, bottom - 8));
        // Wheels down (negative) when the widget lies below the page and up otherwise, one notch
        // per frame, then clears the wheel so the scroll does not repeat.
        ImGui::GetIO().MouseWheel = widget->max.y > bottom ? -1.0f : 1.0f;
        frame(app);
        ImGui::GetIO().MouseWheel = 0;
    }
    return false;
}

bool HeadlessGui::click(const std::function<void()>& draw, std::string_view label)
{
    // press and release take an AppState, so MouseDown is set and cleared here around frames of
    // the draw function instead.
    if (!find(label))
        frame(draw);
    auto widget = find(label);
    if (!widget)
        return false;
    move_to((widget->min.x + widget->max.x) / 2, (widget->min.y + widget->max.y) / 2);
    frame(draw);
    ImGui::GetIO().MouseDown[0] = true;
    frame(draw);
    ImGui::GetIO().MouseDown[0] = false;
    frame(draw);
    return true;
}

bool HeadlessGui::choose(AppState& app, const std::string& combo, const std::string& item)
{
    // The combo has to be clicked open first; its items are noted as "combo: item".
    if (!click(app, combo))
        return false;
    // The list opens over the next frames.
    frame(app);
    frame(app);
    return click(app, combo + ": " + item);
}

bool HeadlessGui::double_click(AppState& app, std::string_view label)
{
    if (!click(app, label))
        return false;
    // The second press comes one frame after the first click's release, so at 1/60 s per frame the
    // two presses fall 2/60 s apart, well inside ImGui's double-click time.
    press(app);
    release(app);
    return true;
}

void HeadlessGui::press(AppState& app)
{
    ImGui::SetCurrentContext(m_context);
    ImGui::GetIO().MouseDown[0] = true;
    frame(app);
}

void HeadlessGui::release(AppState& app)
{
    ImGui::SetCurrentContext(m_context);
    ImGui::GetIO().MouseDown[0] = false;
    frame(app);
}

void HeadlessGui::type(AppState& app, std::string_view text)
{
    ImGui::SetCurrentContext(m_context);
    // The characters are queued on the IO and taken by the focused field during the next frame.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame(app);
}

void HeadlessGui::press_key(AppState& app, int imgui_key)
{
    ImGui::SetCurrentContext(m_context);
    // The key is down for one frame and up for the next, so ImGui sees a press followed by a
    // release.
    ImGui::GetIO().KeysDown[imgui_key] = true;
    frame(app);
    ImGui::GetIO().KeysDown[imgui_key] = false;
    frame(app);
}

void HeadlessGui::press_shortcut(AppState& app, int imgui_key)
{
    ImGui::SetCurrentContext(m_context);
    // Ctrl stays held through both frames of press_key and is let go afterwards.
    ImGui::GetIO().KeyCtrl = true;
    press_key(app, imgui_key);
    ImGui::GetIO().KeyCtrl = false;
}
