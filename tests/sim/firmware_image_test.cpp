// The firmware image builders put each field where the maker's layouts and the PCI option ROM
// format have it.
#include "sim/firmware_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/nvram_image.h"

namespace {

// Each byte is widened to 32 unsigned bits before its shift, because a plain byte would be
// promoted to int and a top byte of 0x80 or more would reach the sign bit.
std::uint32_t Be(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 |
           std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
unsigned Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | unsigned{b.at(at + 1)} << 8;
}
// The count is explicit, so NUL padding stays in the result and can be compared. The range has to
// lie inside b.
std::string Str(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(FirmwareImage, BootCodeHeadPointsAtItsVersionString) {
    const std::vector<std::uint8_t> code = sim::BootCodeImage({.text_at = 0x30});
    EXPECT_EQ(Be(code, 0), 0x0C000003u);
    EXPECT_EQ(Be(code, 4), 0u);
    // The load address 0x08003800 plus text_at 0x30.
    EXPECT_EQ(Be(code, 8), 0x08003830u);
    // The length argument keeps the six NULs; without it the string would end at the first one.
    // Ten characters and six NULs fill the 16-byte field.
    EXPECT_EQ(Str(code, 0x30, 16), std::string("5719-v1.42\0\0\0\0\0\0", 16));

    std::vector<std::uint8_t> nv = sim::LegacyNvramHeader();
    // The stored start is 0x210 while the code goes to 0x300, so the check of word 0x0C tells the
    // two apart.
    sim::PlaceBootCode(nv, 0x300, code, 0x08003800, (1u << 9) | 0x10);
    EXPECT_EQ(Be(nv, 0x04), 0x08003800u);
    EXPECT_EQ(Be(nv, 0x08), 0x40u);  // 0x100 bytes
    EXPECT_EQ(Be(nv, 0x0C), 0x210u);
    // The checksum at 0x10 covers the 16 bytes before it, which include the three words
    // PlaceBootCode changed.
    EXPECT_EQ(sim::StoredChecksum(nv, 0x10), sim::Crc32(nv.data(), 16));
}

TEST(FirmwareImage, OptionRomChainCarriesTheAgentBlockAndEachImagesStructures) {
    const std::vector<std::uint8_t> agent = sim::BootAgentImage(
        {.major = 17, .minor = 4, .build = 2, .info_word = 0x5A01,
         .roms = {{.code_type = 0, .pcir_revision = 3, .code_revision = 0x2105, .clp = true,
                   .product = "iPXE"},
                  {.code_type = 3, .length_units = 2, .efi_machine = 0x8664, .last = true}}});
    // One unit for the first ROM and two for the second.
    ASSERT_EQ(agent.size(), 512u * 3);
    EXPECT_EQ(agent[0], 0x55);
    EXPECT_EQ(agent[1], 0xAA);
    // The block is reached through the pointer at 8, as a reader would find it, rather than
    // through the builder's constant.
    const unsigned info = Le16(agent, 8);
    EXPECT_EQ(Le16(agent, info), 0x5A01u);
    EXPECT_EQ(agent[info + 28], 2);
    EXPECT_EQ(agent[info + 29], 4);
    EXPECT_EQ(agent[info + 30], 17);
    const unsigned pcir = Le16(agent, 0x18);
    EXPECT_EQ(Str(agent, pcir, 4), "PCIR");
    EXPECT_EQ(agent[pcir + 0x0C], 3);
    EXPECT_EQ(Le16(agent, pcir + 0x10), 1u);
    EXPECT_EQ(Le16(agent, pcir + 0x12), 0x2105u);
    // The first ROM leaves last unset, so a reader has to go on to the second image.
    EXPECT_EQ(agent[pcir + 0x15] & 0x80, 0);
    EXPECT_NE(Le16(agent, pcir + 0x1A), 0u);
    const unsigned pnp = Le16(agent, 0x1A);
    EXPECT_EQ(Str(agent, pnp, 4), "$PnP");
    EXPECT_EQ(Str(agent, Le16(agent, pnp + 0x10), 4), "iPXE");
    // The second image follows the first's 512 bytes.
    EXPECT_EQ(agent[512], 0x55);
    EXPECT_EQ(Le16(agent, 512 + 0x0A), 0x8664u);
    // The first image's offset serves again here, since the builder lays out every ROM alike and
    // pointers count from the start of their own image.
    EXPECT_EQ(agent[512 + pcir + 0x14], 3);
    EXPECT_EQ(Le16(agent, 512 + pcir + 0x10), 2u);
    EXPECT_EQ(agent[512 + pcir + 0x15] & 0x80, 0x80);
}

TEST(FirmwareImage, ManagementAndVersionedImages) {
    const std::vector<std::uint8_t> mgmt = sim::MgmtFirmwareImage("ASF 6.02", 0x08000000);
    EXPECT_EQ(Be(mgmt, 0) >> 26, 3u);  // top six bits 000011
    EXPECT_EQ(Be(mgmt, 8), 0x08000040u);
    EXPECT_EQ(Str(mgmt, 0x40, 8), "ASF 6.02");

    const std::vector<std::uint8_t> ape = sim::ApeCodeImage("NCSI 1.2.3", 7);
    EXPECT_EQ(Be(ape, 0), 0x1A435456u);
    EXPECT_EQ(ape[6], 7);
    // These 8 bytes are two whole groups; the reversal happens within each group and the groups
    // keep their order.
    EXPECT_EQ(Str(ape, 8, 8), "ISCN2.1 ");  // "NCSI", " 1.2" with each group reversed

    const std::vector<std::uint8_t> iscsi = sim::IscsiConfigImage(3, 7);
    EXPECT_EQ(iscsi[3], 3);
    EXPECT_EQ(iscsi[2], 7);

    // An odd text offset shows that the text needs no alignment. The size is still whole words: 35
    // + 16 rounds up to 52, and 16 more make 68.
    const std::vector<std::uint8_t> v9 = sim::VersionedImage("PXE 2.1", 0x23, 0xC0B0);
    EXPECT_EQ(Le16(v9, 4), 0x23u);
    EXPECT_EQ(Le16(v9, 12), 0xC0B0u);
    EXPECT_EQ(Str(v9, 0x23, 8), std::string("PXE 2.1\0", 8));
    EXPECT_EQ(v9.size() % 4, 0u);

    const std::vector<std::uint8_t> v136 = sim::ExtVersionedImage(1, 2, 3);
    EXPECT_EQ(v136.size(), 64u);
    // The escapes are octal byte values, so this compares the bytes 1, 2 and 3 and not digits.
    EXPECT_EQ(Str(v136, 16, 3), std::string("\1\2\3", 3));

    std::vector<std::uint8_t> nv = sim::LegacyNvramHeader();
    nv.resize(0x20000, 0xFF);
    // The mark goes in after the header was built, so the checksums over these bytes have to be
    // made anew for the check below to report nothing.
    sim::MarkSelfbootII(nv, 20);
    // Read big-endian here; the same four bytes are 0xA0000000 when read little-endian.
    EXPECT_EQ(Be(nv, 20), 0x000000A0u);
    EXPECT_EQ(sim::CheckLegacyNvram(nv, {}), std::vector<std::string>{});  // resealed
}

}  // namespace
