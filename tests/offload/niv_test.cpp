// Network-interface virtualisation of family 5 adapters: the defaults, the writer's rules and
// what it stores, the limits a port in NIV mode takes at once, and the port profile tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "frame/bytes.h"
#include "multifunction/f5_bench.h"
#include "offload/niv.h"
#include "sim/family5_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

constexpr u32 kNivAt = 0x4400;
constexpr u32 kProfilesAt = 0x5000;

struct Block {
    std::vector<u8> bytes = std::vector<u8>(NIV_BLOCK_SIZE, 0);
    // Eight entries of 136 bytes follow 32 header bytes, so function 7 starts at 984 and the
    // entries end at 1120.
    u8* function(u32 f) { return bytes.data() + 32 + 136 * f; }
    // Every function with an address, flags 3, weight 0, limit 100, and a profile text.
    static Block Stored() {
        Block b;
        StoreBe32(b.bytes.data(), 1);
        for (u32 f = 0; f < 8; ++f) {
            // The limit occupies the upper half of the word at +4, and 100u << 16 leaves the low
            // half, with the weight, at 0.
            StoreBe32(b.function(f) + 4, 100u << 16);
            StoreBe32(b.function(f) + 8, 3);
            const u8 mac[8] = {0, 0, 0x00, 0x10, 0x18, 0x5A, 0x02, static_cast<u8>(2 * f)};
            std::memcpy(b.function(f) + 12, mac, 8);
            std::memcpy(b.function(f) + 52, "PROF", 4);  // word 0 "PROF" big-endian
        }
        return b;
    }
};

// Seals the block and then fits it to the length asked for; 1128 is the full sealed size. The port
// address is given as six plain bytes, the storage address with two zero bytes in front.
sim::F5Image Image(const Block& block, size_t length = 1128) {
    sim::F5Image image;
    image.set_port_mac(0, 0, {0x00, 0x10, 0x18, 0x5A, 0x30, 0x00});     // 0x13C
    image.set_port_iscsi_mac(0, 0, {0, 0, 0x00, 0x10, 0x18, 0x5B, 0x40, 0x00});  // 0x144
    std::vector<u8> sealed = sim::F5Sealed(block.bytes);
    sealed.resize(length, 0);
    image.add_image(2, sim::kF5TypeNiv, kNivAt, sealed);
    return image;
}

// Lists functions 0 and 2 only. The second port added is therefore port(1) although it is function
// 2, and a test that sets the speed of eth2 has to use that index.
struct NivBench {
    explicit NivBench(const sim::F5Image& image) : b(kRevM2, image) {
        port = b.Port(0, "eth0", std::nullopt, 1);
        b.Port(2, "eth2", std::nullopt, 3);
        b.m.clear_trace();
    }
    u32 Get(TV_NIV_CFG& cfg, u32 version = 3) {
        cfg.version = version;
        return Get83620NivCfg(port, &cfg);
    }
    F5Bench b;
    ADAPTER* port;
};

}  // namespace

TEST(NivDefaults, ATwoPortChipReadsTheDefaults) {
    NivBench n(Image(Block{}));
    TV_NIV_CFG cfg{};
    ASSERT_EQ(n.Get(cfg), TARVI_OK);
    for (u32 f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const TV_NIV_FUNC& e = cfg.func[f];
        // Only functions 0 and 1, the first of each path, get the storage bit 0x4 by default. The
        // others have 0x3.
        EXPECT_EQ(e.flags, f < 2 ? 0x7 : 0x3);
        // Four functions share a port here, so limits of 25 each add up to 100.
        EXPECT_EQ(e.bw_max, 25u);
        EXPECT_EQ(e.bw_weight, 0u);
        EXPECT_EQ(e.l2_mac[4], 0x30);
        // As with partitioning, the default is the base plus twice the function number, here on
        // the address of path 0 port 0: function 7 ends in 0E.
        EXPECT_EQ(e.l2_mac[5], 2 * f);
        EXPECT_EQ(e.iscsi_mac[5], 2 * f);
        EXPECT_EQ(std::memcmp(e.fcoe_mac, e.iscsi_mac, 8), 0);
        EXPECT_EQ(e.wwnn[0], 0x20);
        EXPECT_EQ(e.wwnn[7], 2 * f);
    }
    for (const TV_NIV_PORT& p : cfg.port) EXPECT_EQ(p.port_flow_ctrl, 0) << "the default word 0x200";
    EXPECT_TRUE(n.b.Writes().empty());
}

