// The family 2 chip under its diagnostics: register bits, the internal CPUs, the autonegotiation
// word and the SMBus/ASF block (sim/diag_chip.h).
#include "sim/diag_chip.h"

#include <initializer_list>

#include "sim/chip.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Where the chips keep what the diagnostics touch.
constexpr std::uint32_t kClockControl = 0x74;
constexpr std::uint32_t kRxClockOff = 0x400;
constexpr std::uint32_t kTxClockOff = 0x800;
// Index 0 is the receive CPU and index 1 the transmit CPU here, in kScratch and in State::cpu. The
// register offsets below are added to the base, so the transmit CPU's program counter is 0x5400 +
// 0x1C = 0x541C.
constexpr std::uint32_t kCpuBase[2] = {0x5000, 0x5400};
constexpr std::uint32_t kMode = 0x0, kState = 0x4, kPc = 0x1C, kBreakpoint = 0x34;
constexpr std::uint32_t kModeReset = 0x1, kModeHalt = 0x400, kStateHalted = 0x400;
constexpr std::uint32_t kScratch[2] = {0x30000, 0x34000};
constexpr std::uint32_t kCpuMemory8327 = 0x10000;
constexpr std::uint32_t kMailbox = 0xC00;
constexpr std::uint32_t kAutoneg = 0x5B0;
constexpr std::uint32_t kDone = 0x00AA0000;

constexpr std::uint32_t kCtrl = 0x6C00;
constexpr std::uint32_t kIn = 0x6C04, kOut = 0x6C08, kTimestamp = 0x6C20;
constexpr std::uint32_t kPollAsf = 0x6C14;
constexpr std::uint32_t kRxEvents = 0x6810, kTxEvents = 0x6820;
// kIndications is the union of the timer bits in kTimers; a timer with a new bit needs it added
// here too, or writing that bit to the control register would not clear it.
constexpr std::uint32_t kReset = 0x01, kTscOn = 0x02, kIndications = 0x7C;
// The indication bit of each timer register.
constexpr std::pair<std::uint32_t, std::uint32_t> kTimers[] = {
    {0x6C0C, 0x04}, {0x6C10, 0x08}, {0x6C14, 0x10}, {0x6C18, 0x20}, {0x6C1C, 0x40}};
// The event-register bit of each ASF event.
constexpr unsigned kEventBit[16] = {0, 1, 2, 3, 5, 7, 12, 14, 0, 1, 3, 5, 7, 12, 14, 16};

// The chips by the register table they follow, and where their receive CPU runs.
enum class Kind { General, C8367, C8313, C8347, C8327 };

bool In(std::uint32_t asic, std::initializer_list<std::uint32_t> list) {
    for (std::uint32_t a : list) {
        if (a == asic) return true;
    }
    return false;
}

bool Class8327(std::uint32_t asic) {
    return In(asic, {3, 4, 5, 6, 8, 9, 10, 11, 12, 0x8371, 0x8365, 0x8305, 0x8395, 0x8336, 0x8359,
                     0x8381, 0x8302, 0x83664, 0x83686, 0x83697, 0x83608});
}

// The narrower kinds have to be tested first: 6, 0xA, 0xB and the C8347 revisions are in Class8327
// as well and would otherwise all get the 8327 table.
Kind KindOf(std::uint32_t asic) {
    if (asic == 6) return Kind::C8367;
    if (asic == 0xA) return Kind::C8313;
    if (In(asic, {0xB, 0x8359, 0x8381, 0x8302, 0x83686})) return Kind::C8347;
    if (Class8327(asic)) return Kind::C8327;
    return Kind::General;
}

std::span<const RegTestRow> TableOf(Kind kind) {
    switch (kind) {
        case Kind::C8367: return RegTestRows(reg_test_table_8367);
        case Kind::C8313: return RegTestRows(reg_test_table_8313);
        case Kind::C8347: return RegTestRows(reg_test_table_8347);
        case Kind::C8327: return RegTestRows(reg_test_table_8327);
        case Kind::General: break;
    }
    return RegTestRows(reg_test_table_general);
}

