#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <utility>
#include <vector>

// Memory mapped from the system in whole pages and unmapped the moment it is freed, for large buffers. What malloc
// frees stays in its thread's arena for later use, and a few small blocks still in use above it hold all of it
// there: the search's reader threads would leave hundreds of megabytes behind. Pages never written cost nothing,
// so spare capacity is free, and elements are made without a value, as the caller writes each one first.
//
//     PageVector<Row> rows;   // a std::vector whose memory goes back to the system when it is freed
template<typename T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template<typename U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        void* at = mmap(nullptr, bytes(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(at);
    }
    void deallocate(T* at, std::size_t count) noexcept { munmap(at, bytes(count)); }

    // Made without a value (the caller writes it before reading it), which leaves untouched pages untouched.
    template<typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template<typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }

private:
    static std::size_t bytes(std::size_t count) { return std::max<std::size_t>(count * sizeof(T), 1); }
};

template<typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

// Makes every page of a buffer about to be written whole present in one call, where a fault on the first write to
// each page costs far more (most of all in a virtual machine). Where the system cannot, the pages come one fault at a
// time as before.
template<typename T>
void prefault(PageVector<T>& buffer)
{
    if (buffer.capacity() > 0)
        (void)madvise(buffer.data(), buffer.capacity() * sizeof(T), MADV_POPULATE_WRITE);
}
