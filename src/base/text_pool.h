#pragma once

#include "base/page_memory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Texts kept once each, numbered from 0 in the order they first came. Titles repeat on most rows, so three years of
// history hold far fewer different ones than rows. The texts sit end to end in blocks that never move (a view from
// at() stays valid while the pool lives), the index holds only views, numbers and hashes, and all of it is page
// memory, which goes back to the system when the pool goes, whichever threads added to it.
//
//     TextPool titles;
//     std::uint32_t number = titles.add("Inbox - Mail");   // the same number for the same text
//     std::string_view text = titles.at(number);
class TextPool {
public:
    TextPool();

    std::uint32_t add(std::string_view text);
    std::string_view at(std::uint32_t number) const { return m_texts[number]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_texts.size()); }

private:
    // A text's number plus one (none when 0), and the low bits of its hash, so most probes compare no text.
    struct Slot {
        std::uint32_t number;
        std::uint32_t tag;
    };
    static constexpr std::size_t block_size = std::size_t { 1 } << 20;

    std::size_t slot_of(std::uint64_t hash) const { return (hash >> 32 ^ hash) & (m_slots.size() - 1); }
    void grow();

    PageVector<PageVector<char>> m_blocks;
    std::size_t m_used { 0 };
    PageVector<std::string_view> m_texts;
    PageVector<Slot> m_slots;
};
