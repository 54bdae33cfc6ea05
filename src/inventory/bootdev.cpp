// Boot-device predicates over the boot bits of supported_flag.
#include "inventory/bootdev.h"

#include "frame/frames.h"
#include "frame/registry.h"
#include "inventory/ibft.h"
#include "tarvi.h"

namespace {

// Answers boot questions from three bits of supported_flag. The handle predicates all go through
// AskBootDev, which holds the library lock from the lookup to the answer, moves from an offload
// child to its parent, and then combines the iSCSI and FCoE bits as the chosen BootTest asks. The
// record predicates take no lock themselves, so their caller must keep the record, and a child's
// parent, in place.
bool IsChild(const ADAPTER* adapter) {
    const u32 type = adapter->adapter.nic_type;
    return type == NIC_TYPE_CHILD || type == NIC_TYPE_ISCSI || type == NIC_TYPE_FCOE;
}

bool IsOffloadChild(const ADAPTER* adapter) {
    const u32 type = adapter->adapter.nic_type;
    return type == NIC_TYPE_ISCSI || type == NIC_TYPE_FCOE;
}

enum class BootTest { Any, IscsiNdis, IscsiHba, FcoeHba };

// The live record of the handle in phy_list, iscsi_list or fcoe_list, with the library lock
// held by the caller.
ADAPTER* FindBootCandidate(u32 handle) {
    ADAPTER room;
    ADAPTER* found = FindAdapter(handle, tarvi.phy_list.head, &room);
    if (found == nullptr) found = FindAdapter(handle, tarvi.iscsi_list.head, &room);
    if (found == nullptr) found = FindAdapter(handle, tarvi.fcoe_list.head, &room);
    return found;
}

u32 AskBootDev(u32 handle, BootTest test, const char* not_found_text) {
    // The answer is read from the listed records (a child's parent too) while the lock keeps
    // them as they are.
    ApiLock lock;
    const ADAPTER* adapter = FindBootCandidate(handle);
    if (adapter == nullptr) {
        // The lock is given up before logging, since the records are no longer needed.
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "%s", not_found_text);
        return TARVI_INVALID_HANDLE;
    }
    if (IsOffloadChild(adapter)) {
        adapter = adapter->pL2Adapter;
        // A child without a parent was still found, so the answer is 0 and not the invalid handle
        // status.
        if (adapter == nullptr) return 0;
    }
    const bool iscsi = IsNicISCSIBootDev(adapter) != 0;
    const bool fcoe = IsNicFcoeBootDev(adapter) != 0;
    bool answer = false;
    switch (test) {
        case BootTest::Any: answer = iscsi || fcoe; break;
        case BootTest::IscsiNdis:
            // Both bits are needed: BOOT_FLAG_IBFT without BOOT_FLAG_BOOTED answers 0. The HBA
            // case differs only in asking for BOOT_FLAG_BIFT.
            answer = iscsi && (adapter->supported_flag & BOOT_FLAG_IBFT) != 0;
            break;
        case BootTest::IscsiHba:
            answer = iscsi && (adapter->supported_flag & BOOT_FLAG_BIFT) != 0;
            break;
        // FCoE has a single bit, so no second test follows.
        case BootTest::FcoeHba: answer = fcoe; break;
    }
    return answer ? 1 : 0;
}

}  // namespace

int IsNicISCSIBootDev(const ADAPTER* adapter) {
    return (adapter->supported_flag & BOOT_FLAG_BOOTED) != 0 ? 1 : 0;
}

int IsNicFcoeBootDev(const ADAPTER* adapter) {
    return (adapter->supported_flag & BOOT_FLAG_FBFT) != 0 ? 1 : 0;
}

int IsNicBootDev(const ADAPTER* adapter) {
    if (IsChild(adapter)) {
        adapter = adapter->pL2Adapter;
        if (adapter == nullptr) return 0;
    }
    return (IsNicISCSIBootDev(adapter) != 0 || IsNicFcoeBootDev(adapter) != 0) ? 1 : 0;
}

u32 IsBootDev(u32 handle) {
    return AskBootDev(handle, BootTest::Any, "IsBootDev() invalid adapter handle\r\n");
}

u32 IsISCSIBootDevNDIS(u32 handle) {
    return AskBootDev(handle, BootTest::IscsiNdis,
                      "IsISCSIBootDevNDIS() invalid adapter handle\r\n");
}

u32 IsISCSIBootDevHBA(u32 handle) {
    return AskBootDev(handle, BootTest::IscsiHba, "IsISCSIBootDevHBA() invalid adapter handle\r\n");
}

u32 IsFcoeBootDevHBA(u32 handle) {
    return AskBootDev(handle, BootTest::FcoeHba, "IsFcoeBootDevHBA() invalid adapter handle\r\n");
}
