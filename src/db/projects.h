#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Store;

[[nodiscard]] std::expected<void, std::string> create_project(Store& store, std::string_view name);
std::vector<Project> projects(Store& store);
// Every project's id and stored name, still encrypted, in no particular order.
void visit_project_names(Store& store, const std::function<void(std::int64_t id, std::string_view sealed_name)>& visit);
std::vector<Task> tasks_of_project(Store& store, std::int64_t project_id);
// The app names of the project's auto-filing rules. A rule whose name cannot be read (its program no longer has
// the privacy rule that alone keeps the name, or the name does not decrypt) still files time, so it is listed
// too, as removed_app_name.
std::vector<std::string> apps_of_project(Store& store, std::int64_t project_id);
inline constexpr std::string_view removed_app_name = "(removed app)";
[[nodiscard]] std::expected<void, std::string> add_task(Store& store, std::int64_t project_id, std::string_view name);
[[nodiscard]] std::expected<void, std::string> delete_task(Store& store, std::int64_t task_id);
[[nodiscard]] std::expected<void, std::string> delete_project(Store& store, std::int64_t project_id);
// Files the program's past captured chunks to the project too; the number of chunks refiled.
[[nodiscard]] std::expected<std::uint64_t, std::string> add_auto_rule(
    Store& store, std::string_view exe, std::string_view app, std::int64_t project_id);
[[nodiscard]] std::expected<void, std::string> clear_auto_rules(Store& store, std::int64_t project_id);
