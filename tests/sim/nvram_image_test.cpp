// The NVRAM image builders: the legacy header carries the layout and checksums family 2 parts
// use, and each damage spoils exactly its own check.
#include "sim/nvram_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/selfboot_image.h"

namespace {

// Expected checksums computed with python3 zlib.crc32 over the bytes the default header must
// hold (magic 669955AA, load address 08003800, length 0, start 00000200; MAC fields
// 00:10:18:00:00:01 at 0x7E and 00:10:18:00:00:02 at 0xCE, boot code 3.38 at 0x96, size word
// 0x0080 at 0xF2, all else zero).
constexpr std::uint32_t kDefaultBootstrapCrc = 0x3F01AC29;      // crc32(bytes 0x00-0x0F)
// The range 0x74-0xFB is 136 bytes long and stops right before the stored checksum at 0xFC.
constexpr std::uint32_t kDefaultManufacturingCrc = 0x1557065E;  // crc32(bytes 0x74-0xFB)

bool BootstrapIntact(const std::vector<std::uint8_t>& b) {
    return sim::StoredChecksum(b, 0x10) == sim::Crc32(b.data(), 16);
}
// The covered bytes include the directory's checksum byte at 0x75, so a change there also spoils
// this check unless the manufacturing checksum is computed again.
bool ManufacturingIntact(const std::vector<std::uint8_t>& b) {
    return sim::StoredChecksum(b, 0xFC) == sim::Crc32(b.data() + 0x74, 136);
}
bool MagicIntact(const std::vector<std::uint8_t>& b) {
    return b[0] == 0x66 && b[1] == 0x99 && b[2] == 0x55 && b[3] == 0xAA;
}
// The bytes 0x14-0x73 and the checksum byte at 0x75 must add up to 0 modulo 256. The cast after
// each addition drops the carry that integer promotion would keep.
bool DirectoryIntact(const std::vector<std::uint8_t>& b) {
    std::uint8_t sum = b[0x75];
    for (std::size_t i = 0x14; i < 0x74; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    return sum == 0;
}

TEST(NvramImage, TheLegacyHeaderHoldsItsFieldsAndStandardChecksums) {
    // The usual CRC-32 check value pins the function itself first, so that a later mismatch points
    // at the header bytes.
    EXPECT_EQ(sim::Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    const std::vector<std::uint8_t> b = sim::LegacyNvramHeader();
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 16),
              (std::vector<std::uint8_t>{0x66, 0x99, 0x55, 0xAA, 0x08, 0x00, 0x38, 0x00, 0, 0, 0, 0,
                                         0, 0, 0x02, 0x00}));
    // Checksums are little-endian.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 0x10, b.begin() + 0x14),
              (std::vector<std::uint8_t>{0x29, 0xAC, 0x01, 0x3F}));
    // The constants come from outside the builder. Comparing the header only with sim::Crc32 would
    // also pass for a consistent header with wrong bytes.
    EXPECT_EQ(sim::StoredChecksum(b, 0x10), kDefaultBootstrapCrc);
    EXPECT_EQ(sim::StoredChecksum(b, 0xFC), kDefaultManufacturingCrc);
    // The size word 0x0080 is stored low byte first, unlike the big-endian words at the start of
    // the header.
    EXPECT_EQ(b[0xF2], 0x80);
    EXPECT_EQ(b[0xF3], 0x00);
    // Last bytes of the two MAC addresses: 0x7E + 5 = 0x83 and 0xCE + 5 = 0xD3.
    EXPECT_EQ(b[0x83], 0x01);
    EXPECT_EQ(b[0xD3], 0x02);
}

TEST(NvramImage, ADirectoryEntryIsBalancedByTheChecksumByteAfterSealing) {
    std::vector<std::uint8_t> b = sim::LegacyNvramHeader();
    b[0x14 + 4] = 0x04;  // an entry's code word: type 4 ...
    b[0x14 + 7] = 0x10;  // ... 16 words long
    // The entry adds 0x04 + 0x10 = 0x14 to a sum that was 0, and nothing has adjusted byte 0x75
    // yet.
    EXPECT_FALSE(DirectoryIntact(b));
    sim::SealLegacyHeader(b);
    EXPECT_TRUE(DirectoryIntact(b));
    EXPECT_EQ(b[0x75], 0xECu);  // -(0x04 + 0x10) mod 256
    // Byte 0x75 lies in the manufacturing range, so this holds only if sealing sets the directory
    // byte before it computes the manufacturing checksum.
    EXPECT_TRUE(ManufacturingIntact(b));
}

TEST(NvramImage, EachDamageSpoilsOnlyItsOwnCheck) {
    struct Case {
        // For each check, true means that it must still pass after the damage.
        sim::HeaderField field;
        bool magic, bootstrap, directory, manufacturing;
    };
    using F = sim::HeaderField;
    // A body and its stored checksum are damaged in separate cases, as either side alone must
    // break the match. The DirChecksum case also needs a manufacturing checksum that fits the
    // altered byte 0x75.
    const Case cases[] = {
        {F::Magic, false, true, true, true},
        {F::BootstrapBody, true, false, true, true},
        {F::BootstrapChecksum, true, false, true, true},
        {F::DirChecksum, true, true, false, true},
        {F::ManufacturingBody, true, true, true, false},
        {F::ManufacturingChecksum, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field));
        std::vector<std::uint8_t> b = sim::LegacyNvramHeader();
        sim::DamageField(b, c.field);
        EXPECT_EQ(MagicIntact(b), c.magic);
        EXPECT_EQ(BootstrapIntact(b), c.bootstrap);
        EXPECT_EQ(DirectoryIntact(b), c.directory);
        EXPECT_EQ(ManufacturingIntact(b), c.manufacturing);
    }
}

