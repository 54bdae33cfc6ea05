// The exported SR-IOV functions on records the tests list: their gates in order, the routines
// reached on a family 5 record without a session, and the VF value query of any list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/bytes.h"
#include "multifunction/f5_bench.h"
#include "support/log_capture.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

// These are the handles callers pass in. They are chosen by the test, and 9 and 77 are left unused
// so that they can stand for unknown handles.
constexpr u32 kFamily5 = 1;
constexpr u32 kAdmitted = 2;  // a family 2 port of the maker's
constexpr u32 kForeign = 3;
constexpr u32 kChild = 4;     // the family 5 port's iSCSI child
constexpr u32 kForeignChild = 5;

// Sets up one family 5 port that the SR-IOV routines accept, two physical ports they refuse, and
// iSCSI children of the family 5 port and of the foreign one. The trace is cleared last, so that
// ExpectNothingLeft judges only the calls under test.
struct ApiBench {
    ApiBench() : b(u32{DEVICE_ID_SRIOV_10G} << 16) {
        parent = b.Port(0, "eth0", std::nullopt, kFamily5);
        b.chip().set_mfw_version(0x07040000);
        b.chip().set_sriov_options(0, 0, false);
        AddTo(tarvi.phy_list, {{"eth7", kAdmitted}, {"eth8", kForeign, "e1000e", 3, 2}});
        // AddTo has just put eth8 at the end of the list, so the tail is the foreign port. Vendor
        // and type are set here to make it unsupported.
        ADAPTER* foreign = tarvi.phy_list.tail;
        foreign->vendor_id = 0x8086;
        foreign->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
        AddChild(kChild, parent);
        AddChild(kForeignChild, foreign);
        b.m.clear_trace();
    }
    void AddChild(u32 handle, ADAPTER* of) {
        ADAPTER* child = AllocateAdapter();
        SetAdapterHandle(child, handle);
        child->adapter.nic_type = NIC_TYPE_ISCSI;
        // The link to the physical port is how a query on the child reaches that port's value. The
        // child goes into the iSCSI list only, so a search of the physical list does not find it.
        child->pL2Adapter = of;
        child->pci_function = of->pci_function;
        AppendAdapterList(child, &tarvi.iscsi_list.head, &tarvi.iscsi_list.tail);
    }
    // Checks that the calls gave back what they took: no lock or socket stays on a listed record,
    // and no descriptor or mapping stays open. The absence of semget shows that no session was
    // opened along the way.
    void ExpectNothingLeft() {
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            EXPECT_EQ(a->hMutex, -1) << a->service_name;
            EXPECT_EQ(a->sock_fd, -1) << a->service_name;
        }
        EXPECT_TRUE(b.m.trace_of("semget").empty()) << "no session is opened";
        EXPECT_EQ(b.m.open_descriptors(), 0);
        EXPECT_EQ(b.m.open_mappings(), 0);
    }
    F5Bench b;
    ADAPTER* parent;
};

}  // namespace

