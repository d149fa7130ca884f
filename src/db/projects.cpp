/*
 * Manages projects, their tasks and the auto-filing rules that tie a program's chunks to a
 * project. Names are stored encrypted; on reading they are decrypted and sorted by name. Deleting
 * a task or project unfiles the chunks that point at it and then removes the rows, all in one
 * counted edit through run_with_id. add_auto_rule runs in a transaction. It makes sure the program
 * has a privacy rule, which is where the app name is kept, then adds the rule and refiles the
 * program's past activity chunks.
 */
#include "db/projects.h"
#include "db/edit_counter.h"
#include "base/name_order.h"

#include "db/field_cipher.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

namespace {
// A row that breaks a uniqueness constraint is skipped without an error, so create_project still
// reports success for it.
constexpr std::string_view create_project_sql = "INSERT OR IGNORE INTO project(name,name_hash) VALUES(?1,?2)";
constexpr std::string_view project_names_sql = "SELECT id,name FROM project";
constexpr std::string_view tasks_of_project_sql = "SELECT id,name FROM task WHERE project_id=?1";
// Every rule of the project; one whose program has lost its privacy rule has no app name (NULL).
constexpr std::string_view apps_of_project_sql = "SELECT r.app FROM auto_rule a LEFT JOIN app_rule r ON r.exe_hash=a.exe_hash\n"
                                                 "             WHERE a.project_id=?1";
constexpr std::string_view add_task_sql = "INSERT INTO task(project_id,name) VALUES(?1,?2)";
constexpr std::string_view unfile_task_sql = "UPDATE chunk SET task_id=NULL WHERE task_id=?1";
constexpr std::string_view delete_task_sql = "DELETE FROM task WHERE id=?1";
constexpr std::string_view unfile_project_sql = "UPDATE chunk SET project_id=NULL, task_id=NULL WHERE project_id=?1";
constexpr std::string_view delete_project_tasks_sql = "DELETE FROM task WHERE project_id=?1";
constexpr std::string_view delete_project_rules_sql = "DELETE FROM auto_rule WHERE project_id=?1";
constexpr std::string_view delete_project_sql = "DELETE FROM project WHERE id=?1";
constexpr std::string_view insert_auto_rule_sql = "INSERT OR IGNORE INTO auto_rule(exe_hash,project_id) VALUES(?1,?2)";
// Only activity chunks move. Manual, idle and untracked chunks of the program keep their project.
constexpr std::string_view refile_program_sql = "UPDATE chunk SET project_id=?1 WHERE exe_hash=?2 AND kind='activity'";

// Runs statements that each take the one id as ?1, all or none; they unfile chunks, an edit.
std::expected<void, std::string> run_with_id(Store& store, std::initializer_list<std::string_view> statements, std::int64_t id)
{
    return counted_edit(store, [&]() -> std::expected<void, std::string> {
        for (std::string_view sql : statements) {
            // Statements run in the order the callers list them, unfiling first. A failing one
            // returns at once, and the statements after it do not run.
            Statement& write = store.prepared(sql);
            write.bind(1, id);
            if (auto done = write.run(); !done)
                return done;
        }
        return {};
    });
}
}

// The name is sealed before any write. name_hash comes from the plain name and is stored beside
// the ciphertext.
std::expected<void, std::string> create_project(Store& store, std::string_view name)
{
    auto sealed = store.encrypt_field(name);
    if (!sealed)
        return std::unexpected(sealed.error());
    std::string name_hash = store.text_hash(name);
    Statement& insert = store.prepared(create_project_sql);
    insert.bind(1, std::string_view(*sealed));
    insert.bind(2, std::string_view(name_hash));
    return insert.run();
}

// Ids and sealed names are read first, then one apps query and one tasks query per project. The
// final sort is by decrypted name, not by id.
std::vector<Project> projects(Store& store)
{
    std::vector<Project> projects;
    visit_project_names(store, [&](std::int64_t id, std::string_view sealed_name) {
        projects.push_back({ id, store.decrypt_field(sealed_name), {}, {} });
    });
    for (Project& project : projects) {
        project.apps = apps_of_project(store, project.id);
        project.tasks = tasks_of_project(store, project.id);
    }
    sort_by_name_order(projects, [](const Project& project) -> std::string_view { return project.name; });
    return projects;
}

