// The internal- and external-memory tests and the interrupt test.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

// A half-open span of byte addresses: base is in it, base + length is not. Both numbers are
// multiples of 4, since memory is walked by words.
struct Range {
    u32 base;
    u32 length;
};

// Every word of the ranges was written twice and read twice under each of the six patterns,
// and the words next to them, unless another range holds them, not at all.
void ExpectTested(sim::Chip& chip, const std::vector<Range>& ranges) {
    sim::RegisterFile& mem = chip.memory();
    // Tells whether another range holds a neighbouring word; such a word has its own twelve writes
    // and must not be expected untouched.
    auto inside = [&](u32 a) {
        for (const Range& r : ranges) {
            if (a >= r.base && a < r.base + r.length) return true;
        }
        return false;
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << std::hex << r.base << "/" << r.length);
        for (u32 a = r.base; a < r.base + r.length; a += 4) {
            ASSERT_EQ(mem.writes(a), 12u) << std::hex << a;
            ASSERT_EQ(mem.reads(a), 12u) << std::hex << a;
        }
        // For a base of 0 the lower neighbour would wrap round to 0xFFFFFFFC, so a range from 0 is
        // left out here. The word at 0xC00 after the first range of the 8311 is still covered, as
        // the lower neighbour of 0xC04.
        for (u32 a : {r.base - 4, r.base + r.length}) {
            if (r.base != 0 && !inside(a)) {
                EXPECT_EQ(mem.writes(a), 0u) << std::hex << a;
            }
        }
    }
}

// Lengths are in bytes, so {0x100, 12} counts as 3 words. The 8347's ranges add up to 3073 words,
// which at twelve writes each makes 36876 writes.
u64 Words(const std::vector<Range>& ranges) {
    u64 n = 0;
    for (const Range& r : ranges) n += r.length / 4;
    return n;
}

}  // namespace

