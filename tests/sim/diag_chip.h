// What a family 2 chip does under its diagnostics, on top of its register windows (sim/chip.h):
//
// - Registers with read-only and read-write bits: every register of the chip's register test
//   table (the library's diag/reg_tables.h, chosen by the chip's ASIC revision as the chips are
//   built) keeps its read-only bits, which are non-zero at power-on, and takes its other bits.
//   Faults: a read-write bit stuck at a value, read-only bits that take writes.
// - The two internal CPUs (receive: mode 0x5000, state 0x5004, program counter 0x501C,
//   breakpoint 0x5034; transmit the same at 0x5400): a halt request (0x400 to the mode) halts
//   the CPU after `halt_after` requests or never, the state shows bit 0x400 while halted and
//   clears its other bits on a write of ones, a reset (1) releases the halt, and 0 starts the
//   CPU at its program counter. A started CPU whose program is where it fetches (its scratch
//   at 0x30000 or 0x34000 of register space, or internal memory 0x10000 on the 8327 class but
//   the 8349 chips) scribbles on the firmware mailbox 0xC00 and, after `finish_after` reads of
//   its breakpoint register, reports 0x00AA0000 with its `code` there; one started where nothing
//   was loaded never reports. The clocks are disabled by bits 0x400 and 0x800 of the PCI clock
//   control dword 0x74.
// - Internal-memory word 0x5B0 (8362 fibre parts): bit 31 set for the first `autoneg_reads`
//   reads (-1: always), then as stored.
// - The SMBus/ASF block (0x6C00-0x6C20) and the CPU event registers 0x6810 (receive) and 0x6820
//   (transmit), on the virtual clock: a reset (bit 0x01 of the control register) clears the block
//   and ends after `reset_us` (or never); a write of (n << 8) raises ASF event n, which sets its
//   bit in its event register (events 8-15 the receive one); writing 1 to a timer register
//   starts that timer, which sets its indication bit (watchdog 0x04, heartbeat 0x08, poll-ASF
//   0x10, poll-legacy 0x20, retransmission 0x40) after its period; the indication bits clear
//   when written with 1 or when their timer starts again; bit 0x02 runs the timestamp counter.
//
//   auto& diag = port.model<sim::Family2Chip>().diag();
//   diag.rx().halt_after = -1;                 // the receive CPU never halts
//   diag.stick(0x400, 0x4, 0x4);               // a read-write bit stuck at 1
//   diag.smbus().period_us[0x6C10].reset();    // the heartbeat timer never fires
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "diag/reg_tables.h"

namespace sim {

class Chip;
class Machine;

class DiagChip {
public:
    DiagChip(Machine& machine, Chip& chip, std::uint32_t chip_rev_id);
    DiagChip(const DiagChip&) = delete;
    DiagChip& operator=(const DiagChip&) = delete;

    // The register table the chip's registers follow.
    std::span<const RegTestRow> table() const;
    // Read-write bits of a register that always read value; read-only bits that take writes.
    void stick(std::uint32_t reg, std::uint32_t bits, std::uint32_t value);
    void leak(std::uint32_t reg, std::uint32_t bits);
    // Bits of an internal-memory word (as the legacy driver's memory commands reach it) that
    // always read value. Failing accesses: Chip::memory().inject_fault.
    void stick_memory(std::uint32_t address, std::uint32_t bits, std::uint32_t value);

    struct Cpu {
        int halt_after = 1;        // halt requests until it halts; -1: never
        int finish_after = 3;      // breakpoint reads until a started program reports
        std::uint16_t code = 0;    // what the program reports in bits 15-0
        // What happened to it.
        bool halted = false;
        int halt_requests = 0;
        int resets = 0;
        int starts = 0;
        bool loaded = false;  // the last start found a program
        int breakpoint_reads = 0;
    };
    Cpu& rx();
    Cpu& tx();
    void set_clock_disabled(bool rx, bool tx);

    // Internal-memory word 0x5B0: reads with bit 31 set left (-1: always).
    int autoneg_reads = 0;

    struct Smbus {
        std::optional<std::uint64_t> reset_us = 2000;  // unset: a reset never ends
        std::optional<std::uint32_t> left_set{};       // a block register the reset leaves at 1
        std::optional<unsigned> dead_event{};          // an event that sets nothing
        // Per timer register, how long it runs before it fires (unset: it never fires).
        std::map<std::uint32_t, std::optional<std::uint64_t>> period_us = {
            {0x6C0C, 5000}, {0x6C10, 7000}, {0x6C14, 3000}, {0x6C18, 9000}, {0x6C1C, 11000}};
        int poll_asf_fires = -1;   // how often the poll-ASF timer fires at all (-1: always)
        bool zero_clears = false;  // a write of 0 to the control register clears it whole
    };
    Smbus& smbus();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
