// Asks the core layer for what hangs off the home folder, from a working folder of the caller's choosing, so a
// test can run it with an environment and a password database of its own. One line per action:
// "<action> ok <detail>" or "<action> error <text>".
//
//     quillmark_home_probe <working folder> data-folder store autostart-on autostart-off extension ics-files

#include "capture/autostart.h"
#include "capture/extension_installer.h"
#include "db/data_folder.h"
#include "db/store.h"
#include "ics/ics.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

template<typename Result>
void report(std::string_view action, const Result& result, const std::string& detail)
{
    if (result)
        std::printf("%s ok %s\n", std::string(action).c_str(), detail.c_str());
    else
        std::printf("%s error %s\n", std::string(action).c_str(), result.error().c_str());
}

}

int main(int argc, char** argv)
{
    if (argc < 2 || chdir(argv[1]) != 0)
        return 2;
    for (int i = 2; i < argc; ++i) {
        const std::string_view action = argv[i];
        if (action == "data-folder") {
            auto folder = data_folder();
            report(action, folder, folder ? folder->string() : std::string());
        } else if (action == "store") {
            auto store = Store::open();
            report(action, store, store ? store->folder().string() : std::string());
        } else if (action == "autostart-on" || action == "autostart-off") {
            auto path = autostart_path();
            report(action, set_autostart(action == "autostart-on"), path ? path->string() : std::string());
        } else if (action == "extension") {
            // Without gnome-extensions on PATH this ends after the files are written.
            auto installed = install_extension();
            std::printf("extension %s\n", installed ? installed->c_str() : installed.error().c_str());
        } else if (action == "ics-files") {
            std::string listed;
            for (const auto& path : find_ics_files())
                listed += path.string() + " ";
            std::printf("ics-files %s\n", listed.c_str());
        } else {
            return 2;
        }
    }
    return 0;
}
