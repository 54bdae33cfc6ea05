// The PHYs programmed through a window onto their memory (9341 and the 93xx7 kinds 9326, 9337
// and 9348): the processor is halted, a start-up program and the image go into memory word by
// word, and the PHY's own processor programs its flash from there.
#include <initializer_list>

#include "multifunction/phyfw.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Both loaders halt the PHY's processor, place a few start-up words in its memory, stream the
// image through the 16-bit window registers and release the processor to program the flash. Access
// performs the register accesses and keeps the failure state that the loaders return through
// last(). The 9341 path works through its steps despite failed accesses, sleeps for a fixed time
// and reports at the end. The 93xx7 path stops at the first failure, polls a result word, restarts
// the processor and finally checks that the firmware runs with a good CRC.
constexpr int kWindowPolls = 1000;
// 1000 polls of 50 us allow about 50 ms of sleep for one window operation.
constexpr useconds_t kWindowPollUs = 50;
constexpr u16 kWindowReady = 0x0001;

// Window commands.
constexpr u16 kWindowWrite = 0x0009;
constexpr u16 kWindowRead = 0x000A;
// The two load commands are used differently: this one is given once before the image, kLoad93xx7
// after each word.
constexpr u16 kLoad9341 = 0x0039;
constexpr u16 kLoad93xx7 = 0x0029;
constexpr u16 kWindowIdle = 0x0000;

// One word written into the PHY's memory through the window.
struct WindowWord {
    // Addresses and values are 32 bits wide but the registers take 16, hence the halves. W1, for
    // example, puts 0x0000001E at address 0xC3000000.
    u16 addr_hi, addr_lo, data_hi, data_lo;
};
constexpr WindowWord W1{0xC300, 0x0000, 0x0000, 0x001E};
// Start-up program of the 9341, a single word.
constexpr WindowWord W2{0xFFFF, 0x0000, 0xEAFF, 0xFFFE};
// W3 to W6 are the start-up program of the 93xx7 kinds: four consecutive words from 0xFFFF0000 to
// 0xFFFF000C, used in place of W2.
constexpr WindowWord W3{0xFFFF, 0x0000, 0xE59F, 0x1004};
constexpr WindowWord W4{0xFFFF, 0x0004, 0xEE09, 0x1F11};
constexpr WindowWord W5{0xFFFF, 0x0008, 0xEAFF, 0xFFFE};
constexpr WindowWord W6{0xFFFF, 0x000C, 0x0002, 0x0021};
// Goes to the same address as W1, but only after the image is in memory and before the processor
// is released to program it.
constexpr WindowWord W7{0xC300, 0x0000, 0x0000, 0x000C};

// The result word of the 93xx7's programming phase.
constexpr u16 kResultHi = 0xC300;
constexpr u16 kResultLo = 0x0010;
constexpr u16 kResultGood = 0x600D;
constexpr u16 kResultBad = 0xDEAD;
constexpr int kResultRounds = 1000;
// 1000 rounds of 10 ms give the 10 seconds that the log message announces, not counting the
// accesses themselves.
constexpr useconds_t kResultRoundUs = 10000;
constexpr int kRunningPolls = 1000;
// 1000 polls of 5 ms allow about 5 seconds for the processor to come up.
constexpr useconds_t kRunningPollUs = 5000;
constexpr u16 kPmaReset = 0x8000;
constexpr u16 kCrcMask = 0xC000;
// Both top bits take part in the test: 0x4000 passes, while 0xC000, 0x8000 and 0x0000 do not.
constexpr u16 kCrcGood = 0x4000;

// The register accesses of one loader. The 9341 loader remembers a failure and goes on; the
// 93xx7 loader stops at the first (stop_at_once), each access answering false from then on.
class Access {
public:
    Access(ADAPTER* adapter, const char* routine, bool stop_at_once)
        : adapter_(adapter), routine_(routine), stop_(stop_at_once) {}

    bool write(u8 devad, u16 reg, u16 value) {
        // Checked before the bus is touched, so after a stop nothing more reaches the PHY and
        // last_ keeps the failure that caused it.
        if (stopped()) return false;
        if (u32 s = phyfw_cl45_write(adapter_, devad, reg, value)) return fail(true, reg, s);
        return true;
    }
    bool read(u8 devad, u16 reg, u16* value) {
        // A stopped object does not write to value, so callers should set it beforehand and look
        // at the answer.
        if (stopped()) return false;
        if (u32 s = phyfw_cl45_read(adapter_, devad, reg, value)) return fail(false, reg, s);
        return true;
    }
    bool pma(u16 reg, u16 value) { return write(MDIO_DEV_PMA, reg, value); }
    bool vendor(u16 reg, u16 value) { return write(MDIO_DEV_VENDOR, reg, value); }

