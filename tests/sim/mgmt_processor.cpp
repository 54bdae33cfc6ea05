// The management processor and the ASF firmware mailbox on the virtual clock.
#include "sim/mgmt_processor.h"

#include <cstdlib>
#include <iostream>

#include "sim/chip.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Simulates a management processor behind the chip's bar2 registers, and the ASF firmware's
// mailbox, through hooks on register accesses. Nothing runs in the background: delays are kept as
// due times on the machine's virtual clock, and update() carries out what has come due at the next
// hooked access or query. For an event the driver sets the pending bit, writes the message length
// and rings the doorbell; update() later takes it and clears both bits. The eight mutexes go to
// waiting requests in order of arrival. AsfFirmware works the same way with one due time of its
// own.
constexpr std::uint32_t kHaltBit = 0x2;
constexpr std::uint32_t kRunBit = 0x1;
constexpr std::uint32_t kPending = 0x80000000u;
constexpr std::uint32_t kFirmwareEnabled = 0x80;
constexpr std::uint32_t kSharedMemory = 0x4000;
constexpr std::uint32_t kRequest8395 = 0x2C;
constexpr std::uint32_t kGrant8395 = 0x4C;
constexpr std::uint32_t kRequestOther = 0x8400;
constexpr std::uint32_t kGrantOther = 0x8420;

[[noreturn]] void Die(const char* why) {
    std::cerr << "sim: " << why << "\n";
    std::abort();
}

}  // namespace

MgmtProcessor::MgmtProcessor(Machine& machine, Chip& chip, bool quarin,
                             const MgmtProcessorSetup& setup)
    : machine_(machine), chip_(chip), quarin_(quarin), setup_(setup) {
    RegisterFile& w = chip_.bar2();
    w.set(kMessageOffset, setup.message_offset);
    w.set(kMessageLength, setup.message_length);
    w.set(kKey0, setup.key0);
    w.set(kKey1, setup.key1);
    // A processor that runs was started with the run bit; a halted one carries the halt bit.
    w.set(kControl, kRunBit);
    switch (setup.state) {
        case MgmtProcessorSetup::State::Running: firmware_ = Firmware::Ready; break;
        case MgmtProcessorSetup::State::Halted:
            firmware_ = Firmware::Silent;
            w.set(kControl, kHaltBit);
            break;
        case MgmtProcessorSetup::State::Silent: firmware_ = Firmware::Silent; break;
        // The processor keeps its run bit here; just the firmware has stopped, which shows in
        // kStatus while the signature stays valid.
        case MgmtProcessorSetup::State::Stopped: firmware_ = Firmware::HaltedItself; break;
    }
    for (std::uint32_t offset : {kControl, kDoorbell, kSignature, kStatus, kEventStatus,
                                 kEventMessageLength}) {
        hook(offset);
    }
    for (unsigned m = 0; m < 8; ++m) {
        hook(request_register(m));
        hook(grant_register(m));
    }
}

// Mutex 2 is at 0x34 on a quarin chip and at 0x8408 otherwise. On quarin the eight request words
// end at 0x4C, exactly where the grant words begin.
std::uint32_t MgmtProcessor::request_register(unsigned mutex) const {
    return (quarin_ ? kRequest8395 : kRequestOther) + 4 * mutex;
}

std::uint32_t MgmtProcessor::grant_register(unsigned mutex) const {
    return (quarin_ ? kGrant8395 : kGrantOther) + 4 * mutex;
}

// The callbacks hold this, so the object must stay at its address for as long as bar2 is accessed.
void MgmtProcessor::hook(std::uint32_t offset) {
    RegisterFile& w = chip_.bar2();
    w.on_read(offset, [this, offset](std::uint32_t stored) { return on_read(offset, stored); });
    w.on_write(offset, [this, offset](std::uint32_t old, std::uint32_t value) {
        return on_write(offset, old, value);
    });
}

void MgmtProcessor::reads_zero(std::uint32_t offset, int times) {
    // Counted per aligned word and used up by on_read. A second call replaces what is left of the
    // first.
    zero_reads_[offset & ~3u] = times;
    // A word without behaviour of its own keeps answering what it holds.
    bool hooked = offset == kControl || offset == kDoorbell || offset == kSignature ||
                  offset == kStatus || offset == kEventStatus || offset == kEventMessageLength;
    for (unsigned m = 0; m < 8; ++m) {
        hooked = hooked || offset == request_register(m) || offset == grant_register(m);
    }
    if (!hooked) hook(offset & ~3u);
}

