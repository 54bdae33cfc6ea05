// The management enable state and its commit, on both request paths and every kind of part,
// and the management configuration image, through the exported functions that use them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config/ape.h"
#include "mgmt_fixture.h"

namespace {

using State = sim::MgmtProcessorSetup::State;

// The NVRAM bytes that a commit of a port changes: bit 7 of its feature word's last byte and
// the checksum of its block.
struct PortBlock {
    // Offset from the start of the NVRAM, not from the block, so a test can index a dump taken
    // from offset 0 with it directly.
    u32 bit_byte;
    u32 block;
    // The checksum follows the 136 bytes it covers: 0x74 + 0x88 = 0xFC and 0x200 + 0x88 = 0x288. A
    // commit therefore writes 136 + 4 = 0x8c bytes at the block's start.
    u32 checksum;
};
// Indexed by port number. Ports 0 and 1 share the block at 0x74, ports 2 and 3 the one at 0x200,
// so a commit of one port also renews the checksum over its neighbour's feature word.
constexpr PortBlock kPortBlock[4] = {{0xC7, 0x74, 0xFC},
                                     {0xD7, 0x74, 0xFC},
                                     {0x253, 0x200, 0x288},
                                     {0x263, 0x200, 0x288}};

// Adds packages of several ports to the bench, and filters of the trace that tell how a commit
// took effect: through the processor's control register, driver commands or interface flags.
class MgmtState : public MgmtTest {
protected:
    // The ports of a part at 0000:<device>:00, named eth<first>..., whose function f names
    // itself port f in its function register (bits from port_shift).
    void AddPorts(const sim::CataloguePart& part, int ports, Driver driver, u32 port_shift,
                  const std::vector<u8>& nvram, u8 device = 3, int first = 0,
                  sim::Family2Chip::Setup chip = {}) {
        // The flash belongs to the package, so function 0 alone brings the image; the others pass
        // an empty one, for which Add sets up no NVRAM.
        for (int f = 0; f < ports; ++f) {
            sim::Port& p = Add(part, f == 0 ? nvram : std::vector<u8>{}, driver,
                               "eth" + std::to_string(first + f), {0, device, 0, static_cast<u8>(f)},
                               chip);
            // With a port_shift of 30, function 3 reads 0xC0000000. The cast comes before the
            // shift because 3 << 30 does not fit a signed int.
            p.chip().set_reg(0x362C, static_cast<u32>(f) << port_shift);
            // Every function of the package reads the straps of the package's flash.
            p.chip().set_reg(sim::kNvramStrapRegister,
                             sim::NvramStrap(part.chip_rev_id, sim::NvramKind::Flash));
        }
    }
    sim::Port& PortAt(u8 device, u8 f = 0) { return *m.adapters().find({0, device, 0, f}); }
    // The device must have been added with a part that has a processor, since the pointer is
    // followed as it is.
    sim::MgmtProcessor& Processor(u8 device) {
        return *PortAt(device).model<sim::Family2Chip>().processor();
    }
    // Counted at function 0 of the device, whichever of its ports made the commit.
    u64 ControlWrites(u8 device) { return PortAt(device).chip().bar2().writes(APE_CTRL_REG); }
    // Matches by prefix and keeps the whole entry, so a refused command shows with its error, as
    // in "SUSPEND eth0 EIO".
    std::vector<std::string> DriverCommands() const {
        std::vector<std::string> out;
        for (const std::string& d : m.trace_of("driver")) {
            if (d.rfind("SUSPEND", 0) == 0 || d.rfind("RESUME", 0) == 0) out.push_back(d);
        }
        return out;
    }
    // A full restart counts 2, down and up. A refused request counts as well, so a failed down
    // gives 1.
    size_t FlagChanges(const std::string& name) const {
        size_t n = 0;
        for (const std::string& d : m.trace_of("ioctl")) n += d == "SIOCSIFFLAGS " + name ? 1 : 0;
        return n;
    }
};

// Bit 7 is clear in all four feature words, so enabling any port changes its block. The other bits
// that are set would show a commit that does not preserve them.
std::vector<u8> FourPortNvram() {
    return BuildNvram(
        {.header = {.port_feature = {0x00401000, 0x00000003}},
         .block_b = sim::ManufacturingBSetup{.port_feature = {0x12340000, 0x0000FF00}}});
}

// With the default features the state starts as disabled. A table that is not empty makes
// BuildNvram add the ASF code image too.
std::vector<u8> AsfNvram(std::array<u32, 2> features = {0, 0}) {
    return BuildNvram({.header = {.port_feature = features}, .asf_table = sim::AsfTable(5)});
}

}  // namespace

