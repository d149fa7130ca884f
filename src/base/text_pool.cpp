/*
 * Interns texts: each distinct one is copied once into large blocks and numbered by first arrival,
 * and a linearly probed hash table finds its number again.
 */
#include "base/text_pool.h"

#include "base/quick_hash.h"

#include <algorithm>

// Sizes stay powers of two so & (size - 1) wraps probes; stored numbers are one higher, leaving 0
// for empty.
TextPool::TextPool() : m_slots(1024, Slot { 0, 0 }) { }

std::uint32_t TextPool::add(std::string_view text)
{
    const std::uint64_t hash = quick_hash(text);
    // The 32-bit tag spares most full text comparisons.
    const auto tag = static_cast<std::uint32_t>(hash);
    std::size_t at = slot_of(hash);
    for (; m_slots[at].number != 0; at = (at + 1) & (m_slots.size() - 1))
        if (m_slots[at].tag == tag && m_texts[m_slots[at].number - 1] == text)
            return m_slots[at].number - 1;
    // A text that does not fit the last block's rest starts a new block at least its size.
    if (m_blocks.empty() || m_used + text.size() > m_blocks.back().size()) {
        m_blocks.emplace_back(std::max(block_size, text.size()));
        m_used = 0;
    }
    char* kept = m_blocks.back().data() + m_used;
    std::copy(text.begin(), text.end(), kept);
    m_used += text.size();
    const auto number = static_cast<std::uint32_t>(m_texts.size());
    m_texts.emplace_back(kept, text.size());
    m_slots[at] = { number + 1, tag };
    // At most three slots in four taken, so a probe ends soon.
    if (4 * m_texts.size() > 3 * m_slots.size())
        grow();
    return number;
}

void TextPool::grow()
{
    PageVector<Slot> old = std::move(m_slots);
    m_slots = PageVector<Slot>(old.size() * 2, Slot { 0, 0 });
    for (const Slot& slot : old) {
        if (slot.number == 0)
            continue;
        std::size_t at = slot_of(quick_hash(m_texts[slot.number - 1]));
        while (m_slots[at].number != 0)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = slot;
    }
}
