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

// The adapter information record: the caller-visible block at 8, 8-byte aligned, 1352 bytes.
static_assert(sizeof(TV_ADAPTER_INFO) == 1352);
static_assert(alignof(TV_ADAPTER_INFO) == 8);
static_assert(offsetof(TV_ADAPTER_INFO, flags) == 4);
static_assert(offsetof(TV_ADAPTER_INFO, adapter) == 8);
static_assert(offsetof(TV_ADAPTER_INFO, vendor_id) == 460);
static_assert(offsetof(TV_ADAPTER_INFO, device_id) == 464);
static_assert(offsetof(TV_ADAPTER_INFO, subsys_vendor_id) == 468);
static_assert(offsetof(TV_ADAPTER_INFO, subsys_id) == 472);
static_assert(offsetof(TV_ADAPTER_INFO, vendor_name) == 476);
static_assert(offsetof(TV_ADAPTER_INFO, revision) == 556);
static_assert(offsetof(TV_ADAPTER_INFO, bus) == 560);
static_assert(offsetof(TV_ADAPTER_INFO, device) == 564);
static_assert(offsetof(TV_ADAPTER_INFO, function) == 568);
static_assert(offsetof(TV_ADAPTER_INFO, slot) == 572);
static_assert(offsetof(TV_ADAPTER_INFO, mem_base_low) == 576);
static_assert(offsetof(TV_ADAPTER_INFO, mem_base_high) == 580);
static_assert(offsetof(TV_ADAPTER_INFO, irq_line) == 584);
static_assert(offsetof(TV_ADAPTER_INFO, phy_id) == 588);
static_assert(offsetof(TV_ADAPTER_INFO, phy_addr) == 592);
static_assert(offsetof(TV_ADAPTER_INFO, chip_rev) == 596);
static_assert(offsetof(TV_ADAPTER_INFO, media_type) == 600);
static_assert(offsetof(TV_ADAPTER_INFO, speed) == 604);
static_assert(offsetof(TV_ADAPTER_INFO, link) == 608);
static_assert(offsetof(TV_ADAPTER_INFO, duplex) == 612);
static_assert(offsetof(TV_ADAPTER_INFO, chip_rev_id) == 616);
static_assert(offsetof(TV_ADAPTER_INFO, driver_name) == 620);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_652) == 652);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_text) == 656);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_672) == 672);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_676) == 676);
static_assert(offsetof(TV_ADAPTER_INFO, internal_mem_size) == 680);
static_assert(offsetof(TV_ADAPTER_INFO, nic_class) == 684);
static_assert(offsetof(TV_ADAPTER_INFO, driver_arch) == 688);
static_assert(offsetof(TV_ADAPTER_INFO, reserved0) == 692);
static_assert(offsetof(TV_ADAPTER_INFO, max_speed) == 696);
static_assert(offsetof(TV_ADAPTER_INFO, mtu) == 704);
static_assert(offsetof(TV_ADAPTER_INFO, locked) == 708);
static_assert(offsetof(TV_ADAPTER_INFO, bar_size) == 712);
static_assert(offsetof(TV_ADAPTER_INFO, mem_base_low2) == 716);
static_assert(offsetof(TV_ADAPTER_INFO, mem_base_high2) == 720);
static_assert(offsetof(TV_ADAPTER_INFO, bar_size2) == 724);
static_assert(offsetof(TV_ADAPTER_INFO, ipv6_addr) == 728);
static_assert(offsetof(TV_ADAPTER_INFO, ipv6_gateway) == 856);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_888) == 888);
static_assert(offsetof(TV_ADAPTER_INFO, iscsi_handle) == 892);
static_assert(offsetof(TV_ADAPTER_INFO, fcoe_handle) == 896);
static_assert(offsetof(TV_ADAPTER_INFO, reserved1) == 900);
static_assert(offsetof(TV_ADAPTER_INFO, link_speed_kbps) == 944);
static_assert(offsetof(TV_ADAPTER_INFO, reserved2) == 948);
static_assert(offsetof(TV_ADAPTER_INFO, driver_build) == 952);
static_assert(offsetof(TV_ADAPTER_INFO, reserved3) == 956);
static_assert(offsetof(TV_ADAPTER_INFO, reserved_1296) == 1296);
static_assert(offsetof(TV_ADAPTER_INFO, reserved4) == 1328);
static_assert(offsetof(TV_ADAPTER_INFO, driver_major) == 1340);
static_assert(offsetof(TV_ADAPTER_INFO, driver_minor) == 1344);
static_assert(offsetof(TV_ADAPTER_INFO, pci_domain) == 1348);

