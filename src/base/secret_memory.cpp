/*
 * Builds secret strings with a heap buffer from the start, and makes SecretBytes the sole owner of
 * its secret pages, which are wiped and unmapped exactly once.
 */
#include "base/secret_memory.h"

#include <new>
#include <utility>

SecretString make_secret_string()
{
    SecretString text;
    // Longer than any key, so the text never lives in the object's own small buffer.
    text.reserve(255);
    return text;
}

SecretBytes::SecretBytes(std::size_t size)
{
    // On a failed mapping the object stays empty: data() is null and size() is zero.
    try {
        m_bytes = SecretAllocator<unsigned char>().allocate(size);
        m_size = size;
    } catch (const std::bad_alloc&) {
    }
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        // The pages already held are wiped and freed before the other's are taken over.
        if (m_bytes)
            SecretAllocator<unsigned char>().deallocate(m_bytes, m_size);
        m_bytes = std::exchange(other.m_bytes, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    if (m_bytes)
        SecretAllocator<unsigned char>().deallocate(m_bytes, m_size);
}
