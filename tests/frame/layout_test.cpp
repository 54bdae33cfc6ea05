// The records that cross the interface keep their exported sizes and offsets.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "frame/adapter.h"
#include "tarvi.h"

// Fixes the byte layout of the exported records at compile time and, in one run-time test, the
// defaults of a fresh adapter record. Each static_assert stops the build when a field moves or a
// size changes, so a layout break never gets as far as a test run. The test then allocates a
// record with AllocateAdapter, compares its fields and hands it back to FreeAdapter.
static_assert(sizeof(TV_PHY_NIC_INFO) == 452);
static_assert(offsetof(TV_PHY_NIC_INFO, nic_type) == 0);
static_assert(offsetof(TV_PHY_NIC_INFO, handle) == 4);
static_assert(offsetof(TV_PHY_NIC_INFO, title) == 8);
// Neighbouring offsets bound the room of a field: title has 88 - 8 = 80 bytes at most,
// product_name 172 - 88 = 84. A field that outgrows its room pushes everything behind it out of
// place.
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
// From here to the end of the record 452 - 400 = 52 bytes are left, so nothing can be appended
// without breaking the size above.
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
// The address has 32 - 4 = 28 bytes at most, the same room as in IPV6_ADDR_INFO, where it lies
// between 8 and 36.
static_assert(offsetof(IPV6_GATEWAY_INFO, address) == 4);

// The ASF head at its offsets, every field as NVRAM holds it, and the record of all versions.
static_assert(sizeof(TV_ASF_ALERT) == 12);
static_assert(sizeof(TV_ASF_CONTROL) == 4);
static_assert(sizeof(TV_ASF_HEAD) == 192);
static_assert(offsetof(TV_ASF_HEAD, ipmi) == 1);
static_assert(offsetof(TV_ASF_HEAD, length) == 2);
static_assert(offsetof(TV_ASF_HEAD, watchdog_reset_value) == 4);
static_assert(offsetof(TV_ASF_HEAD, interpoll_wait_time) == 5);
static_assert(offsetof(TV_ASF_HEAD, system_id) == 6);
static_assert(offsetof(TV_ASF_HEAD, manufacturer_id) == 8);
static_assert(offsetof(TV_ASF_HEAD, alert_count) == 18);
static_assert(offsetof(TV_ASF_HEAD, alert_length) == 19);
// The alerts span 116 - 20 = 96 bytes, room for eight entries of 12.
static_assert(offsetof(TV_ASF_HEAD, alerts) == 20);
static_assert(offsetof(TV_ASF_HEAD, control_count) == 116);
static_assert(offsetof(TV_ASF_HEAD, control_length) == 117);
// The controls span 152 - 120 = 32 bytes, room for eight entries of 4.
static_assert(offsetof(TV_ASF_HEAD, controls) == 120);
static_assert(offsetof(TV_ASF_HEAD, rmcp_capabilities) == 152);
static_assert(offsetof(TV_ASF_HEAD, boot_options_completion_code) == 159);
static_assert(offsetof(TV_ASF_HEAD, iana_enterprise_id) == 160);
static_assert(offsetof(TV_ASF_HEAD, special_command) == 164);
static_assert(offsetof(TV_ASF_HEAD, special_command_parameter) == 165);
// Odd offsets like this one hold only for byte-sized members or a packed struct; an ordinary
// 16-bit integer would be aligned to the next even offset.
static_assert(offsetof(TV_ASF_HEAD, boot_options) == 167);
static_assert(offsetof(TV_ASF_HEAD, oem_parameters) == 169);
static_assert(offsetof(TV_ASF_HEAD, seeprom_address) == 172);
static_assert(offsetof(TV_ASF_HEAD, device_count) == 173);
static_assert(offsetof(TV_ASF_HEAD, fixed_smbus_addresses) == 174);
static_assert(offsetof(TV_ASF_HEAD, enable_flags) == 188);
// Tying the constant to both the struct and a literal catches the case where the two are changed
// together.
static_assert(sizeof(TV_ASF_TABLE) == TV_ASF_SIZE_V8 && TV_ASF_SIZE_V8 == 1604);
static_assert(offsetof(TV_ASF_TABLE, data) == 192);
static_assert(offsetof(TV_ASF_TABLE, flags) == TV_ASF_FLAGS_V8 && TV_ASF_FLAGS_V8 == 1600);
static_assert(TV_ASF_SIZE_V4_TABLE4 == 452 && TV_ASF_SIZE_V4 == 457 && TV_ASF_SIZE_V5 == 488 &&
              TV_ASF_SIZE_V6 == 568 && TV_ASF_SIZE_V7 == 1600);
// In versions 5 to 7 the table version follows 16 bytes after the text: 468 to 484, 548 to 564,
// 1576 to 1592.
static_assert(TV_ASF_TEXT_V4_TABLE4 == 436 && TV_ASF_TEXT_V4 == 441 && TV_ASF_TEXT_V5 == 468 &&
              TV_ASF_TEXT_V6 == 548 && TV_ASF_TEXT_V7 == 1576);
static_assert(TV_ASF_TABLE_VERSION_V5 == 484 && TV_ASF_TABLE_VERSION_V6 == 564 &&
              TV_ASF_TABLE_VERSION_V7 == 1592 && TV_ASF_TABLE_LENGTH_V7 == 1596);
// Each record's last field ends where its size says.
static_assert(TV_ASF_TEXT_V4_TABLE4 + TV_ASF_TEXT_SIZE == TV_ASF_SIZE_V4_TABLE4);
static_assert(TV_ASF_TEXT_V4 + TV_ASF_TEXT_SIZE == TV_ASF_SIZE_V4);
static_assert(TV_ASF_TABLE_VERSION_V5 + 4 == TV_ASF_SIZE_V5);
static_assert(TV_ASF_TABLE_VERSION_V6 + 4 == TV_ASF_SIZE_V6);
// Version 7 ends with the table length, not the table version: 1592 + 4 = 1596, and 1596 + 4 =
// 1600, which is also where the version 8 flags begin.
static_assert(TV_ASF_TABLE_LENGTH_V7 + 4 == TV_ASF_SIZE_V7);

TEST(Layout, AFreshRecordCarriesItsDefaults) {
    ADAPTER* a = AllocateAdapter();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_INITIAL);
    EXPECT_EQ(a->sock_fd, -1);
    EXPECT_EQ(a->hMutex, -1);
    // All ones marks these as not yet known, since 0 is a valid bus or device number. The braced
    // list compiles only while all nine fields share one type.
    for (u32 v : {a->vendor_id, a->device_id, a->subsys_vendor_id, a->subsys_id, a->revision_id,
                  a->pci_bus, a->pci_device, a->irq_line, a->bond_id}) {
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
    EXPECT_EQ(a->slot, -1);
    EXPECT_EQ(a->media_type, -1);
    // Unlike the bus and device numbers, the function starts at 0, so its value cannot show
    // whether it has been filled in.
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
    // This is reached even after a failed EXPECT; the one ASSERT that leaves early does so when
    // there is no record to free.
    FreeAdapter(a);
}
