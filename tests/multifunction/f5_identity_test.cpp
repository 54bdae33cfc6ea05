// Family 5 generations, the port identity of a function, the PCIe and capability refresh, and
// the port within the path.
#include "multifunction/f5_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "access/device_ids.h"
#include "f5_bench.h"
#include "support/log_capture.h"

namespace {

// All other fields are zero, so a test sets just the words that its predicate should look at.
ADAPTER Record(u32 nic_type, u32 chip_rev_id) {
    ADAPTER a{};
    a.adapter.nic_type = nic_type;
    a.chip_rev_id = chip_rev_id;
    return a;
}

}  // namespace

// M1x covers both M1 and M1_5; M2 and M3 are apart from it and from each other.
TEST(Family5Generation, EachTableNamesItsGenerationAndNoOther) {
    struct Case {
        std::span<const u16> ids;
        int m1, m1_5, m1x, m2, m3;
    };
    const Case cases[] = {
        {DEVICE_IDS_M1, 1, 0, 1, 0, 0},
        {DEVICE_IDS_M1_5, 0, 1, 1, 0, 0},
        {DEVICE_IDS_M2, 0, 0, 0, 1, 0},
        {DEVICE_IDS_M3, 0, 0, 0, 0, 1},
    };
    size_t total = 0;
    for (const Case& c : cases) {
        for (u16 id : c.ids) {
            SCOPED_TRACE(id);
            // The device id sits in the upper half. The 0x1234 below it shows that the lower half
            // has no part in the choice.
            const ADAPTER a = Record(NIC_TYPE_83620, u32{id} << 16 | 0x1234);
            EXPECT_EQ(IsM1(&a), c.m1);
            EXPECT_EQ(IsM1_5(&a), c.m1_5);
            EXPECT_EQ(IsM1x(&a), c.m1x);
            EXPECT_EQ(IsM2(&a), c.m2);
            EXPECT_EQ(IsM3(&a), c.m3);
            // Another family with the same chip number is no generation.
            const ADAPTER f4 = Record(NIC_TYPE_8364, u32{id} << 16);
            EXPECT_EQ(IsM1x(&f4) + IsM2(&f4) + IsM3(&f4), 0);
            ++total;
        }
    }
    // Guards the loop itself: a table that came out empty or shortened would otherwise pass
    // without testing anything.
    EXPECT_EQ(total, 18u);
    const ADAPTER none = Record(NIC_TYPE_83620, kRevUnknown);
    EXPECT_EQ(IsM1x(&none) + IsM2(&none) + IsM3(&none), 0);
}

TEST(Family5Generation, SfpAndSecondPhyFollowTheConfigurationWords) {
    struct Case {
        u32 rev, port_cfg, ext_phy, ext_phy2;
        int sfp, multi;
    };
    // The PHY type is in bits 8 to 15, so 0x0905 counts as 0x900. For the second PHY, 0xFF00 and 0
    // mean none, while 0x0300 and 0x1101 count. A second PHY does not depend on the first being
    // SFP, as the last row shows.
    const Case cases[] = {
        {kRevM3, 1u << 25, 0x0100, 0, 1, 0},   // an M3 SFP port
        {kRevM2, 1u << 25, 0x0100, 0, 0, 0},   // the port bit means it on M3 only
        {kRevM2, 0, 0x0905, 0xFF00, 1, 0},     // SFP PHY types 0x900, 0xA00, 0xF00
        {kRevM2, 0, 0x0A00, 0x0000, 1, 0},
        {kRevM2, 0, 0x0F01, 0x0300, 1, 1},     // a second PHY of a known kind
        {kRevM2, 0, 0x0800, 0x1101, 0, 1},
    };
    for (const Case& c : cases) {
        ADAPTER a = Record(NIC_TYPE_83620, c.rev);
        a.port_cfg_word = c.port_cfg;
        a.ext_phy_config = c.ext_phy;
        a.ext_phy2_config = c.ext_phy2;
        EXPECT_EQ(IsSFPInterface(&a), c.sfp) << std::hex << c.ext_phy;
        EXPECT_EQ(IsMultiPhy(&a), c.multi) << std::hex << c.ext_phy2;
    }
}

