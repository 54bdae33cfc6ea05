// External 10-gigabit PHYs behind a family 5 port, as the vfx2x driver reaches them: clause-45
// MII requests (SIOCGMIIREG, SIOCSMIIREG) whose phy_id is 0x8000 | port address << 5 | device
// go to the PHY model at that port address on the interface's MDIO bus; a request to an
// address with no PHY fails (EIO). The driver's PHY-upgrade signals ("ethtool -E <if> magic
// 0x<hex> offset 0 value 0", run with or without a shell) reach every PHY model of the bus.
//
//   sim::Port& p = m.add(sim::Vfx2xAdapter{.name = "eth0"});
//   sim::Sfx7101Phy& phy = p.mdio().add<sim::Sfx7101Phy>(0x01);
//   phy.expect_image(data);                       // the acceptance bit reports it good
//   phy.fail(3, 0xE02A, EIO, sim::Access::Write, sim::ExtPhy::kAlways);
//
// Every access is in the machine's trace, kind "mdio": "eth0 0x01 rd 1.0xca13 = 0x0000",
// "eth0 0x01 wr 1.0xca12 0x6602", and with the error on failure ("eth0 0x05 rd 1.0x0001 EIO").
// Every signal is in the command log as the line ran and in the bus's signals(). A long
// download may leave its requests out of the trace (Machine::mute("mdio"), "ioctl").
//
// The models answer the sequences of the PHY kinds from their own state:
// - Spi8051Phy (9372, 9354, 9365): the 8051's message registers and interpreter, the SPI
//   controller with its FIFOs and a 16 KiB serial ROM (write enable, block protection by
//   write-status, a busy bit after every write).
// - Sfx7101Phy: soft reset, the DSP's download state, the SPI registers and a serial flash
//   (write enable, chip erase, page program), the version registers from the flash.
// - WindowPhy (9341, and the 93xx7 kinds 9326, 9337, 9348): processor halt and restart, the
//   memory window, the 93xx7 programming result, firmware start and CRC status.
#pragma once

#include <linux/mii.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/chip.h"

namespace sim {

class Machine;

// One clause-45 PHY: registers by device and number, 16 bits each, unwritten ones reading 0.
class ExtPhy {
public:
    explicit ExtPhy(Machine& machine) : machine_(machine) {}
    virtual ~ExtPhy() = default;
    ExtPhy(const ExtPhy&) = delete;
    ExtPhy& operator=(const ExtPhy&) = delete;

    // Plain state, no behaviour: what tests set and look at.
    std::uint16_t reg(std::uint8_t devad, std::uint16_t reg) const;
    void set_reg(std::uint8_t devad, std::uint16_t reg, std::uint16_t value);

    // Faults of MII accesses: after `after` more accesses of the register, the next `times`
    // (kAlways: every one) fail with err; fail_from_access(n) makes the n-th access from now
    // (1: the next) and every later one fail, whatever the register.
    static constexpr int kAlways = -1;
    void fail(std::uint8_t devad, std::uint16_t reg, int err = EIO, Access which = Access::Both,
              int times = 1, int after = 0);
    void fail_from_access(std::uint64_t n, int err = EIO);
    std::uint64_t accesses() const { return accesses_; }

    // An access as the driver makes it for a request: 0, or the errno of a fault.
    int access(bool write, std::uint8_t devad, std::uint16_t reg, std::uint16_t& value);

    // A driver signal (the magic of "ethtool -E").
    virtual void signal(std::uint32_t magic) { (void)magic; }

protected:
    // Behaviour of the model; by default plain registers.
    virtual std::uint16_t on_read(std::uint8_t devad, std::uint16_t reg);
    virtual void on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value);
    Machine& machine() const { return machine_; }

private:
    static std::uint32_t key(std::uint8_t devad, std::uint16_t reg) {
        return std::uint32_t{devad} << 16 | reg;
    }
    struct Fault {
        int err;
        int times;
        Access which;
        int after;
    };
    Machine& machine_;
    std::map<std::uint32_t, std::uint16_t> regs_;
    std::map<std::uint32_t, Fault> faults_;
    std::uint64_t accesses_ = 0;
    std::uint64_t fail_from_ = 0;  // 0: none
    int fail_from_err_ = 0;
};

