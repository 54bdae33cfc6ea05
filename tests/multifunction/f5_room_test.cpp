// Room for an image in a family 5 NVRAM: the estimate, the first-fit search and the slides that
// close the gaps in front of it.
#include "multifunction/f5_room.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "f5_prog_bench.h"
#include "support/log_capture.h"

namespace {

constexpr u32 kExtDirFar = 0x9000;

struct Found {
    u32 status;
    u32 offset;
};

Found FindRoom(ProgBench& p, u32 type, u32 size) {
    u8 directory[776] = {};
    u32 offset = 0x77;
    const u32 status = common_nvm_find_room(p.adapter, type, size, directory, &offset);
    return {status, offset};
}

}  // namespace

TEST(Family5Room, AnExactFitAtTheAreaStartMovesNothing) {
    struct Case {
        u32 rev;
        bool two_paths;
        u32 area;
    };
    for (const Case c : {Case{kRevM2, true, 3112}, Case{kRevM1_5, false, 2024}}) {
        SCOPED_TRACE(c.area);
        sim::F5Image image(c.two_paths);
        image.add_image(0, kTypeL2X, c.area + 100, Pattern(40, 1));
        ProgBench p(image, c.rev);
        const Found f = FindRoom(p, kTypeVpd, 96);
        EXPECT_EQ(f.status, TARVI_OK);
        EXPECT_EQ(f.offset, c.area);
        EXPECT_TRUE(p.Writes().empty());
        // A byte more and it no longer fits in front: the block slides down.
        const Found g = FindRoom(p, kTypeVpd, 97);
        EXPECT_EQ(g.status, TARVI_OK);
        EXPECT_EQ(g.offset, c.area + 40);
    }
}

