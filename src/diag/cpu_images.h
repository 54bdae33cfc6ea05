// The test programs of the chips' internal CPUs, which the CPU test loads and starts. Each image
// is a header of nineteen host-order words (magic, entry address, and the file offset, load
// address and length of its five sections) followed by the text, read-only data and data
// sections; the last two sections have no file data. A finished program writes 0xAA into bits
// 23-16 of its CPU's hardware-breakpoint register and 0 or an error code into bits 15-0.
#pragma once

#include <span>

#include "frame/types.h"

inline constexpr u32 CPU_IMAGE_MAGIC = 0x45901011;
inline constexpr u32 CPU_IMAGE_HEADER_WORDS = 19;

// Header words.
enum CpuImageWord : u32 {
    CPU_IMAGE_ENTRY = 3,
    CPU_IMAGE_TEXT = 4,    // file offset, load address, length
    CPU_IMAGE_RODATA = 7,
    CPU_IMAGE_DATA = 10,
    CPU_IMAGE_SBSS = 13,
    CPU_IMAGE_BSS = 16,
};

// The images the library exports, as word spans.
std::span<const u32> CpuImageGeneral();  // cpu_tst_code
std::span<const u32> CpuImage8327();     // cpu_tst_code_8327
std::span<const u32> CpuImage8349();     // cpu_tst_code_8349
std::span<const u32> CpuImageGM();       // cpu_tst_code_GM
