// NIC partitioning of family 5 adapters: the defaults of an empty block, the reader's fields by
// version, the writer's rules and what it stores, and the bandwidth a running port takes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/bytes.h"
#include "multifunction/f5_bench.h"
#include "offload/nic_part.h"
#include "sim/family5_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// Image puts the block at this NVRAM offset and PartBench::Stored reads it back from there. The
// writer tests snapshot NVRAM from 0 to 0x4400, which takes in the 512 bytes kept here as well as
// the header.
constexpr u32 kPartAt = 0x4000;
// NVRAM addresses carry two zero bytes in front of the six address bytes, while the record has the
// address first and two zero bytes behind it, as Mac builds it. Comparing the two forms byte by
// byte would fail.
constexpr std::array<u8, 8> kBase{0, 0, 0x00, 0x10, 0x18, 0x5A, 0x10, 0x00};
constexpr std::array<u8, 8> kIscsiBase{0, 0, 0x00, 0x10, 0x18, 0x5B, 0x20, 0x00};

// A partition block as NVRAM keeps it (big-endian words), for the functions a test gives.
struct Block {
    std::vector<u8> bytes = std::vector<u8>(NIC_PART_BLOCK_SIZE, 0);
    // The function entries start behind 52 header bytes and take 48 bytes each, so function 7
    // begins at 52 + 48 * 7 = 388 and ends at 436.
    u8* function(u32 f) { return bytes.data() + 52 + 48 * f; }
    // Every function with an address (00:10:18:5a:01:<2f>), flags 3, limit 100, 8 VFs.
    static Block Stored() {
        Block b;
        for (u32 f = 0; f < 8; ++f) {
            // The first word holds two values: 0x0064 in the upper half is the limit of 100, and
            // the low half holds the flags, 3.
            StoreBe32(b.function(f), 0x00640003);
            // The last byte is twice the function number, so function 3 ends in 06. The tests use
            // it to tell a stored address from a default one.
            const u8 mac[8] = {0, 0, 0x00, 0x10, 0x18, 0x5A, 0x01, static_cast<u8>(2 * f)};
            std::memcpy(b.function(f) + 4, mac, 8);
            StoreBe32(b.function(f) + 44, 8);
        }
        return b;
    }
};

// Seals the block first and changes the length afterwards. With 512 the sealed block stays whole,
// whereas 508 cuts off its last four bytes, which is how the gate test gets an image that is too
// short. Both base addresses belong to the image, not the block, so an empty block still has
// something to derive its defaults from.
sim::F5Image Image(const Block& block, size_t length = 512) {
    sim::F5Image image;
    image.set_backup_mac(kBase);
    image.set_port_iscsi_mac(0, 0, kIscsiBase);
    std::vector<u8> sealed = sim::F5Sealed(block.bytes);
    sealed.resize(length, 0);
    image.add_image(1, sim::kF5TypeNicPart, kPartAt, sealed);
    return image;
}

// Lists functions 0, 1 and 2 only, under handles 1 to 3, and clears the trace so that the tests
// see just the calls they cause. Functions 3 to 7 have no listed port, which the test of a running
// port relies on when it changes function 5.
struct PartBench {
    explicit PartBench(const sim::F5Image& image, u32 rev = kRevM2) : b(rev, image) {
        port = b.Port(0, "eth0", std::nullopt, 1);
        b.Port(1, "eth1", std::nullopt, 2);
        b.Port(2, "eth2", std::nullopt, 3);
        b.m.clear_trace();
    }
    // Sets the version before the call, because the reader chooses the fields to fill by it. The
    // rest of the record is left alone, so a test can fill it with a pattern first and see
    // afterwards what was not written. The version stays in the record and is what a later write
    // goes by.
    u32 Get(TV_NIC_PART_CFG& cfg, u32 version = 5) {
        cfg.version = version;
        return Get83620NicPartCfg(port, &cfg);
    }
    std::vector<u8> Stored() { return b.Nvram(kPartAt, 512); }
    F5Bench b;
    ADAPTER* port;
};

std::array<u8, 8> Mac(u8 a, u8 b, u8 c, u8 d, u8 e, u8 f) { return {a, b, c, d, e, f, 0, 0}; }
// Copies all eight bytes, so a comparison also covers the two behind the address.
std::array<u8, 8> Field(const u8* p) {
    std::array<u8, 8> out;
    std::memcpy(out.data(), p, 8);
    return out;
}

}  // namespace

