// The NVRAM directory: lookup by type in the primary and extended directories with the index
// convention, the boot-code extent, the directory and extended-directory checksums, and
// directories whose lengths and offsets point where they must not.
#include "nvram/directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"

namespace {

constexpr u32 kExt = 0x800;  // the extended directory image of the test images

// A port of a Ydral chip on the ethtool path, its NVRAM a legacy image.
class DirectoryTest : public ::testing::Test {
protected:
    void Load(const std::vector<u8>& image, sim::NvramKind kind = sim::NvramKind::Flash) {
        nv = &b.AddNvram(kind, kYdral);
        nv->load(0, image);
        a = b.Port(Path::Kr3, 0, "eth0");
    }
    std::vector<u8> Nvram(u32 offset, size_t count) const { return nv->read(offset, count); }
    bool Wrote() const {
        for (const std::string& c : b.Chunks())
            if (c.find("SEEPROM") != std::string::npos) return true;
        return false;
    }
    Bench b;
    sim::Nvram* nv = nullptr;
    ADAPTER* a = nullptr;
    LogCapture log;
};

// The boot code extent of a port whose NVRAM holds the image; a machine of its own per call.
u32 Extent(const std::vector<u8>& img, sim::NvramKind kind, u32* start, u32* length, u32* flag) {
    Bench b;
    b.AddNvram(kind, kYdral).load(0, img);
    return DirNVRAMGetBootStartandLen(b.Port(Path::Kr3, 0, "eth0"), start, length, flag);
}

void PutBe32(std::vector<u8>& img, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) img.at(at + static_cast<size_t>(i)) = static_cast<u8>(v >> (24 - 8 * i));
}

// Erased entries in front, duplicates behind, in both directories.
std::vector<u8> LookupImage() {
    std::vector<u8> img = sim::LegacyNvramHeader();
    sim::PutDirEntry(img, 0, 0, 0, 0x300);  // erased type 4: code word zero, offset kept
    sim::AddDirImage(img, 1, DIR_TYPE_ASFCFG, 0x400, std::vector<u8>(16, 0x41));
    sim::AddDirImage(img, 2, DIR_TYPE_ASFCFG, 0x440, std::vector<u8>(16, 0x42));
    sim::AddExtendedDirectory(img, 3, kExt);
    sim::AddDirImage(img, 4, DIR_TYPE_APECFG, 0x480, std::vector<u8>(8, 0x43));
    sim::PutDirEntry(img, 5, 0, DIR_TYPE_ISCSI_CFG_P0 << 24, 0x500);  // length 0: not in use
    sim::PutExtDirEntry(img, kExt, 0, 0, 0, 0x900);                    // erased 130
    sim::AddExtDirImage(img, kExt, 2, DIR_TYPE_ISCSI_CFG_P2, 0x900, std::vector<u8>(16, 0x51));
    sim::AddExtDirImage(img, kExt, 5, DIR_TYPE_ISCSI_CFG_P3, 0x920, std::vector<u8>(8, 0x52));
    sim::AddExtDirImage(img, kExt, 6, DIR_TYPE_ISCSI_CFG_P3, 0x940, std::vector<u8>(8, 0x53));
    sim::AddExtDirImage(img, kExt, 15, DIR_TYPE_EXT_VERSIONED, 0x960, std::vector<u8>(4, 0x54));
    return img;
}

