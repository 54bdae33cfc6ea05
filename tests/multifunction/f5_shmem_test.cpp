// The family 5 shared memory: the multi-function mode, the functions of a port, the VF count,
// link speeds and the permanent and offload addresses.
#include "multifunction/f5_shmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "f5_bench.h"
#include "support/log_capture.h"

namespace {

using Mf = std::array<u32, 6>;

// The index of the first read of the word at offset in a list of register reads.
int IndexOf(const std::vector<u32>& reads, u32 offset) {
    // The result counts from the last clear_trace(), so it serves as the argument of FailRead()
    // when the same call is repeated and makes its reads in the same order. A word that was not
    // read gives -1, which must not be passed on.
    auto it = std::find(reads.begin(), reads.end(), offset);
    return it == reads.end() ? -1 : static_cast<int>(it - reads.begin());
}

// Takes exactly eight bytes. A MAC address fills the last six, so its text starts with four zeros,
// as in 0000001018111111.
std::string Mac8(const u8 (&b)[8]) {
    char s[32];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
    return s;
}

}  // namespace

// Bits 8 to 10 of the shared feature word choose the kind of mode, and the function's entry must
// then bear it out: a tag for 0x000, a MAC address for 0x300, and for 0x400 a MAC address and a
// large enough shmem2. If it doesn't, the adapter falls back to mode 0.
TEST(Family5Shmem, TheMultiFunctionModeByFeatureWordEntryAndShmem2) {
    struct Case {
        const char* name;
        u32 feature, mac_upper, outer_tag, shmem2_size;
        u32 mode;
        const char* text;
    };
    // The NPAR-SD limit is the word at offset 116 of shmem2: it ends at byte 120, so a size of 120
    // includes it and 116 does not.
    const Case cases[] = {
        {"0x000, valid tag", 0x000, 0x1018, 0x0005, 0, 1, nullptr},
        {"0x000, no tag", 0x000, 0x1018, 0xFFFF, 0, 0,
         "Illegal configuration for switch dependent mode\n"},
        {"0x200 as 0x000", 0x200, 0xFFFF, 0x0005, 0, 1, nullptr},
        {"0x100", 0x100, 0x1018, 0x0005, 0, 0, "The NIC is in Single-Function mode\n"},
        {"0x300, valid MAC", 0x300, 0x1018, 0xFFFF, 0, 2, nullptr},
        {"0x300, no MAC", 0x300, 0xFFFF, 0x0005, 0, 0,
         "Illegal configuration for switch independent mode\n"},
        {"0x700 as 0x300", 0x700, 0x1018, 0x0005, 0, 2, nullptr},
        {"0x400, shmem2 of 120", 0x400, 0x1018, 0x0005, 120, 3, nullptr},
        {"0x400, shmem2 of 116", 0x400, 0x1018, 0x0005, 116, 0,
         "Illegal configuration for NPAR-SD mode\n"},
        {"0x400, no MAC", 0x400, 0xFFFF, 0x0005, 340, 0, "Illegal configuration for NPAR-SD mode\n"},
        {"0x500", 0x500, 0x1018, 0x0005, 0, 0, "The NIC is in Single-Function mode\n"},
        {"0x600", 0x600, 0x1018, 0x0005, 0, 0, "The NIC is in Single-Function mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(1, "eth1");
        sim::Family5Chip& chip = b.chip();
        chip.set_shared_feature(c.feature | 0x1000);  // other bits do not count
        // Only the low 16 bits of the second word belong to the MAC address. The 0xAB above them
        // must neither make 0xFFFF look valid nor be lost from the word handed back.
        chip.set_func_mf_config(1, {0, c.mac_upper | 0xAB0000, 0x0A0B0C0D, c.outer_tag, 0, 0});
        chip.set_func_ext_config(1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        // A size of 0 in the table leaves the port without shmem2.
        if (c.shmem2_size != 0) chip.set_shmem2(1, sim::Family5Chip::Shmem2Words(c.shmem2_size, 0));
        LogCapture log;
        u32 mf[6] = {};
        u32 ext[10] = {};
        get_mf_mode(a, mf, ext);
        EXPECT_EQ(a->mf_mode, c.mode);
        // The entry is handed back in every case, even when the mode ends up as 0.
        EXPECT_EQ(mf[1], c.mac_upper | 0xAB0000);
        EXPECT_EQ(ext[9], c.mode != 0 ? 9u : 0u);  // the extended words only when multi-function
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text));
        }
        EXPECT_TRUE(log.has("get_mf_mode: mf_mode = " + std::to_string(c.mode) + "\n"));
    }
}

