// The control-register and MII register tests: each register of the chip's table is written 0
// and then its masks, and must keep its read-only bits and take its read-write bits.
#include <span>

#include "access/chip.h"
#include "access/regs.h"
#include "diag/engine.h"
#include "diag/reg_tables.h"
#include "frame/drvinfo.h"
#include "platform/platform.h"

namespace {

// Checks that register bits hold or change as a table row says, for chip registers and PHY
// registers alike. Both public functions refuse to run outside diagnostic mode, stop the CPU, and
// hand a Bench and a list of rows to TestRows, which runs TestRow on one row after another until
// one does not pass. The Bench picks the access functions, log texts and failure code, so the row
// logic exists once. StopCPU has to succeed before a row is touched. A reset written to the PHY's
// control register ends the MII pass and, where the PHY was isolated, the chip pass.
constexpr u32 kMiiControl = 0;
constexpr u32 kPhyIsolate = 0x400;
constexpr u32 kPhyReset = 0x8000;
// The code that MediaOfPort in drvinfo.cpp gives for PORT_FIBRE; the two have to stay equal.
constexpr u32 kFibre = 4;

// What one pass over a table checks (chip registers, or PHY registers), and how it logs.
struct Bench {
    bool phy;
    const char* read_failed;
    const char* write_failed;
    // This text and the two below are themselves format strings that receive exactly three u32
    // arguments, so each needs three matching conversions. The two access texts above are printed
    // through "%s" instead.
    const char* read_only_text;  // offset, expected, actual
    const char* test1_text;      // offset, 0, actual
    const char* test2_text;      // offset, read-write mask, actual
    u32 failed;
};

constexpr Bench kRegisters = {
    false,
    "K3diagTestRegisters() K3RegRd() failed",
    "K3diagTestRegisters() K3RegWr() failed",
    "Register test failed at 0x%x. Expecting read-only value of 0x%x. The actual is 0x%x.",
    "Register test 1 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    "Register test 2 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    TARVI_REGISTER_TEST_FAILED,
};

constexpr Bench kMii = {
    true,
    "K3diagTestMii() K3PhyRd() failed",
    "K3diagTestMii() K3PhyWr() failed",
    "MII register test failed at 0x%x. Expecting read-only value of 0x%x. The actual is 0x%x.",
    "MII register test 1 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    "MII register test 2 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    TARVI_MII_TEST_FAILED,
};

int Read(ADAPTER* adapter, const Bench& b, u32 offset, u32* value) {
    return b.phy ? K3PhyRd(adapter, offset, value) : K3RegRd(adapter, offset, value);
}

int Write(ADAPTER* adapter, const Bench& b, u32 offset, u32 value) {
    return b.phy ? K3PhyWr(adapter, offset, value) : K3RegWr(adapter, offset, value);
}

// Writes value and reads it back into *got; false (logged) when an access fails.
bool WriteAndRead(ADAPTER* adapter, const Bench& b, u32 offset, u32 value, u32* got) {
    // A true result says only that both accesses worked; comparing the value is left to the
    // caller.
    if (!Write(adapter, b, offset, value)) {
        LogMsg(TARVI_LOG_DIAG, "%s", b.write_failed);
        return false;
    }
    if (!Read(adapter, b, offset, got)) {
        LogMsg(TARVI_LOG_DIAG, "%s", b.read_failed);
        return false;
    }
    return true;
}

// One row: 0, 28 or the bench's failure code (the saved value written back first).
u32 TestRow(ADAPTER* adapter, const Bench& b, const RegTestRow& row) {
    u32 saved = 0;
    if (!Read(adapter, b, row.offset, &saved)) {
        LogMsg(TARVI_LOG_DIAG, "%s", b.read_failed);
        return TARVI_DRIVER_IO_FAILED;
    }
    // Taken from the value before the first write, since a read-only bit may be 0 or 1. For MII
    // row 0x05 with mask 0xEFFF, a saved 0x5001 gives 0x4001, and both later reads must show that
    // under the mask.
    const u32 expected = row.read_only & saved;
    // Ends the row after a wrong value. The result of the write-back is dropped because the
    // mismatch is already the answer.
    auto mismatch = [&](const char* text, u32 shown, u32 actual) {
        LogMsg(TARVI_LOG_DIAG, text, row.offset, shown, actual);
        (void)Write(adapter, b, row.offset, saved);
        return b.failed;
    };
    u32 value = 0;
    if (!WriteAndRead(adapter, b, row.offset, 0, &value)) return TARVI_DRIVER_IO_FAILED;
    // The read-only bits are compared first, so a row that is wrong in both masks is reported as a
    // read-only failure.
    if ((value & row.read_only) != expected) {
        return mismatch(b.read_only_text, expected, value & row.read_only);
    }
    if ((value & row.read_write) != 0) return mismatch(b.test1_text, 0, value & row.read_write);
    // Ones go to the read-only bits too, so this pass tries to set what the pass with 0 tried to
    // clear. MII row 0x07 writes 0x0800 | 0x07FF = 0x0FFF and expects 0x07FF under the read-write
    // mask, while bit 0x0800 must still be as saved.
    if (!WriteAndRead(adapter, b, row.offset, row.read_only | row.read_write, &value)) {
        return TARVI_DRIVER_IO_FAILED;
    }
    if ((value & row.read_only) != expected) {
        return mismatch(b.read_only_text, expected, value & row.read_only);
    }
    if ((value & row.read_write) != row.read_write) {
        return mismatch(b.test2_text, row.read_write, value & row.read_write);
    }
    // Also puts back the bits that the row does not check. A failing write here fails the row
    // although its checks passed.
    if (!Write(adapter, b, row.offset, saved)) {
        LogMsg(TARVI_LOG_DIAG, "%s", b.write_failed);
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

// Registers after the first row that does not pass stay untouched, and that row's status is handed
// on unchanged. An empty list passes.
u32 TestRows(ADAPTER* adapter, const Bench& b, std::span<const RegTestRow> rows) {
    for (const RegTestRow& row : rows) {
        if (const u32 status = TestRow(adapter, b, row); status != TARVI_OK) return status;
    }
    return TARVI_OK;
}

// The rows of the adapter's chip, the first table that matches; name is what the log calls it.
std::span<const RegTestRow> ChipTable(const ADAPTER* adapter, const char** name) {
    if (Is8367(adapter)) {
        *name = "K3diagTestRegisters() 8367\r\n";
        // RegTestRows leaves out the terminator, so 164 of the 165 entries are tested; the
        // terminator's offset 0xFFFFFFFF must not be used as a register.
        return RegTestRows(reg_test_table_8367);
    }
    if (Is8313(adapter)) {
        *name = "K3diagTestRegisters() 8313\r\n";
        return RegTestRows(reg_test_table_8313);
    }
    if (Is8347(adapter)) {
        *name = "K3diagTestRegisters() 8347\r\n";
        return RegTestRows(reg_test_table_8347);
    }
    if (Is8327(adapter)) {
        *name = "K3diagTestRegisters() 8327\r\n";
        return RegTestRows(reg_test_table_8327);
    }
    *name = "K3diagTestRegisters() korrin3\r\n";
    return RegTestRows(reg_test_table_general);
}

}  // namespace

u32 K3diagTestRegisters(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestRegisters");
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    LogMsg(TARVI_LOG_DIAG, "Begin reg test");
    const char* name = nullptr;
    const std::span<const RegTestRow> rows = ChipTable(adapter, &name);
    LogMsg(TARVI_LOG_DIAG, "%s", name);
    // The copper PHY of these chips is isolated while its MAC registers change.
    const bool isolate = Is8362OrLater(adapter) && IsUTP(adapter);
    // Comes before StopCPU and the row writes, so when it fails no register of the table has been
    // written.
    if (isolate && !K3PhyWr(adapter, kMiiControl, kPhyIsolate)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestRegisters() K3PhyWr() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    u32 status = StopCPU(adapter);
    if (status == TARVI_OK) status = TestRows(adapter, kRegisters, rows);
    // Runs even when StopCPU or a row failed, so that the PHY is not left isolated. A failure here
    // replaces the earlier status.
    if (isolate && !K3PhyWr(adapter, kMiiControl, kPhyReset)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestRegisters() K3PhyWr() failed");
        status = TARVI_DRIVER_IO_FAILED;
    }
    return status;
}

u32 K3diagTestMii(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestMii");
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    DRV_INFO info{};
    // GetDrvInfo succeeds only for a loaded vtc8311 driver that answers ETHTOOL_GSET. With another
    // driver the test ends here, before the PHY is touched.
    if (!GetDrvInfo(adapter, &info, sizeof info)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestMii() GetDrvInfo() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    if (info.media_type == kFibre) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestMii() MII test is not supported for fiber");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    LogMsg(TARVI_LOG_DIAG, "Begin mii reg test");
    (void)plat::sleep(1);
    u32 status = StopCPU(adapter);
    // The array becomes a span as a whole. RegTestRows would cut off its last row, 0x1F, as if it
    // were a terminator.
    if (status == TARVI_OK) status = TestRows(adapter, kMii, MII_TEST_TABLE);
    // Not tied to isolation as in the chip test: the PHY is reset after each run that got as far
    // as StopCPU, whatever the result.
    if (!K3PhyWr(adapter, kMiiControl, kPhyReset)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestMii() K3PhyWr() failed");
        status = TARVI_DRIVER_IO_FAILED;
    }
    return status;
}
