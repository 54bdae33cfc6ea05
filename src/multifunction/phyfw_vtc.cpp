// The PHYs whose firmware lives in a serial ROM behind their 8051 microcontroller (9372, 9354,
// 9365): the message exchange with the 8051, the SPI controller and ROM waits, the ROM's block
// protection, and the loader that programs the ROM page by page.
#include <initializer_list>
#include <span>

#include "multifunction/phyfw.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Firmware reaches the ROM through a one-word mailbox: write_message_vtc puts a word into the
// 8051's input register, waits for its indication and collects the answer, and Messages strings
// such words into commands. On top of that, ControllerWait polls the SPI controller,
// phyfw_phy_vtc_rom_wait polls the ROM itself, and phyfw_phy_vtc_rom_write_enable changes its
// block protection. The loader prepares the alarm registers first, because the mailbox depends on
// them, then lifts the protection, programs page after page and protects the ROM again. A failed
// message ends the download, while a failed set-up access is only remembered and reported at the
// end.
constexpr int kLasiPolls = 1000;
// With kLasiPolls this bounds the sleeping for one message: 1000 polls of 6000 us are 6 seconds,
// plus the time of the register reads.
constexpr useconds_t kLasiPollUs = 6000;
constexpr u16 kLasiReplyReady = 0x0004;
// Each read costs two messages and there is no sleep between reads, so the mailbox exchange itself
// sets the pace.
constexpr int kControllerReads = 999;
constexpr int kRomStatusPolls = 999;
constexpr u16 kControllerDone = 0x0100;
constexpr u16 kRomBusy = 0x0001;
// The command words in front of the page data are literals and are not computed from this value,
// so a different page size means revisiting them as well.
constexpr u32 kPageSize = 64;

// 8051 commands and addresses.
constexpr u16 kRead = 0xEE01;
constexpr u16 kSpiControl = 0xC000;
constexpr u16 kSpiRxFifo = 0xD400;

// Logs a failed access of the routine to the named register; answers the status.
u32 Failed(const char* routine, bool write, const char* reg, u32 status) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s() %s failed %lu\r\n", routine,
           write ? "phyfw_cl45_write" : "phyfw_cl45_read", reg, Ul(status));
    // Handing the status back unchanged lets Remembered log and store a failure in one statement.
    return status;
}

// Sends the words as one message each; the reply of the last one goes to reply. A message that
// fails ends the sequence (logged with the routine's name).
[[nodiscard]] bool Messages(ADAPTER* adapter, const char* routine, std::span<const u16> words,
                            u16* reply = nullptr) {
    // Seeded from the caller's variable so that an empty list of words, which sends nothing, hands
    // back the value that was there.
    u16 r = reply != nullptr ? *reply : 0;
    for (const u16 w : words) {
        // Each word waits for its own reply before the next one goes out, and a later reply
        // overwrites the earlier one in r.
        const u32 status = write_message_vtc(adapter, w, &r);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "%s write_message_vtc() data 0x%X failed %lu\r\n", routine,
                   static_cast<unsigned>(w), Ul(status));
            // The precise status survives only in the log; callers in this file turn false into
            // TARVI_PHY_ACCESS_FAILED.
            return false;
        }
    }
    // Stored only after the whole sequence went through, so a failure leaves the caller's variable
    // as it was.
    if (reply != nullptr) *reply = r;
    return true;
}

// Lets callers write a command in braces. The array behind the list lives until the call is over,
// which is long enough for the span made from it.
[[nodiscard]] bool Messages(ADAPTER* adapter, const char* routine,
                            std::initializer_list<u16> words, u16* reply = nullptr) {
    return Messages(adapter, routine, std::span<const u16>(words.begin(), words.size()), reply);
}

