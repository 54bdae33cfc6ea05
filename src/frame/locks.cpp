// System V semaphore primitives, the library lock and the diagnostic sessions.
//
// A session is an exclusive claim on an adapter shared by every process that uses the library:
// a three-semaphore set whose key every process derives from the adapter in the same way
// (0 the resource, 1 the process counter, 2 the creation lock), plus an ioctl socket. Every
// change carries SEM_UNDO so that a process that dies with a session open gives it back.
#include "frame/locks.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/drvinfo.h"
#include "frame/frames.h"
#include "frame/ioctl.h"
#include "frame/md5.h"
#include "frame/registry.h"
#include "platform/platform.h"
#include "tarvi.h"

// ThreadSanitizer does not know a kernel semaphore for a lock; where it watches, it is told.
#if defined(__SANITIZE_THREAD__)
#define TARVI_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVI_UNDER_TSAN 1
#endif
#endif
#if defined(TARVI_UNDER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr unsigned short SEM_RESOURCE = 0;
constexpr unsigned short SEM_COUNTER = 1;
constexpr unsigned short SEM_CREATE_LOCK = 2;
// Only this user's processes may touch the library's sets: with access for others, any local
// user could set the lock to 0 (every call would wait for ever) or to 2 (no exclusion), or take
// a session's set.
constexpr int SEM_PERMS = 0600;
constexpr int SESSION_TRIES = 10;

const char* ErrorText() { return std::strerror(errno); }

#if defined(TARVI_UNDER_TSAN)
void SeenAcquired(void* lock) { __tsan_acquire(lock); }
void SeenReleased(void* lock) { __tsan_release(lock); }
#else
void SeenAcquired(void*) {}
void SeenReleased(void*) {}
#endif

// A set that another user made (or made over to this one) is never used: its maker could
// change it at will. Keys are predictable, so another user can create a session's set first.
bool OwnedByThisUser(int id) {
    struct semid_ds ds {};
    if (plat::semstat(id, &ds) != 0) return false;
    const uid_t self = plat::geteuid();
    return ds.sem_perm.uid == self && ds.sem_perm.cuid == self;
}

// Gives the creation lock back after a failure that left it taken: otherwise every later
// creator, attacher or closer of the set (this process included) would wait until we exit.
void ReleaseCreateLock(int id) {
    struct sembuf op = {SEM_CREATE_LOCK, -1, SEM_UNDO};
    (void)plat::semop(id, &op, 1);
}

// A session's semaphore set that this process is attached to: detached at the end of the scope,
// its claim given back first when it holds one, unless the record has taken it over.
class SessionSet {
public:
    SessionSet(int id, bool claimed) : id_(id), claimed_(claimed) {}
    ~SessionSet() {
        if (id_ == -1) return;
        if (claimed_) (void)SemSignal(id_);
        (void)SemClose(id_);
    }
    SessionSet(const SessionSet&) = delete;
    SessionSet& operator=(const SessionSet&) = delete;

    int get() const { return id_; }
    // Tries for the claim without blocking, tries times one second apart.
    bool Claim(int tries) {
        for (int attempt = 0; attempt < tries && !claimed_; ++attempt) {
            claimed_ = SemWait(id_, IPC_NOWAIT) != 0;
            if (!claimed_) (void)plat::sleep(1);
        }
        return claimed_;
    }
    [[nodiscard]] int release() {
        const int id = id_;
        id_ = -1;
        return id;
    }

private:
    int id_;
    bool claimed_;
};

}  // namespace

ApiLock::ApiLock() : id_(tarvi.api_lock) {
    held_ = LockEnter(id_) != 0;
    if (held_) SeenAcquired(&tarvi.api_lock);
}

void ApiLock::release() {
    if (!held_) return;
    held_ = false;
    SeenReleased(&tarvi.api_lock);
    (void)LockLeave(id_);
}

