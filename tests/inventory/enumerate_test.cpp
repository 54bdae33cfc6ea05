// Adapter counts, blocks, handles, the PCI identity record, lookups by handle and by name, and
// the raw driver request.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/registry.h"
#include "inventory/enumerate.h"
#include "sim/net.h"
#include "support/log_capture.h"

using Enumerate = RegistryTest;

// The registry holds three physical adapters and one iSCSI child, with eth1 marked as lacking its
// driver. The plain count and the block copy leave eth1 out and answer 2, while the Ex count and
// the handle list keep it and answer 3. The child appears in none of them. A caller must therefore
// size a handle array from the Ex count, not from the plain one.
TEST_F(Enumerate, CountsAndCopiesSkipAdaptersWithoutTheirDriver) {
    uint32_t count = 9;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TarviGetAllPhyNic(nullptr, 0), TARVI_OK) << "an empty registry fits any array";
    EXPECT_EQ(TarviGetAllPhyNicHandles(nullptr, 0), TARVI_OK);

    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}, {"eth2", 3}});
    AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 4, "vfx2i"}});
    // head->next is eth1, the middle record, so the later copy has to step over a gap and continue
    // to eth2.
    tarvi.phy_list.head->next->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(TarviGetNumPhyNicEx(&count), TARVI_OK);
    EXPECT_EQ(count, 3u);

    std::vector<TV_PHY_NIC_INFO> nics(2);
    // The pattern makes a stray write visible: after the short call both elements must still match
    // the saved copy byte for byte, so a partial copy of the one block that would fit also fails
    // the test.
    std::memset(nics.data(), 0xA5, nics.size() * sizeof nics[0]);
    std::vector<TV_PHY_NIC_INFO> untouched = nics;
    EXPECT_EQ(TarviGetAllPhyNic(nics.data(), 1), TARVI_BUFSHORT);
    EXPECT_EQ(std::memcmp(nics.data(), untouched.data(), nics.size() * sizeof nics[0]), 0);
    ASSERT_EQ(TarviGetAllPhyNic(nics.data(), 2), TARVI_OK);
    EXPECT_EQ(std::memcmp(&nics[0], &tarvi.phy_list.head->adapter, sizeof nics[0]), 0);
    // The second block is the tail, eth2, which shows that the copies are packed without a hole
    // where eth1 was skipped.
    EXPECT_EQ(std::memcmp(&nics[1], &tarvi.phy_list.tail->adapter, sizeof nics[1]), 0);

    uint32_t handles[3] = {7, 7, 7};
    // Two slots are enough for the blocks but not for the handles, because eth1 is listed here. As
    // with the blocks, a short array is refused before its first element is written.
    EXPECT_EQ(TarviGetAllPhyNicHandles(handles, 2), TARVI_BUFSHORT);
    EXPECT_EQ(handles[0], 7u);
    ASSERT_EQ(TarviGetAllPhyNicHandles(handles, 3), TARVI_OK);
    EXPECT_EQ(std::vector<uint32_t>(handles, handles + 3), (std::vector<uint32_t>{1, 2, 3}));

    {
        // The inner braces limit the uninitialised state to these two checks, since it lasts as
        // long as this object.
        const support::NotInitialised not_yet;
        EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_TARVI_NOT_INITIALIZED);
        EXPECT_EQ(TarviGetAllPhyNic(nics.data(), 2), TARVI_TARVI_NOT_INITIALIZED);
    }
}

