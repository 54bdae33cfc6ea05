// The SFX7101: its serial flash driven directly through the PHY's SPI registers, after a soft
// reset that leaves the DSP waiting for a download.
#include "multifunction/phyfw.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Written as one to ask for the reset, then polled until it reads zero.
constexpr u16 kResetBit = 0x8000;
// With the 50 ms sleep before each try, the reset gets at least half a second before it is given
// up.
constexpr int kResetTries = 10;
constexpr useconds_t kResetStepUs = 50000;
constexpr useconds_t kAfterResetUs = 500000;
// A fixed wait: nothing polls the flash for the end of the erase, so a shorter value could start
// programming while it is still busy.
constexpr useconds_t kEraseUs = 10000000;
constexpr useconds_t kChunkUs = 5000;
// This value must match exactly before the erase, while kDspImageAccepted is tested as a single
// bit afterwards.
constexpr u16 kDspWaitingForDownload = 0x000A;
constexpr u16 kDspImageAccepted = 0x0010;

// SPI serial flash commands.
constexpr u16 kWriteEnable = 0x06;
constexpr u16 kChipErase = 0xC7;
constexpr u16 kPageProgram = 0x02;

constexpr const char* kLoader = "phyfw_sfx7101_flash_download";

// A register write of the loader's transfers: a failure is logged and the loader goes on, for
// its final checks decide.
void Write(ADAPTER* adapter, u16 reg, const char* name, u16 value) {
    if (u32 s = phyfw_cl45_write(adapter, MDIO_DEV_PCS, reg, value)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() phyfw_cl45_write() %s failed %lu\r\n", kLoader, name, Ul(s));
    }
}

// One SPI transfer: the bytes into the FIFO, their count, and the start.
void Transfer(ADAPTER* adapter, const u16* bytes, u16 count) {
    // Each FIFO write carries one byte in a 16-bit register value. The count and the start must
    // follow the bytes, for the start sends what has been queued.
    for (u16 i = 0; i < count; ++i) {
        Write(adapter, MDIO_PCS_REG_7101_SPI_FIFO_ADDR, "MDIO_PCS_REG_7101_SPI_FIFO_ADDR",
              bytes[i]);
    }
    Write(adapter, MDIO_PCS_REG_7101_SPI_BYTES_TO_TRANSFER_ADDR,
          "MDIO_PCS_REG_7101_SPI_BYTES_TO_TRANSFER_ADDR", count);
    Write(adapter, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, "MDIO_PCS_REG_7101_SPI_CTRL_ADDR", 1);
}

void Command(ADAPTER* adapter, u16 command) { Transfer(adapter, &command, 1); }

// Write enable, then a page program of the n (1 to 4) bytes at flash address a.
void Program(ADAPTER* adapter, u32 a, const u8* bytes, u16 n) {
    // Serial flash drops its write-enable latch after each program or erase, so the command is
    // repeated for each chunk.
    Command(adapter, kWriteEnable);
    u16 t[8] = {kPageProgram, static_cast<u16>(a >> 16), static_cast<u16>((a >> 8) & 0xFFFF),
                static_cast<u16>(a & 0xFFFF)};
    // The opcode and the address take four of the eight entries, so an n above 4 would write past
    // t.
    for (u16 i = 0; i < n; ++i) t[4 + i] = bytes[i];
    Transfer(adapter, t, static_cast<u16>(4 + n));
    plat::usleep(kChunkUs);
}

// Reads a PMA or PCS register of the final checks; false (logged) when the read fails.
bool Read(ADAPTER* adapter, u8 devad, u16 reg, const char* name, u16* value) {
    if (u32 s = phyfw_cl45_read(adapter, devad, reg, value)) {
        LogMsg(TARVI_LOG_DEBUG, "%s() phyfw_cl45_read() %s failed %lu\r\n", kLoader, name, Ul(s));
        return false;
    }
    return true;
}

}  // namespace

// Sets the reset bit and polls until it clears. A failed access does not stop the tries, but its
// code is kept and returned even when the bit clears later, so success means that each access
// worked.
u32 phyfw_sfx7101_sp_sw_reset(ADAPTER* adapter) {
    u32 failed = TARVI_OK;
    u16 value = 0;
    if (u32 s = phyfw_cl45_read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_7101_RESET, &value)) {
        LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_sp_sw_reset() phyfw_cl45_read() failed %lu\r\n",
               Ul(s));
        failed = s;
    }
    bool cleared = false;
    for (int t = 0; t < kResetTries && !cleared; ++t) {
        plat::usleep(kResetStepUs);
        // The bit is set on top of the last value read; a failed read leaves value as it was, so
        // the earlier one is used again.
        if (u32 s = phyfw_cl45_write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_7101_RESET,
                                     static_cast<u16>(value | kResetBit))) {
            LogMsg(TARVI_LOG_DEBUG,
                   "phyfw_sfx7101_sp_sw_reset() phyfw_cl45_write() failed %lu\r\n", Ul(s));
            failed = s;
        }
        if (u32 s = phyfw_cl45_read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_7101_RESET, &value)) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_sp_sw_reset() phyfw_cl45_read() failed %lu\r\n",
                   Ul(s));
            failed = s;
            continue;  // nothing was read, so the bit has not been seen clear
        }
        cleared = (value & kResetBit) == 0;
    }
    if (!cleared) {
        LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_sp_sw_reset() reset failed\r\n");
        return TARVI_PHY_ACCESS_FAILED;
    }
    if (failed != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_sp_sw_reset() failed %lu\r\n", Ul(failed));
    }
    return failed;
}