// Reads the SPI controller's status until its transfer-finished bit is set.
[[nodiscard]] u32 ControllerWait(ADAPTER* adapter, const char* routine) {
    // Starting without the done bit guarantees at least one read.
    u16 reply = 0;
    for (int n = 0; n < kControllerReads && (reply & kControllerDone) == 0; ++n) {
        // The register's value is the reply to the second word, the address. A reply of 0x0100
        // ends the loop, 0x0003 leads to another read.
        if (!Messages(adapter, routine, {kRead, kSpiControl}, &reply)) {
            return TARVI_PHY_ACCESS_FAILED;
        }
    }
    // The loop also ends when the reads run out, so the bit decides which of the two happened.
    if ((reply & kControllerDone) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Failed writing SPI Write SPI Control Register\n");
        return TARVI_PHY_ACCESS_FAILED;
    }
    return TARVI_OK;
}

// The received status byte of the ROM. The 9365 and 9372 kinds answer the read through the
// message channel; the others answer it at once, without the reply-ready indication.
[[nodiscard]] u32 ReadRomStatus(ADAPTER* adapter, u16* status) {
    static constexpr const char* kRoutine = "phyfw_phy_vtc_rom_wait";
    // The kind is taken from the adapter's ext_phy_config here, whereas the loader picks its alarm
    // word by its phy_config argument.
    const u32 first = adapter->ext_phy_config & PHY_TYPE_MASK;
    if (first == PHY_TYPE_9365 || first == PHY_TYPE_9365_ALT || first == PHY_TYPE_9372) {
        return Messages(adapter, kRoutine, {kRead, kSpiRxFifo}, status) ? TARVI_OK
                                                                        : TARVI_PHY_ACCESS_FAILED;
    }
    // Only the read command uses the normal exchange. The address must bypass write_message_vtc,
    // which would wait for an indication that these kinds do not give and then abort.
    if (!Messages(adapter, kRoutine, {kRead})) return TARVI_PHY_ACCESS_FAILED;
    u16 alarm = 0;
    if (u32 s = phyfw_cl45_write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGIN_REG, kSpiRxFifo)) {
        (void)Failed(kRoutine, true, "MDIO_PMA_REG_M8051_MSGIN_REG", s);
        return TARVI_PHY_ACCESS_FAILED;
    }
    if (u32 s = phyfw_cl45_read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGOUT_REG, status)) {
        (void)Failed(kRoutine, false, "MDIO_PMA_REG_M8051_MSGOUT_REG", s);
        return TARVI_PHY_ACCESS_FAILED;
    }
    // The value is dropped; this is the same closing read that write_message_vtc makes. If it
    // fails the call fails, even though the status byte has already been fetched.
    if (u32 s = phyfw_cl45_read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_RX_ALARM, &alarm)) {
        (void)Failed(kRoutine, false, "MDIO_PMA_REG_RX_ALARM", s);
        return TARVI_PHY_ACCESS_FAILED;
    }
    return TARVI_OK;
}

// The set-up accesses of the loader: each failure is logged and remembered, none stops it.
struct Remembered {
    const char* routine;
    // Holds the latest failure, not the first, and a later success does not clear it. One
    // comparison with TARVI_OK at the end therefore covers all accesses made through the object.
    u32 last = TARVI_OK;
    void read(ADAPTER* adapter, u8 devad, u16 reg, const char* name, u16* value) {
        if (u32 s = phyfw_cl45_read(adapter, devad, reg, value)) {
            last = Failed(routine, false, name, s);
        }
    }
    void write(ADAPTER* adapter, u8 devad, u16 reg, const char* name, u16 value) {
        if (u32 s = phyfw_cl45_write(adapter, devad, reg, value)) {
            last = Failed(routine, true, name, s);
        }
    }
};

}  // namespace