TEST(NicPartDefaults, AnEmptyBlockReadsAsTheDefaultsAndNothingIsWritten) {
    sim::F5Image image = Image(Block{});
    // The feature word keeps the flow control code from bit 8 upwards. A code the reader knows is
    // passed on, and 5 comes back as 0.
    image.set_port_feature(0, 0, 32, 2u << 8);  // path 0 port 0: flow control 2
    image.set_port_feature(1, 1, 32, 5u << 8);  // path 1 port 1: 5 is no code
    PartBench p(image);
    TV_NIC_PART_CFG cfg{};
    ASSERT_EQ(p.Get(cfg), TARVI_OK);
    for (u32 f = 0; f < 8; ++f) {
        const TV_NIC_PART_FUNC& e = cfg.func[f];
        SCOPED_TRACE(f);
        // Each default address is the base plus twice the function number: function 3 gets
        // 00:10:18:5a:10:06. The storage addresses do the same from their own base.
        EXPECT_EQ(Field(e.l2_mac), Mac(0x00, 0x10, 0x18, 0x5A, 0x10, static_cast<u8>(2 * f)));
        EXPECT_EQ(Field(e.iscsi_mac), Mac(0x00, 0x10, 0x18, 0x5B, 0x20, static_cast<u8>(2 * f)));
        EXPECT_EQ(Field(e.fcoe_mac), Field(e.iscsi_mac));
        // The port name is 10 00 followed by the six bytes of the storage address, and the node
        // name differs in starting with 20.
        const std::array<u8, 8> wwpn{0x10, 0x00, 0x00, 0x10, 0x18, 0x5B, 0x20, static_cast<u8>(2 * f)};
        EXPECT_EQ(Field(e.wwpn), wwpn);
        EXPECT_EQ(e.wwnn[0], 0x20);
        EXPECT_EQ(e.max_bw, 100);
        EXPECT_EQ(e.min_bw, 0);
        // The defaults have bit 0x4 set in addition to the 3 that Block::Stored uses. This is one
        // of the two storage bits the writer's rules look at, the other being 0x8.
        EXPECT_EQ(e.flags, 0x7);
        EXPECT_EQ(e.pf_allocation, 16u);
    }
    // The array is chosen by the port and the index by the path, so port1[1] is port 1 of path 1.
    EXPECT_EQ(cfg.port0[0].port_flow_ctrl, 2);
    EXPECT_EQ(cfg.port1[1].port_flow_ctrl, 0);
    EXPECT_TRUE(p.b.Writes().empty());
}

// Looks at function 1 because it adds 2 to the base, which is what makes a carry visible.
// 0x0010FFFFFFFE plus 2 overflows the low 32 bits and must raise the upper half to 0x0011, giving
// 00:11:00:00:00:00. Low 32 bits of all ones or all zeros do not count as a base, and the address
// of path 0 port 0 takes over.
TEST(NicPartDefaults, TheBaseAddressFallsBackAndCarries) {
    struct Case {
        const char* what;
        std::array<u8, 8> base;
        std::array<u8, 8> function1;  // as the record holds it
    } const cases[] = {
        {"all ones below", {0, 0, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF},
         Mac(0x00, 0x10, 0x18, 0x77, 0x00, 0x02)},
        {"zero below", {0, 0, 0x00, 0x10, 0, 0, 0, 0}, Mac(0x00, 0x10, 0x18, 0x77, 0x00, 0x02)},
        {"a carry", {0, 0, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFE}, Mac(0x00, 0x11, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::F5Image image = Image(Block{});
        image.set_backup_mac(c.base);
        image.set_port_mac(0, 0, {0x00, 0x10, 0x18, 0x77, 0x00, 0x00});  // NVRAM 0x13C
        PartBench p(image);
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg), TARVI_OK);
        EXPECT_EQ(Field(cfg.func[1].l2_mac), c.function1);
    }
}

