// Builders of the programs a family 2 NVRAM carries, as the maker's tools lay them out: the boot
// code, the boot agent with its option ROM chain, management firmware, management-processor
// code, iSCSI boot configurations and the versioned images. Each returns the image bytes, whole
// words; the directory builders of sim/nvram_image.h place them.
//
//   std::vector<std::uint8_t> nv = sim::LegacyNvramHeader();
//   sim::PlaceBootCode(nv, 0x200, sim::BootCodeImage({.version = "5719-v1.42"}));
//   sim::AddDirImage(nv, 0, 0, 0x600, sim::BootAgentImage({}));
//   sim::AddDirImage(nv, 1, 2, 0x1600, sim::MgmtFirmwareImage("ASF 6.02"), 0x08000000);
//
// Multi-byte fields of the maker's own layouts are big-endian; the option ROM structures
// (ROM header, PCI data structure, PnP header) are little-endian as the PCI standard has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The first instruction of boot code that carries a version string: the jump pattern (its top
// six bits 000011), with a zero second word.
constexpr std::uint32_t kBootJump = 0x0C000003;

struct BootCodeSetup {
    std::uint32_t head0 = kBootJump;  // the first two words of the head
    std::uint32_t head1 = 0;
    std::uint32_t load_address = 0x08003800;  // where the chip runs it; word 2 points from here
    std::uint32_t text_at = 0x20;             // image offset of the version string
    std::string version = "5719-v1.42";       // up to 16 bytes, NUL-padded
    std::uint32_t length = 0x100;             // bytes, whole words
};
// The head (words 0 and 1 as given, word 2 the version string's address in the chip's memory),
// the version string, a pattern behind.
std::vector<std::uint8_t> BootCodeImage(const BootCodeSetup& setup = {});

// Puts the boot code at offset of a legacy NVRAM and points the bootstrap header at it (load
// address, length in words, start: stored_start when given, as a buffered flash with 264-byte
// pages keeps it, else offset), resealing the header. The image grows as needed.
void PlaceBootCode(std::vector<std::uint8_t>& image, std::uint32_t offset,
                   const std::vector<std::uint8_t>& code, std::uint32_t load_address = 0x08003800,
                   std::optional<std::uint32_t> stored_start = std::nullopt);

// One image of an option ROM chain. Each takes length_units × 512 bytes (512 when that is 0).
struct OptionRom {
    std::uint8_t code_type = 0;  // 0 legacy BIOS, 1, 3 EFI, ...
    std::uint8_t pcir_revision = 3;
    std::uint16_t code_revision = 0x1234;
    std::uint16_t length_units = 1;  // the PCI data structure's image length
    std::uint16_t efi_machine = 0;   // ROM header 0x0A
    bool clp = false;                // a DMTF CLP entry point in the PCI data structure
    std::string product = "XBL";     // the name behind the PnP header
    bool last = false;               // bit 7 of the indicator
};

// The boot agent: an option ROM chain whose first image also carries the agent information
// block (information word, then build, minor and major at its bytes 28 to 30).
struct BootAgentSetup {
    std::uint8_t major = 17, minor = 4, build = 2;
    std::uint16_t info_word = 0x5A01;
    std::vector<OptionRom> roms{OptionRom{.last = true}};
};
std::vector<std::uint8_t> BootAgentImage(const BootAgentSetup& setup = {});

// Where the builders put the parts of each ROM image.
constexpr std::uint32_t kRomAgentInfoAt = 0x40;
constexpr std::uint32_t kRomPcirAt = 0x60;
constexpr std::uint32_t kRomPnpAt = 0x80;
constexpr std::uint32_t kRomProductAt = 0xA0;
constexpr std::uint32_t kRomClpAt = 0xC0;

// Management firmware (types 1 and 2): a boot code head whose word 2 is load_address + text_at,
// and its 16-byte text (name and version) there.
std::vector<std::uint8_t> MgmtFirmwareImage(const std::string& text,
                                            std::uint32_t load_address = 0x08000000,
                                            bool jump = true, std::uint32_t text_at = 0x40);

// Management-processor code (types 13 and 24): the signature word, the kind in byte 6, and the
// 16-byte name at offset 8 with the bytes of each 4-byte group reversed.
constexpr std::uint32_t kApeSignature = 0x1A435456;
std::vector<std::uint8_t> ApeCodeImage(const std::string& name, std::uint8_t kind,
                                       std::uint32_t signature = kApeSignature);

// An iSCSI boot configuration (types 5, 11, 130, 131): major in byte 3, minor in byte 2.
std::vector<std::uint8_t> IscsiConfigImage(std::uint8_t major, std::uint8_t minor);

// Types 6 and 9: the little-endian pointer at 4 to the version text, which lies at text_at (any
// alignment); type 9's IP-mode word (little-endian) at 12.
std::vector<std::uint8_t> VersionedImage(const std::string& text, std::uint16_t text_at = 0x21,
                                         std::uint16_t ip_mode = 0);

// Type 136: the version in bytes 16, 17 and 18 of its 64 bytes.
std::vector<std::uint8_t> ExtVersionedImage(std::uint8_t a, std::uint8_t b, std::uint8_t c);

// The self-boot II mark of a one-time-programmable part: bytes 00 00 00 A0 (the little-endian
// word 0xA0000000) at the part's offset, 20 on IsDuMor parts, 32 on Telvo parts. A legacy image
// is resealed, since on such a part those bytes lie in the directory.
void MarkSelfbootII(std::vector<std::uint8_t>& image, std::uint32_t at);

}  // namespace sim