// Makes one round trip: discard the old reply, send the message, wait for the reply-ready bit,
// fetch the reply, read the receive alarm. Accesses that fail do not cut the trip short; only a
// missing indication does, and then reply is not written.
u32 write_message_vtc(ADAPTER* adapter, u16 message, u16* reply) {
    Remembered r{"write_message_vtc"};
    u16 stale = 0;
    // Takes an earlier reply out of the output register before the new message goes in; the value
    // is not used.
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGOUT_REG, "MDIO_PMA_REG_M8051_MSGOUT_REG",
           &stale);
    r.write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGIN_REG, "MDIO_PMA_REG_M8051_MSGIN_REG",
            message);
    bool ready = false;
    for (int poll = 0; poll < kLasiPolls; ++poll) {
        u16 lasi = 0;
        // Comparing last before and after the read shows whether this poll changed it, since an
        // earlier failure may already be stored there.
        const u32 before = r.last;
        r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_LASI_STATUS, "MDIO_PMA_REG_LASI_STATUS", &lasi);
        // A poll that failed read nothing.
        if (r.last == before && (lasi & kLasiReplyReady) != 0) {
            ready = true;
            break;
        }
        plat::usleep(kLasiPollUs);
    }
    if (!ready) {
        LogMsg(TARVI_LOG_DEBUG, "write_message_vtc() failed to get LASI indication. Aborting\r\n");
        return TARVI_PHY_ACCESS_FAILED;
    }
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGOUT_REG, "MDIO_PMA_REG_M8051_MSGOUT_REG",
           reply);
    u16 alarm = 0;
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_RX_ALARM, "MDIO_PMA_REG_RX_ALARM", &alarm);
    // One failed access is enough to fail the exchange, even a single poll that was followed by a
    // good one and a reply.
    if (r.last != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "write_message_vtc() failed %lu\r\n", Ul(r.last));
    }
    return r.last;
}

// Has two levels of waiting: the controller must finish moving bytes before a command can be given
// or its result fetched, and the ROM must then report that its own write is over. Controller
// completion alone says nothing about the ROM.
u32 phyfw_phy_vtc_rom_wait(ADAPTER* adapter) {
    static constexpr const char* kRoutine = "phyfw_phy_vtc_rom_wait";
    // The controller may still be busy with the command the caller has just started, so it is
    // waited for before a new transfer is set up.
    if (ControllerWait(adapter, kRoutine) != TARVI_OK) return TARVI_PHY_ACCESS_FAILED;
    // There is no sleep here; each round sends 14 messages for the transfer before it even waits
    // for the result.
    for (int attempt = 0; attempt < kRomStatusPolls; ++attempt) {
        // A one-byte transfer that reads the ROM's status register into the receive FIFO.
        if (!Messages(adapter, kRoutine, {0x1101, 0xC402, 0x0100}) ||
            !Messages(adapter, kRoutine, {0x6602, 0xD000, 0x0180, 0x0005}) ||
            !Messages(adapter, kRoutine, {0x6602, 0xC000, 0x0101, 0x0100}) ||
            !Messages(adapter, kRoutine, {0x1101, 0xC002, 0x0103})) {
            return TARVI_PHY_ACCESS_FAILED;
        }
        // The status byte is in the receive FIFO only when this transfer has finished, so the FIFO
        // is not read earlier.
        if (ControllerWait(adapter, kRoutine) != TARVI_OK) return TARVI_PHY_ACCESS_FAILED;
        u16 status = 0;
        if (ReadRomStatus(adapter, &status) != TARVI_OK) return TARVI_PHY_ACCESS_FAILED;
        // Only bit 0 counts: 0x0003 means still busy and starts another round, 0x0002 means
        // finished.
        if ((status & kRomBusy) == 0) return TARVI_OK;
    }
    LogMsg(TARVI_LOG_DEBUG, "phyfw_phy_vtc_rom_wait() failed\r\n");
    return TARVI_PHY_ACCESS_FAILED;
}

