// Diag mode and the halting of the chip's two internal CPUs.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

// Commands of the trace that start with prefix.
int Count(const std::vector<std::string>& commands, const std::string& prefix) {
    int n = 0;
    // The match is tried at position 0 alone, so text further along a command does not count.
    for (const std::string& c : commands) n += c.rfind(prefix, 0) == 0;
    return n;
}

// Index of the first command that starts with prefix, or -1.
int First(const std::vector<std::string>& commands, const std::string& prefix) {
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    // As -1 is smaller than any index, a comparison of two positions with EXPECT_LT also passes
    // when the first command is missing. Callers that need it present check for >= 0 as well.
    return -1;
}

}  // namespace

TEST(DiagMode, FollowsTheDriversInformationFile) {
    DiagBench b;
    EXPECT_EQ(InDiagMode(b.a), 0);
    b.Suspend();
    EXPECT_EQ(InDiagMode(b.a), 1);
    // With the file gone after a successful Suspend(), the answer falls back to 0. A missing file
    // therefore counts as not being in diag mode rather than as an error.
    b.m.remove("/proc/net/nicinfo/eth0.info");
    EXPECT_EQ(InDiagMode(b.a), 0);
}

TEST(CpuHalt, TriesUntilTheCpuHaltsOrGivesUp) {
    struct Case {
        bool rx;
        // The number of the halt request that takes effect; -1 means that none does.
        int halt_after;
        u32 status;
        int tries;
    };
    const Case cases[] = {
        {true, 1, TARVI_OK, 1},
        {true, 5, TARVI_OK, 5},
        {true, -1, TARVI_RX_CPU_HALT_FAILED, 100},
        {false, 3, TARVI_OK, 3},
        {false, -1, TARVI_TX_CPU_HALT_FAILED, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.rx ? "rx " : "tx ") << c.halt_after);
        DiagBench b;
        // A reference, so that the settings reach the bench's own CPU model.
        sim::DiagChip::Cpu& cpu = c.rx ? b.diag().rx() : b.diag().tx();
        cpu.halt_after = c.halt_after;
        LogCapture log;
        const u64 before = b.m.now_us();
        EXPECT_EQ(c.rx ? HaltCPURx(b.a) : HaltCPUTx(b.a), c.status);
        // A CPU that does not halt is given up after exactly 100 requests.
        EXPECT_EQ(cpu.halt_requests, c.tries);
        EXPECT_EQ(cpu.halted, c.status == TARVI_OK);
        // A try that did not halt the CPU waits 1 ms.
        const int waits = c.status == TARVI_OK ? c.tries - 1 : c.tries;
        // Halting on the fifth try means four waits and 4000 us. Giving up means 100 waits, since
        // the last try is followed by one too.
        EXPECT_EQ(b.m.now_us() - before, 1000u * static_cast<u64>(waits));
        // The two CPUs have the same register layout 0x400 apart, so the suffixes 04 and 00 below
        // give 0x5004 and 0x5000 or 0x5404 and 0x5400.
        const std::string base = c.rx ? "0x50" : "0x54";
        // Both registers are written again on every try, not just on the first, so their counts
        // equal the number of tries.
        EXPECT_EQ(Count(b.Commands(), "REG_WR eth0 " + base + "04 0xffffffff"), c.tries);
        EXPECT_EQ(Count(b.Commands(), "REG_WR eth0 " + base + "00 0x00000400"), c.tries);
        if (c.status == TARVI_RX_CPU_HALT_FAILED) {
            EXPECT_TRUE(log.has("HaltCPURx() Cannot halt RX CPU"));
        }
        if (c.status == TARVI_TX_CPU_HALT_FAILED) {
            EXPECT_TRUE(log.has("HaltCPUTx() Cannot halt TX CPU"));
        }
    }
}

