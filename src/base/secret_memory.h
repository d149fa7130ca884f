#pragma once

#include <cstddef>
#include <new>
#include <string>

// Memory for keys and other secrets: whole pages of their own, marked to be left out of core dumps, wiped
// before they are given back. The rest of the process can still be dumped and debugged.

// At least size bytes, zeroed, page-aligned; nullptr when no pages could be had.
void* allocate_secret(std::size_t size);
// Wipes and gives back what allocate_secret gave for the same size.
void release_secret(void* bytes, std::size_t size) noexcept;

template<class T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() = default;
    template<class U>
    SecretAllocator(const SecretAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count)
    {
        void* bytes = allocate_secret(count * sizeof(T));
        if (bytes == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(bytes);
    }
    void deallocate(T* bytes, std::size_t count) noexcept { release_secret(bytes, count * sizeof(T)); }
    template<class U>
    bool operator==(const SecretAllocator<U>&) const noexcept
    {
        return true;
    }
};

// A text kept in secret pages. A short one would sit inside the object itself, wherever that lives, so each
// is made with room for a long key from the start (make_secret_string).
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
