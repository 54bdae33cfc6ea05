// The family 5 NVRAM: image lookup in both directories, the region checks and the verified
// write that sends each word reversed.
#include "multifunction/f5_nvram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "f5_bench.h"
#include "support/log_capture.h"

namespace {

constexpr u32 kType = 0x10000001;  // an FCoE boot configuration
constexpr u32 kExtDir = 0x1000;

// The values climb in steps of 3 and wrap past 255, so Bytes(8, 1) is 1, 4, 7 and on to 22. The
// four bytes of a word differ, so a word left in reversed order shows up in a comparison.
std::vector<u8> Bytes(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + 3 * i);
    return v;
}

}  // namespace

// Each case edits an image, loads it into a fresh chip and looks up kType. Both outputs start at
// 0x77, so the table also fixes which of them a failure touches: a missing image leaves the offset
// alone and sets the length to 0, while a corrupted NVRAM leaves both as they were.
TEST(Family5Nvram, TheImageLookupInBothDirectories) {
    struct Case {
        const char* name;
        std::function<void(sim::F5Image&)> build;
        u32 status, offset, length;
        const char* text;
    };
    const Case cases[] = {
        {"a free main entry is skipped",
         [](sim::F5Image& i) {
             // This entry has the wanted type but no length, which makes it free. A lookup that
             // matched on the type alone would answer 0x2000 and not go on to entry 5 at 0x2100.
             i.put_entry(2, 0, kType, 0x2000);
             i.add_image(5, kType, 0x2100, Bytes(8, 1));
         },
         TARVI_OK, 0x2100, 8, "Get83620CfgOffsetLen() type 0x10000001, offset 0x00002100, length 8\r\n"},
        {"the extended directory after a free main entry",
         [](sim::F5Image& i) {
             i.put_entry(2, 0, kType, 0x2000);
             i.add_extended_directory(kExtDir);
             i.add_ext_image(4, kType, 0x2200, Bytes(12, 1));
         },
         TARVI_OK, 0x2200, 12, nullptr},
        {"the main directory wins",
         [](sim::F5Image& i) {
             i.add_extended_directory(kExtDir);
             i.add_ext_image(0, kType, 0x2200, Bytes(12, 1));
             i.add_image(3, kType, 0x2100, Bytes(8, 1));
         },
         TARVI_OK, 0x2100, 8, nullptr},
        {"entry 15 is no directory",
         [](sim::F5Image& i) {
             i.add_extended_directory(kExtDir);
             i.add_ext_image(0, kType, 0x2200, Bytes(12, 1));
             // The address stays kExtDir, where the image is listed, so not finding it shows that
             // the lookup tests the type word of entry 15 before it follows the address.
             i.put_entry(15, 0, 0x2100030C, kExtDir);
         },
         TARVI_IMAGE_NOT_FOUND, 0x77, 0, "Get83620CfgOffsetLen() can not find 0x10000001.\r\n"},
        {"no extended directory", [](sim::F5Image&) {}, TARVI_IMAGE_NOT_FOUND, 0x77, 0, nullptr},
        {"a count of 0",
         [](sim::F5Image& i) {
             i.add_extended_directory(kExtDir);
             i.add_ext_image(0, kType, 0x2200, Bytes(12, 1));
             i.set_ext_count(0);
         },
         TARVI_IMAGE_NOT_FOUND, 0x77, 0, nullptr},
        {"a count above 64 is 64",
         [](sim::F5Image& i) {
             i.add_extended_directory(kExtDir);
             // Slot 63 is the last one that a count of 64 reaches, so a limit one lower would miss
             // the image.
             i.add_ext_image(63, kType, 0x2200, Bytes(12, 1));
             i.set_ext_count(0xFFFFFFFF);
         },
         TARVI_OK, 0x2200, 12, nullptr},
        {"a bad magic value",
         [](sim::F5Image& i) { i.set_word(0, 0x12345678); },
         TARVI_EEPROM_CORRUPTED, 0x77, 0x77, "Get83620CfgOffsetLen() invalid EEPROM magic value\r\n"},
        {"a bad bootstrap",
         [](sim::F5Image& i) { i.damage(sim::F5Region::Bootstrap); },
         TARVI_EEPROM_CORRUPTED, 0x77, 0x77, "Get83620CfgOffsetLen() Bootstrap checksum failed\r\n"},
        {"a bad directory",
         [](sim::F5Image& i) { i.damage(sim::F5Region::Directory); },
         TARVI_EEPROM_CORRUPTED, 0x77, 0x77, "Get83620CfgOffsetLen() directory checksum failed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        c.build(image);
        F5Bench b(kRevM2, image);
        ADAPTER* a = b.Port(0, "eth0");
        LogCapture log;
        u32 offset = 0x77;
        u32 length = 0x77;
        EXPECT_EQ(Get83620CfgOffsetLen(a, kType, &offset, &length), c.status);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(length, c.length);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text));
        }
    }
}