bool MgmtProcessor::halted() { return (chip_.bar2().get(kControl) & kHaltBit) != 0; }

bool MgmtProcessor::firmware_up() {
    update();
    return firmware_ == Firmware::Ready && !halted();
}

// The time is when the change was noticed, not when it was due: a hold that ends at 500 but is
// first seen at 800 is recorded at 800.
void MgmtProcessor::note(unsigned mutex, const char* what, std::uint32_t bits) {
    mutex_history_.push_back({machine_.now_us(), mutex, what, bits});
}

// The option word is read at each boot, so a change to it takes effect at the next start. Without
// a start delay the firmware stays in Booting and never signs up.
void MgmtProcessor::boot() {
    const bool enabled = (chip_.reg(kFirmwareOptionWord) & kFirmwareEnabled) != 0;
    firmware_ = enabled ? Firmware::Booting : Firmware::Silent;
    ready_at_.reset();
    if (enabled && setup_.start_delay_us) ready_at_ = machine_.now_us() + *setup_.start_delay_us;
}

void MgmtProcessor::update() {
    // Keeps a register access made during an update from starting a second one inside it.
    if (updating_) return;
    updating_ = true;
    const std::uint64_t now = machine_.now_us();
    for (unsigned m = 0; m < 8; ++m) {
        Mutex& x = mutexes_[m];
        // Timed holds run out even while the processor is halted, as this loop comes before the
        // halt check.
        if (x.holder != 0 && x.release_at && now >= *x.release_at) {
            note(m, "release", x.holder);
            x.holder = 0;
            x.release_at.reset();
            grant_next(m);
        }
    }
    if (!halted()) {
        // Comes before the event check, so firmware that has just become ready can take a waiting
        // event in the same pass.
        if (firmware_ == Firmware::Booting && ready_at_ && now >= *ready_at_) {
            firmware_ = Firmware::Ready;
            ready_at_.reset();
        }
        RegisterFile& w = chip_.bar2();
        const std::uint32_t event = w.get(kEventStatus);
        if (firmware_ == Firmware::Ready && take_at_ && now >= *take_at_ &&
            (event & kPending) != 0) {
            take_at_.reset();
            TakenEvent e{event, {}, now};
            const std::uint32_t length = w.get(kEventMessageLength);
            // The message is copied if its length was written after the pending bit and fits the
            // shared window. Otherwise the event is still taken, with an empty message.
            if (message_written_ && length <= w.get(kMessageLength)) {
                e.message = w.bytes(kSharedMemory + w.get(kMessageOffset), length);
            }
            taken_.push_back(e);
            // Clearing the pending bit and the doorbell is how the driver learns that its event
            // was accepted.
            w.set(kEventStatus, event & ~kPending);
            w.set(kDoorbell, w.get(kDoorbell) & ~1u);
            // The event code is in bits 8-15: 0x80000100 makes the firmware halt itself, and
            // 0x80000200 boots it again, so it is not ready until the start delay has passed.
            switch ((event >> 8) & 0xFF) {
                case 1: firmware_ = Firmware::HaltedItself; break;
                case 2: boot(); break;
                default: break;
            }
        }
    }
    updating_ = false;
}

std::uint32_t MgmtProcessor::on_read(std::uint32_t offset, std::uint32_t stored) {
    update();
    // Comes before the special registers, so that a forced zero also hides a signature, status or
    // grant.
    if (auto it = zero_reads_.find(offset); it != zero_reads_.end() && it->second > 0) {
        --it->second;
        return 0;
    }
    if (offset == kSignature) {
        const bool signed_up = firmware_ == Firmware::Ready || firmware_ == Firmware::HaltedItself;
        return signed_up ? kSignatureValue : 0;
    }
    if (offset == kStatus) {
        if (firmware_ == Firmware::Ready) return kReady;
        return firmware_ == Firmware::HaltedItself ? kHaltedByFirmware : 0;
    }
    for (unsigned m = 0; m < 8; ++m) {
        // A grant word reads as the holder's bits, so a requester finds its own bits there once it
        // has the mutex, and 0 means free.
        if (offset == grant_register(m)) return mutexes_[m].holder;
    }
    return stored;
}

