// Builders of family 2 NVRAM images, so that a test starts from a good image and damages what
// it tests. Words are big-endian, checksums little-endian: a checksum is the standard CRC-32
// (IEEE 802.3) of its region, stored after it.
//
//   sim::Nvram& nv = m.drivers().add_nvram({0, 3, 0, 0});
//   sim::LegacyHeaderSetup setup;
//   setup.mac0 = {0x00, 0x10, 0x18, 0x01, 0x02, 0x03};
//   std::vector<std::uint8_t> image = sim::LegacyNvramHeader(setup);
//   sim::DamageField(image, sim::HeaderField::ManufacturingChecksum);
//   nv.load(0, image);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Offsets of the legacy header area.
constexpr std::uint32_t kBootstrapMagic = 0x669955AA;
constexpr std::size_t kLegacyHeaderSize = 0x200;    // bootstrap, directory, manufacturing, VPD
constexpr std::size_t kBootstrapChecksumAt = 0x10;  // of bytes 0x00-0x0F
constexpr std::size_t kDirectoryAt = 0x14;          // eight 12-byte entries
constexpr std::size_t kDirectorySize = 96;
constexpr std::size_t kManufacturingAt = 0x74;    // 140 bytes
constexpr std::size_t kDirChecksumAt = 0x75;      // inside the manufacturing block
constexpr std::size_t kMacField0At = 0x7C;        // 8 bytes, the MAC in bytes 2-7
constexpr std::size_t kBootcodeVersionAt = 0x96;  // major, minor
constexpr std::size_t kIpmiAt = 0xAA;             // two IPMI bytes
constexpr std::size_t kPortFeatureAt[2] = {0xC4, 0xD4};  // big-endian words of ports 0 and 1
constexpr std::size_t kMacField1At = 0xCC;
constexpr std::size_t kNvramSizeWordAt = 0xF2;          // little-endian, KiB
constexpr std::size_t kManufacturingChecksumAt = 0xFC;  // of bytes 0x74-0xFB

