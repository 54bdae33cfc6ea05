// The management processor primitives against the simulated processor: word reads and their
// retries, the running and halted tests by chip class, the mutex tables, events with their
// message and doorbell, and the halt, start, reset and shutdown sequences on the virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config/ape.h"
#include "mgmt_fixture.h"
#include "sim/mgmt_processor.h"

namespace {

using State = sim::MgmtProcessorSetup::State;

// Tests with one port call Bring, which also sets processor, chip and start_us. Tests with several
// ports call Put for each, then Start once, then CopyOf and At by index; they must point chip at
// the port under test themselves before they use WindowAccesses or ControlWrites, and processor
// before MutexHistory.
class Ape : public MgmtTest {
protected:
    // A port of the part at device 3 + index, its processor set up as given.
    sim::Port& Put(const sim::CataloguePart& part, sim::MgmtProcessorSetup ape = {},
                   bool firmware_enabled = true, int index = 0) {
        const std::string name = "eth" + std::to_string(index);
        return Add(part, sim::LegacyNvramHeader(), Driver::Kr3, name,
                   {0, static_cast<u8>(3 + index), 0, 0},
                   {.firmware_enabled = firmware_enabled, .ape = ape});
    }
    // The record of eth<index> as an exported function copies it, and its port.
    ADAPTER CopyOf(int index) { return Copy(Handle("eth" + std::to_string(index))); }
    // The result of the search is dereferenced directly, so index must be one that was given to
    // Put.
    sim::Port& At(int index) { return *m.adapters().find({0, static_cast<u8>(3 + index), 0, 0}); }
    // One port, and the record of the registry for it.
    ADAPTER Bring(const sim::CataloguePart& part, sim::MgmtProcessorSetup ape = {},
                  bool firmware_enabled = true) {
        sim::Port& p = Put(part, ape, firmware_enabled);
        processor = p.model<sim::Family2Chip>().processor();
        chip = &p.chip();
        const u32 handle = Start();
        // Cleared and timed after Start, so that neither the accesses nor the pauses of the
        // library's own start count towards what a test measures.
        m.clear_trace();
        start_us = m.slept_us();
        return Copy(handle);
    }
    // The second window's accesses in order: "rd 0x<offset>" and "wr 0x<offset> 0x<value>".
    std::vector<std::string> WindowAccesses() const {
        std::vector<std::string> out;
        const sim::Bar& bar = chip->function().bar(2);
        for (const std::string& d : m.trace_of("phys")) {
            char op[8] = {};
            unsigned long long phys = 0;
            unsigned value = 0;
            const int n = std::sscanf(d.c_str(), "%7s 0x%llx 0x%x", op, &phys, &value);
            // The trace holds accesses to physical addresses of more than one window. An entry
            // without an address is dropped, as is one outside [bar.address, bar.address +
            // bar.size). The rest become offsets: a write at bar.address + 0x8420 is listed as wr
            // 0x8420 with its value, while a read is listed without one.
            if (n < 2 || phys < bar.address || phys >= bar.address + bar.size) continue;
            char line[64];
            if (std::string(op) == "wr32") {
                std::snprintf(line, sizeof line, "wr 0x%llx 0x%x", phys - bar.address, value);
            } else {
                std::snprintf(line, sizeof line, "rd 0x%llx", phys - bar.address);
            }
            out.emplace_back(line);
        }
        return out;
    }
    // Keeps the writes to offset 0, the control word, in their order. Halting and starting a newer
    // part make two of them each, so their number tells which sequences ran.
    std::vector<std::string> ControlWrites() const {
        std::vector<std::string> out;
        for (const std::string& a : WindowAccesses()) {
            if (a.rfind("wr 0x0 ", 0) == 0) out.push_back(a);
        }
        return out;
    }
    // Virtual time since start_us. A test that measures a second wait sets start_us again first.
    u64 Slept() const { return m.slept_us() - start_us; }
    std::vector<std::string> MutexHistory(unsigned mutex) const {
        std::vector<std::string> out;
        for (const auto& e : processor->mutex_history()) {
            if (e.mutex != mutex) continue;
            char line[48];
            std::snprintf(line, sizeof line, "%s 0x%x", e.what.c_str(), e.bits);
            out.emplace_back(line);
        }
        return out;
    }