// A read-only field comes up with some of its bits set.
std::uint32_t PowerOn(std::uint32_t read_only) {
    // The fixed pattern keeps part of the field. If it hits none of the bits, the lowest read-only
    // bit is used instead, so a non-zero mask never gives 0: 0xFF00 gives 0x9600, while 0x5 misses
    // the pattern and gives 0x1.
    const std::uint32_t v = read_only & 0xA5C3965Au;
    return v != 0 ? v : read_only & (~read_only + 1);
}

}  // namespace

// The register hooks hold a raw pointer to this object, so it must stay at one address and outlive
// every access to the hooked registers.
struct DiagChip::State {
    State(Machine& m, Chip& c, std::uint32_t asic) : machine(m), chip(c), asic(asic) {}
    Machine& machine;
    Chip& chip;
    std::uint32_t asic;
    std::span<const RegTestRow> table;
    // All four are keyed by register offset and read with operator[], so a register without an
    // entry counts as having no such bits.
    std::map<std::uint32_t, std::uint32_t> read_only, stuck_mask, stuck_value, leak;
    Cpu cpu[2];
    Smbus smbus;

    // The SMBus block.
    bool resetting = false;
    // Unset while resetting is true means that the reset never ends.
    std::optional<std::uint64_t> reset_until;
    bool left_set = false;  // the reset is over and left its register set
    bool tsc = false;
    std::uint64_t tsc_since = 0;
    std::uint32_t indications = 0;
    struct Timer {
        std::uint32_t value = 0;
        std::optional<std::uint64_t> fires_at;
    };
    std::map<std::uint32_t, Timer> timers;
    // Counts over the life of the model: reset_block leaves it alone, so the poll_asf_fires limit
    // holds across block resets.
    int poll_asf_fired = 0;

    RegisterFile& file(std::uint32_t reg) { return chip.file_of(reg); }

    // Hooks that keep a register's read-only bits and show its stuck ones.
    void own(std::uint32_t reg) {
        // A key in read_only marks a register that already has its hooks, so the constructor,
        // stick and leak can all call this for the same register.
        if (read_only.count(reg) != 0) return;
        read_only[reg] = 0;
        file(reg).on_write(reg, [this, reg](std::uint32_t old, std::uint32_t v) {
            // Leaked bits drop out of the kept mask. With read_only 0xFF and leak 0x0F the mask is
            // 0xF0, so writing 0x34 over 0xAB stores 0xA4.
            const std::uint32_t keep = read_only[reg] & ~leak[reg];
            return (old & keep) | (v & ~keep);
        });
        file(reg).on_read(reg, [this, reg](std::uint32_t stored) {
            // Stuck bits are laid over the value on reading only; the stored word still holds what
            // was written.
            return (stored & ~stuck_mask[reg]) | stuck_value[reg];
        });
    }

    void cpu_hooks(int c);
    void start(int c);
    std::uint32_t fetch_word(int c);

    void smbus_hooks();
    void update();
    void reset_block();
    std::uint32_t ctrl() const {
        return (resetting ? kReset : 0) | (tsc ? kTscOn : 0) | indications;
    }
    std::uint32_t left(std::uint32_t reg, std::uint32_t value) const {
        return left_set && smbus.left_set == reg ? 1 : value;
    }
};

std::uint32_t DiagChip::State::fetch_word(int c) {
    // Only the low 16 bits of the program counter select the word, so 0x08000010 means offset 0x10
    // in the CPU's own memory.
    const std::uint32_t pc = chip.reg(kCpuBase[c] + kPc) & 0xFFFF;
    const bool in_memory = c == 0 && Class8327(asic) && !In(asic, {5, 8, 9});
    return in_memory ? chip.memory().get(kCpuMemory8327 + pc) : chip.reg(kScratch[c] + pc);
}

void DiagChip::State::start(int c) {
    Cpu& cpu_ = cpu[c];
    cpu_.halted = false;
    ++cpu_.starts;
    cpu_.breakpoint_reads = 0;
    // A zero word at the program counter counts as nothing loaded; such a CPU runs but never
    // reports through its breakpoint register.
    cpu_.loaded = fetch_word(c) != 0;
    // The test programs use the firmware's mailbox as their scratch word.
    if (cpu_.loaded) chip.memory().set(kMailbox, 0x7E570000u | static_cast<std::uint32_t>(c));
}

