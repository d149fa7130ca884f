#pragma once

#include <cstdint>
#include <string>

// The one duration text of the program: "45s", "59m", "1h 05m", "25h 00m".
std::string format_duration(std::int64_t seconds);
