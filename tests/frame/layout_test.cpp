// The records that cross the interface keep their exported sizes and offsets.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "frame/adapter.h"
#include "tarvi.h"

static_assert(sizeof(TV_PHY_NIC_INFO) == 452);
static_assert(offsetof(TV_PHY_NIC_INFO, nic_type) == 0);
static_assert(offsetof(TV_PHY_NIC_INFO, handle) == 4);
static_assert(offsetof(TV_PHY_NIC_INFO, title) == 8);
static_assert(offsetof(TV_PHY_NIC_INFO, product_name) == 88);
static_assert(offsetof(TV_PHY_NIC_INFO, description) == 172);
static_assert(offsetof(TV_PHY_NIC_INFO, dhcp_enabled) == 252);
static_assert(offsetof(TV_PHY_NIC_INFO, ip_address) == 256);
static_assert(offsetof(TV_PHY_NIC_INFO, subnet_mask) == 276);
static_assert(offsetof(TV_PHY_NIC_INFO, default_gateway) == 296);
static_assert(offsetof(TV_PHY_NIC_INFO, driver_loaded) == 316);
static_assert(offsetof(TV_PHY_NIC_INFO, current_mac_addr) == 320);
static_assert(offsetof(TV_PHY_NIC_INFO, permanent_mac_addr) == 340);
static_assert(offsetof(TV_PHY_NIC_INFO, driver_version) == 360);
static_assert(offsetof(TV_PHY_NIC_INFO, reserved) == 400);

static_assert(sizeof(TV_NIC_PCI_INFO) == 124);
static_assert(offsetof(TV_NIC_PCI_INFO, vendor_id) == 2);
static_assert(offsetof(TV_NIC_PCI_INFO, subsys_id) == 8);
static_assert(offsetof(TV_NIC_PCI_INFO, vendor_name) == 10);
static_assert(offsetof(TV_NIC_PCI_INFO, revision) == 92);
static_assert(offsetof(TV_NIC_PCI_INFO, slot) == 108);
static_assert(offsetof(TV_NIC_PCI_INFO, mem_base_high) == 116);
static_assert(offsetof(TV_NIC_PCI_INFO, irq_line) == 120);

static_assert(sizeof(IPV6_ADDR_INFO) == 128);
static_assert(offsetof(IPV6_ADDR_INFO, address) == 8);
static_assert(offsetof(IPV6_ADDR_INFO, prefix_length) == 36);
static_assert(offsetof(IPV6_ADDR_INFO, prefix_origin) == 72);
static_assert(offsetof(IPV6_ADDR_INFO, suffix_origin) == 76);
static_assert(offsetof(IPV6_ADDR_INFO, dad_state) == 80);
static_assert(offsetof(IPV6_ADDR_INFO, valid_lifetime) == 84);
static_assert(offsetof(IPV6_ADDR_INFO, preferred_lifetime) == 88);
static_assert(offsetof(IPV6_ADDR_INFO, rebind_time) == 92);
static_assert(sizeof(IPV6_GATEWAY_INFO) == 32);
static_assert(offsetof(IPV6_GATEWAY_INFO, address) == 4);

static_assert(sizeof(TV_FW_INFO) == 836);
static_assert(offsetof(TV_FW_INFO, version) == 0);
static_assert(offsetof(TV_FW_INFO, nvram) == 4);
static_assert(offsetof(TV_FW_INFO, bootcode_version) == 516);
static_assert(offsetof(TV_FW_INFO, bootagent_version) == 532);
static_assert(offsetof(TV_FW_INFO, sw_selfboot) == 548);
static_assert(offsetof(TV_FW_INFO, selfboot_format) == 552);
static_assert(offsetof(TV_FW_INFO, type9_version) == 556);
static_assert(offsetof(TV_FW_INFO, type6_version) == 572);
static_assert(offsetof(TV_FW_INFO, hw_selfboot) == 588);
static_assert(offsetof(TV_FW_INFO, mgmt_fw_version) == 592);
static_assert(offsetof(TV_FW_INFO, fw_kind) == 608);
static_assert(offsetof(TV_FW_INFO, selfboot2) == 612);
static_assert(offsetof(TV_FW_INFO, ext_vpd) == 616);
static_assert(offsetof(TV_FW_INFO, efi_ia32_version) == 620);
static_assert(offsetof(TV_FW_INFO, efi_ia64_version) == 636);
static_assert(offsetof(TV_FW_INFO, efi_ebc_version) == 652);
static_assert(offsetof(TV_FW_INFO, efi_x64_version) == 668);
static_assert(offsetof(TV_FW_INFO, bootagent_info) == 684);
static_assert(offsetof(TV_FW_INFO, ip_mode) == 688);
static_assert(offsetof(TV_FW_INFO, iscsi_version) == 692);
static_assert(offsetof(TV_FW_INFO, iscsi_version[1]) == 708);
static_assert(offsetof(TV_FW_INFO, iscsi_version[2]) == 724);
static_assert(offsetof(TV_FW_INFO, iscsi_version[3]) == 740);
static_assert(offsetof(TV_FW_INFO, bootagent_kind) == 756);
static_assert(offsetof(TV_FW_INFO, optionrom1_version) == 788);
static_assert(offsetof(TV_FW_INFO, type136_version) == 804);
static_assert(offsetof(TV_FW_INFO, ape_name) == 820);

TEST(Layout, AFreshRecordCarriesItsDefaults) {
    ADAPTER* a = AllocateAdapter();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_INITIAL);
    EXPECT_EQ(a->sock_fd, -1);
    EXPECT_EQ(a->hMutex, -1);
    for (u32 v : {a->vendor_id, a->device_id, a->subsys_vendor_id, a->subsys_id, a->revision_id,
                  a->pci_bus, a->pci_device, a->irq_line, a->bond_id}) {
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
    EXPECT_EQ(a->slot, -1);
    EXPECT_EQ(a->media_type, -1);
    EXPECT_EQ(a->pci_function, 0u);
    EXPECT_EQ(a->function_per_port, 1u);
    EXPECT_EQ(a->handle, 0u);
    EXPECT_EQ(a->service_name[0], '\0');
    EXPECT_EQ(a->next, nullptr);
    // Everything else, the visible block's tail included, is zero.
    const TV_PHY_NIC_INFO zero_tail{};
    EXPECT_EQ(std::memcmp(a->adapter.reserved, zero_tail.reserved, sizeof zero_tail.reserved), 0);
    EXPECT_EQ(a->max_speed, 0u);
    EXPECT_EQ(a->ipv6_addr.valid, 0u);
    FreeAdapter(a);
}
