// Boot-device predicates over the boot bits that the boot firmware table gives an adapter.
#include "inventory/bootdev.h"

#include <gtest/gtest.h>

#include "support/registry.h"
#include "inventory/ibft.h"
#include "support/log_capture.h"

namespace {

// Each test builds its adapter records by hand and puts them in the registry's lists, so the boot
// bits under test come from the arguments and not from a firmware table.
class BootDev : public RegistryTest {
protected:
    // Appends at the tail and returns the record, so that a test can pass it as the parent of a
    // later child or change its bits after it is listed.
    ADAPTER* Add(ADAPTER_LIST& list, const char* name, u32 handle, u32 flags, u32 nic_type,
                 ADAPTER* parent = nullptr) {
        ADAPTER* a = MakeAdapter({name, handle});
        a->supported_flag = flags;
        a->adapter.nic_type = nic_type;
        a->pL2Adapter = parent;
        AppendAdapterList(a, &list.head, &list.tail);
        return a;
    }
};

TEST_F(BootDev, HandlePredicatesReadTheBootBitsOfTheAdapterOrItsParent) {
    constexpr u32 kNone = 0;
    constexpr u32 kIscsi = BOOT_FLAG_BOOTED;
    // Booted with neither path bit: handle 3 is a boot device, but neither the NDIS nor the HBA
    // predicate claims it.
    constexpr u32 kHba = BOOT_FLAG_BOOTED | BOOT_FLAG_BIFT;
    constexpr u32 kNdis = BOOT_FLAG_BOOTED | BOOT_FLAG_IBFT;
    // Holds no BOOTED bit, yet handle 4 counts as a boot device: the FBFT bit is enough by itself.
    constexpr u32 kFcoe = BOOT_FLAG_FBFT;
    // The path bits alone do not make a boot device.
    constexpr u32 kPathOnly = BOOT_FLAG_BIFT | BOOT_FLAG_IBFT;

    ADAPTER* hba = Add(tarvi.phy_list, "eth0", 1, kHba, NIC_TYPE_8364);
    Add(tarvi.phy_list, "eth1", 2, kNdis, NIC_TYPE_8311);
    Add(tarvi.phy_list, "eth2", 3, kIscsi, NIC_TYPE_8311);
    ADAPTER* fcoe = Add(tarvi.phy_list, "eth3", 4, kFcoe, NIC_TYPE_83620);
    ADAPTER* plain = Add(tarvi.phy_list, "eth4", 5, kNone, NIC_TYPE_8364);
    Add(tarvi.phy_list, "eth5", 6, kPathOnly, NIC_TYPE_8311);
    // Children answer for their parent, whatever their own bits.
    Add(tarvi.iscsi_list, "iscsi0", 101, kNone, NIC_TYPE_ISCSI, hba);
    // This child carries the HBA and FCoE bits itself while its parent eth4 has none, so all four
    // answers for 105 must be 0.
    Add(tarvi.iscsi_list, "iscsi4", 105, kHba | kFcoe, NIC_TYPE_ISCSI, plain);
    Add(tarvi.fcoe_list, "fcoe3", 201, kNone, NIC_TYPE_FCOE, fcoe);
    // An FCoE child of a parent booted over iSCSI: 202 answers 1 to the iSCSI HBA question and 0
    // to the FCoE one, because the parent's bits decide and not the child's own type.
    Add(tarvi.fcoe_list, "fcoe0", 202, kNone, NIC_TYPE_FCOE, hba);
    // A record of aux_list is never asked.
    Add(tarvi.aux_list, "eth9", 300, kHba | kFcoe, NIC_TYPE_8311);

    struct Case {
        u32 handle;
        u32 boot, ndis, hba, fcoe_hba;
    };
    // The 4 in the last two rows is the status for a handle that is not found, so a caller must
    // compare with 1 and not take every non-zero answer as yes.
    const Case cases[] = {
        {1, 1, 0, 1, 0},   {2, 1, 1, 0, 0},   {3, 1, 0, 0, 0},   {4, 1, 0, 0, 1},
        {5, 0, 0, 0, 0},   {6, 0, 0, 0, 0},   {101, 1, 0, 1, 0}, {105, 0, 0, 0, 0},
        {201, 1, 0, 0, 1}, {202, 1, 0, 1, 0}, {300, 4, 4, 4, 4}, {77, 4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(IsBootDev(c.handle), c.boot);
        EXPECT_EQ(IsISCSIBootDevNDIS(c.handle), c.ndis);
        EXPECT_EQ(IsISCSIBootDevHBA(c.handle), c.hba);
        EXPECT_EQ(IsFcoeBootDevHBA(c.handle), c.fcoe_hba);
    }
}

// Nothing is added to the registry here, so handle 9 matches no record. Each predicate logs under
// its own name.
TEST_F(BootDev, UnknownHandleIsLoggedByEachPredicate) {
    LogCapture log;
    EXPECT_EQ(IsBootDev(9), TARVI_INVALID_HANDLE);
    EXPECT_EQ(IsISCSIBootDevNDIS(9), TARVI_INVALID_HANDLE);
    EXPECT_EQ(IsISCSIBootDevHBA(9), TARVI_INVALID_HANDLE);
    EXPECT_EQ(IsFcoeBootDevHBA(9), TARVI_INVALID_HANDLE);
    for (const char* text :
         {"IsBootDev() invalid adapter handle\r\n", "IsISCSIBootDevNDIS() invalid adapter handle\r\n",
          "IsISCSIBootDevHBA() invalid adapter handle\r\n",
          "IsFcoeBootDevHBA() invalid adapter handle\r\n"}) {
        EXPECT_TRUE(log.has(text)) << text;
    }
}

// These predicates take the record itself and not a handle, so they can also be asked about a
// record of aux_list, which the handle lookup does not reach.
TEST_F(BootDev, RecordPredicates) {
    ADAPTER* parent = Add(tarvi.phy_list, "eth0", 1, BOOT_FLAG_FBFT, NIC_TYPE_8364);
    ADAPTER* child = Add(tarvi.iscsi_list, "iscsi0", 2, 0, NIC_TYPE_ISCSI, parent);
    ADAPTER* generic = Add(tarvi.aux_list, "eth0c", 3, BOOT_FLAG_BOOTED, NIC_TYPE_CHILD, nullptr);
    EXPECT_EQ(IsNicFcoeBootDev(parent), 1);
    EXPECT_EQ(IsNicISCSIBootDev(parent), 0);
    EXPECT_EQ(IsNicBootDev(parent), 1);
    EXPECT_EQ(IsNicBootDev(child), 1);     // its parent's answer
    EXPECT_EQ(IsNicFcoeBootDev(child), 0);  // its own bits
    EXPECT_EQ(IsNicBootDev(generic), 0);   // a child without a parent is no boot device
    // Changing the parent's bits changes the child's next answer: the result is worked out on each
    // call and not kept in the child.
    parent->supported_flag = BOOT_FLAG_BOOTED;
    EXPECT_EQ(IsNicBootDev(child), 1);
    parent->supported_flag = 0;
    EXPECT_EQ(IsNicBootDev(child), 0);
}

}  // namespace
