#pragma once

#include "db/chunk_writes.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

// A fresh temporary HOME with a real Store opened in it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = Store::open();
        ASSERT_TRUE(opened) << opened.error();
        m_store.emplace(std::move(*opened));
    }
    Store& store() { return *m_store; }
    std::filesystem::path database_path() const { return m_home.data_folder() / "marrowby.db"; }

    // A chunk as the recorder writes it (kinds "activity", "idle", "untracked"); returns its id.
    std::int64_t add_chunk(std::int64_t start, std::int64_t end, std::string_view kind = "activity",
        std::string_view app = "Editor", std::string_view title = "notes.txt", std::string_view exe = "/usr/bin/editor")
    {
        auto id = insert_captured_chunk(store(), start, end, exe, app, title, kind);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // The id of the project with this name (made when missing).
    std::int64_t project_id(std::string_view name) { return project_id_named(store(), name); }

    // The id of a new task of the project with this name.
    std::int64_t task_id(std::int64_t project, std::string_view name)
    {
        EXPECT_TRUE(add_task(store(), project, name));
        for (const Task& task : tasks_of_project(store(), project))
            if (task.name == name)
                return task.id;
        return 0;
    }

private:
    ScopedHome m_home;
    std::optional<Store> m_store;
};

// The same with the Store behind a pointer, which a test may point at another connection it opened.
class StorePointerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = &StoreTest::store();
    }
    Store* store { nullptr };
};