void visit_project_names(Store& store, const std::function<void(std::int64_t id, std::string_view sealed_name)>& visit)
{
    Statement& query = store.prepared(project_names_sql);
    while (query.step())
        visit(query.column_int(0), query.column_text_view(1));
    query.reset();
}

std::vector<Task> tasks_of_project(Store& store, std::int64_t project_id)
{
    std::vector<Task> tasks;
    Statement& query = store.prepared(tasks_of_project_sql);
    query.bind(1, project_id);
    while (query.step())
        tasks.push_back({ query.column_int(0), store.decrypt_field(query.column_text_view(1)) });
    sort_by_name_order(tasks, [](const Task& task) -> std::string_view { return task.name; });
    return tasks;
}

std::vector<std::string> apps_of_project(Store& store, std::int64_t project_id)
{
    std::vector<std::string> apps;
    Statement& query = store.prepared(apps_of_project_sql);
    query.bind(1, project_id);
    while (query.step()) {
        std::string app = query.column_is_null(0) ? std::string() : store.decrypt_field(query.column_text_view(0));
        // Apps stay in the order the join returns them, while tasks and projects are sorted by
        // name.
        apps.push_back(app.empty() ? std::string(removed_app_name) : std::move(app));
    }
    return apps;
}

// Unlike create_project, this is a plain INSERT with no name hash, so a constraint failure comes
// back as an error rather than being skipped.
std::expected<void, std::string> add_task(Store& store, std::int64_t project_id, std::string_view name)
{
    auto sealed = store.encrypt_field(name);
    if (!sealed)
        return std::unexpected(sealed.error());
    Statement& insert = store.prepared(add_task_sql);
    insert.bind(1, project_id);
    insert.bind(2, std::string_view(*sealed));
    return insert.run();
}

std::expected<void, std::string> delete_task(Store& store, std::int64_t task_id)
{
    return run_with_id(store, { unfile_task_sql, delete_task_sql }, task_id);
}

// Chunks are unfiled from the project and its tasks before the tasks, rules and project row are
// deleted, so no chunk points at a removed row.
std::expected<void, std::string> delete_project(Store& store, std::int64_t project_id)
{
    return run_with_id(
        store, { unfile_project_sql, delete_project_tasks_sql, delete_project_rules_sql, delete_project_sql }, project_id);
}

std::expected<std::uint64_t, std::string> add_auto_rule(
    Store& store, std::string_view exe, std::string_view app, std::int64_t project_id)
{
    std::string exe_hash = store.text_hash(exe);
    // One transaction covers the lookup, the rule, the refiling and the edit count. Every early
    // return leaves it uncommitted.
    auto transaction = Transaction::begin(store);
    if (!transaction)
        return std::unexpected(transaction.error());
    // A failed lookup must not pass for a missing rule, or an existing level could be overwritten.
    auto has_rule = has_app_rule(store, exe_hash);
    if (!has_rule)
        return std::unexpected(has_rule.error());
    // A program with no rule gets one at Full, which stores its app name. An existing rule keeps
    // its level.
    if (!*has_rule)
        if (auto made = set_app_level(store, exe, app, PrivacyLevel::Full); !made)
            return std::unexpected(made.error());
    Statement& rule = store.prepared(insert_auto_rule_sql);
    rule.bind(1, std::string_view(exe_hash));
    rule.bind(2, project_id);
    if (auto done = rule.run(); !done)
        return std::unexpected(done.error());
    Statement& refile = store.prepared(refile_program_sql);
    refile.bind(1, project_id);
    refile.bind(2, std::string_view(exe_hash));
    if (auto done = refile.run(); !done)
        return std::unexpected(done.error());
    // SQLite counts every row the UPDATE matched, so chunks already filed to this project are
    // included in the number.
    std::uint64_t refiled = static_cast<std::uint64_t>(refile.changes());
    // Refiling changes chunks, so it is counted as an edit inside the same transaction.
    if (auto counted = count_chunk_edit(store); !counted)
        return std::unexpected(counted.error());
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(committed.error());
    return refiled;
}

// Only the rules are removed: chunks they already filed stay on the project, and no edit is
// counted.
std::expected<void, std::string> clear_auto_rules(Store& store, std::int64_t project_id)
{
    Statement& remove = store.prepared(delete_project_rules_sql);
    remove.bind(1, project_id);
    return remove.run();
}
