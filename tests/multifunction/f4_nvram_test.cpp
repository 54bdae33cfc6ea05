// The family 4 NVRAM: the region check, the boot-agent settings of each port and the iSCSI boot
// configuration image.
#include "multifunction/f4_nvram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "f4_bench.h"
#include "multifunction/family_routines.h"
#include "support/log_capture.h"

namespace {

// Bits outside every field of the boot-agent words, which a write keeps.
constexpr u32 kB0Other = 0xC0123456;
// The fields of this word lie in bits 0 to 4, 6, 7 and 16 to 22. The value sets only bits 8, 10,
// 13, 15, 26, 29 and 31, so a write that clears too much loses one of them.
constexpr u32 kB8Other = 0xA400A500;
constexpr u32 kB16Other = 0xABCE0000;

// Steps of 5 wrap at 8 bits without repeating within 256 bytes, so data moved by a few bytes or
// written in another order does not compare equal.
std::vector<u8> Bytes(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + 5 * i);
    return v;
}

// Both ports start with the same words, so a write that lands in the wrong port's block shows as a
// change there.
sim::F4Image WithXblBlocks() {
    sim::F4Image image;
    image.set_xbl_block(0, kB0Other, kB8Other, kB16Other);
    image.set_xbl_block(1, kB0Other, kB8Other, kB16Other);
    return image;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. If the
// read fails, the test is marked failed and the caller still gets a record.
TV_XBL_PARAMS Read(ADAPTER* a, u32 version = 3) {
    TV_XBL_PARAMS p{};
    p.version = version;
    EXPECT_EQ(Get8364XblCfg(a, &p), TARVI_OK);
    return p;
}

}  // namespace