TEST(NicPartDefaults, AFourPortM3LeavesOutTheFunctionsOfSlowPorts) {
    PartBench p(Image(Block{}), kRevM3);
    p.b.chip().chip().set_reg(sim::Family5Chip::kPort4ModeRegister, 1);
    p.b.Port(3, "eth3", std::nullopt, 4);
    // Port number and speed are set by hand on each listed record. Only function 1 gets the slow
    // speed code, 3, and the others get 5.
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        a->port_num = a->pci_function;
        a->line_speed = a->pci_function == 1 ? 3 : 5;  // port 1 at 1 Gb/s
    }
    TV_NIC_PART_CFG cfg{};
    ASSERT_EQ(p.Get(cfg), TARVI_OK);
    for (u32 f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        // The entry left out is function 5, which is 1 + 4. Function 1 itself keeps its defaults
        // although its port is the slow one.
        const bool left_out = f == 5;
        EXPECT_EQ(cfg.func[f].flags, left_out ? 0 : 0x7);
        EXPECT_EQ(cfg.func[f].max_bw, left_out ? 0 : 100);
        EXPECT_EQ(cfg.func[f].pf_allocation, left_out ? 0u : 16u);
        // The default addresses have 0x10 in byte 4, so bytes 4 and 5 are both zero only where no
        // address was filled in. For function 0 byte 5 alone would not tell, since it is 0 there
        // too.
        EXPECT_EQ(cfg.func[f].l2_mac[5] == 0 && cfg.func[f].l2_mac[4] == 0, left_out);
    }
}

// Clears just the allocation word at +44 of each entry, so the block still counts as stored. The
// reader then fills in 16 for each function, except that the 10G/1G device gets 0 for functions 2,
// 3, 6 and 7.
TEST(NicPartDefaults, AStoredBlockWithoutAllocationsGetsThemByDeviceClass) {
    for (const u32 rev : {u32{DEVICE_ID_SRIOV_10G} << 16, u32{DEVICE_ID_SRIOV_10G_1G} << 16}) {
        Block block = Block::Stored();
        for (u32 f = 0; f < 8; ++f) StoreBe32(block.function(f) + 44, 0);
        PartBench p(Image(block), rev);
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg), TARVI_OK);
        const bool ten_one = rev == u32{DEVICE_ID_SRIOV_10G_1G} << 16;
        for (u32 f = 0; f < 8; ++f) {
            const bool gigabit = f == 2 || f == 3 || f == 6 || f == 7;
            EXPECT_EQ(cfg.func[f].pf_allocation, ten_one && gigabit ? 0u : 16u) << rev << " " << f;
        }
        // Only the allocations are replaced: the address still comes from the block (5a:01), not
        // from the default base (5a:10).
        EXPECT_EQ(Field(cfg.func[3].l2_mac), Mac(0x00, 0x10, 0x18, 0x5A, 0x01, 6));
    }
}