    sim::MgmtProcessor* processor = nullptr;
    sim::Chip* chip = nullptr;
    u64 start_us = 0;
};

// The bits with which a holder marks itself in the mutex registers. The library requests with
// 0x2000; 0x1000 stands for the firmware when a test lets it hold a mutex.
constexpr u32 kLibraryBit = 0x2000;
constexpr u32 kFirmwareBit = 0x1000;

}  // namespace

// A zero is taken for a register that is not ready, and the read is repeated up to ten times in
// all. Three zeros cost four reads; ten zeros end with the value 0 and still TARVI_OK, so a caller
// cannot tell a lasting zero from a real one.
TEST_F(Ape, RegistersAreReadAgainWhileTheyReadZeroAndSharedMemoryOnce) {
    ADAPTER a = Bring(sim::kVigilo8395);
    struct Case {
        u32 offset;
        int zero_reads;
        u64 reads;
        u32 value;
    } cases[] = {
        {APE_OTP_KEY0_REG, 3, 4, 0x6B3F19A7},  // the fourth read has the word
        {APE_OTP_KEY1_REG, 10, 10, 0},         // ten zeros: 0, the last value read
        {APE_FW_SIG_REG, 1, 1, 0},  // the first word of shared memory: one read, zero or not
    };
    for (const Case& c : cases) {
        processor->reads_zero(c.offset, c.zero_reads);
        const u64 before = chip->bar2().reads(c.offset);
        // Nonzero, so that the expected 0 in the last two cases must have been written by the
        // call.
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(ReadAPE(&a, c.offset, &value), TARVI_OK) << std::hex << c.offset;
        EXPECT_EQ(value, c.value) << std::hex << c.offset;
        EXPECT_EQ(chip->bar2().reads(c.offset) - before, c.reads) << std::hex << c.offset;
        // Drops any zero reads still pending, so they cannot reach a later access.
        processor->reads_zero(c.offset, 0);
    }
    EXPECT_EQ(Slept(), 0u) << "the retries do not pause";

    // The window cannot be mapped, which is an error rather than a zero: the status says so and
    // the output keeps its 7. The injection is used up by one mapping, so it is repeated before
    // the write.
    m.inject("mmap:/dev/mem", ENOMEM);
    u32 value = 7;
    EXPECT_EQ(ReadAPE(&a, APE_CTRL_REG, &value), TARVI_QUERY_FAILED);
    EXPECT_EQ(value, 7u);
    m.inject("mmap:/dev/mem", ENOMEM);
    EXPECT_EQ(WriteAPE(&a, APE_CTRL_REG, 0), TARVI_QUERY_FAILED);
}

// Running and halted are not opposites on the 8395: a silent processor is neither. On the 8371 and
// 8365 a processor without firmware still counts as running. Code that needs a halted processor
// must therefore ask IsAPEHalted and not negate IsAPERunning.
TEST_F(Ape, RunningAndHaltedFollowTheChipClass) {
    struct Case {
        const char* name;
        const sim::CataloguePart& part;
        State state;
        bool running;
        bool halted;
    } cases[] = {
        {"8395 running", sim::kVigilo8395, State::Running, true, false},
        {"8395 halted", sim::kVigilo8395, State::Halted, false, true},
        {"8395 silent", sim::kVigilo8395, State::Silent, false, false},
        {"8395 firmware stopped", sim::kVigilo8395, State::Stopped, false, true},
        {"8336 running", sim::kVigilo8336, State::Running, true, false},
        {"8371 without firmware still runs", sim::kApe8371, State::Silent, true, false},
        {"8371 halted", sim::kApe8371, State::Halted, false, true},
        {"8365 without firmware still runs", sim::kApe8365, State::Silent, true, false},
    };
    int index = 0;
    // All ports are put in place before the one Start below, which builds the records that CopyOf
    // then fetches by name.
    for (const Case& c : cases) Put(c.part, {.state = c.state}, true, index++);
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADAPTER a = CopyOf(index++);
        EXPECT_EQ(IsAPERunning(&a), c.running);
        EXPECT_EQ(IsAPEHalted(&a), c.halted);
        m.inject("mmap:/dev/mem", ENOMEM);
        EXPECT_FALSE(IsAPERunning(&a)) << "a failed read answers false";
        m.inject("mmap:/dev/mem", ENOMEM);
        EXPECT_FALSE(IsAPEHalted(&a));
    }
}