void DiagChip::State::cpu_hooks(int c) {
    const std::uint32_t base = kCpuBase[c];
    file(base + kMode).on_write(base + kMode, [this, c](std::uint32_t, std::uint32_t v) {
        Cpu& p = cpu[c];
        // The reset is handled before the halt, so a write of 0x401 clears the request count and
        // then counts one request, which halts the CPU when halt_after is 1.
        if (v & kModeReset) {
            ++p.resets;
            p.halted = false;
            p.halt_requests = 0;
        }
        if (v & kModeHalt) {
            ++p.halt_requests;
            if (p.halt_after >= 0 && p.halt_requests >= p.halt_after) p.halted = true;
        }
        // Only a halted CPU starts. Writing 0 to one that is already running changes neither its
        // counters nor the mailbox.
        if (v == 0 && p.halted) start(c);
        return v;
    });
    // Writing ones clears bits: 0x4 written over 0x5 leaves 0x1.
    file(base + kState).on_write(base + kState,
                                 [](std::uint32_t old, std::uint32_t v) { return old & ~v; });
    // The halted bit comes from the model and not from the stored word, so clearing the state
    // register does not make a halted CPU look as if it ran.
    file(base + kState).on_read(base + kState, [this, c](std::uint32_t stored) {
        return (stored & ~kStateHalted) | (cpu[c].halted ? kStateHalted : 0);
    });
    const std::uint32_t bp = base + kBreakpoint;
    file(bp).on_read(bp, [this, c, bp](std::uint32_t stored) {
        Cpu& p = cpu[c];
        if (p.starts == 0 || !p.loaded || (stored & 0x00FF0000) == kDone) return stored;
        // The count goes up before the comparison: with finish_after 3 the first two reads return
        // the stored word and the third reports. Storing the report lets later reads take the
        // early return above.
        if (++p.breakpoint_reads < p.finish_after) return stored;
        const std::uint32_t done = kDone | p.code;
        file(bp).set(bp, done);
        return done;
    });
}

void DiagChip::State::reset_block() {
    indications = 0;
    tsc = false;
    left_set = false;
    timers.clear();
    for (std::uint32_t reg : {kIn, kOut, kTimestamp}) file(reg).set(reg, 0);
}

// Time is applied lazily: nothing runs when a timer or reset falls due, so the control, timer and
// timestamp hooks call this before they use the block's state.
void DiagChip::State::update() {
    const std::uint64_t now = machine.now_us();
    if (resetting && reset_until && now >= *reset_until) {
        resetting = false;
        left_set = smbus.left_set.has_value();
    }
    for (const auto& [reg, bit] : kTimers) {
        Timer& t = timers[reg];
        // A timer due exactly now fires. It fires once per start, because its due time is dropped.
        if (!t.fires_at || *t.fires_at > now) continue;
        t.fires_at.reset();
        indications |= bit;
        if (reg == kPollAsf) ++poll_asf_fired;
    }
}