// The version field is an input that selects how much of the record is filled. Version 1 stops
// before byte 90, version 2 also fills revision, function, slot, memory base and interrupt line,
// and version 3 is refused.
TEST_F(Enumerate, PciInfoFillsTheFieldsOfItsVersionOnly) {
    AddTo(tarvi.phy_list, {{"eth0", 1}});
    AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 2, "vfx2i"}});
    ADAPTER* a = tarvi.phy_list.head;
    a->device_id = 0x1681;
    a->subsys_vendor_id = TARVI_VENDOR_ID;
    a->subsys_id = 0x0001;
    a->revision_id = 0x10;
    a->pci_bus = 3;
    a->pci_device = 0;
    a->pci_function = 1;
    a->slot = 5;
    a->mem_base_low = 0xF7000000;
    a->irq_line = 16;
    std::snprintf(a->manufacturer, sizeof a->manufacturer, "Vantrel Corporation");

    TV_NIC_PCI_INFO info;
    // The fill has to come before the version is set, as it overwrites the whole structure. Bytes
    // that still read 0xEE afterwards were not written by the call.
    std::memset(&info, 0xEE, sizeof info);
    info.version = 1;
    ASSERT_EQ(TarviGetNicPciInfo(1, &info), TARVI_OK);
    EXPECT_EQ(info.vendor_id, 0x1D5B);
    EXPECT_EQ(info.device_id, 0x1681);
    EXPECT_EQ(info.subsys_id, 0x0001);
    EXPECT_STREQ(info.vendor_name, "Vantrel Corporation");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = 90; i < sizeof info; ++i) EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;

    info.version = 2;
    ASSERT_EQ(TarviGetNicPciInfo(1, &info), TARVI_OK);
    EXPECT_EQ(info.revision, 0x10u);
    EXPECT_EQ(info.function, 1u);
    EXPECT_EQ(info.slot, 5);
    EXPECT_EQ(info.mem_base_low, 0xF7000000u);
    EXPECT_EQ(info.irq_line, 16u);

    info.version = 3;
    // The earlier calls left 0x1D5B here, so a different value is needed to notice a refused call
    // that still writes.
    info.vendor_id = 0x1111;
    EXPECT_EQ(TarviGetNicPciInfo(1, &info), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(info.vendor_id, 0x1111) << "nothing is written";
    info.version = 1;
    EXPECT_EQ(TarviGetNicPciInfo(2, &info), TARVI_INVALID_HANDLE) << "children are not PCI adapters here";
    EXPECT_EQ(TarviGetNicPciInfo(1, nullptr), TARVI_INVALID_PARAMETER);
}

// Names are compared whole, without regard to case: "ETH1" finds eth1, but the prefix "eth" and
// "eth0 " with a trailing space find nothing.
TEST_F(Enumerate, HandleByNameIgnoresCaseAndSearchesTheChildLists) {
    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}});
    AddTo(tarvi.aux_list, {{"ETH0", 5}});  // a later list never wins over phy_list
    AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 3, "vfx2i"}});
    AddTo(tarvi.fcoe_list, {{"fcoe_eth1", 4, "vfx2fc"}});
    struct Case {
        const char* name;
        u32 status;
        u32 handle;
    };
    const Case cases[] = {
        {"ETH1", TARVI_OK, 2},           {"eth0", TARVI_OK, 1},
        {"Fcoe_Eth1", TARVI_OK, 4},      {"ISCSI_eth0", TARVI_OK, 3},
        {"eth", TARVI_NIC_NOT_FOUND, 0}, {"eth0 ", TARVI_NIC_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is no handle in the registry. A miss has to replace it with 0, whereas the
        // invalid-parameter and uninitialised calls further down must leave it alone.
        uint32_t handle = 99;
        EXPECT_EQ(TarviGetHandleByServiceName(c.name, &handle), c.status);
        EXPECT_EQ(handle, c.handle);
    }
    LogCapture log;
    uint32_t handle = 99;
    EXPECT_EQ(TarviGetHandleByServiceName("eth7", &handle), TARVI_NIC_NOT_FOUND);
    const std::string not_found =
        log.line("TarviGetHandleByServiceName() return TARVI_NIC_NOT_FOUND");
    EXPECT_NE(not_found.find("INFORMATION"), std::string::npos) << "level 1";

    handle = 99;
    // An empty name is treated like a null one: a parameter error with the handle untouched, not a
    // search that finds nothing and stores 0.
    EXPECT_EQ(TarviGetHandleByServiceName("", &handle), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetHandleByServiceName(nullptr, &handle), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(handle, 99u);
    EXPECT_TRUE(log.has("TarviGetHandleByServiceName(): service name buffer is NULL"));
    EXPECT_EQ(TarviGetHandleByServiceName("eth0", nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviGetHandleByServiceName(): handle buffer is NULL"));

    {
        const support::NotInitialised not_yet;
        EXPECT_EQ(TarviGetHandleByServiceName("eth0", &handle), TARVI_TARVI_NOT_INITIALIZED);
        EXPECT_EQ(handle, 99u);
    }
}

// The length counts the terminating zero. "eth0" has 4 characters and needs 5, "iscsi_eth0" has 10
// and needs 11; one less answers TARVI_BUFSHORT.
TEST_F(Enumerate, ServiceNameNeedsRoomForItsTerminator) {
    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}});
    AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 3, "vfx2i"}});
    tarvi.phy_list.tail->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    struct Case {
        u32 handle;
        u32 length;
        u32 status;
        const char* text;  // the buffer afterwards
    };
    const Case cases[] = {
        {1, 4, TARVI_BUFSHORT, ""},         {1, 5, TARVI_OK, "eth0"},
        {3, 10, TARVI_BUFSHORT, ""},        {3, 11, TARVI_OK, "iscsi_eth0"},
        {2, 32, TARVI_DRIVER_NOT_INSTALLED, ""},
        {9, 32, TARVI_INVALID_HANDLE, "xxxxxxx"},  // no record: the buffer is not touched
    };
    for (const Case& c : cases) {
        // Handle and length are packed into one number for the failure message: 310 is handle 3
        // with length 10.
        SCOPED_TRACE(c.handle * 100 + c.length);
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        // Ending the fill at byte 7 turns an untouched buffer into the readable string "xxxxxxx",
        // which the row for handle 9 expects.
        buffer[7] = '\0';
        EXPECT_EQ(TarviGetServiceName(c.handle, buffer, c.length), c.status);
        EXPECT_STREQ(buffer, c.text);
        if (c.status == TARVI_BUFSHORT) {
            EXPECT_EQ(buffer[1], 'x') << "only the first byte";
        }
    }

    LogCapture log;
    char buffer[8] = "keep";
    EXPECT_EQ(TarviGetServiceName(1, buffer, 0), TARVI_BUFSHORT);
    EXPECT_STREQ(buffer, "keep") << "a length of 0 gives no room, not even for the first byte";
    EXPECT_TRUE(log.has("GetNicServiceName(): service name buffer is too short"));
    // The status is logged as a number, and 3 is TARVI_BUFSHORT from the call above.
    EXPECT_TRUE(log.has("TarviGetServiceName() return 3"));
    EXPECT_EQ(TarviGetServiceName(1, nullptr, 8), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("GetNicServiceName(): service name buffer is NULL"));
    // The messages come from two levels. An unknown handle is reported by TarviGetServiceName
    // itself, while a missing driver or an unusable buffer is reported by GetNicServiceName.
    EXPECT_EQ(TarviGetServiceName(2, buffer, 8), TARVI_DRIVER_NOT_INSTALLED);
    EXPECT_TRUE(log.has("GetNicServiceName(): miniport driver is not installed"));
    EXPECT_EQ(TarviGetServiceName(9, buffer, 8), TARVI_INVALID_HANDLE);
    EXPECT_TRUE(log.has("TarviGetServiceName(): invalid adapter handle"));

    {
        const support::NotInitialised not_yet;
        EXPECT_EQ(TarviGetServiceName(1, buffer, 8), TARVI_TARVI_NOT_INITIALIZED);
    }
}

