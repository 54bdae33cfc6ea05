// Builders of the management firmware's parts of a legacy family 2 NVRAM: manufacturing block B
// of the parts with more than two ports, ASF configuration tables of versions 4, 5 and 6, the
// "YCFG" configuration of the other management firmware, the ASF firmware code image with its
// version text, and the opaque management images. Checksums are the standard CRC-32 of
// sim/nvram_image.h, stored little-endian after what they cover.
//
//   std::vector<std::uint8_t> nv = sim::LegacyNvramHeader({.port_feature = {0x80, 0}});
//   sim::AddDirImage(nv, 0, sim::kDirAsfCfg, 0x400, sim::AsfTable(6, 600));
//   sim::AddDirImage(nv, 1, sim::kDirAsfCpuA, 0x800,
//                    sim::AsfCodeImage("ASFIPMI v6.12", sim::AsfTextAt::Versioned));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Directory types of the management firmware's images.
constexpr std::uint8_t kDirAsfCpuA = 2;    // ASF firmware code
constexpr std::uint8_t kDirAsfCfg = 4;     // ASF configuration table
constexpr std::uint8_t kDirApeCfg = 12;    // management processor configuration
constexpr std::uint8_t kDirApeData = 17;   // management data
constexpr std::uint8_t kDirApeWebData = 18;

constexpr std::uint32_t kPortMgmtEnabled = 0x80;  // bit 7 of a port feature word

// Manufacturing block B at 0x200: the feature words of ports 2 and 3 (big-endian at +0x50 and
// +0x60) and the checksum of bytes 0-135 at +136.
constexpr std::size_t kManufacturingBAt = 0x200;
constexpr std::size_t kManufacturingBSize = 140;
constexpr std::size_t kPortFeatureBAt[2] = {0x250, 0x260};
constexpr std::size_t kManufacturingBChecksumAt = 0x288;
struct ManufacturingBSetup {
    std::array<std::uint32_t, 2> port_feature{0, 0};  // of ports 2 and 3
    std::uint8_t seed = 0x31;  // the other bytes are a pattern from it
};
// Writes the block into an image of at least 0x28C bytes (it grows with 0xFF as needed).
void AddManufacturingBlockB(std::vector<std::uint8_t>& image, const ManufacturingBSetup& = {});
// Its checksum made right again after a test changed a byte.
void SealManufacturingBlockB(std::vector<std::uint8_t>& image);

// An ASF configuration table: version 4 (436 bytes), 5 (468) or 6 (length bytes, at least 4,
// big-endian at bytes 2-3). Every byte not fixed by the layout is a pattern from seed, so that
// each conversion moves distinguishable bytes; the enable word at 188-191 has bit 0 clear. Any
// other version gives 436 bytes with that version byte. The checksum is the last four bytes.
std::vector<std::uint8_t> AsfTable(std::uint8_t version, std::size_t length = 600,
                                   std::uint8_t seed = 0x5B);
// The checksum of a table made right again, after its version's length.
void SealAsfTable(std::vector<std::uint8_t>& table);
// The length a table's version gives it.
std::size_t AsfTableLength(const std::vector<std::uint8_t>& table);

// The other management firmware's configuration: "YCFG" in the letter case given, then the
// word in host order at bytes 4-7, then a pattern.
std::vector<std::uint8_t> YcfgImage(const char* magic = "YCFG", std::uint32_t word = 0x01020304,
                                    std::size_t length = 64);

// Where the ASF firmware code image tells the place of its version text: its versioned head
// (0E 00 00 03, four zero bytes, then a big-endian word whose low half is the text's offset),
// or its third word less the load address of the image (the 8327-class parts).
enum class AsfTextAt { Versioned, LoadRelative };
constexpr std::uint32_t kAsfCodeLoadAddress = 0x08008000;
// The code image with the 16-byte version text (NUL-padded) at text_offset.
std::vector<std::uint8_t> AsfCodeImage(const std::string& text, AsfTextAt at,
                                       std::uint32_t text_offset = 0x40,
                                       std::uint32_t load_address = kAsfCodeLoadAddress);

// Opaque bytes for the management configuration, data and web data images.
std::vector<std::uint8_t> MgmtImage(std::size_t length, std::uint8_t seed);

}  // namespace sim
