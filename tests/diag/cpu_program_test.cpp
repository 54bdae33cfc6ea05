// The CPU test: the chip's image loaded where its CPUs run it, the CPUs started, their reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "diag/engine.h"
#include "diag_bench.h"
#include "support/log_capture.h"

namespace {

// The -1 for a missing command sorts before every real index, so an order check with EXPECT_LT
// proves something only if the first command is known to be there.
int First(const std::vector<std::string>& commands, const std::string& prefix) {
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Counts the commands that begin with prefix, so a prefix without a value takes in every access of
// that kind to the register.
int Count(const std::vector<std::string>& commands, const std::string& prefix) {
    int n = 0;
    for (const std::string& c : commands) n += c.rfind(prefix, 0) == 0;
    return n;
}

// Tells which of the chip's two address spaces a loaded word is looked up in: the registers or the
// internal memory.
enum class Where { RegisterSpace, NicMemory };

// The three loaded sections of the exported image are at base + the low 16 bits of their load
// address, word for word.
void ExpectLoaded(sim::Chip& chip, const uint32_t* image, Where where, u32 base) {
    // The header holds a triple of offset, load address and length for each section, from word 4
    // on: words 4 to 6, 7 to 9 and 10 to 12. Offsets and lengths are in bytes, hence the divisions
    // by 4 below.
    for (u32 s = 0; s < 3; ++s) {
        const u32 offset = image[4 + 3 * s];
        const u32 load = image[5 + 3 * s];
        const u32 length = image[6 + 3 * s];
        for (u32 i = 0; i < length / 4; ++i) {
            // With a load address of 0x08000000 and a base of 0x30000, word 2 is expected at
            // 0x30008.
            const u32 at = base + (load & 0xFFFF) + 4 * i;
            const u32 got = where == Where::NicMemory ? chip.memory().get(at) : chip.reg(at);
            // A failed ASSERT leaves this helper at the first wrong word instead of reporting
            // thousands, but the calling test goes on.
            ASSERT_EQ(got, image[offset / 4 + i]) << "section " << s << " word " << i;
        }
    }
}

// The test and the programs share this word with the firmware, so the test saves it first and
// writes it back at the end.
constexpr u32 kMailbox = 0xC00;

// The mailbox word as the chip shows it now.
u32 Mailbox(sim::Chip& chip) {
    u32 v = 0;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(chip.memory().read(kMailbox, v));
    return v;
}

}  // namespace

TEST(CpuTest, EachChipClassLoadsItsImageWhereItRuns) {
    struct Case {
        const char* what;
        u32 rev;
        const uint32_t* image;
        u32 image_words;
        Where where;
        // Whether the transmit CPU is loaded and started too. Where it is false, none of its
        // registers may be touched.
        bool tx;
        const char* text;
    };
    const Case cases[] = {
        {"general", kChip8311, cpu_tst_code, 2203, Where::RegisterSpace, true, nullptr},
        {"8349", kChip8349, cpu_tst_code_8349, 2279, Where::RegisterSpace, false,
         "K3diagTestCPU() 8349 NIC\r\n"},
        {"8327", kChip8327, cpu_tst_code_8327, 2279, Where::NicMemory, false,
         "K3diagTestCPU() 8327 NIC\r\n"},
        {"Ydral, of the 8327 class", kChipYdral, cpu_tst_code_8327, 2279, Where::NicMemory,
         false, "K3diagTestCPU() 8327 NIC\r\n"},
        {"8313", kChip8313, cpu_tst_code_GM, 2279, Where::NicMemory, false,
         "K3diagTestCPU() Garloch/Mira NIC\r\n"},
        {"8347", kChip8347, cpu_tst_code_GM, 2279, Where::NicMemory, false,
         "K3diagTestCPU() Garloch/Mira NIC\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.chip_rev_id = c.rev});
        b.Suspend();
        // Read before the test runs, as the value that must stand there again afterwards.
        const u32 mailbox = Mailbox(b.chip());
        LogCapture log;
        const u64 before = b.m.now_us();
        EXPECT_EQ(K3diagTestCPU(b.a), TARVI_OK) << log.text();
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text));
        }
        EXPECT_TRUE(log.has("Begin cpu test"));
        if (c.where == Where::NicMemory) {
            // Chips that run from internal memory get the image at 0x10000 there. The others get
            // it through register space, at 0x30000 for the receive CPU and 0x34000 for the
            // transmit CPU.
            ExpectLoaded(b.chip(), c.image, Where::NicMemory, 0x10000);
        } else {
            ExpectLoaded(b.chip(), c.image, Where::RegisterSpace, 0x30000);
        }
        if (c.tx) ExpectLoaded(b.chip(), c.image, Where::RegisterSpace, 0x34000);
        // Started at the image's entry, the receive CPU first.
        EXPECT_EQ(b.chip().reg(0x501C), c.image[3]);
        EXPECT_EQ(b.diag().rx().starts, 1);
        EXPECT_TRUE(b.diag().rx().loaded);
        EXPECT_EQ(b.diag().tx().starts, c.tx ? 1 : 0);
        const std::vector<std::string> cmds = b.Commands();
        if (c.tx) {
            EXPECT_EQ(b.chip().reg(0x541C), c.image[3]);
            // Writing 0 to the mode register releases the halted CPU, so the order of these two
            // writes is the order of the starts.
            EXPECT_LT(First(cmds, "REG_WR eth0 0x5000 0x00000000"),
                      First(cmds, "REG_WR eth0 0x5400 0x00000000"));
        } else {
            EXPECT_EQ(First(cmds, "REG_WR eth0 0x54"), -1);
            EXPECT_EQ(First(cmds, "REG_RD eth0 0x54"), -1);
        }
        // The memory arbiter is touched on the 8349 alone.
        EXPECT_EQ(First(cmds, "REG_RD eth0 0x4000") >= 0, c.rev == kChip8349);
        if (c.rev == kChip8349) {
            // The value is printed with eight digits, so a leading 1 means that bit 28 is set and
            // bits 29 to 31 are clear.
            EXPECT_GE(First(cmds, "REG_WR eth0 0x4000 0x1"), 0);  // bit 28 set
        }
        // Ydral runs the same image from the same place as the 8327, yet its receive CPU is not
        // reset.
        EXPECT_EQ(b.diag().rx().resets, c.rev == kChip8327 ? 1 : 0);
        // The firmware's mailbox word written back as it was; the programs used it.
        EXPECT_EQ(b.chip().memory().writes(kMailbox), 1u);
        // Together with the single write counted above, this shows that the word was saved and
        // restored, not merely left alone.
        EXPECT_EQ(b.chip().memory().get(kMailbox), mailbox);
        EXPECT_GE(b.m.now_us() - before, 250000u);
    }
}