// The registers of the older table are 4 bytes apart per mutex. The grants begin at 0x8420, so
// mutex 4 has its grant at 0x8420 + 4 * 4 = 0x8430. A mutex is requested through one register and
// given back by a write to the other, the grant.
TEST_F(Ape, MutexesAreTakenFromTheTableOfTheChip) {
    struct Case {
        const sim::CataloguePart& part;
        u32 request;  // of mutex 4
        u32 grant;
    } cases[] = {{sim::kVigilo8395, 0x3C, 0x5C}, {sim::kVigilo8336, 0x8410, 0x8430},
                 {sim::kApe8371, 0x8410, 0x8430}};
    int index = 0;
    for (const Case& c : cases) Put(c.part, {}, true, index++);
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part.what);
        ADAPTER a = CopyOf(index);
        sim::Port* port = &At(index++);
        sim::RegisterFile& window = port->chip().bar2();
        sim::MgmtProcessor& ape = *port->model<sim::Family2Chip>().processor();
        EXPECT_TRUE(OBTAIN_APE_MUTEX(&a, 4));
        EXPECT_EQ(window.writes(c.request), 1u);
        EXPECT_EQ(ape.mutex_holder(4), kLibraryBit);
        RELEASE_APE_MUTEX(&a, 4);
        EXPECT_EQ(window.writes(c.grant), 1u);
        EXPECT_EQ(ape.mutex_holder(4), 0u);
        // Mutexes are numbered 0 to 7, so 8 is the first number out of range and is refused.
        EXPECT_FALSE(OBTAIN_APE_MUTEX(&a, 8)) << "there are eight";
    }
}

TEST_F(Ape, AMutexHeldByAnotherIsWaitedForAndWithdrawnWhenNeverGranted) {
    ADAPTER a = Bring(sim::kVigilo8395);
    // With polls 1 ms apart, a holder that lets go after 5 ms costs five pauses, and the wait ends
    // at the first poll that sees the grant.
    processor->hold_mutex(2, kFirmwareBit, 5000);  // 5 ms
    EXPECT_TRUE(OBTAIN_APE_MUTEX(&a, 2));
    EXPECT_EQ(Slept(), 5000u) << "one poll 1 ms apart until the holder lets go";
    RELEASE_APE_MUTEX(&a, 2);

    processor->hold_mutex(3, kFirmwareBit, std::nullopt);
    start_us = m.slept_us();
    EXPECT_FALSE(OBTAIN_APE_MUTEX(&a, 3));
    EXPECT_EQ(Slept(), 1000u * 1000u) << "1000 polls 1 ms apart";
    EXPECT_EQ(chip->bar2().reads(processor->grant_register(3)), 1000u)
        << "a poll is one read, without the retries on zero";
    // The withdrawal matters: a request left standing could be granted later, when nobody waits
    // for it, and the mutex would then stay with the library for good. The firmware's own hold is
    // untouched by it.
    EXPECT_EQ(MutexHistory(3), (std::vector<std::string>{"grant 0x1000", "request 0x2000",
                                                          "withdraw 0x2000"}));
    EXPECT_EQ(processor->mutex_holder(3), kFirmwareBit);
}

