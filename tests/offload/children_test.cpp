// Offload child adapters: iSCSI and FCoE hosts in sysfs become child records of their family 4
// or 5 parent, and the state and name queries on those children.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/registry.h"
#include "frame/locks_helpers.h"
#include "offload/children.h"
#include "tarvi.h"

namespace {

// The tests script answers to these lines and compare them with the commands that were run, so
// they must equal the code's own command text character for character. The dmesg line is tried
// first, modinfo after it.
constexpr const char* kIscsiDmesg = "dmesg | grep \"iSCSI Driver vfx2i\" | tail -n 1";
constexpr const char* kIscsiModinfo = "modinfo vfx2i | grep version";
constexpr const char* kFcoeDmesg = "dmesg | grep \"FCoE Driver vfx2fc\" | tail -n 1";
constexpr const char* kFcoeModinfo = "modinfo vfx2fc | grep version";

// A test builds a parent port, lays out sysfs entries and command answers with the helpers below,
// then calls the child functions and looks at the lists and counters in the global tarvi.
class ChildrenTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Gives the children known handles: the first one made takes 10, the second 11.
        tarvi.handle_count = 10;
        // 2 is what FindIscsi answers for a vfx2i transport. An iSCSI child is made in this mode;
        // under 0 or 1 the parent gets none.
        tarvi.iscsi_mode = 2;
    }
    void TearDown() override {
        tarvi.iscsi_mode = 0;
        RegistryTest::TearDown();
    }

    // A family 5 port on bus 3 with every field a child copies set to a value of its own.
    ADAPTER* Parent(const char* name = "eth2", const char* driver = "vfx2x") {
        ADAPTER* p = MakeAdapter({name, 1, driver});
        p->adapter.nic_type = NIC_TYPE_83620;
        p->nic_class = 0x20000;
        p->slot = 4;
        p->pci_bus = 3;
        p->pci_device = 0;
        p->pci_function = 1;
        p->mem_base_low = 0xF4000000;
        p->mem_base_high = 0x2;
        p->irq_line = 40;
        p->phy_id = 0x1234;
        p->phy_addr = 1;
        p->chip_rev_id = 0x16A10000;
        p->media_type = 4;
        p->device_id = 0x16A1;
        p->subsys_vendor_id = 0x1D5B;
        p->subsys_id = 0x0101;
        p->revision_id = 0x10;
        EXPECT_EQ(AppendAdapterList(p, &tarvi.phy_list.head, &tarvi.phy_list.tail), 1);
        return p;
    }

    // The host belongs to the port named in its netdev file. An empty netdev still writes the line
    // end, so it gives a file with one blank line and not a missing file.
    void IscsiHost(const std::string& host, const std::string& netdev) {
        machine.write_file("/sys/class/iscsi_host/" + host + "/netdev", netdev + "\n");
    }
    // An offload core device with the given name and iSCSI hosts under its device entry.
    void Uio(const std::string& uio, const std::string& name, std::vector<std::string> entries) {
        machine.write_file("/sys/class/uio/" + uio + "/name", name + "\n");
        machine.make_dir("/sys/class/uio/" + uio + "/device");
        for (const auto& e : entries) machine.make_dir("/sys/class/uio/" + uio + "/device/" + e);
    }
    // Builds a host that counts as an FCoE port when its symbolic name holds both the driver and
    // the port and npiv_vports_inuse exists. Passing npiv as false leaves that file out, and the
    // host must then be passed over.
    void FcHost(const std::string& host, const std::string& symbolic, const std::string& state,
                bool npiv = true) {
        const std::string dir = "/sys/class/fc_host/" + host;
        machine.write_file(dir + "/symbolic_name", symbolic + "\n");
        machine.write_file(dir + "/port_state", state + "\n");
        if (npiv) machine.write_file(dir + "/npiv_vports_inuse", "0\n");
    }
    void Answer(const std::string& line, const std::string& out) {
        // The text is captured by copy because the command runs later, when the argument of this
        // call is gone. The 0 is the command's exit status.
        machine.on_command(line, [out](sim::Machine&, std::string& o) {
            o = out;
            return 0;
        });
    }
    // The sysfs of a family 5 port eth2 with a bound iSCSI host and an online FCoE host.
    void OffloadHostsOverEth2() {
        // host3 appears in two places: its netdev ties it to eth2, and the entry under uio0 ties
        // it to the offload core. IscsiDevBound needs both to answer 1.
        IscsiHost("host3", "eth2");
        Uio("uio0", "vfx2x_vofl", {"host3", "net"});
        FcHost("host4", "vfx2fc v1.0.4 over eth2", "Online");
        Answer(kIscsiDmesg, "[   12.5] vfx2i: iSCSI Driver vfx2i v2.7.10 (Jan 10, 2020)\n");
        // Both lines contain "version" and would pass the grep, so 1.0.4 has to be taken from the
        // first and not mixed up with srcversion. The FCoE dmesg line gets no answer here, which
        // sends the search on to modinfo.
        Answer(kFcoeModinfo, "version:        1.0.4\nsrcversion:     9C1D6A3E\n");
    }

    void ClearRegistry() {
        support::ScopedRegistry::clear();
        tarvi.handle_count = 10;
    }

    static std::vector<std::string> Names(const ADAPTER_LIST& list) {
        std::vector<std::string> names;
        for (ADAPTER* a = list.head; a != nullptr; a = a->next) names.push_back(a->service_name);
        return names;
    }

    // As a member it is constructed before SetUp and collects through the whole test, so a line
    // checked after a loop over cases may come from any one of them.
    LogCapture log;
};

