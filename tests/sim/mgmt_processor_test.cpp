// The simulated management processor and ASF mailbox where their behaviour is not obvious: the
// mutex queue, when the firmware takes an event and what it does with it, and the mailbox
// after a driver cycle, on the virtual clock.
#include "sim/mgmt_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/machine.h"

namespace {

// Both ports hang on one virtual clock, so a single advance_us moves the processor of the first
// and the mailbox of the second. Declaration order matters: the ports are added to m, and ape and
// w are references reached through the first port, so m and port must be initialised before them.
struct Bench {
    sim::Machine m;
    sim::Port& port = m.add(sim::Kr3Adapter{.chip = {.chip_rev_id = 0x08336000}});
    sim::Port& asf_port =
        m.add(sim::Kr3Adapter{.name = "eth1", .at = {0, 4, 0, 0}, .chip = {.chip_rev_id = 0x4001}});
    sim::MgmtProcessor& ape = *port.model<sim::Family2Chip>().processor();
    sim::RegisterFile& w = port.chip().bar2();
    std::uint32_t Read(std::uint32_t offset) {
        std::uint32_t v = 0;
        EXPECT_TRUE(w.read(offset, v));
        return v;
    }
    void Write(std::uint32_t offset, std::uint32_t v) { EXPECT_TRUE(w.write(offset, v)); }
};

}  // namespace

TEST(MgmtProcessor, MutexRequestsAreGrantedInTurnAndWithdrawnByTheirOwnBits) {
    Bench b;
    EXPECT_EQ(b.port.model<sim::Family2Chip>().asf_firmware(), nullptr);
    b.ape.hold_mutex(1, 0x1000, 3000);
    b.Write(b.ape.request_register(1), 0x2000);
    b.Write(b.ape.request_register(1), 0x0004);
    EXPECT_EQ(b.Read(b.ape.grant_register(1)), 0x1000u);
    // These bits are not the holder's 0x1000, so the write takes 0x0004 out of the queue and
    // leaves the mutex where it is. Only 0x2000 still waits when the hold runs out.
    b.Write(b.ape.grant_register(1), 0x0004);  // the second requester gives up
    b.m.advance_us(3000);
    EXPECT_EQ(b.Read(b.ape.grant_register(1)), 0x2000u) << "the first in the queue";
    b.Write(b.ape.grant_register(1), 0x1000);  // not the holder's bits: nothing
    EXPECT_EQ(b.ape.mutex_holder(1), 0x2000u);
    b.Write(b.ape.grant_register(1), 0x2000);
    EXPECT_EQ(b.ape.mutex_holder(1), 0u);
    std::vector<std::string> what;
    for (const auto& e : b.ape.mutex_history()) what.push_back(e.what);
    // The hold logs the first "grant" and the two queued requests follow. At 3000 us "release" and
    // "grant" pass the mutex to 0x2000. The grant write with the wrong bits leaves no entry.
    EXPECT_EQ(what, (std::vector<std::string>{"grant", "request", "request", "withdraw", "release",
                                              "grant", "release"}));
}

TEST(MgmtProcessor, TheFirmwareTakesARungEventAndObeysResetAndShutdown) {
    Bench b;
    b.Write(sim::MgmtProcessor::kEventStatus, 0x80000212u);  // reset, not rung yet
    // This is five times the default event delay of 1000 us, so an untaken event shows that the
    // delay runs from the doorbell and not from the event word.
    b.m.advance_us(5000);
    EXPECT_TRUE(b.ape.taken().empty()) << "the doorbell was not rung";
    b.Write(sim::MgmtProcessor::kDoorbell, 1);
    // With the default delay of 1000 us the event is still waiting at 999 and is taken on the next
    // microsecond, which pins the exact boundary.
    b.m.advance_us(999);
    EXPECT_TRUE(b.ape.taken().empty());
    b.m.advance_us(1);
    ASSERT_EQ(b.ape.taken().size(), 1u);
    EXPECT_TRUE(b.ape.taken()[0].message.empty()) << "no length came with this event";
    EXPECT_EQ(b.Read(sim::MgmtProcessor::kEventStatus), 0x00000212u);
    EXPECT_EQ(b.Read(sim::MgmtProcessor::kDoorbell), 0u);
    EXPECT_FALSE(b.ape.firmware_up()) << "restarting";
    EXPECT_EQ(b.Read(sim::MgmtProcessor::kSignature), 0u);
    b.m.advance_us(100000);
    EXPECT_TRUE(b.ape.firmware_up());

    b.Write(sim::MgmtProcessor::kEventStatus, 0x80000112u);  // shutdown
    // Writing the length is what gives this event a message; the reset event above had none and
    // was recorded with an empty one.
    b.Write(sim::MgmtProcessor::kEventMessageLength, 4);
    b.Write(sim::MgmtProcessor::kDoorbell, 1);
    b.m.advance_us(1000);
    ASSERT_EQ(b.ape.taken().size(), 2u);
    EXPECT_EQ(b.ape.taken()[1].message.size(), 4u);
    EXPECT_EQ(b.Read(sim::MgmtProcessor::kStatus), sim::MgmtProcessor::kHaltedByFirmware);
    EXPECT_FALSE(b.ape.halted()) << "halted by itself, not by its control word";
}

TEST(MgmtProcessor, TheAsfMailboxEmptiesOnADriverCycleUntilTheFirmwareIsUp) {
    Bench b;
    sim::Chip& chip = b.asf_port.chip();
    auto mailbox = [&] {
        std::uint32_t v = 0;
        EXPECT_EQ(chip.driver_read32(sim::AsfFirmware::kMailbox, v), 0);
        return v;
    };
    EXPECT_EQ(b.asf_port.model<sim::Family2Chip>().processor(), nullptr);
    EXPECT_NE(mailbox(), 0u);
    chip.driver_cycled(true);
    EXPECT_EQ(mailbox(), 0u);
    b.m.advance_us(20000);
    EXPECT_NE(mailbox(), 0u);
    // Without a delay the mailbox has no time to come back, so even 10 seconds, 500 times the
    // default 20000 us, leave it at 0.
    b.asf_port.model<sim::Family2Chip>().asf_firmware()->set_up_delay(std::nullopt);
    chip.driver_cycled(false);
    b.m.advance_us(10000000);
    EXPECT_EQ(mailbox(), 0u) << "never up again";
}