TEST(Family5Room, AGapTooSmallSlidesTheBlockDownAndRepointsIt) {
    // A gap of 100 bytes before a block of 4000 and a request of 200: the block moves down by
    // 100 with whatever names it re-pointed, and the place is behind it.
    const std::vector<u8> block = Pattern(4000, 9);
    struct Case {
        const char* name;
        std::function<void(sim::F5Image&)> build;
        u32 type;             // of the block, for the verifier
        u32 length;           // of the block
        std::vector<WriteRange> writes;
    };
    const Case cases[] = {
        {"a main entry",
         [&](sim::F5Image& i) { i.add_image(3, kTypeL2X, 3212, block); }, kTypeL2X, 4000,
         {{3112, 4000}, {20, 236}}},
        {"the boot code",
         [&](sim::F5Image& i) {
             i.set_bytes(3212, block);
             i.set_boot_code(3212, 1000);
         },
         sim::kF5TypeBC1, 4000, {{3112, 4000}, {0, 20}}},
        {"an extended entry",
         [&](sim::F5Image& i) {
             i.add_extended_directory(kExtDirFar);
             i.add_ext_image(2, kTypeIpmi, 3212, block);
         },
         kTypeIpmi, 4000, {{3112, 4000}, {kExtDirFar, 776}, {kExtDirFar + 776, 4}}},
        {"an extended MFW1 entry and the boot code it names",
         [&](sim::F5Image& i) {
             i.add_extended_directory(kExtDirFar);
             i.add_ext_image(0, kTypeMfw1, 3212, block);
             i.set_boot_code(3212, 1000);
         },
         kTypeMfw1, 4000, {{3112, 4000}, {0, 20}, {kExtDirFar, 776}, {kExtDirFar + 776, 4}}},
        {"an extended MFW1 entry that the bootstrap does not name",
         [&](sim::F5Image& i) {
             i.add_extended_directory(kExtDirFar);
             i.add_ext_image(0, kTypeMfw1, 3212, block);
             i.set_bytes(0xA000, Pattern(64, 4));
             i.set_boot_code(0xA000, 16);
         },
         kTypeMfw1, 4000, {{3112, 4000}, {kExtDirFar, 776}, {kExtDirFar + 776, 4}}},
        {"the extended directory itself",
         [&](sim::F5Image& i) {
             i.add_extended_directory(3212);
             i.add_ext_image(0, kTypeIpmi, 0x9000, Pattern(64, 3));
         },
         sim::kF5TypeExtDir, 780, {{3112, 780}, {20, 236}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        c.build(image);
        ProgBench p(image);
        const std::vector<u8> moved = p.bench.Nvram(3212, c.length);
        LogCapture log;
        const Found f = FindRoom(p, kTypeVpd, 200);
        EXPECT_EQ(f.status, TARVI_OK);
        EXPECT_EQ(f.offset, 3112 + c.length);
        EXPECT_EQ(Show(p.Writes()), Show(c.writes));
        EXPECT_EQ(p.bench.Nvram(3112, c.length), moved);
        const sim::F5Verdict v =
            p.Verify(c.type == sim::kF5TypeExtDir ? std::map<u32, std::vector<u8>>{}
                                                  : std::map<u32, std::vector<u8>>{{c.type, block}});
        EXPECT_TRUE(v.ok()) << v.text();
        if (c.type == sim::kF5TypeExtDir) {
            EXPECT_EQ(Be32(p.Nvram(), 20 + 12 * 15 + 8), 3112u);
        } else {
            ASSERT_NE(v.find(c.type), nullptr);
            EXPECT_EQ(v.find(c.type)->start, 3112u);
        }
        if (c.writes[1].offset == 0) {
            EXPECT_TRUE(log.has("common_nvm_find_room() update bootstrap: start=0x00000C28; "
                                "byte_cnt=4000; crc=0x"));
        }
        EXPECT_TRUE(log.has("common_nvm_find_room() writing data to 0x00000C28...\r\n"));
    }
}

TEST(Family5Room, BlocksAtTheCursorStayAndTheTypesOwnImagesAreFree) {
    {
        sim::F5Image image;
        image.add_image(0, kTypeL2X, 3112, Pattern(500, 1));
        ProgBench p(image);
        const Found f = FindRoom(p, kTypeVpd, 200);
        EXPECT_EQ(f.status, TARVI_OK);
        EXPECT_EQ(f.offset, 3612u);
        EXPECT_TRUE(p.Writes().empty());
    }
    {
        // An extended image of the type being placed is replaced: its room is free, while a
        // main-directory image of that type stays occupied.
        sim::F5Image image;
        image.add_extended_directory(kExtDirFar);
        image.add_ext_image(0, kTypeVpd, 3112, Pattern(1000, 1));
        image.add_image(0, kTypeVpd, 4112, Pattern(100, 2));
        ProgBench p(image);
        const Found f = FindRoom(p, kTypeVpd, 500);
        EXPECT_EQ(f.status, TARVI_OK);
        EXPECT_EQ(f.offset, 3112u);
        const Found g = FindRoom(p, kTypeVpd, 1000);
        EXPECT_EQ(g.status, TARVI_OK);
        EXPECT_EQ(g.offset, 3212u);
        // The main image slid down over the free extended one.
        EXPECT_EQ(p.Verify().find(kTypeVpd)->start, 3112u);
    }
}

TEST(Family5Room, NoGapBeforeTheEndIsNoRoom) {
    // The estimate counts the configuration area as 2024 bytes on every chip, so on M2 a
    // request can pass it and still find no gap.
    sim::F5Image image;
    image.add_image(0, kTypeL2X, kAreaM2, Pattern(60000, 1));
    ProgBench p(image);
    LogCapture log;
    const Found f = FindRoom(p, kTypeVpd, 2996);
    EXPECT_EQ(f.status, TARVI_NO_NVRAM_SPACE);
    EXPECT_TRUE(log.has("common_nvm_find_room() can't find room?\r\n"));
    EXPECT_TRUE(p.Writes().empty());
    // One the estimate refuses leaves the offset all ones.
    const Found g = FindRoom(p, kTypeVpd, 4000);
    EXPECT_EQ(g.status, TARVI_NO_NVRAM_SPACE);
    EXPECT_EQ(g.offset, 0xFFFFFFFFu);
    EXPECT_TRUE(log.has("common_nvm_find_room() enough_room() failed 241\r\n"));
}

TEST(Family5Room, TheEstimateAndItsReductionsForTheManagementFirmware) {
    // Boot code 400, BC2 800, the NC-SI images 120 + 80, the extended directory (780) listing
    // MFW1 400, MFW2 1000, SWIM1 300, SWIM3 200 and VPD 500 (total 2400).
    sim::F5Image image;
    image.set_boot_code(0x8000, 100);
    image.add_image(0, 0x00000000, 0x8200, Pattern(800, 1));
    image.add_image(1, 0x20000000, 0x8600, Pattern(120, 2));
    image.add_image(2, 0x60000000, 0x8700, Pattern(80, 3));
    image.add_extended_directory(0x9000);
    image.add_ext_image(0, kTypeMfw1, 0x9400, Pattern(400, 4));
    image.add_ext_image(1, 0x30000003, 0x9600, Pattern(1000, 5));
    image.add_ext_image(2, 0xE0000001, 0x9A00, Pattern(300, 6));
    image.add_ext_image(3, 0x10000003, 0x9C00, Pattern(200, 7));
    image.add_ext_image(4, kTypeVpd, 0x9E00, Pattern(500, 8));
    ProgBench p(image);
    struct Case {
        u32 type;
        u32 size;
        u32 required;
    };
    // The size and 2024 + 400 + 800 + 120 + 80 + 780 + 2400 = 6604.
    const Case cases[] = {
        {kTypeL2X, 1000, 7604},
        {kTypeVpd, 1000, 7604 - 500},  // its own extended image is replaced
        // Less the boot code, BC2 and NC-SI, then MFW2 and the SWIM images; never its own.
        {kTypeMfw1, 1000, 7604 - (400 + 800 + 200) - (1000 + 500)},
        {kTypeL2X, 0x10000 - 6604, 0x10000},  // exactly the NVRAM size still fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        LogCapture log;
        EXPECT_EQ(enough_room(p.adapter, c.type, c.size), TARVI_OK);
        char line[80];
        std::snprintf(line, sizeof line,
                      "enough_room() required 0x%08X, available 0x00010000\r\n", c.required);
        EXPECT_TRUE(log.has(line)) << log.text();
    }
    EXPECT_EQ(enough_room(p.adapter, kTypeL2X, 0x10000 - 6604 + 1), TARVI_NO_NVRAM_SPACE);
    EXPECT_TRUE(p.Writes().empty());
}

TEST(Family5Room, AListingThatASlideWouldDamageIsRefusedBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::function<void(sim::F5Image&)> build;
        const char* text;
    };
    const Case cases[] = {
        {"two blocks beginning together",
         [](sim::F5Image& i) {
             i.add_image(0, kTypeL2X, 4000, Pattern(100, 1));
             i.add_image(1, kTypeIpmi, 4000, Pattern(200, 2));
         },
         "common_nvm_find_room() image at 0x00000FA0, length 0x000000C8 overlaps another or "
         "leaves its area\r\n"},
        {"a block beginning inside another",
         [](sim::F5Image& i) {
             i.add_image(0, kTypeL2X, 4000, Pattern(100, 1));
             i.add_image(1, kTypeIpmi, 4096, Pattern(200, 2));
         },
         nullptr},
        {"a block past the NVRAM size",
         [](sim::F5Image& i) { i.put_entry(0, 0, kTypeL2X | 0x2000, 0xF000); }, nullptr},
        {"a block across the image area's start",
         [](sim::F5Image& i) { i.add_image(0, kTypeL2X, 3000, Pattern(200, 1)); }, nullptr},
        {"a block over the directory",
         [](sim::F5Image& i) { i.put_entry(0, 0, kTypeL2X | 0x40, 100); }, nullptr},
        {"the boot code over an image",
         [](sim::F5Image& i) {
             i.add_image(0, kTypeL2X, 4000, Pattern(100, 1));
             i.set_boot_code(4000, 10);
         },
         nullptr},
        {"an extended directory whose checksum fails",
         [](sim::F5Image& i) {
             i.add_extended_directory(0x8000);
             i.add_ext_image(0, kTypeIpmi, 0x8400, Pattern(100, 1));
             i.damage(sim::F5Region::ExtendedDirectory);
         },
         "enough_room() extended dir checksum failed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::F5Image image;
        image.add_image(2, 0x70000000, 3212, Pattern(64, 7));  // in the way of the request
        c.build(image);
        ProgBench p(image);
        LogCapture log;
        EXPECT_EQ(FindRoom(p, kTypeVpd, 200).status, TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(p.Writes().empty());
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text)) << log.text();
        }
    }
}

TEST(Family5Room, AMoveWhoseCopyDidNotTakeLeavesTheBlockListedAtItsOldPlace) {
    // The block slides by 200, more than its 100 bytes: its old place stays intact.
    const std::vector<u8> block = Pattern(100, 5);
    for (int effect = 0; effect < 3; ++effect) {
        SCOPED_TRACE(effect);
        sim::F5Image image;
        image.add_image(0, kTypeL2X, 3312, block);
        ProgBench p(image);
        sim::Nvram& nv = p.bench.nvram();
        if (effect == 0) nv.fail_write_request(1, EIO);
        if (effect == 1) nv.lose_write_request(1);
        if (effect == 2) nv.short_write_request(1, 40);
        EXPECT_EQ(FindRoom(p, kTypeVpd, 300).status, TARVI_DRIVER_IO_FAILED);
        EXPECT_EQ(p.Writes().size(), 1u);  // the copy; nothing names it
        const sim::F5Verdict v = p.Verify({{kTypeL2X, block}});
        EXPECT_TRUE(v.ok()) << v.text();
        EXPECT_EQ(v.find(kTypeL2X)->start, 3312u);
    }
}