TEST(CpuTest, TheOldestChipLeavesTheMacModeBitsOff) {
    DiagBench b({.chip_rev_id = kChip8356});
    b.Suspend();
    // 0xC8FF becomes 0x80FF, so bits 14 and 11 are cleared and the other bits survive. Writing a
    // fixed value would lose them.
    b.chip().set_reg(0x400, 0x0000C8FF);
    EXPECT_EQ(K3diagTestCPU(b.a), TARVI_OK);
    EXPECT_EQ(b.RegisterCommands(0x400).back(), "REG_WR eth0 0x400 0x000080ff");
}

TEST(CpuTest, AnImageThatIsNotRightTouchesNothing) {
    const std::span<const u32> good(cpu_tst_code, 2203);
    // Returns a changed copy, so the exported image stays intact for the other cases.
    auto damaged = [&](size_t word, u32 value) {
        std::vector<u32> v(good.begin(), good.end());
        v[word] = value;
        return v;
    };
    std::vector<std::vector<u32>> images;
    images.push_back(damaged(0, 0x45901012));   // the magic
    // The text starts at byte 76 and would now end at 76 + 8768 = 8844, while the image has 2203 *
    // 4 = 8812 bytes.
    images.push_back(damaged(6, 8688 + 80));    // the text runs past the image
    images.push_back(damaged(12, 31));          // part of a word
    // Added in 32 bits, this offset and a length of 16 or more wrap round to a small number, so a
    // bounds check on the plain sum would let it pass.
    images.push_back(damaged(10, 0xFFFFFFF0));  // a data offset beyond it
    const std::span<const u32> header = good.first(10);
    // Ten words end before the third section's triple, which takes words 10 to 12. The length has
    // to be checked before those words are read.
    images.emplace_back(header.begin(), header.end());  // shorter than its header
    for (const auto& image : images) {
        DiagBench b;
        b.Suspend();
        // Suspend() leaves entries of its own, which would spoil the check for an empty trace.
        b.m.clear_trace();
        LogCapture log;
        EXPECT_EQ(TestCpuImage(b.a, image), TARVI_CPU_IMAGE_INVALID);
        EXPECT_TRUE(log.has("Invalid CPU code"));
        EXPECT_TRUE(b.m.trace().empty());  // not even the information file
    }
    DiagBench b;  // before diag mode is asked
    // The bench is not suspended, yet the bad image is what gets reported: the image is checked
    // before the mode. The good image on the next line gets as far as the mode check.
    EXPECT_EQ(TestCpuImage(b.a, damaged(0, 0)), TARVI_CPU_IMAGE_INVALID);
    EXPECT_EQ(K3diagTestCPU(b.a), TARVI_NOT_IN_DIAG_MODE);
    EXPECT_TRUE(b.Commands().empty());
}