TEST(NicPartRead, TheGatesComeInTheirOrder) {
    struct Case {
        const char* what;
        u32 rev;
        size_t length;  // of the image; 0: none
        bool damaged;
        u32 version;
        u32 status;
        // A null text means that the case checks the status alone.
        const char* logged;
    } const cases[] = {
        {"an M1 chip", kRevM1, 512, false, 5, TARVI_NOT_SUPPORTED_NIC,
         "Get83620NicPartCfg() only M2 and later chips are supported"},
        {"a damaged region", kRevM2, 512, true, 5, TARVI_EEPROM_CORRUPTED, nullptr},
        {"no image", kRevM2, 0, false, 5, TARVI_IMAGE_NOT_FOUND, nullptr},
        {"a short image", kRevM2, 508, false, 5, TARVI_NOT_SUPPORTED_NIC,
         "Get83620NicPartCfg() nic part cfg is not supported, len(508)"},
        {"version 0", kRevM2, 512, false, 0, TARVI_UNSUPPORTED_VERSION,
         "Get83620NicPartCfg() unsupported version"},
        {"version 6", kRevM2, 512, false, 6, TARVI_UNSUPPORTED_VERSION, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A length of 0 gives an image with no partition entry at all, which has its own status,
        // unlike an entry that is present but too short.
        sim::F5Image image = c.length == 0 ? sim::F5Image() : Image(Block::Stored(), c.length);
        // The call is made on function 0, yet damage in region Manuf1 is enough to refuse it.
        if (c.damaged) image.damage(sim::F5Region::Manuf1);
        PartBench p(image, c.rev);
        TV_NIC_PART_CFG cfg;
        // The pattern shows on return that a refused call filled nothing: max_bw is 16 bits wide
        // and must still read 0xA5A5.
        std::memset(&cfg, 0xA5, sizeof cfg);
        LogCapture log;
        EXPECT_EQ(p.Get(cfg, c.version), c.status);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
        EXPECT_EQ(cfg.func[0].max_bw, 0xA5A5) << "nothing filled";
    }
}

TEST(NicPartRead, EachVersionFillsItsFieldsAndNoMore) {
    Block block = Block::Stored();
    // Offset 20 of an entry holds the FCoE address, again behind two zero bytes. Its fifth address
    // byte, 0x0F, occurs in no other address here and so marks the field as filled.
    std::memcpy(block.function(1) + 20, "\0\0\x00\x10\x18\x5A\x0F\x01", 8);
    StoreBe32(block.bytes.data() + 4 + 12, 3);  // path 0 port 1: flow control 3
    sim::F5Image image = Image(block);
    // 0x5300 is 0x4000 + 0x1000 + 0x300. The first two are the single bits that versions 5 and 3
    // report, and 0x300 in bits 10-8 is the partitioned mode.
    image.set_shared_feature(0, 0x5300);  // bits 14 and 12, partitioned
    image.set_sriov_enable(0, true);
    struct Case {
        u32 version;
        // Each version keeps the fields of the one before: 2 adds the FCoE address, 3 the port
        // settings and bit 12, 4 the SR-IOV switch and the allocations, and 5 adds bit 14.
        bool fcoe, port1, bit12, sriov, bit14;
    } const cases[] = {
        {1, false, false, false, false, false}, {2, true, false, false, false, false},
        {3, true, true, true, false, false},    {4, true, true, true, true, false},
        {5, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        PartBench p(image);
        TV_NIC_PART_CFG cfg;
        std::memset(&cfg, 0xA5, sizeof cfg);
        ASSERT_EQ(p.Get(cfg, c.version), TARVI_OK);
        // The byte 0xA5 ends in binary 0101, so bit 1 is already clear in the fill and the
        // expected word is 0xA5A5A5A5 itself.
        EXPECT_EQ(cfg.nic_part_mode, 0xA5A5A5A5u & ~0x2u) << "bit 0 set, the other bits kept";
        EXPECT_EQ(Field(cfg.func[1].l2_mac), Mac(0x00, 0x10, 0x18, 0x5A, 0x01, 2));
        // An unfilled field still holds 0xA5, which differs from each value looked for here.
        // Comparing with the expected bool therefore checks both directions: filled from its
        // version on, and untouched below it.
        EXPECT_EQ(cfg.func[1].fcoe_mac[4] == 0x0F, c.fcoe);
        EXPECT_EQ(cfg.port1[0].port_flow_ctrl == 3, c.port1);
        EXPECT_EQ(cfg.feat_bit12 == 1, c.bit12);
        EXPECT_EQ(cfg.sriov_enabled == 1 && cfg.func[0].pf_allocation == 8, c.sriov);
        EXPECT_EQ(cfg.feat_bit14 == 1, c.bit14);
    }
}

TEST(NicPartWrite, EveryRuleRefusesInItsOrderAndWritesNothing) {
    // Each case starts from a valid stored configuration and changes as little as it can, so that
    // the named rule is the one that refuses. Where a storage bit is set, the allocation is
    // cleared as well, because the allocation rule would otherwise answer first. 72 is a multiple
    // of 8, so only the limit of 64 can stop it.
    struct Case {
        const char* what;
        void (*change)(TV_NIC_PART_CFG&);
        const char* logged;
    } const cases[] = {
        {"too many VFs before the step", [](TV_NIC_PART_CFG& c) { c.func[1].pf_allocation = 72; },
         "'pf_allocation' in func(1) is (72) and > 64"},
        {"not a step of 8", [](TV_NIC_PART_CFG& c) { c.func[1].pf_allocation = 12; },
         "'pf_allocation' in func(1) is (12) and not modulo 8"},
        {"VFs on a storage function",
         [](TV_NIC_PART_CFG& c) {
             // Keeps an allocation of 8 beside the storage bit. The value is below 64 and a
             // multiple of 8, which leaves only the storage rule to object.
             c.func[2].flags |= 0x4;
             c.func[2].pf_allocation = 8;
         },
         "'pf_allocation' in func(2) (with storage) is (8) and not 0"},
        {"a path over 64",
         [](TV_NIC_PART_CFG& c) {
             // Functions 4 and 6 keep their stored 8, so path 0 adds up to 32 + 40 + 8 + 8 = 88.
             // Each value alone is allowed.
             c.func[0].pf_allocation = 32;
             c.func[2].pf_allocation = 40;
         },
         "'pf_allocation' on path (0) > 64"},
        {"flow control 5", [](TV_NIC_PART_CFG& c) { c.port1[1].port_flow_ctrl = 5; },
         "unknown flow control 5"},
        {"storage beside 2 and 3 in the second mode",
         [](TV_NIC_PART_CFG& c) {
             c.nic_part_mode = 0x2;
             c.func[4].flags |= 0x8;
             c.func[4].pf_allocation = 0;
         },
         "Only Function 2 and 3 Can be configured to be StorageFunctions "},
        {"both kinds",
         [](TV_NIC_PART_CFG& c) {
             // 0xC sets 0x4 and 0x8 together, and a function may have only one of them.
             c.func[3].flags |= 0xC;
             c.func[3].pf_allocation = 0;
         },
         "both FCOE and iSCSI are enumerated 3"},
        {"min_bw 101", [](TV_NIC_PART_CFG& c) { c.func[0].min_bw = 101; }, "min_bw exceed 100, 101"},
        {"max_bw 101", [](TV_NIC_PART_CFG& c) { c.func[0].max_bw = 101; }, "max_bw exceed 100, 101"},
        {"three storage functions on a port",
         [](TV_NIC_PART_CFG& c) {
             // The even functions share port 0 of path 0, so this makes three storage functions
             // where two are allowed.
             for (u32 f : {0u, 2u, 4u}) {
                 c.func[f].flags |= 0x4;
                 c.func[f].pf_allocation = 0;
             }
         },
         "port0 hasmore than 2 iSCSI+FCoE configured (3)"},
        {"two FCoE functions on a port",
         [](TV_NIC_PART_CFG& c) {
             // Functions 1 and 3 lie on path 1, but the message still says port0: it numbers the
             // port within its path. Two storage functions would pass, so the refusal comes from
             // the FCoE limit of one.
             for (u32 f : {1u, 3u}) {
                 c.func[f].flags |= 0x8;
                 c.func[f].pf_allocation = 0;
             }
         },
         "port0 hasmore than 1 FCoE configured (2)"},
        {"relative shares of 90",
         [](TV_NIC_PART_CFG& c) {
             // Functions 4 and 6 keep a share of 0, so the port adds up to 90. A port whose shares
             // are all 0 passes, as the unchanged block shows.
             c.func[0].min_bw = 30;
             c.func[2].min_bw = 60;
         },
         "port0 relative bandwidth is not 100 (90)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartBench p(Image(Block::Stored()));
        const std::vector<u8> before = p.b.Nvram(0, 0x4400);
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg), TARVI_OK);
        c.change(cfg);
        LogCapture log;
        EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_INVALID_PARAMETER);
        // The refusals all return the same status, so the log text is what tells which rule was
        // reached.
        EXPECT_TRUE(log.has(std::string("Set83620NicPartCfg() ") + c.logged + "\r\n")) << log.text();
        EXPECT_TRUE(p.b.Writes().empty());
        EXPECT_EQ(p.b.Nvram(0, 0x4400), before);
    }
}