    // Each access of a sequence is made in order, also after one failed, unless the loader
    // stops at once (then the later ones send nothing).
    static bool All(std::initializer_list<bool> results) {
        // By the time this runs, the accesses have been made: elements of a braced list are
        // evaluated from left to right before the call. Chaining them with && instead would skip
        // the accesses after a failure, which the 9341 loader does not want.
        for (bool r : results) {
            if (!r) return false;
        }
        return true;
    }
    bool window_write(const WindowWord& w) {
        // The command comes last because it acts on the address and data already in the registers.
        return All({pma(PHY_REG_WIN_ADDR_LO, w.addr_lo), pma(PHY_REG_WIN_ADDR_HI, w.addr_hi),
                    pma(PHY_REG_WIN_DATA_LO, w.data_lo), pma(PHY_REG_WIN_DATA_HI, w.data_hi),
                    pma(PHY_REG_WIN_CMD, kWindowWrite)});
    }
    // Halts the PHY's processor.
    bool halt() {
        // The three writes are a sequence and keep this order; the loaders later write 0x0000 to
        // PHY_REG_PROC_SEQ to let the processor go on.
        return All({vendor(PHY_REG_PROC_CTRL, 0x8000), vendor(PHY_REG_PROC_SEQ, 0x017C),
                    vendor(PHY_REG_PROC_SEQ, 0x0040)});
    }
    // Reads the window status until it is ready; a failed read counts as not ready.
    bool ready() {
        // A false answer has two meanings, a stopped object or polls that ran out. A loader that
        // stops at once must ask stopped() to tell them apart.
        for (int poll = 0; poll < kWindowPolls; ++poll) {
            u16 status = 0;
            if (read(MDIO_DEV_PMA, PHY_REG_WIN_STATUS, &status) && (status & kWindowReady) != 0) {
                return true;
            }
            // Without this, a stopped object would sleep through the remaining polls although its
            // reads no longer do anything.
            if (stopped()) return false;
            plat::usleep(kWindowPollUs);
        }
        // Running out of polls does not touch last_, so the caller has to supply an error code of
        // its own.
        return false;
    }

    // Stays false for the 9341 loader whatever fails, because its stop_ is false.
    bool stopped() const { return stop_ && last_ != TARVI_OK; }
    u32 last() const { return last_; }

private:
    bool fail(bool write, u16 reg, u32 status) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s() 0x%04X failed %lu\r\n", routine_,
               write ? "phyfw_cl45_write" : "phyfw_cl45_read", static_cast<unsigned>(reg),
               Ul(status));
        // Overwrites an earlier failure, so the 9341 loader reports the latest one. For the 93xx7
        // loader the first is also the last, since no access follows it.
        last_ = status;
        return false;
    }
    ADAPTER* adapter_;
    const char* routine_;
    bool stop_;
    u32 last_ = TARVI_OK;
};

// The halves of data word i as the window takes them.
u16 High(const u8* data, u32 i) { return static_cast<u16>(data[i + 3] << 8 | data[i + 2]); }
// Image bytes 78 56 34 12 (hex) at i give 0x5678 here and 0x1234 from High. All four bytes must
// lie inside the image, which the loop condition i + 4 <= size ensures.
u16 Low(const u8* data, u32 i) { return static_cast<u16>(data[i + 1] << 8 | data[i]); }

}  // namespace