TEST_F(Ape, AnEventCarriesItsWordMessageAndDoorbell) {
    ADAPTER a = Bring(sim::kVigilo8395);
    const u8 message[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(SendApeEvent(&a, 0x33, 0x44, 0x55, message, sizeof message), TARVI_OK);
    EXPECT_EQ(processor->mutex_holder(APE_MUTEX_EVENT), 0u) << "mutex 4 is given back";
    EXPECT_EQ(chip->bar2().get(APE_EVENT_REG) & 1, 1u) << "the doorbell rang";
    // The simulated processor takes an event only as the virtual clock moves, so the checks above
    // still see the doorbell set and those below see the event taken.
    m.advance_us(1000);
    ASSERT_EQ(processor->taken().size(), 1u);
    // The three numbers fill one byte each, above the low byte 0x12: 0x33 in bits 8 to 15, 0x44 in
    // bits 16 to 23, 0x55 from bit 24. Bit 31 marks the event as pending and turns the top byte
    // 0x55 into 0xD5. The second event, 9 with two zeros, gives 0x80000912 in the same way.
    EXPECT_EQ(processor->taken()[0].word, 0xD5443312u);
    EXPECT_EQ(processor->taken()[0].message, std::vector<u8>(message, message + 8));
    EXPECT_EQ(MutexHistory(4), (std::vector<std::string>{"request 0x2000", "grant 0x2000",
                                                          "release 0x2000"}));

    // Without a message the event goes alone.
    EXPECT_EQ(SendApeEvent(&a, 9, 0, 0, nullptr, 0), TARVI_OK);
    m.advance_us(1000);
    ASSERT_EQ(processor->taken().size(), 2u);
    EXPECT_EQ(processor->taken()[1].word, 0x80000912u);
    EXPECT_TRUE(processor->taken()[1].message.empty());
}

// Ten attempts have nine pauses of 250 ms between them, 2.25 s. When the mutex is never granted,
// each of the ten also waits out its 1000 polls of 1 ms, which adds 10 s and makes 12.25 s in all.
TEST_F(Ape, AnEventThatCannotBePostedEndsAfterTenAttempts) {
    struct Case {
        const char* name;
        u32 pending;           // an event already in the mailbox
        bool mutex_held;       // mutex 4 held by the firmware for ever
        u32 message_length;    // 6: whole words only
        u64 slept;
    } cases[] = {
        {"another event pending", 0x80000112u, false, 0, 9 * 250000u},
        {"mutex never granted", 0, true, 0, 9 * 250000u + 10 * 1000 * 1000u},
        {"message not in whole words", 0, false, 6, 9 * 250000u},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Without an event delay the processor never takes an event, so a pending word put into
        // the mailbox below stays there through all ten attempts.
        sim::Port& p = Put(sim::kVigilo8395, {.event_delay_us = std::nullopt}, true, index++);
        if (c.pending != 0) p.chip().bar2().set(APE_EVENT_STATUS_REG, c.pending);
        if (c.mutex_held) {
            p.model<sim::Family2Chip>().processor()->hold_mutex(4, kFirmwareBit, std::nullopt);
        }
    }
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADAPTER a = CopyOf(index);
        sim::Port* port = &At(index++);
        sim::MgmtProcessor& ape = *port->model<sim::Family2Chip>().processor();
        const u8 message[8] = {};
        const u64 before = m.slept_us();
        EXPECT_EQ(SendApeEvent(&a, 2, 0, 0, message, c.message_length), TARVI_APE_TIMEOUT);
        EXPECT_EQ(m.slept_us() - before, c.slept);
        // In the second case the firmware is the holder throughout, so the check is that the
        // library is not, rather than that nobody is.
        EXPECT_NE(ape.mutex_holder(4), kLibraryBit) << "mutex 4 is not kept";
        EXPECT_EQ(port->chip().bar2().get(APE_EVENT_STATUS_REG), c.pending)
            << "nothing stays posted";
    }
}

TEST_F(Ape, AMessageLongerThanTheAreaIsRefusedAfterOneAttempt) {
    ADAPTER a = Bring(sim::kVigilo8395, {.message_length = 0x40});
    chip->bar2().set(APE_EVENT_STATUS_REG, 0x00000712u);  // the last event, taken
    std::vector<u8> message(0x44, 0xAB);
    // 0x41 is neither within the area nor a whole number of words. The answer is the length error
    // without a pause, so the size is checked first; the 6 bytes of the test above fit the area
    // and are tried ten times.
    EXPECT_EQ(SendApeEvent(&a, 1, 0, 0, message.data(), 0x41), TARVI_APE_MSG_TOO_LONG);
    EXPECT_EQ(Slept(), 0u);
    EXPECT_EQ(chip->bar2().get(APE_EVENT_STATUS_REG), 0x00000712u) << "the word is restored";
    EXPECT_EQ(processor->mutex_holder(4), 0u);
    EXPECT_EQ(SendApeEvent(&a, 1, 0, 0, message.data(), 0x40), TARVI_OK) << "it fits exactly";
}