TEST_F(ChildrenTest, FamilyFiveParentGetsItsIscsiAndFcoeChildren) {
    ADAPTER* parent = Parent();
    OffloadHostsOverEth2();
    EXPECT_EQ(GetChildInfo(parent), 0);

    ASSERT_EQ(Names(tarvi.iscsi_list), std::vector<std::string>{"iscsi_eth2"});
    ASSERT_EQ(Names(tarvi.fcoe_list), std::vector<std::string>{"fcoe_eth2"});
    ADAPTER* iscsi = tarvi.iscsi_list.head;
    ADAPTER* fcoe = tarvi.fcoe_list.head;
    EXPECT_EQ(parent->iscsi_child, iscsi);
    EXPECT_EQ(parent->fcoe_child, fcoe);
    EXPECT_EQ(tarvi.handle_count, 12u);

    struct Expect {
        ADAPTER* child;
        u32 nic_type, handle;
        const char* driver;
        const char* title;
        const char* version;
        u32 major, minor, build;
    } expected[] = {
        {iscsi, NIC_TYPE_ISCSI, 10, "vfx2i", "iSCSI over eth2", "2.7.10", 2, 7, 10},
        {fcoe, NIC_TYPE_FCOE, 11, "vfx2fc", "FCoE over eth2", "1.0.4", 1, 0, 4},
    };
    for (const auto& e : expected) {
        const ADAPTER* c = e.child;
        SCOPED_TRACE(c->service_name);
        EXPECT_EQ(c->adapter.nic_type, e.nic_type);
        EXPECT_EQ(c->handle, e.handle);
        EXPECT_EQ(c->adapter.handle, e.handle);
        // Later queries depend on this link: IscsiDevBound and UpdateFcoeServiceName reach the
        // port name through it, as the tests below show with children that have little else set.
        EXPECT_EQ(c->pL2Adapter, parent);
        EXPECT_STREQ(c->driver_name, e.driver);
        EXPECT_STREQ(c->adapter.product_name, e.driver);
        EXPECT_STREQ(c->adapter.title, e.title);
        EXPECT_STREQ(c->adapter.description, e.title);
        EXPECT_STREQ(c->manufacturer, "Vantrel Corporation");
        EXPECT_STREQ(c->adapter.driver_version, e.version);
        EXPECT_EQ(c->driver_major, e.major);
        EXPECT_EQ(c->driver_minor, e.minor);
        EXPECT_EQ(c->driver_build, e.build);
        EXPECT_EQ(c->adapter.driver_loaded, 1u);
        EXPECT_EQ(c->nic_class, 0x20000u);
        EXPECT_EQ(c->slot, 4);
        EXPECT_EQ(c->pci_bus, 3u);
        EXPECT_EQ(c->pci_device, 0u);
        EXPECT_EQ(c->pci_function, 1u);
        EXPECT_EQ(c->mem_base_low, 0xF4000000u);
        EXPECT_EQ(c->mem_base_high, 0x2u);
        EXPECT_EQ(c->irq_line, 40u);
        EXPECT_EQ(c->phy_id, 0x1234u);
        EXPECT_EQ(c->phy_addr, 1u);
        EXPECT_EQ(c->chip_rev_id, 0x16A10000u);
        EXPECT_EQ(c->media_type, 4);
        EXPECT_EQ(c->vendor_id, TARVI_VENDOR_ID);
        EXPECT_EQ(c->device_id, 0x16A1u);
        EXPECT_EQ(c->subsys_vendor_id, 0x1D5Bu);
        EXPECT_EQ(c->subsys_id, 0x0101u);
        EXPECT_EQ(c->revision_id, 0x10u);
        // The parent's own child links must not be carried over with the fields copied from it.
        EXPECT_EQ(c->iscsi_child, nullptr);
        EXPECT_EQ(c->fcoe_child, nullptr);
    }
    // FcoeDeviceOnLine opens port_state under this host name, so the FCoE child has to remember
    // which host it was made from. The iSCSI child leaves the field empty.
    EXPECT_STREQ(fcoe->fcoe_host_name, "host4");
    EXPECT_STREQ(iscsi->fcoe_host_name, "");
    // The kernel log gave the iSCSI version; the FCoE driver's came from modinfo.
    EXPECT_EQ(machine.commands(),
              (std::vector<std::string>{kIscsiDmesg, kFcoeDmesg, kFcoeModinfo}));
    EXPECT_TRUE(log.has("AddIscsiChild: iSCSI device for eth2 is added to iscsi_list, "
                        "driver_loaded = 0x1\n"));
    EXPECT_TRUE(log.has("AddFcoeChild: FCoE device for eth2 is added to fcoe_list\n"));
    EXPECT_EQ(machine.open_descriptors(), 0);

    // A parent keeps at most one child of each kind.
    EXPECT_EQ(GetChildInfo(parent), 0);
    EXPECT_EQ(Names(tarvi.iscsi_list).size(), 1u);
    EXPECT_EQ(Names(tarvi.fcoe_list).size(), 1u);
    EXPECT_EQ(tarvi.handle_count, 12u);
}