struct LegacyHeaderSetup {
    std::uint32_t boot_load_address = 0x08003800;  // where the boot code runs in internal memory
    std::uint32_t boot_length_words = 0;
    std::uint32_t boot_start = 0x200;    // NVRAM offset of the boot code
    std::uint32_t nvram_size = 0x20000;  // bytes, whole KiB
    std::array<std::uint8_t, 6> mac0{0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
    std::array<std::uint8_t, 6> mac1{0x00, 0x10, 0x18, 0x00, 0x00, 0x02};
    std::uint8_t bootcode_major = 3;
    std::uint8_t bootcode_minor = 38;
    std::array<std::uint32_t, 2> port_feature{0, 0};  // of ports 0 and 1; bit 7: management on
    std::array<std::uint8_t, 2> ipmi{0, 0};           // the bytes at 0xAA and 0xAB
};

// The first 512 bytes of a legacy NVRAM: the bootstrap header with its checksum, an empty
// primary directory, the manufacturing block (directory checksum byte, MAC fields, boot-code
// version, NVRAM size word) with its checksum, and an empty VPD area. Unnamed bytes are zero.
std::vector<std::uint8_t> LegacyNvramHeader(const LegacyHeaderSetup& setup = {});

// Makes the three checksums of a legacy header (bootstrap, directory byte, manufacturing block)
// right again after a test changed a field. The image holds at least the 512 header bytes.
void SealLegacyHeader(std::vector<std::uint8_t>& image);

// A field a test damages; the other checks of the header stay good.
enum class HeaderField {
    Magic,                  // the first byte of the magic; the bootstrap checksum is resealed
    BootstrapBody,          // a byte under the bootstrap checksum, which is not resealed
    BootstrapChecksum,      // the stored bootstrap checksum
    DirChecksum,            // the directory checksum byte; the manufacturing block is resealed
    ManufacturingBody,      // a byte under the manufacturing checksum, which is not resealed
    ManufacturingChecksum,  // the stored manufacturing checksum
};
void DamageField(std::vector<std::uint8_t>& image, HeaderField field);

// ---- Directory -------------------------------------------------------------------------------
// Primary entries are 12 big-endian bytes at 0x14 + 12 * slot (load address, type << 24 | length
// in words, NVRAM offset); an extended directory image holds 16 more and the checksum of them.
//
//   std::vector<std::uint8_t> image = sim::LegacyNvramHeader();
//   sim::AddDirImage(image, 0, 4, 0x400, asf_config);           // primary slot 0, type 4
//   sim::AddExtendedDirectory(image, 1, 0x800);                 // primary slot 1, type 16
//   sim::AddExtDirImage(image, 0x800, 2, 130, 0x900, iscsi);    // extended entry 2, type 130
// Every builder keeps the directory byte and the checksums right; the image grows as needed.
constexpr std::size_t kDirEntrySize = 12;
constexpr std::size_t kExtDirTableSize = 192;  // 16 entries; the checksum follows
constexpr std::size_t kExtDirImageSize = 196;
constexpr std::uint32_t kExtDirCode = 0x10000031;  // type 16, 49 words

constexpr std::uint32_t DirCode(std::uint8_t type, std::uint32_t words) {
    return static_cast<std::uint32_t>(type) << 24 | (words & 0x3FFFFF);
}
// Writes the three words of primary entry slot as given and reseals the header.
void PutDirEntry(std::vector<std::uint8_t>& image, std::size_t slot, std::uint32_t load_address,
                 std::uint32_t code, std::uint32_t offset);
// An image of the type at offset (its bytes padded with zeros to whole words) in primary slot.
void AddDirImage(std::vector<std::uint8_t>& image, std::size_t slot, std::uint8_t type,
                 std::uint32_t offset, const std::vector<std::uint8_t>& bytes,
                 std::uint32_t load_address = 0);
// An empty extended directory image at offset, with its checksum, in primary slot.
void AddExtendedDirectory(std::vector<std::uint8_t>& image, std::size_t slot,
                          std::uint32_t offset);
// Writes the words of extended entry j of the directory image at ext_offset as given and
// reseals the extended directory.
void PutExtDirEntry(std::vector<std::uint8_t>& image, std::uint32_t ext_offset, std::size_t j,
                    std::uint32_t load_address, std::uint32_t code, std::uint32_t offset);
// An image of the type at offset in extended entry j of the directory image at ext_offset.
void AddExtDirImage(std::vector<std::uint8_t>& image, std::uint32_t ext_offset, std::size_t j,
                    std::uint8_t type, std::uint32_t offset,
                    const std::vector<std::uint8_t>& bytes, std::uint32_t load_address = 0);
// The checksum of the extended directory image at ext_offset, made right again.
void SealExtendedDirectory(std::vector<std::uint8_t>& image, std::uint32_t ext_offset);

// ---- Checker ---------------------------------------------------------------------------------
// What a legacy NVRAM must hold to be sound, checked from its layout alone: the magic, the
// bootstrap, directory-byte, manufacturing and extended-directory checksums, every in-use extent
// (the boot code with a second header it may carry, the primary entries, the extended ones)
// inside the image area and apart from every other, and each image the test names holding
// exactly the bytes it wrote, where the first in-use entry of its type points.
//
//   sim::NvramExpect expect{.image_base = 0x28C, .images = {{4, asf}, {130, iscsi}}};
//   EXPECT_EQ(sim::CheckLegacyNvram(nv.bytes(), expect), std::vector<std::string>{});
struct NvramExpect {
    std::uint32_t image_base = 0x200;  // 0x28C on parts with manufacturing block B
    bool pages_264 = false;            // the boot code start is stored as page << 9 | offset
    std::optional<std::vector<std::uint8_t>> boot_code{};         // its bytes where it starts
    std::map<std::uint8_t, std::vector<std::uint8_t>> images{};  // by type, whole words
    std::vector<std::uint8_t> absent{};                          // types with no in-use entry
};
// One line per problem; none when the NVRAM passes.
std::vector<std::string> CheckLegacyNvram(const std::vector<std::uint8_t>& nvram,
                                          const NvramExpect& expect);

// ---- Fragmented image areas ------------------------------------------------------------------
// A legacy NVRAM whose image area is cut into gaps: from the base, the boot code, then one image
// per type in primary slots 0, 1, ... (whole words of a pattern, sizes as given), each followed
// by gap bytes left free (erased, 0xFF). The sizes are in bytes, multiples of 4.
struct FragmentSetup {
    std::uint32_t nvram_size = 0x20000;
    std::uint32_t image_base = 0x28C;
    std::uint32_t boot_code = 0x400;
    std::uint32_t first_gap = 0x100;  // behind the boot code
    std::vector<std::uint8_t> types{4, 5, 6, 9, 11};
    std::vector<std::uint32_t> sizes{0x800};  // per type; the last repeats
    std::vector<std::uint32_t> gaps{0x100};   // behind each image; the last repeats
    bool pages_264 = false;                   // store the boot code start in page form
};
struct LegacyLayout {
    std::vector<std::uint8_t> image;      // NVRAM bytes from 0, up to the end of the last image
    std::vector<std::uint8_t> boot_code;  // as placed
    std::map<std::uint8_t, std::vector<std::uint8_t>> images;  // by type, as placed
    std::map<std::uint8_t, std::uint32_t> offsets;             // where each was placed
    std::uint32_t free_bytes = 0;  // in the image area, up to the NVRAM size
    std::uint32_t image_base = 0;
    bool pages_264 = false;
    NvramExpect expect() const;  // what the checker should find: every image as placed
};
LegacyLayout FragmentedNvram(const FragmentSetup& setup);

// The standard CRC-32 (IEEE 802.3, reflected, initial and final value all ones).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);
// The little-endian checksum word stored at offset at.
std::uint32_t StoredChecksum(const std::vector<std::uint8_t>& image, std::size_t at);

}  // namespace sim
