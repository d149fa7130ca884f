// Watches the X server for a window of the given name to be mapped, then reads its pixels over and over until they
// have stayed the same for a while, and prints when the picture first became what it settled on, counted from the
// map. Start it before the program; it prints "ready" once it listens, so nothing is mapped unseen.
//
//     quillmark_watch_window NAME [--skip-top PIXELS] [--settle-ms MS] [--deadline-ms MS]
//
// Prints, one per line: "mapped_window 0x...", then "first_picture_ms N" (the first picture that is not one
// colour), "complete_ms N" (the first that equals the settled one) and "changes N" (how often it changed on the
// way). --skip-top leaves out the window's top rows (a status line that tells of things unrelated to the day).
#include <xcb/xcb.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string name;
    int skip_top { 0 };
    int settle_ms { 3000 };
    int deadline_ms { 30000 };
};

bool read_int(std::string_view text, int& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

std::optional<Options> read_options(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    Options options;
    options.name = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view key = argv[i];
        int* target = key == "--skip-top" ? &options.skip_top
            : key == "--settle-ms"        ? &options.settle_ms
            : key == "--deadline-ms"      ? &options.deadline_ms
                                          : nullptr;
        if (!target || !read_int(argv[i + 1], *target))
            return std::nullopt;
    }
    if (argc % 2 != 0)
        return std::nullopt;
    return options;
}

std::string window_name(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Whether the window or one of its descendants down to the given depth carries the name: a window manager maps
// its frame, with the program's window inside.
bool named_within(xcb_connection_t* connection, xcb_window_t window, const std::string& name, int depth)
{
    if (window_name(connection, window) == name)
        return true;
    if (depth == 0)
        return false;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (named_within(connection, children[i], name, depth - 1))
            return true;
    return false;
}

// FNV-1a over the pixels; also tells whether they are all one colour.
struct Picture {
    std::uint64_t hash { 0 };
    bool plain { true };
};

std::optional<Picture> read_picture(xcb_connection_t* connection, xcb_window_t root, int x, int y, int width, int height)
{
    xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const int length = xcb_get_image_data_length(reply.get());
    Picture picture { 14695981039346656037ull, true };
    for (int i = 0; i < length; ++i) {
        picture.hash = (picture.hash ^ data[i]) * 1099511628211ull;
        // Z pixmaps of depth 24 come as four bytes a pixel.
        if (i >= 4 && data[i] != data[i % 4])
            picture.plain = false;
    }
    return picture;
}

long milliseconds(Clock::time_point from, Clock::time_point to)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}

int main(int argc, char** argv)
{
    std::optional<Options> options = read_options(argc, argv);
    if (!options) {
        std::fputs("usage: quillmark_watch_window NAME [--skip-top PIXELS] [--settle-ms MS] [--deadline-ms MS]\n", stderr);
        return 2;
    }
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        std::fputs("could not connect to the X server\n", stderr);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    std::puts("ready");
    std::fflush(stdout);

    xcb_window_t window = 0;
    Clock::time_point mapped;
    while (!window) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(connection), &std::free);
        if (!event) {
            std::fputs("the X server went away\n", stderr);
            return 1;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (named_within(connection, map->window, options->name, 2)) {
            window = map->window;
            mapped = Clock::now();
        }
    }
    std::printf("mapped_window 0x%x\n", window);
    std::fflush(stdout);

    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !place || geometry->height <= options->skip_top) {
        std::fputs("could not read the window's place\n", stderr);
        return 1;
    }
    const int x = place->dst_x;
    const int y = place->dst_y + options->skip_top;
    const int width = geometry->width;
    const int height = geometry->height - options->skip_top;

    std::optional<long> first_picture;
    std::optional<std::uint64_t> last;
    long last_change = 0;
    long complete = 0;
    int changes = 0;
    for (;;) {
        std::optional<Picture> picture = read_picture(connection, root, x, y, width, height);
        const long now = milliseconds(mapped, Clock::now());
        if (!picture) {
            std::fputs("could not read the window's pixels\n", stderr);
            return 1;
        }
        if (!picture->plain && !first_picture)
            first_picture = now;
        if (!last || *last != picture->hash) {
            if (last)
                ++changes;
            last = picture->hash;
            last_change = now;
            complete = now;
        }
        if (first_picture && now - last_change >= options->settle_ms)
            break;
        if (now >= options->deadline_ms) {
            std::fputs("the picture did not settle before the deadline\n", stderr);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("first_picture_ms %ld\ncomplete_ms %ld\nchanges %d\n", *first_picture, complete, changes);
    xcb_disconnect(connection);
    return 0;
}