TEST_F(Ape, HaltSetsTheBitsOfTheChipClass) {
    Put(sim::kVigilo8395, {}, true, 0);
    Put(sim::kApe8371, {}, true, 1);
    (void)Start();
    ADAPTER newer = CopyOf(0);
    ADAPTER older = CopyOf(1);

    chip = &At(0).chip();
    m.clear_trace();
    EXPECT_EQ(HaltAPE(&newer), TARVI_OK);
    // Halting sets bit 0x2 in the control word, and on the newer part a second write adds 0x2000
    // to the result: 0x3 becomes 0x2003.
    EXPECT_EQ(ControlWrites(), (std::vector<std::string>{"wr 0x0 0x3", "wr 0x0 0x2003"}));

    chip = &At(1).chip();
    m.clear_trace();
    EXPECT_EQ(HaltAPE(&older), TARVI_OK);
    std::vector<std::string> expected = {"rd 0x0", "wr 0x0 0x3"};
    // Eight grant registers, 0x8420 to 0x843C in steps of 4. Writing 0xffff releases whichever
    // holder's bit is set, so no mutex stays with a processor that no longer runs.
    for (u32 grant = 0x8420; grant <= 0x843C; grant += 4) {
        char line[32];
        std::snprintf(line, sizeof line, "wr 0x%x 0xffff", grant);
        expected.emplace_back(line);
    }
    EXPECT_EQ(WindowAccesses(), expected) << "the older part releases every mutex instead";

    // The second write of the newer part is only its companion bit: its failure is no failure.
    chip = &At(0).chip();
    chip->bar2().set(APE_CTRL_REG, 0x100);
    // The last two arguments are the number of failures and the number of calls let through before
    // them. Two calls pass, the read and the first write, so the second write fails: 0x100 becomes
    // 0x102 but never 0x2102.
    m.inject("mmap:/dev/mem", ENOMEM, 1, 2);
    EXPECT_EQ(HaltAPE(&newer), TARVI_OK);
    EXPECT_EQ(chip->bar2().get(APE_CTRL_REG), 0x102u);
    m.inject("mmap:/dev/mem", ENOMEM, 1, 1);
    EXPECT_EQ(HaltAPE(&newer), TARVI_QUERY_FAILED) << "the first write is";
}

// The wait is a poll every 200 ms. Firmware up after 300 ms is seen at the second poll, at 400 ms;
// firmware that never comes up costs 150 polls, 30 s. With the firmware disabled there is nothing
// to wait for, and a fixed pause of 300 ms ends in success.
TEST_F(Ape, RunWaitsForTheFirmwareItEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<u64> start_delay;
        u32 status;
        u64 slept;
    } cases[] = {
        {"up after 300 ms", true, 300000, TARVI_OK, 2 * 200000u},
        {"never up", true, std::nullopt, TARVI_APE_TIMEOUT, 150 * 200000u},
        {"disabled", false, 100000, TARVI_OK, 300000u},
    };
    int index = 0;
    for (const Case& c : cases) {
        Put(sim::kVigilo8395, {.state = State::Halted, .start_delay_us = c.start_delay},
            c.enabled, index++);
    }
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADAPTER a = CopyOf(index);
        chip = &At(index++).chip();
        m.clear_trace();
        const u64 before = m.slept_us();
        EXPECT_EQ(RunAPE(&a), c.status);
        EXPECT_EQ(m.slept_us() - before, c.slept);
        EXPECT_EQ(ControlWrites(), (std::vector<std::string>{"wr 0x0 0x0", "wr 0x0 0x1"}));
    }

    // The option word cannot be read: a pause of 3 s and the memory code.
    ADAPTER a = CopyOf(0);
    m.inject("mmap:/dev/mem", ENOMEM, 1, 3);  // after the control word's read and two writes
    const u64 before = m.slept_us();
    EXPECT_EQ(RunAPE(&a), TARVI_MEMALLOC);
    EXPECT_EQ(m.slept_us() - before, 3000000u);
}

