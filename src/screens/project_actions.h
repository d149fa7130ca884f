#pragma once

#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Projects tab's buttons do, without ImGui. A storage write that fails says so on the status line
// instead of looking done.

// "Add": a name that is blank after trimming adds nothing and keeps the field; otherwise the field empties.
void add_new_project(Store& store, ProjectsForm& form, std::string& status);
// "Delete" on a card: the project goes, its time becomes unfiled.
void remove_project(Store& store, std::int64_t project_id, std::string& status);

// "Add task": opens this project's task field (closing any other one), which takes the keyboard.
void open_task_field(std::int64_t project_id, ProjectsForm& form);
// "Save": a blank name keeps the field open.
void save_new_task(Store& store, std::int64_t project_id, ProjectsForm& form, std::string& status);
// "x" beside a task.
void remove_task(Store& store, std::int64_t task_id, std::string& status);

// "clear": every auto-filing rule of the project goes; past entries stay filed.
void clear_project_rules(Store& store, std::int64_t project_id, std::string& status);
// A click on an offered app: files the program of the first privacy rule with that app name to the project,
// past captured time included. Without such a rule nothing happens.
void auto_file_app(Store& store, const Project& project, std::string_view app, std::string& status);

// The day's seconds of the project whose name is byte for byte the given one, or 0.
std::int64_t project_total(const std::vector<ProjectTotal>& totals, std::string_view name);
