/*
 * Carries out the Projects tab's button actions on the store and the form state, without drawing.
 * Each action calls one db function. On failure it writes "Could not …" with the error to status;
 * on success it leaves status alone, except auto_file_app, which reports the count of past entries
 * filed. Form fields are cleared only after a successful write, so a failed add keeps the typed
 * name.
 */
#include "screens/project_actions.h"

#include "base/text.h"
#include "base/unicode.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"

void add_new_project(Store& store, ProjectsForm& form, std::string& status)
{
    // The trimmed name is what gets stored: "  Site  " creates "Site".
    const std::string name(trim_white_space(form.new_project_name));
    if (name.empty())
        return;
    if (auto created = create_project(store, name); !created) {
        status = format_text("Could not add the project: {}", created.error());
        return;
    }
    form.new_project_name.clear();
}

void remove_project(Store& store, std::int64_t project_id, std::string& status)
{
    if (auto deleted = delete_project(store, project_id); !deleted)
        status = format_text("Could not delete the project: {}", deleted.error());
}

void open_task_field(std::int64_t project_id, ProjectsForm& form)
{
    // Only one id is held, so opening one card's task field closes any other; the focus flag asks
    // the field to take the keyboard.
    form.new_task_project = project_id;
    form.new_task_name.clear();
    form.focus_task_name = true;
}

void save_new_task(Store& store, std::int64_t project_id, ProjectsForm& form, std::string& status)
{
    const std::string name(trim_white_space(form.new_task_name));
    if (name.empty())
        return;
    if (auto added = add_task(store, project_id, name); !added) {
        status = format_text("Could not add the task: {}", added.error());
        return;
    }
    form.new_task_name.clear();
    // Resetting the id closes the field on the card.
    form.new_task_project.reset();
}

void remove_task(Store& store, std::int64_t task_id, std::string& status)
{
    if (auto deleted = delete_task(store, task_id); !deleted)
        status = format_text("Could not delete the task: {}", deleted.error());
}

void clear_project_rules(Store& store, std::int64_t project_id, std::string& status)
{
    if (auto cleared = clear_auto_rules(store, project_id); !cleared)
        status = format_text("Could not clear the auto filing: {}", cleared.error());
}

void auto_file_app(Store& store, const Project& project, std::string_view app, std::string& status)
{
    // Takes the first rule in store order whose app name matches byte for byte and files its exe.
    // With no match, nothing is written and status stays as it was.
    for (const AppRule& rule : app_rules(store)) {
        if (rule.app != app)
            continue;
        auto refiled = add_auto_rule(store, rule.exe, rule.app, project.id);
        if (!refiled) {
            status = format_text("Could not auto file {}: {}", app, refiled.error());
            return;
        }
        // *refiled is the number of past entries the new rule filed.
        status = format_text("{} now files to {}. {} past entries filed.", app, project.name, *refiled);
        return;
    }
}

// A linear scan that returns the first match. Two projects with the same name therefore both show
// the first one's seconds, and a name absent from totals gives 0.
std::int64_t project_total(const std::vector<ProjectTotal>& totals, std::string_view name)
{
    for (const ProjectTotal& total : totals) {
        if (total.name == name)
            return total.seconds;
    }
    return 0;
}