// A non-zero enable lifts the block protection, 0 puts it back. Both directions send the same
// commands and differ only in the status word.
u32 phyfw_phy_vtc_rom_write_enable(ADAPTER* adapter, int enable) {
    static constexpr const char* kRoutine = "phyfw_phy_vtc_rom_write_enable";
    LogMsg(TARVI_LOG_DEBUG, "phyfw_phy_vtc_rom_write_enable: de-assert SPI Block Protect\n");
    // Write enable, then write status with 0x02 (block protection off) or 0x0C (all protected).
    const u16 status_word = enable != 0 ? 0x0202 : 0x0C0C;
    // The data words go in before the command addressed to kSpiControl, whose transfer the wait
    // below follows. The || chain stops at the first command that fails.
    if (!Messages(adapter, kRoutine, {0x6602, 0xC400, 0x8200, 0x0100}) ||
        !Messages(adapter, kRoutine, {0x6604, 0xD000, 0x0140, 0x4006, 0x0102, status_word}) ||
        !Messages(adapter, kRoutine, {0x6602, 0xC000, 0x0101, 0x0003})) {
        return TARVI_PHY_ACCESS_FAILED;
    }
    // Writing the status register keeps the ROM busy for a while; returning earlier would let the
    // next command meet a busy ROM.
    const u32 status = phyfw_phy_vtc_rom_wait(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_phy_vtc_rom_write_enable() phyfw_phy_vtc_rom_wait() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_DEBUG, "phyfw_phy_vtc_rom_write_enable() %s ok\r\n",
           enable != 0 ? "Enable" : "Disable");
    return TARVI_OK;
}

