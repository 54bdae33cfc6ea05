// The management processor that some family 2 chips carry behind their second memory window
// (BAR 2), and the ASF firmware mailbox of the chips without one. Both run on the machine's
// virtual clock: a state that is due shows on the next access after a sleep brought the clock
// there.
//
//   sim::Port& p = m.add(sim::Kr3Adapter{.chip = {.chip_rev_id = 0x08395000,
//                                                  .ape = {.event_delay_us = std::nullopt}}});
//   sim::MgmtProcessor& ape = *p.model<sim::Family2Chip>().processor();
//   ape.reads_zero(0xC0, 3);                       // the first key word reads 0 three times
//   ape.hold_mutex(4, 0x1000, std::nullopt);       // the firmware keeps mutex 4 for ever
//   ... ape.taken(), ape.mutex_history() ...
//
// What the processor does:
// - Control word 0x0: bit 1 halts the processor (its firmware area freezes). A write with bit 1
//   clear and bit 0 set releases it: the firmware area clears, and when internal-memory word
//   0xB58 has bit 7 set the firmware signs (0x4000 = 0x41504521) and reports ready (0x400C =
//   0x100) start_delay_us later, or never; with bit 7 clear it stays silent.
// - Event mailbox: the driver side writes the event word at 0x4300 (bit 31 pending), a
//   message length at 0x4304 and the message into the area at 0x4000 + word 0x401C (0x4020
//   bytes long), then rings the doorbell (bit 0 of 0xC). Running firmware takes a rung, pending
//   event event_delay_us later (or never): it records the event with its message, clears the
//   pending bit and the doorbell, and obeys code 1 (shutdown: status 0x10000000, halted by
//   itself) and 2 (reset: silent, then ready start_delay_us later).
// - Mutexes 0-7 in the request and grant tables of the chip (0x2C/0x4C on the 8395, 0x8400/
//   0x8420 on the others): a request of requester bits is granted at once when the mutex is
//   free, else queued; the grant register reads the holder's bits; a grant write of the
//   holder's bits releases it (and withdraws a queued request of those bits), and the next
//   request in the queue gets it. Other holders keep a mutex a while or for ever.
// - Key words at 0xC0 and 0xC4; everything else is plain storage.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Chip;
class Machine;

struct MgmtProcessorSetup {
    // At power-up: Silent is neither halted nor answering; Stopped is the firmware halted by
    // itself, as after a shutdown event.
    enum class State { Running, Halted, Silent, Stopped };
    State state = State::Running;
    std::optional<std::uint64_t> start_delay_us = 100000;  // release to ready; unset: never
    std::optional<std::uint64_t> event_delay_us = 1000;    // doorbell to taken; unset: never
    std::uint32_t message_offset = 0x800;  // word 0x401C
    std::uint32_t message_length = 0x40;   // word 0x4020
    std::uint32_t key0 = 0x6B3F19A7;
    std::uint32_t key1 = 0x0D52E4C1;
};

// The ASF firmware of a chip without a management processor: its mailbox word 0xC00 in internal
// memory reads non-zero while it runs. A legacy driver's suspend or resume restarts it: the word
// reads 0 until up_delay_us later, or for ever.
struct AsfFirmwareSetup {
    bool running = true;
    std::optional<std::uint64_t> up_delay_us = 20000;
};

class MgmtProcessor {
public:
    // Word offsets of the second window.
    static constexpr std::uint32_t kControl = 0x0000;
    static constexpr std::uint32_t kDoorbell = 0x000C;
    static constexpr std::uint32_t kKey0 = 0x00C0;
    static constexpr std::uint32_t kKey1 = 0x00C4;
    static constexpr std::uint32_t kSignature = 0x4000;
    static constexpr std::uint32_t kStatus = 0x400C;
    static constexpr std::uint32_t kMessageOffset = 0x401C;
    static constexpr std::uint32_t kMessageLength = 0x4020;
    static constexpr std::uint32_t kEventStatus = 0x4300;
    static constexpr std::uint32_t kEventMessageLength = 0x4304;
    static constexpr std::uint32_t kSignatureValue = 0x41504521;
    static constexpr std::uint32_t kReady = 0x00000100;
    static constexpr std::uint32_t kHaltedByFirmware = 0x10000000;
    static constexpr std::uint32_t kFirmwareOptionWord = 0xB58;  // internal memory, bit 7