// The MDIO bus behind one interface of the family 5 driver.
class ExtMdio {
public:
    ExtMdio(Machine& machine, std::string interface)
        : machine_(machine), interface_(std::move(interface)) {}
    ExtMdio(const ExtMdio&) = delete;
    ExtMdio& operator=(const ExtMdio&) = delete;

    // A PHY model at a port address (0-31); the reference lives as long as the machine.
    template <typename Model, typename... Args>
    Model& add(std::uint8_t prtad, Args&&... args) {
        auto model = std::make_unique<Model>(machine_, std::forward<Args>(args)...);
        Model& m = *model;
        phys_[prtad & 0x1F] = std::move(model);
        return m;
    }
    ExtPhy* at(std::uint8_t prtad);

    // A clause-45 request of the driver: 0 or an errno.
    int request(unsigned long request, mii_ioctl_data& data);
    std::uint64_t requests() const { return requests_; }

    // The driver's side of a signal: the exit status ethtool answers (signal_status, or the
    // status refuse names for that magic: a driver that refuses), the signals taken, and the
    // models told.
    int signal(std::uint32_t magic);
    int signal_status = 0;
    std::map<std::uint32_t, int> refuse;
    const std::vector<std::uint32_t>& signals() const { return signals_; }

private:
    Machine& machine_;
    std::string interface_;
    std::map<std::uint8_t, std::unique_ptr<ExtPhy>> phys_;
    std::vector<std::uint32_t> signals_;
    std::uint64_t requests_ = 0;
};

// The driver's signal magics.
inline constexpr std::uint32_t kSignalPrepare = 0x50485950;
inline constexpr std::uint32_t kSignalCompleted = 0x53985943;
inline constexpr std::uint32_t kSignalRestore = 0x50485952;

// ---- 8051 with SPI serial ROM (9372, 9354, 9365) ---------------------------------------------
//
// Messages written to 1.0xCA12 are interpreted at once: 0x66nn and 0x11nn, an address, then nn
// data words stored from that address on (two bytes apart); 0xEE01, then an address whose
// value is the reply. Every reply is in 1.0xCA13 at once; the reply-ready bit 2 of 1.0x9005
// follows after lasi_delay polls and stays until 1.0x9003 is read.
//
// 8051 addresses: 0xC000 (its status, bit 8 set once a transfer has finished), 0xC002 (a
// value with bits 1-0 set starts the transfers in the transmit FIFO), 0xC400, 0xC402 (set-up),
// the transmit FIFO from 0xD000 and the receive FIFO at 0xD400 (the byte read back). The FIFO's
// words carry bytes low byte first: each transfer is a marker (0x40, or 0x80 for one that reads
// one byte back), a length and the bytes for the ROM; a byte that is no marker ends the list.
// The ROM takes 0x06 write enable, 0x04 write disable, 0x01 write status (its bits 3-2 are the
// block protection: none, the upper quarter, half, all), 0x05 read status (bit 0 busy, bit 1
// write enabled) and 0x02 page program (16-bit address high byte first, wrapping in 64-byte
// pages); a write leaves it busy for rom_busy_polls status reads and clears write enable, and
// while it is busy every command but read status is ignored. A page program is ignored unless
// write enable is set and the page is not protected. The ROM comes fully protected.
class Spi8051Phy : public ExtPhy {
public:
    static constexpr std::size_t kRomSize = 16384;
    explicit Spi8051Phy(Machine& machine);

    const std::vector<std::uint8_t>& rom() const { return rom_; }
    void load_rom(const std::vector<std::uint8_t>& bytes);  // as a programmer would
    std::uint8_t rom_status() const;
    // Status-register writes the ROM took, with their values.
    const std::vector<std::uint8_t>& status_writes() const { return status_writes_; }
    std::uint64_t pages_programmed() const { return pages_; }

    int lasi_delay = 0;          // LASI polls that still show no reply
    bool lasi_never = false;     // no reply ever indicated
    int controller_delay = 0;    // status reads after a start that still show it running
    bool controller_never_done = false;
    int rom_busy_polls = 2;      // status reads that show the ROM busy after a write
    bool rom_busy_forever = false;

protected:
    std::uint16_t on_read(std::uint8_t devad, std::uint16_t reg) override;
    void on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) override;

