// The four CPU test images and their sizes, exported for hosts. The images are built at compile
// time into std::array objects, whose layout is the array of u32 words the exported header
// declares; this file therefore does not include that header.
#include "diag/cpu_images.h"

#include <array>
#include <cstddef>
#include <type_traits>

#define TARVI_EXPORT __attribute__((visibility("default")))

namespace {

constexpr u32 kRodataBytes = 16;
constexpr u32 kDataBytes = 32;
constexpr u32 kSbssBytes = 64;
constexpr u32 kBssBytes = 0x400;
constexpr u32 kNoFileData = 0xFFFFFFFFu;

// Word i of a program's text: its instructions, then the pattern table it walks through its
// scratch memory and compares, reporting in the breakpoint register. The words are opaque to the
// library, which only loads and starts the program; none of them is zero.
constexpr u32 Pattern(u32 seed, u32 i) {
    u32 x = (i + 1) * 0x9E3779B1u ^ seed;
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x == 0 ? 0xA5A5A5A5u : x;
}

template <u32 Bytes>
constexpr std::array<u32, Bytes / 4> BuildImage(u32 entry, u32 seed) {
    static_assert(Bytes % 4 == 0);
    std::array<u32, Bytes / 4> w{};
    constexpr u32 header = CPU_IMAGE_HEADER_WORDS * 4;
    constexpr u32 text = Bytes - header - kRodataBytes - kDataBytes;
    w[0] = CPU_IMAGE_MAGIC;
    w[CPU_IMAGE_ENTRY] = entry;
    const u32 sections[5][3] = {
        {header, entry, text},
        {header + text, entry + text, kRodataBytes},
        {header + text + kRodataBytes, entry + text + kRodataBytes, kDataBytes},
        {kNoFileData, entry + text + kRodataBytes + kDataBytes, kSbssBytes},
        {kNoFileData, entry + text + kRodataBytes + kDataBytes + kSbssBytes, kBssBytes},
    };
    for (u32 s = 0; s < 5; ++s) {
        for (u32 k = 0; k < 3; ++k) w[CPU_IMAGE_TEXT + 3 * s + k] = sections[s][k];
    }
    u32 at = header / 4;
    for (u32 i = 0; at < (header + text) / 4; ++i) w[at++] = Pattern(seed, i);
    // Read-only data: the program's name; data: its counters and limits.
    const u32 rodata[4] = {0x43505520, 0x54455354, 0x20494D47, seed};
    for (u32 word : rodata) w[at++] = word;
    const u32 data[8] = {0x100, 0x200, 0x4000, 6, seed ^ 0xFFFF, 1, 0x55AA55AA, 0xAA55AA55};
    for (u32 word : data) w[at++] = word;
    return w;
}

}  // namespace

extern "C" {
TARVI_EXPORT extern const std::array<u32, 8812 / 4> cpu_tst_code;
TARVI_EXPORT extern const std::array<u32, 9116 / 4> cpu_tst_code_8327;
TARVI_EXPORT extern const std::array<u32, 9116 / 4> cpu_tst_code_8349;
TARVI_EXPORT extern const std::array<u32, 9116 / 4> cpu_tst_code_GM;
TARVI_EXPORT extern const u32 cpu_tst_code_len;
TARVI_EXPORT extern const u32 cpu_tst_code_len_8327;
TARVI_EXPORT extern const u32 cpu_tst_code_len_8349;
TARVI_EXPORT extern const u32 cpu_tst_code_len_GM;

constexpr std::array<u32, 8812 / 4> cpu_tst_code = BuildImage<8812>(0x08000000, 0x4B330001);
constexpr std::array<u32, 9116 / 4> cpu_tst_code_8327 = BuildImage<9116>(0x00010000, 0x4B330327);
constexpr std::array<u32, 9116 / 4> cpu_tst_code_8349 = BuildImage<9116>(0x08000000, 0x4B330349);
constexpr std::array<u32, 9116 / 4> cpu_tst_code_GM = BuildImage<9116>(0x00010000, 0x4B3300A0);
constexpr u32 cpu_tst_code_len = sizeof cpu_tst_code;
constexpr u32 cpu_tst_code_len_8327 = sizeof cpu_tst_code_8327;
constexpr u32 cpu_tst_code_len_8349 = sizeof cpu_tst_code_8349;
constexpr u32 cpu_tst_code_len_GM = sizeof cpu_tst_code_GM;
}

// The exported objects are plain arrays of words.
static_assert(std::is_standard_layout_v<std::array<u32, 8812 / 4>>);
static_assert(sizeof cpu_tst_code == 8812 && sizeof cpu_tst_code_GM == 9116);

std::span<const u32> CpuImageGeneral() { return cpu_tst_code; }
std::span<const u32> CpuImage8327() { return cpu_tst_code_8327; }
std::span<const u32> CpuImage8349() { return cpu_tst_code_8349; }
std::span<const u32> CpuImageGM() { return cpu_tst_code_GM; }
