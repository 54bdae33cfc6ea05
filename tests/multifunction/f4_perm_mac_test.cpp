// The family 4 permanent and iSCSI MAC addresses, and the permanent address by family.
#include "multifunction/f4_perm_mac.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "inventory/enumerate.h"
#include "sim/adapter.h"
#include "sim/family5_image.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

// A family 4 port at 0000:05:00.f with the header's MAC fields, and its record.
struct F4Bench {
    // Adds functions 0 to the tested one, so function 2 comes with functions 0 and 1 beside it.
    // The image goes in with function 0, and the last port added gets the name eth0, which the
    // record below repeats.
    explicit F4Bench(u8 function, const std::vector<u8>& image = sim::F4NvramHeader()) {
        for (u8 f = 0; f <= function; ++f) {
            sim::Vfx2Adapter kind{.name = f == function ? "eth0" : "", .at = {0, 5, 0, f}};
            if (f == 0) kind.image = image;
            m.add(kind);
        }
        a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        std::snprintf(a->driver_name, sizeof a->driver_name, "vfx2");
        a->driver_major = 1;
        a->adapter.nic_type = NIC_TYPE_8364;
        a->pci_bus = 5;
        a->pci_device = 0;
        a->pci_function = function;
        // From here record owns the allocation and a is a plain pointer into it. As record is
        // declared after m, it is released before the machine goes away.
        record.reset(a);
    }
    sim::Machine m;
    ADAPTER* a = nullptr;
    support::AdapterPtr record;
};

// Sixteen hex digits and the terminator need 17 bytes, so s has room to spare.
std::string Bytes8(const u8 (&b)[8]) {
    char s[20];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
    return s;
}

}  // namespace

TEST(Family4PermanentAddress, TheFieldsOfFunctions0And1AndTheDriversAddress) {
    struct Case {
        u8 function;
        const char* mac;
        const char* iscsi;
    };
    const Case cases[] = {
        {0, "001018400001", "0000001018400011"},
        {1, "001018400002", "0000001018400012"},
        {2, "001018400001", "0000001018400011"},  // above 1: function 0's fields
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.function});
        F4Bench b(c.function);
        // A release that cannot be parsed keeps the routine from asking the driver, so the
        // permanent address must come from the NVRAM.
        b.m.set_kernel_release("unknown");
        EXPECT_EQ(GetVfx2PermMacAddr(b.a), TARVI_OK);
        EXPECT_STREQ(b.a->adapter.permanent_mac_addr, c.mac);
        // The iSCSI field is eight bytes: two zero bytes, then the six of the address, here 00 10
        // 18 40 00 11 for function 0.
        EXPECT_EQ(Bytes8(b.a->iscsi_mac_addr), c.iscsi);
        EXPECT_EQ(b.a->adapter.driver_loaded, 1u);
    }
    // A later kernel asks the driver; the iSCSI address still comes from the NVRAM.
    F4Bench b(1);
    // This differs from the 001018400002 that function 1 has in the NVRAM, so the string below
    // tells which source was used.
    b.m.drivers().port("eth0").permanent_mac = {0x00, 0x10, 0x18, 0x4F, 0x4F, 0x4F};
    EXPECT_EQ(GetVfx2PermMacAddr(b.a), TARVI_OK);
    EXPECT_STREQ(b.a->adapter.permanent_mac_addr, "0010184F4F4F");
    EXPECT_EQ(Bytes8(b.a->iscsi_mac_addr), "0000001018400012");
}

TEST(Family4PermanentAddress, DownBadMagicAndOtherFamilies) {
    {
        F4Bench b(0);
        b.m.net().find("eth0")->flags &= ~IFF_UP;
        b.m.net().publish();
        // Seeds a text and a loaded flag, so that the checks can tell a field left alone from one
        // that was cleared.
        std::snprintf(b.a->adapter.permanent_mac_addr, 20, "KEPT");
        b.a->adapter.driver_loaded = 1;
        LogCapture log;
        EXPECT_EQ(GetVfx2PermMacAddr(b.a), TARVI_OK);
        EXPECT_EQ(b.a->adapter.driver_loaded, 0u);
        EXPECT_STREQ(b.a->adapter.permanent_mac_addr, "KEPT");
        EXPECT_TRUE(log.has("GetVfx2PermMacAddr: driver_loaded is 0\n"));
        // The port being down ends the call before the NVRAM is touched, yet the answer is still
        // TARVI_OK.
        EXPECT_TRUE(b.m.trace_of("nvram").empty());
    }
    {
        std::vector<u8> bad = sim::F4NvramHeader();
        // Changing one byte of the first four is enough to fail the magic check.
        bad[3] = 0xAB;
        F4Bench b(0, bad);
        LogCapture log;
        EXPECT_EQ(GetVfx2PermMacAddr(b.a), TARVI_EEPROM_CORRUPTED);
        EXPECT_TRUE(log.has("GetVfx2PermMacAddr() invalid EEPROM magic value\r\n"));
    }
    F4Bench b(0);
    b.a->adapter.nic_type = NIC_TYPE_83620;
    EXPECT_EQ(GetVfx2PermMacAddr(b.a), TARVI_NOT_SUPPORTED_NIC);
    // This build admits neither driver: the families' routines are not reached from the
    // inventory.
    b.a->adapter.nic_type = NIC_TYPE_8364;
    // Empties the trace so that the last check covers GetPermMacAddr and not the call before it.
    b.m.clear_trace();
    EXPECT_EQ(GetPermMacAddr(b.a), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(b.m.trace_of("nvram").empty());
}