private:
    void message(std::uint16_t word);
    std::uint16_t read8051(std::uint16_t address);
    void write8051(std::uint16_t address, std::uint16_t value);
    void start_transfers();
    void rom_command(const std::vector<std::uint8_t>& bytes, bool read_back);
    bool rom_protected(std::uint16_t address) const;
    bool rom_busy();

    enum class Expect { Command, Address, Data, ReadAddress };
    Expect expect_ = Expect::Command;
    unsigned count_ = 0;
    unsigned index_ = 0;
    std::uint16_t address_ = 0;
    std::uint16_t reply_ = 0;
    bool reply_pending_ = false;
    int lasi_wait_ = 0;
    std::map<std::uint16_t, std::uint16_t> memory_;
    std::vector<std::uint16_t> tx_;
    bool done_ = false;
    int controller_wait_ = 0;
    std::uint8_t rx_ = 0xFF;
    std::vector<std::uint8_t> rom_;
    bool write_enabled_ = false;
    std::uint8_t protection_ = 3;
    int busy_left_ = 0;
    std::vector<std::uint8_t> status_writes_;
    std::uint64_t pages_ = 0;
};

// ---- SFX7101 ---------------------------------------------------------------------------------
//
// 1.0xC000 bit 15 starts a soft reset (written again while it runs, it goes on) that reads set
// for reset_polls reads after it (for ever with reset_never); the reset leaves 3.0xD000 (DSP
// access) at 0x000A, waiting for a download (dsp_after_reset instead). With 3.0xD008 (SPI mux)
// at 1, writes of 1 to 3.0xE12A run the transfer of the bytes in the FIFO (3.0xE02A, the low 8
// bits of each write) that 3.0xE028 counts; 0x20 there empties the FIFO. The flash takes 0x06
// write enable, 0xC7 chip erase and 0x02 page program (24-bit address, high byte first,
// wrapping in 256-byte pages; programmed bits only clear); an erase keeps it busy for erase_us
// of the machine's clock, a program for program_us, and a busy flash ignores every command.
// The upgrade-completed signal sets 1.0xC027 (VER2) to flash bytes 334 | 335 << 8, 1.0xC026
// (VER1) to 336 | 337 << 8, and bit 4 of DSP access when the flash holds the image
// expect_image named (or as accept says).
class Sfx7101Phy : public ExtPhy {
public:
    static constexpr std::size_t kFlashSize = 0x40000;
    explicit Sfx7101Phy(Machine& machine);

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void expect_image(std::vector<std::uint8_t> data) { good_ = std::move(data); }
    std::uint64_t erases() const { return erases_; }
    std::uint64_t programs() const { return programs_; }
    // Byte counts of the transfers run, in order.
    const std::vector<std::uint16_t>& transfer_sizes() const { return transfer_sizes_; }

    int reset_polls = 0;
    bool reset_never = false;
    std::uint16_t dsp_after_reset = 0x000A;
    std::uint64_t erase_us = 8000000;
    std::uint64_t program_us = 1000;
    std::optional<bool> accept;  // the acceptance bit regardless of the flash
    // Version registers regardless of the flash.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> versions;  // VER1, VER2

    void signal(std::uint32_t magic) override;

protected:
    std::uint16_t on_read(std::uint8_t devad, std::uint16_t reg) override;
    void on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) override;

private:
    void run_transfer();
    bool holds_good_image() const;

    std::vector<std::uint8_t> flash_;
    std::optional<std::vector<std::uint8_t>> good_;
    int reset_left_ = 0;
    bool resetting_ = false;
    std::vector<std::uint8_t> fifo_;
    bool write_enabled_ = false;
    std::uint64_t busy_until_ = 0;
    std::uint64_t erases_ = 0;
    std::uint64_t programs_ = 0;
    std::vector<std::uint16_t> transfer_sizes_;
};

