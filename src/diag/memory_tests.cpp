// The internal- and external-memory tests and the driver's interrupt test.
#include <span>

#include "access/chip.h"
#include "access/regs.h"
#include "access/request.h"
#include "diag/engine.h"

namespace {

// Tests the chip's memory by writing six bit patterns and reading them back, and passes the
// interrupt test on to the driver. MemoryTest does the walking for both memory tests: the internal
// one stops the CPU and feeds it ranges chosen by chip, the external one feeds it 4096-byte blocks
// from 0x20000 upward. The first status other than TARVI_OK ends a test and is returned as it is.
constexpr u32 kPatterns[] = {0x00000000, 0xFFFFFFFF, 0x55555555,
                             0xAAAAAAAA, 0xAA55AA55, 0x55AA55AA};

constexpr u32 kExtMemoryBase = 0x20000;
constexpr u32 kExtMemoryDefault = 0x800000;
constexpr u32 kExtMemoryBlock = 4096;
constexpr u64 kAddressSpace = u64{1} << 32;

struct MemoryRange {
    u32 base;
    u32 length;
};

// The first two ranges leave out the word at 0xC00: one ends there and the next starts at 0xC04,
// running to 0x1000.
constexpr MemoryRange kRangesDefault[] = {{0x0, 0xC00}, {0xC04, 0x3FC}, {0x2000, 0x6000}};

}  // namespace

// Works in 4-byte words from base; a tail shorter than a word is not touched, so a length of 10
// tests offsets 0 and 4. Each word that matches gets its earlier value written back before the
// next one is tried.
u32 MemoryTest(ADAPTER* adapter, u32 base, u32 length) {
    // The words are walked in 64 bits, so that a range that reaches the top of the address
    // space ends there.
    const u64 end = u64{base} + length;
    for (u32 pattern : kPatterns) {
        // The backspaces move the cursor back over the text, so that the next pattern overwrites
        // it on a terminal; the blanks logged at the end wipe the last one.
        LogMsg(TARVI_LOG_INFO, "pattern %08x\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b", pattern);
        for (u64 at = base; at + 4 <= end; at += 4) {
            const u32 address = static_cast<u32>(at);
            u32 saved = 0;
            (void)K3MemRd(adapter, address, &saved);
            if (!K3MemWr(adapter, address, pattern)) {
                LogMsg(TARVI_LOG_DIAG, "MemoryTest() K3MemWr() failed");
                return TARVI_DRIVER_IO_FAILED;
            }
            u32 value = 0;
            if (!K3MemRd(adapter, address, &value)) {
                LogMsg(TARVI_LOG_DIAG, "MemoryTest() K3MemRd() failed");
                return TARVI_DRIVER_IO_FAILED;
            }
            if (value != pattern) {
                LogMsg(TARVI_LOG_DIAG,
                       "SRAM data test failed at 0x%x. Expecting 0x%x, actual is 0x%x.", address,
                       pattern, value);
                return TARVI_MEMORY_TEST_FAILED;
            }
            (void)K3MemWr(adapter, address, saved);
        }
    }
    LogMsg(TARVI_LOG_INFO, "                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b");
    return TARVI_OK;
}

// Needs diagnostic mode, and stops the CPU before the first write to the memory.
u32 K3diagTestIntMemory(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestIntMemory");
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    LogMsg(TARVI_LOG_DIAG, "Begin internal memory test");
    if (const u32 status = StopCPU(adapter); status != TARVI_OK) return status;
    // Seven is the most the branch below fills in. chosen may point into this array, so it must
    // stay in scope until the loop is done.
    MemoryRange ranges[7];
    std::span<const MemoryRange> chosen = kRangesDefault;
    if (Is8327(adapter)) {
        // The 8313 and 8347 chips have less memory in the two middle ranges, and the 8347 none
        // at 0x100.
        const bool small = Is8313(adapter) || Is8347(adapter);
        size_t n = 0;
        if (!Is8347(adapter)) ranges[n++] = {0x100, 12};
        ranges[n++] = {0x200, 8};
        ranges[n++] = {0xB50, 0xB0};
        ranges[n++] = {0xC04, 0x34C};
        ranges[n++] = {0x4000, small ? 0x400u : 0x800u};
        ranges[n++] = {0x6000, small ? 0x800u : 0x1000u};
        ranges[n++] = {0x8000, 0x2000};
        chosen = std::span<const MemoryRange>(ranges, n);
    }
    for (const MemoryRange& r : chosen) {
        if (const u32 status = MemoryTest(adapter, r.base, r.length); status != TARVI_OK) {
            return status;
        }
    }
    return TARVI_OK;
}

// A size of 0 stands for the default of 0x800000 bytes, which is 2048 blocks.
u32 K3diagTestExtMemory(ADAPTER* adapter, u32 size) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestExtMemory");
    LogMsg(TARVI_LOG_DIAG, "Begin external memory test");
    if (size == 0) size = kExtMemoryDefault;
    // In 32 bits the end of a range past the address space wraps below its start, and the
    // test would pass without testing anything.
    const u64 end = u64{kExtMemoryBase} + size;
    // A range may end exactly at the top: size 0xFFFE0000 gives 0x20000 + 0xFFFE0000 = 2^32 and is
    // accepted, one byte more is not.
    if (end > kAddressSpace) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestExtMemory() size 0x%x runs past the address space",
               size);
        return TARVI_INVALID_PARAMETER;
    }
    // Memory is tested in whole blocks, so a size of 5000 covers two of them, 8192 bytes. As the
    // base is a multiple of the block size, the last block still ends within the address space.
    for (u64 block = kExtMemoryBase; block < end; block += kExtMemoryBlock) {
        const u32 status = MemoryTest(adapter, static_cast<u32>(block), kExtMemoryBlock);
        if (status != TARVI_OK) return status;
    }
    return TARVI_OK;
}

// The driver does the whole test; its status is returned unchanged.
u32 K3diagTestInterrupt(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestInterrupt");
    LogMsg(TARVI_LOG_DIAG, "Begin interrupt test");
    const u32 status = TestDrvInt(adapter);
    if (status != TARVI_OK) LogMsg(TARVI_LOG_DIAG, "Interrupt test failed");
    return status;
}