// One region is damaged at a time and the status is the same for all six, so the log text is what
// tells which check caught it.
TEST(Family5Nvram, EachRegionCheckFailsInTurnWithItsText) {
    using R = sim::F5Region;
    const std::pair<R, const char*> cases[] = {
        {R::Bootstrap, "V83620RdTestNVRAM() Bootstrap checksum failed\r\n"},
        {R::Directory, "V83620RdTestNVRAM() directory checksum failed\r\n"},
        {R::Manuf0, "V83620RdTestNVRAM() manuf checksum failed\r\n"},
        {R::Feature0, "V83620RdTestNVRAM() feature checksum failed\r\n"},
        {R::Manuf1, "V83620RdTestNVRAM() manuf1 checksum failed\r\n"},
        {R::Feature1, "V83620RdTestNVRAM() feature1 checksum failed\r\n"},
    };
    for (auto [region, text] : cases) {
        SCOPED_TRACE(text);
        sim::F5Image image;
        image.damage(region);
        F5Bench b(kRevM2, image);
        ADAPTER* a = b.Port(0, "eth0");
        LogCapture log;
        std::vector<u8> b0(F5_REGION_BUFFER0), b1(F5_REGION_BUFFER1);
        EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has(text));
        // The second path is read only after the first one passed.
        const bool path1 = region == R::Manuf1 || region == R::Feature1;
        // A path's read is longer than 1024 bytes and goes out as two requests. Damage in path 0
        // therefore stops the test after 2, and damage in path 1 is found only after 2 + 2 = 4.
        EXPECT_EQ(b.m.trace_of("nvram").size(), path1 ? 4u : 2u);
    }
    // A good image passes, and a bad magic value fails first.
    sim::F5Image image;
    image.set_word(0, 0);
    F5Bench b(kRevM2, image);
    ADAPTER* a = b.Port(0, "eth0");
    LogCapture log;
    std::vector<u8> b0(F5_REGION_BUFFER0), b1(F5_REGION_BUFFER1);
    EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_EEPROM_CORRUPTED);
    EXPECT_TRUE(log.has("V83620RdTestNVRAM() invalid EEPROM magic value\r\n"));
}

// On this revision the check covers path 0 alone, so it passes although a path 1 region is
// damaged. Both buffers are filled with 0xEE to show how far the reads reach.
TEST(Family5Nvram, TheFirstGenerationsStopAfterPathZero) {
    sim::F5Image image(false);
    image.damage(sim::F5Region::Manuf1);  // never looked at
    F5Bench b(kRevM1_5, image);
    ADAPTER* a = b.Port(1, "eth1");
    std::vector<u8> b0(F5_REGION_BUFFER0, 0xEE), b1(F5_REGION_BUFFER1, 0xEE);
    EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_OK);
    // The two requests add up to 1024 + 320 = 1344 bytes. Byte 1344 of the first buffer is the
    // first one past them and must keep its fill, as must the whole second buffer.
    EXPECT_EQ(b.m.trace_of("nvram"),
              (std::vector<std::string>{"GEEPROM eth1 0x0 0x400", "GEEPROM eth1 0x400 0x140"}));
    EXPECT_EQ(std::vector<u8>(b0.begin(), b0.begin() + 1344), b.Nvram(0, 1344));
    EXPECT_EQ(b0[1344], 0xEE);
    EXPECT_EQ(b1, std::vector<u8>(F5_REGION_BUFFER1, 0xEE));
}

// The checksum is stored least significant byte first. Turning its four bytes round makes it a
// different number, so the region has to fail.
TEST(Family5Nvram, AChecksumStoredMostSignificantByteFirstFails) {
    std::vector<u8> bytes = sim::F5Image().bytes();
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    std::vector<u8> b0(F5_REGION_BUFFER0), b1(F5_REGION_BUFFER1);
    EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_OK);
    std::reverse(bytes.begin() + 1100, bytes.begin() + 1104);  // path 0's "manuf" checksum
    b.nvram().load(0, bytes);
    EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_EEPROM_CORRUPTED);
}

