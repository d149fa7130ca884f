#pragma once

#include <cstddef>
#include <functional>

// Runs work(begin, end) over [0, count) split into contiguous parts, one per thread, the calling thread
// taking the first; returns when every part is done. Parts are never smaller than min_part, so small
// counts run on the calling thread alone.
void parallel_for(std::size_t count, std::size_t min_part, const std::function<void(std::size_t begin, std::size_t end)>& work);
