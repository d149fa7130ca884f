/* The physical reference for the recorder's footprint: about the least a recorder can do each second
 * on X11 with SQLite. One kept connection with its atoms; one batch of requests for the window in
 * front and the idle time, one more for that window's title and process id; the program path from
 * /proc; then one write: a new row when program, title or kind changed, else an UPDATE of its end.
 * No encryption, privacy rules, settings or auto-filing.
 *   minimal_recorder DATABASE
 * Runs until it is killed. */
#include <sqlite3.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

static int exec_sql(sqlite3* db, const char* sql)
{
    char* error = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &error) != SQLITE_OK) {
        fprintf(stderr, "minimal_recorder: %s\n", error ? error : "sqlite error");
        sqlite3_free(error);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_recorder DATABASE\n");
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK)
        return 1;
    sqlite3_busy_timeout(db, 5000);
    if (!exec_sql(db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE IF NOT EXISTS chunk (id INTEGER PRIMARY KEY, start_ts INTEGER NOT NULL,"
            " end_ts INTEGER NOT NULL, app TEXT NOT NULL, title TEXT NOT NULL, exe TEXT NOT NULL,"
            " kind TEXT NOT NULL);"
            "CREATE INDEX IF NOT EXISTS chunk_start ON chunk(start_ts);"))
        return 1;
    sqlite3_stmt* insert = NULL;
    sqlite3_stmt* extend = NULL;
    if (sqlite3_prepare_v2(
            db, "INSERT INTO chunk (start_ts, end_ts, app, title, exe, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, NULL)
            != SQLITE_OK
        || sqlite3_prepare_v2(db, "UPDATE chunk SET end_ts=?1 WHERE id=?2", -1, &extend, NULL) != SQLITE_OK)
        return 1;

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screen_number);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    xcb_window_t root = screens.data->root;
    xcb_atom_t active_atom = intern(c, "_NET_ACTIVE_WINDOW");
    xcb_atom_t utf8_atom = intern(c, "UTF8_STRING");
    xcb_atom_t name_atom = intern(c, "_NET_WM_NAME");
    xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");

    char open_key[8192] = "";
    sqlite3_int64 open_id = 0;
    for (;;) {
        time_t now = time(NULL);
        xcb_get_property_cookie_t active_cookie = xcb_get_property(c, 0, root, active_atom, XCB_ATOM_WINDOW, 0, 1);
        xcb_screensaver_query_info_cookie_t idle_cookie = xcb_screensaver_query_info(c, root);
        xcb_get_property_reply_t* active = xcb_get_property_reply(c, active_cookie, NULL);
        xcb_screensaver_query_info_reply_t* idle = xcb_screensaver_query_info_reply(c, idle_cookie, NULL);
        int idle_now = idle && idle->ms_since_user_input / 1000 >= 300;
        free(idle);
        xcb_window_t window = 0;
        if (active && active->format == 32 && xcb_get_property_value_length(active) >= 4)
            window = *(xcb_window_t*)xcb_get_property_value(active);
        free(active);

        char title[1025] = "";
        char exe[4096] = "";
        int found = 0;
        if (!idle_now && window != 0) {
            xcb_get_property_cookie_t name_cookie = xcb_get_property(c, 0, window, name_atom, utf8_atom, 0, 256);
            xcb_get_property_cookie_t pid_cookie = xcb_get_property(c, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1);
            xcb_get_property_reply_t* name = xcb_get_property_reply(c, name_cookie, NULL);
            xcb_get_property_reply_t* pid = xcb_get_property_reply(c, pid_cookie, NULL);
            if (name && name->format == 8) {
                int length = xcb_get_property_value_length(name);
                memcpy(title, xcb_get_property_value(name), (size_t)length);
                title[length] = '\0';
            }
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid) >= 4) {
                char link[64];
                snprintf(link, sizeof link, "/proc/%u/exe", *(uint32_t*)xcb_get_property_value(pid));
                ssize_t length = readlink(link, exe, sizeof exe - 1);
                if (length > 0) {
                    exe[length] = '\0';
                    found = 1;
                }
            }
            free(name);
            free(pid);
        }
        if (xcb_connection_has_error(c))
            return 1;

        if (idle_now || found) {
            const char* kind = idle_now ? "idle" : "activity";
            const char* slash = strrchr(exe, '/');
            const char* app = slash ? slash + 1 : exe;
            char key[sizeof open_key];
            snprintf(key, sizeof key, "%s\n%s\n%s", exe, title, kind);
            int extended = 0;
            if (open_id != 0 && strcmp(key, open_key) == 0) {
                sqlite3_bind_int64(extend, 1, now);
                sqlite3_bind_int64(extend, 2, open_id);
                extended = sqlite3_step(extend) == SQLITE_DONE && sqlite3_changes(db) == 1;
                sqlite3_reset(extend);
            }
            if (!extended) {
                sqlite3_bind_int64(insert, 1, now - 1);
                sqlite3_bind_int64(insert, 2, now);
                sqlite3_bind_text(insert, 3, app, -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, title, -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 5, exe, -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 6, kind, -1, SQLITE_STATIC);
                open_id = sqlite3_step(insert) == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : 0;
                sqlite3_reset(insert);
                memcpy(open_key, key, sizeof key);
            }
        }
        sleep(1);
    }
}
