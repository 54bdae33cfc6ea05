// The external PHY models: the 8051 with its SPI serial ROM, the SFX7101 with its serial
// flash, and the memory-window PHYs (sim/ext_phy.h says how each behaves).
#include <algorithm>

#include "sim/ext_phy.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Plays three kinds of PHY on top of ExtPhy's plain registers. Each model overrides on_read and
// on_write, watches a few control registers there and leaves the others to the base class. Work
// started by a write is done at once inside that write; only its visible completion is held back,
// so a caller still has to poll. Those waits are counted in reads or status polls, except the
// SFX7101's flash, which uses the machine's clock. Outcomes such as a good image are worked out
// from the stored bytes unless a test presets them.
constexpr std::uint8_t kPma = 1;
constexpr std::uint8_t kPcs = 3;
constexpr std::uint8_t kVendor = 30;

}  // namespace

// ---- Spi8051Phy ------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kMsgIn = 0xCA12;
constexpr std::uint16_t kMsgOut = 0xCA13;
constexpr std::uint16_t kLasiStatus = 0x9005;
constexpr std::uint16_t kRxAlarm = 0x9003;
constexpr std::uint16_t kReplyReady = 0x0004;

constexpr std::uint16_t kSpiStatus = 0xC000;
constexpr std::uint16_t kSpiStart = 0xC002;
constexpr std::uint16_t kTxFifo = 0xD000;
constexpr std::uint16_t kRxFifo = 0xD400;
constexpr std::uint16_t kTransferDone = 0x0100;

constexpr std::size_t kRomPage = 64;

}  // namespace

Spi8051Phy::Spi8051Phy(Machine& machine) : ExtPhy(machine), rom_(kRomSize, 0xFF) {
    set_reg(kPma, 0x0001, 0x0006);
    done_ = true;  // idle until a transfer starts
}

// Writes straight into the array, past write enable, block protection and the page counter. Bytes
// beyond the ROM's size are dropped, and a shorter input leaves the rest of the ROM as it was.
void Spi8051Phy::load_rom(const std::vector<std::uint8_t>& bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), rom_.size()), rom_.begin());
}

std::uint8_t Spi8051Phy::rom_status() const {
    // busy_left_ is -1 for a ROM that stays busy, hence the test against 0. Busy, write enabled
    // and protection 3 together give 0x0F.
    return static_cast<std::uint8_t>((busy_left_ != 0 ? 0x01 : 0) | (write_enabled_ ? 0x02 : 0) |
                                     protection_ << 2);
}

std::uint16_t Spi8051Phy::on_read(std::uint8_t devad, std::uint16_t reg) {
    if (devad == kPma) {
        switch (reg) {
            case kMsgOut: return reply_;
            case kLasiStatus:
                if (!reply_pending_ || lasi_never) return 0;
                // Polls count down only while a reply is pending. With lasi_delay = 2 two polls
                // show nothing and the third shows the bit.
                if (lasi_wait_ > 0) {
                    --lasi_wait_;
                    return 0;
                }
                return kReplyReady;
            case kRxAlarm: {
                // Reading the alarm takes the pending flag away, so the status register shows
                // nothing more until the next message. The reply word itself stays readable.
                const bool pending = reply_pending_;
                reply_pending_ = false;
                return pending ? kReplyReady : 0;
            }
            default: break;
        }
    }
    return ExtPhy::on_read(devad, reg);
}

void Spi8051Phy::on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) {
    ExtPhy::on_write(devad, reg, value);
    if (devad == kPma && reg == kMsgIn) message(value);
}

// Advances one step per word written. 0x6602, 0xD000, a, b stores a at 0xD000 and b at 0xD002,
// after which the next word is a command again. An unknown command word changes no state but is
// still answered with 0.
void Spi8051Phy::message(std::uint16_t word) {
    std::uint16_t reply = 0;
    switch (expect_) {
        case Expect::Command:
            if (word == 0xEE01) {
                expect_ = Expect::ReadAddress;
            } else if ((word >> 8) == 0x66 || (word >> 8) == 0x11) {
                count_ = word & 0xFF;
                expect_ = Expect::Address;
            }
            break;
        case Expect::Address:
            address_ = word;
            index_ = 0;
            // A count of 0 must skip the data state: index_ is raised before it is compared, so it
            // would not match 0 and later commands would be stored as data.
            expect_ = count_ != 0 ? Expect::Data : Expect::Command;
            break;
        case Expect::Data:
            write8051(static_cast<std::uint16_t>(address_ + 2 * index_), word);
            if (++index_ == count_) expect_ = Expect::Command;
            break;
        case Expect::ReadAddress:
            reply = read8051(word);
            expect_ = Expect::Command;
            break;
    }
    // Each word replaces the previous reply and restarts the wait, so a value read through 0xEE01
    // has to be fetched before the next message is sent.
    reply_ = reply;
    reply_pending_ = true;
    lasi_wait_ = lasi_delay;
}