TEST(NivRead, VersionsAndTheModeOfTheSharedWord) {
    sim::F5Image image = Image(Block::Stored());
    // 0x5400 is 0x4000 + 0x1000 + 0x400: bits 14 and 12, which versions 3 and 2 report, and 0x400
    // in bits 10-8 for the NIV mode.
    image.set_shared_feature(0, 0x5400);
    struct Case {
        u32 version;
        u32 status;
        bool bit12, bit14;
    } const cases[] = {{0, TARVI_UNSUPPORTED_VERSION, false, false},
                       {1, TARVI_OK, false, false},
                       {2, TARVI_OK, true, false},
                       {3, TARVI_OK, true, true},
                       {4, TARVI_UNSUPPORTED_VERSION, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        NivBench n(image);
        TV_NIV_CFG cfg;
        // With the pattern in place, a refused version and a field above the version look the
        // same: neither becomes 1.
        std::memset(&cfg, 0xA5, sizeof cfg);
        EXPECT_EQ(n.Get(cfg, c.version), c.status);
        EXPECT_EQ(cfg.feat_bit12 == 1, c.bit12);
        EXPECT_EQ(cfg.feat_bit14 == 1, c.bit14);
        if (c.status != TARVI_OK) continue;
        EXPECT_EQ(cfg.niv_mode, 0xA5A5A5A5u) << "bit 0 set, the others kept";
        EXPECT_EQ(cfg.func[3].bw_max, 100u);
        // The profile bytes "PROF" are read as a big-endian word: 50 52 4F 46.
        EXPECT_EQ(cfg.func[3].profile[0], 0x50524F46u);
    }
}

// Either the four weights of a port are all 0, or they make exactly 100. A single weight over 100
// is refused with its own message, before the sum is looked at: 101, 0, 0, 0 also misses 100 but
// logs the other text.
TEST(NivWrite, WeightsOfAPortAddUpTo100OrAreAll0) {
    struct Case {
        std::vector<u32> weights;  // of functions 0, 2, 4, 6 (port 0 of path 0)
        u32 status;
        const char* logged;
    } const cases[] = {
        {{25, 25, 25, 25}, TARVI_REBOOT_REQUIRED, nullptr},
        {{25, 25, 25, 0}, TARVI_INVALID_PARAMETER,
         "Set83620NivCfg() port0 bandwidth weight is not 100 (75)\r\n"},
        {{0, 0, 0, 0}, TARVI_OK, nullptr},
        {{101, 0, 0, 0}, TARVI_INVALID_PARAMETER, "Set83620NivCfg() bw_weight exceed 100, 101\r\n"},
    };
    for (const Case& c : cases) {
        NivBench n(Image(Block::Stored()));
        TV_NIV_CFG cfg{};
        ASSERT_EQ(n.Get(cfg), TARVI_OK);
        // Step 2 keeps to the even functions, which share port 0 of path 0. The odd ones stay at 0
        // and pass as an unweighted port.
        for (u32 i = 0; i < 4; ++i) cfg.func[2 * i].bw_weight = c.weights[i];
        LogCapture log;
        EXPECT_EQ(Set83620NivCfg(n.port, &cfg), c.status) << c.weights[0];
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
            EXPECT_TRUE(n.b.Writes().empty());
        }
    }
}