// ---- Checker and fragmented layouts ---------------------------------------------------------

void PutBe(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // Stores the highest byte first: 0x7A0 becomes 00 00 07 A0. A position past the end throws
    // from at(). No checksum is updated, so callers seal the header afterwards.
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(NvramChecker, AFragmentedLayoutPassesAndEachDamageIsNamed) {
    const sim::LegacyLayout layout = sim::FragmentedNvram({});
    // Boot code 0x400 at 0x28C, a gap of 0x100, then five images of 0x800 with 0x100 behind
    // each: 0x78C, 0xF8C + 0x100, ...
    EXPECT_EQ(layout.offsets.at(4), 0x78Cu);
    // 0x78C + 0x800 + 0x100 = 0x108C. Three more steps of 0x900 lead to the fifth image at 0x2B8C.
    EXPECT_EQ(layout.offsets.at(5), 0x108Cu);
    EXPECT_EQ(layout.offsets.at(11), 0x2B8Cu);
    // The gaps between the images count as free space.
    EXPECT_EQ(layout.free_bytes, 0x20000u - 0x28C - 0x400 - 5 * 0x800);
    std::vector<std::uint8_t> nv = layout.image;
    nv.resize(0x20000, 0xFF);
    // The undamaged image must give no problem at all, or the cases below would prove nothing
    // about their damage.
    EXPECT_EQ(sim::CheckLegacyNvram(nv, layout.expect()), std::vector<std::string>{});

    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>&);
        std::string problem;
    };
    // 0x7A0 falls inside the type 4 image at 0x78C-0xF8B, and 0x200 lies below the base 0x28C. The
    // end marker at 0x2000 leaves the image at 0x2B8C outside the area.
    const Case cases[] = {
        {"magic", [](std::vector<std::uint8_t>& b) { sim::DamageField(b, sim::HeaderField::Magic); },
         "bad magic"},
        {"bootstrap", [](std::vector<std::uint8_t>& b) { b[0x10] ^= 1; }, "bad bootstrap checksum"},
        {"directory byte", [](std::vector<std::uint8_t>& b) { sim::DamageField(b, sim::HeaderField::DirChecksum); },
         "directory byte sum 0x01"},
        {"manufacturing", [](std::vector<std::uint8_t>& b) { b[0xFC] ^= 1; }, "bad manufacturing checksum"},
        {"image bytes", [](std::vector<std::uint8_t>& b) { b[0x108C + 5] ^= 1; },
         "type 5 at 0x108c holds other bytes"},
        {"overlap", [](std::vector<std::uint8_t>& b) { PutBe(b, 0x14 + 12 + 8, 0x7A0); sim::SealLegacyHeader(b); },
         "primary 0 (type 4) overlaps primary 1 (type 5)"},
        {"below the base", [](std::vector<std::uint8_t>& b) { PutBe(b, 0x14 + 8, 0x200); sim::SealLegacyHeader(b); },
         "primary 0 (type 4) at 0x200+0x800 outside the image area"},
        {"end marker", [](std::vector<std::uint8_t>& b) { sim::PutDirEntry(b, 7, 0, sim::DirCode(8, 1), 0x2000); },
         "primary 4 (type 11) at 0x2b8c+0x800 outside the image area"},
        {"erased", [](std::vector<std::uint8_t>& b) { PutBe(b, 0x14 + 12 * 2 + 4, 0); sim::SealLegacyHeader(b); },
         "type 6 missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = nv;
        c.damage(bad);
        const std::vector<std::string> problems = sim::CheckLegacyNvram(bad, layout.expect());
        // Searches for the one expected text, since a single damage may raise further problems.
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
            << testing::PrintToString(problems);
    }
}

TEST(NvramChecker, ExtendedDirectoryAndPageFormBootCode) {
    sim::FragmentSetup setup;
    setup.image_base = 0x200;
    setup.pages_264 = true;
    setup.types = {4};
    sim::LegacyLayout layout = sim::FragmentedNvram(setup);
    // The boot code at 0x200 = 512 bytes: page 1, byte 248.
    EXPECT_EQ(sim::GetBe32(layout.image, 0x0C), (1u << 9) | 248u);
    std::vector<std::uint8_t> nv = layout.image;
    nv.resize(0x20000, 0xFF);
    sim::AddExtendedDirectory(nv, 1, 0x4000);
    const std::vector<std::uint8_t> iscsi(16, 0x5A);
    sim::AddExtDirImage(nv, 0x4000, 3, 130, 0x4100, iscsi);
    sim::NvramExpect expect = layout.expect();
    expect.images[130] = iscsi;
    expect.absent = {131};
    EXPECT_EQ(sim::CheckLegacyNvram(nv, expect), std::vector<std::string>{});
    // Read as a byte offset, the stored start points elsewhere.
    expect.pages_264 = false;
    // Taken as a plain offset, the stored 0x2F8 does not match the boot code's place at 0x200.
    EXPECT_NE(sim::CheckLegacyNvram(nv, expect), std::vector<std::string>{});
    expect.pages_264 = true;
    nv[0x4000 + 192] ^= 1;
    EXPECT_EQ(sim::CheckLegacyNvram(nv, expect),
              std::vector<std::string>{"bad extended directory checksum"});
    sim::SealExtendedDirectory(nv, 0x4000);
    // Type 131 gets 4 words, 16 bytes, at the very address of type 130, so the checker must report
    // both the overlap and a type listed as absent.
    sim::PutExtDirEntry(nv, 0x4000, 4, 0, sim::DirCode(131, 4), 0x4100);
    EXPECT_EQ(sim::CheckLegacyNvram(nv, expect),
              (std::vector<std::string>{"extended 3 (type 130) overlaps extended 4 (type 131)",
                                        "type 131 present"}));
}

}  // namespace