// The event is the gentle way and leaves the control word alone. When the processor is halted, or
// the event cannot be posted, the reset falls back to halting and starting it by register, and
// still returns TARVI_OK.
TEST_F(Ape, ResetAsksRunningFirmwareFirstAndElseHaltsAndStarts) {
    struct Case {
        const char* name;
        State state;
        std::optional<u64> event_delay;
        size_t events;          // taken by the firmware
        size_t control_writes;  // halt (2) and start (2)
    } cases[] = {
        {"running firmware takes the reset", State::Running, 1000, 1, 0},
        {"halted", State::Halted, 1000, 0, 4},
        {"another event pending for ever", State::Running, std::nullopt, 0, 4},
    };
    int index = 0;
    for (const Case& c : cases) {
        sim::Port& p =
            Put(sim::kVigilo8395, {.state = c.state, .event_delay_us = c.event_delay}, true, index++);
        // Bit 31 marks this event as pending and nothing will take it, so the reset's own event
        // finds no free place.
        if (!c.event_delay) p.chip().bar2().set(APE_EVENT_STATUS_REG, 0x80000312u);
    }
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADAPTER a = CopyOf(index);
        sim::Port* port = &At(index++);
        chip = &port->chip();
        processor = port->model<sim::Family2Chip>().processor();
        m.clear_trace();
        EXPECT_EQ(ResetAPE(&a), TARVI_OK);
        // The first case's event is taken 1000 us after it was posted; without this step the count
        // would still be 0.
        m.advance_us(1000);
        EXPECT_EQ(processor->taken().size(), c.events);
        EXPECT_EQ(ControlWrites().size(), c.control_writes);
    }
}

// After posting the event, the shutdown looks every 20 ms whether the processor has halted, at
// most 150 times, and then halts it by register. A processor that is not running gets neither
// event nor wait. All three ways end halted.
TEST_F(Ape, ShutdownWaitsForTheFirmwareToHaltAndElseHaltsIt) {
    struct Case {
        const char* name;
        State state;
        std::optional<u64> event_delay;
        u64 slept_at_least;
        size_t control_writes;
    } cases[] = {
        {"the firmware halts itself", State::Running, 30000, 20000, 0},
        {"the event is posted but not obeyed", State::Running, std::nullopt, 150 * 20000u, 2},
        {"not running", State::Silent, 1000, 0, 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        Put(sim::kVigilo8395, {.state = c.state, .event_delay_us = c.event_delay}, true, index++);
    }
    (void)Start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADAPTER a = CopyOf(index);
        sim::Port* port = &At(index++);
        chip = &port->chip();
        m.clear_trace();
        const u64 before = m.slept_us();
        EXPECT_EQ(ShutdownAPE(&a), TARVI_OK);
        EXPECT_GE(m.slept_us() - before, c.slept_at_least);
        // The 40 ms of slack leave room for the poll after the event: firmware that halts at 30 ms
        // is seen at 40 ms, above the lower bound of 20 ms and below 60 ms.
        EXPECT_LT(m.slept_us() - before, c.slept_at_least + 40000);
        EXPECT_EQ(ControlWrites().size(), c.control_writes);
        EXPECT_TRUE(IsAPEHalted(&a));
    }
}

TEST_F(Ape, OnlyPortZeroResetsOrShutsTheProcessorDown) {
    ADAPTER a = Bring(sim::kApe8365, {.state = State::Halted});
    for (u32 port : {1u, 2u, 3u}) {
        // The port number is changed in the local copy of the record, so the registry keeps its
        // own. Success without one access to a physical address shows that the port is tested
        // before anything is read.
        a.port_num = port;
        m.clear_trace();
        EXPECT_EQ(ResetAPE(&a), TARVI_OK);
        EXPECT_EQ(ShutdownAPE(&a), TARVI_OK);
        EXPECT_TRUE(m.trace_of("phys").empty()) << "port " << port << " touched a register";
    }
}
