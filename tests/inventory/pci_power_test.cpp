// The power-state test of an adapter's PCI function: read afresh from the function's sysfs
// configuration file, through its capability chain.
#include "access/pci_power.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/chip.h"
#include "sim/machine.h"
#include "support/registry.h"

namespace {

using support::AdapterPtr;

// Each test starts with a fresh simulated machine holding one PCI function at 0000:03:00.1, and an
// adapter record whose four location fields name that same function. The two must agree, since the
// record is what IsDeviceInD0State gets to find the configuration file. m is declared before fn
// because fn refers to a function that m's hardware hands out.
class D0State : public ::testing::Test {
protected:
    D0State() : fn(m.hardware().add_function({0, 3, 0, 1})), a(AllocateAdapter()) {
        std::snprintf(a->service_name, sizeof a->service_name, "eth1");
        a->adapter.nic_type = NIC_TYPE_8311;
        a->pci_domain = 0;
        a->pci_bus = 3;
        a->pci_device = 0;
        a->pci_function = 1;
    }
    sim::Machine m;
    sim::PciFunction& fn;
    AdapterPtr a;
};

}  // namespace

TEST_F(D0State, FollowsThePowerStateEachTimeItIsAsked) {
    EXPECT_EQ(IsDeviceInD0State(a.get()), 1);
    for (auto state : {sim::PowerState::D1, sim::PowerState::D2, sim::PowerState::D3hot}) {
        fn.set_power_state(state);
        EXPECT_EQ(IsDeviceInD0State(a.get()), 0);
    }
    fn.set_power_state(sim::PowerState::D0);
    EXPECT_EQ(IsDeviceInD0State(a.get()), 1);
    // Domain 0, bus 3, device 0 and function 1 give the name 0000:03:00.1.
    EXPECT_EQ(m.trace_of("fopen").back(), "/sys/bus/pci/devices/0000:03:00.1/config");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(D0State, OnlyFamilies2And4And5CanBeInD0) {
    const std::pair<u32, int> cases[] = {{NIC_TYPE_8311, 1},    {NIC_TYPE_8364, 1},
                                         {NIC_TYPE_83620, 1},   {NIC_TYPE_UNSUPPORTED, 0},
                                         {NIC_TYPE_INITIAL, 0}, {NIC_TYPE_ISCSI, 0}};
    for (const auto& [family, expected] : cases) {
        // Emptied for each family so that the trace shows this call alone: a family outside the
        // supported ones is answered 0 without opening the file.
        m.clear_trace();
        a->adapter.nic_type = family;
        EXPECT_EQ(IsDeviceInD0State(a.get()), expected) << family;
        EXPECT_EQ(m.trace_of("fopen").empty(), expected == 0) << family;
    }
}

TEST_F(D0State, AConfigurationSpaceThatCannotBeReadWholeIsNotD0) {
    m.hardware().set_privileged(false);  // only the first 64 bytes come back
    EXPECT_EQ(IsDeviceInD0State(a.get()), 0);
    m.hardware().set_privileged(true);
    m.inject("fopen:/sys/bus/pci/devices/0000:03:00.1/config", EACCES);
    EXPECT_EQ(IsDeviceInD0State(a.get()), 0);
    a->pci_domain = 1;  // no such function
    EXPECT_EQ(IsDeviceInD0State(a.get()), 0);
    a->pci_domain = 0;
    // The injected error was spent by the one open it met, so the same path can be read again.
    EXPECT_EQ(IsDeviceInD0State(a.get()), 1);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(D0State, WalksTheCapabilityChainToThePowerManagementCapability) {
    const std::uint8_t pm = fn.find_capability(sim::kCapPowerManagement);
    ASSERT_NE(pm, 0);
    // PCI Express at 0x40, then MSI at 0x60, then power management.
    fn.set_config8(0x34, 0x40);
    fn.set_config16(0x40, 0x6010);
    // The low byte is the capability's id and the high byte the offset of the next one: 0x6010
    // above is id 0x10 with next 0x60, and this word is id 0x05 with next pm.
    fn.set_config16(0x60, static_cast<std::uint16_t>((pm << 8) | 0x05));
    EXPECT_EQ(IsDeviceInD0State(a.get()), 1);
    fn.set_power_state(sim::PowerState::D3hot);
    EXPECT_EQ(IsDeviceInD0State(a.get()), 0);
    // Back in D0, so that a 0 for the chains below comes from the chain and not from the power
    // state.
    fn.set_power_state(sim::PowerState::D0);

    struct Chain {
        const char* what;
        std::uint8_t head;
        std::uint8_t at;
        std::uint16_t header;  // id and next pointer of the capability at `at`
    };
    // In the loop, 0x4010 at 0x40 points back to 0x40, so the walk must end by itself. At 0xFC the
    // id is 1, power management, but its control dword would start at 0x100, just past the 256
    // bytes.
    const Chain broken[] = {
        {"no capabilities", 0x00, 0x40, 0x0010},
        {"no power management", 0x40, 0x40, 0x0010},
        {"a loop", 0x40, 0x40, 0x4010},
        {"control dword past the end", 0xFC, 0xFC, 0x0001},
        {"capability past the end", 0xFE, 0x40, 0x0010},
    };
    for (const Chain& c : broken) {
        fn.set_config8(0x34, c.head);
        fn.set_config16(c.at, c.header);
        EXPECT_EQ(IsDeviceInD0State(a.get()), 0) << c.what;
    }
}