// The library is not initialised here, and yet a null argument gets its own status, so the
// pointers are checked before the initialisation. TarviSetSRIOVforSF takes no pointer and appears
// only in the second half.
TEST(SriovApi, BeforeInitialisationTheNullArgumentsComeFirst) {
    sim::Machine m;
    u32 v = 0;
    TV_SRIOV_SWITCH_INFO info{};
    TV_SRIOV_SWITCH_STATS stats{};
    TV_SRIOV_VF_INFO vf_info{};
    TV_SRIOV_VF_STATS vf_stats{};
    const u32 request = 1;
    EXPECT_EQ(TarviGetSRIOVforSF(1, nullptr, &v), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVforSF(1, &v, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVSwitchInfo(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVSwitchStats(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFInfo(1, nullptr, &vf_info), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFInfo(1, &v, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFStats(1, nullptr, 1, &vf_stats), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFStats(1, &stats, 1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFVC(1, nullptr, &v), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetSRIOVVFVC(1, &request, nullptr), TARVI_INVALID_PARAMETER);

    LogCapture log;
    EXPECT_EQ(TarviGetSRIOVforSF(1, &v, &v), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetSRIOVforSF(1, 1, 8), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetSRIOVSwitchInfo(1, &info), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetSRIOVSwitchStats(1, &stats), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetSRIOVVFInfo(1, &v, &vf_info), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetSRIOVVFStats(1, &stats, 1, &vf_stats), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetSRIOVVFVC(1, &request, &v), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_TRUE(log.has("TarviGetSRIOVVFVC return TARVI_TARVI_NOT_INITIALIZED\r\n"));
    EXPECT_TRUE(log.has("TarviGetSRIOVforSF() return TARVI_TARVI_NOT_INITIALIZED"));
}

TEST(SriovApi, TheGatesInTheirOrder) {
    ApiBench a;
    // Both outputs start at 7, a value none of the refused calls may change.
    u32 enable = 7;
    u32 count = 7;
    {
        LogCapture log;
        EXPECT_EQ(TarviGetSRIOVforSF(kFamily5, nullptr, &count), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(log.has("TarviGetSRIOVforSF() pSriov=NULL\r\n"));
        EXPECT_EQ(TarviGetSRIOVforSF(kFamily5, &enable, nullptr), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(log.has("TarviGetSRIOVforSF() pNumOfVF=NULL\r\n"));
        // With valid pointers the next gate is the handle, and only a handle that is found gets as
        // far as the adapter type.
        EXPECT_EQ(TarviGetSRIOVforSF(9, &enable, &count), TARVI_INVALID_HANDLE);
        EXPECT_TRUE(log.has("TarviGetSRIOVforSF() invald adapter handle\r\n"));
        EXPECT_EQ(TarviSetSRIOVforSF(kAdmitted, 1, 8), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_TRUE(log.has("TarviSetSRIOVforSF() not supported NIC card\r\n"));
    }
    // Only the physical list is searched.
    TV_SRIOV_SWITCH_INFO info{};
    info.version = 1;
    // The child's handle exists, but in the iSCSI list, so it counts as invalid rather than
    // unsupported.
    EXPECT_EQ(TarviGetSRIOVSwitchInfo(kChild, &info), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviGetSRIOVSwitchInfo(kForeign, &info), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(enable, 7u);
    EXPECT_EQ(count, 7u);
    a.ExpectNothingLeft();
}

TEST(SriovApi, AFamily5RecordReachesItsRoutinesWithoutASession) {
    ApiBench a;
    // One VF exists on the simulated chip while 16 are configured below. The count of 16 and
    // num_vfs of 1 are thus two different things: what is set for the next start and what is there
    // now.
    a.b.chip().set_sriov(0, {.vfs = {{sim::Family5Chip::VfAt({0, 4, 0, 0}, 0), std::nullopt}}});
    LogCapture log;
    EXPECT_EQ(TarviSetSRIOVforSF(kFamily5, 1, 16), TARVI_REBOOT_REQUIRED);
    EXPECT_TRUE(log.has("TarviSetSRIOVforSF() return 201\r\n"));
    u32 enable = 0;
    u32 count = 0;
    ASSERT_EQ(TarviGetSRIOVforSF(kFamily5, &enable, &count), TARVI_OK);
    EXPECT_TRUE(log.has("TarviGetSRIOVforSF() return TARVI_OK\r\n"));
    EXPECT_EQ(enable, 1u);
    EXPECT_EQ(count, 16u);

    TV_SRIOV_SWITCH_INFO info{};
    info.version = 1;
    ASSERT_EQ(TarviGetSRIOVSwitchInfo(kFamily5, &info), TARVI_OK);
    EXPECT_EQ(info.num_vfs, 1);
    TV_SRIOV_SWITCH_STATS stats{};
    stats.version = 1;
    ASSERT_EQ(TarviGetSRIOVSwitchStats(kFamily5, &stats), TARVI_OK);
    EXPECT_EQ(stats.num_vfs, 1);
    TV_SRIOV_VF_INFO vf{};
    vf.version = 1;
    // On entry this is the number of records the caller has room for, here one.
    u32 room = 1;
    ASSERT_EQ(TarviGetSRIOVVFInfo(kFamily5, &room, &vf), TARVI_OK);
    // The VF lies on bus 5 although its port is on bus 4, so the caller cannot take the bus from
    // the port.
    EXPECT_EQ(vf.vf_bus, 5);
    TV_SRIOV_VF_STATS traffic{};
    traffic.version = 1;
    ASSERT_EQ(TarviGetSRIOVVFStats(kFamily5, &stats, 1, &traffic), TARVI_OK);
    EXPECT_EQ(traffic.total_recv_bytes, ~u64{0});
    // The identity was found on a copy: the listed record keeps what the registry gave it.
    EXPECT_EQ(a.parent->uMaxPhyPorts, 0u);
    a.ExpectNothingLeft();
}

TEST(SriovApi, TheVfValueOfAFunctionOrOfItsChild) {
    ApiBench a;
    a.b.chip().set_func_mf_config(0, {0, 0, 0, 0, 0, 0x00180004});
    // The request selects the lists to search: 1 finds the physical ports only, and 9 finds the
    // child as well.
    const u32 phys = 1;
    const u32 any = 9;
    u32 value = 7;
    ASSERT_EQ(TarviGetSRIOVVFVC(kFamily5, &phys, &value), TARVI_OK);
    EXPECT_EQ(value, 0x00180004u);
    value = 7;
    EXPECT_EQ(TarviGetSRIOVVFVC(kChild, &phys, &value), TARVI_INVALID_HANDLE);
    // An unknown handle leaves the output alone, whereas an adapter that is found but not
    // supported sets it to 0, as the loop below expects.
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(TarviGetSRIOVVFVC(kChild, &any, &value), TARVI_OK);
    EXPECT_EQ(value, 0x00180004u);

    // Another maker's function, or one of the maker's on another driver, has no such memory.
    for (u32 handle : {kForeign, kForeignChild, kAdmitted}) {
        SCOPED_TRACE(handle);
        value = 7;
        // Cleared in each round, so the check for register reads covers this handle's call only.
        a.b.m.clear_trace();
        EXPECT_EQ(TarviGetSRIOVVFVC(handle, &any, &value), TARVI_NOT_SUPPORTED_NIC);
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(a.b.m.trace_of("phys").empty()) << "no register is read";
    }
    // Shared memory that cannot be read gives 0.
    a.b.m.inject("mmap:/dev/mem", EIO, 100);
    value = 7;
    // The status is still TARVI_OK, so a caller cannot tell a failed mapping from a value that is
    // really 0.
    EXPECT_EQ(TarviGetSRIOVVFVC(kFamily5, &phys, &value), TARVI_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(TarviGetSRIOVVFVC(77, &any, &value), TARVI_INVALID_HANDLE);
    a.ExpectNothingLeft();
}