// An iSCSI child needs driver vfx2x or vfx2, mode 2 and a host whose netdev is exactly the port
// name. An FCoE child needs driver vfx2x, a vfx2fc symbolic name that says "over" the port, and
// npiv_vports_inuse. The port name there may be ended by '.' or '-', so eth2.100 belongs to eth2,
// while eth20 is another port.
TEST_F(ChildrenTest, WhichParentsGetWhichChildren) {
    struct Case {
        const char* what;
        const char* driver;
        u32 mode;
        const char* netdev;    // of iSCSI host3
        const char* symbolic;  // of FC host4
        bool npiv;
        const char* iscsi;  // expected child names, "" for none
        const char* fcoe;
    } cases[] = {
        {"vfx2x", "vfx2x", 2, "eth2", "vfx2fc over eth2", true, "iscsi_eth2", "fcoe_eth2"},
        {"vfx2 has no FCoE", "vfx2", 2, "eth2", "vfx2fc over eth2", true, "iscsi_eth2", ""},
        {"other driver", "kr3", 2, "eth2", "vfx2fc over eth2", true, "", ""},
        {"vtc831x transport", "vfx2x", 1, "eth2", "vfx2fc over eth2", true, "", "fcoe_eth2"},
        {"no transport", "vfx2x", 0, "eth2", "vfx2fc over eth2", true, "", "fcoe_eth2"},
        {"hosts over another port", "vfx2x", 2, "eth3", "vfx2fc over eth3", true, "", ""},
        {"VLAN device", "vfx2x", 2, "eth2", "vfx2fc v1.0.4 over eth2.100", true, "iscsi_eth2",
         "fcoe_eth2"},
        {"name ended by '-'", "vfx2x", 2, "eth2", "vfx2fc over eth2-fc", true, "iscsi_eth2",
         "fcoe_eth2"},
        {"longer device name", "vfx2x", 2, "eth20", "vfx2fc over eth20", true, "", ""},
        {"another FCoE driver", "vfx2x", 2, "eth2", "fcoe_sw over eth2", true, "iscsi_eth2", ""},
        {"no 'over'", "vfx2x", 2, "eth2", "vfx2fc on eth2", true, "iscsi_eth2", ""},
        {"no npiv_vports_inuse", "vfx2x", 2, "eth2", "vfx2fc over eth2", false, "iscsi_eth2", ""},
        {"empty netdev", "vfx2x", 2, "", "vfx2fc over eth2", true, "", "fcoe_eth2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRegistry();
        // The whole tree has to go, or the case without npiv_vports_inuse would still find the
        // file that an earlier case wrote for host4.
        machine.remove("/sys/class");
        tarvi.iscsi_mode = c.mode;
        ADAPTER* parent = Parent("eth2", c.driver);
        IscsiHost("host3", c.netdev);
        FcHost("host4", c.symbolic, "Online", c.npiv);
        EXPECT_EQ(GetChildInfo(parent), 0);
        std::vector<std::string> iscsi, fcoe;
        if (*c.iscsi != '\0') iscsi.push_back(c.iscsi);
        if (*c.fcoe != '\0') fcoe.push_back(c.fcoe);
        EXPECT_EQ(Names(tarvi.iscsi_list), iscsi);
        EXPECT_EQ(Names(tarvi.fcoe_list), fcoe);
        // With at most one child in a list, its head is the parent's child; where none was made,
        // both sides are null.
        EXPECT_EQ(parent->iscsi_child, tarvi.iscsi_list.head);
        EXPECT_EQ(parent->fcoe_child, tarvi.fcoe_list.head);
    }
    EXPECT_TRUE(log.has("GetChildInfo: eth2 can't have a VALID FCoE device.\n"));
    EXPECT_TRUE(log.has("GetChildInfo: eth2 can't have a VALID iSCSI device.\n"));
}

TEST_F(ChildrenTest, HostsAreVisitedFromTheLastNameToTheFirst) {
    ADAPTER* parent = Parent();
    // By name host10 sorts before host4 and host3 before host7: host4 and host7 are met first.
    IscsiHost("host3", "eth2");
    IscsiHost("host7", "eth2");
    FcHost("host10", "vfx2fc over eth2", "Linkdown");
    FcHost("host4", "vfx2fc over eth2", "Online");
    // This raw directory order ends with host10. A walk from the end that left out the sort by
    // name would meet host10 first, so finding host4 below shows that the names were sorted.
    machine.set_dir_order("/sys/class/fc_host", {"host4", "host10"});
    EXPECT_EQ(GetChildInfo(parent), 0);
    EXPECT_EQ(Names(tarvi.iscsi_list).size(), 1u);
    ASSERT_EQ(Names(tarvi.fcoe_list).size(), 1u);
    EXPECT_STREQ(tarvi.fcoe_list.head->fcoe_host_name, "host4");
    EXPECT_EQ(tarvi.fcoe_list.head->adapter.driver_loaded, 1u);
    const std::string text = log.text();
    // Equal first and last positions mean the line occurs no more than once: host7 matches, and
    // host3 behind it is not looked at.
    EXPECT_EQ(text.find("GetChildInfo: netdev = eth2"), text.rfind("GetChildInfo: netdev = eth2"))
        << "the walk stops at the first host over the parent";
}

// The version is the word after the driver's name in the log line, with a leading "v" dropped;
// failing that, the word after "version:" in the modinfo output, past blanks or a tab. The text is
// kept as found, but the numbers are filled in when all three parts are there: "2.7" stays as text
// with 0, 0, 0. With no version from either source the text is "0.0.0".
TEST_F(ChildrenTest, DriverVersionFromTheKernelLogOrTheModule) {
    struct Case {
        const char* dmesg;    // nullptr: the command prints nothing
        const char* modinfo;  // nullptr: the command prints nothing
        const char* version;
        u32 major, minor, build;
    } cases[] = {
        {"[ 3.2] vfx2i: iSCSI Driver vfx2i v2.7.10 (Jan 10, 2020)\n", nullptr, "2.7.10", 2, 7, 10},
        {"iSCSI Driver vfx2i 4.1.3\n", nullptr, "4.1.3", 4, 1, 3},
        {"[ 3.2] iSCSI Driver vfx2i v2.7 (Jan 10, 2020)\n", nullptr, "2.7", 0, 0, 0},
        {nullptr, "version:        7.12.25\nsrcversion:     0A1B2C\n", "7.12.25", 7, 12, 25},
        {nullptr, "version:\t3.0.1\n", "3.0.1", 3, 0, 1},
        // A log line without the driver's name and a blank names no version: the module's.
        {"[ 3.2] loaded iSCSI Driver vfx2i\n", "version:        5.2.4\n", "5.2.4", 5, 2, 4},
        {nullptr, nullptr, "0.0.0", 0, 0, 0},
        {nullptr, "version:\n", "0.0.0", 0, 0, 0},
    };
    ADAPTER* parent = Parent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        machine.on_command(kIscsiDmesg, [&c](sim::Machine&, std::string& out) {
            if (c.dmesg != nullptr) out = c.dmesg;
            return c.dmesg != nullptr ? 0 : 1;
        });
        machine.on_command(kIscsiModinfo, [&c](sim::Machine&, std::string& out) {
            if (c.modinfo != nullptr) out = c.modinfo;
            return c.modinfo != nullptr ? 0 : 1;
        });
        // Clearing the link makes sure that the child examined below was set by this call and is
        // not the one from the case before.
        parent->iscsi_child = nullptr;
        ASSERT_EQ(AddIscsiChild(parent), 1);
        const ADAPTER* child = parent->iscsi_child;
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(child->adapter.driver_version, c.version);
        EXPECT_EQ(child->driver_major, c.major);
        EXPECT_EQ(child->driver_minor, c.minor);
        EXPECT_EQ(child->driver_build, c.build);
    }
    EXPECT_TRUE(log.has("GetDevInfoFromEnum(): failed to get driver version"));
}