std::uint16_t Spi8051Phy::read8051(std::uint16_t address) {
    if (address == kSpiStatus) {
        if (controller_never_done) return 0;
        if (!done_) {
            // The read that finds the wait at 0 already reports done. With controller_delay = 2
            // the first two reads give 0 and the third gives the done bit.
            if (controller_wait_ == 0) {
                done_ = true;
            } else {
                --controller_wait_;
            }
        }
        return done_ ? kTransferDone : 0;
    }
    if (address == kRxFifo) return rx_;
    auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
}

void Spi8051Phy::write8051(std::uint16_t address, std::uint16_t value) {
    if (address >= kTxFifo && address < kRxFifo) {
        // Addresses step by two per word, so 0xD004 is index 2. Gaps are filled with 0, which is
        // no marker and so ends the transfer list there.
        const std::size_t index = (address - kTxFifo) / 2;
        if (tx_.size() <= index) tx_.resize(index + 1, 0);
        tx_[index] = value;
        return;
    }
    memory_[address] = value;
    // The value is stored in any case, but both low bits must be set for the FIFO to run.
    if (address == kSpiStart && (value & 0x3) == 0x3) start_transfers();
}

void Spi8051Phy::start_transfers() {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t w : tx_) {
        // Words 0x0140 and 0x0006 unpack to 40 01 06 00: a marker, length 1 and the write-enable
        // command, with a zero left over as padding.
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    tx_.clear();
    std::size_t at = 0;
    while (at + 2 <= bytes.size() && (bytes[at] == 0x40 || bytes[at] == 0x80)) {
        const bool read_back = bytes[at] == 0x80;
        const std::size_t length = bytes[at + 1];
        // A length that runs past the queued bytes ends the list. Transfers before it have already
        // been carried out.
        if (at + 2 + length > bytes.size()) break;
        rom_command({bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)},
                    read_back);
        at += 2 + length;
    }
    // The ROM has taken its commands by now; only the done bit is delayed, and read8051 counts
    // that down.
    done_ = false;
    controller_wait_ = controller_delay;
}

bool Spi8051Phy::rom_protected(std::uint16_t address) const {
    switch (protection_) {
        case 0: return false;
        // The limits are the top quarter and the top half of 16384 bytes. Both are multiples of
        // the page size, so checking the start address covers a page that wraps.
        case 1: return address >= 0x3000;
        case 2: return address >= 0x2000;
        default: return true;
    }
}

void Spi8051Phy::rom_command(const std::vector<std::uint8_t>& bytes, bool read_back) {
    if (bytes.empty()) return;
    auto begin_write = [this] {
        // With no busy polls the write ends at once, so write enable is dropped here. Otherwise it
        // stays set until the countdown in read status reaches 0.
        busy_left_ = rom_busy_forever ? -1 : rom_busy_polls;
        if (busy_left_ == 0) write_enabled_ = false;
    };
    const std::uint8_t command = bytes[0];
    if (command == 0x05) {
        // The status is taken before the countdown, so rom_busy_polls = 2 gives two busy answers
        // and the third read shows the ROM idle. The -1 of a permanent busy state is not counted
        // down.
        const std::uint8_t status = rom_status();
        if (busy_left_ > 0 && --busy_left_ == 0) write_enabled_ = false;
        if (read_back) rx_ = status;
        return;
    }
    if (read_back) rx_ = 0xFF;
    if (busy_left_ != 0) return;  // a ROM in its write cycle takes nothing else
    switch (command) {
        case 0x06: write_enabled_ = true; break;
        case 0x04: write_enabled_ = false; break;
        case 0x01:
            if (!write_enabled_ || bytes.size() < 2) break;
            // Bits 3-2 of the value select the protection: 0x0C gives 3, everything protected, and
            // 0x00 gives 0. As this is a write, it needs write enable first and starts a busy
            // period.
            protection_ = (bytes[1] >> 2) & 0x3;
            status_writes_.push_back(bytes[1]);
            begin_write();
            break;
        case 0x02: {
            if (!write_enabled_ || bytes.size() < 3) break;
            const std::uint16_t address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
            if (rom_protected(address)) break;
            for (std::size_t i = 3; i < bytes.size(); ++i) {
                // The page part of the address stays fixed and only the offset wraps: data sent to
                // 0x003E goes to 0x003E, 0x003F and then 0x0000. Bytes are replaced, so no erase
                // is needed first.
                const std::size_t at =
                    (address & ~(kRomPage - 1)) | ((address + i - 3) & (kRomPage - 1));
                rom_[at % kRomSize] = bytes[i];
            }
            ++pages_;
            begin_write();
            break;
        }
        default: break;
    }
}