// The order of the calls is the point. The record starts with the outdated name fcoe_eth9, the
// first lookup by name misses, asking for the service name refreshes the record from the host
// files, and the same lookup then succeeds.
TEST_F(Enumerate, AnFcoeChildIsRenamedAfterItsOnlineHostBeforeItsNameIsGiven) {
    AddTo(tarvi.phy_list, {{"eth2", 1, "vfx2x"}});
    AddTo(tarvi.fcoe_list, {{"fcoe_eth9", 2, "vfx2fc"}});
    ADAPTER* child = tarvi.fcoe_list.head;
    child->adapter.nic_type = NIC_TYPE_FCOE;
    // The link to the eth2 record and the "over eth2" text of host5 name the same interface, which
    // gives the new name fcoe_eth2.
    child->pL2Adapter = tarvi.phy_list.head;
    machine.write_file("/sys/class/fc_host/host5/symbolic_name", "vfx2fc v1.0.4 over eth2\n");
    machine.write_file("/sys/class/fc_host/host5/port_state", "Online\n");
    machine.write_file("/sys/class/fc_host/host5/npiv_vports_inuse", "0\n");

    uint32_t handle = 0;
    EXPECT_EQ(TarviGetHandleByServiceName("fcoe_eth2", &handle), TARVI_NIC_NOT_FOUND)
        << "the lookup by name reads the registry only";
    char buffer[16];
    ASSERT_EQ(TarviGetServiceName(2, buffer, sizeof buffer), TARVI_OK);
    EXPECT_STREQ(buffer, "fcoe_eth2");
    ASSERT_EQ(TarviGetHandleByServiceName("FCOE_ETH2", &handle), TARVI_OK);
    EXPECT_EQ(handle, 2u);
    // Reading the host files must not leave one of them open.
    EXPECT_EQ(machine.open_descriptors(), 0);
}

