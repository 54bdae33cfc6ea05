// Fixed-width names used throughout the library.
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;

// A u32 as the unsigned long that a "%lu" conversion of a log line takes.
constexpr unsigned long Ul(u32 v) { return v; }