void DiagChip::State::smbus_hooks() {
    file(kCtrl).on_read(kCtrl, [this](std::uint32_t) {
        update();
        return ctrl();
    });
    file(kCtrl).on_write(kCtrl, [this](std::uint32_t, std::uint32_t v) {
        update();
        // A reset write ignores the other bits of the word. With reset_us 2000, a reset at 10000
        // us reads as finished from 12000 us on.
        if (v & kReset) {
            reset_block();
            resetting = true;
            reset_until.reset();
            if (smbus.reset_us) reset_until = machine.now_us() + *smbus.reset_us;
            return ctrl();
        }
        indications &= ~(v & kIndications);
        if (v == 0 && smbus.zero_clears) indications = 0;
        const bool on = (v & kTscOn) != 0;
        // Only the step from off to on restarts the count; writing the bit again while the counter
        // runs keeps its start time.
        if (on && !tsc) tsc_since = machine.now_us();
        tsc = on;
        // Event numbers of 16 and above raise nothing, which also keeps the index inside
        // kEventBit. Event 10 (0xA00) sets bit 3 of 0x6810, and event 4 (0x400) sets bit 5 of
        // 0x6820.
        const std::uint32_t event = (v >> 8) & 0xFF;
        if (event != 0 && event < 16 && smbus.dead_event != event) {
            const std::uint32_t reg = (event & 0x8) != 0 ? kRxEvents : kTxEvents;
            file(reg).set(reg, file(reg).get(reg) | (1u << kEventBit[event]));
        }
        return ctrl();
    });
    for (const auto& [reg, bit] : kTimers) {
        file(reg).on_write(reg, [this, reg = reg, bit = bit](std::uint32_t, std::uint32_t v) {
            update();
            Timer& t = timers[reg];
            t.value = v;
            // Each write cancels the running period first, so writing 0 stops the timer and
            // another value starts it from the beginning.
            t.fires_at.reset();
            indications &= ~bit;
            const auto period = smbus.period_us[reg];
            const bool spent = reg == kPollAsf && smbus.poll_asf_fires >= 0 &&
                               poll_asf_fired >= smbus.poll_asf_fires;
            if (v != 0 && period && !spent) t.fires_at = machine.now_us() + *period;
            return v;
        });
        file(reg).on_read(reg, [this, reg = reg](std::uint32_t) {
            update();
            return left(reg, timers[reg].value);
        });
    }
    for (std::uint32_t reg : {kIn, kOut}) {
        file(reg).on_read(reg, [this, reg](std::uint32_t stored) { return left(reg, stored); });
    }
    file(kTimestamp).on_read(kTimestamp, [this](std::uint32_t stored) {
        update();
        if (!tsc) return left(kTimestamp, stored);
        // The counter advances once per 1000 us of virtual time: 2500 us after its start it reads
        // 2.
        return static_cast<std::uint32_t>((machine.now_us() - tsc_since) / 1000);
    });
}

DiagChip::DiagChip(Machine& machine, Chip& chip, std::uint32_t chip_rev_id)
    : state_(std::make_shared<State>(machine, chip, chip_rev_id >> 12)) {
    State& s = *state_;
    s.table = TableOf(KindOf(s.asic));
    for (const RegTestRow& row : s.table) {
        // Rows without read-only bits need no hooks; those registers behave as plain storage until
        // stick or leak takes them over.
        if (row.read_only == 0) continue;
        s.own(row.offset);
        s.read_only[row.offset] = row.read_only;
        chip.set_reg(row.offset, PowerOn(row.read_only));
    }
    s.cpu_hooks(0);
    s.cpu_hooks(1);
    chip.memory().on_read(kAutoneg, [this](std::uint32_t stored) {
        // A negative count is never decremented, so bit 31 stays set for good. With 2, two reads
        // show it and the third returns the stored word.
        if (autoneg_reads == 0) return stored;
        if (autoneg_reads > 0) --autoneg_reads;
        return stored | 0x80000000u;
    });
    s.smbus_hooks();
}

std::span<const RegTestRow> DiagChip::table() const { return state_->table; }

void DiagChip::stick(std::uint32_t reg, std::uint32_t bits, std::uint32_t value) {
    state_->own(reg);
    state_->stuck_mask[reg] = bits;
    state_->stuck_value[reg] = value & bits;
}

void DiagChip::leak(std::uint32_t reg, std::uint32_t bits) {
    state_->own(reg);
    state_->leak[reg] = bits;
}

void DiagChip::stick_memory(std::uint32_t address, std::uint32_t bits, std::uint32_t value) {
    state_->chip.memory().on_read(address, [bits, value](std::uint32_t stored) {
        return (stored & ~bits) | (value & bits);
    });
}

DiagChip::Cpu& DiagChip::rx() { return state_->cpu[0]; }
DiagChip::Cpu& DiagChip::tx() { return state_->cpu[1]; }

void DiagChip::set_clock_disabled(bool rx, bool tx) {
    PciFunction& fn = state_->chip.function();
    // Both bits are cleared before the wanted ones are set, so each call replaces the earlier
    // choice and leaves the rest of the dword as it was.
    const std::uint32_t v = fn.config32(kClockControl) & ~(kRxClockOff | kTxClockOff);
    fn.set_config32(kClockControl, v | (rx ? kRxClockOff : 0) | (tx ? kTxClockOff : 0));
}

DiagChip::Smbus& DiagChip::smbus() { return state_->smbus; }

}  // namespace sim