// ---- Sfx7101Phy ------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kReset = 0xC000;
constexpr std::uint16_t kResetBit = 0x8000;
constexpr std::uint16_t kVer1 = 0xC026;
constexpr std::uint16_t kVer2 = 0xC027;
constexpr std::uint16_t kDspAccess = 0xD000;
constexpr std::uint16_t kSpiMux = 0xD008;
constexpr std::uint16_t kSpiCtrl = 0xE12A;
constexpr std::uint16_t kSpiFifo = 0xE02A;
constexpr std::uint16_t kSpiCount = 0xE028;
constexpr std::uint16_t kAccepted = 0x0010;
constexpr std::size_t kFlashPage = 256;

}  // namespace

Sfx7101Phy::Sfx7101Phy(Machine& machine) : ExtPhy(machine), flash_(kFlashSize, 0xFF) {
    set_reg(kPma, 0x0001, 0x0006);
    set_reg(kPcs, kDspAccess, 0x0010);  // running the firmware it has
}

std::uint16_t Sfx7101Phy::on_read(std::uint8_t devad, std::uint16_t reg) {
    if (devad == kPma && reg == kReset) {
        std::uint16_t value = ExtPhy::on_read(devad, reg);
        if (resetting_) {
            if (reset_never) return value | kResetBit;
            // With reset_polls = 0 the first read already shows the bit clear and ends the reset.
            if (reset_left_ > 0) {
                --reset_left_;
                return value | kResetBit;
            }
            resetting_ = false;
        }
        return value;
    }
    return ExtPhy::on_read(devad, reg);
}

void Sfx7101Phy::on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) {
    if (devad == kPma && reg == kReset) {
        // A reset under way goes on; writing the bit again does not start it anew.
        if ((value & kResetBit) != 0 && !resetting_) {
            // The reset drops queued bytes and write enable but keeps the flash contents and a
            // running erase or program time. DSP access changes here, not when the reset bit
            // clears.
            resetting_ = true;
            reset_left_ = reset_polls;
            fifo_.clear();
            write_enabled_ = false;
            set_reg(kPcs, kDspAccess, dsp_after_reset);
        }
        // The bit is stored clear because on_read adds it while resetting_ is set; stored as
        // written, it would read set for ever.
        ExtPhy::on_write(devad, reg, static_cast<std::uint16_t>(value & ~kResetBit));
        return;
    }
    ExtPhy::on_write(devad, reg, value);
    if (devad != kPcs) return;
    if (reg == kSpiFifo) {
        fifo_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    } else if (reg == kSpiCtrl) {
        // Any value with bit 5 set empties the FIFO, but a transfer needs exactly 1.
        if ((value & 0x20) != 0) fifo_.clear();
        if (value == 1) run_transfer();
    }
}

void Sfx7101Phy::run_transfer() {
    const std::uint16_t count = reg(kPcs, kSpiCount);
    // The count register may ask for more than was queued, so the copy is limited to the FIFO's
    // size.
    std::vector<std::uint8_t> bytes(fifo_.begin(),
                                    fifo_.begin() + std::min<std::size_t>(count, fifo_.size()));
    // The FIFO is emptied and the requested count recorded even when the mux, an empty transfer or
    // a busy flash stops the command below.
    fifo_.clear();
    transfer_sizes_.push_back(count);
    if (reg(kPcs, kSpiMux) != 1 || bytes.empty()) return;
    const std::uint64_t now = machine().now_us();
    if (now < busy_until_) return;  // a busy flash takes nothing
    switch (bytes[0]) {
        case 0x06: write_enabled_ = true; break;
        case 0xC7:
            if (!write_enabled_) break;
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            ++erases_;
            write_enabled_ = false;
            // The flash is busy up to but not including this time; a command arriving exactly then
            // is taken.
            busy_until_ = now + erase_us;
            break;
        case 0x02: {
            if (!write_enabled_ || bytes.size() < 4) break;
            const std::size_t address = std::size_t{bytes[1]} << 16 | bytes[2] << 8 | bytes[3];
            for (std::size_t i = 4; i < bytes.size(); ++i) {
                const std::size_t at =
                    (address & ~(kFlashPage - 1)) | ((address + i - 4) & (kFlashPage - 1));
                // Programming ANDs into the flash: 0x5A over an erased 0xFF gives 0x5A, and 0x0F
                // over that gives 0x0A. Only an erase brings bits back to 1. Addresses past the
                // end are ignored.
                if (at < flash_.size()) flash_[at] &= bytes[i];
            }
            ++programs_;
            write_enabled_ = false;
            busy_until_ = now + program_us;
            break;
        }
        default: break;
    }
}

