// The CPU test: a small test program loaded into the chip's CPUs, started, and waited for
// until it reports in its hardware-breakpoint register.
#include <span>

#include "access/chip.h"
#include "access/regs.h"
#include "diag/cpu_images.h"
#include "diag/engine.h"
#include "diag/registers.h"
#include "platform/platform.h"

namespace {

// Bits 23-16 of this value are 0x0B, not the 0xAA of a finished program. Written before a CPU
// starts, it keeps a result left from an earlier run from being taken for the new one.
constexpr u32 kBreakpointPreset = 0x000BEEF0;
constexpr u32 kDoneMask = 0x00FF0000;
constexpr u32 kDone = 0x00AA0000;
constexpr u32 kErrorMask = 0x0000FFFF;
constexpr u32 kPolls = 100;
constexpr u32 kMacModeClear = 0x4800;
constexpr u32 kMemArbiterCpu = 0x10000000;

// The image of the adapter's chip.
std::span<const u32> ChooseImage(const ADAPTER* adapter) {
    // The order of the checks matters: LoadImage allows for a chip that is both 8349 and 8327
    // class, so 8349 has to be asked before 8327 to get its own image.
    if (Is8313(adapter) || Is8347(adapter)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() Garloch/Mira NIC\r\n");
        return CpuImageGM();
    }
    if (Is8349(adapter)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() 8349 NIC\r\n");
        return CpuImage8349();
    }
    if (Is8327(adapter)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() 8327 NIC\r\n");
        return CpuImage8327();
    }
    return CpuImageGeneral();
}

// The words are a view into the caller's image, not a copy, so the image must outlive the section.
struct Section {
    std::span<const u32> words;
    u32 load;
};

// The three loaded sections of an image, when its magic is right and each section lies inside
// it in whole words.
bool LoadedSections(std::span<const u32> image, Section (&sections)[3]) {
    // The size is checked first, since the magic and the header words read below exist only in an
    // image of at least 19 words.
    if (image.size() < CPU_IMAGE_HEADER_WORDS || image[0] != CPU_IMAGE_MAGIC) return false;
    const u64 bytes = u64{image.size()} * 4;
    const u32 at[3] = {CPU_IMAGE_TEXT, CPU_IMAGE_RODATA, CPU_IMAGE_DATA};
    for (int i = 0; i < 3; ++i) {
        const u32 offset = image[at[i]];
        const u32 load = image[at[i] + 1];
        const u32 length = image[at[i] + 2];
        // The sum is made in 64 bits: offset 0xFFFFFFFC with length 8 would wrap to 4 in 32 bits
        // and pass. An end equal to the image size is allowed; in the 8812-byte image the data
        // section starts at 8780 and its 32 bytes end exactly there.
        if (offset % 4 != 0 || length % 4 != 0 || u64{offset} + length > bytes) return false;
        // Offsets and lengths are in bytes but the span counts words: text at byte 76 with 8688
        // bytes becomes 2172 words from word 19.
        sections[i] = {image.subspan(offset / 4, length / 4), load};
    }
    return true;
}

// A register write of the start sequence; false (logged) when it fails.
bool Write(ADAPTER* adapter, u32 offset, u32 value, const char* failed) {
    if (K3RegWr(adapter, offset, value)) return true;
    LogMsg(TARVI_LOG_DIAG, "%s", failed);
    return false;
}

// Waits for the program on one CPU: 0 finished without error, 28 an unreadable register, or
// failed (72, 73). pc is the program-counter register to show while waiting (0: none).
u32 AwaitProgram(ADAPTER* adapter, u32 breakpoint, u32 pc, const char* bp_failed,
                 const char* pc_failed, u32 failed) {
    u32 value = 0;
    u32 i = 0;
    for (; i < kPolls; ++i) {
        if (!K3RegRd(adapter, breakpoint, &value)) {
            LogMsg(TARVI_LOG_DIAG, "%s", bp_failed);
            return TARVI_DRIVER_IO_FAILED;
        }
        // Only bits 23-16 decide whether the program has finished; its error code is looked at
        // after the loop.
        if ((value & kDoneMask) == kDone) break;
        // The counter is read for the log alone, yet a failed read still ends the wait with an
        // error.
        if (pc != 0) {
            u32 counter = 0;
            if (!K3RegRd(adapter, pc, &counter)) {
                LogMsg(TARVI_LOG_DIAG, "%s", pc_failed);
                return TARVI_DRIVER_IO_FAILED;
            }
            LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() RXCPU PC 0x%08lX\r\n",
                   static_cast<unsigned long>(counter));
        }
        (void)plat::usleep(1000);
    }
    // 0x00AA0000 passes, while 0x00AA0003 is a finished program reporting error 3 and gives the
    // failed code. The poll count is tested as well because a program that never finishes may
    // leave the low bits zero.
    if (i == kPolls || (value & kErrorMask) != 0) return failed;
    return TARVI_OK;
}

