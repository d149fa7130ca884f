#pragma once

// Internal to src/db/: connections that read the same moment of the file as the window's, on threads of their
// own. Included only by src/db/*.cpp.

#include "db/store.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

// Each helper opens a connection of its own and takes its read snapshot before the caller takes its own. The
// caller's PRAGMA data_version, read before the helpers start and again as the first read of its snapshot, is
// unchanged only when nothing was committed in between: then every helper sees the caller's moment.
//
//     SnapshotHelpers helpers(store, 3);  // the caller holds no transaction
//     ReadSnapshot snapshot(store);
//     helpers.pin(store);                 // before anything else is read in the snapshot
//     if (helpers.shared()) helpers.run([&](Store& connection) { ... });
//     ...
//     helpers.wait();
//
// A range read in parts goes through read_parts (db/range_parts.h), which shares the parts out among them.
class SnapshotHelpers {
public:
    // setup, when given, is run on each helper's connection before it takes its snapshot. A helper whose thread
    // cannot start is left out (see base/parallel.h): count() tells how many there are.
    SnapshotHelpers(Store& store, std::size_t count, std::string_view setup = {});
    ~SnapshotHelpers();
    SnapshotHelpers(const SnapshotHelpers&) = delete;
    SnapshotHelpers& operator=(const SnapshotHelpers&) = delete;

    // Waits for the helpers to hold their snapshots and takes the caller's; gives its data_version (-1 when it
    // could not be read). Helpers that do not share it are let go.
    std::int64_t pin(Store& store);
    bool shared() const { return m_shared; }
    std::size_t count() const { return m_threads.size(); }
    // Runs work once on each helper's connection, on its thread; only when shared().
    void run(std::function<void(Store&)> work);
    // Waits until every helper is done.
    void wait();

private:
    void let_go();

    std::int64_t m_version_before { -1 };
    std::latch m_holding;
    // 0 until the caller has pinned its snapshot; then 1 to run the work, 2 to let go.
    std::atomic<int> m_verdict { 0 };
    std::atomic<bool> m_failed { false };
    bool m_shared { false };
    std::function<void(Store&)> m_work;
    std::vector<std::jthread> m_threads;
};