TEST_F(DirectoryTest, LookupGivesTheFirstInUseEntryInIndexOrder) {
    Load(LookupImage());
    const std::vector<u8> copy = Nvram(0, 0x74);
    struct Case {
        u8 type;
        int index;
    };
    const Case cases[] = {
        {DIR_TYPE_ASFCFG, 1},           // slot 0 erased, slot 2 a duplicate
        {DIR_TYPE_EXTENDED_DIR, 3},     // the extended directory is an entry of its own
        {DIR_TYPE_APECFG, 4},           //
        {DIR_TYPE_ISCSI_CFG_P0, -1},    // length bits zero
        {DIR_TYPE_ASFCPUA, -1},         // absent
        {DIR_TYPE_ISCSI_CFG_P2, 0x82},  // entry 0 erased
        {DIR_TYPE_ISCSI_CFG_P3, 0x85},  // entry 6 a duplicate
        {DIR_TYPE_EXT_VERSIONED, 0x8F},
        {0x81, -1},
        {DIR_TYPE_EXTENDED, -1},        // 0x80 is not a directory type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(FindFirmDirIndex(a, c.type, copy), c.index);
        EXPECT_EQ(DirFind(a, c.type, std::span<const u8>(copy).subspan(0x14, 96)), c.index);
    }
    // A copy that does not reach the end of the directory finds nothing.
    EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_APECFG, std::span<const u8>(copy).first(0x73)), -1);
    EXPECT_EQ(DirFind(a, DIR_TYPE_ASFCFG, std::span<const u8>(copy).subspan(0x14, 95)), -1);
}

TEST_F(DirectoryTest, ExtendedLookupReadsAtMostSixteenEntries) {
    std::vector<u8> img = sim::LegacyNvramHeader();
    sim::AddExtendedDirectory(img, 0, kExt);
    sim::AddExtDirImage(img, kExt, 15, DIR_TYPE_ISCSI_CFG_P2, 0x900, std::vector<u8>(4, 1));
    // Behind the table and its checksum lies what would be entry 17, of type 131.
    PutBe32(img, kExt + 17 * 12 + 4, sim::DirCode(DIR_TYPE_ISCSI_CFG_P3, 1));
    // The entry claims the longest image there is.
    sim::PutDirEntry(img, 0, 0, sim::DirCode(DIR_TYPE_EXTENDED_DIR, 0x3FFFFF), kExt);
    Load(img);
    const std::vector<u8> copy = Nvram(0, 0x74);
    EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_ISCSI_CFG_P2, copy), 0x8F);
    EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_ISCSI_CFG_P3, copy), -1);
    for (const std::string& c : b.Chunks()) EXPECT_EQ(c, "GEEPROM eth0 0x800 0xc0");

    // The image's length less its checksum word is what is read: one word reads nothing.
    b.m.clear_trace();
    std::vector<u8> tiny = copy;
    tiny[0x14 + 5] = 0;
    tiny[0x14 + 6] = 0;
    tiny[0x14 + 7] = 1;
    EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_ISCSI_CFG_P2, tiny), -1);
    EXPECT_TRUE(b.Chunks().empty());
}

TEST_F(DirectoryTest, ExtendedLookupWithoutExtendedDirectoryReadsNothing) {
    std::vector<u8> img = sim::LegacyNvramHeader();
    sim::AddDirImage(img, 0, DIR_TYPE_ASFCFG, 0x400, std::vector<u8>(16, 1));
    sim::PutDirEntry(img, 1, 0, 0, kExt);  // an erased extended directory
    Load(img);
    const std::vector<u8> copy = Nvram(0, 0x74);
    EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_ISCSI_CFG_P2, copy), -1);
    EXPECT_TRUE(b.Chunks().empty());
    u8 entry[12];
    std::fill(std::begin(entry), std::end(entry), 0xEE);
    EXPECT_EQ(Find8311EntryInfoInExtendDir(a, copy, 0x82, entry), 0u);
    EXPECT_EQ(std::vector<u8>(entry, entry + 12), std::vector<u8>(12, 0));
    EXPECT_TRUE(b.Chunks().empty());
}

