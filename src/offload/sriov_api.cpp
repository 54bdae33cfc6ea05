// The exported SR-IOV functions: frame C on a copy of the listed record, and the VF value query
// that reads the chip's shared memory under the library lock.
#include <cstdint>
#include <cstring>

#include "frame/frames.h"
#include "frame/registry.h"
#include "multifunction/f5_shmem.h"
#include "offload/sriov.h"

namespace {

// The frame of the SR-IOV functions once their arguments are checked: the lookup in the
// physical list under the lock, the family, then the routine on a copy of the record (its
// identity is refreshed on the copy; the listed record is shared with other calls).
template <class Routine>
u32 SriovFrameC(const char* fn, u32 handle, Routine routine) {
    // The copy is declared outside the locked block because the family check and the routine use
    // it after the lock is gone. A slow routine therefore doesn't hold up other calls.
    CallCopy copy;
    {
        ApiLock lock;
        // A status other than TARVI_OK ends the call before any lookup and goes back to the caller
        // unchanged.
        if (const u32 status = FrameLCheck(lock, fn); status != TARVI_OK) return status;
        // The result is kept so that the lock can be released before the failure is logged. Only
        // the physical list is searched, so a handle found only among the iSCSI or FCoE entries
        // ends as TARVI_INVALID_HANDLE.
        const bool found = copy.Find(handle, LIST_PHY);
        lock.release();
        if (!found) {
            LogMsg(TARVI_LOG_DEBUG, "%s() invald adapter handle\r\n", fn);
            return TARVI_INVALID_HANDLE;
        }
    }
    // The family can only be tested after the lookup, since it is read from the copied record. No
    // routine below runs on a record of another type.
    if (copy.get()->adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The routine runs without the frame's lock, and its status reaches the caller as it is; the
    // branches below differ only in what they log.
    const u32 status = routine(copy.get());
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %lu\r\n", fn, Ul(status));
    }
    return status;
}

// Logs the name of the missing argument and returns the status, so a caller can refuse in one
// statement. The exported functions use it before the frame runs, so a null pointer is reported
// even when the handle is bad too.
u32 NullArgument(const char* fn, const char* what) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s=NULL\r\n", fn, what);
    return TARVI_INVALID_PARAMETER;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetSRIOVforSF(uint32_t handle, uint32_t* pSriov,
                                                 uint32_t* pNumOfVF) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetSRIOVforSF";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (pSriov == nullptr) return NullArgument(fn, "pSriov");
    if (pNumOfVF == nullptr) return NullArgument(fn, "pNumOfVF");
    // Capturing by reference is sound because the frame calls the lambda before it returns. When
    // the handle or the family is refused the lambda never runs, and both outputs keep what the
    // caller had in them.
    return SriovFrameC(fn, handle, [&](ADAPTER* a) { return GetSRIOVforSF(a, pSriov, pNumOfVF); });
}

extern "C" TARVI_API uint32_t TarviSetSRIOVforSF(uint32_t handle, uint32_t enable,
                                                 uint32_t uNumOfVF) {
    const ExportedCall call;
    constexpr const char* fn = "TarviSetSRIOVforSF";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    // Neither value is checked here; enable and uNumOfVF go to the family routine as the caller
    // gave them.
    return SriovFrameC(fn, handle, [&](ADAPTER* a) { return SetSRIOVforSF(a, enable, uNumOfVF); });
}

extern "C" TARVI_API uint32_t TarviGetSRIOVSwitchInfo(uint32_t handle, TV_SRIOV_SWITCH_INFO* info) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetSRIOVSwitchInfo";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (info == nullptr) return NullArgument(fn, "pSwitchInfo");
    return SriovFrameC(fn, handle, [&](ADAPTER* a) { return GetSRIOVSwitchInfo(a, info); });
}