// ---- Memory window (9341, 93xx7) -------------------------------------------------------------
//
// 30.0x4186 ← 0x8000 halts the processor (ending a programming phase), 0x0004 restarts it;
// 1.0x0000 bit 15 reads set while it is halted and for boot_polls reads after the restart (for
// ever with never_runs). The
// window: address 1.0xA81A:A819, data 1.0xA81C:A81B, command 1.0xA817 (0x0009 writes the data
// at the address, 0x000A reads the word there into the data registers, 0x0000 ends a load), the
// status 1.0xA818 (bit 0 ready; not ready for ready_delay reads after each command or loaded
// word, never with never_ready). The 9341 loads sequentially after 0x0039: each write of the
// low data half stores the word and advances the address by 4. The 93xx7 loads a word at the
// address on each 0x0029 and advances it. Each kind takes only its own load command.
// Programming starts on 30.0x4181 ← 0x0040 then 0x0000 once the word at 0xC3000000 is
// 0x0000000C. The 93xx7's result word at 0xC3000010 then reads 0 for result_delay reads and
// then 0x600D in its low half when memory from address 0 holds the image expect_image named,
// else 0xDEAD (as result says; never with result_never). After the restart 30.0x400D reads
// 0x4000 (CRC good) for that image, else 0x8000 (as crc_status says).
class WindowPhy : public ExtPhy {
public:
    enum class Kind { Phy9341, Phy93xx7 };
    WindowPhy(Machine& machine, Kind kind);

    std::uint32_t word(std::uint32_t address) const;
    // Memory words from address 0 as bytes, little-endian, for count bytes.
    std::vector<std::uint8_t> memory_bytes(std::size_t count) const;
    // The single writes (command 0x0009), in order: address and word.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& window_writes() const {
        return window_writes_;
    }
    // Values written to 30.0x4181, in order.
    const std::vector<std::uint16_t>& sequence_writes() const { return sequence_writes_; }
    bool programmed() const { return programming_; }
    void expect_image(std::vector<std::uint8_t> data) { good_ = std::move(data); }

    int ready_delay = 0;
    bool never_ready = false;
    int result_delay = 2;
    bool result_never = false;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> result;  // low and high half
    int boot_polls = 2;
    bool never_runs = false;
    std::optional<std::uint16_t> crc_status;

protected:
    std::uint16_t on_read(std::uint8_t devad, std::uint16_t reg) override;
    void on_write(std::uint8_t devad, std::uint16_t reg, std::uint16_t value) override;

private:
    bool holds_good_image() const;
    std::uint32_t address() const;
    void busy() { ready_left_ = ready_delay; }
    void store(std::uint32_t address, std::uint32_t value) { memory_[address] = value; }

    Kind kind_;
    std::map<std::uint32_t, std::uint32_t> memory_;
    std::uint16_t addr_lo_ = 0, addr_hi_ = 0, data_lo_ = 0, data_hi_ = 0;
    bool sequential_ = false;
    int ready_left_ = 0;
    bool halted_ = false;
    bool booting_ = false;
    int boot_left_ = 0;
    bool restarted_ = false;
    bool programming_ = false;
    int result_left_ = 0;
    std::uint16_t last_sequence_ = 0xFFFF;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> window_writes_;
    std::vector<std::uint16_t> sequence_writes_;
    std::optional<std::vector<std::uint8_t>> good_;
};

// ---- Images ----------------------------------------------------------------------------------

// A PHY firmware image: the 20-byte header (magic 0x669955AA, version 2, the tag, image_info
// and byte_cnt, little-endian) and the data.
struct PhyImageSetup {
    std::string tag = "9372";  // four characters
    std::uint32_t magic = 0x669955AA;
    std::uint32_t version = 2;
    std::uint32_t image_info = 0x00010002;
    std::optional<std::uint32_t> byte_cnt{};  // unset: the data's length
};
std::vector<std::uint8_t> PhyImage(const PhyImageSetup& setup,
                                   const std::vector<std::uint8_t>& data);
// Data of n bytes with no repeating pattern (seeded), for the image of a kind.
std::vector<std::uint8_t> PhyData(std::size_t n, std::uint32_t seed = 1);
// SFX7101 data of n bytes (at least 338) whose version bytes 334 to 337 are the text given.
std::vector<std::uint8_t> Sfx7101Data(std::size_t n, const char (&version)[5] = "2.10");

}  // namespace sim