// Each physical adapter exists twice under one name, as a simulated interface that answers
// requests and as a registry record that gives its handle. The iSCSI child has a record only.
class DoNicIoctl : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        machine.net().add(sim::Kr3("eth0", "00:10:18:0a:0b:0c"));
        machine.net().add(sim::Kr3("eth1", "00:10:18:0a:0b:0d"));
        AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}});
        AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 3, "vfx2i"}});
    }
    // A driver-information request that the host filled in interface-request form.
    u32 Send(u32 handle, uint32_t* error, const char* name = "eth0") {
        // Both blocks are cleared on each call, so a driver name from an earlier answer cannot
        // satisfy a later check.
        std::memset(&info, 0, sizeof info);
        info.cmd = ETHTOOL_GDRVINFO;
        std::memset(&ifr, 0, sizeof ifr);
        // At most 15 characters are copied into the zeroed field, which keeps it terminated.
        // "eth0-of-another" is exactly 15 long.
        std::memcpy(ifr.ifr_name, name, std::min(std::strlen(name), sizeof ifr.ifr_name - 1));
        ifr.ifr_data = reinterpret_cast<char*>(&info);
        // All three pointer arguments are the same block, so a test can read back from ifr the
        // name under which the request went out.
        return TarviDoNicIOCTL(handle, SIOCETHTOOL, &ifr, 7, &ifr, &ifr, error);
    }
    // These are members because ifr points into info and the tests read both after Send has
    // returned.
    ethtool_drvinfo info{};
    struct ifreq ifr{};
};

TEST_F(DoNicIoctl, TheRequestGoesToTheAdaptersOwnInterfaceOnASocketOfTheCall) {
    uint32_t error = 77;
    ASSERT_EQ(Send(1, &error), TARVI_OK);
    EXPECT_EQ(error, 0u);
    EXPECT_STREQ(info.driver, "kr3");
    // Whatever the caller names, the handle's interface is the one asked.
    ASSERT_EQ(Send(1, &error, "eth1"), TARVI_OK);
    EXPECT_STREQ(ifr.ifr_name, "eth0");
    ASSERT_EQ(Send(2, &error, "eth0-of-another"), TARVI_OK);
    EXPECT_STREQ(ifr.ifr_name, "eth1");
    EXPECT_EQ(machine.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO eth0",
                                        "ETHTOOL_GDRVINFO eth1"}));
    // No descriptor stays behind, and the listed record keeps none another thread could close.
    EXPECT_EQ(tarvi.phy_list.head->sock_fd, -1);
    EXPECT_EQ(machine.open_descriptors(), 0);
    // Three sends open three sockets: one for each call, with no reuse between them.
    EXPECT_EQ(machine.trace_of("socket").size(), 3u);
}

// The error word carries the system error only when the driver was asked and failed. A refusal
// before that point sets it to 0, so the old 77 never survives a call that was given a place to
// write.
TEST_F(DoNicIoctl, FailuresAnswerTheirCodeAndClearOrSetTheErrorWord) {
    LogCapture log;
    machine.net().find("eth0")->fail = {{"ETHTOOL_GDRVINFO", EIO}};
    uint32_t error = 77;
    EXPECT_EQ(Send(1, &error), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(error, static_cast<uint32_t>(EIO));
    EXPECT_TRUE(log.has("TarviDoNicIOCTL() return 28"));

    // The EIO failure set above is still in force, so an error word of 0 shows that the flag
    // stopped the call before the interface was asked.
    tarvi.phy_list.head->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    error = 77;
    EXPECT_EQ(Send(1, &error), TARVI_DRIVER_NOT_INSTALLED);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(log.has("TarviDoNicIOCTL() return 15"));

    // The trace starts afresh here so that the last check covers every refused call from this
    // point on.
    machine.clear_trace();
    for (u32 handle : {0u, 3u, 9u}) {  // 3: an offload child, not searched here
        SCOPED_TRACE(handle);
        error = 77;
        EXPECT_EQ(Send(handle, &error), TARVI_INVALID_HANDLE);
        EXPECT_EQ(error, 0u);
    }
    EXPECT_TRUE(log.has("TarviDoNicIOCTL(): invalid adapter handle"));
    {
        const support::NotInitialised not_yet;
        error = 77;
        EXPECT_EQ(Send(1, &error), TARVI_TARVI_NOT_INITIALIZED);
        EXPECT_EQ(error, 0u);
    }
    // Handle 1 still carries the missing-driver flag, yet the answer is a parameter error, so the
    // pointers are checked before the record.
    EXPECT_EQ(TarviDoNicIOCTL(1, SIOCETHTOOL, nullptr, 0, nullptr, nullptr, &error),
              TARVI_INVALID_PARAMETER);
    EXPECT_EQ(Send(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(machine.trace_of("ioctl").empty());
}
