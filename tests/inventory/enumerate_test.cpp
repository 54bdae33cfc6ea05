// Adapter counts, blocks, handles and the PCI identity record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/registry_fixture.h"

using Enumerate = RegistryTest;

TEST_F(Enumerate, CountsAndCopiesSkipAdaptersWithoutTheirDriver) {
    uint32_t count = 9;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TarviGetAllPhyNic(nullptr, 0), TARVI_OK) << "an empty registry fits any array";
    EXPECT_EQ(TarviGetAllPhyNicHandles(nullptr, 0), TARVI_OK);

    AddTo(tarvi.phy_list, {{"eth0", 1}, {"eth1", 2}, {"eth2", 3}});
    AddTo(tarvi.iscsi_list, {{"iscsi_eth0", 4, "vfx2i"}});
    tarvi.phy_list.head->next->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(TarviGetNumPhyNicEx(&count), TARVI_OK);
    EXPECT_EQ(count, 3u);

    std::vector<TV_PHY_NIC_INFO> nics(2);
    std::memset(nics.data(), 0xA5, nics.size() * sizeof nics[0]);
    std::vector<TV_PHY_NIC_INFO> untouched = nics;
    EXPECT_EQ(TarviGetAllPhyNic(nics.data(), 1), TARVI_BUFSHORT);
    EXPECT_EQ(std::memcmp(nics.data(), untouched.data(), nics.size() * sizeof nics[0]), 0);
    ASSERT_EQ(TarviGetAllPhyNic(nics.data(), 2), TARVI_OK);
    EXPECT_EQ(std::memcmp(&nics[0], &tarvi.phy_list.head->adapter, sizeof nics[0]), 0);
    EXPECT_EQ(std::memcmp(&nics[1], &tarvi.phy_list.tail->adapter, sizeof nics[1]), 0);

    uint32_t handles[3] = {7, 7, 7};
    EXPECT_EQ(TarviGetAllPhyNicHandles(handles, 2), TARVI_BUFSHORT);
    EXPECT_EQ(handles[0], 7u);
    ASSERT_EQ(TarviGetAllPhyNicHandles(handles, 3), TARVI_OK);
    EXPECT_EQ(std::vector<uint32_t>(handles, handles + 3), (std::vector<uint32_t>{1, 2, 3}));

    tarvi.refcnt = 0;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetAllPhyNic(nics.data(), 2), TARVI_TARVI_NOT_INITIALIZED);
    tarvi.refcnt = 1;
}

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
    info.vendor_id = 0x1111;
    EXPECT_EQ(TarviGetNicPciInfo(1, &info), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(info.vendor_id, 0x1111) << "nothing is written";
    info.version = 1;
    EXPECT_EQ(TarviGetNicPciInfo(2, &info), TARVI_INVALID_HANDLE) << "children are not PCI adapters here";
    EXPECT_EQ(TarviGetNicPciInfo(1, nullptr), TARVI_INVALID_PARAMETER);
}