// The passing side of the limits: 30 + 70 makes exactly 100, and one function of each storage kind
// stays within two storage functions and one FCoE function per port. Both storage functions give
// up their allocation, as the rules demand.
TEST(NicPartWrite, SharesThatAddUpAndOneStorageOfEachKindPass) {
    PartBench p(Image(Block::Stored()));
    TV_NIC_PART_CFG cfg{};
    ASSERT_EQ(p.Get(cfg), TARVI_OK);
    cfg.func[0].min_bw = 30;
    cfg.func[2].min_bw = 70;
    cfg.func[4].flags |= 0x4;
    cfg.func[6].flags |= 0x8;
    cfg.func[4].pf_allocation = cfg.func[6].pf_allocation = 0;
    EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_REBOOT_REQUIRED);
    TV_NIC_PART_CFG back{};
    ASSERT_EQ(p.Get(back), TARVI_OK);
    EXPECT_EQ(back.func[2].min_bw, 70);
    EXPECT_EQ(back.func[4].flags, 0x7);
    EXPECT_EQ(back.func[6].flags, 0xB);
    EXPECT_EQ(back.func[6].pf_allocation, 0u);
}

TEST(NicPartWrite, UnchangedValuesAnswer0AndStillRewriteBlockAndRegions) {
    PartBench p(Image(Block::Stored()));
    TV_NIC_PART_CFG cfg{};
    ASSERT_EQ(p.Get(cfg), TARVI_OK);
    LogCapture log;
    EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_OK);
    EXPECT_TRUE(log.has("Set83620NicPartCfg() return 0\r\n"));
    std::vector<std::string> offsets;
    for (const std::string& w : p.b.Writes()) offsets.push_back(w);
    // A result of 0 means that no restart is needed, not that nothing was written.
    EXPECT_GE(offsets.size(), 6u) << "block, checksum, two feature and two manufacturing regions";
    // The block now carries header bit 8, sealed with the standard CRC-32.
    const std::vector<u8> stored = p.Stored();
    EXPECT_EQ(LoadBe32(stored.data()) & 0x100, 0x100u);
    const std::vector<u8> block(stored.begin(), stored.begin() + NIC_PART_BLOCK_SIZE);
    // Sealing the first NIC_PART_BLOCK_SIZE bytes again must reproduce all 512 stored bytes, so
    // one comparison checks the block and its checksum.
    EXPECT_EQ(sim::F5Sealed(block), stored);
    const std::vector<u8> header = p.b.Nvram(0, sim::kF5HeaderSize);
    for (sim::F5Region r : {sim::F5Region::Manuf0, sim::F5Region::Feature0, sim::F5Region::Manuf1,
                            sim::F5Region::Feature1}) {
        EXPECT_TRUE(sim::F5RegionSealed(header, r));
    }
}

