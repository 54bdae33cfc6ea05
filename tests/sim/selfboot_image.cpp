/*
 * Builds each image front to back in one growing vector: pattern bytes are appended for a part,
 * and the fields with a meaning are written over them or into room made by a resize. One seed runs
 * through all the pattern parts of an image, so adding or reordering a part changes the filler
 * after it. PutBe32 and GetBe32 need four existing bytes at their offset.
 */
#include "sim/selfboot_image.h"

#include <cstdlib>

namespace sim {

std::uint32_t SbHeaderBytes(std::uint32_t revision) {
    switch (revision) {
        case 0: return 16;
        case 2: return 20;
        case 3: return 24;
        case 4: return 28;
        case 5: return 32;
        case 6: return 76;
        case 7: return 40;
        default: return 0;
    }
}

// Four header bytes, the code bytes, then two bytes per counted unit, with an odd count rounded up
// to keep whole words: 0x00024010 has 0x10 code bytes and a count of 18, so 4 + 16 + 36 = 56.
std::uint32_t SbPatchBytes(std::uint32_t p) {
    const std::uint32_t pairs = (((p >> 13) & 0x1F) + 1) & 0x1E;
    return 4 + (p & 0x1FFC) + 2 * pairs;
}

std::uint32_t GetBe32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

namespace {

// The seed is advanced for the caller and wraps at 8 bits: 0x31, 0x06, 0x2F.
void AppendPattern(std::vector<std::uint8_t>& b, std::size_t count, std::uint8_t& seed) {
    for (std::size_t i = 0; i < count; ++i) {
        b.push_back(seed);
        seed = static_cast<std::uint8_t>(seed * 5 + 17);
    }
}

}  // namespace

std::vector<std::uint8_t> SwSelfbootImage(const SwSelfbootSetup& s) {
    std::uint32_t header = SbHeaderBytes(s.revision);
    if (header == 0) header = 16;
    std::uint8_t seed = s.seed;
    std::vector<std::uint8_t> b;
    AppendPattern(b, header, seed);
    b[0] = 0xA5;
    b[1] = static_cast<std::uint8_t>((s.format & 7) << 5 | (s.revision & 0x1F));
    for (int i = 0; i < 6; ++i) b[2 + i] = s.mac[i];
    if (s.format != 1) return b;

    // The mask leaves the top byte zero, so it adds nothing to the sum that it will later balance.
    std::uint32_t ext = (s.ext_flags & 0x00FF0000) | (s.letter & 0x1F) << 11 |
                        (s.major & 7) << 8 | (s.minor & 0xFF);
    b.resize(header + 4);
    PutBe32(b, header, ext);
    unsigned sum = 0;
    for (std::uint32_t i = 0; i < header + 4; ++i) {
        if (s.sum_skips_word4 && i >= 16 && i < 20) continue;
        sum += b[i];
    }
    // A sum ending in 0x30 gives 0xD0; one ending in 0x00 gives 0x00 through the cast.
    b[header] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));

    if (ext & kSbBlock4) AppendPattern(b, 4, seed);
    if (ext & kSbBlock16) AppendPattern(b, 16, seed);
    if (ext & kSbBlock52) AppendPattern(b, 52, seed);
    if (ext & kSbBlock76) AppendPattern(b, 76, seed);
    if (ext & kSbLengthBlock) {
        b.resize(b.size() + 4);
        PutBe32(b, b.size() - 4, s.length_word);
        // The mask keeps the data to whole words, at most 252 bytes.
        AppendPattern(b, s.length_word & 0xFC, seed);
    }
    std::size_t wanted = 0;
    if (ext & (kSbPatchA | kSbPatchB)) wanted = (ext & kSbPatchA) && (ext & kSbPatchB) ? 2 : 1;
    if (s.patches.size() != wanted) std::abort();  // a setup that names the wrong patches
    for (std::uint32_t p : s.patches) {
        b.resize(b.size() + 4);
        PutBe32(b, b.size() - 4, p);
        // The size includes the header word, which is already written.
        AppendPattern(b, SbPatchBytes(p) - 4, seed);
    }
    return b;
}

std::vector<std::uint8_t> HwSelfbootImage(std::uint32_t major, std::uint32_t minor,
                                          const std::array<std::uint8_t, 6>& mac) {
    std::vector<std::uint8_t> b;
    std::uint8_t seed = 0x5C;
    AppendPattern(b, 32, seed);
    b[2] = 0xAB;
    b[3] = 0xCD;
    // The low 22 bits keep their pattern; version 1.2 puts 0x08800000 above them.
    PutBe32(b, 4, (major & 0x1F) << 27 | (minor & 0x1F) << 22 | (GetBe32(b, 4) & 0x3FFFFF));
    for (int i = 0; i < 6; ++i) b[18 + i] = mac[i];
    return b;
}

}  // namespace sim