// Only a window that does not become ready ends this loader early. Other failures are remembered
// by io and returned after the last step.
u32 phyfw_9341_flash_download(ADAPTER* adapter, const u8* data, u32 size) {
    static constexpr const char* kRoutine = "phyfw_9341_flash_download";
    Access io(adapter, kRoutine, false);
    LogMsg(TARVI_LOG_DEBUG, "phyfw_9341_flash_download() Halt system\r\n");
    (void)io.halt();
    (void)io.window_write(W1);
    (void)io.window_write(W2);
    (void)io.vendor(PHY_REG_PROC_SEQ, 0x0000);

    // The load command and address 0 are given once; the loop then supplies data only, high half
    // before low half.
    LogMsg(TARVI_LOG_DEBUG, "phyfw_9341_flash_download() download code into memory\r\n");
    (void)io.pma(PHY_REG_WIN_CMD, kLoad9341);
    (void)io.pma(PHY_REG_WIN_ADDR_HI, 0x0000);
    (void)io.pma(PHY_REG_WIN_ADDR_LO, 0x0000);
    // Whole words only: the image check admits no other size.
    for (u32 i = 0; i + 4 <= size; i += 4) {
        (void)io.pma(PHY_REG_WIN_DATA_HI, High(data, i));
        (void)io.pma(PHY_REG_WIN_DATA_LO, Low(data, i));
        // This object does not stop, so false here means that all polls were used up.
        if (!io.ready()) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_9341_flash_download() failed to download image\r\n");
            return TARVI_PHY_ACCESS_FAILED;
        }
        if (i % 1024 == 0) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_9341_flash_download() downloaded %d out of %d\r\n",
                   static_cast<int>(i), static_cast<int>(size));
        }
    }
    (void)io.pma(PHY_REG_WIN_CMD, kWindowIdle);
    (void)io.window_write(W7);

    (void)io.vendor(PHY_REG_PROC_SEQ, 0x0040);
    (void)io.vendor(PHY_REG_PROC_SEQ, 0x0000);
    LogMsg(TARVI_LOG_DEBUG,
           "phyfw_9341_flash_download() waiting for the Programming phase to be completed (5 "
           "seconds).\r\n");
    // Adds up to 5 seconds. No result is read back for this kind, so this sleep is the only thing
    // that keeps the processor from being disturbed while it programs the flash.
    for (int i = 0; i < 1000; ++i) plat::usleep(5000);
    (void)io.vendor(PHY_REG_PROC_SEQ, 0x017C);
    (void)io.vendor(PHY_REG_PROC_SEQ, 0x0040);
    (void)io.vendor(PHY_REG_PROC_SEQ, 0x0000);

    // Success means that the register accesses worked; whether the flash was programmed correctly
    // is not checked here.
    if (io.last() != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "phyfw_9341_flash_download() failed %lu\r\n", Ul(io.last()));
        return io.last();
    }
    LogMsg(TARVI_LOG_INFO, "phyfw_9341_flash_download() downloadok\r\n");
    return TARVI_OK;
}