// Needs at least PHYFW_SFX7101_MIN_DATA bytes, which phyfw_check_image ensures. Failures up to the
// DSP check leave the flash untouched; after the erase the old contents are gone, and failed
// register writes show only in the final checks. At 5 ms for each 4 bytes, the largest data,
// 163598 bytes, sleeps about 204 seconds in programming alone.
u32 phyfw_sfx7101_flash_download(ADAPTER* adapter, const u8* data, u32 size) {
    LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_flash_download: file_size=0x%x\n", size);
    if (size > PHYFW_SFX7101_MAX_DATA) {
        LogMsg(TARVI_LOG_DEBUG, "Warning, file size was %d bytes truncated to %d bytes\n",
               static_cast<int>(size), static_cast<int>(PHYFW_SFX7101_CUT_NAMED));
        size = PHYFW_SFX7101_MAX_DATA;
    }
    const u8* version = data + PHYFW_SFX7101_VERSION_AT;
    LogMsg(TARVI_LOG_DEBUG, "File version is %c%c", version[0], version[1]);
    LogMsg(TARVI_LOG_DEBUG, "%c%c\n", version[2], version[3]);

    u32 status = phyfw_sfx7101_sp_sw_reset(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_sfx7101_flash_download() phyfw_sfx7101_sp_sw_reset() failed %lu\r\n",
               Ul(status));
        return status;
    }
    plat::usleep(kAfterResetUs);

    u16 dsp = 0;
    if (u32 s = phyfw_cl45_read(adapter, MDIO_DEV_PCS, MDIO_PCS_REG_7101_DSP_ACCESS, &dsp)) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_sfx7101_flash_download() phyfw_cl45_read() MDIO_PCS_REG_7101_DSP_ACCESS "
               "failed %lu\r\n",
               Ul(s));
        return s;
    }
    // The last point at which the download can stop with the old flash contents still in place.
    if (dsp != kDspWaitingForDownload) {
        LogMsg(TARVI_LOG_DEBUG,
               "DSP is not in waiting on download mode. Expected 0x000A, read 0x%04X\n", dsp);
        LogMsg(TARVI_LOG_DEBUG, "Download failed\n");
        return TARVI_PHY_ACCESS_FAILED;
    }

    // Take the flash: the SPI mux to the host, the controller reset.
    Write(adapter, MDIO_PCS_REG_7101_SPI_MUX, "MDIO_PCS_REG_7101_SPI_MUX", 1);
    // Pulses the controller's reset bit: low, high, low. It ends low so that the transfers below
    // can start.
    Write(adapter, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, "MDIO_PCS_REG_7101_SPI_CTRL_ADDR", 0);
    Write(adapter, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, "MDIO_PCS_REG_7101_SPI_CTRL_ADDR",
          MDIO_PCS_REG_7101_SPI_RESET_BIT);
    Write(adapter, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, "MDIO_PCS_REG_7101_SPI_CTRL_ADDR", 0);

    Command(adapter, kWriteEnable);
    Command(adapter, kChipErase);
    LogMsg(TARVI_LOG_DEBUG, "Erasing flash, this takes 10 seconds...\n");
    plat::usleep(kEraseUs);
    LogMsg(TARVI_LOG_DEBUG, "Downloading flash, please wait...\n");

    // The loop programs whole groups of four and the remainder goes in one shorter program: 338
    // bytes give whole = 336, then 2 bytes at address 336.
    const u32 whole = size - size % 4;
    for (u32 a = 0; a < whole; a += 4) {
        Program(adapter, a, data + a, 4);
        if ((a + 4) % 1024 == 0) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_flash_download() downloaded %d out of %d\r\n",
                   static_cast<int>(a + 4), static_cast<int>(size));
        }
    }
    if (whole != size) Program(adapter, whole, data + whole, static_cast<u16>(size - whole));
    LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_flash_download() downloaded done (%d out of %d)\r\n",
           static_cast<int>(size), static_cast<int>(size));

    // The driver gets this signal before the results are read. If it fails, the function returns
    // without checking them, though the flash is already written.
    if (phyfw_cb_upgrade_completed(adapter) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Failed completing upgrade process\n");
        return TARVI_PHY_ACCESS_FAILED;
    }
    // The same register as before the erase, now tested for one bit: the waiting value 0x000A has
    // it clear and so counts as a failure. A failed read ends the test before the stale dsp is
    // looked at.
    if (!Read(adapter, MDIO_DEV_PCS, MDIO_PCS_REG_7101_DSP_ACCESS, "MDIO_PCS_REG_7101_DSP_ACCESS",
              &dsp) ||
        (dsp & kDspImageAccepted) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_sfx7101_flash_download() download failed. Please check file.\r\n");
        return TARVI_PHY_ACCESS_FAILED;
    }
    u16 ver1 = 0;
    u16 ver2 = 0;
    // Both registers are read before either result is tested, so a failure of each gets its own
    // log line.
    const bool read1 =
        Read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_7101_VER1, "MDIO_PMA_REG_7101_VER1", &ver1);
    const bool read2 =
        Read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_7101_VER2, "MDIO_PMA_REG_7101_VER2", &ver2);
    // The version bytes fill VER2 first and then VER1, low byte first: the text "1234" matches
    // ver2 = 0x3231 and ver1 = 0x3433.
    if (read1 && read2 && version[0] == (ver2 & 0xFF) && version[1] == (ver2 >> 8) &&
        version[2] == (ver1 & 0xFF) && version[3] == (ver1 >> 8)) {
        LogMsg(TARVI_LOG_INFO, "phyfw_sfx7101_flash_download() downloadok\r\n");
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "phyfw_sfx7101_flash_download() download failed.\r\n");
    return TARVI_PHY_ACCESS_FAILED;
}