// Each row changes one setting, then checks the raw words, the other port's block and the record
// read back. The write uses version 1 and the read version 3.
TEST(Family4BootAgent, EachSettingRoundTripsAndKeepsTheBitsAroundIt) {
    using Field = u32 TV_XBL_PARAMS::*;
    struct Case {
        const char* name;
        Field field;
        u32 set;
        u32 back;
        i32 media;
        u32 b0, b8, b16;  // the fields' bits in the NVRAM afterwards
    };
    // A boot protocol is stored as its value less one in the low two bits: 2 becomes 1 and 4
    // becomes 3. Protocol 0 also stores 3 but adds bit 22, 0x400003, which tells it from 4. Some
    // settings are cut to their width, as 0x1B to 0xB for word 5, while others fall back to a
    // default, as 4 to 0 for word 3.
    const Case cases[] = {
        {"word 1", &TV_XBL_PARAMS::word1, 7, 1, kCopper, 1u << 25, 0, 0},
        {"word 8", &TV_XBL_PARAMS::word8, 1, 1, kCopper, 1u << 24, 0, 0},
        {"boot protocol 0", &TV_XBL_PARAMS::boot_prot, 0, 0, kCopper, 0, 0x400003, 0},
        {"boot protocol 1", &TV_XBL_PARAMS::boot_prot, 1, 1, kCopper, 0, 0, 0},
        {"boot protocol 2", &TV_XBL_PARAMS::boot_prot, 2, 2, kCopper, 0, 1, 0},
        {"boot protocol 4", &TV_XBL_PARAMS::boot_prot, 4, 4, kCopper, 0, 3, 0},
        {"boot protocol 9", &TV_XBL_PARAMS::boot_prot, 9, 1, kCopper, 0, 0, 0},
        {"word 3", &TV_XBL_PARAMS::word3, 2, 2, kCopper, 0, 0x200000, 0},
        {"word 3 out of range", &TV_XBL_PARAMS::word3, 4, 0, kCopper, 0, 0, 0},
        {"word 4", &TV_XBL_PARAMS::word4, 3, 1, kCopper, 0, 1u << 6, 0},
        {"word 5", &TV_XBL_PARAMS::word5, 0x1B, 0xB, kCopper, 0, 0xB0000, 0},
        {"word 6", &TV_XBL_PARAMS::word6, 1, 1, kCopper, 0, 1u << 7, 0},
        {"word 7 on copper", &TV_XBL_PARAMS::word7, 5, 5, kCopper, 0, 20, 0},
        {"word 7 of 6 on copper", &TV_XBL_PARAMS::word7, 6, 6, kCopper, 0, 24, 0},
        {"word 7 out of range", &TV_XBL_PARAMS::word7, 7, 0, kCopper, 0, 0, 0},
        {"word 7 on fibre", &TV_XBL_PARAMS::word7, 5, 0, kFibre, 0, 0, 0},
        {"word 7 of 6 on fibre", &TV_XBL_PARAMS::word7, 6, 6, kFibre, 0, 24, 0},
        {"word 9", &TV_XBL_PARAMS::word9, 2, 1, kCopper, 0, 0, 1u << 16},
        {"word 10", &TV_XBL_PARAMS::word10, 0x12345, 0x2345, kCopper, 0, 0, 0x2345},
        {"word 11", &TV_XBL_PARAMS::word11, 0xD, 5, kCopper, 0, 5u << 23, 0},
    };
    for (const u8 function : {u8{0}, u8{1}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on port " + std::to_string(function));
            F4Bench b(WithXblBlocks(), {.function = function, .media = c.media});
            TV_XBL_PARAMS p{};
            p.version = 1;
            // A zeroed record would ask for protocol 0, which stores 0x400003 and would upset the
            // expected words of the other rows. The row's own value is set after this, so the boot
            // protocol rows replace it.
            p.boot_prot = 1;  // the field holds 0
            p.*c.field = c.set;
            b.m.clear_trace();
            ASSERT_EQ(Set8364XblCfg(b.a, &p), TARVI_OK);
            // A block is 0x74 = 116 bytes long, and 532 + 116 = 648, so the two ports' blocks are
            // adjacent. The checksum follows at 648 + 116 = 764 = 0x2fc.
            const u32 block = function == 0 ? 532 : 648;
            char w1[48], w2[48];
            std::snprintf(w1, sizeof w1, "SEEPROM eth0 0x%x 0x74", block);
            std::snprintf(w2, sizeof w2, "SEEPROM eth0 0x2fc 0x4");
            // The whole block goes out first and the checksum after it. One checksum covers both
            // ports, so its place is the same for either. The trace says eth0 for both because the
            // bench gives that name to the function under test.
            EXPECT_EQ(b.Writes(), (std::vector<std::string>{w1, w2}));
            const std::vector<u8> nv = b.Nvram();
            EXPECT_TRUE(sim::F4RegionSealed(nv, sim::F4Region::Feature));
            auto word = [&](u32 at) {
                return u32{nv[at]} << 24 | u32{nv[at + 1]} << 16 | u32{nv[at + 2]} << 8 | nv[at + 3];
            };
            EXPECT_EQ(word(block), kB0Other | c.b0);
            EXPECT_EQ(word(block + 8), kB8Other | c.b8);
            EXPECT_EQ(word(block + 16), kB16Other | c.b16);
            // The other port's block is left alone.
            const u32 other = function == 0 ? 648 : 532;
            EXPECT_EQ(word(other), kB0Other);
            EXPECT_EQ(word(other + 8), kB8Other);
            EXPECT_EQ(word(other + 16), kB16Other);
            TV_XBL_PARAMS expected{};
            expected.version = 3;
            expected.boot_prot = 1;
            expected.*c.field = c.back;
            expected.word12 = 0xEE;
            expected.word13 = 0xEE;
            TV_XBL_PARAMS got{};
            got.version = 3;
            got.word12 = got.word13 = 0xEE;  // not used on family 4
            ASSERT_EQ(Get8364XblCfg(b.a, &got), TARVI_OK);
            // Comparing whole records also catches a setting that changes a neighbour. The two
            // unused words hold 0xEE on both sides, so a routine that cleared them would fail.
            EXPECT_EQ(0, std::memcmp(&got, &expected, sizeof got));
            EXPECT_EQ(b.a->port_num, function);
        }
    }
}