TEST(Family5PortIdentity, TheIdentityFieldsByGenerationSwapAndPortMode) {
    struct Case {
        const char* name;
        u32 rev;
        u8 function;
        u32 identity, spio, override_reg, mode_reg;
        u32 pf_id, path_id, ports, port_num;
        bool spio_read, mode_read;
    };
    // The low digit of the identity gives pf_id, not the PCI function: 0x10002 on function 3 gives
    // 2. A swap (0x8) flips pf_id on M1 and M1_5, but path_id on M2, where port_num stays 1. In
    // the override register bit 0 means valid and bit 1 four ports: 0x3 gives four, 0x1 gives two,
    // and with 0 the mode register decides on M2 and later.
    const Case cases[] = {
        {"M1", kRevM1, 1, 0x1, 0, 0, 0, 1, 0, 2, 1, true, false},
        {"M1 swapped", kRevM1, 1, 0x1, 0x8, 0, 0, 0, 0, 2, 0, true, false},
        {"M1_5 swapped", kRevM1_5, 0, 0x0, 0x8, 0, 0, 1, 0, 2, 1, true, false},
        {"M1_5", kRevM1_5, 0, 0x10006, 0, 0, 0, 0, 0, 2, 0, true, false},
        {"M2 swapped", kRevM2, 1, 0x10001, 0x8, 0, 0, 1, 0, 2, 1, true, true},
        {"M2", kRevM2, 3, 0x10002, 0, 0, 0, 2, 1, 2, 1, true, true},
        {"M3 ignores the swap", kRevM3, 3, 0x10003, 0x8, 0, 0, 3, 1, 2, 1, false, true},
        {"four ports by override", kRevM2, 1, 0x10001, 0, 0x3, 0, 1, 1, 4, 3, true, false},
        {"four ports by 0xA750", kRevM3, 2, 0x00002, 0, 0x0, 0x1, 2, 0, 4, 0, false, true},
        {"a valid override of two", kRevM3, 2, 0x00002, 0, 0x1, 0x1, 2, 0, 2, 0, false, false},
        {"no generation", kRevUnknown, 1, 0x10001, 0x8, 0, 0, 1, 1, 2, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F5Bench b(c.rev);
        ADAPTER* a = b.Port(c.function, "eth0", c.identity);
        sim::Family5Chip& chip = b.chip();
        sim::Chip& regs = b.port().chip();
        regs.set_reg(sim::Family5Chip::kSpioRegister, c.spio);
        regs.set_reg(sim::Family5Chip::kPort4OverrideRegister, c.override_reg);
        regs.set_reg(sim::Family5Chip::kPort4ModeRegister, c.mode_reg);
        // Slot 0 and slot 1 of the shared memory tell which slot was read; PHY type 0x1000
        // sets bit 0x1000, 0x1100 clears it.
        chip.set_port_config(0, 0xC0, 0x1000, 0x0300);
        // The two slots differ in each word, so a read from the wrong slot shows in the checks
        // below.
        chip.set_port_config(1, 0xC1, 0x1100, 0x0400);
        // Bit 0 is unrelated to the PHY type and must survive: 0x1001 is expected from slot 0 and
        // 0x1 from slot 1.
        a->supported_flag = 0x1;
        ASSERT_EQ(Identify83620Port(a), TARVI_OK);
        EXPECT_EQ(a->pf_id, c.pf_id);
        EXPECT_EQ(a->path_id, c.path_id);
        EXPECT_EQ(a->uMaxPhyPorts, c.ports);
        EXPECT_EQ(a->port_num, c.port_num);
        // The slot follows pf_id and not the PCI function: swapped M1 function 1 reads slot 0.
        const u32 slot = c.pf_id & 1;
        EXPECT_EQ(a->port_cfg_word, 0xC0 + slot);
        EXPECT_EQ(a->ext_phy_config, slot == 0 ? 0x1000u : 0x1100u);
        EXPECT_EQ(a->ext_phy2_config, slot == 0 ? 0x0300u : 0x0400u);
        EXPECT_EQ(a->supported_flag, slot == 0 ? 0x1001u : 0x1u);
        // A register that a generation does not need must not be read at all, and one that it
        // needs is read exactly once.
        EXPECT_EQ(regs.regs().reads(sim::Family5Chip::kSpioRegister), c.spio_read ? 1u : 0u);
        EXPECT_EQ(regs.regs().reads(sim::Family5Chip::kPort4ModeRegister), c.mode_read ? 1u : 0u);
    }
}

TEST(Family5PortIdentity, AReadFailingAtEachStepAnswers98AndKeepsWhatWasWritten) {
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(1, "eth0", 0x10001);
    b.chip().set_port_config(1, 0xC1, 0x0200, 0x0400);
    // RegisterReads goes through the whole trace, so earlier entries must be gone before the call
    // that sets the reference order.
    b.m.clear_trace();
    ASSERT_EQ(Identify83620Port(a), TARVI_OK);
    const std::vector<u32> reads = b.RegisterReads();
    const u32 shmem = b.chip().shmem();
    // The mode register 0xA750 is read because the override is not valid here. The last three
    // reads are slot 1 of the shared memory: the port configuration, the first PHY word and the
    // second PHY word, in that order.
    ASSERT_EQ(reads, (std::vector<u32>{0x450000, 0xA720, 0xA750, 0xA2B4, 0xA4FC, shmem + 800,
                                       shmem + 836, shmem + 812}));
    // What each step has written when the read after it fails.
    struct Written {
        u32 pf_id, ports, port_num, port_cfg, ext_phy, flag;
    };
    // A pattern that none of the steps would write to these numbers, so a field still holding it
    // was not reached.
    constexpr u32 S = 0x5A5A5A5A;
    // Row n is the state when read n fails. The port count waits for read 2, so it is still unset
    // in rows 0 to 2, and port_num needs reads 3 and 4 too, so it first appears in row 5.
    const Written expect[] = {
        {S, S, S, S, S, S},          {1, S, S, S, S, S},          {1, S, S, S, S, S},
        {1, 2, S, S, S, S},          {1, 2, S, S, S, S},          {1, 2, 1, S, S, S},
        {1, 2, 1, 0xC1, S, S},       {1, 2, 1, 0xC1, 0x200, S | 0x1000},
    };
    for (int step = 0; step < static_cast<int>(reads.size()); ++step) {
        SCOPED_TRACE(step);
        // Each step works on a copy, so what an earlier step wrote cannot hide a missing write.
        ADAPTER r = *a;
        r.pf_id = r.uMaxPhyPorts = r.port_num = r.port_cfg_word = r.ext_phy_config = S;
        r.supported_flag = S;
        LogCapture log;
        b.FailRead(step);
        EXPECT_EQ(Identify83620Port(&r), TARVI_REG_READ_FAILED);
        EXPECT_EQ(r.pf_id, expect[step].pf_id);
        EXPECT_EQ(r.uMaxPhyPorts, expect[step].ports);
        EXPECT_EQ(r.port_num, expect[step].port_num);
        EXPECT_EQ(r.port_cfg_word, expect[step].port_cfg);
        EXPECT_EQ(r.ext_phy_config, expect[step].ext_phy);
        EXPECT_EQ(r.supported_flag, expect[step].flag);
        // The identity word is read by another route than the registers after it, hence the
        // different message with the same code 98.
        EXPECT_TRUE(log.has(step == 0 ? "Identify83620Port() DoNicIOCTL() failed(98)\r\n"
                                      : "Identify83620Port() ReadVtcReg() failed(98)\r\n"));
    }
    EXPECT_EQ(b.m.open_mappings(), 0);
}

TEST(Family5PortIdentity, ThePortWithinThePathAndTheShmem2Base) {
    struct Case {
        u32 rev;
        u8 function;
        u32 override_reg;
        u32 port;
    };
    // With four ports on M2, function 2 is port 1 of its path and function 1 is port 0, as bit 1
    // counts; bit 0 is the path. The override is set to four ports for M1 and M1_5 too, to show
    // that it has no effect there.
    const Case cases[] = {
        {kRevM1, 1, 0x3, 1},  // M1x: the function's low bit, no register read
        {kRevM1_5, 2, 0x3, 0},
        {kRevM2, 2, 0x3, 1},  // four ports: bit 1 of the function
        {kRevM2, 1, 0x3, 0},
        {kRevM2, 2, 0x1, 0},  // two ports: always 0
    };
    for (const Case& c : cases) {
        F5Bench b(c.rev);
        ADAPTER* a = b.Port(c.function, "eth0");
        b.port().chip().set_reg(sim::Family5Chip::kPort4OverrideRegister, c.override_reg);
        // Neither 0 nor 1, so a port left unwritten would be noticed.
        u32 port = 7;
        EXPECT_EQ(DEV83620_get_port_num(a, &port), 0u);
        EXPECT_EQ(port, c.port) << c.rev << " " << int{c.function};
        EXPECT_EQ(DEV83620_PATH_NUM(a), IsM1x(a) ? 0u : c.function & 1u);
    }
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    u32 port = 7;
    b.FailRead(0);
    // The error is told by the return value alone: the port is set to 0, which is also a valid
    // port, so callers must check the result.
    EXPECT_EQ(DEV83620_get_port_num(a, &port), 0xFFFFFFFFu);
    EXPECT_EQ(port, 0u);

    // The two paths have a register each: 0xA460 for path 0 and 0xA464 for path 1.
    b.port().chip().set_reg(0xA460, 0x100000);
    b.port().chip().set_reg(0xA464, 0x180000);
    u32 base = 9;
    a->path_id = 1;
    EXPECT_EQ(GetShmemBase2(a, &base), TARVI_OK);
    EXPECT_EQ(base, 0x180000u);
    a->path_id = 0;
    EXPECT_EQ(GetShmemBase2(a, &base), TARVI_OK);
    EXPECT_EQ(base, 0x100000u);
    b.FailRead(0);
    EXPECT_EQ(GetShmemBase2(a, &base), TARVI_REG_READ_FAILED);
    EXPECT_EQ(base, 0u);
    // M1_5 has no second shared-memory base. Setting base to 9 again proves that this refusal
    // clears it as well, since the failure before had left it 0.
    a->chip_rev_id = kRevM1_5;
    base = 9;
    EXPECT_EQ(GetShmemBase2(a, &base), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(base, 0u);
}

TEST(Family5DriverInfo, ThePcieLinkIdentityAndCapabilitiesOfThePort) {
    struct Case {
        u32 link;
        u32 speed, width;
    };
    // Speed comes from bits 16 and up in steps of 25, and width from bits 20 and up as a code: 1,
    // 2, 4, 8 and 16 lanes give 3, 4, 5, 6 and 8. So (2 << 16) | (4 << 20) gives 50 and 5. A lane
    // count of 3 has no code, and the width keeps its earlier 77.
    const Case cases[] = {
        {(1u << 16) | (1u << 20), 25, 3},  {(2u << 16) | (2u << 20), 50, 4},
        {(2u << 16) | (4u << 20), 50, 5},  {(3u << 16) | (8u << 20), 75, 6},
        {(2u << 16) | (16u << 20), 50, 8}, {(1u << 16) | (3u << 20), 25, 77},  // kept
    };
    for (const Case& c : cases) {
        F5Bench b(kRevM2);
        ADAPTER* a = b.Port(1, "eth0", 0x10001);
        b.port().chip().set_reg(sim::Family5Chip::kPcieLinkRegister, c.link);
        b.chip().set_port_status(1, 0xFFFF0180);  // bits 6-8: 0x180
        a->pcie_width = 77;
        // Starts with all bits set, so the check shows exactly which capabilities this port loses:
        // together 0x1270, leaving 0xFFFFED8F.
        a->supported_flag = 0xFFFFFFFF;
        EXPECT_EQ(ReadW62QmdDrvInfo(nullptr, a, 0), TARVI_OK);
        EXPECT_EQ(a->pcie_speed, c.speed);
        EXPECT_EQ(a->pcie_width, c.width);
        EXPECT_EQ(a->port_num, 1u);
        EXPECT_EQ(a->supported_flag, 0xFFFFFFFFu & ~0x10u & ~0x20u & ~0x200u & ~0x40u & ~0x1000u);
    }
    // A failure of the link read, of the identification, or of the capability word.
    F5Bench b(kRevM2);
    ADAPTER* a = b.Port(0, "eth0");
    // Read 0 is the link register and reads 1 to 8 belong to Identify83620Port, so 1 fails inside
    // it and 9 and 10 fail after it. The log message tells the two cases apart, although the code
    // is the same.
    for (int step : {0, 1, 9, 10}) {
        LogCapture log;
        b.FailRead(step);
        EXPECT_EQ(ReadW62QmdDrvInfo(nullptr, a, 0), TARVI_REG_READ_FAILED) << step;
        EXPECT_EQ(log.has("ReadW62QmdDrvInfo() Identify83620Port() failed(98)\r\n"),
                  step == 1) << step;
        EXPECT_EQ(log.has("ReadW62QmdDrvInfo() ReadVtcReg() failed(98)\r\n"), step != 1) << step;
    }
}
