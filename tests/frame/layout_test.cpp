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

// Family 5 records.
static_assert(sizeof(TV_83620_FW_INFO) == 792);
static_assert(offsetof(TV_83620_FW_INFO, bc1_ver) == 4);
static_assert(offsetof(TV_83620_FW_INFO, bc2_ver) == 20);
static_assert(offsetof(TV_83620_FW_INFO, xbl_ver) == 36);
static_assert(offsetof(TV_83620_FW_INFO, modules_pn_ver) == 52);
static_assert(offsetof(TV_83620_FW_INFO, ipmi_ver) == 68);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_ver) == 84);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_cprg_ver) == 100);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_cfg_ver) == 116);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_cfg2_ver) == 132);
static_assert(offsetof(TV_83620_FW_INFO, ncsi_ver) == 148);
static_assert(offsetof(TV_83620_FW_INFO, l2t_ver) == 164);
static_assert(offsetof(TV_83620_FW_INFO, l2c_ver) == 180);
static_assert(offsetof(TV_83620_FW_INFO, l2x_ver) == 196);
static_assert(offsetof(TV_83620_FW_INFO, l2u_ver) == 212);
static_assert(offsetof(TV_83620_FW_INFO, nvram_cfg) == 228);
static_assert(offsetof(TV_83620_FW_INFO, ext_phy_fw_ver) == 484);
static_assert(offsetof(TV_83620_FW_INFO, ncsi_cmn_ver) == 500);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_ver) == 516);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_cprg_ver) == 532);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_cfg_ver) == 548);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_cfg2_ver) == 564);
static_assert(offsetof(TV_83620_FW_INFO, ext_vpd_present) == 580);
static_assert(offsetof(TV_83620_FW_INFO, xbl_rom_desc) == 584);
static_assert(offsetof(TV_83620_FW_INFO, rom_code1_ver) == 616);
static_assert(offsetof(TV_83620_FW_INFO, efi_ia32_ver) == 632);
static_assert(offsetof(TV_83620_FW_INFO, efi_ia64_ver) == 648);
static_assert(offsetof(TV_83620_FW_INFO, efi_ebc_ver) == 664);
static_assert(offsetof(TV_83620_FW_INFO, efi_x64_ver) == 680);
static_assert(offsetof(TV_83620_FW_INFO, xbl_rom_word) == 696);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_cfg3_ver) == 700);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_cfg4_ver) == 716);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_cfg3_ver) == 732);
static_assert(offsetof(TV_83620_FW_INFO, fcoe_boot_cfg4_ver) == 748);
static_assert(offsetof(TV_83620_FW_INFO, type_90800003_ver) == 764);
static_assert(offsetof(TV_83620_FW_INFO, iscsi_boot_ip_mode) == 780);
static_assert(offsetof(TV_83620_FW_INFO, backup_mac) == 784);
static_assert(sizeof(TV_RESOURCE_CONFIG) == 132);
static_assert(offsetof(TV_RESOURCE_CONFIG, prevent_bit12) == 120);
static_assert(offsetof(TV_RESOURCE_CONFIG, prevent_bit14) == 124);
static_assert(offsetof(TV_RESOURCE_CONFIG, personality) == 128);
static_assert(sizeof(TV_DCB_NVRAM_CFG) == 8);
static_assert(offsetof(TV_DCB_NVRAM_CFG, dcb_enabled) == 4);
static_assert(sizeof(TV_XBL_PARAMS) == 56);
static_assert(offsetof(TV_XBL_PARAMS, boot_prot) == 8);
static_assert(offsetof(TV_XBL_PARAMS, word11) == 44);
static_assert(offsetof(TV_XBL_PARAMS, word12) == 48);
static_assert(offsetof(TV_XBL_PARAMS, word13) == 52);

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
