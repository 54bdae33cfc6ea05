// Builders of family 2 self-boot NVRAM images: the software self-boot image (first byte 0xA5,
// header, extension word with its checksum byte, optional blocks and patches) and the hardware
// self-boot image (8 words, AB CD in bytes 2-3). Words are big-endian; unnamed bytes carry a
// pattern so that a test sees where every byte went.
//
//   sim::SwSelfbootSetup setup;
//   setup.revision = 2;
//   setup.ext_flags = sim::kSbBlock4 | sim::kSbPatchA;
//   setup.patches = {0x00024010};
//   nv.load(0, sim::SwSelfbootImage(setup));
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

// Bits 23-16 of the extension word.
constexpr std::uint32_t kSbBlock4 = 1u << 16;
constexpr std::uint32_t kSbBlock16 = 1u << 17;
constexpr std::uint32_t kSbBlock52 = 1u << 18;
constexpr std::uint32_t kSbBlock76 = 1u << 19;
constexpr std::uint32_t kSbPatchA = 1u << 20;
constexpr std::uint32_t kSbPatchB = 1u << 21;
constexpr std::uint32_t kSbLengthBlock = 1u << 23;

// Header bytes of a revision (0, 2-7); 0 for the others.
std::uint32_t SbHeaderBytes(std::uint32_t revision);
// Bytes of a patch whose header word is p.
std::uint32_t SbPatchBytes(std::uint32_t p);

struct SwSelfbootSetup {
    std::uint32_t format = 1;    // bits 23-21 of word 0
    std::uint32_t revision = 0;  // bits 20-16; a revision without a length gets 16 header bytes
    std::array<std::uint8_t, 6> mac{0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
    // Format 1: the extension word's bits 23-16 (the blocks and patches present), its version.
    std::uint32_t ext_flags = 0;
    std::uint32_t major = 1, minor = 2, letter = 3;
    std::uint32_t length_word = 0x10;  // of the bit-23 block: (L & 0xFC) data bytes follow
    // Header words of the patches, as many as bits 20 and 21 ask (one, or two when both).
    std::vector<std::uint32_t> patches;
    // The checksum byte leaves header word 4 out (stepping-A parts of revision 2).
    bool sum_skips_word4 = false;
    std::uint8_t seed = 0x31;  // pattern of the bytes no field names
};

// The image, as long as its parts add up; with format 1 the checksum byte makes the 8-bit sum
// of the header and the extension word zero. Other formats are the header alone.
std::vector<std::uint8_t> SwSelfbootImage(const SwSelfbootSetup& setup);

// The 32 bytes of a hardware self-boot image: AB CD in bytes 2-3, the version in word 1,
// the MAC in bytes 18-23, pattern elsewhere.
std::vector<std::uint8_t> HwSelfbootImage(std::uint32_t major, std::uint32_t minor,
                                          const std::array<std::uint8_t, 6>& mac);

std::uint32_t GetBe32(const std::vector<std::uint8_t>& b, std::size_t at);
void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);

}  // namespace sim
