// Initialising, refreshing and uninitialising the library. With registry_build.cpp this is the
// roof: the only code besides it that reaches every subsystem. The functions that may build,
// replace or free the registry hold it exclusively (RegistryRebuild) for their whole call, in
// place of the shared hold of the other exported functions.
#include <sys/ipc.h>

#include "frame/adapter.h"
#include "frame/config.h"
#include "frame/frames.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "frame/registry_build.h"
#include "inventory/ifi.h"
#include "inventory/pci.h"
#include "offload/iscsi_env.h"
#include "tarvi_version.h"

namespace {
// Keeps a reference count over one shared registry: the first initialise builds it, later ones
// only count up, and the uninitialise that brings the count back to 0 frees it. The state lives in
// the global tarvi, guarded by the rebuild hold and by the semaphore in tarvi.api_lock, which has
// to exist before an ApiLock can be taken. A refresh builds new lists beside the old ones, carries
// handles and sessions across, then frees the old ones and leaves the count alone.
constexpr u32 VERSION_MAJOR = TARVI_VERSION_MAJOR;
constexpr u32 VERSION_MINOR = TARVI_VERSION_MINOR;
constexpr u32 VERSION_BUILD = TARVI_VERSION_BUILD;
}  // namespace

// Does not check for initialisation, so it also answers before the first initialise. Each pointer
// may be null on its own and is then skipped.
extern "C" TARVI_API void TarviGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
    const ExportedCall call;
    if (major != nullptr) *major = VERSION_MAJOR;
    if (minor != nullptr) *minor = VERSION_MINOR;
    if (build != nullptr) *build = VERSION_BUILD;
    LogMsg(TARVI_LOG_INFO,
           "TarviGetVersion(): MajorVersion(%lu), MinorVersion(%lu), BuildVersion(%lu)\r\n",
           static_cast<unsigned long>(VERSION_MAJOR), static_cast<unsigned long>(VERSION_MINOR),
           static_cast<unsigned long>(VERSION_BUILD));
}

// The argument is ignored. Every call that returns TARVI_OK adds one to refcnt and needs its own
// TarviUninitialize().
extern "C" TARVI_API uint32_t TarviInitializeEx(uint32_t) {
    const RegistryRebuild rebuild;
    LogMsg(TARVI_LOG_INFO, "Enter TarviInitializeEx()");
    s_initISISCEvn = InitISCSIEnv();
    // -1 means no semaphore exists: before the first initialise or after the last uninitialise.
    // Creation runs without the ApiLock, which needs this id, so only the rebuild hold keeps two
    // threads from creating two sets.
    if (tarvi.api_lock == -1) {
        tarvi.api_lock = LockCreate(IPC_PRIVATE, IPC_EXCL);
        if (tarvi.api_lock == -1) {
            LogMsg(TARVI_LOG_DEBUG, "TarviInitializeEx() LockCreate() failed!");
            return TARVI_LOCK_CREATE_FAILED;
        }
    }
    ApiLock lock;
    LogMsg(TARVI_LOG_INFO, "TarviInitializeEx(): refcnt(%lu)",
           static_cast<unsigned long>(tarvi.refcnt));
    // Two initialises give refcnt 2: the first uninitialise lowers it to 1 and keeps the registry,
    // the second reaches 0 and frees it.
    if (tarvi.refcnt != 0) {
        ++tarvi.refcnt;
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviInitializeEx(): TARVI had initialized already");
        return TARVI_OK;
    }
    InitializeParams();
    u32 status = InitInternalData();
    if (status != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviInitializeEx(): initialize failed(%lu)",
               static_cast<unsigned long>(status));
        // refcnt is not raised and api_lock keeps its id, so a later call tries the build again
        // with the same semaphore.
        return status;
    }
    tarvi.refcnt = 1;
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviInitializeEx() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviInitialize(void) {
    // TarviInitializeEx() takes the same hold again on this thread, so RegistryRebuild has to
    // allow nesting.
    const RegistryRebuild rebuild;
    return TarviInitializeEx(1);
}

extern "C" TARVI_API uint32_t TarviRefreshData(void) {
    const RegistryRebuild rebuild;
    LogMsg(TARVI_LOG_INFO, "Enter TarviRefreshData()");
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, "TarviRefreshData"); status != TARVI_OK) return status;
    // A shallow copy: it keeps the only pointers to the old lists while the build fills tarvi. The
    // old records must stay allocated until handles and sessions have been carried over.
    const TARVI_STATE old = tarvi;
    tarvi.ifi_list = nullptr;
    tarvi.pci_dev_list = nullptr;
    u32 status = InitInternalData();
    if (status == TARVI_OK) {
        ReAssignHandle(old.phy_list.head, old.aux_list.head, old.iscsi_list.head,
                       old.fcoe_list.head);
        // The host's open sessions stay its own: closed later by handle as usual.
        CarrySessions(old.phy_list.head, old.aux_list.head, old.iscsi_list.head,
                      old.fcoe_list.head);
    }
    // The old lists go in any case: a failed build leaves the registry empty.
    FreePciDevList(old.pci_dev_list);
    FreeIfiInfo(old.ifi_list);
    FreeRegistryList(old.phy_list.head);
    FreeRegistryList(old.aux_list.head);
    FreeRegistryList(old.iscsi_list.head);
    FreeRegistryList(old.fcoe_list.head);
    lock.release();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviRefreshData(): initialize failed(%lu)",
               static_cast<unsigned long>(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviRefreshData() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviUninitialize(void) {
    const RegistryRebuild rebuild;
    LogMsg(TARVI_LOG_INFO, "Enter TarviUninitialize()");
    ApiLock lock;
    LogMsg(TARVI_LOG_INFO, "TarviUninitialize(): refcnt(%lu)",
           static_cast<unsigned long>(tarvi.refcnt));
    // A surplus call is harmless to the count. After a full uninitialise api_lock is -1, so the
    // ApiLock above was not obtained and its release does nothing.
    if (tarvi.refcnt == 0) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviUninitialize(): TARVI had already uninitialized");
        return TARVI_OK;
    }
    if (--tarvi.refcnt != 0) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviUninitialize(): reference count is not 0");
        return TARVI_OK;
    }
    FreeInternalData();
    // The lock must be let go before LockRemove() below destroys its semaphore, and the last
    // message must be logged before the log file is closed.
    lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviUninitialize() return TARVI_OK");
    UnInitializeParams();
    UnInitializeLogFile();
    LockRemove(tarvi.api_lock);
    tarvi.api_lock = -1;
    return TARVI_OK;
}