bool Sfx7101Phy::holds_good_image() const {
    // The size is checked first because std::equal reads that many bytes from the flash. Without
    // an expected image the answer is false.
    return good_ && good_->size() <= flash_.size() &&
           std::equal(good_->begin(), good_->end(), flash_.begin());
}

void Sfx7101Phy::signal(std::uint32_t magic) {
    if (magic != kSignalCompleted) return;
    if (versions) {
        set_reg(kPma, kVer1, versions->first);
        set_reg(kPma, kVer2, versions->second);
    } else {
        // With "2.10" at bytes 334 to 337, VER2 becomes 0x2E32 and VER1 becomes 0x3031.
        set_reg(kPma, kVer2, static_cast<std::uint16_t>(flash_[334] | flash_[335] << 8));
        set_reg(kPma, kVer1, static_cast<std::uint16_t>(flash_[336] | flash_[337] << 8));
    }
    const bool accepted = accept.value_or(holds_good_image());
    // The whole register is replaced, so a rejected image leaves 0 there rather than the value set
    // by the reset.
    set_reg(kPcs, kDspAccess, accepted ? kAccepted : 0);
}

// ---- WindowPhy -------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kPmaControl = 0x0000;
constexpr std::uint16_t kPmaResetBit = 0x8000;
constexpr std::uint16_t kProcCtrl = 0x4186;
constexpr std::uint16_t kProcSeq = 0x4181;
constexpr std::uint16_t kFwStatus = 0x400D;
constexpr std::uint16_t kWinCmd = 0xA817;
constexpr std::uint16_t kWinStatus = 0xA818;
constexpr std::uint16_t kWinAddrLo = 0xA819;
constexpr std::uint16_t kWinAddrHi = 0xA81A;
constexpr std::uint16_t kWinDataLo = 0xA81B;
constexpr std::uint16_t kWinDataHi = 0xA81C;
constexpr std::uint32_t kMailbox = 0xC3000000;
constexpr std::uint32_t kProgram = 0x0000000C;
constexpr std::uint32_t kResultWord = 0xC3000010;

}  // namespace

WindowPhy::WindowPhy(Machine& machine, Kind kind) : ExtPhy(machine), kind_(kind) {
    set_reg(kPma, kPmaControl, 0x2040);
    set_reg(kPma, 0x0001, 0x0006);
}

std::uint32_t WindowPhy::word(std::uint32_t address) const {
    auto it = memory_.find(address);
    return it == memory_.end() ? 0 : it->second;
}

std::vector<std::uint8_t> WindowPhy::memory_bytes(std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Byte 6 comes from the word at address 4, shifted right by 16. Words that were not stored
        // count as 0.
        out[i] = static_cast<std::uint8_t>(word(static_cast<std::uint32_t>(i & ~std::size_t{3})) >>
                                           (8 * (i & 3)));
    }
    return out;
}

bool WindowPhy::holds_good_image() const {
    return good_ && memory_bytes(good_->size()) == *good_;
}

std::uint32_t WindowPhy::address() const { return std::uint32_t{addr_hi_} << 16 | addr_lo_; }

std::uint16_t WindowPhy::on_read(std::uint8_t devad, std::uint16_t reg) {
    const std::uint16_t stored = ExtPhy::on_read(devad, reg);
    if (devad == kPma) {
        switch (reg) {
            case kPmaControl: {
                // Bit 15 is worked out on each read and not taken from the stored value. After a
                // restart with boot_polls = 2, two reads show it set and the third shows it clear.
                bool reset = halted_;
                if (booting_) {
                    if (never_runs) {
                        reset = true;
                    } else if (boot_left_ > 0) {
                        --boot_left_;
                        reset = true;
                    } else {
                        booting_ = false;
                    }
                }
                return static_cast<std::uint16_t>((stored & ~kPmaResetBit) |
                                                  (reset ? kPmaResetBit : 0));
            }
            case kWinStatus:
                if (never_ready) return 0;
                if (ready_left_ > 0) {
                    --ready_left_;
                    return 0;
                }
                return 0x0001;
            case kWinDataLo: return data_lo_;
            case kWinDataHi: return data_hi_;
            default: break;
        }
    }
    // Before a restart, and again after a halt, the register reads as plain storage; the image is
    // judged only once the firmware is meant to run.
    if (devad == kVendor && reg == kFwStatus && restarted_) {
        return crc_status.value_or(holds_good_image() ? 0x4000 : 0x8000);
    }
    return stored;
}