int SemCreate(key_t key, u32 initial) {
    if (key == 0 || key == -1) return -1;
    int id;
    for (;;) {
        id = plat::semget(key, 3, IPC_CREAT | SEM_PERMS);
        if (id == -1) {
            LogMsg(TARVI_LOG_DEBUG, "SemCreate() semget() failed! %s", ErrorText());
            return -1;
        }
        if (!OwnedByThisUser(id)) {
            LogMsg(TARVI_LOG_DEBUG, "SemCreate() the set belongs to another user");
            return -1;
        }
        struct sembuf lock[2] = {{SEM_CREATE_LOCK, 0, 0}, {SEM_CREATE_LOCK, 1, SEM_UNDO}};
        if (plat::semop(id, lock, 2) == 0) break;
        // The last user removed the set between getting it and taking its lock (EINVAL), or while we
        // waited for its creation lock (EIDRM): start again with a fresh set.
        if (errno == EINVAL || errno == EIDRM) continue;
        LogMsg(TARVI_LOG_DEBUG, "SemCreate() semop() lock failed! %d", errno);
        return -1;
    }

    int count = plat::semctl(id, SEM_COUNTER, GETVAL);
    if (count == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemCreate() semctl() GETVAL failed! %s", ErrorText());
        ReleaseCreateLock(id);
        return -1;
    }
    if (count == 0) {  // a new set: nobody has set it up yet
        if (plat::semctl(id, SEM_RESOURCE, SETVAL, static_cast<int>(initial)) == -1) {
            LogMsg(TARVI_LOG_DEBUG, "SemCreate() semctl() SETVAL[0] failed! %s", ErrorText());
            ReleaseCreateLock(id);
            return -1;
        }
        if (plat::semctl(id, SEM_COUNTER, SETVAL, SEM_PROCESS_COUNT) == -1) {
            LogMsg(TARVI_LOG_DEBUG, "SemCreate() semctl() SETVAL[1] failed! %s", ErrorText());
            ReleaseCreateLock(id);
            return -1;
        }
    }

    struct sembuf attach[2] = {{SEM_COUNTER, -1, SEM_UNDO}, {SEM_CREATE_LOCK, -1, SEM_UNDO}};
    if (plat::semop(id, attach, 2) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemCreate() semop() can't endcreate! %s", ErrorText());
        ReleaseCreateLock(id);
        return -1;
    }
    return id;
}

int SemOpen(key_t key) {
    int id = plat::semget(key, 3, 0);
    if (id == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemOpen() semget() failed! %s", ErrorText());
        return -1;
    }
    if (!OwnedByThisUser(id)) {
        LogMsg(TARVI_LOG_DEBUG, "SemOpen() the set belongs to another user");
        return -1;
    }
    struct sembuf attach = {SEM_COUNTER, -1, SEM_UNDO};
    if (plat::semop(id, &attach, 1) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemOpen() semop() open failed! %s", ErrorText());
        return -1;
    }
    return id;
}

int SemRemove(int id) {
    if (plat::semctl(id, 0, IPC_RMID) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemRemove() semctl() IPC_RMID failed! %s", ErrorText());
        return 0;
    }
    return 1;
}

int SemClose(int id) {
    struct sembuf detach[3] = {
        {SEM_CREATE_LOCK, 0, 0}, {SEM_CREATE_LOCK, 1, SEM_UNDO}, {SEM_COUNTER, 1, SEM_UNDO}};
    if (plat::semop(id, detach, 3) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemClose() semop() can't close! %s", ErrorText());
        return 0;
    }
    int count = plat::semctl(id, SEM_COUNTER, GETVAL);
    if (count == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemClose() semctl() can't GETVAL! %s", ErrorText());
        ReleaseCreateLock(id);
        return 0;
    }
    if (count > SEM_PROCESS_COUNT) {
        LogMsg(TARVI_LOG_DEBUG, "SemClose() sem[1] > %u", static_cast<unsigned>(SEM_PROCESS_COUNT));
        ReleaseCreateLock(id);
        return 0;
    }
    if (count == SEM_PROCESS_COUNT) return SemRemove(id);  // we were the last one attached

    struct sembuf unlock = {SEM_CREATE_LOCK, -1, SEM_UNDO};
    if (plat::semop(id, &unlock, 1) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "SemClose() semop() can't unlock! %s", ErrorText());
        return 0;
    }
    return 1;
}

int SemOperation(int id, int value, int flags) {
    if (value == 0) {
        LogMsg(TARVI_LOG_DEBUG, "SemOperation() can't have value == 0");
        return 0;
    }
    struct sembuf op = {SEM_RESOURCE, static_cast<short>(value),
                        static_cast<short>(flags | SEM_UNDO)};
    while (plat::semop(id, &op, 1) == -1) {
        // A signal of the host's that interrupts a wait is no failure: the wait goes on.
        if (errno == EINTR) continue;
        LogMsg(TARVI_LOG_DEBUG, "SemOperation() sem_op() failed! %s", ErrorText());
        return 0;
    }
    return 1;
}

int SemWait(int id, int flags) { return SemOperation(id, -1, flags); }

int SemSignal(int id) { return SemOperation(id, 1, 0); }

