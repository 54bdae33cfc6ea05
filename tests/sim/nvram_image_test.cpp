// The NVRAM image builders: the legacy header carries the layout and checksums family 2 parts
// use, and each damage spoils exactly its own check.
#include "sim/nvram_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Expected checksums computed with python3 zlib.crc32 over the bytes the default header must
// hold (magic 669955AA, load address 08003800, length 0, start 00000200; MAC fields
// 00:10:18:00:00:01 at 0x7E and 00:10:18:00:00:02 at 0xCE, boot code 3.38 at 0x96, size word
// 0x0080 at 0xF2, all else zero).
constexpr std::uint32_t kDefaultBootstrapCrc = 0x3F01AC29;      // crc32(bytes 0x00-0x0F)
constexpr std::uint32_t kDefaultManufacturingCrc = 0x1557065E;  // crc32(bytes 0x74-0xFB)

bool BootstrapIntact(const std::vector<std::uint8_t>& b) {
    return sim::StoredChecksum(b, 0x10) == sim::Crc32(b.data(), 16);
}
bool ManufacturingIntact(const std::vector<std::uint8_t>& b) {
    return sim::StoredChecksum(b, 0xFC) == sim::Crc32(b.data() + 0x74, 136);
}
bool MagicIntact(const std::vector<std::uint8_t>& b) {
    return b[0] == 0x66 && b[1] == 0x99 && b[2] == 0x55 && b[3] == 0xAA;
}
bool DirectoryIntact(const std::vector<std::uint8_t>& b) {
    std::uint8_t sum = b[0x75];
    for (std::size_t i = 0x14; i < 0x74; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    return sum == 0;
}

TEST(NvramImage, TheLegacyHeaderHoldsItsFieldsAndStandardChecksums) {
    EXPECT_EQ(sim::Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    const std::vector<std::uint8_t> b = sim::LegacyNvramHeader();
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 16),
              (std::vector<std::uint8_t>{0x66, 0x99, 0x55, 0xAA, 0x08, 0x00, 0x38, 0x00, 0, 0, 0, 0,
                                         0, 0, 0x02, 0x00}));
    // Checksums are little-endian.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 0x10, b.begin() + 0x14),
              (std::vector<std::uint8_t>{0x29, 0xAC, 0x01, 0x3F}));
    EXPECT_EQ(sim::StoredChecksum(b, 0x10), kDefaultBootstrapCrc);
    EXPECT_EQ(sim::StoredChecksum(b, 0xFC), kDefaultManufacturingCrc);
    EXPECT_EQ(b[0xF2], 0x80);
    EXPECT_EQ(b[0xF3], 0x00);
    EXPECT_EQ(b[0x83], 0x01);
    EXPECT_EQ(b[0xD3], 0x02);
}

TEST(NvramImage, ADirectoryEntryIsBalancedByTheChecksumByteAfterSealing) {
    std::vector<std::uint8_t> b = sim::LegacyNvramHeader();
    b[0x14 + 4] = 0x04;  // an entry's code word: type 4 ...
    b[0x14 + 7] = 0x10;  // ... 16 words long
    EXPECT_FALSE(DirectoryIntact(b));
    sim::SealLegacyHeader(b);
    EXPECT_TRUE(DirectoryIntact(b));
    EXPECT_EQ(b[0x75], 0xECu);  // -(0x04 + 0x10) mod 256
    EXPECT_TRUE(ManufacturingIntact(b));
}

TEST(NvramImage, EachDamageSpoilsOnlyItsOwnCheck) {
    struct Case {
        sim::HeaderField field;
        bool magic, bootstrap, directory, manufacturing;
    };
    using F = sim::HeaderField;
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

}  // namespace
