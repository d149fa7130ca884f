#include "db/range_parts.h"

#include <atomic>
#include <climits>
#include <mutex>

std::vector<std::int64_t> split_range(std::int64_t low, std::int64_t high, std::size_t count)
{
    if (count <= 1 || high <= low)
        return { low, high };
    // Offsets from low, unsigned: any two 64-bit values are less than 2^64 apart, and a width times a count fits in
    // 128 bits.
    const unsigned __int128 width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    std::vector<std::int64_t> bounds(count + 1);
    for (std::size_t k = 0; k < count; ++k)
        bounds[k] = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + static_cast<std::uint64_t>(width * k / count));
    bounds[count] = high;
    return bounds;
}

std::size_t part_readers(const SnapshotHelpers* helpers)
{
    return helpers && helpers->shared() ? helpers->count() + 1 : 1;
}

namespace {

// The parts shared out among the readers: each takes its own stretch from the front, and a reader done with its
// own takes from the back of another's.
class PartShares {
public:
    PartShares(std::size_t parts, std::size_t readers) : m_shares(readers)
    {
        for (std::size_t number = 0; number < readers; ++number)
            m_shares[number] = { parts * number / readers, parts * (number + 1) / readers };
    }

    // The next part for this reader, or SIZE_MAX when none is left.
    std::size_t take(std::size_t reader)
    {
        std::lock_guard lock(m_lock);
        if (m_shares[reader].front < m_shares[reader].back)
            return m_shares[reader].front++;
        for (std::size_t step = 1; step < m_shares.size(); ++step) {
            Share& other = m_shares[(reader + step) % m_shares.size()];
            if (other.front < other.back)
                return --other.back;
        }
        return SIZE_MAX;
    }

private:
    struct Share {
        std::size_t front { 0 };
        std::size_t back { 0 };
    };
    std::mutex m_lock;
    std::vector<Share> m_shares;
};

}

bool read_parts(Store& store, SnapshotHelpers* helpers, std::size_t count,
    const std::function<bool(Store& connection, std::size_t reader, std::size_t part)>& read)
{
    const std::size_t readers = part_readers(helpers);
    PartShares shares(count, readers);
    std::atomic<bool> failed { false };
    auto read_share = [&](Store& connection, std::size_t reader) {
        for (std::size_t part = shares.take(reader); part < count && !failed; part = shares.take(reader))
            if (!read(connection, reader, part))
                failed = true;
    };
    if (readers > 1) {
        std::atomic<std::size_t> next_reader { 1 };
        helpers->run([&](Store& connection) { read_share(connection, next_reader++); });
        read_share(store, 0);
        helpers->wait();
    } else {
        read_share(store, 0);
    }
    return !failed;
}