TEST(Family4BootAgent, TheRegionsAreCheckedInOrderBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(sim::F4Image&)> damage;
        const char* text;
        const char* not_reached;
    };
    // Two rows damage a second region too, and only the first failure may be logged, so checking
    // has to stop there. For the bad magic value the text that must be absent is "checksum
    // failed", which rules out the message of each checksum.
    const Case cases[] = {
        {"magic", [](sim::F4Image& i) { i.set_word(0, 0x12345678); },
         "V8364RdTestNVRAM() invalid EEPROM magic value\r\n", "checksum failed"},
        {"bootstrap",
         [](sim::F4Image& i) {
             i.damage(sim::F4Region::Bootstrap);
             i.damage(sim::F4Region::Feature);
         },
         "V8364RdTestNVRAM() Bootstrap checksum failed\r\n", "feature checksum failed"},
        {"directory",
         [](sim::F4Image& i) {
             i.damage(sim::F4Region::Directory);
             i.damage(sim::F4Region::Manuf);
         },
         "V8364RdTestNVRAM() directory checksum failed\r\n", "manuf checksum failed"},
        {"manuf", [](sim::F4Image& i) { i.damage(sim::F4Region::Manuf); },
         "V8364RdTestNVRAM() manuf checksum failed\r\n", "feature"},
        {"feature", [](sim::F4Image& i) { i.damage(sim::F4Region::Feature); },
         "V8364RdTestNVRAM() feature checksum failed\r\n", "manuf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F4Image image = WithXblBlocks();
        c.damage(image);
        F4Bench b(image);
        LogCapture log;
        TV_XBL_PARAMS p{};
        p.version = 9;  // the NVRAM is checked first
        EXPECT_EQ(Get8364XblCfg(b.a, &p), TARVI_EEPROM_CORRUPTED);
        EXPECT_EQ(Set8364XblCfg(b.a, &p), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has(c.text)) << log.text();
        EXPECT_TRUE(log.has("Set8364XblCfg() V8364RdTestNVRAM() failed(58)\r\n"));
        EXPECT_FALSE(log.has(c.not_reached));
        EXPECT_TRUE(b.Writes().empty());
    }
}

TEST(Family4BootAgent, VersionsOutsideOneToThreeAndFailedWrites) {
    F4Bench b(WithXblBlocks());
    for (const u32 version : {0u, 4u}) {
        SCOPED_TRACE(version);
        LogCapture log;
        TV_XBL_PARAMS p{};
        p.version = version;
        p.word1 = 0x55;
        EXPECT_EQ(Get8364XblCfg(b.a, &p), TARVI_UNSUPPORTED_VERSION);
        // The refused read must not touch the record, so the caller's 0x55 is still there.
        EXPECT_EQ(p.word1, 0x55u);
        EXPECT_EQ(Set8364XblCfg(b.a, &p), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("Set8364XblCfg() unsupported version\r\n"));
    }
    EXPECT_TRUE(b.Writes().empty());
    // A write that did not take stops the sequence: the checksum is not written after it.
    TV_XBL_PARAMS p = Read(b.a);
    p.word1 = 1;
    // Loses the first write, that of the block at 0x214 = 532. Since the old block and the old
    // checksum both remain, the read at the end still passes the region check and finds the old
    // setting.
    b.nvram().lose_write_request(1);
    LogCapture log;
    EXPECT_EQ(Set8364XblCfg(b.a, &p), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.Writes(), (std::vector<std::string>{"SEEPROM eth0 0x214 0x74 lost"}));
    EXPECT_TRUE(log.has("Set8364XblCfg() V8364WriteEeprom() return 28, offset 0x00000214\r\n"));
    EXPECT_EQ(Read(b.a).word1, 0u);
}

// The images sit in slots 3 and 5, so they have to be found by type and not by position. Function
// 0 uses 0xC0000000, while functions 1 and 2 both use 0xE0000000.
TEST(Family4IscsiBoot, ThePortsImageByTypeWithItsLengthRules) {
    sim::F4Image image;
    image.add_image(3, 0xC0000000, 0x400, Bytes(64, 1));
    image.add_image(5, 0xE0000000, 0x500, Bytes(32, 2));
    for (const u8 function : {u8{0}, u8{1}, u8{2}}) {
        SCOPED_TRACE(function);
        F4Bench b(image, {.function = function});
        const std::vector<u8> want = function == 0 ? Bytes(64, 1) : Bytes(32, 2);
        u32 length = 0;
        // A null buffer asks for the length alone, which is how a caller learns what size to
        // allocate.
        EXPECT_EQ(Get8364IscsiCfg(b.a, nullptr, &length), TARVI_OK);
        EXPECT_EQ(length, want.size());
        std::vector<u8> buffer(100, 0xEE);
        // One byte too few copies nothing and leaves the length as the caller gave it. With room
        // to spare, the length comes back as the image's own size, 64 or 32 and not 100.
        length = static_cast<u32>(want.size() - 1);
        EXPECT_EQ(Get8364IscsiCfg(b.a, buffer.data(), &length), TARVI_BUFSHORT);
        EXPECT_EQ(length, want.size() - 1);
        EXPECT_EQ(buffer, std::vector<u8>(100, 0xEE));
        length = 100;
        EXPECT_EQ(Get8364IscsiCfg(b.a, buffer.data(), &length), TARVI_OK);
        EXPECT_EQ(length, want.size());
        EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + length), want);

        const std::vector<u8> next = Bytes(want.size(), 0x90);
        // One byte more than the stored image is refused before anything is written; the image
        // cannot grow in its place.
        EXPECT_EQ(Set8364IscsiCfg(b.a, next.data(), length + 1), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(b.Writes().empty());
        EXPECT_EQ(Set8364IscsiCfg(b.a, next.data(), length), TARVI_OK);
        // Stored as given, in order, at the image's place.
        EXPECT_EQ(b.nvram().read(function == 0 ? 0x400 : 0x500, length), next);
        // A single write means that no checksum is updated after the image, unlike the boot-agent
        // settings, which need two.
        EXPECT_EQ(b.Writes().size(), 1u);
    }
}