TEST_F(MgmtState, ACommitWritesOneBlockThatDiffersInTheBitAndTheChecksumOnly) {
    // The four-port part on both request paths, its processor running: enabling needs no reset.
    AddPorts(sim::kApe8365, 4, Driver::Kr3, 30, FourPortNvram(), 3, 0);
    AddPorts(sim::kApe8365, 4, Driver::Legacy, 30, FourPortNvram(), 4, 4);
    (void)Start();
    // For example, i = 6 is eth6: port 2 of device 4, on the legacy driver, with its block at
    // 0x200.
    for (int i = 0; i < 8; ++i) {
        const int port = i % 4;
        const u8 device = i < 4 ? 3 : 4;
        const std::string name = "eth" + std::to_string(i);
        SCOPED_TRACE(name);
        // 0x300 bytes take in both blocks, the second of which ends at 0x28C, so a change to the
        // wrong one is seen too.
        const std::vector<u8> before = Nvram(0, 0x300, device);
        m.clear_trace();
        EXPECT_EQ(TarviSetMgmtEnableState(Handle(name), 1), TARVI_OK);
        const PortBlock& b = kPortBlock[port];
        char write[40];
        std::snprintf(write, sizeof write, "SEEPROM %s 0x%x 0x8c", name.c_str(), b.block);
        EXPECT_EQ(Writes(), std::vector<std::string>{write});
        const std::vector<u8> after = Nvram(0, 0x300, device);
        // Checksum bytes may differ but need not: a byte of the new checksum can happen to equal
        // the old one.
        for (size_t at : Differences(before, after)) {
            EXPECT_TRUE(at == b.bit_byte || (at >= b.checksum && at < b.checksum + 4)) << at;
        }
        EXPECT_EQ(after[b.bit_byte] & 0x80, 0x80);
        EXPECT_EQ(sim::StoredChecksum(after, b.checksum), sim::Crc32(after.data() + b.block, 136));
        // Starts at a value that is neither state, so the check below passes only if the call
        // stores its answer.
        uint32_t enabled = 7;
        EXPECT_EQ(TarviGetMgmtEnableState(Handle(name), &enabled), TARVI_OK);
        EXPECT_EQ(enabled, 1u);
        EXPECT_EQ(ControlWrites(device), 0u) << "the running processor is left alone";
    }
    // Committing the state it has rewrites the block with the same bytes.
    const std::vector<u8> before = Nvram(0, 0x300);
    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth2"), 1), TARVI_OK);
    EXPECT_EQ(Writes(), std::vector<std::string>{"SEEPROM eth2 0x200 0x8c"});
    EXPECT_EQ(Nvram(0, 0x300), before);
}

// A running processor that gets disabled is reset by an event its firmware takes, without control
// writes; a halted one that gets enabled cannot take events and is started through the control
// register.
TEST_F(MgmtState, TheProcessorIsResetOnlyWhenItsRunningStateDiffers) {
    struct Case {
        const char* name;
        State state;
        u32 new_state;
        size_t reset_events;  // taken by running firmware
        u64 control_writes;   // a halt and a start
    } cases[] = {
        {"running, enabled", State::Running, 1, 0, 0},
        {"running, disabled", State::Running, 0, 1, 0},
        {"halted, enabled", State::Halted, 1, 0, 4},
        {"halted, disabled", State::Halted, 0, 0, 0},
    };
    // Each case has its own device, from 3 up, and device - 3 numbers the interface; both loops
    // must step in the same way.
    u8 device = 3;
    for (const Case& c : cases) {
        Add(sim::kVigilo8395, AsfNvram(), Driver::Kr3, "eth" + std::to_string(device - 3),
            {0, device, 0, 0}, {.ape = {.state = c.state}});
        ++device;
    }
    (void)Start();
    device = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth" + std::to_string(device - 3)), c.new_state),
                  TARVI_OK);
        // Moves the simulated clock on before counting, so that firmware has time to take an event
        // the commit posted.
        m.advance_us(1000);
        EXPECT_EQ(Processor(device).taken().size(), c.reset_events);
        EXPECT_EQ(ControlWrites(device), c.control_writes);
        ++device;
    }
}

