// The control-register test and the MII register test.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag/reg_tables.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

// The PHY's write lines, "wr 0x01 0x00 0x0400" and the like.
std::vector<std::string> PhyWrites(const sim::Phy& phy) {
    // Reads are left out and the order is kept, so the tests can compare the whole sequence or
    // just its end. The search at position 0 is a prefix test.
    std::vector<std::string> out;
    for (const std::string& l : phy.log) {
        if (l.rfind("wr ", 0) == 0) out.push_back(l);
    }
    return out;
}

}  // namespace

// Each chip must pick its own table, pass, and end with the values it had before. kChipYdral
// shares the 8327's table and its text.
TEST(RegisterTest, EveryTablesChipPassesAndKeepsItsRegisters) {
    struct Case {
        u32 rev;
        const char* text;
        size_t rows;
    };
    const Case cases[] = {
        {kChip8367, "K3diagTestRegisters() 8367\r\n", 164},
        {kChip8313, "K3diagTestRegisters() 8313\r\n", 197},
        {kChip8347, "K3diagTestRegisters() 8347\r\n", 163},
        {kChip8327, "K3diagTestRegisters() 8327\r\n", 123},
        {kChipYdral, "K3diagTestRegisters() 8327\r\n", 123},
        {kChip8311, "K3diagTestRegisters() korrin3\r\n", 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DiagBench b({.chip_rev_id = c.rev});
        b.Suspend();
        // Taken in table order before the test; the loop below walks the same table, so before[i]
        // belongs to the row it is compared with.
        std::vector<u32> before;
        for (const RegTestRow& r : b.diag().table()) before.push_back(b.chip().reg(r.offset));
        // Pinning the row count catches a wrong or shortened table, which the loop over its own
        // rows would not notice.
        ASSERT_EQ(b.diag().table().size(), c.rows);
        LogCapture log;
        EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_OK) << log.text();
        EXPECT_TRUE(log.has(c.text));
        EXPECT_TRUE(log.has("Begin reg test"));
        size_t i = 0;
        for (const RegTestRow& r : b.diag().table()) {
            // Each register written 0, its masks and its saved value.
            EXPECT_EQ(b.RegisterCommands(r.offset).size(), 6u) << std::hex << r.offset;
            EXPECT_EQ(b.chip().reg(r.offset), before[i++]) << std::hex << r.offset;
        }
        EXPECT_TRUE(b.diag().rx().halted);
    }
}

// Breaks one bit and expects the test to name the register, the wanted value and the one found,
// put the saved value back and stop there.
TEST(RegisterTest, ABitThatMisbehavesFailsTheTestWithItsText) {
    struct Case {
        const char* what;
        u32 reg;
        bool stuck;  // else read-only bits that take writes
        u32 bits;
        u32 value;
        // Used as a printf format. Only the read-only text has places for numbers, because its
        // values depend on what the chip holds.
        const char* text;
    };
    // The general table's rows {0x400, 0, 0x007FFF8C} and {0xC80, 0xFFFFFFFF, 0}.
    const Case cases[] = {
        {"stuck at 0", 0x400, true, 0x4, 0,
         "Register test 2 failed at 0x400. Expecting read-write value of 0x7fff8c. The actual is "
         "0x7fff88."},
        {"stuck at 1", 0x400, true, 0x4, 0x4,
         "Register test 1 failed at 0x400. Expecting read-write value of 0x0. The actual is 0x4."},
        {"read-only taking writes", 0xC80, false, 0xFF, 0,
         "Register test failed at 0xc80. Expecting read-only value of 0x%x. The actual is 0x%x."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.chip_rev_id = kChip8311});
        b.Suspend();
        if (c.stuck) {
            b.diag().stick(c.reg, c.bits, c.value);
        } else {
            b.diag().leak(c.reg, c.bits);
        }
        u32 saved = 0;
        // Read after the bit is broken, so a stuck bit is already in the value. The test saves the
        // register in this same state, and the restore line below must match it.
        ASSERT_TRUE(b.chip().regs().read(c.reg, saved));  // as the chip shows it
        LogCapture log;
        EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_REGISTER_TEST_FAILED);
        char text[200];
        // Writing 0 to a read-only register whose low eight bits take writes clears just those, so
        // the actual value is saved & ~0xFF. The two other texts have no places for the arguments,
        // which printf then ignores.
        std::snprintf(text, sizeof text, c.text, saved, saved & ~c.bits);
        EXPECT_TRUE(log.has(text)) << log.text();
        // The saved value is written back, and no register after it is tested.
        const std::vector<std::string> writes = b.RegisterCommands(c.reg);
        ASSERT_FALSE(writes.empty());
        char restore[64];
        std::snprintf(restore, sizeof restore, "REG_WR eth0 0x%x 0x%08x", c.reg, saved);
        EXPECT_EQ(writes.back(), restore);
        // 0x5D8C stands for the rows still to come: no command for it means the test stopped at
        // the bad register.
        EXPECT_TRUE(b.RegisterCommands(0x5D8C).empty());
    }
}