std::uint32_t MgmtProcessor::on_write(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    update();
    if (offset == kControl) {
        if ((value & kHaltBit) == 0 && (value & kRunBit) != 0) {
            chip_.bar2().set(kControl, value);
            boot();
        }
        return value;
    }
    if (offset == kEventStatus) {
        // A new event drops the due time and message mark of the one before. A length written
        // ahead of the pending bit is therefore forgotten.
        if ((value & kPending) != 0) {
            take_at_.reset();
            message_written_ = false;
        }
        return value;
    }
    if (offset == kEventMessageLength) {
        message_written_ = true;
        return value;
    }
    if (offset == kDoorbell) {
        // Ringing without a pending event schedules nothing, and without a configured delay the
        // event stays pending for good.
        if ((value & 1) != 0 && (chip_.bar2().get(kEventStatus) & kPending) != 0 &&
            setup_.event_delay_us) {
            take_at_ = machine_.now_us() + *setup_.event_delay_us;
        }
        return value;
    }
    for (unsigned m = 0; m < 8; ++m) {
        if (offset == request_register(m)) {
            request(m, value);
            return value;
        }
        if (offset == grant_register(m)) {
            release(m, value);
            return 0;
        }
    }
    return value;
}

void MgmtProcessor::request(unsigned mutex, std::uint32_t bits) {
    Mutex& x = mutexes_[mutex];
    note(mutex, "request", bits);
    // A holder that asks again is not queued behind itself.
    if (x.holder == bits) return;
    if (x.holder == 0) {
        x.holder = bits;
        x.release_at.reset();
        note(mutex, "grant", bits);
        return;
    }
    x.queue.push_back(bits);
}

void MgmtProcessor::release(unsigned mutex, std::uint32_t bits) {
    Mutex& x = mutexes_[mutex];
    // Withdrawing comes first, or grant_next could hand the mutex to a request that was just given
    // up. With holder 0x10 and queue 0x20, 0x40, releasing 0x30 withdraws 0x20, frees 0x10 and
    // grants 0x40.
    std::erase_if(x.queue, [&](std::uint32_t q) {
        if ((q & bits) == 0) return false;
        note(mutex, "withdraw", q);
        return true;
    });
    if ((x.holder & bits) == 0) return;
    note(mutex, "release", x.holder);
    x.holder = 0;
    x.release_at.reset();
    grant_next(mutex);
}

// The callers clear release_at beforehand, so a mutex granted from the queue has no time limit and
// is held until its grant register is written.
void MgmtProcessor::grant_next(unsigned mutex) {
    Mutex& x = mutexes_[mutex];
    if (x.holder != 0 || x.queue.empty()) return;
    x.holder = x.queue.front();
    x.queue.pop_front();
    note(mutex, "grant", x.holder);
}

void MgmtProcessor::hold_mutex(unsigned mutex, std::uint32_t bits,
                               std::optional<std::uint64_t> hold_us) {
    if (mutex >= 8) Die("a management processor has mutexes 0-7");
    // Runs first so that a hold whose time is up no longer counts as held. Without hold_us the new
    // hold lasts until it is released through the grant register.
    update();
    Mutex& x = mutexes_[mutex];
    if (x.holder != 0) Die("the mutex is held already");
    x.holder = bits;
    x.release_at.reset();
    if (hold_us) x.release_at = machine_.now_us() + *hold_us;
    note(mutex, "grant", bits);
}

std::uint32_t MgmtProcessor::mutex_holder(unsigned mutex) {
    update();
    return mutex < 8 ? mutexes_[mutex].holder : 0;
}

// ---- ASF firmware ----------------------------------------------------------------------------

AsfFirmware::AsfFirmware(Machine& machine, Chip& chip, const AsfFirmwareSetup& setup)
    : machine_(machine), setup_(setup), up_(setup.running) {
    chip.set_reg(kMailbox, up_ ? kRunning : 0);
    // The stored word is ignored, so what the driver writes to the mailbox does not show when it
    // is read back.
    chip.regs().on_read(kMailbox, [this](std::uint32_t) {
        if (!up_ && up_at_ && machine_.now_us() >= *up_at_) up_ = true;
        return up_ ? kRunning : 0u;
    });
    // Each cycle takes the firmware down and restarts the wait. With a delay of 500, a cycle at
    // 1000 makes reads answer 0 until 1500; without a delay it stays down.
    chip.on_driver_cycle([this](bool) {
        up_ = false;
        up_at_.reset();
        if (setup_.up_delay_us) up_at_ = machine_.now_us() + *setup_.up_delay_us;
    });
}

}  // namespace sim