int LockCreate(key_t key, int flags) {
    int id = plat::semget(key, 1, flags | IPC_CREAT | SEM_PERMS);
    if (id == -1) {
        LogMsg(TARVI_LOG_DEBUG, "LockCreate() semget() failed! %s", ErrorText());
        return -1;
    }
    if (key != IPC_PRIVATE && !OwnedByThisUser(id)) {
        LogMsg(TARVI_LOG_DEBUG, "LockCreate() the set belongs to another user");
        return -1;
    }
    if (plat::semctl(id, 0, SETVAL, 1) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "LockCreate() semctl() SETVAL failed! %s", ErrorText());
        // A set that only this call can have made would outlive the process unused; one that
        // others may share stays.
        if (key == IPC_PRIVATE || (flags & IPC_EXCL) != 0) (void)plat::semctl(id, 0, IPC_RMID);
        return -1;
    }
    return id;
}

int LockRemove(int id) {
    if (plat::semctl(id, 0, IPC_RMID) == -1) {
        LogMsg(TARVI_LOG_DEBUG, "LockRemove() semctl() IPC_RMID failed! %s", ErrorText());
        return 0;
    }
    return 1;
}

int LockClose(int id) {
    if (!SemWait(id, 0)) {
        LogMsg(TARVI_LOG_DEBUG, "LockClose() SemWait() failed!");
        return 0;
    }
    return LockRemove(id);
}

int LockEnter(int id) { return SemOperation(id, -1, 0); }

int LockLeave(int id) { return SemOperation(id, 1, 0); }

u32 md_32(const u8* data, u32 len) {
    u8 digest[16];
    Md5Digest(data, len, digest);
    u32 folded = 0;
    for (int word = 0; word < 3; ++word) {  // bytes 12-15 do not take part
        folded ^= LoadLe32(digest + 4 * word);
    }
    return folded;
}

u32 InitDiag(ADAPTER* live) {
    key_t key;
    u32 legacy = 0;
    if (CanDoEthtool(live)) {
        // The whole field as stored, trailing zero bytes included, so every process agrees.
        const auto* mac = reinterpret_cast<const u8*>(live->adapter.permanent_mac_addr);
        key = static_cast<key_t>(md_32(mac, sizeof live->adapter.permanent_mac_addr));
    } else {
        if (live->adapter.nic_type != NIC_TYPE_8311) {
            LogMsg(TARVI_LOG_DEBUG, "InitDiag() return TARVI_NOT_SUPPORTED_NIC");
            return TARVI_NOT_SUPPORTED_NIC;
        }
        if (strcasecmp(live->driver_name, "vtc8311") != 0) {
            LogMsg(TARVI_LOG_DEBUG, "InitDiag() return TARVI_NOT_SUPPORTED_DRV");
            return TARVI_NOT_SUPPORTED_DRV;
        }
        char path[sizeof live->service_name + 32];
        std::snprintf(path, sizeof path, "/proc/net/nicinfo/%s.info", live->service_name);
        key = plat::ftok(path, static_cast<unsigned char>(live->service_name[3]));
        if (key == -1) {
            LogMsg(TARVI_LOG_DEBUG, "InitDiag() ftok() failed(%s)", ErrorText());
            return TARVI_LOCK_NIC_FAILED;
        }
        legacy = 1;
    }

    SessionSet set(SemCreate(key, 1), false);
    if (set.get() == -1) {
        LogMsg(TARVI_LOG_DEBUG, "InitDiag() SemCreate() failed");
        return TARVI_LOCK_NIC_FAILED;
    }

    // Never block on the claim: another process may hold it for as long as it likes.
    if (!set.Claim(SESSION_TRIES)) {
        LogMsg(TARVI_LOG_DEBUG, "InitDiag() SemWait() failed");
        return TARVI_LOCK_NIC_FAILED;
    }

    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) return TARVI_DRIVER_IO_FAILED;

    LogMsg(TARVI_LOG_INFO, "InitDiag: GetDrvInfoFromFile = 0x%x, mutex = 0x%x\n", legacy,
           static_cast<unsigned>(set.get()));

    // The legacy driver must answer for its information file before a session is handed out.
    if (legacy != 0) {
        DRV_INFO info{};
        if (GetDrvInfo(live, &info, sizeof info) == 0) {
            LogMsg(TARVI_LOG_DIAG, "InitDiag() GetDrvInfo() failed");
            return TARVI_DRIVER_IO_FAILED;
        }
    }

    // A socket opened on demand before the session would otherwise be lost.
    CloseAdapterSocket(live);
    live->sock_fd = sock.release();
    live->hMutex = set.release();
    LogMsg(TARVI_LOG_INFO, "InitDiag() return TARVI_OK (%s)\r\n", live->adapter.title);
    return TARVI_OK;
}

