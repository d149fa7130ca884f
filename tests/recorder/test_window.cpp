// A bare X11 client window whose title and pid properties each test case chooses.
//   quillmark_test_window [--net-wm-name TEXT] [--wm-name BYTES] [--wm-name-type ATOM] [--pid N] [--no-pid]
// WM_NAME is set as STRING unless --wm-name-type names another type (COMPOUND_TEXT, UTF8_STRING, ...).
// Prints the window id in decimal on a line of its own once the window is mapped, then waits until
// it is killed or the server goes away.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name)
{
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}

int main(int argc, char** argv)
{
    std::optional<std::string> net_wm_name;
    std::optional<std::string> wm_name;
    std::string wm_name_type = "STRING";
    std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(getpid());
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--net-wm-name" && i + 1 < argc)
            net_wm_name = argv[++i];
        else if (argument == "--wm-name" && i + 1 < argc)
            wm_name = argv[++i];
        else if (argument == "--wm-name-type" && i + 1 < argc)
            wm_name_type = argv[++i];
        else if (argument == "--pid" && i + 1 < argc)
            pid = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--no-pid")
            pid.reset();
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    std::uint32_t values[] = { screen->white_pixel };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 300, 200, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, XCB_CW_BACK_PIXEL, values);
    if (net_wm_name)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, intern(connection, "_NET_WM_NAME"),
            intern(connection, "UTF8_STRING"), 8, static_cast<std::uint32_t>(net_wm_name->size()), net_wm_name->data());
    if (wm_name)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, intern(connection, wm_name_type.c_str()),
            8, static_cast<std::uint32_t>(wm_name->size()), wm_name->data());
    if (pid)
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, intern(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    std::printf("%u\n", window);
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection))
        std::free(event);
    xcb_disconnect(connection);
    return 0;
}