// The flags are assigned rather than added, so each function holds only the storage bits under
// test: 0xC is both kinds at once, 0x4 three times exceeds two storage functions, and 0x8 twice
// exceeds one FCoE function. Functions 1 and 3 are on path 1, and the message counts their port as
// port0 of that path.
TEST(NivWrite, TheOtherRulesRefuseAndWriteNothing) {
    struct Case {
        void (*change)(TV_NIV_CFG&);
        const char* logged;
    } const cases[] = {
        {[](TV_NIV_CFG& c) { c.port[3].port_flow_ctrl = 5; }, "unknown flow control 5"},
        {[](TV_NIV_CFG& c) { c.func[1].flags = 0xC; }, "both FCOE and iSCSI are enumerated 1"},
        {[](TV_NIV_CFG& c) { c.func[1].bw_max = 101; }, "bw_max exceed 100, 101"},
        {[](TV_NIV_CFG& c) { c.func[0].flags = c.func[2].flags = c.func[4].flags = 0x4; },
         "port0 hasmore than 2 iSCSI+FCoE configured (3)"},
        {[](TV_NIV_CFG& c) { c.func[1].flags = c.func[3].flags = 0x8; },
         "port0 hasmore than 1 FCoE configured (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        NivBench n(Image(Block::Stored()));
        TV_NIV_CFG cfg{};
        ASSERT_EQ(n.Get(cfg), TARVI_OK);
        c.change(cfg);
        LogCapture log;
        EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(log.has(std::string("Set83620NivCfg() ") + c.logged + "\r\n")) << log.text();
        EXPECT_TRUE(n.b.Writes().empty());
    }
}

TEST(NivWrite, ProfilesCompareOverAllTheirBytesIgnoringCase) {
    NivBench n(Image(Block::Stored()));
    TV_NIV_CFG cfg{};
    ASSERT_EQ(n.Get(cfg), TARVI_OK);
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_OK) << "written back unchanged";
    // Each byte differs from the stored one by 0x20, the distance between upper and lower case in
    // ASCII. The writer takes this as no change and keeps the old spelling.
    cfg.func[1].profile[0] = 0x70726F66;  // "prof"
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_OK);
    TV_NIV_CFG back{};
    ASSERT_EQ(n.Get(back), TARVI_OK);
    EXPECT_EQ(back.func[1].profile[0], 0x50524F46u) << "a change of case is not stored";
    // A change behind a zero byte is a change.
    cfg.func[1].profile[7] = 0x01020304;
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_REBOOT_REQUIRED);
    ASSERT_EQ(n.Get(back), TARVI_OK);
    EXPECT_EQ(back.func[1].profile[7], 0x01020304u);
    // The block is sealed with the standard CRC-32 and the mode of both paths is single.
    const std::vector<u8> stored = n.b.Nvram(kNivAt, 1128);
    EXPECT_EQ(sim::F5Sealed(std::vector<u8>(stored.begin(), stored.begin() + NIV_BLOCK_SIZE)), stored);
    const std::vector<u8> header = n.b.Nvram(0, sim::kF5HeaderSize);
    // 1104 and 2872 are the shared feature words of paths 0 and 1. Bit 0 of niv_mode was clear, so
    // both get 0x100 in bits 10-8.
    EXPECT_EQ(LoadBe32(header.data() + 1104) & 0x700, 0x100u);
    EXPECT_EQ(LoadBe32(header.data() + 2872) & 0x700, 0x100u);
    EXPECT_TRUE(sim::F5RegionSealed(header, sim::F5Region::Feature1));
}

// Unlike a partition limit, which returns 0 when it is the only change, an NIV limit is sent to
// the running port and still asks for a restart.
TEST(NivWrite, AnyBandwidthChangeNeedsARestartAndANivPortTakesItAtOnce) {
    sim::F5Image image = Image(Block::Stored());
    image.set_shared_feature(0, 0x400);
    NivBench n(image);
    n.port->mf_mode = 3;
    n.b.port(1).interface().ethtool.speed = 10000;
    TV_NIV_CFG cfg{};
    ASSERT_EQ(n.Get(cfg), TARVI_OK);
    ASSERT_EQ(cfg.niv_mode & 1, 1u);
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_OK);
    // Writing back the same limits must not touch the interface, which also leaves the trace empty
    // for the search below.
    EXPECT_TRUE(n.b.m.trace_of("ethtool").empty());
    cfg.func[2].bw_max = 30;
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_REBOOT_REQUIRED);
    bool sent = false;
    for (const std::string& t : n.b.m.trace_of("ethtool")) {
        // 30 percent of the 10000 set above is 3000, sent to the interface of function 2.
        if (t.rfind("SSET eth2 ", 0) == 0 && t.find("speed 3000 ") != std::string::npos) sent = true;
    }
    EXPECT_TRUE(sent);
    // The image had the NIV mode set for path 0 only. Finding 0x400 in the word of path 1 shows
    // that the writer stores the mode for both.
    EXPECT_EQ(LoadBe32(n.b.Nvram(2872, 4).data()) & 0x700, 0x400u);
}