// The return value tells where it ended: the status of a failed register access,
// TARVI_PHY_ACCESS_FAILED when the window stalls during loading, or TARVI_PHY_DOWNLOAD_FAILED for
// a bad result or a timeout afterwards.
u32 phyfw_93xx7_flash_download(ADAPTER* adapter, const u8* data, u32 size) {
    static constexpr const char* kRoutine = "phyfw_93xx7_flash_download";
    Access io(adapter, kRoutine, true);
    LogMsg(TARVI_LOG_DEBUG, "phyfw_93xx7_flash_download() Halt system\r\n");
    bool ok = io.pma(PHY_REG_93XX7_CONFIG_FIRST, 0xFFFF);
    // Clears the 14 registers after the first; a failed write makes ok false and ends the loop.
    for (u16 reg = PHY_REG_93XX7_CONFIG_FIRST + 1; ok && reg <= PHY_REG_93XX7_CONFIG_FIRST + 14;
         ++reg) {
        ok = io.pma(reg, 0x0000);
    }
    ok = ok && io.pma(0xA83B, 0xB6DB) && io.pma(0xA83C, 0xFFFF) &&
         io.pma(PHY_REG_93XX7_CONFIG_LAST, 0x0000);
    ok = ok && io.halt();
    ok = ok && io.window_write(W1) && io.window_write(W3) && io.window_write(W4) &&
         io.window_write(W5) && io.window_write(W6);
    ok = ok && io.vendor(PHY_REG_PROC_SEQ, 0x0000);
    // One test serves the whole preparation: ok turns false only through a failed access, so
    // last() is an error here.
    if (!ok) return io.last();

    LogMsg(TARVI_LOG_DEBUG, "phyfw_93xx7_flash_download() download code into memory\r\n");
    // The address is set once for the whole image; each word afterwards brings only its data and
    // the load command.
    if (!io.pma(PHY_REG_WIN_ADDR_HI, 0x0000) || !io.pma(PHY_REG_WIN_ADDR_LO, 0x0000)) {
        return io.last();
    }
    for (u32 i = 0; i + 4 <= size; i += 4) {
        if (!io.pma(PHY_REG_WIN_DATA_HI, High(data, i)) ||
            !io.pma(PHY_REG_WIN_DATA_LO, Low(data, i))) {
            return io.last();
        }
        if (!io.ready()) {
            // A failed register access returns its own status; otherwise the window merely stayed
            // busy and the timeout code below applies.
            if (io.stopped()) return io.last();
            LogMsg(TARVI_LOG_DEBUG, "phyfw_93xx7_flash_download() failed to download image\r\n");
            return TARVI_PHY_ACCESS_FAILED;
        }
        // Given only once the window is ready, and after both halves of the word are in the data
        // registers.
        if (!io.pma(PHY_REG_WIN_CMD, kLoad93xx7)) return io.last();
        if (i % 1024 == 0) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_93xx7_flash_download() downloaded %d out of %d\r\n",
                   static_cast<int>(i), static_cast<int>(size));
        }
    }
    // Ends loading before W7 is written, which uses the window with a command of its own.
    if (!io.pma(PHY_REG_WIN_CMD, kWindowIdle) || !io.window_write(W7)) return io.last();

    LogMsg(TARVI_LOG_DEBUG, "Step 3: Initiating the programming phase.\n");
    // Releases the processor, which now programs the flash from the image in memory.
    if (!io.vendor(PHY_REG_PROC_SEQ, 0x0040) || !io.vendor(PHY_REG_PROC_SEQ, 0x0000)) {
        return io.last();
    }

    LogMsg(TARVI_LOG_DEBUG,
           "Step 4: Waiting for the Programmingphase to be completed (upto 10 seconds).\n");
    bool done = false;
    for (int round = 0; round < kResultRounds && !done; ++round) {
        // The read is requested anew in each round, so each round sees the current result word at
        // 0xC3000010.
        if (!io.pma(PHY_REG_WIN_ADDR_LO, kResultLo) || !io.pma(PHY_REG_WIN_ADDR_HI, kResultHi) ||
            !io.pma(PHY_REG_WIN_CMD, kWindowRead)) {
            return io.last();
        }
        if (!io.ready()) {
            if (io.stopped()) return io.last();
            LogMsg(TARVI_LOG_DEBUG, "Failed to download image: PHY not responding.\n");
            return TARVI_PHY_DOWNLOAD_FAILED;
        }
        u16 lo = 0;
        u16 hi = 0;
        if (!io.read(MDIO_DEV_PMA, PHY_REG_WIN_DATA_LO, &lo) ||
            !io.read(MDIO_DEV_PMA, PHY_REG_WIN_DATA_HI, &hi)) {
            return io.last();
        }
        // The marker may stand in either half: 0x0000600D and 0x600D0000 both count as good. A
        // word with neither marker means that programming is still going on.
        if (lo == kResultGood || hi == kResultGood) {
            done = true;
        } else if (lo == kResultBad || hi == kResultBad) {
            LogMsg(TARVI_LOG_DEBUG, "Failed to download image: bad image?\n");
            return TARVI_PHY_DOWNLOAD_FAILED;
        } else {
            plat::usleep(kResultRoundUs);
        }
    }
    // Bad results and failed accesses have returned already, so only running out of rounds leads
    // here.
    if (!done) {
        LogMsg(TARVI_LOG_DEBUG, "Failed to download image: Programming timeout.\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }

    LogMsg(TARVI_LOG_DEBUG, "Step 5: Restarting processor\n");
    if (!io.vendor(PHY_REG_PROC_CTRL, 0x0004)) return io.last();

    LogMsg(TARVI_LOG_DEBUG, "Step 6: Check processor running\n");
    bool running = false;
    for (int poll = 0; poll < kRunningPolls && !running; ++poll) {
        u16 control = 0;
        if (!io.read(MDIO_DEV_PMA, MDIO_PMA_REG_CTRL, &control)) return io.last();
        // The reset bit of the PMA control register reads as 1 until the reset is over: 0x8000
        // means keep waiting, 0x0000 means running.
        running = (control & kPmaReset) == 0;
        if (!running) plat::usleep(kRunningPollUs);
    }
    if (!running) {
        LogMsg(TARVI_LOG_DEBUG, "Failed to download image: FW not running.\n");
        return TARVI_PHY_DOWNLOAD_FAILED;
    }

    LogMsg(TARVI_LOG_DEBUG, "Step 7: Check for CRC\n");
    u16 fw_status = 0;
    // Read only after the processor is seen running, as the status comes from the restarted
    // firmware.
    if (!io.read(MDIO_DEV_VENDOR, PHY_REG_FW_STATUS, &fw_status)) return io.last();
    if ((fw_status & kCrcMask) == kCrcGood) {
        LogMsg(TARVI_LOG_INFO, "phyfw_93xx7_flash_download() downloadok\r\n");
        return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "Failed to download image: bad CRC\n");
    return TARVI_PHY_DOWNLOAD_FAILED;
}