// Bound means that a uio device named exactly vfx2x_vofl or vfx2_vofl has a host entry under its
// device directory, and that this host's netdev is the parent's name. The longer vfx2x_vofl2 does
// not match.
TEST_F(ChildrenTest, IscsiChildIsBoundThroughAnOffloadCoreDevice) {
    struct Case {
        const char* what;
        const char* uio_name;
        std::vector<std::string> entries;
        const char* netdev;  // of the iSCSI host named by the entries
        int bound;
    } cases[] = {
        {"vfx2x core", "vfx2x_vofl", {"host3"}, "eth2", 1},
        {"vfx2 core", "vfx2_vofl", {"net", "host3", "uio"}, "eth2", 1},
        {"another core", "vfx2x_vofl2", {"host3"}, "eth2", 0},
        {"host over another port", "vfx2x_vofl", {"host3"}, "eth3", 0},
        {"no host entry", "vfx2x_vofl", {"net", "uio"}, "eth2", 0},
        {"empty netdev", "vfx2x_vofl", {"host3"}, "", 0},
    };
    ADAPTER* parent = Parent();
    ADAPTER child{};
    child.pL2Adapter = parent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.remove("/sys/class");
        Uio("uio1", c.uio_name, c.entries);
        // The entries net and uio get a netdev file as well. In the "no host entry" case both name
        // eth2 and the answer is still 0, so a matching netdev does not help an entry that is not
        // named as a host.
        for (const auto& e : c.entries) IscsiHost(e, c.netdev);
        EXPECT_EQ(IscsiDevBound(&child), c.bound);
    }

    // Two core devices: the bound one is found whichever comes first.
    machine.remove("/sys/class");
    Uio("uio0", "vfx2x_vofl", {"host3"});
    // host5 is over eth2 too, but its core device has another name, so the 1 has to come from
    // uio0.
    Uio("uio1", "other", {"host5"});
    IscsiHost("host3", "eth2");
    IscsiHost("host5", "eth2");
    EXPECT_EQ(IscsiDevBound(&child), 1);

    ADAPTER orphan{};
    EXPECT_EQ(IscsiDevBound(&orphan), 0);
    machine.inject("scandir:/sys/class/uio", EACCES);
    EXPECT_EQ(IscsiDevBound(&child), 0);
    machine.remove("/sys/class/uio");
    EXPECT_EQ(IscsiDevBound(&child), 0);
    EXPECT_TRUE(log.has("IscsiDevBound: exit bRet = 0x0\n"));
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// The comparison is exact once the line end is off: "Online" passes with or without a newline,
// while "online" and "Online " with a blank do not. A blank line or a missing file counts as
// offline.
TEST_F(ChildrenTest, FcoeChildIsOnlineOnlyWhenItsPortSaysSo) {
    struct Case {
        const char* state;  // nullptr: no port_state file
        int online;
    } cases[] = {{"Online\n", 1}, {"Online", 1}, {"Linkdown\n", 0}, {"online\n", 0},
                 {"Online \n", 0}, {"\n", 0},    {nullptr, 0}};
    ADAPTER child{};
    // The host name alone leads to the state file; no parent is set, so the query must do without
    // one.
    std::snprintf(child.fcoe_host_name, sizeof child.fcoe_host_name, "host4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state != nullptr ? c.state : "(none)");
        machine.remove("/sys/class/fc_host/host4/port_state");
        if (c.state != nullptr) machine.write_file("/sys/class/fc_host/host4/port_state", c.state);
        EXPECT_EQ(FcoeDeviceOnLine(&child), c.online);
    }
    // The state it read is logged, under the text of the child search.
    EXPECT_TRUE(log.has("GetChildInfo: port_state = Linkdown, FCoE = ")) << log.text();
    EXPECT_FALSE(log.has("fcoe_host_name")) << "no line of its own";
}