    // quarin: the 8395 part, whose mutex tables lie at 0x2C and 0x4C.
    MgmtProcessor(Machine& machine, Chip& chip, bool quarin, const MgmtProcessorSetup& setup);

    std::uint32_t request_register(unsigned mutex) const;
    std::uint32_t grant_register(unsigned mutex) const;

    // Another requester (the firmware, a driver) holds the mutex from now, for hold_us or, unset,
    // for ever.
    void hold_mutex(unsigned mutex, std::uint32_t bits, std::optional<std::uint64_t> hold_us);
    std::uint32_t mutex_holder(unsigned mutex);  // 0 when free
    struct MutexEvent {
        std::uint64_t at_us;
        unsigned mutex;
        std::string what;  // "request", "grant", "release", "withdraw"
        std::uint32_t bits;
    };
    const std::vector<MutexEvent>& mutex_history() const { return mutex_history_; }

    // The next `times` reads of the word read 0, whatever it holds.
    void reads_zero(std::uint32_t offset, int times);

    struct TakenEvent {
        std::uint32_t word;
        std::vector<std::uint8_t> message;
        std::uint64_t at_us;
    };
    const std::vector<TakenEvent>& taken() { update(); return taken_; }

    bool halted();       // by its control word
    bool firmware_up();  // signed and ready
    // Changes the delays from now on.
    void set_start_delay(std::optional<std::uint64_t> us) { setup_.start_delay_us = us; }
    void set_event_delay(std::optional<std::uint64_t> us) { setup_.event_delay_us = us; }

private:
    enum class Firmware { Ready, Booting, Silent, HaltedItself };
    void update();
    void boot();
    std::uint32_t on_read(std::uint32_t offset, std::uint32_t stored);
    std::uint32_t on_write(std::uint32_t offset, std::uint32_t old, std::uint32_t value);
    void request(unsigned mutex, std::uint32_t bits);
    void release(unsigned mutex, std::uint32_t bits);
    void grant_next(unsigned mutex);
    void hook(std::uint32_t offset);
    void note(unsigned mutex, const char* what, std::uint32_t bits);

    Machine& machine_;
    Chip& chip_;
    bool quarin_;
    MgmtProcessorSetup setup_;
    Firmware firmware_ = Firmware::Ready;
    std::optional<std::uint64_t> ready_at_;     // when Booting becomes Ready
    std::optional<std::uint64_t> take_at_;      // when the rung event is taken
    struct Mutex {
        std::uint32_t holder = 0;
        std::optional<std::uint64_t> release_at;
        std::deque<std::uint32_t> queue;
    };
    Mutex mutexes_[8];
    std::vector<MutexEvent> mutex_history_;
    std::map<std::uint32_t, int> zero_reads_;
    std::vector<TakenEvent> taken_;
    bool message_written_ = false;  // a message length came with the pending event
    bool updating_ = false;
};

// The ASF firmware's mailbox word on the chip's internal memory.
class AsfFirmware {
public:
    static constexpr std::uint32_t kMailbox = 0xC00;
    static constexpr std::uint32_t kRunning = 0x41534621;  // what the firmware leaves there
    AsfFirmware(Machine& machine, Chip& chip, const AsfFirmwareSetup& setup);
    void set_up_delay(std::optional<std::uint64_t> us) { setup_.up_delay_us = us; }

private:
    Machine& machine_;
    AsfFirmwareSetup setup_;
    std::optional<std::uint64_t> up_at_;
    bool up_;
};

}  // namespace sim