TEST(NicPartWrite, TheModeBitsAreStoredAsTheReaderReadsThem) {
    struct Case {
        u32 mode_bits;
        u32 field;    // bits 10-8 of both shared feature words
        u32 subtype;  // bits 11-8 of both manufacturing words +28
        u32 read_back;
    } const cases[] = {
        {0x0, 0x100, 0, 0x0}, {0x1, 0x300, 1, 0x1}, {0x2, 0x700, 0, 0x2}, {0x3, 0x300, 0, 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode_bits);
        sim::F5Image image = Image(Block::Stored());
        // Both paths start with subtype 5, a value no case expects, so a 0 in the result proves
        // that the writer stored it.
        image.set_part_subtype(0, 5);
        image.set_part_subtype(1, 5);
        PartBench p(image);
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg), TARVI_OK);
        cfg.nic_part_mode = c.mode_bits;
        EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), c.mode_bits == 0 ? TARVI_OK : TARVI_REBOOT_REQUIRED);
        const std::vector<u8> header = p.b.Nvram(0, sim::kF5HeaderSize);
        for (u32 path = 0; path < 2; ++path) {
            // The shared feature words of the two paths lie 1768 bytes apart, at 1104 and 2872,
            // and the manufacturing words at 284 and 2052. The writer must change both paths,
            // though the call names one port.
            EXPECT_EQ(LoadBe32(header.data() + 1104 + 1768 * path) & 0x700, c.field);
            EXPECT_EQ((LoadBe32(header.data() + 284 + 1768 * path) >> 8) & 0xF, c.subtype);
        }
        for (sim::F5Region r : {sim::F5Region::Manuf0, sim::F5Region::Feature0,
                                sim::F5Region::Manuf1, sim::F5Region::Feature1}) {
            EXPECT_TRUE(sim::F5RegionSealed(header, r));
        }
        TV_NIC_PART_CFG back{};
        ASSERT_EQ(p.Get(back), TARVI_OK);
        EXPECT_EQ(back.nic_part_mode, c.read_back);
    }
}

// The version in the record decides which changes count. With 3 the cleared switch and the new
// allocation are ignored, so the answer is 0. With 4 both are stored and a restart is asked for.
TEST(NicPartWrite, TheSriovBitFollowsVersion4AndStaysBelowIt) {
    for (const u32 version : {3u, 4u}) {
        sim::F5Image image = Image(Block::Stored());
        image.set_sriov_enable(0, true);
        image.set_sriov_enable(1, true);
        PartBench p(image);
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg, version), TARVI_OK);
        cfg.sriov_enabled = 0;
        // Path 1 then adds up to 16 + 8 + 8 + 8 = 40, so the allocation rules let the change
        // through.
        cfg.func[1].pf_allocation = 16;  // a lower version leaves the stored 8
        EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), version == 4 ? TARVI_REBOOT_REQUIRED : TARVI_OK);
        for (u32 path = 0; path < 2; ++path) {
            // Bit 30 of the words at 276 and 2044 is the SR-IOV switch of each path.
            EXPECT_EQ((LoadBe32(p.b.Nvram(276 + 1768 * path, 4).data()) >> 30) & 1,
                      version == 4 ? 0u : 1u)
                << version;
        }
        TV_NIC_PART_CFG back{};
        // Reads back with version 5, because a version 3 read would not fill the allocation.
        ASSERT_EQ(p.Get(back), TARVI_OK);
        EXPECT_EQ(back.func[1].pf_allocation, version == 4 ? 16u : 8u);
    }
}