TEST(RegisterTest, AFailedAccessGives28) {
    for (sim::Access access : {sim::Access::Read, sim::Access::Write}) {
        DiagBench b({.chip_rev_id = kChip8311});
        b.Suspend();
        // The fault hits a single access to 0x1400, once as a read and once as a write; the log
        // text tells which of the two failed.
        b.chip().regs().inject_fault(0x1400, EIO, 1, access);
        LogCapture log;
        EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has(access == sim::Access::Read
                                ? "K3diagTestRegisters() K3RegRd() failed"
                                : "K3diagTestRegisters() K3RegWr() failed"));
    }
}

// On this chip the PHY is isolated first (0x0400 to register 0) and reset last (0x8000 to register
// 0). Once isolated it must be reset on each way out, or it would stay cut off, and the result of
// the test must survive a reset that succeeds.
TEST(RegisterTest, TheCopperPhyOfLaterChipsIsIsolatedAndResetAtEveryEnd) {
    enum class End { Passed, Mismatch, HaltFailed, AccessFailed, ResetFailed };
    for (End end : {End::Passed, End::Mismatch, End::HaltFailed, End::AccessFailed,
                    End::ResetFailed}) {
        SCOPED_TRACE(static_cast<int>(end));
        DiagBench b({.chip_rev_id = kChip8362});
        b.Suspend();
        u32 want = TARVI_OK;
        switch (end) {
            case End::Passed: break;
            case End::Mismatch:
                b.diag().stick(0x400, 0x4, 0);
                want = TARVI_REGISTER_TEST_FAILED;
                break;
            case End::HaltFailed:
                // This CPU does not halt however long the test waits, so the test ends between the
                // isolation and the first register.
                b.diag().tx().halt_after = -1;
                want = TARVI_TX_CPU_HALT_FAILED;
                break;
            case End::AccessFailed:
                b.chip().regs().inject_fault(0x2400, EIO);
                want = TARVI_DRIVER_IO_FAILED;
                break;
            case End::ResetFailed:
                // Register 0 is written twice, isolation and then reset. Letting one write pass
                // makes the reset fail, and 28 replaces what would have been a pass.
                b.phy().inject_fault(0, EIO, 1, sim::Access::Write, 1);  // the second write
                want = TARVI_DRIVER_IO_FAILED;
                break;
        }
        EXPECT_EQ(K3diagTestRegisters(b.a), want);
        const std::vector<std::string> want_writes =
            end == End::ResetFailed
                ? std::vector<std::string>{"wr 0x01 0x00 0x0400"}
                : std::vector<std::string>{"wr 0x01 0x00 0x0400", "wr 0x01 0x00 0x8000"};
        // The failed reset is not in the PHY's log, so the isolation stands alone in that case.
        EXPECT_EQ(PhyWrites(b.phy()), want_writes);
    }
    // A failed isolation ends the test before anything else.
    DiagBench b({.chip_rev_id = kChip8362});
    b.Suspend();
    // The first write to register 0 fails, so the PHY was not isolated and there is nothing to
    // undo; no CPU is asked to halt.
    b.phy().inject_fault(0, EIO, 1, sim::Access::Write);
    LogCapture log;
    EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("K3diagTestRegisters() K3PhyWr() failed"));
    EXPECT_EQ(b.diag().rx().halt_requests, 0);
}

TEST(RegisterTest, NoPhyAccessOnFibreOrOlderChips) {
    // Each port fails one condition: the first is a later chip but on fibre, the second is copper
    // but an older chip. The whole log must be empty, reads included.
    for (DiagPort p : {DiagPort{.chip_rev_id = kChip8362, .fibre = true},
                       DiagPort{.chip_rev_id = kChip8311}}) {
        DiagBench b(p);
        b.Suspend();
        EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_OK);
        EXPECT_TRUE(b.phy().log.empty());
    }
}