extern "C" TARVI_API uint32_t TarviGetSRIOVSwitchStats(uint32_t handle,
                                                       TV_SRIOV_SWITCH_STATS* stats) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetSRIOVSwitchStats";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (stats == nullptr) return NullArgument(fn, "pSwitchStats");
    return SriovFrameC(fn, handle, [&](ADAPTER* a) { return GetSRIOVSwitchStats(a, stats); });
}

extern "C" TARVI_API uint32_t TarviGetSRIOVVFInfo(uint32_t handle, uint32_t* count,
                                                  TV_SRIOV_VF_INFO* entries) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetSRIOVVFInfo";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (count == nullptr) return NullArgument(fn, "pCount");
    // A null array is refused whatever *count holds, so a caller that only wants the number of VFs
    // must still pass a valid pointer.
    if (entries == nullptr) return NullArgument(fn, "pVFInfo");
    return SriovFrameC(fn, handle, [&](ADAPTER* a) { return GetSRIOVVFInfo(a, count, entries); });
}

extern "C" TARVI_API uint32_t TarviGetSRIOVVFStats(uint32_t handle, TV_SRIOV_SWITCH_STATS* stats,
                                                   uint32_t count, TV_SRIOV_VF_STATS* entries) {
    const ExportedCall call;
    constexpr const char* fn = "TarviGetSRIOVVFStats";
    LogMsg(TARVI_LOG_INFO, "Enter %s()\r\n", fn);
    if (stats == nullptr) return NullArgument(fn, "pSwitchStats");
    if (entries == nullptr) return NullArgument(fn, "pVFStats");
    return SriovFrameC(fn, handle,
                       [&](ADAPTER* a) { return GetSRIOVVFStats(a, stats, count, entries); });
}

extern "C" TARVI_API uint32_t TarviGetSRIOVVFVC(uint32_t handle, const uint32_t* request,
                                                uint32_t* value) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetSRIOVVFVC()\r\n");
    if (request == nullptr) return NullArgument("TarviGetSRIOVVFVC", "request");
    if (value == nullptr) return NullArgument("TarviGetSRIOVVFVC", "value");
    ApiLock lock;
    // This function does its own initialisation check instead of using the shared frame, because
    // it needs the lock until the chip has been read.
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviGetSRIOVVFVC return TARVI_TARVI_NOT_INITIALIZED\r\n");
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    CallCopy found;
    bool child = false;
    if (!found.Find(handle, LIST_PHY)) {
        // The child lists are tried only after the physical list fails, and only for a request
        // above 8. With *request = 8 a child's handle is invalid; with 9 it is looked up.
        child = *request > 8 && found.Find(handle, LIST_ISCSI | LIST_FCOE);
        if (!child) {
            lock.release();
            LogMsg(TARVI_LOG_DEBUG, "TarviGetSRIOVVFVC() invald adapter handle\r\n");
            return TARVI_INVALID_HANDLE;
        }
    }
    // The reads go to the chip of the function: a child's are its parent's, whose record holds
    // the windows. A function that is not the maker's on the family 5 driver has no such chip.
    const ADAPTER* owner = child ? found.get()->pL2Adapter : found.get();
    *value = 0;
    // The null test comes first because the other two read through owner. By now *value is 0, so a
    // refusal here leaves 0 with the caller, while an invalid handle leaves *value untouched.
    if (owner == nullptr || owner->vendor_id != TARVI_VENDOR_ID ||
        std::strcmp(owner->driver_name, "vfx2x") != 0) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviGetSRIOVVFVC() not supported NIC card\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The reader is a byte copy, so its pointers still lead to what the owner's record uses.
    // Setting sock_fd to -1 keeps the owner's socket descriptor out of the copy.
    ADAPTER reader;
    std::memcpy(&reader, owner, sizeof reader);
    reader.sock_fd = -1;
    // The lock is still held here, and is released only once the value has been read.
    get_num_vf_vc(&reader, value);
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviGetSRIOVVFVC() return TARVI_OK\r\n");
    return TARVI_OK;
}