TEST(CpuTest, AProgramsReportDecides) {
    struct Case {
        const char* what;
        bool rx;
        // The number of the poll on which the program's report is there.
        int finish_after;
        // What the program reports; 0 means that it passed.
        u16 code;
        u32 status;
    };
    // The limit is 100 polls, so the cases of 100 and 101 stand on either side of it.
    const Case cases[] = {
        {"receive CPU reports an error", true, 3, 0x0007, TARVI_RX_CPU_TEST_FAILED},
        {"transmit CPU reports an error", false, 3, 0x0102, TARVI_TX_CPU_TEST_FAILED},
        {"receive CPU on its last poll", true, 100, 0, TARVI_OK},
        {"receive CPU one poll too late", true, 101, 0, TARVI_RX_CPU_TEST_FAILED},
        {"transmit CPU never reports", false, 1000, 0, TARVI_TX_CPU_TEST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b;
        b.Suspend();
        const u32 mailbox = Mailbox(b.chip());
        // The other CPU keeps its defaults and passes, so the status can be put down to the one
        // changed here.
        sim::DiagChip::Cpu& cpu = c.rx ? b.diag().rx() : b.diag().tx();
        cpu.finish_after = c.finish_after;
        cpu.code = c.code;
        LogCapture log;
        EXPECT_EQ(K3diagTestCPU(b.a), c.status);
        // The mailbox is restored exactly once, also when a program fails or does not report.
        EXPECT_EQ(b.chip().memory().writes(kMailbox), 1u);
        EXPECT_EQ(b.chip().memory().get(kMailbox), mailbox);
        // Polling ends with the report or at the limit: 3 gives 3 polls, while 101 and 1000 both
        // give 100.
        const int polls = c.finish_after < 100 ? c.finish_after : 100;
        EXPECT_EQ(Count(b.Commands(), c.rx ? "REG_RD eth0 0x5034" : "REG_RD eth0 0x5434"), polls);
        if (c.rx) {
            // The receive CPU's program counter is shown while it runs.
            EXPECT_EQ(Count(b.Commands(), "REG_RD eth0 0x501c"),
                      c.finish_after <= 100 ? polls - 1 : polls);
            EXPECT_TRUE(log.has("K3diagTestCPU() RXCPU PC 0x08000000\r\n"));
        }
        // A receive CPU that fails ends the test before the transmit CPU is started.
        if (c.rx && c.status != TARVI_OK) {
            EXPECT_EQ(b.diag().tx().starts, 0);
        }
    }
}

TEST(CpuTest, AProgramStartedWhereNothingWasLoadedNeverReports) {
    std::vector<u32> image(cpu_tst_code, cpu_tst_code + 2203);
    // The text section is 8688 / 4 = 2172 words from word 19 on. The header is left as it was, so
    // the image still passes its checks and is loaded.
    for (size_t i = 19; i < 19 + 8688 / 4; ++i) image[i] = 0;  // an empty text section
    DiagBench b;
    b.Suspend();
    const u64 before = b.m.now_us();
    EXPECT_EQ(TestCpuImage(b.a, image), TARVI_RX_CPU_TEST_FAILED);
    // The CPU was started, but the model did not find the program where it was to run.
    EXPECT_FALSE(b.diag().rx().loaded);
    EXPECT_EQ(Count(b.Commands(), "REG_RD eth0 0x5034"), 100);
    // The 100 polls are 1 ms apart, so giving up takes at least 100 ms.
    EXPECT_GE(b.m.now_us() - before, 100u * 1000u);
}

TEST(CpuTest, FailuresAndWhatTheyRestore) {
    struct Case {
        const char* what;
        u32 rev;
        bool memory;  // a fault of internal memory, else of a register
        u32 at;
        sim::Access access;
        u32 status;
        const char* text;
        // Whether the mailbox word is written back after the failure. The failures of section
        // loads and of the polls restore it, while those of setting a program counter do not.
        bool restored;
    };
    const Case cases[] = {
        {"mailbox unreadable", kChip8311, true, 0xC00, sim::Access::Read, TARVI_DRIVER_IO_FAILED,
         "K3diagTestCPU() K3MemRd() failed", false},
        {"mailbox not restored", kChip8311, true, 0xC00, sim::Access::Write,
         TARVI_TX_CPU_TEST_FAILED, "K3diagTestCPU() K3MemWr() failed", false},
        {"a section into register space", kChip8311, false, 0x30100, sim::Access::Write,
         TARVI_CPU_IMAGE_INVALID, "K3diagTestCPU() WriteCpuMemBlk() failed", true},
        {"a section into internal memory", kChip8327, true, 0x10100, sim::Access::Write,
         TARVI_CPU_IMAGE_INVALID, "K3diagTestCPU() WriteCpuMemBlk8327() failed", true},
        {"the transmit CPU's counter", kChip8311, false, 0x541C, sim::Access::Write,
         TARVI_DRIVER_IO_FAILED, "K3diagTestCPU() K3RegWr() K3_TX_CPU_PC failed", false},
        {"the receive CPU's start", kChip8311, false, 0x501C, sim::Access::Write,
         TARVI_DRIVER_IO_FAILED, "K3diagTestCPU() K3RegWr() K3_RX_CPU_PC failed", false},
        {"the receive CPU's breakpoint", kChip8311, false, 0x5034, sim::Access::Read,
         TARVI_DRIVER_IO_FAILED, "K3diagTestCPU() K3_RX_CPU_HARDWARE_BP failed", true},
        {"the receive CPU's counter", kChip8311, false, 0x501C, sim::Access::Read,
         TARVI_DRIVER_IO_FAILED, "K3diagTestCPU() K3_RX_CPU_PC failed", true},
        {"the transmit CPU's breakpoint", kChip8311, false, 0x5434, sim::Access::Read,
         TARVI_DRIVER_IO_FAILED, "K3diagTestCPU() K3_TX_CPU_HARDWARE_BP failed", true},
        {"the memory arbiter unreadable", kChip8349, false, 0x4000, sim::Access::Read,
         TARVI_REG_READ_FAILED, "K3diagTestCPU() MEMARBITER_MODE failed", false},
        {"the memory arbiter unwritable", kChip8349, false, 0x4000, sim::Access::Write,
         TARVI_REG_WRITE_FAILED, "K3diagTestCPU() K3RegWr() MEMARBITER_MODE failed", false},
        {"the MAC mode unreadable", kChip8356, false, 0x400, sim::Access::Read,
         TARVI_REG_READ_FAILED, "K3diagTestCPU() MAC_CTRL_REG_MODE failed", false},
        {"the MAC mode unwritable", kChip8356, false, 0x400, sim::Access::Write,
         TARVI_REG_WRITE_FAILED, "K3diagTestCPU() K3RegWr() MAC_CTRL_REG_MODE failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagBench b({.chip_rev_id = c.rev});
        b.Suspend();
        // Register space and internal memory have separate fault lists, and the same number can be
        // an address in both.
        if (c.memory) {
            b.chip().memory().inject_fault(c.at, EIO, 1, c.access);
        } else {
            b.chip().regs().inject_fault(c.at, EIO, 1, c.access);
        }
        LogCapture log;
        EXPECT_EQ(K3diagTestCPU(b.a), c.status);
        EXPECT_TRUE(log.has(c.text)) << log.text();
        const u64 mailbox_writes = b.chip().memory().writes(kMailbox);
        // The case whose write-back itself fails has restored false, but the attempt is still
        // counted as a write. It is the one case here with TARVI_TX_CPU_TEST_FAILED, which is why
        // that status also expects 1.
        EXPECT_EQ(mailbox_writes, c.restored || c.status == TARVI_TX_CPU_TEST_FAILED ? 1u : 0u);
    }
}

TEST(CpuTest, AHaltThatFailsIsAnsweredAsItIs) {
    DiagBench b;
    b.Suspend();
    b.diag().tx().halt_after = -1;
    // The code of the failed halt is passed on unchanged, not turned into one of the CPU test's
    // own.
    EXPECT_EQ(K3diagTestCPU(b.a), TARVI_TX_CPU_HALT_FAILED);
    // The halt comes before the mailbox is written and before either CPU is started, so there is
    // nothing to put back.
    EXPECT_EQ(b.chip().memory().writes(kMailbox), 0u);
    EXPECT_EQ(b.diag().rx().starts, 0);
}