TEST(CpuHalt, AClockThatIsOffCountsAsHalted) {
    DiagBench b;
    b.diag().set_clock_disabled(true, true);
    // With these settings a real halt would fail, so TARVI_OK below can come from nothing but the
    // clock check.
    b.diag().rx().halt_after = -1;
    b.diag().tx().halt_after = -1;
    LogCapture log;
    EXPECT_EQ(HaltCPURx(b.a), TARVI_OK);
    EXPECT_EQ(HaltCPUTx(b.a), TARVI_OK);
    // The whole trace is compared: one clock read for each CPU and no halt request at all.
    EXPECT_EQ(b.Commands(), (std::vector<std::string>{"REG_RD eth0 0x74 = 0x00000c00",
                                                      "REG_RD eth0 0x74 = 0x00000c00"}));
    EXPECT_TRUE(log.has("HaltCPURx() K3_PCI_CLKCTRL_RXCPU_CLK_DISABLE"));
    EXPECT_TRUE(log.has("HaltCPUTx() K3_PCI_CLKCTRL_TXCPU_CLK_DISABLE"));
    // An unreadable clock register does not stop the halt.
    b.chip().regs().inject_fault(0x74, EIO);
    // The CPU still refuses to halt, so this status shows that the halt was really attempted once
    // the clock could not be read.
    EXPECT_EQ(HaltCPURx(b.a), TARVI_RX_CPU_HALT_FAILED);
}

TEST(CpuHalt, FastBootCounterOnTheChipsThatHaveIt) {
    for (u32 rev : {kChip8367, kChip8313, kChip8347, kChip8311, kChipYdral}) {
        SCOPED_TRACE(testing::Message() << std::hex << rev);
        // Suspend() is not called here, nor in the other halt tests: halting a CPU does not need
        // diag mode.
        DiagBench b({.chip_rev_id = rev});
        EXPECT_EQ(HaltCPURx(b.a), TARVI_OK);
        const bool has = rev == kChip8367 || rev == kChip8313 || rev == kChip8347;
        const int at = First(b.Commands(), "REG_WR eth0 0x6894 0x00000000");
        EXPECT_EQ(at >= 0, has);
        if (has) {
            // The counter has to be zeroed before the first write of the mode register, which is
            // the write that asks for the halt.
            EXPECT_LT(at, First(b.Commands(), "REG_WR eth0 0x5000"));
        }
    }
}