// Loads the sections where the chip's CPUs run them and, outside the 8327 class, presets the
// transmit CPU. 0, 28, 98, 99, or 69 when a section could not be written.
u32 LoadImage(ADAPTER* adapter, const Section (&sections)[3], u32 entry, bool class8327,
              bool is8349) {
    // On the 8349 the arbiter bit is set before any section is written. It is added to the mode
    // read back, so the other bits keep their values.
    if (is8349) {
        u32 mode = 0;
        if (!K3RegRd(adapter, MEMARBITER_MODE, &mode)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() MEMARBITER_MODE failed");
            return TARVI_REG_READ_FAILED;
        }
        if (!K3RegWr(adapter, MEMARBITER_MODE, mode | kMemArbiterCpu)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() K3RegWr() MEMARBITER_MODE failed");
            return TARVI_REG_WRITE_FAILED;
        }
    }
    // A load address is reduced to its offset within the CPU's memory. In the general image the
    // read-only data loads at 0x080021F0, so it goes to the scratch base plus 0x21F0.
    auto low16 = [](u32 address) { return address & 0xFFFF; };
    // These chips take the sections through internal-memory writes, in a single copy; the others,
    // 8349 included, take them through register space.
    if (class8327 && !is8349) {
        for (const Section& s : sections) {
            if (!WriteCpuMemBlk8327(adapter, s.words, K3_8327_CPU_MEMORY + low16(s.load))) {
                LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() WriteCpuMemBlk8327() failed");
                return TARVI_CPU_IMAGE_INVALID;
            }
        }
        return TARVI_OK;
    }
    const u32 bases[2] = {K3_RX_CPU_SCRATCH, K3_TX_CPU_SCRATCH};
    // Of the 8327 class only the 8349 reaches this point, and it gets the receive CPU's copy
    // alone.
    const int cpus = class8327 ? 1 : 2;
    for (int c = 0; c < cpus; ++c) {
        for (const Section& s : sections) {
            if (!WriteCpuMemBlk(adapter, s.words, bases[c] + low16(s.load))) {
                LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() WriteCpuMemBlk() failed");
                return TARVI_CPU_IMAGE_INVALID;
            }
        }
    }
    if (class8327) return TARVI_OK;
    // The transmit CPU is still halted from StopCPU. Its program counter and breakpoint are set
    // here, but RunPrograms lets it go only after the receive CPU has passed.
    if (!Write(adapter, K3_TX_CPU_PC, entry, "K3diagTestCPU() K3RegWr() K3_TX_CPU_PC failed")) {
        return TARVI_DRIVER_IO_FAILED;
    }
    (void)plat::usleep(50000);
    if (!Write(adapter, K3_TX_CPU_HARDWARE_BP, kBreakpointPreset,
               "K3diagTestCPU() K3RegWr() K3_TX_CPU_HARDWARE_BP failed")) {
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

// The run of the loaded programs once the firmware mailbox is saved: 0 or the failure code,
// and *restore whether the mailbox word is to be written back for it.
u32 RunPrograms(ADAPTER* adapter, const Section (&sections)[3], u32 entry, bool* restore) {
    const bool class8327 = Is8327(adapter) != 0;
    const bool is8349 = Is8349(adapter) != 0;
    *restore = false;
    // Both CPUs must stand still before loading, because the sections overwrite the memory they
    // run from.
    if (const u32 status = StopCPU(adapter); status != TARVI_OK) return status;
    if (Is8356(adapter)) {
        u32 mode = 0;
        if (!K3RegRd(adapter, MAC_CTRL_REG_MODE, &mode)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() MAC_CTRL_REG_MODE failed");
            return TARVI_REG_READ_FAILED;
        }
        if (!K3RegWr(adapter, MAC_CTRL_REG_MODE, mode & ~kMacModeClear)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() K3RegWr() MAC_CTRL_REG_MODE failed");
            return TARVI_REG_WRITE_FAILED;
        }
    }
    u32 status = LoadImage(adapter, sections, entry, class8327, is8349);
    if (status != TARVI_OK) {
        *restore = status == TARVI_CPU_IMAGE_INVALID;
        return status;
    }
    // Done after loading and before the program counter is set. The result is ignored, so a CPU
    // that did not halt here shows up only in the steps that follow.
    if (Is8327Only(adapter)) (void)ResetCPURx(adapter);

    if (!Write(adapter, K3_RX_CPU_PC, entry, "K3diagTestCPU() K3RegWr() K3_RX_CPU_PC failed")) {
        return TARVI_DRIVER_IO_FAILED;
    }
    (void)plat::usleep(50000);
    // The chained writes stop at the first failure. Mode 0 drops the halt and starts the CPU, so
    // it has to come last, once the breakpoint is preset and the state cleared.
    if (!Write(adapter, K3_RX_CPU_HARDWARE_BP, kBreakpointPreset,
               "K3diagTestCPU() K3RegWr() K3_RX_CPU_HARDWARE_BP failed") ||
        !Write(adapter, K3_RX_CPU_STATE, 0xFFFFFFFFu,
               "K3diagTestCPU() K3RegWr() K3_RX_CPU_STATE failed") ||
        !Write(adapter, K3_RX_CPU_MODE, 0, "K3diagTestCPU() K3RegWr() K3_RX_CPU_MODE failed")) {
        return TARVI_DRIVER_IO_FAILED;
    }
    *restore = true;
    status = AwaitProgram(adapter, K3_RX_CPU_HARDWARE_BP, K3_RX_CPU_PC,
                          "K3diagTestCPU() K3_RX_CPU_HARDWARE_BP failed",
                          "K3diagTestCPU() K3_RX_CPU_PC failed", TARVI_RX_CPU_TEST_FAILED);
    // The transmit program runs only when the receive program passed and the chip is outside the
    // 8327 class.
    if (status != TARVI_OK || class8327) return status;

    *restore = false;
    if (!Write(adapter, K3_TX_CPU_STATE, 0xFFFFFFFFu,
               "K3diagTestCPU() K3RegWr() K3_TX_CPU_STATE failed") ||
        !Write(adapter, K3_TX_CPU_MODE, 0, "K3diagTestCPU() K3RegWr() K3_TX_CPU_MODE failed")) {
        return TARVI_DRIVER_IO_FAILED;
    }
    *restore = true;
    return AwaitProgram(adapter, K3_TX_CPU_HARDWARE_BP, 0,
                        "K3diagTestCPU() K3_TX_CPU_HARDWARE_BP failed", nullptr,
                        TARVI_TX_CPU_TEST_FAILED);
}

}  // namespace

// Register addresses advance by 4 for each word. A failure stops the copy and leaves the words
// already written in place; an empty span writes nothing and answers 1.
int WriteCpuMemBlk(ADAPTER* adapter, std::span<const u32> words, u32 start) {
    u32 address = start;
    for (u32 word : words) {
        if (!K3RegWr(adapter, address, word)) {
            LogMsg(TARVI_LOG_DIAG, "WriteCpuMemBlk() K3RegWr() failed");
            return 0;
        }
        address += 4;
    }
    return 1;
}

int WriteCpuMemBlk8327(ADAPTER* adapter, std::span<const u32> words, u32 start) {
    u32 address = start;
    for (u32 word : words) {
        if (!K3MemWr(adapter, address, word)) {
            LogMsg(TARVI_LOG_DIAG, "WriteCpuMemBlk8327() K3MemWr() failed");
            return 0;
        }
        address += 4;
    }
    return 1;
}

u32 K3diagTestCPU(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestCPU");
    if (Is8327Only(adapter)) LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() real 8327 NIC\r\n");
    return TestCpuImage(adapter, ChooseImage(adapter));
}

// Checks the image, then diag mode, then saves the firmware mailbox word, and only then lets
// RunPrograms stop the CPUs, load and start them. The mailbox is written back after a pass, and
// after a failure only when RunPrograms asks for it.
u32 TestCpuImage(ADAPTER* adapter, std::span<const u32> image) {
    // The image is checked before anything is touched.
    Section sections[3];
    if (!LoadedSections(image, sections)) {
        LogMsg(TARVI_LOG_DIAG, "Invalid CPU code");
        return TARVI_CPU_IMAGE_INVALID;
    }
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    LogMsg(TARVI_LOG_DIAG, "Begin cpu test");
    u32 mailbox = 0;
    if (!K3MemRd(adapter, NIC_MEM_FW_MAILBOX, &mailbox)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() K3MemRd() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    bool restore = false;
    const u32 status = RunPrograms(adapter, sections, image[CPU_IMAGE_ENTRY], &restore);
    if (status != TARVI_OK) {
        // The write-back result is dropped so that the caller gets the code of the step that
        // failed first.
        if (restore) (void)K3MemWr(adapter, NIC_MEM_FW_MAILBOX, mailbox);
        return status;
    }
    // After a pass the write-back counts as part of the test: if it fails, the test fails too.
    if (!K3MemWr(adapter, NIC_MEM_FW_MAILBOX, mailbox)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestCPU() K3MemWr() failed");
        return TARVI_TX_CPU_TEST_FAILED;
    }
    (void)plat::usleep(250000);
    return TARVI_OK;
}
