// The registry lock of the exported functions: shared for a call, exclusive for a rebuild.
#include <shared_mutex>

#include "frame/frames.h"

namespace {

// Process-local: it orders the threads of this process only (sessions order the processes).
std::shared_mutex& RegistryLock() {
    static std::shared_mutex lock;
    return lock;
}

thread_local int t_calls = 0;           // exported calls this thread is inside
thread_local bool t_shared = false;     // this thread holds the lock shared
thread_local bool t_exclusive = false;  // this thread holds the lock exclusively

}  // namespace

ExportedCall::ExportedCall() {
    if (t_calls++ == 0 && !t_exclusive) {
        RegistryLock().lock_shared();
        t_shared = true;
        held_ = true;
    }
}

ExportedCall::~ExportedCall() {
    --t_calls;
    // A rebuild inside this call may have given the hold back and taken it again meanwhile.
    if (held_ && t_shared) {
        RegistryLock().unlock_shared();
        t_shared = false;
    }
}

RegistryRebuild::RegistryRebuild() {
    if (t_exclusive) return;
    if (t_shared) {
        RegistryLock().unlock_shared();
        t_shared = false;
        was_shared_ = true;
    }
    RegistryLock().lock();
    t_exclusive = true;
    held_ = true;
}

RegistryRebuild::~RegistryRebuild() {
    if (!held_) return;
    t_exclusive = false;
    RegistryLock().unlock();
    if (was_shared_) {
        RegistryLock().lock_shared();
        t_shared = true;
    }
}
