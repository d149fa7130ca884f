/*
 * Lays out the Projects tab with ImGui. projects_page draws the new-project row, then reads three
 * things for the timeline's shown day: the per-project totals, every project, and the top apps
 * (limit 12). project_list then draws one framed card per project. Each card stacks a header
 * (name, day's duration, Delete), the tasks row with its inline add field, the auto-filing rules,
 * and a picker of the offered apps. Buttons call the actions of project_actions.h; between frames
 * the only state is app.projects_form, whose new_task_project picks which card shows the task
 * field.
 */
#include "screens/projects_page.h"

#include "base/durations.h"
#include "base/local_time.h"
#include "base/text.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"
#include "screens/pages.h"
#include "screens/project_actions.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <imgui.h>

namespace {

// The cards keep 14 pixels free inside their right edge.
constexpr float card_margin = 14;

// Duration label and Delete are measured together with the item spacing between them, so
// same_line_at_right can place the pair flush right with card_margin free.
void project_header_actions(AppState& app, const Project& project, std::int64_t total)
{
    const Palette palette = current_theme();
    const std::string duration = format_duration(total);
    const float delete_width = styled_button_width("Delete");
    const float duration_width = measure_label(duration, 14).x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float row_top = ImGui::GetCursorPosY();
    same_line_at_right(duration_width + spacing + delete_width, card_margin);
    // Centred in the same 31-pixel row as the name, so the duration lines up with it.
    centred_label(duration, 14, palette.text_muted, row_top, 31);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // The button ID carries the project id, keeping Delete distinct on every card.
    if (styled_button("Delete", format_text("delete-project-{}", project.id)).clicked)
        remove_project(app.store, project.id, app.status);
}

}

void new_project_row(Store& store, ProjectsForm& form, std::string& status)
{
    // Enter in the field adds just as the Add button does.
    const bool entered = form_field("##new-project", form.new_project_name, 280, "New project");
    ImGui::SameLine();
    if (styled_button("Add", "add-project").clicked || entered)
        add_new_project(store, form, status);
}

void project_header_row(AppState& app, const Project& project, std::int64_t total)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    // The name is drawn vertically centred in a 31-pixel row that begins at row_top.
    centred_label(project.name, 15.5f, palette.text, row_top, 31, FontFace::Strong);
    // The line beside the name starts at the row's top, not where the centred name was set.
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    project_header_actions(app, project, total);
}

void project_tasks(AppState& app, const Project& project)
{
    const Palette palette = current_theme();
    WrapRow row;
    row.text("Tasks:", palette.text_faint);
    // Each task gets an "x" button whose ID carries the task id, so the buttons differ within the
    // row.
    for (const Task& task : project.tasks) {
        row.text(task.name, palette.accent);
        if (row.button("x", format_text("delete-task-{}", task.id)))
            remove_task(app.store, task.id, app.status);
    }
    if (project.tasks.empty())
        row.text("none yet", palette.text_faint);
    // Only the card whose id equals new_task_project shows the field; the others show "Add task".
    if (app.projects_form.new_task_project == project.id) {
        // Reserves the field's 160-pixel width in the row, so the row wraps before the field
        // instead of under it.
        row.next(160);
        const bool entered
            = form_field("##task-name", app.projects_form.new_task_name, 160, "Task name", &app.projects_form.focus_task_name);
        if (row.button("Save", format_text("save-task-{}", project.id)) || entered)
            save_new_task(app.store, project.id, app.projects_form, app.status);
    } else if (row.button("Add task", format_text("add-task-{}", project.id))) {
        open_task_field(project.id, app.projects_form);
    }
}

void auto_file_rules(AppState& app, const Project& project)
{
    const Palette palette = current_theme();
    // Without rules the card shows a plain note and no "clear" button.
    if (project.apps.empty()) {
        label("Files nothing automatically yet.", 12, palette.text_faint);
        return;
    }
    WrapRow row;
    row.text("Auto files:", palette.text_faint);
    for (const std::string& app_name : project.apps)
        row.text(app_name, palette.accent);
    if (row.button("clear", format_text("clear-rules-{}", project.id)))
        clear_project_rules(app.store, project.id, app.status);
}

void auto_file_picker(AppState& app, const Project& project, const std::vector<AppTotal>& offered)
{
    WrapRow row;
    row.text("Auto file an app:", current_theme().text_faint);
    for (std::size_t index = 0; index < offered.size(); ++index) {
        // Button IDs combine the project id and the index, because the same offered names appear
        // on every card.
        if (row.button(offered[index].app, format_text("auto-file-{}-{}", project.id, index)))
            auto_file_app(app.store, project, offered[index].app, app.status);
    }
}

void project_card(AppState& app, const Project& project, std::int64_t total, const std::vector<AppTotal>& offered)
{
    project_header_row(app, project, total);
    add_space(8);
    project_tasks(app, project);
    add_space(6);
    auto_file_rules(app, project);
    add_space(6);
    auto_file_picker(app, project, offered);
}

void project_list(AppState& app, const std::vector<Project>& projects, const std::vector<ProjectTotal>& totals,
    const std::vector<AppTotal>& offered)
{
    if (projects.empty()) {
        add_space(30);
        label("No projects yet.", 13, current_theme().text_muted);
        return;
    }
    for (const Project& project : projects) {
        // Pushes the low 32 bits and then the high 32 bits of the 64-bit id. Ids 1 and 2^32+1
        // share a low part of 1, but the second push still gives them different ID scopes.
        ImGui::PushID(static_cast<int>(project.id));
        ImGui::PushID(static_cast<int>(project.id >> 32));
        begin_framed_card();
        // The card's duration is looked up by project name, and 0 when the project has no entry
        // that day.
        project_card(app, project, project_total(totals, project.name), offered);
        end_framed_card();
        add_space(10);
        ImGui::PopID();
        ImGui::PopID();
    }
}

void projects_page(AppState& app)
{
    new_project_row(app.store, app.projects_form, app.status);
    add_space(14);
    // Uses the timeline's day offset, so this tab totals the same day the timeline shows.
    const DayBounds day = local_day_bounds(app.timeline_form.day_offset);
    const std::vector<ProjectTotal> totals = project_totals(app.store, day.start, day.end);
    const std::vector<Project> projects = ::projects(app.store);
    // The apps offered on every card are the top apps of that day.
    const std::vector<AppTotal> offered = top_apps(app.store, day.start, day.end, 12);
    ImGui::BeginChild("project-list", ImVec2(0, 0), false);
    project_list(app, projects, totals, offered);
    ImGui::EndChild();
}