// The update searches the FC hosts again and, on a match that is online, sets the service name,
// the host name and driver_loaded together. Without one it answers 0 and leaves the three as they
// were.
TEST_F(ChildrenTest, FcoeChildTakesTheNameOfTheOnlineHostOverItsParent) {
    struct Case {
        const char* what;
        const char* driver;
        const char* symbolic;
        const char* state;
        bool npiv;
        int updated;
    } cases[] = {
        {"online host", "vfx2x", "vfx2fc v1.0.4 over eth2", "Online", true, 1},
        {"VLAN device", "vfx2x", "vfx2fc over eth2.7", "Online", true, 1},
        {"port down", "vfx2x", "vfx2fc over eth2", "Linkdown", true, 0},
        {"parent on vfx2", "vfx2", "vfx2fc over eth2", "Online", true, 0},
        {"host over another port", "vfx2x", "vfx2fc over eth3", "Online", true, 0},
        {"another driver", "vfx2x", "fcoe over eth2", "Online", true, 0},
        {"no npiv_vports_inuse", "vfx2x", "vfx2fc over eth2", "Online", false, 0},
    };
    ADAPTER* parent = Parent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::snprintf(parent->driver_name, sizeof parent->driver_name, "%s", c.driver);
        machine.remove("/sys/class/fc_host");
        FcHost("host5", c.symbolic, c.state, c.npiv);
        ADAPTER child{};
        child.pL2Adapter = parent;
        // Old values that no host here would give: they must survive an update that answers 0 and
        // give way to fcoe_eth2 and host5 in one that answers 1.
        std::snprintf(child.service_name, sizeof child.service_name, "fcoe_eth9");
        std::snprintf(child.fcoe_host_name, sizeof child.fcoe_host_name, "host1");
        EXPECT_EQ(UpdateFcoeServiceName(&child), c.updated);
        EXPECT_STREQ(child.service_name, c.updated ? "fcoe_eth2" : "fcoe_eth9");
        EXPECT_STREQ(child.fcoe_host_name, c.updated ? "host5" : "host1");
        EXPECT_EQ(child.adapter.driver_loaded, c.updated ? 1u : 0u);
    }

    // Of two online hosts over the parent, the last by name wins; a missing directory, none.
    std::snprintf(parent->driver_name, sizeof parent->driver_name, "vfx2x");
    // As text, host12 sorts before host2, because '1' comes before '2'. Walking from the end meets
    // host2 first, although its number is the smaller.
    FcHost("host12", "vfx2fc over eth2", "Online");
    FcHost("host2", "vfx2fc over eth2", "Online");
    ADAPTER child{};
    child.pL2Adapter = parent;
    EXPECT_EQ(UpdateFcoeServiceName(&child), 1);
    EXPECT_STREQ(child.fcoe_host_name, "host2");
    machine.remove("/sys/class/fc_host");
    EXPECT_EQ(UpdateFcoeServiceName(&child), 0);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// Entries that match nothing, such as tcp, are skipped, and the first match decides. A name that
