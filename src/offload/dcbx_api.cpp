// The exported LLDP and DCBX functions (frame C): the record, the library, the handle and the
// family are checked in this order, and the work runs on the adapter's copy.
#include <string>

#include "access/interface.h"
#include "access/pci_power.h"
#include "frame/frames.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "offload/dcbx.h"
#include "runtime/lookup.h"
#include "tarvi.h"

namespace {

// The gates before the work; copy holds the adapter when the answer is 0.
u32 Gate(const char* fn, const void* record, const char* record_name, u32 handle,
         ADAPTER* copy) {
    // Tested before the lookup, so a null record answers TARVI_INVALID_PARAMETER even when the
    // handle is wrong too.
    if (record == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() %s=NULL\r\n", fn, record_name);
        return TARVI_INVALID_PARAMETER;
    }
    // Both messages are named strings because LookupAdapter receives pointers into them, which
    // must stay valid until it returns. They are built on every call, also when neither is logged.
    const std::string not_initialised = std::string(fn) + "() return TARVI_TARVI_NOT_INITIALIZED\r\n";
    const std::string invalid = std::string(fn) + "() invald adapter handle\r\n";
    if (u32 status = LookupAdapter(handle, LIST_PHY, copy, nullptr, not_initialised.c_str(),
                                   invalid.c_str());
        status != TARVI_OK) {
        return status;
    }
    // This test has to follow the lookup, which is what fills copy.
    if (copy->adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    return TARVI_OK;
}

// The work's answer, logged: failed_prefix ends where the code follows.
u32 Finish(const char* fn, const char* failed_prefix, u32 status) {
    // Every status other than TARVI_OK takes this branch and is returned unchanged,
    // TARVI_REBOOT_REQUIRED from a commit included.
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s%lu\r\n", failed_prefix, static_cast<unsigned long>(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    return TARVI_OK;
}

// The commit's up check: the interface's state goes into the listed record (under the lock) and
// the copy; 255 when it is down and its function is not in D0.
u32 CheckUp(u32 handle, ADAPTER* copy) {
    // The result of the query is dropped, so up starts at 0: a query that fails without writing it
    // counts as an interface that is down.
    u32 up = 0;
    (void)GetIfconfigInfo(copy->service_name, &up);
    copy->adapter.driver_loaded = up;
    {
        // The interface was queried before the lock is taken, and the block releases it before the
        // power state is read. The handle is looked up again because copy is separate from the
        // listed record; when it is no longer found, only copy is updated.
        ApiLock lock;
        ADAPTER room;
        if (ADAPTER* live = FindAdapter(handle, tarvi.phy_list.head, &room)) {
            live->adapter.driver_loaded = up;
        }
    }
    // The power state is read only when the interface is down. A device that is down but in D0
    // passes, and the commit goes on.
    if (up == 0 && IsDeviceInD0State(copy) == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviCommitDcbxCfgParams: The device is not up and running, can't set DCBX "
               "params.\r\n");
        return TARVI_DEVICE_NOT_UP;
    }
    return TARVI_OK;
}

}  // namespace

extern "C" {

// Gate fills copy and the work reads the adapter from it, while the results go straight into the
// caller's record. The caller sets that record's version beforehand, as GetLldpParams tests it.
TARVI_API u32 TarviGetLldpParams(u32 handle, TV_LLDP_PARAMS* pLldpParams) {
    const ExportedCall call;
    const char* fn = "TarviGetLldpParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetLldpParams()\r\n");
    ADAPTER copy;
    if (u32 status = Gate(fn, pLldpParams, "pLldpParams", handle, &copy); status != TARVI_OK) {
        return status;
    }
    // The work is an argument of Finish, so it has run to its end before the result is logged.
    return Finish(fn, "TarviGetLldpParams() GetLldpParams() failed ",
                  GetLldpParams(&copy, pLldpParams));
}

TARVI_API u32 TarviGetDcbxParams(u32 handle, TV_DCBX_PARAMS* pDcbxParams) {
    const ExportedCall call;
    const char* fn = "TarviGetDcbxParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetDcbxParams()\r\n");
    ADAPTER copy;
    if (u32 status = Gate(fn, pDcbxParams, "pDcbxParams", handle, &copy); status != TARVI_OK) {
        return status;
    }
    return Finish(fn, "TarviGetDcbxParams() GetDcbxParams() failed ",
                  GetDcbxParams(&copy, pDcbxParams));
}

// Success needs both a working live read and a readable stored configuration, since
// GetDcbxCfgParams does the first before the second.
TARVI_API u32 TarviGetDcbxCfgParams(u32 handle, TV_DCBX_PARAMS* pDcbxParams) {
    const ExportedCall call;
    const char* fn = "TarviGetDcbxCfgParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetDcbxCfgParams()\r\n");
    ADAPTER copy;
    if (u32 status = Gate(fn, pDcbxParams, "pDcbxParams", handle, &copy); status != TARVI_OK) {
        return status;
    }
    return Finish(fn, "TarviGetDcbxCfgParams() GetDcbxCfgParams() failed ",
                  GetDcbxCfgParams(&copy, pDcbxParams));
}

// There is no CheckUp here, so settings can be stored while the interface is down; only the commit
// asks for a device that is up or in D0.
TARVI_API u32 TarviSetDcbxCfgParams(u32 handle, TV_DCBX_PARAMS* pDcbxParams) {
    const ExportedCall call;
    const char* fn = "TarviSetDcbxCfgParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetDcbxCfgParams()\r\n");
    ADAPTER copy;
    if (u32 status = Gate(fn, pDcbxParams, "pDcbxParams", handle, &copy); status != TARVI_OK) {
        return status;
    }
    return Finish(fn, "TarviSetDcbxCfgParams() SetDcbxParams() failed ",
                  SetDcbxCfgParams(&copy, pDcbxParams));
}

TARVI_API u32 TarviCommitDcbxCfgParams(u32 handle, TV_DCBX_PARAMS* pDcbxParams) {
    const ExportedCall call;
    const char* fn = "TarviCommitDcbxCfgParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviCommitDcbxCfgParams()\r\n");
    ADAPTER copy;
    if (u32 status = Gate(fn, pDcbxParams, "pDcbxParams", handle, &copy); status != TARVI_OK) {
        return status;
    }
    // This runs after Gate because it needs the service name in copy, and before the commit so
    // that a device that is not ready gets no request. It also takes the handle, to find the
    // listed record.
    if (u32 status = CheckUp(handle, &copy); status != TARVI_OK) return status;
    return Finish(fn, "TarviCommitDcbxCfgParams: CommitDcbxCfgParams() failed ",
                  CommitDcbxCfgParams(&copy, pDcbxParams));
}

}  // extern "C"