void WindowPhy::on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) {
    ExtPhy::on_write(devad, reg, value);
    if (devad == kVendor && reg == kProcCtrl) {
        if ((value & 0x8000) != 0) {
            // A halt ends booting and programming, which lets a new programming sequence start,
            // but the window memory keeps its words.
            halted_ = true;
            booting_ = false;
            restarted_ = false;
            programming_ = false;
        } else if ((value & 0x0004) != 0 && halted_) {
            halted_ = false;
            booting_ = true;
            boot_left_ = boot_polls;
            restarted_ = true;
        }
        return;
    }
    if (devad == kVendor && reg == kProcSeq) {
        sequence_writes_.push_back(value);
        // Programming starts on the write of 0 directly after 0x0040, and the mailbox word must be
        // in place by then. The flag stays set until a halt, so repeating the sequence does not
        // restart the result delay.
        if (value == 0 && last_sequence_ == 0x0040 && word(kMailbox) == kProgram && !programming_) {
            programming_ = true;
            result_left_ = result_delay;
        }
        last_sequence_ = value;
        return;
    }
    if (devad != kPma) return;
    auto advance = [this] {
        // The sum is made on the full 32 bits so that the carry reaches the high half: 0x0000FFFC
        // advances to 0x00010000.
        const std::uint32_t next = address() + 4;
        addr_lo_ = static_cast<std::uint16_t>(next & 0xFFFF);
        addr_hi_ = static_cast<std::uint16_t>(next >> 16);
    };
    // Holds the data halves from before this write, which is what the commands below need. The
    // low-half case has to build its word again with the new value.
    const std::uint32_t data = std::uint32_t{data_hi_} << 16 | data_lo_;
    switch (reg) {
        case kWinAddrLo: addr_lo_ = value; break;
        case kWinAddrHi: addr_hi_ = value; break;
        case kWinDataHi: data_hi_ = value; break;
        case kWinDataLo:
            data_lo_ = value;
            if (kind_ == Kind::Phy9341 && sequential_) {
                // The low half triggers the store, so the high half must be written first: 0x1234
                // and then 0x5678 stores 0x12345678.
                store(address(), std::uint32_t{data_hi_} << 16 | data_lo_);
                advance();
                busy();
            }
            break;
        case kWinCmd:
            switch (value) {
                case 0x0009:
                    // A single write leaves the address where it is, unlike the load commands, so
                    // each further write needs its own address.
                    store(address(), data);
                    window_writes_.emplace_back(address(), data);
                    busy();
                    break;
                case 0x000A: {
                    std::uint32_t w = word(address());
                    // The result word is made up at read time, only on a 93xx7 that is
                    // programming. With result_delay = 2 two read commands give 0 and the third
                    // gives the verdict.
                    if (address() == kResultWord && programming_ && kind_ == Kind::Phy93xx7) {
                        if (result_never || result_left_ > 0) {
                            if (result_left_ > 0) --result_left_;
                            w = 0;
                        } else if (result) {
                            w = std::uint32_t{result->second} << 16 | result->first;
                        } else {
                            w = holds_good_image() ? 0x600D : 0xDEAD;
                        }
                    }
                    // The word read replaces the data halves, so a later write command needs its
                    // data set again.
                    data_lo_ = static_cast<std::uint16_t>(w & 0xFFFF);
                    data_hi_ = static_cast<std::uint16_t>(w >> 16);
                    busy();
                    break;
                }
                case 0x0039:
                    if (kind_ == Kind::Phy9341) sequential_ = true;
                    busy();
                    break;
                case 0x0029:
                    // The other kind stores nothing and keeps its address, yet still goes through
                    // the ready delay.
                    if (kind_ == Kind::Phy93xx7) {
                        store(address(), data);
                        advance();
                    }
                    busy();
                    break;
                case 0x0000: sequential_ = false; break;
                default: break;
            }
            break;
        default: break;
    }
}

}  // namespace sim