TEST(CpuHalt, AFailedAccessEndsWith28) {
    struct Case {
        u32 reg;
        sim::Access access;
        const char* text;
        // The fast boot case needs a chip that has the counter. On the 8311 the register is not
        // written, and the fault would not be met.
        u32 rev;
    };
    const Case cases[] = {
        {0x5004, sim::Access::Write, "HaltCPURx() K3RegWr() K3_RX_CPU_STATE failed", kChip8311},
        {0x5000, sim::Access::Write, "HaltCPURx() K3RegWr() K3_RX_CPU_MODE failed", kChip8311},
        {0x5004, sim::Access::Read, "HaltCPURx() K3_RX_CPU_STATE failed", kChip8311},
        {0x6894, sim::Access::Write, "HaltCPURx() K3RegWr() GRC_MISC_FASTBOOTPC failed", kChip8367},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DiagBench b({.chip_rev_id = c.rev});
        b.chip().regs().inject_fault(c.reg, EIO, 1, c.access);
        LogCapture log;
        EXPECT_EQ(HaltCPURx(b.a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has(c.text)) << log.text();
        // A failed write ends the function before the halt has taken effect. When the state read
        // fails, the halt request may already have gone out, so nothing is claimed for that case.
        if (c.access == sim::Access::Write) {
            EXPECT_FALSE(b.diag().rx().halted);
        }
    }
    DiagBench b;
    b.chip().regs().inject_fault(0x5404, EIO, 1, sim::Access::Read);
    LogCapture log;
    EXPECT_EQ(HaltCPUTx(b.a), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("HaltCPUTx() K3_TX_CPU_STATE failed"));
}

TEST(StopCpu, TransmitCpuFirstButNotOnThe8327Class) {
    for (u32 rev : {kChip8311, kChip8367, kChip8349, kChipYdral}) {
        SCOPED_TRACE(testing::Message() << std::hex << rev);
        DiagBench b({.chip_rev_id = rev});
        EXPECT_EQ(StopCPU(b.a), TARVI_OK);
        const std::vector<std::string> cmds = b.Commands();
        const bool has_tx = rev == kChip8311;
        // The short prefix covers the transmit CPU's whole register block, so on the other chips
        // not one of its registers may be touched.
        EXPECT_EQ(First(cmds, "REG_WR eth0 0x54") >= 0, has_tx);
        EXPECT_EQ(First(cmds, "REG_RD eth0 0x54") >= 0, has_tx);
        EXPECT_TRUE(b.diag().rx().halted);
        EXPECT_EQ(b.diag().tx().halted, has_tx);
        if (has_tx) {
            // Both positions are known to be valid here, because the presence of the transmit
            // writes was checked above.
            EXPECT_LT(First(cmds, "REG_WR eth0 0x5400"), First(cmds, "REG_WR eth0 0x5000"));
        }
        // The flash interface is unlocked after the halt, on the chips that need it (not 8311).
        const int unlock = First(cmds, "REG_WR eth0 0x7020 0x000000f0");
        EXPECT_EQ(unlock >= 0, rev != kChip8311);
        if (unlock >= 0) {
            EXPECT_GT(unlock, First(cmds, "REG_WR eth0 0x5000"));
        }
    }
}

TEST(StopCpu, AFailedHaltIsAnsweredAndStopsThere) {
    DiagBench b({.chip_rev_id = kChip8362});
    // The transmit CPU is halted first, so its failure must keep the receive CPU from being asked
    // and the flash interface from being unlocked.
    b.diag().tx().halt_after = -1;
    EXPECT_EQ(StopCPU(b.a), TARVI_TX_CPU_HALT_FAILED);
    EXPECT_EQ(b.diag().rx().halt_requests, 0);
    EXPECT_EQ(First(b.Commands(), "REG_WR eth0 0x7020"), -1);
}

TEST(StopCpu, Fibre8362WaitsBrieflyForAutonegotiation) {
    struct Case {
        int autoneg_reads;
        int memory_reads;
        bool warned;
    };
    // When three reads still show autonegotiation running, the fourth sees it finished, after 3 ms
    // of waiting. With -1 it does not finish, and the wait is given up after 30 reads.
    for (const Case& c : {Case{3, 4, false}, Case{-1, 30, true}}) {
        SCOPED_TRACE(c.autoneg_reads);
        DiagBench b({.chip_rev_id = kChip8362, .fibre = true});
        b.diag().autoneg_reads = c.autoneg_reads;
        LogCapture log;
        const u64 before = b.m.now_us();
        // Autonegotiation that is still running costs a warning but not the halt, so both cases
        // answer TARVI_OK.
        EXPECT_EQ(StopCPU(b.a), TARVI_OK);
        EXPECT_EQ(b.driver().memory_reads, static_cast<u64>(c.memory_reads));
        EXPECT_EQ(b.m.now_us() - before, 1000u * static_cast<u64>(c.warned ? 30 : 3));
        EXPECT_EQ(log.has("Warning: Autoneg process is still going on before halting CPU\r\n"),
                  c.warned);
        EXPECT_TRUE(b.diag().rx().halted);
    }
    // Copper 8362 parts do not wait.
    DiagBench b({.chip_rev_id = kChip8362});
    // A wait would run to its limit with this setting, so zero memory reads prove that the copper
    // part does not even look.
    b.diag().autoneg_reads = -1;
    EXPECT_EQ(StopCPU(b.a), TARVI_OK);
    EXPECT_EQ(b.driver().memory_reads, 0u);
}

TEST(ResetCpu, ResetsThenHalts) {
    {
        DiagBench b({.chip_rev_id = kChip8327});
        // Forces a second try, so that the check for sleeps below has a pause between tries to
        // rule out.
        b.diag().rx().halt_after = 2;
        EXPECT_EQ(ResetCPURx(b.a), TARVI_OK);
        EXPECT_EQ(b.diag().rx().resets, 1);
        EXPECT_TRUE(b.diag().rx().halted);
        const std::vector<std::string> cmds = b.Commands();
        // The reset has to precede the halt request. Both go to the same mode register, as the
        // values 1 and 0x400.
        EXPECT_LT(First(cmds, "REG_WR eth0 0x5000 0x00000001"),
                  First(cmds, "REG_WR eth0 0x5000 0x00000400"));
        EXPECT_GE(First(cmds, "REG_WR eth0 0x7020 0x000000f0"), 0);
        EXPECT_EQ(b.m.trace_of("sleep").size(), 0u);  // the tries come without a pause
    }
    {
        DiagBench b({.chip_rev_id = kChip8327});
        b.diag().rx().halt_after = -1;
        EXPECT_EQ(ResetCPURx(b.a), TARVI_RX_CPU_HALT_FAILED);
        // The limit is the same 100 tries as for HaltCPURx, though here they follow each other
        // without waits.
        EXPECT_EQ(b.diag().rx().halt_requests, 100);
    }
    {
        DiagBench b({.chip_rev_id = kChip8327});
        // With its clock off the receive CPU counts as halted and is not reset either.
        b.diag().set_clock_disabled(true, false);
        EXPECT_EQ(ResetCPURx(b.a), TARVI_OK);
        EXPECT_EQ(b.diag().rx().resets, 0);
    }
}