TEST(NicPartWrite, ARunningPartitionedPortTakesANewLimitAtOnce) {
    sim::F5Image image = Image(Block::Stored());
    image.set_shared_feature(0, 0x300);
    PartBench p(image);
    // The limit goes to the running interface in this mode. The test sets the mode on the record
    // itself, besides the partitioned mode in NVRAM.
    p.port->mf_mode = 1;
    p.b.port(2).interface().ethtool.speed = 10000;
    TV_NIC_PART_CFG cfg{};
    ASSERT_EQ(p.Get(cfg), TARVI_OK);
    ASSERT_EQ(cfg.nic_part_mode & 1, 1u);
    cfg.func[2].max_bw = 50;
    EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_OK) << "a bandwidth alone needs no restart";
    bool sent = false;
    for (const std::string& t : p.b.m.trace_of("ethtool")) {
        // Half of the 10000 set above is 5000, sent to eth2, the interface of function 2. Calling
        // rfind with position 0 tests for a prefix.
        if (t.rfind("SSET eth2 ", 0) == 0 && t.find("speed 5000 ") != std::string::npos) sent = true;
    }
    EXPECT_TRUE(sent);
    TV_NIC_PART_CFG back{};
    ASSERT_EQ(p.Get(back), TARVI_OK);
    EXPECT_EQ(back.func[2].max_bw, 50);

    // A function without a listed port is logged, and the write goes on.
    cfg.func[5].max_bw = 40;
    LogCapture log;
    EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_OK);
    EXPECT_TRUE(log.has("Set83620NicPartCfg() can not find bus 4, dev 0, fun 5\r\n"));
    ASSERT_EQ(p.Get(back), TARVI_OK);
    EXPECT_EQ(back.func[5].max_bw, 40);
}

TEST(NicPartWrite, ADamagedRegionWritesNothingAndAppliesNoLimit) {
    sim::F5Image image = Image(Block::Stored());
    image.set_shared_feature(0, 0x300);
    image.damage(sim::F5Region::Feature1);
    PartBench p(image);
    p.port->mf_mode = 1;
    // The record is filled by hand, since the reader refuses damaged regions too. A limit of 60
    // differs from the stored 100 for each function, so there would be something to apply if the
    // writer did not check the regions first.
    TV_NIC_PART_CFG cfg{};
    cfg.version = 5;
    cfg.nic_part_mode = 1;
    for (u32 f = 0; f < 8; ++f) {
        cfg.func[f].flags = 0x3;
        cfg.func[f].max_bw = 60;
    }
    EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), TARVI_EEPROM_CORRUPTED);
    EXPECT_TRUE(p.b.Writes().empty());
    EXPECT_TRUE(p.b.m.trace_of("ethtool").empty());
}

TEST(NicPartWrite, OnlyVersions1To5AreStored) {
    for (const u32 version : {0u, 1u, 5u, 6u}) {
        PartBench p(Image(Block::Stored()));
        TV_NIC_PART_CFG cfg{};
        ASSERT_EQ(p.Get(cfg), TARVI_OK);
        // Changed only after the read, because Get sets the version itself. 0 and 6 lie just
        // outside the accepted range, 1 and 5 on its ends.
        cfg.version = version;
        LogCapture log;
        const bool valid = version >= 1 && version <= 5;
        EXPECT_EQ(Set83620NicPartCfg(p.port, &cfg), valid ? TARVI_OK : TARVI_UNSUPPORTED_VERSION)
            << version;
        EXPECT_EQ(p.b.Writes().empty(), !valid) << version;
        if (!valid) {
            EXPECT_TRUE(log.has("Set83620NicPartCfg() unsupported version\r\n"));
        }
    }
}