TEST_F(MgmtState, APartWithoutAProcessorRestartsItsDriverOnEveryCommit) {
    Add(sim::kAsfOnly, AsfNvram(), Driver::Legacy, "eth0", {0, 3, 0, 0});
    Add(sim::kAsfOnly, AsfNvram(), Driver::Kr3, "eth1", {0, 4, 0, 0});
    (void)Start();
    // The repeated 1 commits a state that is already stored, and shows that the restart does not
    // depend on a change.
    for (u32 state : {1u, 1u, 0u}) {
        m.clear_trace();
        EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth0"), state), TARVI_OK);
        EXPECT_EQ(DriverCommands(), (std::vector<std::string>{"SUSPEND eth0", "RESUME eth0"}));
        size_t mailbox_reads = 0;
        for (const std::string& d : m.trace_of("driver")) {
            mailbox_reads += d.rfind("MEM_RD eth0 0xc00", 0) == 0 ? 1 : 0;
        }
        EXPECT_GT(mailbox_reads, 1u) << "each cycle waits for the ASF firmware";
        EXPECT_EQ(Nvram(0xC7, 1)[0] & 0x80, state != 0 ? 0x80 : 0);

        // On kr3 the restart is made by clearing and setting the interface's up flag instead of by
        // SUSPEND and RESUME.
        m.clear_trace();
        EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth1"), state), TARVI_OK);
        EXPECT_EQ(FlagChanges("eth1"), 2u) << "the interface goes down and up";
        // The count above does not tell the order; the flag being set at the end shows that the up
        // came last.
        EXPECT_NE(m.net().find("eth1")->flags & IFF_UP, 0u);
    }
}

TEST_F(MgmtState, AFailedDriverRestartIsStoredAndAsksForAReboot) {
    Add(sim::kAsfOnly, AsfNvram(), Driver::Legacy, "eth0", {0, 3, 0, 0});
    Add(sim::kAsfOnly, AsfNvram(), Driver::Kr3, "eth1", {0, 4, 0, 0});
    (void)Start();
    // Command 6 is the suspend and 7, used further down, the resume, as the expected traces show.
    // The NVRAM is written before the restart, so the new state survives either failure.
    m.drivers().port("eth0").fail_command(6, EIO);
    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth0"), 1), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(DriverCommands(), std::vector<std::string>{"SUSPEND eth0 EIO"}) << "no resume";
    EXPECT_EQ(Nvram(0xC7, 1)[0] & 0x80, 0x80) << "the state is stored";

    // The earlier failure no longer applies here: the suspend goes through and the resume is the
    // one refused.
    m.drivers().port("eth0").fail_command(7, EIO);
    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth0"), 0), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(DriverCommands(), (std::vector<std::string>{"SUSPEND eth0", "RESUME eth0 EIO"}));
    EXPECT_EQ(Nvram(0xC7, 1)[0] & 0x80, 0);

    m.net().find("eth1")->fail["SIOCSIFFLAGS"] = EPERM;
    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtEnableState(Handle("eth1"), 1), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(FlagChanges("eth1"), 1u) << "the interface is not brought up after a failed down";
    EXPECT_EQ(Nvram(0xC7, 1, 4)[0] & 0x80, 0x80);
}

