#pragma once

#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"

#include <cstdint>
#include <string>
#include <vector>

// The sections of the Projects tab; projects_page (screens/pages.h) reads the day's totals, the projects and
// the offered apps and lays them out. The buttons call the actions of project_actions.h.

void new_project_row(Store& store, ProjectsForm& form, std::string& status);
void project_list(AppState& app, const std::vector<Project>& projects, const std::vector<ProjectTotal>& totals,
    const std::vector<AppTotal>& offered);
void project_card(AppState& app, const Project& project, std::int64_t total, const std::vector<AppTotal>& offered);
void project_header_row(AppState& app, const Project& project, std::int64_t total);
void project_tasks(AppState& app, const Project& project);
void auto_file_rules(AppState& app, const Project& project);
void auto_file_picker(AppState& app, const Project& project, const std::vector<AppTotal>& offered);