// 0 and 2024 are where the reads of path 0 and path 1 begin. The log has to give that start
// together with 28, the value of TARVI_DRIVER_IO_FAILED, so that a failure can be traced to its
// path.
TEST(Family5Nvram, FailedReadsAreLoggedWithTheirOffset) {
    for (u32 at : {0u, 2024u}) {
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(0, "eth0");
        b.nvram().fail_at(at, EIO, 1, sim::Access::Read);
        LogCapture log;
        std::vector<u8> b0(F5_REGION_BUFFER0), b1(F5_REGION_BUFFER1);
        EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("V83620RdTestNVRAM() V83620ReadEeprom() return 28, offset " +
                            std::to_string(at) + "\r\n"));
    }
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    // A register read precedes the first NVRAM request. When it fails, the caller gets the
    // register status and no request goes out.
    b.FailRead(0);
    std::vector<u8> b0(F5_REGION_BUFFER0), b1(F5_REGION_BUFFER1);
    EXPECT_EQ(V83620RdTestNVRAM(a, b0.data(), b1.data()), TARVI_REG_READ_FAILED);
    EXPECT_TRUE(b.m.trace_of("nvram").empty());
}

// The words go out reversed, yet the NVRAM must end up with the bytes in the caller's order and
// the caller's buffer must come back unchanged. The trace also fixes the sequence: the write
// requests first, then the read back of the whole range.
TEST(Family5Nvram, AWriteReadsBackInNvramOrderAndLeavesTheBufferAsGiven) {
    struct Case {
        u32 offset, length;
        std::vector<std::string> chunks;
    };
    // The second case starts off a word boundary and the third ends inside a word. Its 1030 bytes
    // split into 0x400 and 6, the second request starting at 0x3000 + 0x400 = 0x3400.
    const Case cases[] = {
        {0x2000, 8, {"SEEPROM eth0 0x2000 0x8", "GEEPROM eth0 0x2000 0x8"}},
        {0x2002, 6, {"SEEPROM eth0 0x2002 0x6", "GEEPROM eth0 0x2002 0x6"}},
        {0x3000, 1030,
         {"SEEPROM eth0 0x3000 0x400", "SEEPROM eth0 0x3400 0x6", "GEEPROM eth0 0x3000 0x400",
          "GEEPROM eth0 0x3400 0x6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(0, "eth0");
        const std::vector<u8> data = Bytes(c.length, 0x11);
        std::vector<u8> buffer = data;
        b.m.clear_trace();
        EXPECT_EQ(V83620WriteEeprom(a, c.offset, buffer.data(), c.length), TARVI_OK);
        EXPECT_EQ(b.Nvram(c.offset, c.length), data);
        EXPECT_EQ(buffer, data);
        EXPECT_EQ(b.m.trace_of("nvram"), c.chunks);
    }
}

// The four faults end in the same status, so the log text tells them apart. A lost or short write
// is found by comparing the read back with the data, not by an error from the write request.
TEST(Family5Nvram, AWriteThatDidNotLandIsAFailure) {
    struct Case {
        const char* name;
        std::function<void(sim::Nvram&)> fault;
        u32 status;
        const char* text;
    };
    const Case cases[] = {
        {"lost", [](sim::Nvram& nv) { nv.lose_write_at(0x2000); }, TARVI_DRIVER_IO_FAILED,
         "V83620WriteEeprom() NVRAM at offset 0x00002000 does not hold the 8 bytes written\r\n"},
        {"short", [](sim::Nvram& nv) { nv.short_write_at(0x2000, 5); }, TARVI_DRIVER_IO_FAILED,
         "does not hold the 8 bytes written"},
        {"refused", [](sim::Nvram& nv) { nv.fail_at(0x2000, EIO, 1, sim::Access::Write); },
         TARVI_DRIVER_IO_FAILED, "EthtoolSetEeprom() ioctl() eth0 failed"},
        {"unreadable", [](sim::Nvram& nv) { nv.fail_at(0x2000, EIO, 1, sim::Access::Read); },
         TARVI_DRIVER_IO_FAILED, "V83620WriteEeprom() read back at offset 0x00002000 return 28\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(0, "eth0");
        c.fault(b.nvram());
        LogCapture log;
        const std::vector<u8> data = Bytes(8, 0x40);
        EXPECT_EQ(V83620WriteEeprom(a, 0x2000, data.data(), 8), c.status);
        EXPECT_TRUE(log.has(c.text));
    }
    // Neither up nor powered: nothing is sent.
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    b.port().interface().flags &= ~IFF_UP;
    b.m.net().publish();
    b.port().function().set_power_state(sim::PowerState::D3hot);
    const std::vector<u8> data = Bytes(8, 0x40);
    // The port's state is checked before the first request, so the status is TARVI_DEVICE_NOT_UP
    // and not an I/O failure.
    EXPECT_EQ(V83620WriteEeprom(a, 0x2000, data.data(), 8), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(b.Writes().empty());
}