// The entry at the generation's own place is invalid and the one at 0x200000 is valid, so the
// resulting mode tells which of the two was read.
TEST(Family5Shmem, Shmem2CanPlaceTheAreaExceptOnTheFirstGenerations) {
    for (u32 rev : {kRevM2, kRevM1_5}) {
        SCOPED_TRACE(rev);
        F5Bench b(rev);
        ADAPTER* a = b.Port(0, "eth0");
        sim::Family5Chip& chip = b.chip();
        chip.set_shared_feature(0x300);
        chip.set_func_mf_config(0, {0, 0xFFFF, 0, 0, 0, 0});  // the generation's place: invalid
        chip.set_shmem2(0, sim::Family5Chip::Shmem2Words(64, 0x200000));
        // Moves the place that set_func_mf_config() writes to, so it has to stand between the two
        // calls. Before it, the second entry would overwrite the first.
        chip.place_mf_cfg(0x200000);
        chip.set_func_mf_config(0, {0, 0x1018, 0x0A0B0C0D, 0, 0, 0});
        u32 mf[6] = {};
        u32 ext[10] = {};
        get_mf_mode(a, mf, ext);
        // M1_5 reads no shmem2: its area is where its generation has it.
        EXPECT_EQ(a->mf_mode, rev == kRevM2 ? 2u : 0u);
    }
    // The generation's offset on M1_5 is 308.
    F5Bench b(kRevM1_5);
    ADAPTER* a = b.Port(0, "eth0");
    b.chip().set_shared_feature(0x300);
    // The function entries start 36 bytes into the area, and the upper MAC word is the second word
    // of an entry. For function 0 that gives 1712 + 308 + 36 + 4 = 2060.
    b.chip().set_shmem_word(1712 + 308 + 36 + 4, 0x1018);
    u32 mf[6] = {};
    u32 ext[10] = {};
    get_mf_mode(a, mf, ext);
    EXPECT_EQ(a->mf_mode, 2u);
}

TEST(Family5Shmem, AShortReadEndsInSingleFunctionMode) {
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(1, "eth1");
    sim::Family5Chip& chip = b.chip();
    chip.set_shared_feature(0x400);
    chip.set_shmem2(1, sim::Family5Chip::Shmem2Words(120, 0));
    chip.set_func_mf_config(1, {0, 0x1018, 0x0A0B0C0D, 5, 0, 0});
    u32 mf[6] = {};
    u32 ext[10] = {};
    // This undisturbed run records the order of the reads; the runs below repeat it with one read
    // failing each time.
    b.m.clear_trace();
    get_mf_mode(a, mf, ext);
    ASSERT_EQ(a->mf_mode, 3u);
    const std::vector<u32> reads = b.RegisterReads();
    // An entry has six words, or 24 bytes, so function 1 starts 24 bytes after function 0.
    const u32 entry = chip.mf_cfg() + 36 + 24;
    const u32 shmem2 = b.port().chip().reg(0xA464);
    // The first and the last word of the entry, then the shmem2 word that NPAR-SD depends on.
    for (u32 word : {entry, entry + 20, shmem2 + 116}) {
        SCOPED_TRACE(word);
        const int at = IndexOf(reads, word);
        ASSERT_GE(at, 0);
        LogCapture log;
        b.FailRead(at);
        // Neither the old mode 3 nor this 9 may survive a failed read: the call has to reset both
        // fields.
        a->function_per_port = 9;
        get_mf_mode(a, mf, ext);
        EXPECT_EQ(a->mf_mode, 0u);
        EXPECT_EQ(a->function_per_port, 1u);
        // Without its last word shmem2 is 116 bytes: no NPAR-SD.
        EXPECT_EQ(log.has("did not read all the data required"), word != shmem2 + 116);
    }
    // Without the shared-memory base nothing is decided.
    LogCapture log;
    b.FailRead(IndexOf(reads, 0xA2B4));
    get_mf_mode(a, mf, ext);
    EXPECT_EQ(a->mf_mode, 0u);
    EXPECT_TRUE(log.has("Error in reading MISC_REGISTERS_SHARED_MEM_ADDR\n"));
}