// Always programs PHYFW_VTC_ROM_SIZE bytes from data, whatever size says, as size is only logged.
// The caller must therefore supply a buffer of at least the full ROM size.
u32 phyfw_vtc_flash_download(ADAPTER* adapter, u32 phy_config, const u8* data, u32 size) {
    static constexpr const char* kRoutine = "phyfw_vtc_flash_download";
    LogMsg(TARVI_LOG_DEBUG, "phyfw_vtc_flash_download: size=0x%x\n", size);

    // Collects failures of the direct register accesses over the whole download. They surface only
    // at the end, whereas a failed message or ROM wait returns at once.
    Remembered r{kRoutine};
    r.write(adapter, MDIO_DEV_AN, MDIO_AN_REG_CTRL, "MDIO_AN_REG_CTRL", 0);
    u16 misc = 0;
    // Kept until the end, where the register is written back with bit 0 clear. A value of 0x0010
    // is written as 0x0011 now and as 0x0010 after programming.
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_MISC_CTRL1, "MDIO_PMA_REG_MISC_CTRL1", &misc);
    r.write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_MISC_CTRL1, "MDIO_PMA_REG_MISC_CTRL1",
            static_cast<u16>(misc | 0x0001));
    u16 v = 0;
    // The values read into v go unused. A reply-ready indication left over from before could make
    // the first message take its reply too early, so pending state is read out first.
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_RX_ALARM, "MDIO_PMA_REG_RX_ALARM", &v);
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_TX_ALARM, "MDIO_PMA_REG_TX_ALARM", &v);
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_LASI_STATUS, "MDIO_PMA_REG_LASI_STATUS", &v);
    // The 9354 takes a different enable bit from the other kinds.
    const u16 alarm_enable = (phy_config & PHY_TYPE_MASK) == PHY_TYPE_9354 ? 0x0400 : 0x0004;
    r.write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_RX_ALARM_CTRL, "MDIO_PMA_REG_RX_ALARM_CTRL",
            alarm_enable);
    // This is the bit position that write_message_vtc polls as kLasiReplyReady, so it is set up
    // before the first message is sent.
    r.write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_LASI_CTRL, "MDIO_PMA_REG_LASI_CTRL", 0x0004);
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_M8051_MSGOUT_REG, "MDIO_PMA_REG_M8051_MSGOUT_REG",
           &v);
    r.read(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_RX_ALARM, "MDIO_PMA_REG_RX_ALARM", &v);

    // Has to succeed before the first page, because a protected ROM would not take the data.
    u32 status = phyfw_phy_vtc_rom_write_enable(adapter, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_vtc_flash_download() phyfw_phy_vtc_rom_write_enable() failed %lu\r\n",
               Ul(status));
        return status;
    }

    for (u32 o = 0; o < PHYFW_VTC_ROM_SIZE; o += kPageSize) {
        // The controller gets this command afresh for each page, just as before the status write
        // and the closing command.
        if (!Messages(adapter, kRoutine, {0x6602, 0xC400, 0x8200, 0x0100})) {
            return TARVI_PHY_ACCESS_FAILED;
        }
        // Write enable, then a page program of 64 bytes at ROM address o (address high byte
        // first); the FIFO takes its bytes low byte first.
        u16 page[4 + 2 + kPageSize / 2];
        page[0] = 0x6624;
        page[1] = 0xD000;
        page[2] = 0x0140;
        page[3] = 0x4006;
        page[4] = 0x0243;
        // The bytes are swapped because the FIFO sends the low one first. For o = 0x1240 the word
        // is 0x4012, which leaves as 0x12, then 0x40. This works for addresses up to 0xFFFF.
        page[5] = static_cast<u16>(((o & 0xFF) << 8) | (o >> 8));
        for (u32 i = 0; i < kPageSize / 2; ++i) {
            // Image bytes 0x34, 0x12 become the word 0x1234, and the FIFO's low-byte-first order
            // sends them to the ROM in their original sequence.
            page[6 + i] = static_cast<u16>(data[o + 2 * i] | (data[o + 2 * i + 1] << 8));
        }
        if (!Messages(adapter, kRoutine, std::span<const u16>(page))) {
            return TARVI_PHY_ACCESS_FAILED;
        }
        LogMsg(TARVI_LOG_DEBUG, " 64bytes filled in SPIfifo 0x%x\n", o);
        // True for every sixteenth page, which keeps the progress log to one line per KiB.
        if (o % 1024 == 0) {
            LogMsg(TARVI_LOG_DEBUG, "phyfw_vtc_flash_download() downloaded %d out of %d\r\n",
                   static_cast<int>(o), static_cast<int>(PHYFW_VTC_ROM_SIZE));
        }
        if (!Messages(adapter, kRoutine, {0x6602, 0xC000, 0x0501, 0x0003})) {
            return TARVI_PHY_ACCESS_FAILED;
        }
        // The next page may only be started when the ROM has finished storing this one.
        status = phyfw_phy_vtc_rom_wait(adapter);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG,
                   "phyfw_vtc_flash_download() phyfw_phy_vtc_rom_wait() failed %lu\r\n",
                   Ul(status));
            return TARVI_PHY_ACCESS_FAILED;
        }
    }

    LogMsg(TARVI_LOG_DEBUG, "*** SPI_READ and WRITE COMPLETE 0x%x\n", PHYFW_VTC_ROM_SIZE);
    status = phyfw_phy_vtc_rom_write_enable(adapter, 0);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "phyfw_vtc_flash_download() phyfw_phy_vtc_rom_write_enable() failed %lu\r\n",
               Ul(status));
        return status;
    }
    // One more ROM command after the protection is back; no ROM wait follows it.
    if (!Messages(adapter, kRoutine, {0x6602, 0xC400, 0x8200, 0x0100}) ||
        !Messages(adapter, kRoutine, {0x6602, 0xD000, 0x0140, 0x0004}) ||
        !Messages(adapter, kRoutine, {0x6602, 0xC000, 0x0101, 0x0003})) {
        return TARVI_PHY_ACCESS_FAILED;
    }
    r.write(adapter, MDIO_DEV_PMA, MDIO_PMA_REG_MISC_CTRL1, "MDIO_PMA_REG_MISC_CTRL1",
            static_cast<u16>(misc & 0xFFFE));

    // Reached after the ROM has been written and protected, so an error here means that a direct
    // register access failed, not that programming stopped.
    if (r.last != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "phyfw_vtc_flash_download() failed %lu\r\n", Ul(r.last));
        return r.last;
    }
    LogMsg(TARVI_LOG_INFO, "phyfw_vtc_flash_download() downloadok\r\n");
    return TARVI_OK;
}
