// The whole registry build through the lifecycle functions: which interfaces become adapters,
// with which handles, and what a refresh keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/machine.h"
#include "tarvi.h"

namespace {

// One adapter reduced to what the tests compare. The defaulted equality lets whole vectors be
// compared, so the order of the adapters is checked along with their values.
struct Row {
    std::string name;
    uint32_t handle;
    uint32_t nic_type;
    bool operator==(const Row&) const = default;
};

// GoogleTest prints rows through this operator when a comparison fails. It finds it by
// argument-dependent lookup, so it has to stay in the namespace of Row.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << ", " << r.handle << ", " << r.nic_type << "}";
}

// The visible adapters as a host sees them; the interface name is the end of the title.
std::vector<Row> Adapters() {
    uint32_t count = 0;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    std::vector<TV_PHY_NIC_INFO> nics(count);
    EXPECT_EQ(TarviGetAllPhyNic(nics.data(), count), TARVI_OK);
    std::vector<Row> rows;
    for (const auto& n : nics) {
        std::string title = n.title;
        // The name lies between the last opening parenthesis and the final character. In a title
        // such as "Fluxline KR3 (eth0)", 19 characters with the parenthesis at 13, it starts at 14
        // and is 19 - 13 - 2 = 4 long.
        size_t open = title.rfind('(');
        rows.push_back({title.substr(open + 1, title.size() - open - 2), n.handle, n.nic_type});
    }
    return rows;
}

class RegistryBuild : public ::testing::Test {
protected:
    // The library's state is global, so a test that stops at a failed assertion must not leave it
    // initialised for the next one. This runs while the simulated machine still exists.
    void TearDown() override {
        while (TarviIsInitialized() == TARVI_OK) (void)TarviUninitialize();
    }
    sim::Machine m;
};

}  // namespace

TEST_F(RegistryBuild, InitialisationListsThePhysicalAdaptersAndARefreshKeepsTheirHandles) {
    m.write_file("/usr/share/hwdata/pci.ids", "1d5b  Vantrel Corporation\n\t1681  Fluxline KR3\n");
    m.net().add(sim::Loopback());
    m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:00:00:10", .version = "3.37"});
    m.add(sim::Kr3Adapter{
        .name = "eth1", .mac = "00:10:18:00:00:11", .at = {0, 4, 0, 0}, .version = "3.37"});
    m.add(sim::LegacyAdapter{
        .name = "eth2", .mac = "00:10:18:00:00:12", .at = {0, 5, 0, 0}, .device_id = 0x1681});
    // Neither this VLAN interface nor the loopback may show up among the rows expected below.
    m.net().add_vlan("eth0", 7);
    m.net().publish();

    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    EXPECT_EQ(Adapters(), (std::vector<Row>{{"eth0", 1, NIC_TYPE_8311},
                                            {"eth1", 2, NIC_TYPE_8311},
                                            {"eth2", 3, NIC_TYPE_8311}}));

    // One adapter goes and another comes before a single refresh: eth3 must get the new handle 4,
    // not the 2 that eth1 gave up.
    m.net().remove("eth1");
    m.add(sim::Kr3Adapter{
        .name = "eth3", .mac = "00:10:18:00:00:13", .at = {0, 6, 0, 0}, .version = "3.37"});
    m.net().publish();
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(Adapters(), (std::vector<Row>{{"eth0", 1, NIC_TYPE_8311},
                                            {"eth2", 3, NIC_TYPE_8311},
                                            {"eth3", 4, NIC_TYPE_8311}}));
    // One past the highest handle given out, 4, although three adapters are listed.
    EXPECT_EQ(tarvi.handle_count, 5u);

    ASSERT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.phy_list.head, nullptr);
    EXPECT_EQ(tarvi.ifi_list, nullptr);
    EXPECT_EQ(tarvi.pci_dev_list, nullptr);
    EXPECT_EQ(m.open_descriptors(), 0);
    EXPECT_EQ(m.open_mappings(), 0);
}

TEST_F(RegistryBuild, AMachineWithoutAdaptersGivesAnEmptyRegistry) {
    m.net().add(sim::Loopback());
    m.net().publish();
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    // With no adapters, the listing call gets a count of 0 and an empty vector's pointer, and must
    // still succeed.
    EXPECT_EQ(Adapters(), std::vector<Row>{});
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(tarvi.handle_count, 0u) << "a refresh that finds nothing leaves the count at 0";
}