TEST(NivWrite, ADamagedRegionWritesNothingAndAppliesNoLimit) {
    sim::F5Image image = Image(Block::Stored());
    image.set_shared_feature(0, 0x400);
    image.damage(sim::F5Region::Manuf0);
    NivBench n(image);
    n.port->mf_mode = 3;
    // Filled by hand, because reading would meet the same damage. The limit of 10 differs from the
    // stored 100, so an interface call would appear if limits were applied before the regions are
    // checked.
    TV_NIV_CFG cfg{};
    cfg.version = 3;
    cfg.niv_mode = 1;
    for (TV_NIV_FUNC& f : cfg.func) f.bw_max = 10;
    EXPECT_EQ(Set83620NivCfg(n.port, &cfg), TARVI_EEPROM_CORRUPTED);
    EXPECT_TRUE(n.b.Writes().empty());
    EXPECT_TRUE(n.b.m.trace_of("ethtool").empty());
}

TEST(NivProfiles, EachPortReadsItsTable) {
    // Each port has a table of 5120 bytes, room for 64 profiles of 80 bytes. Two tables take
    // 10240, and four more bytes make up the full image. A length of 10240 is refused although
    // both tables would still fit.
    std::vector<u8> tables(10244, 0);
    StoreBe32(tables.data() + 80 * 3, 0x11111111);          // port 0, profile 3
    StoreBe32(tables.data() + 5120 + 80 * 3, 0x22222222);   // port 1, profile 3
    struct Case {
        u8 function;
        bool four_port;
        size_t length;
        u32 version;
        u32 status;
        u32 word;
    } const cases[] = {
        {0, false, 10244, 1, TARVI_OK, 0x11111111},
        {1, false, 10244, 1, TARVI_OK, 0x22222222},
        {1, true, 10244, 1, TARVI_NOT_SUPPORTED_NIC, 0},  // port 3: past the image's end
        {0, false, 10240, 1, TARVI_NOT_SUPPORTED_NIC, 0},
        {0, false, 10244, 2, TARVI_UNSUPPORTED_VERSION, 0},
    };
    for (const Case& c : cases) {
        // Packs function, length and port mode into one number, so that a failure names its case:
        // the four-port case shows 160244.
        SCOPED_TRACE(c.function * 100000 + c.length + (c.four_port ? 50000 : 0));
        sim::F5Image image;
        std::vector<u8> bytes = tables;
        bytes.resize(c.length);
        image.add_image(3, sim::kF5TypeNivProfiles, kProfilesAt, bytes);
        F5Bench b(c.four_port ? kRevM3 : kRevM2, image);
        ADAPTER* a = b.Port(c.function, "eth0");
        for (u32 path = 0; path < 2; ++path) {
            b.chip().set_shmem2(path, sim::Family5Chip::Shmem2Words(256, 0));
            // The word at 180 becomes the low half of shmem2_words and the one at 184 the high
            // half. Both paths hold the same values, so the result does not depend on which path
            // the port is on.
            b.chip().set_shmem2_word(path, 180, 0xAAAA0000);
            b.chip().set_shmem2_word(path, 184, 0x0000BBBB);
        }
        if (c.four_port) b.chip().chip().set_reg(sim::Family5Chip::kPort4ModeRegister, 1);
        TV_NIV_PORT_PROFILE profile{};
        profile.version = c.version;
        LogCapture log;
        EXPECT_EQ(GetNivPortProfile(a, &profile), c.status) << log.text();
        if (c.status != TARVI_OK) continue;
        EXPECT_EQ(a->port_num, c.function);
        EXPECT_EQ(profile.profiles[3][0], c.word);
        EXPECT_EQ(profile.shmem2_words, 0x0000BBBBAAAA0000ull);
    }
}

TEST(NivWrite, OnlyVersions1To3AreStored) {
    for (const u32 version : {0u, 1u, 3u, 4u}) {
        NivBench n(Image(Block::Stored()));
        TV_NIV_CFG cfg{};
        ASSERT_EQ(n.Get(cfg), TARVI_OK);
        // The read has to come first with a valid version, since it fills the record. The version
        // is then replaced by one at or just outside the ends of the range 1 to 3.
        cfg.version = version;
        LogCapture log;
        const bool valid = version >= 1 && version <= 3;
        EXPECT_EQ(Set83620NivCfg(n.port, &cfg), valid ? TARVI_OK : TARVI_UNSUPPORTED_VERSION)
            << version;
        EXPECT_EQ(n.b.Writes().empty(), !valid) << version;
        if (!valid) {
            EXPECT_TRUE(log.has("Set83620NivCfg() unsupported version\r\n"));
        }
    }
}
