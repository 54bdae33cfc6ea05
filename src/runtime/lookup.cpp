// The handle lookup of the run-time API.
#include "runtime/lookup.h"

#include "frame/locks.h"
#include "frame/registry.h"
#include "tarvi.h"

// Finds an adapter by its handle, or just checks that the library is initialised, in both cases
// under ApiLock, which is released before any message is logged.
u32 LookupAdapter(u32 handle, u32 lists, ADAPTER* copy, ADAPTER** live,
                  const char* not_initialised, const char* invalid_handle) {
    ApiLock lock;
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "%s", not_initialised);
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    const u32 bits[] = {LIST_PHY, LIST_AUX, LIST_ISCSI, LIST_FCOE};
    ADAPTER* found = nullptr;
    // The first hit ends the search, so the order of bits is the order of precedence.
    // kRegistryLists must keep that same order, because i indexes both.
    for (size_t i = 0; i < 4 && found == nullptr; ++i) {
        if ((lists & bits[i]) != 0) found = FindAdapter(handle, kRegistryLists[i]->head, copy);
    }
    lock.release();
    if (found == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s", invalid_handle);
        return TARVI_INVALID_HANDLE;
    }
    if (live != nullptr) *live = found;
    return TARVI_OK;
}

u32 CheckInitialised(const char* not_initialised) {
    ApiLock lock;
    if (TarviIsInitialized() == TARVI_OK) return TARVI_OK;
    lock.release();
    LogMsg(TARVI_LOG_INFO, "%s", not_initialised);
    return TARVI_TARVI_NOT_INITIALIZED;
}