u32 UnInitDiag(ADAPTER* live) {
    if (live->hMutex != -1) {
        LogMsg(TARVI_LOG_INFO, "UnInitDiag(): call SemClose(), hMutex = 0x%x",
               static_cast<unsigned>(live->hMutex));
        SessionSet claimed(live->hMutex, true);  // given back and detached here
        live->hMutex = -1;
    }
    CloseAdapterSocket(live);
    LogMsg(TARVI_LOG_INFO, "UnInitDiag() return TARVI_OK (%s)\r\n", live->adapter.title);
    return TARVI_OK;
}

namespace {

// Another function of the same port as self: same bus, device and port, not the same function.
// Records of self's own bus, device and function are never siblings.
bool SameFunction(const ADAPTER* a, const ADAPTER& self) {
    return a->pci_bus == self.pci_bus && a->pci_device == self.pci_device &&
           a->pci_function == self.pci_function;
}

bool IsSibling(const ADAPTER* a, const ADAPTER& self) {
    return !SameFunction(a, self) && a->pci_bus == self.pci_bus &&
           a->pci_device == self.pci_device && a->port_num == self.port_num;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviInitDiag(uint32_t handle) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviInitDiag()");
    ApiLock lock;
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviInitDiag() return TARVI_TARVI_NOT_INITIALIZED");
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    ADAPTER self{};
    ADAPTER* live = FindAdapter(handle, tarvi.phy_list.head, &self);
    if (live == nullptr) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviInitDiag(): invalid adapter handle");
        return TARVI_INVALID_HANDLE;
    }
    if (!IsNicSupported(live)) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviInitDiag() return TARVI_NOT_SUPPORTED_DRV");
        return TARVI_NOT_SUPPORTED_DRV;
    }
    if (live->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviInitDiag(): miniport driver is not installed\r\n");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    // The lock stays held through the session's waits, so other calls of this process wait too.
    u32 status = InitDiag(live);
    lock.release();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "TarviInitDiag() InitDiag() return %u\r\n", status);
        return status;
    }
    if (self.mf_mode == 0) {
        LogMsg(TARVI_LOG_INFO, "TarviInitDiag() return TARVI_OK");
        return TARVI_OK;
    }

    // A multi-function port: the session covers every function of the port.
    ApiLock siblings_lock;
    ADAPTER* failed_at = nullptr;
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (!IsSibling(a, self)) continue;
        if (a->hMutex != -1) {
            LogMsg(TARVI_LOG_DEBUG,
                   "TarviInitDiag() other function on the port is already in diag (%s)\r\n",
                   a->adapter.title);
            failed_at = a;
            break;
        }
        LogMsg(TARVI_LOG_INFO, "TarviInitDiag(): call InitDiag() to lock adapter(%s)\r\n",
               a->adapter.title);
        u32 sibling_status = InitDiag(a);
        if (sibling_status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviInitDiag() InitDiag() failed (%lu)(%s)\r\n",
                   static_cast<unsigned long>(sibling_status), a->adapter.title);
            failed_at = a;
            break;
        }
    }
    if (failed_at != nullptr) {
        // Give back what this call took: this adapter's session and the siblings before the
        // one that failed. The record is looked up again, the lock having been let go.
        ADAPTER room{};
        ADAPTER* again = FindAdapter(handle, tarvi.phy_list.head, &room);
        if (again != nullptr) (void)UnInitDiag(again);
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr && a != failed_at; a = a->next) {
            if (IsSibling(a, self)) (void)UnInitDiag(a);
        }
        siblings_lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviInitDiag() return TARVI_LOCK_NIC_FAILED\r\n");
        return TARVI_LOCK_NIC_FAILED;
    }
    siblings_lock.release();
    LogMsg(TARVI_LOG_INFO, "TarviInitDiag() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviUnInitDiag(uint32_t handle) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviUnInitDiag()");
    ApiLock lock;
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_INFO, "TarviUnInitDiag() return TARVI_TARVI_NOT_INITIALIZED");
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    ADAPTER self{};
    ADAPTER* live = FindAdapter(handle, tarvi.phy_list.head, &self);
    if (live == nullptr) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviUnInitDiag(): invalid adapter handle");
        return TARVI_INVALID_HANDLE;
    }
    if (live->nic_flags & NIC_FLAG_DRIVER_NOT_INSTALLED) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "TarviUnInitDiag(): miniport driver is not installed\r\n");
        return TARVI_DRIVER_NOT_INSTALLED;
    }
    (void)UnInitDiag(live);
    lock.release();

    if (self.mf_mode != 0) {
        ApiLock siblings_lock;
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (IsSibling(a, self)) (void)UnInitDiag(a);
        }
    }
    LogMsg(TARVI_LOG_INFO, "TarviUnInitDiag() return TARVI_OK");
    return TARVI_OK;
}