// contains vtc831x gives 1, as myvtc831xdrv does, while 2 takes exactly vfx2i: vfx2i_old is no
// match, nor is vtc831 without the x. A directory with no match, or an empty one, gives 0.
TEST_F(ChildrenTest, OffloadTransportIsDecidedByTheFirstEntryInDirectoryOrder) {
    struct Case {
        std::vector<std::string> entries;
        u32 mode;
    } cases[] = {
        {{"tcp", "vtc831x_0", "vfx2i"}, 1},
        {{"vfx2i", "vtc831x_0"}, 2},
        {{"iser", "tcp"}, 0},
        {{"vfx2i_old", "vtc831"}, 0},
        {{"be2iscsi", "myvtc831xdrv"}, 1},
        {{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries.empty() ? "(empty)" : c.entries.front());
        machine.remove("/sys/class/iscsi_transport");
        machine.make_dir("/sys/class/iscsi_transport");
        for (const auto& e : c.entries) machine.make_dir("/sys/class/iscsi_transport/" + e);
        // Sorted by name, vfx2i would come before vtc831x_0 and the first case would answer 2. The
        // order set here makes that case tell directory order from name order.
        machine.set_dir_order("/sys/class/iscsi_transport", c.entries);
        EXPECT_EQ(FindIscsi(), c.mode);
    }
    EXPECT_TRUE(log.has("FindIscsi: /sys/class/iscsi_transport is existing\n"));
    EXPECT_TRUE(log.has("FindIscsi: dp->d_name = vtc831x_0\n"));

    machine.remove("/sys/class/iscsi_transport");
    EXPECT_EQ(FindIscsi(), 0u);
    EXPECT_TRUE(log.has("FindIscsi: /sys/class/iscsi_transport is not existing\n"));
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(ChildrenTest, FileHelpersReadOneLineAndFindExactNames) {
    machine.write_file("/sys/x/value", "0123456789\nsecond\n");
    // At most size - 2 characters are kept: size 8 gives the 6 of "012345", size 12 just holds all
    // 10 digits, and size 2 leaves an empty string. The second line of the file does not show up
    // at any size.
    struct Case {
        u32 size;
        const char* text;
    } cases[] = {{256, "0123456789"}, {12, "0123456789"}, {8, "012345"}, {2, ""}};
    for (const auto& c : cases) {
        char buf[256] = {};
        EXPECT_EQ(ReadFileContent("/sys/x", "value", buf, c.size), 0);
        EXPECT_STREQ(buf, c.text) << c.size;
    }
    char buf[8] = "keep";
    // A missing file answers 0 as well and leaves the buffer alone. The return value does not tell
    // whether anything was read, so a caller has to put a known content in the buffer first.
    EXPECT_EQ(ReadFileContent("/sys/x", "missing", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");

    machine.write_file("/sys/x/npiv_vports_inuse", "0\n");
    EXPECT_EQ(FileFoundInDir("/sys/x", "npiv_vports_inuse"), 1);
    EXPECT_EQ(FileFoundInDir("/sys/x", "npiv_vports"), 0);
    EXPECT_EQ(FileFoundInDir("/sys/none", "value"), 0);
    EXPECT_EQ(machine.open_descriptors(), 0);
}

}  // namespace