// The extended NIC information record, 332 bytes.
static_assert(sizeof(TV_VTRL_NIC_INFO_EX) == 332);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, pci_bus) == 4);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, pci_device) == 8);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, pci_function) == 12);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, vendor_id) == 16);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, device_id) == 20);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, subsys_vendor_id) == 24);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, subsys_id) == 28);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, mem_base_low) == 32);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, mem_base_high) == 36);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, bus_mode) == 40);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, bus_clock) == 44);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, bus_width) == 48);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, phy_id) == 52);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, phy_addr) == 56);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, irq_line) == 60);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, chip_rev) == 64);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, permanent_mac) == 68);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved_76) == 76);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, media_type) == 80);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, line_speed) == 84);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, duplex) == 88);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, link) == 92);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, current_mac) == 96);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, driver_major) == 104);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, driver_minor) == 108);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, driver_state) == 112);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, supported_flag) == 116);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, speed_advert) == 120);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, autoneg_off) == 124);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, dual_mac_ctrl) == 128);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, max_speed) == 132);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, link_speed_kbps) == 136);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, driver_build) == 140);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, vlan_enabled) == 144);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, wol_enabled) == 148);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, bond_id) == 152);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, nvram_size) == 156);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, port_num) == 160);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, mf_mode) == 164);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, function_per_port) == 168);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, flow_control) == 172);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, pcie_width) == 176);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, pcie_speed) == 180);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, msi_enabled) == 184);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, irq_kind) == 188);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, msi_irq_line) == 189);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved0) == 190);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, enabled_vectors) == 200);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, available_vectors) == 204);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, iscsi_mac) == 208);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved1) == 214);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, ext_phy_config) == 280);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, ext_phy2_config) == 284);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, fcoe_mac) == 288);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved2) == 294);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, fcoe_wwpn) == 296);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, fcoe_wwnn) == 304);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, phy_link_speed_mbps) == 312);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, max_phy_ports) == 316);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, port_cfg_word) == 320);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved_324) == 324);
static_assert(offsetof(TV_VTRL_NIC_INFO_EX, reserved_328) == 328);

// The link-status record, 660 bytes at its highest version.
static_assert(sizeof(TV_LINK_STATUS) == 660);
static_assert(offsetof(TV_LINK_STATUS, link_up) == 4);
static_assert(offsetof(TV_LINK_STATUS, local_rx_status) == 8);
static_assert(offsetof(TV_LINK_STATUS, remote_rx_status) == 12);
static_assert(offsetof(TV_LINK_STATUS, autoneg) == 16);
static_assert(offsetof(TV_LINK_STATUS, speed_advert) == 20);
static_assert(offsetof(TV_LINK_STATUS, full_duplex) == 24);
static_assert(offsetof(TV_LINK_STATUS, line_speed) == 28);
static_assert(offsetof(TV_LINK_STATUS, link_speed_kbps) == 32);
static_assert(offsetof(TV_LINK_STATUS, driver_loaded) == 36);
static_assert(offsetof(TV_LINK_STATUS, driver_major) == 40);
static_assert(offsetof(TV_LINK_STATUS, driver_minor) == 44);
static_assert(offsetof(TV_LINK_STATUS, dhcp_enabled) == 48);
static_assert(offsetof(TV_LINK_STATUS, ip_address) == 52);
static_assert(offsetof(TV_LINK_STATUS, subnet_mask) == 72);
static_assert(offsetof(TV_LINK_STATUS, default_gateway) == 92);
static_assert(offsetof(TV_LINK_STATUS, current_mac_addr) == 112);
static_assert(offsetof(TV_LINK_STATUS, permanent_mac_addr) == 132);
static_assert(offsetof(TV_LINK_STATUS, ipv6_addr) == 152);
static_assert(offsetof(TV_LINK_STATUS, reserved0) == 280);
static_assert(offsetof(TV_LINK_STATUS, handle) == 600);
static_assert(offsetof(TV_LINK_STATUS, ipv6_gateway) == 604);
static_assert(offsetof(TV_LINK_STATUS, reserved_636) == 636);
static_assert(offsetof(TV_LINK_STATUS, status) == 640);
static_assert(offsetof(TV_LINK_STATUS, supported_flag) == 644);
static_assert(offsetof(TV_LINK_STATUS, mtu) == 648);
static_assert(offsetof(TV_LINK_STATUS, phy_link_speed_mbps) == 652);
static_assert(offsetof(TV_LINK_STATUS, flow_control) == 656);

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