// The ports are chosen so that a commit that went on would leave traces: eth0's halted processor
// would be started by control writes, and eth1's driver would be suspended and resumed.
TEST_F(MgmtState, AWriteThatDidNotLandFailsAndNothingFollowsIt) {
    Add(sim::kVigilo8395, AsfNvram(), Driver::Kr3, "eth0", {0, 3, 0, 0},
        {.ape = {.state = State::Halted}});
    Add(sim::kAsfOnly, AsfNvram(), Driver::Legacy, "eth1", {0, 4, 0, 0});
    AddPorts(sim::kApe8365, 3, Driver::Kr3, 30, FourPortNvram(), 5, 2);  // eth4 is port 2
    (void)Start();
    struct Case {
        const char* name;
        u8 device;
        u32 at;
    } cases[] = {{"eth0", 3, 0x74}, {"eth1", 4, 0x74}, {"eth4", 5, 0x200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> before = Nvram(0, 0x300, c.device);
        // The lost write is the one at the start of the port's block. For eth4 that is 0x200,
        // since port 2 keeps its feature word in the second block.
        Package(c.device).lose_write_at(c.at);
        m.clear_trace();
        EXPECT_EQ(TarviSetMgmtEnableState(Handle(c.name), 1), TARVI_DRIVER_IO_FAILED);
        EXPECT_EQ(Nvram(0, 0x300, c.device), before);
        EXPECT_EQ(ControlWrites(c.device), 0u) << "no processor reset";
        EXPECT_TRUE(DriverCommands().empty()) << "no driver restart";
    }
}

TEST_F(MgmtState, TheConfigurationImageIsRewrittenInPlace) {
    const std::vector<u8> config = sim::MgmtImage(32, 0x21);  // 8 words
    // A part with a processor keeps APECFG; one without keeps ASFCFG, the ASF table.
    Add(sim::kApe8371, BuildNvram({.ape_cfg = config}), Driver::Kr3, "eth0", {0, 3, 0, 0});
    Add(sim::kAsfOnly, AsfNvram(), Driver::Legacy, "eth1", {0, 4, 0, 0});
    // Has neither configuration image, for the not-found answer at the end.
    Add(sim::kVigilo8395, BuildNvram({}), Driver::Kr3, "eth2", {0, 5, 0, 0});
    (void)Start();
    // Ten bytes, neither a whole number of words nor the length of an image, so the treatment of
    // the remainder shows.
    const std::vector<u8> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    uint32_t length = 0;
    EXPECT_EQ(TarviGetMgmtConfigLength(Handle("eth0"), &length), TARVI_OK);
    EXPECT_EQ(length, 32u);
    // One byte short of the image; the 0xEE fill shows that a refused read copies nothing, not
    // even a part.
    std::vector<u8> buffer(31, 0xEE);
    m.clear_trace();
    EXPECT_EQ(TarviGetMgmtConfig(Handle("eth0"), buffer.data(), 31), TARVI_BUFSHORT);
    EXPECT_EQ(buffer, std::vector<u8>(31, 0xEE));
    buffer.assign(32, 0);
    EXPECT_EQ(TarviGetMgmtConfig(Handle("eth0"), buffer.data(), 32), TARVI_OK);
    EXPECT_EQ(buffer, config);

    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtConfig(Handle("eth0"), data.data(), 10), TARVI_OK);
    std::vector<u8> expected = data;
    // Appends 22 bytes of 0xFF after the 10 of data.
    expected.resize(32, 0xFF);
    EXPECT_EQ(Nvram(kApeCfgAt, 32), expected) << "the data, then 0xFF to the image's end";
    // Kept aside because expected is reused for the ASF table below, while the last check needs
    // the APECFG bytes again.
    const std::vector<u8> expected_ape = expected;
    char write[40];
    std::snprintf(write, sizeof write, "SEEPROM eth0 0x%x 0x20", kApeCfgAt);
    EXPECT_EQ(Writes(), (std::vector<std::string>{write, "SEEPROM eth0 0x74 0x8c"}))
        << "the image, then the enable state committed as it was";

    // Without a processor only the data's bytes change, and the driver restarts.
    const std::vector<u8> table = Nvram(kAsfCfgAt, 468, 4);
    m.clear_trace();
    EXPECT_EQ(TarviSetMgmtConfig(Handle("eth1"), data.data(), 10), TARVI_OK);
    // The first 10 bytes are replaced and the other 458 stay as they were, unlike APECFG, whose
    // remainder is filled.
    expected = table;
    std::copy(data.begin(), data.end(), expected.begin());
    EXPECT_EQ(Nvram(kAsfCfgAt, 468, 4), expected);
    EXPECT_EQ(DriverCommands(), (std::vector<std::string>{"SUSPEND eth1", "RESUME eth1"}));
    // A refused suspend gives the same answer here as for a commit of the enable state.
    m.drivers().port("eth1").fail_command(6, EIO);
    EXPECT_EQ(TarviSetMgmtConfig(Handle("eth1"), data.data(), 4), TARVI_REBOOT_REQUIRED);

    EXPECT_EQ(TarviGetMgmtConfigLength(Handle("eth2"), &length), TARVI_IMAGE_NOT_FOUND);
    // One byte more than the 32 of the image, which is rewritten in place and cannot grow.
    const std::vector<u8> too_long(33, 0x5A);
    EXPECT_EQ(TarviSetMgmtConfig(Handle("eth0"), too_long.data(), 33), TARVI_BUFSHORT);
    EXPECT_EQ(Nvram(kApeCfgAt, 32), expected_ape) << "nothing written";
}