// The count is the position of the highest visible entry plus one, not the number of visible
// entries. In the second case only the second and fourth entries are visible, yet the result is 4.
// It is 1 even when all are hidden.
TEST(Family5Shmem, TheFunctionsOfAPortAreCountedUpToTheHighestVisibleOne) {
    // Bit 0 of an entry's first word hides the function, whatever its tag is.
    constexpr u32 kHidden = 1;
    struct Case {
        const char* name;
        u32 feature;
        u8 function;
        Mf entries[4];  // the port's entries, two apart
        u32 per_port;
    };
    // In NPAR-SD mode the tag is the upper half of the word: 0x00050000 is tag 5 and visible,
    // 0x10000005 is tag 4096 and hidden. With tag 7 the third entry is the highest visible one, so
    // the count is 3. The limit of 4095 is inclusive.
    const Case cases[] = {
        {"all hidden", 0x000, 0,
         {{kHidden, 0, 0, 5}, {kHidden, 0, 0, 5}, {kHidden, 0, 0, 5}, {kHidden, 0, 0, 5}}, 1},
        {"function 6 the highest", 0x000, 0,
         {{kHidden, 0, 0, 5}, {0, 0, 0, 7}, {kHidden, 0, 0, 5}, {0, 0, 0, 4095}}, 4},
        {"a tag above 4095 hides", 0x000, 0,
         {{0, 0, 0, 5}, {0, 0, 0, 6}, {0, 0, 0, 4096}, {kHidden, 0, 0, 5}}, 2},
        {"port 1 from entry 1", 0x000, 1,
         {{0, 0, 0, 5}, {0, 0, 0, 6}, {kHidden, 0, 0, 5}, {kHidden, 0, 0, 5}}, 2},
        {"NPAR-SD tags are high", 0x400, 0,
         {{0, 0x1018, 0, 0x00050000}, {0, 0, 0, 0x10000005}, {0, 0, 0, 0x00070000},
          {0, 0, 0, 0xFFFF0005}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(c.function, "eth0");
        sim::Family5Chip& chip = b.chip();
        chip.set_shared_feature(c.feature);
        // Without a large enough shmem2 the feature 0x400 would end in mode 0, and the check of
        // the mode below would stop the case.
        if (c.feature == 0x400) chip.set_shmem2(c.function & 1, sim::Family5Chip::Shmem2Words(340, 0));
        // The functions of a port are two numbers apart: 0, 2, 4 and 6 for port 0, and 1, 3, 5 and
        // 7 for port 1.
        for (unsigned i = 0; i < 4; ++i) chip.set_func_mf_config(c.function + 2 * i, c.entries[i]);
        u32 mf[6] = {};
        u32 ext[10] = {};
        get_mf_mode(a, mf, ext);
        ASSERT_NE(a->mf_mode, 0u);
        EXPECT_EQ(a->function_per_port, c.per_port);
    }
    // An entry that cannot be read leaves one function.
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    b.chip().set_func_mf_config(6, {0, 0, 0, 7, 0, 0});
    // The counting function is called directly here, so the mode that get_mf_mode() would have
    // decided is set by hand.
    a->mf_mode = 1;
    // Six words are read per entry, so 6 * 3 + 2 = 20 is the third word of function 6. Read in
    // full, that visible entry would make the count 4.
    b.FailRead(6 * 3 + 2);  // the fourth entry's third word
    get_vnics_per_port(a, b.chip().mf_cfg() + 36);
    EXPECT_EQ(a->function_per_port, 1u);
}

// A failed read leaves the caller's count as it was, so a caller has to set a default before the
// call.
TEST(Family5Shmem, TheVfCountIsWordFiveOfTheFunctionsEntry) {
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(1, "eth1");
    b.chip().set_func_mf_config(1, {0, 0, 0, 0, 0, 32});
    u32 count = 7;
    get_num_vf_vc(a, &count);
    EXPECT_EQ(count, 32u);
    count = 7;
    b.FailRead(1);  // shmem2 is absent: its register, then the shared-memory base
    get_num_vf_vc(a, &count);
    EXPECT_EQ(count, 7u);
}

TEST(Family5Shmem, LinkSpeedsOfTheMailbox) {
    // Bit 0 has to be set for any speed to be reported: 0x17 gives 20000 but 0x16 gives 0. Bits 1
    // to 4 select the speed, with several codes sharing one, as 0x03 and 0x05 do for 10. An
    // unlisted code gives 0, and so do high bits alone.
    const std::pair<u32, u32> cases[] = {
        {0x03, 10},    {0x05, 10},    {0x07, 100},   {0x09, 100},   {0x0B, 100},
        {0x0D, 1000},  {0x0F, 1000},  {0x11, 2500},  {0x13, 2500},  {0x15, 10000},
        {0x17, 20000}, {0x16, 0},     {0x19, 0},     {0x01, 0},     {0xFFFFFFE0, 0},
    };
    for (auto [word, mbps] : cases) EXPECT_EQ(LinkSpeedMbps(word), mbps) << std::hex << word;
}

namespace {

// A port whose shared memory and NVRAM both know it.
struct PermBench {
    // Each source of an address gets its own recognisable value, so the tests can tell from the
    // result where it was read.
    explicit PermBench(u32 rev = kRevM2, u8 function = 0, u32 override_reg = 0)
        : b(rev, Image()) {
        a = b.Port(function, "eth0");
        b.port().chip().set_reg(0xA720, override_reg);
        b.chip().set_shared_feature(0x100);  // single function
        b.chip().set_link_status(port, 0x15);
        sim::Family5Chip::OffloadAddresses addresses;
        addresses.iscsi_mac = {0, 0, 0x00, 0x10, 0x18, 0x11, 0x11, 0x11};
        addresses.fcoe_mac = {0, 0, 0x00, 0x10, 0x18, 0x22, 0x22, 0x22};
        addresses.wwpn = {0x20, 0x00, 0x00, 0x10, 0x18, 0x33, 0x33, 0x33};
        addresses.wwnn = {0x10, 0x00, 0x00, 0x10, 0x18, 0x44, 0x44, 0x44};
        b.chip().set_dev_info(0, addresses);
        // Port 1 differs from port 0 only in the last byte of its iSCSI address, 0x99 instead of
        // 0x11, which is enough to show whose block was used.
        addresses.iscsi_mac[7] = 0x99;
        b.chip().set_dev_info(1, addresses);
    }
    static sim::F5Image Image() {
        sim::F5Image image;
        for (unsigned path = 0; path < 2; ++path) {
            for (unsigned p = 0; p < 2; ++p) {
                // The last two bytes are the path and the port, so path 1, port 0 reads as
                // 001018700100.
                image.set_port_mac(path, p, {0x00, 0x10, 0x18, 0x70, static_cast<u8>(path),
                                             static_cast<u8>(p)});
            }
        }
        return image;
    }
    F5Bench b;
    ADAPTER* a = nullptr;
    u32 port = 0;
};

}  // namespace

TEST(Family5PermanentAddress, TheDriversAddressOnALaterKernel) {
    PermBench p;
    // Different from the NVRAM addresses of the bench, so the result can only have come from the
    // driver.
    p.b.m.drivers().port("eth0").permanent_mac = {0x00, 0x10, 0x18, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_OK);
    EXPECT_STREQ(p.a->adapter.permanent_mac_addr, "001018ABCDEF");
    EXPECT_EQ(p.a->phy_link_speed_mbps, 10000u);
    EXPECT_EQ(p.a->mf_mode, 0u);
    // Single function: the offload addresses of the device information block, port 0.
    EXPECT_EQ(Mac8(p.a->iscsi_mac_addr), "0000001018111111");
    EXPECT_EQ(Mac8(p.a->fcoe_mac_addr), "0000001018222222");
    EXPECT_EQ(Mac8(p.a->fcoe_wwn_port_name), "2000001018333333");
    EXPECT_EQ(Mac8(p.a->fcoe_wwn_node_name), "1000001018444444");
}

// On M2 and M3 the low bit of the function number is the path, and the port comes from the next
// bit in the cases with 0x3 in the register. On M1 function 1 is port 1 of path 0.
TEST(Family5PermanentAddress, WithAnUnreadableKernelTheNvramOrTheSharedMemory) {
    struct Case {
        const char* name;
        u32 rev;
        u8 function;
        u32 override_reg;
        const char* mac;
    };
    const Case cases[] = {
        {"path 0, port 0", kRevM2, 0, 0, "001018700000"},
        {"path 1, port 0", kRevM2, 1, 0, "001018700100"},
        {"path 1, port 1 (four ports)", kRevM2, 3, 0x3, "001018700101"},
        {"path 0, port 1 (four ports)", kRevM3, 2, 0x3, "001018700001"},
        {"M1, the second function", kRevM1, 1, 0, "001018700001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PermBench p(c.rev, c.function, c.override_reg);
        p.b.UnreadableKernel();
        EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_OK);
        EXPECT_STREQ(p.a->adapter.permanent_mac_addr, c.mac);
        // The last digit of the expected address is the port, so this checks that the offload
        // addresses were taken from that same port's block.
        EXPECT_EQ(p.a->iscsi_mac_addr[7], std::string(c.mac).back() == '1' ? 0x99 : 0x11);
    }
}

// The permanent address joins the low half of the entry's second word and its third word: 0x0210
// and 0x18C0FFEE give 021018C0FFEE. Each offload address is a pair of extended words, upper word
// first, starting at word 1 for iSCSI, 3 for FCoE, 5 for the port name and 7 for the node name.
TEST(Family5PermanentAddress, InMultiFunctionModeTheFunctionsEntryAndExtendedWords) {
    PermBench p(kRevM2, 1);
    p.b.UnreadableKernel();
    p.b.chip().set_shared_feature(0x300);
    p.b.chip().set_func_mf_config(1, {0, 0x0210, 0x18C0FFEE, 0, 0, 0});
    p.b.chip().set_func_ext_config(1, {0, 0xA1, 0xA2A3A4A5, 0xB1, 0xB2B3B4B5, 0xC1, 0xC2, 0xD1,
                                        0xD2, 0});
    EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_OK);
    EXPECT_EQ(p.a->mf_mode, 2u);
    EXPECT_STREQ(p.a->adapter.permanent_mac_addr, "021018C0FFEE");
    EXPECT_EQ(Mac8(p.a->iscsi_mac_addr), "000000A1A2A3A4A5");
    EXPECT_EQ(Mac8(p.a->fcoe_mac_addr), "000000B1B2B3B4B5");
    EXPECT_EQ(Mac8(p.a->fcoe_wwn_port_name), "000000C1000000C2");
    EXPECT_EQ(Mac8(p.a->fcoe_wwn_node_name), "000000D1000000D2");
}

TEST(Family5PermanentAddress, OnM1_5BothOffloadMacsComeFromTheEntry) {
    // The world-wide names are left alone.
    PermBench q(kRevM1_5, 0);
    q.b.UnreadableKernel();
    // Replaces the single-function setting of the bench; with the tag 5 written below this gives
    // mode 1.
    q.b.chip().set_shared_feature(0x000);
    q.b.chip().set_shmem_word(1712 + 308 + 36, 0);
    q.b.chip().set_shmem_word(1712 + 308 + 36 + 4, 0x0210);
    q.b.chip().set_shmem_word(1712 + 308 + 36 + 8, 0x18C0FFEE);
    q.b.chip().set_shmem_word(1712 + 308 + 36 + 12, 5);
    // A filling that no source on the bench contains, so the name is known to be untouched if it
    // is still there afterwards.
    std::memset(q.a->fcoe_wwn_port_name, 0x77, 8);
    EXPECT_EQ(Get83620PermMacAddr(q.a), TARVI_OK);
    EXPECT_EQ(q.a->mf_mode, 1u);
    EXPECT_STREQ(q.a->adapter.permanent_mac_addr, "021018C0FFEE");
    EXPECT_EQ(Mac8(q.a->iscsi_mac_addr), "0000021018C0FFEE");
    EXPECT_EQ(Mac8(q.a->fcoe_mac_addr), "0000021018C0FFEE");
    EXPECT_EQ(Mac8(q.a->fcoe_wwn_port_name), "7777777777777777");
}

TEST(Family5PermanentAddress, FailuresAnswerTheirCodes) {
    {
        sim::F5Image bad = PermBench::Image();
        bad.set_word(0, 0x669955AB);
        F5Bench b(kRevM2, bad);
        ADAPTER* a = b.Port(0, "eth0");
        // Single function is needed here: in multi-function mode the address would come from the
        // function's entry instead of the spoiled NVRAM.
        b.chip().set_shared_feature(0x100);
        b.UnreadableKernel();
        LogCapture log;
        EXPECT_EQ(Get83620PermMacAddr(a), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has("Get83620PermMacAddr: invalid EEPROM magic value\r\n"));
    }
    PermBench p(kRevM2, 2);
    p.b.UnreadableKernel();
    // A copy made before any call, so the change of NIC type at the end doesn't touch the adapter
    // used in between.
    ADAPTER before = *p.a;
    // The port cannot be placed: the first time, and when taken again before the NVRAM MAC.
    {
        LogCapture log;
        p.b.FailRead(0);
        EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(log.has("Get83620PermMacAddr: exit, failed to get portNum\n"));
    }
    p.b.m.clear_trace();
    ASSERT_EQ(Get83620PermMacAddr(p.a), TARVI_OK);
    const std::vector<u32> reads = p.b.RegisterReads();
    // The search skips the first read but the index is still counted from the start, as FailRead()
    // needs it. If there were no second read of 0xA720 the result would equal the number of reads,
    // which the next check rejects.
    const int second = static_cast<int>(std::find(reads.begin() + 1, reads.end(), 0xA720u) -
                                        reads.begin());
    ASSERT_LT(second, static_cast<int>(reads.size()));
    {
        LogCapture log;
        p.b.FailRead(second);
        EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(log.has("Get83620PermMacAddr: exit, function number not supported\n"));
    }
    {
        LogCapture log;
        // The third read of the call. It comes before the address is looked for, so an unreadable
        // mailbox fails the whole call and doesn't just leave the speed unset.
        p.b.FailRead(2);  // the link mailbox
        EXPECT_EQ(Get83620PermMacAddr(p.a), TARVI_REG_READ_FAILED);
        EXPECT_TRUE(log.has("Failed to read Shared Memory information\n"));
    }
    before.adapter.nic_type = NIC_TYPE_8364;
    EXPECT_EQ(Get83620PermMacAddr(&before), TARVI_NOT_SUPPORTED_NIC);
    // Each early return above has to release what the call had opened by then, so a new failure
    // path needs the same clean-up.
    EXPECT_EQ(p.b.m.open_mappings(), 0);
    EXPECT_EQ(p.b.m.open_descriptors(), 0);
}
