// The LED blink test and the NVRAM test.
#include <span>

#include "access/chip.h"
#include "access/regs.h"
#include "diag/driver_cycle.h"
#include "diag/engine.h"
#include "diag/registers.h"
#include "frame/bytes.h"
#include "frame/drvinfo.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"
#include "platform/platform.h"

namespace {

// Blinks a port's LEDs by direct register writes, and checks the first 256 bytes of the NVRAM
// against a magic word and two stored CRCs. The LED test needs diagnostic mode; it reads the old
// register values before its first write and puts them back after the last blink. The NVRAM test
// leaves self-boot images to SelfbootChecksum; otherwise it reads one copy of the image and judges
// that copy alone, ending at the first mismatch.
constexpr u32 kMaxBlinkSeconds = 120;
constexpr u32 kLedOn = 0x800;
constexpr u32 kLedOff = 0x7F;
constexpr u32 kPhyLedReg = 0x10;
constexpr u32 kPhyLedOn = 0x08;
constexpr u32 kPhyLedOff = 0x10;
constexpr u32 kFibre = 4;

constexpr u32 kNvramTestBytes = 256;
constexpr u32 kBootstrapMagic = 0x669955AA;  // bytes 66 99 55 AA
constexpr u32 kBootstrapCrcFrom = 0;
constexpr u32 kBootstrapCrcBytes = 16;
constexpr u32 kBootstrapCrcAt = 16;
// The range ends where its CRC is stored: 0x74 + 136 = 0xFC.
constexpr u32 kMfgCrcFrom = 0x74;
constexpr u32 kMfgCrcBytes = 136;
constexpr u32 kMfgCrcAt = 0xFC;

}  // namespace

// Zero seconds passes at once, even outside diagnostic mode, because that check comes later.
// Longer times are cut to 120 seconds, which also keeps the doubled loop count small.
u32 K3diagTestLEDs(ADAPTER* adapter, u32 seconds) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestLEDs");
    if (seconds == 0) return TARVI_OK;
    if (seconds > kMaxBlinkSeconds) seconds = kMaxBlinkSeconds;
    if (!InDiagMode(adapter)) return TARVI_NOT_IN_DIAG_MODE;
    DRV_INFO info{};
    if (!GetDrvInfo(adapter, &info, sizeof info)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() GetDrvInfo() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    LogMsg(TARVI_LOG_DIAG, "Begin led test");
    u32 saved = 0;
    if (!K3RegRd(adapter, K3_LED_CTRL, &saved)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3_LED_CTRL failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    // The copper 8311 chips drive their link LEDs from the PHY.
    const bool phy_leds = Is8311(adapter) && info.media_type != kFibre;
    u32 saved_phy = 0;
    if (phy_leds && !K3PhyRd(adapter, kPhyLedReg, &saved_phy)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3PhyRd() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    // Each step lasts half a second, even steps on and odd ones off: 3 seconds give steps 0 to 5,
    // lit at 0, 2 and 4, so the blinking ends on an off step.
    for (u32 i = 0; i < 2 * seconds; ++i) {
        const bool on = i % 2 == 0;
        if (!K3RegWr(adapter, K3_LED_CTRL, on ? kLedOn : kLedOff)) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3RegWr() K3_LED_CTRL failed");
            return TARVI_DRIVER_IO_FAILED;
        }
        // The bits are added to the saved value, not to the last one written, so the on and off
        // bits do not pile up from step to step.
        if (phy_leds && !K3PhyWr(adapter, kPhyLedReg, saved_phy | (on ? kPhyLedOn : kPhyLedOff))) {
            LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3PhyWr() failed");
            return TARVI_DRIVER_IO_FAILED;
        }
        (void)plat::usleep(500000);
    }
    if (!K3RegWr(adapter, K3_LED_CTRL, saved)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3RegWr() K3_LED_CTRL failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    if (phy_leds && !K3PhyWr(adapter, kPhyLedReg, saved_phy)) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestLEDs() K3PhyWr() failed");
        return TARVI_DRIVER_IO_FAILED;
    }
    return TARVI_OK;
}

// The CRC starts from all ones and is inverted at the end; the stored words compare equal only to
// this inverted form.
u32 EepromCrc32(std::span<const u8> bytes) {
    return ~K3ComputeCrc32(bytes.data(), static_cast<u32>(bytes.size()), 0xFFFFFFFFu);
}

u32 K3diagTestEEPROM(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "### K3diagTestEEPROM");
    if (SB_NvramIsSelfboot(adapter)) return SelfbootChecksum(adapter);
    // The 8327-class chips read their NVRAM reliably only after a restart of the driver.
    if (Is8327(adapter)) {
        // The last step matches the mode at entry: suspend in diagnostic mode, resume otherwise.
        if (InDiagMode(adapter)) {
            (void)K3diagResumeDriver(adapter);
            (void)K3diagSuspendDrv(adapter);
        } else {
            (void)K3diagSuspendDrv(adapter);
            (void)K3diagResumeDriver(adapter);
        }
    }
    u8 nvram[kNvramTestBytes] = {};
    const u32 status = K3ReadEeprom(adapter, 0, nvram, sizeof nvram);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "K3diagTestEEPROM() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    const std::span<const u8> image(nvram);
    // The magic is loaded high byte first, while the CRCs below are loaded low byte first.
    if (LoadBe32(nvram) != kBootstrapMagic) {
        LogMsg(TARVI_LOG_DIAG, "Invalid EEPROM magic value");
        return TARVI_EEPROM_CORRUPTED;
    }
    if (EepromCrc32(image.subspan(kBootstrapCrcFrom, kBootstrapCrcBytes)) !=
        LoadLe32(nvram + kBootstrapCrcAt)) {
        LogMsg(TARVI_LOG_DIAG, "Bootstrap checksum failed");
        return TARVI_EEPROM_CORRUPTED;
    }
    if (EepromCrc32(image.subspan(kMfgCrcFrom, kMfgCrcBytes)) != LoadLe32(nvram + kMfgCrcAt)) {
        LogMsg(TARVI_LOG_DIAG, "manufacturer data checksum failed");
        return TARVI_EEPROM_CORRUPTED;
    }
    return TARVI_OK;
}
