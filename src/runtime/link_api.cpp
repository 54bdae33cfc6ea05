// The link-status API: the status of one adapter with its IP state, and of many at once with
// the IP state of all of them added after.
#include "frame/frames.h"
#include "inventory/link_status.h"
#include "runtime/lookup.h"
#include "tarvi.h"

extern "C" {

// Answers link-status queries through RetrieveLinkStatusEx, whose last argument is 1 for a single
// adapter and 0 for each record of a batch, where GetAllIPInfo then runs once over the whole
// array. The batch call takes each handle from the record itself, so callers fill it in
// beforehand. One failed adapter does not end a batch.
TARVI_API u32 TarviRetrieveLinkStatusEx(u32 handle, TV_LINK_STATUS* record) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviRetrieveLinkStatusEx()\r\n");
    if (record == nullptr) return TARVI_INVALID_PARAMETER;
    const u32 status = RetrieveLinkStatusEx(handle, record, 1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviRetrieveLinkStatusEx() TarviRetrieveLinkStatusEx() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviRetrieveLinkStatusEx() return TARVI_OK\r\n");
    return TARVI_OK;
}

// The return value covers initialisation, the arguments and GetAllIPInfo. The failure of a single
// adapter has to be read from its record's status.
TARVI_API u32 TarviRetrieveMultiLinkStatus(TV_LINK_STATUS** records, u32 count) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviRetrieveLinkStatusEx()\r\n");
    if (CheckInitialised("TarviRetrieveLinkStatusEx() return TARVI_TARVI_NOT_INITIALIZED\r\n") != TARVI_OK) {
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    // Every record is checked before any is touched.
    if (records == nullptr) return TARVI_INVALID_PARAMETER;
    for (u32 i = 0; i < count; ++i) {
        if (records[i] == nullptr) return TARVI_INVALID_PARAMETER;
    }
    for (u32 i = 0; i < count; ++i) {
        const u32 status = RetrieveLinkStatusEx(records[i]->handle, records[i], 0);
        if (status != TARVI_OK) {
            // The loop goes on after a failure: if record 1 of 3 fails, record 2 is still queried.
            records[i]->status = status;
            LogMsg(TARVI_LOG_DEBUG,
                   "TarviRetrieveMultiLinkStatus() GetLinkStatusNoIP() failed %lu(%lu)\r\n",
                   Ul(status), Ul(i));
        }
    }
    const u32 status = GetAllIPInfo(records, count);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviRetrieveMultiLinkStatus() GetAllIPInfo() failed 0x%x\r\n",
               status);
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviRetrieveLinkStatusEx() return TARVI_OK\r\n");
    return TARVI_OK;
}

}  // extern "C"
