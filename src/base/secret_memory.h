#pragma once

#include "base/page_memory.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <sys/mman.h>

// Memory for keys and other secrets: page memory (base/page_memory.h) marked to be left out of core dumps and
// wiped before it goes back to the system. The rest of the process can still be dumped and debugged.
template<typename T>
struct SecretAllocator : PageAllocator<T> {
    SecretAllocator() = default;
    template<typename U>
    SecretAllocator(const SecretAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        T* at = PageAllocator<T>::allocate(count);
        // A kernel without the flag still gives the pages; they are wiped all the same.
        (void)madvise(at, std::max<std::size_t>(count * sizeof(T), 1), MADV_DONTDUMP);
        return at;
    }
    void deallocate(T* at, std::size_t count) noexcept
    {
        explicit_bzero(at, count * sizeof(T));
        PageAllocator<T>::deallocate(at, count);
    }

    friend bool operator==(const SecretAllocator&, const SecretAllocator&) { return true; }
};

// A text kept in secret pages. A short one would sit inside the object itself, wherever that lives, so each is
// made with room for a long key from the start.
using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;
SecretString make_secret_string();

// A fixed number of secret bytes, zeroed at first.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    // nullptr when the pages could not be had.
    unsigned char* data() const { return m_bytes; }
    std::size_t size() const { return m_size; }

private:
    unsigned char* m_bytes { nullptr };
    std::size_t m_size { 0 };
};
