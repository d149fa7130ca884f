/*
 * Starts helper threads that each open their own connection to the store's folder, take a read
 * snapshot, count down a latch and then block on a shared verdict. pin waits on the latch and
 * compares the caller's data_version with the one read at construction. Only an unchanged version
 * with no failed helper lets run hand the work to the helpers; otherwise the verdict 2 releases
 * them. The destructor lets go of any helper still waiting before it joins.
 */
#include "db/snapshot_helpers.h"

#include "base/parallel.h"
#include "db/sql.h"
#include "db/store_state.h"

#include <optional>
#include <string>
#include <utility>

SnapshotHelpers::SnapshotHelpers(Store& store, std::size_t count, std::string_view setup)
    : m_version_before(data_version(store)), m_holding(static_cast<std::ptrdiff_t>(count))
{
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The folder and a copy of setup are captured by value because the thread runs after the
        // constructor returns.
        auto helper = [this, folder = store.folder(), setup = std::string(setup)] {
            auto opened = Store::open_in(folder);
            std::optional<ReadSnapshot> snapshot;
            if (opened) {
                if (!setup.empty())
                    (void)opened->execute(setup);
                snapshot.emplace(*opened);
                if (data_version(*opened) < 0)
                    m_failed = true;
            } else {
                m_failed = true;
            }
            // A helper counts down even after a failed open, so pin never waits on it; m_failed,
            // set first, keeps the verdict from becoming 1.
            m_holding.count_down();
            m_verdict.wait(0);
            if (m_verdict == 1)
                m_work(*opened);
        };
        // A helper whose thread cannot start is one fewer: the caller and the others read its share.
        std::jthread thread = start_thread_or(helper, [this] { m_holding.count_down(); });
        if (thread.joinable())
            m_threads.push_back(std::move(thread));
    }
}

SnapshotHelpers::~SnapshotHelpers()
{
    let_go();
    wait();
}

std::int64_t SnapshotHelpers::pin(Store& store)
{
    m_holding.wait();
    const std::int64_t version = data_version(store);
    // -1 marks a version that could not be read, so a failed read on either side prevents sharing.
    m_shared = m_version_before >= 0 && version == m_version_before && !m_failed;
    if (!m_shared)
        let_go();
    return version;
}

void SnapshotHelpers::run(std::function<void(Store&)> work)
{
    if (!m_shared || m_verdict != 0)
        return;
    m_work = std::move(work);
    m_verdict = 1;
    m_verdict.notify_all();
}

void SnapshotHelpers::wait()
{
    for (std::jthread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void SnapshotHelpers::let_go()
{
    int waiting = 0;
    // Only 0 becomes 2: once run has set 1 the work is not withdrawn, and later calls do nothing.
    if (m_verdict.compare_exchange_strong(waiting, 2))
        m_verdict.notify_all();
}
