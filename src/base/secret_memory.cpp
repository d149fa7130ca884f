#include "base/secret_memory.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

std::size_t page_rounded(std::size_t size)
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

// Not optimised away, although nothing reads the bytes afterwards.
void wipe(void* bytes, std::size_t size)
{
    explicit_bzero(bytes, size);
}

}

void* allocate_secret(std::size_t size)
{
    const std::size_t length = page_rounded(size);
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
    // A kernel without the flag still gives the pages; they are wiped on release all the same.
    (void)madvise(pages, length, MADV_DONTDUMP);
    return pages;
}

void release_secret(void* bytes, std::size_t size) noexcept
{
    if (bytes == nullptr)
        return;
    const std::size_t length = page_rounded(size);
    wipe(bytes, length);
    munmap(bytes, length);
}

SecretString make_secret_string()
{
    SecretString text;
    // Longer than any key, so the text never lives in the object's own small buffer.
    text.reserve(255);
    return text;
}

SecretBytes::SecretBytes(std::size_t size)
    : m_bytes(static_cast<unsigned char*>(allocate_secret(size))), m_size(m_bytes ? size : 0)
{
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        release_secret(m_bytes, m_size);
        m_bytes = std::exchange(other.m_bytes, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    release_secret(m_bytes, m_size);
}