TEST(Family4IscsiBoot, AnAbsentOrDamagedImageAndHeader) {
    struct Case {
        const char* name;
        std::function<void(sim::F4Image&)> build;
        u32 status;
        const char* text;
    };
    // A missing image and a damaged NVRAM give different results. The entry past the end counts as
    // damage: it starts 0x80 bytes before the end and claims a length of 0x100.
    const Case cases[] = {
        {"an entry of length 0", [](sim::F4Image& i) { i.put_entry(2, 0, 0xC0000000, 0x400); },
         TARVI_IMAGE_NOT_FOUND, "Get8364IscsiCfgOffsetLen() can not find iSCSI CFG.\r\n"},
        {"only the other port's", [](sim::F4Image& i) { i.add_image(2, 0xE0000000, 0x400, Bytes(8, 1)); },
         TARVI_IMAGE_NOT_FOUND, nullptr},
        {"an image past the NVRAM's end",
         [](sim::F4Image& i) { i.put_entry(2, 0, 0xC0000000 | 0x100, kF4NvramSize - 0x80); },
         TARVI_EEPROM_CORRUPTED, nullptr},
        {"a bad magic value", [](sim::F4Image& i) { i.set_word(0, 0); }, TARVI_EEPROM_CORRUPTED,
         "Get8364IscsiCfgOffsetLen() invalid EEPROM magic value\r\n"},
        {"a bad directory", [](sim::F4Image& i) { i.damage(sim::F4Region::Directory); },
         TARVI_EEPROM_CORRUPTED, "Get8364IscsiCfgOffsetLen() directory checksum failed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F4Image image;
        c.build(image);
        F4Bench b(image);
        LogCapture log;
        // The length starts at 50 so that the 0 expected below must have been stored by the
        // failing call. A buffer that is merely too short leaves the length alone instead.
        u32 length = 50;
        u8 buffer[8] = {};
        EXPECT_EQ(Get8364IscsiCfg(b.a, buffer, &length), c.status);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(Set8364IscsiCfg(b.a, buffer, 8), c.status);
        EXPECT_TRUE(b.Writes().empty());
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
    }
}

TEST(Family4BootAgent, TheExportedBootFunctionsReachTheFamilyRoutines) {
    sim::F4Image image = WithXblBlocks();
    image.add_image(3, 0xC0000000, 0x400, Bytes(64, 1));
    // The handle puts the adapter into the physical list, where the exported functions look it up.
    F4Bench b(image, {.handle = 1});
    // A driver this build admits, so that the session opens and the dispatch is reached.
    std::snprintf(b.a->driver_name, sizeof b.a->driver_name, "kr3");
    b.a->driver_major = 3;
    b.a->driver_minor = 137;
    TV_XBL_PARAMS p{};
    p.version = 1;
    ASSERT_EQ(TarviGetXBLParams(1, &p), TARVI_OK);
    EXPECT_EQ(p.word1, 0u);
    p.word1 = 1;
    ASSERT_EQ(TarviSetXBLParams(1, &p), TARVI_OK);
    // Reads through the family routine and not the exported one, so the new value is confirmed
    // apart from the path that wrote it.
    EXPECT_EQ(Read(b.a).word1, 1u);
    u32 length = 0;
    ASSERT_EQ(TarviGetIscsiCfg(1, nullptr, &length), TARVI_OK);
    EXPECT_EQ(length, 64u);
    const std::vector<u8> next = Bytes(64, 9);
    ASSERT_EQ(TarviSetIscsiCfg(1, next.data(), 64), TARVI_OK);
    EXPECT_EQ(b.nvram().read(0x400, 64), next);
    // Each of the four calls opens its own session, and after the last one no mutex or descriptor
    // may be left open.
    EXPECT_EQ(b.a->hMutex, -1);
    EXPECT_EQ(b.m.open_descriptors(), 0);
}