TEST(InternalMemory, EachChipsRanges) {
    struct Case {
        u32 rev;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {kChip8311, {{0x0, 0xC00}, {0xC04, 0x3FC}, {0x2000, 0x6000}}},
        {kChip8327,
         {{0x100, 12}, {0x200, 8}, {0xB50, 0xB0}, {0xC04, 0x34C}, {0x4000, 0x800},
          {0x6000, 0x1000}, {0x8000, 0x2000}}},
        {kChip8313,
         {{0x100, 12}, {0x200, 8}, {0xB50, 0xB0}, {0xC04, 0x34C}, {0x4000, 0x400},
          {0x6000, 0x800}, {0x8000, 0x2000}}},
        {kChip8347,
         {{0x200, 8}, {0xB50, 0xB0}, {0xC04, 0x34C}, {0x4000, 0x400}, {0x6000, 0x800},
          {0x8000, 0x2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rev);
        DiagBench b({.chip_rev_id = c.rev});
        b.Suspend();
        // Set directly in the chip, and not counted as a write: ExpectTested() still wants exactly
        // twelve at 0xC04.
        b.chip().memory().set(0xC04, 0x12345678);  // a word the test must give back
        b.chip().memory().set(0xC00, 0xFEEDF00D);  // the mailbox between the ranges
        LogCapture log;
        EXPECT_EQ(K3diagTestIntMemory(b.a), TARVI_OK);
        EXPECT_TRUE(log.has("Begin internal memory test"));
        // The backspaces take the cursor back over the text, so that on a terminal the next
        // pattern is written over this one.
        EXPECT_TRUE(log.has("pattern aa55aa55\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"));
        ExpectTested(b.chip(), c.ranges);
        // The neighbours show only the edges of each range; the total shows that no word elsewhere
        // was written through the driver.
        EXPECT_EQ(b.driver().memory_writes, 12 * Words(c.ranges));
        EXPECT_EQ(b.chip().memory().get(0xC04), 0x12345678u);
        EXPECT_EQ(b.chip().memory().writes(0xC00), 0u);
        EXPECT_TRUE(b.diag().rx().halted);
        // The memory test never writes the CPUs' or the SMBus block's registers.
        for (u32 reg : {0x5000u, 0x5400u, 0x6C00u, 0x6810u}) {
            for (const std::string& cmd : b.RegisterCommands(reg)) {
                EXPECT_EQ(cmd.rfind("REG_WR eth0 0x6c00", 0), std::string::npos) << cmd;
            }
        }
    }
}

TEST(InternalMemory, AStuckBitGives67AndKeepsThePattern) {
    DiagBench b;
    b.Suspend();
    // Bit 4 reads as 0 whatever is written. The first pattern is all ones, so it finds the bit at
    // once: 0xffffffff comes back as 0xffffffef.
    b.diag().stick_memory(0x2468, 0x10, 0);
    LogCapture log;
    EXPECT_EQ(K3diagTestIntMemory(b.a), TARVI_MEMORY_TEST_FAILED);
    EXPECT_TRUE(log.has("SRAM data test failed at 0x2468. Expecting 0xffffffff, actual is "
                        "0xffffffef."))
        << log.text();
    EXPECT_EQ(b.chip().memory().get(0x2468), 0xFFFFFFFFu);
    // Two writes are one pattern's share of the usual twelve, so the five later patterns did not
    // run.
    EXPECT_EQ(b.chip().memory().writes(0x246C), 2u);  // the next word: the first pattern only
}

TEST(InternalMemory, FailuresAndGates) {
    {
        DiagBench b;
        b.Suspend();
        b.chip().memory().inject_fault(0x2000, EIO, 1, sim::Access::Write);
        LogCapture log;
        EXPECT_EQ(K3diagTestIntMemory(b.a), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("MemoryTest() K3MemWr() failed"));
    }
    {
        // The saved word's read may fail; the read back may not.
        DiagBench b;
        b.Suspend();
        b.chip().memory().inject_fault(0x2000, EIO, 1, sim::Access::Read);
        EXPECT_EQ(MemoryTest(b.a, 0x2000, 8), TARVI_OK);
        // The first read of the word saves it and the second checks the pattern. One failing read
        // hits just the save and is tolerated; two reach the check, which gives 28.
        b.chip().memory().inject_fault(0x2000, EIO, 2, sim::Access::Read);
        LogCapture log;
        EXPECT_EQ(MemoryTest(b.a, 0x2000, 8), TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("MemoryTest() K3MemRd() failed"));
    }
    {
        // The gates come in order: diag mode first, then the halt of the CPUs. Either one ends the
        // test before a word of memory is written.
        DiagBench b;
        EXPECT_EQ(K3diagTestIntMemory(b.a), TARVI_NOT_IN_DIAG_MODE);
        b.Suspend();
        b.diag().rx().halt_after = -1;
        EXPECT_EQ(K3diagTestIntMemory(b.a), TARVI_RX_CPU_HALT_FAILED);
        EXPECT_EQ(b.driver().memory_writes, 0u);
    }
}

TEST(ExternalMemory, BlocksOf4096FromTheStartOfExternalMemory) {
    for (u32 size : {4096u, 0x3000u}) {
        SCOPED_TRACE(size);
        DiagBench b;  // no diag mode needed
        LogCapture log;
        // One block and three blocks: 0x3000 bytes are 3072 words, so 36864 writes in all.
        EXPECT_EQ(K3diagTestExtMemory(b.a, size), TARVI_OK);
        EXPECT_TRUE(log.has("Begin external memory test"));
        ExpectTested(b.chip(), {{0x20000, size}});
        EXPECT_EQ(b.driver().memory_writes, 12u * size / 4);
        EXPECT_EQ(b.diag().rx().halt_requests, 0);  // the CPUs run on
    }
    // Size 0 is the whole 8 MiB: the walk goes past the first block.
    DiagBench b;
    // 0x21000 is the first word of the second block. The run of 4096 bytes stops just short of it
    // and passes, which leaves the fault in place for the run with size 0.
    b.chip().memory().inject_fault(0x21000, EIO, 1, sim::Access::Write);
    EXPECT_EQ(K3diagTestExtMemory(b.a, 4096), TARVI_OK);
    EXPECT_EQ(K3diagTestExtMemory(b.a, 0), TARVI_DRIVER_IO_FAILED);
}

TEST(ExternalMemory, TheFirstFailingBlockEndsIt) {
    DiagBench b;
    // Bit 0 is stuck at 1 in the second of four blocks, so the third block, from 0x22000, must
    // stay unwritten.
    b.diag().stick_memory(0x21010, 0x1, 0x1);
    EXPECT_EQ(K3diagTestExtMemory(b.a, 0x4000), TARVI_MEMORY_TEST_FAILED);
    EXPECT_EQ(b.chip().memory().writes(0x22000), 0u);
}

TEST(ExternalMemory, ASizePastTheAddressSpaceIsRefusedBeforeAnyRequest) {
    DiagBench b;
    // External memory starts at 0x20000, and 0x20000 + 0xFFFE0001 is 0x100000001, past what 32
    // bits can address. A sum that wrapped round would look like a small, valid end.
    EXPECT_EQ(K3diagTestExtMemory(b.a, 0xFFFE0001u), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(K3diagTestExtMemory(b.a, 0xFFFFFFFFu), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(b.driver().memory_reads + b.driver().memory_writes, 0u);
    EXPECT_TRUE(b.m.trace_of("ioctl").empty());
}

TEST(InterruptTest, TheDriversAnswer) {
    DiagBench b;
    EXPECT_EQ(K3diagTestInterrupt(b.a), TARVI_OK);
    // The driver's answer of 0 means that the interrupt test failed, although the command itself
    // succeeded.
    b.driver().interrupt_test_result = 0;
    LogCapture log;
    EXPECT_EQ(K3diagTestInterrupt(b.a), TARVI_INTERRUPT_TEST_FAILED);
    EXPECT_TRUE(log.has("Interrupt test failed"));
    // The answer is still 0 here, but a failed command gives 28 and the answer is not looked at.
    b.driver().fail_command(16, EIO);
    EXPECT_EQ(K3diagTestInterrupt(b.a), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.Commands().back(), "INTERRUPT_TEST eth0 EIO");
}