TEST_F(DirectoryTest, ExtendedDirectoryOutsideTheNvramIsAbsent) {
    struct Case {
        u32 offset;
        const char* line;
    };
    const Case cases[] = {
        {0x00020000, "DirFind() K3ReadEeprom() failed reading extended directory 0x00020000\r\n"},
        {0x0001FFC0, "DirFind() K3ReadEeprom() failed reading extended directory 0x0001FFC0\r\n"},
        {0xFFFFFFF0, "DirFind() K3ReadEeprom() failed reading extended directory 0xFFFFFFF0\r\n"},
    };
    Load(sim::LegacyNvramHeader());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        log.clear();
        std::vector<u8> copy = Nvram(0, 0x74);
        copy[0x14 + 4] = DIR_TYPE_EXTENDED_DIR;
        copy[0x14 + 7] = 0x31;
        for (int i = 0; i < 4; ++i) copy[0x14 + 8 + i] = static_cast<u8>(c.offset >> (24 - 8 * i));
        EXPECT_EQ(FindFirmDirIndex(a, DIR_TYPE_ISCSI_CFG_P2, copy), -1);
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

TEST_F(DirectoryTest, ExtendedEntryComesBackAsStored) {
    std::vector<u8> img = LookupImage();
    sim::PutExtDirEntry(img, kExt, 9, 0x08000000, 0x88C00003, 0x12345678);  // flags kept
    Load(img);
    const std::vector<u8> copy = Nvram(0, 0x74);
    u8 entry[12] = {};
    ASSERT_EQ(Find8311EntryInfoInExtendDir(a, copy, 0x89, entry), 0u);
    EXPECT_EQ(std::vector<u8>(entry, entry + 12),
              (std::vector<u8>{0x08, 0, 0, 0, 0x88, 0xC0, 0, 0x03, 0x12, 0x34, 0x56, 0x78}));
    ASSERT_EQ(Find8311EntryInfoInExtendDir(a, copy, FindFirmDirIndex(a, 130, copy), entry), 0u);
    EXPECT_EQ(std::vector<u8>(entry, entry + 12),
              (std::vector<u8>{0, 0, 0, 0, 0x82, 0, 0, 0x04, 0, 0, 0x09, 0}));

    // Indices outside 0x80-0x8F are refused before any read, the output zeroed.
    b.m.clear_trace();
    for (int index : {-1, 0, 7, 0x7F, 0x90, 0x100}) {
        std::fill(std::begin(entry), std::end(entry), 0xEE);
        EXPECT_EQ(Find8311EntryInfoInExtendDir(a, copy, index, entry), 5u) << index;
        EXPECT_EQ(std::vector<u8>(entry, entry + 12), std::vector<u8>(12, 0));
    }
    EXPECT_TRUE(b.Chunks().empty());
}

TEST_F(DirectoryTest, ExtendedEntryOutsideTheNvramFails) {
    Load(sim::LegacyNvramHeader());
    std::vector<u8> copy = Nvram(0, 0x74);
    copy[0x14 + 4] = DIR_TYPE_EXTENDED_DIR;
    copy[0x14 + 7] = 0x31;
    u8 entry[12] = {};
    // Past the end of the NVRAM: the driver refuses the read.
    copy[0x14 + 9] = 0x02;  // 0x00020000
    const u32 status = Find8311EntryInfoInExtendDir(a, copy, 0x80, entry);
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(log.has("Find8311EntryInfoInExtendDir() K3ReadEeprom() failed " +
                        std::to_string(status) + "\r\n"))
        << log.text();
    // Entry 15 of a directory at 0xFFFFFF50 would end past 4 GiB: refused without a read.
    b.m.clear_trace();
    for (int i = 0; i < 4; ++i) copy[0x14 + 8 + i] = std::array<u8, 4>{0xFF, 0xFF, 0xFF, 0x50}[i];
    log.clear();
    EXPECT_EQ(Find8311EntryInfoInExtendDir(a, copy, 0x8F, entry), 58u);
    EXPECT_TRUE(b.Chunks().empty());
    EXPECT_EQ(std::vector<u8>(entry, entry + 12), std::vector<u8>(12, 0));
    EXPECT_TRUE(log.has("Find8311EntryInfoInExtendDir() extended entry 143 of the directory at "
                        "0xFFFFFF50 out of range\r\n"))
        << log.text();
    EXPECT_FALSE(log.has("K3ReadEeprom() failed")) << "no read was tried";
    // At 0xFFFFFF40 entry 15 ends exactly at 4 GiB: the read is tried (and refused by the
    // driver, past the NVRAM's end).
    copy[0x14 + 11] = 0x40;
    log.clear();
    const u32 edge = Find8311EntryInfoInExtendDir(a, copy, 0x8F, entry);
    EXPECT_NE(edge, 58u);
    EXPECT_NE(edge, 0u);
    EXPECT_FALSE(b.Chunks().empty());
    EXPECT_TRUE(log.has("Find8311EntryInfoInExtendDir() K3ReadEeprom() failed " +
                        std::to_string(edge) + "\r\n"))
        << log.text();
}

// ---------------------------------------------------------------------------------------------
// Boot code extent

std::vector<u8> BootImage(u32 start, u32 words) {
    sim::LegacyHeaderSetup setup;
    setup.boot_start = start;
    setup.boot_length_words = words;
    std::vector<u8> img = sim::LegacyNvramHeader(setup);
    img.resize(0x4000, 0xFF);
    return img;
}

TEST(DirectoryBootCode, CoversASecondHeader) {
    struct Case {
        const char* name;
        u32 second_n;  // 0: no second header
        u32 length;
        u32 flag;
    };
    const Case cases[] = {
        {"plain", 0, 0x400, 0},
        {"second header of 0x100", 0x100, 0x400 + 0x108, 1},
        {"second header of 0", 0xFFFFFFFF, 0x400 + 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> img = BootImage(0x28C, 0x100);
        if (c.second_n != 0) {
            PutBe32(img, 0x28C + 0x400, NVM_BOOTSTRAP_MAGIC);
            PutBe32(img, 0x28C + 0x404, c.second_n == 0xFFFFFFFF ? 0 : c.second_n);
        }
        u32 start = 0, length = 0, flag = 7;
        ASSERT_EQ(Extent(img, sim::NvramKind::Flash, &start, &length, &flag), 0u);
        EXPECT_EQ(start, 0x28Cu);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(flag, c.flag);
    }
}

TEST(DirectoryBootCode, StartOnBufferedFlashIsTranslated) {
    // Page 2, byte 0x10 of 264-byte pages: 2 * 264 + 16 = 544.
    std::vector<u8> img = BootImage(2u << 9 | 0x10, 4);
    PutBe32(img, 544 + 16, NVM_BOOTSTRAP_MAGIC);
    PutBe32(img, 544 + 20, 0x20);
    u32 start = 0, length = 0, flag = 0;
    ASSERT_EQ(Extent(img, sim::NvramKind::BufferedFlash, &start, &length, &flag), 0u);
    EXPECT_EQ(start, 544u);
    EXPECT_EQ(length, 16u + 0x28);
    EXPECT_EQ(flag, 1u);
}

TEST(DirectoryBootCode, PastTheOffsetSpaceIsRefused) {
    struct Case {
        u32 start;
        u32 words;
        u32 second_n;  // written at start + 4 * words when that lies in the image
    };
    const Case cases[] = {
        {0x200, 0x40000000, 0},    // words * 4 wraps
        {0xFFFFFF00, 0x40, 0},     // start + length + 8 wraps
        {0xFFFFFFFC, 0, 0},        // the second header itself would wrap
        {0x200, 0x10, 0xFFFFFFF0}, // N wraps the extent
        {0x200, 0x10, 0xFFFFFDB9}, // ends one byte past 4 GiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<u8> img = BootImage(c.start, c.words);
        if (c.second_n != 0) {
            PutBe32(img, c.start + 4 * c.words, NVM_BOOTSTRAP_MAGIC);
            PutBe32(img, c.start + 4 * c.words + 4, c.second_n);
        }
        u32 start = 1, length = 2, flag = 3;
        EXPECT_EQ(Extent(img, sim::NvramKind::Flash, &start, &length, &flag), 58u);
        EXPECT_EQ(start, 1u);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(flag, 3u);
    }
}

TEST(DirectoryBootCode, ASecondHeaderMayCoverUpTo4GiB) {
    // 0x200 + 0x40 + 8 + 0xFFFFFDB8 is exactly 2^32.
    std::vector<u8> img = BootImage(0x200, 0x10);
    PutBe32(img, 0x240, NVM_BOOTSTRAP_MAGIC);
    PutBe32(img, 0x244, 0xFFFFFDB8);
    u32 start = 0, length = 0, flag = 0;
    ASSERT_EQ(Extent(img, sim::NvramKind::Flash, &start, &length, &flag), 0u);
    EXPECT_EQ(start, 0x200u);
    EXPECT_EQ(length, 0xFFFFFE00u);
    EXPECT_EQ(flag, 1u);
}

TEST_F(DirectoryTest, BootCodeExtentReadFailureIsPassedUp) {
    Load(BootImage(0x28C, 0x10));
    for (u32 at : {0u, 0x28Cu + 0x40}) {
        SCOPED_TRACE(at);
        log.clear();
        nv->fail_at(at, EIO, 1, sim::Access::Read);
        u32 start = 1, length = 2, flag = 3;
        const u32 status = DirNVRAMGetBootStartandLen(a, &start, &length, &flag);
        EXPECT_NE(status, 0u);
        EXPECT_EQ(start, 1u);
        EXPECT_TRUE(log.has(std::to_string(status) + "\r\n")) << log.text();
        EXPECT_TRUE(log.has("DirNVRAMGetBootStartandLen() K3ReadEeprom() failed")) << log.text();
    }
}

// ---------------------------------------------------------------------------------------------
// Checksums

TEST(DirectoryChecksum, TwosComplementOfTheByteSum) {
    const u8 bytes[] = {0x10, 0x20, 0xF0, 0x05};  // sum 0x125
    EXPECT_EQ(util_2s_complement(bytes, 4, 0), 0x25);
    EXPECT_EQ(util_2s_complement(bytes, 4, 1), 0xDB);
    EXPECT_EQ(util_2s_complement(bytes, 0, 1), 0x00);
}

// Slot 0: type 4 of 16 words at 0x400; slot 1: the extended directory at 0x800.
std::vector<u8> ChecksumImage() {
    std::vector<u8> img = sim::LegacyNvramHeader();
    sim::AddDirImage(img, 0, DIR_TYPE_ASFCFG, 0x400, std::vector<u8>(64, 0));
    sim::AddExtendedDirectory(img, 1, kExt);
    return img;
}

TEST_F(DirectoryTest, DirUpdateChecksumRewritesBothChecksums) {
    std::vector<u8> img = ChecksumImage();
    img[0x75] = 0x00;
    img[0xFC] = img[0xFD] = 0;
    Load(img);
    ASSERT_EQ(DirUpdateChecksum(a), 0u);
    const std::vector<u8> after = Nvram(0, 0x200);
    // python3: -(sum of the 96 directory bytes) & 0xFF = 0x9F;
    // zlib.crc32(block 0x74-0xFB) = 0x47A66B79, stored little-endian.
    EXPECT_EQ(after[0x75], 0x9F);
    EXPECT_EQ(sim::StoredChecksum(after, 0xFC), 0x47A66B79u);
    EXPECT_EQ((util_2s_complement(after.data() + 0x14, 96, 0) + after[0x75]) & 0xFF, 0);
    // Nothing else changed.
    std::vector<u8> expected = ChecksumImage();
    expected.resize(0x200);
    EXPECT_EQ(after, expected);
}

TEST_F(DirectoryTest, DirUpdateChecksumFailuresArePassedUp) {
    Load(ChecksumImage());
    nv->fail_at(0x74, EIO, 1, sim::Access::Write);
    const u32 status = DirUpdateChecksum(a);
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(log.has("DirUpdateChecksum() K3WriteEeprom() failed " + std::to_string(status) +
                        ", offset 116, len 140\r\n"))
        << log.text();
    log.clear();
    nv->fail_at(0x14, EIO, 1, sim::Access::Read);
    EXPECT_NE(DirUpdateChecksum(a), 0u);
    EXPECT_TRUE(log.has("DirUpdateChecksum() K3ReadEeprom() failed")) << log.text();
}

TEST_F(DirectoryTest, DirExtUpdateChecksumWritesOnlyAWrongChecksum) {
    std::vector<u8> img = ChecksumImage();
    // Two entries written without resealing: the stored word is the empty table's.
    // python3: zlib.crc32(bytes(192)) = 0x8BFF08F2.
    ASSERT_EQ(sim::StoredChecksum(img, kExt + 192), 0x8BFF08F2u);
    PutBe32(img, kExt + 24 + 4, 0x82000004);
    PutBe32(img, kExt + 24 + 8, 0x900);
    PutBe32(img, kExt + 60 + 4, 0x83000002);
    PutBe32(img, kExt + 60 + 8, 0x920);
    Load(img);
    ASSERT_EQ(DirExtUpdateChecksum(a), 0u);
    // python3: zlib.crc32 of that 192-byte table = 0x3835490F.
    EXPECT_EQ(sim::StoredChecksum(nv->bytes(), kExt + 192), 0x3835490Fu);
    // The word is written and read back.
    const std::vector<std::string> chunks = b.Chunks();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(chunks.end() - 2, chunks.end()),
              (std::vector<std::string>{"SEEPROM eth0 0x8c0 0x4", "GEEPROM eth0 0x8c0 0x4"}));

    // Now right: read, nothing written.
    b.m.clear_trace();
    ASSERT_EQ(DirExtUpdateChecksum(a), 0u);
    EXPECT_FALSE(Wrote());
}

TEST_F(DirectoryTest, DirExtUpdateChecksumWithoutExtendedDirectoryDoesNothing) {
    std::vector<u8> img = sim::LegacyNvramHeader();
    sim::AddDirImage(img, 0, DIR_TYPE_ASFCFG, 0x400, std::vector<u8>(64, 0));
    Load(img);
    ASSERT_EQ(DirExtUpdateChecksum(a), 0u);
    EXPECT_EQ(b.Chunks(), (std::vector<std::string>{"GEEPROM eth0 0x14 0x60"}));
}

TEST_F(DirectoryTest, DirExtUpdateChecksumFailuresArePassedUp) {
    std::vector<u8> img = ChecksumImage();
    img[kExt + 192] ^= 1;
    Load(img);
    nv->fail_at(kExt + 192, EIO, 1, sim::Access::Write);
    const u32 status = DirExtUpdateChecksum(a);
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(log.has("DirExtUpdateChecksum() K3WriteEeprom() failed " +
                        std::to_string(status) + ", offset 2240, len 4\r\n"))
        << log.text();
    // An extended directory that would run past the NVRAM's end is a failed read.
    log.clear();
    b.m.clear_trace();
    std::vector<u8> hostile = ChecksumImage();
    sim::PutDirEntry(hostile, 1, 0, 0x10000031, 0xFFFFFFF0);
    nv->load(0, std::vector<u8>(hostile.begin(), hostile.begin() + 0x200));
    EXPECT_NE(DirExtUpdateChecksum(a), 0u);
    EXPECT_FALSE(Wrote());
    EXPECT_TRUE(log.has("DirExtUpdateChecksum() K3ReadEeprom() failed")) << log.text();
}

TEST(DirectoryImageArea, StartsBehindManufacturingBlockB) {
    struct Case {
        u32 chip_rev_id;
        u32 base;
    };
    const Case cases[] = {
        {0x08371000, 0x28C},  // Ydral
        {0x08365000, 0x28C},  // Ulmara
        {0x08305000, 0x28C},  // Wessik
        {0x08336000, 0x28C},  // Zorvan
        {0x0000A000, 0x200},  // an older part
    };
    for (const Case& c : cases) {
        ADAPTER* a = AllocateAdapter();
        a->adapter.nic_type = NIC_TYPE_8311;
        a->vendor_id = TARVI_VENDOR_ID;
        a->chip_rev_id = c.chip_rev_id;
        EXPECT_EQ(DirImageAreaBase(a), c.base) << std::hex << c.chip_rev_id;
        EXPECT_EQ(IsDeviceSupportManufactureIIRegion(a), c.base == 0x28C);
        FreeAdapter(a);
    }
}

}  // namespace