// The mode is checked before anything else, so the driver gets no command and the PHY is neither
// isolated nor reset.
TEST(RegisterTest, OutsideDiagModeNothingIsTouched) {
    DiagBench b;
    EXPECT_EQ(K3diagTestRegisters(b.a), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_EQ(K3diagTestMii(b.a), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_TRUE(b.Commands().empty());
    EXPECT_TRUE(b.phy().log.empty());
}

TEST(MiiTest, PassesAndResetsThePhy) {
    DiagBench b;
    b.Suspend();
    // Kept for the comparison at the end. Register 0 is not compared, since the closing reset
    // writes to it.
    const auto regs = b.phy().regs;
    LogCapture log;
    const u64 before = b.m.now_us();
    EXPECT_EQ(K3diagTestMii(b.a), TARVI_OK) << log.text();
    EXPECT_TRUE(log.has("Begin mii reg test"));
    EXPECT_GE(b.m.now_us() - before, 1000000u);  // a second before the CPUs stop
    EXPECT_TRUE(b.diag().rx().halted);
    const std::vector<std::string> writes = PhyWrites(b.phy());
    // Five rows, registers 0x04, 0x05, 0x07, 0x10 and 0x1F, with three writes each make 15, and
    // the reset is the 16th.
    ASSERT_EQ(writes.size(), 16u);  // three writes per row, then the reset
    EXPECT_EQ(writes.back(), "wr 0x01 0x00 0x8000");
    for (u32 reg : {0x04u, 0x05u, 0x07u, 0x10u, 0x1Fu}) EXPECT_EQ(b.phy().regs[reg], regs[reg]);
}

TEST(MiiTest, FibreAnswers36WithoutThePhy) {
    DiagBench b({.fibre = true});
    // Diag mode is entered first, so that the refusal comes from the fibre and not from the mode.
    b.Suspend();
    LogCapture log;
    EXPECT_EQ(K3diagTestMii(b.a), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("K3diagTestMii() MII test is not supported for fiber"));
    EXPECT_TRUE(b.phy().log.empty());
    // The PHY's log shows what reached the PHY; this shows that no MII request was even sent to
    // the driver.
    for (const std::string& request : b.m.trace_of("ioctl")) {
        EXPECT_NE(request.rfind("SIOCGMII", 0), 0u) << request;
    }
}

TEST(MiiTest, AStuckBitGives66AndEveryEndResetsThePhy) {
    {
        DiagBench b;
        b.Suspend();
        // Bit 0 is held at 0, so the mask 0x3fbf reads back as 0x3fbe. The write of 0 before it
        // passes, which is why the second check reports it.
        b.phy().stick(0x10, 0x0001, 0);
        LogCapture log;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_MII_TEST_FAILED);
        EXPECT_TRUE(log.has("MII register test 2 failed at 0x10. Expecting read-write value of "
                            "0x3fbf. The actual is 0x3fbe."))
            << log.text();
        const std::vector<std::string> writes = PhyWrites(b.phy());
        ASSERT_GE(writes.size(), 2u);
        // The order matters: the register gets its saved value, here 0, before the PHY is reset.
        EXPECT_EQ(writes[writes.size() - 2], "wr 0x01 0x10 0x0000");  // the saved value back
        EXPECT_EQ(writes.back(), "wr 0x01 0x00 0x8000");
    }
    {
        DiagBench b;
        b.Suspend();
        // Bit 0 is set and refuses writes, so after the write of 0 it still reads 1 and the first
        // check fails.
        b.phy().read_only[0x1F] = 0x0001;  // a read-write bit that does not take writes
        b.phy().regs[0x1F] = 0x0001;
        LogCapture log;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_MII_TEST_FAILED);
        EXPECT_TRUE(log.has("MII register test 1 failed at 0x1f. Expecting read-write value of "
                            "0x0. The actual is 0x1."));
    }
    {
        DiagBench b;
        b.Suspend();
        // With no read-only bits left, the write of 0 goes through and 0xc1e1 becomes 0x0, which a
        // read-only register must not show.
        b.phy().read_only[0x05] = 0;  // the partner's abilities take writes
        LogCapture log;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_MII_TEST_FAILED);
        EXPECT_TRUE(log.has("MII register test failed at 0x5. Expecting read-only value of "
                            "0xc1e1. The actual is 0x0."));
    }
    for (sim::Access access : {sim::Access::Read, sim::Access::Write}) {
        DiagBench b;
        b.Suspend();
        // Register 0x07 is in the middle of the table, so the rows before it have passed; the
        // reset must still be the last write.
        b.phy().inject_fault(0x07, EIO, 1, access);
        LogCapture log;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has(access == sim::Access::Read ? "K3diagTestMii() K3PhyRd() failed"
                                                        : "K3diagTestMii() K3PhyWr() failed"));
        EXPECT_EQ(PhyWrites(b.phy()).back(), "wr 0x01 0x00 0x8000");
    }
    {
        DiagBench b;
        b.Suspend();
        b.diag().rx().halt_after = -1;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_RX_CPU_HALT_FAILED);
        // The CPU does not halt and no row is tested, yet the PHY is reset all the same; the
        // halt's error remains the result.
        EXPECT_EQ(PhyWrites(b.phy()), std::vector<std::string>{"wr 0x01 0x00 0x8000"});
    }
    {
        // A failed reset turns a pass into 28.
        DiagBench b;
        b.Suspend();
        // No row of the table is register 0, so its first write is the closing reset and the fault
        // leaves all the rows untouched.
        b.phy().inject_fault(0x00, EIO, 1, sim::Access::Write);
        LogCapture log;
        EXPECT_EQ(K3diagTestMii(b.a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("K3diagTestMii() K3PhyWr() failed"));
    }
}
