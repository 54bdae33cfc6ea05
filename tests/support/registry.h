// The registry set-up that the suites share: records a test owns, a registry whose lists are
// freed when the test ends, the library counted as initialised, and records made to order.
//
//   sim::Machine m;                      // first: the lock is a semaphore of the machine
//   support::LibraryInitialised library;  // lock made, one reference held
//   support::ScopedRegistry registry;     // what the test lists is freed at its end
//   AppendAdapterList(MakeAdapter({"eth0", 1}), &tarvi.phy_list.head, &tarvi.phy_list.tail);
//
// Members of a fixture are destroyed in the reverse order, so the records go before the lock
// and the lock before the machine.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "frame/adapter.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "inventory/ifi.h"
#include "inventory/pci.h"
#include "platform/platform.h"
#include "sim/machine.h"

namespace support {

// A record the test owns outright (one that no list holds).
struct AdapterDeleter {
    void operator()(ADAPTER* a) const { FreeAdapter(a); }
};
using AdapterPtr = std::unique_ptr<ADAPTER, AdapterDeleter>;

// The registry's lists as a test leaves them are freed at the end of the scope: the adapter
// lists, the interface list and the PCI device list; the handle count goes back to 0.
class ScopedRegistry {
public:
    ScopedRegistry() = default;
    ~ScopedRegistry() { clear(); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    // Empties the registry now, for a test that fills it once per case.
    static void clear() {
        for (ADAPTER_LIST* l :
             {&tarvi.phy_list, &tarvi.aux_list, &tarvi.iscsi_list, &tarvi.fcoe_list}) {
            FreeAdapterList(l->head);
            *l = {};
        }
        FreeIfiInfo(tarvi.ifi_list);
        tarvi.ifi_list = nullptr;
        FreePciDevList(tarvi.pci_dev_list);
        tarvi.pci_dev_list = nullptr;
        tarvi.handle_count = 0;
    }
};

// The library counts as initialised while this lives: its lock exists and it holds one
// reference, as after one TarviInitialize, without a registry build.
class LibraryInitialised {
public:
    LibraryInitialised() {
        tarvi.api_lock = LockCreate(IPC_PRIVATE, IPC_EXCL);
        EXPECT_NE(tarvi.api_lock, -1) << "the library lock could not be made";
        tarvi.refcnt = 1;
    }
    ~LibraryInitialised() {
        LockRemove(tarvi.api_lock);
        tarvi.api_lock = -1;
        tarvi.refcnt = 0;
    }
    LibraryInitialised(const LibraryInitialised&) = delete;
    LibraryInitialised& operator=(const LibraryInitialised&) = delete;
};

// The library as it is before the first TarviInitialize while this lives: no reference and no
// lock (api_lock -1). What was there comes back at the end.
class NotInitialised {
public:
    NotInitialised() : refcnt_(tarvi.refcnt), lock_(tarvi.api_lock) {
        tarvi.refcnt = 0;
        tarvi.api_lock = -1;
    }
    ~NotInitialised() {
        tarvi.refcnt = refcnt_;
        tarvi.api_lock = lock_;
    }
    NotInitialised(const NotInitialised&) = delete;
    NotInitialised& operator=(const NotInitialised&) = delete;

private:
    u32 refcnt_;
    int lock_;
};

}  // namespace support

// A record of the physical list as the registry build leaves it, by the fields that the frame
// code reads.
struct AdapterFields {
    const char* name;
    u32 handle;
    const char* driver = "kr3";
    u32 major = 3;
    u32 minor = 37;
};

// The family code discovery gives a record of the driver: the maker's family 4 and 5 drivers
// their own, kr3 and the legacy vtc8311 family 2, any other driver none it supports.
inline u32 FamilyOfDriver(const char* driver) {
    const std::string d = driver;
    if (d == "vfx2") return NIC_TYPE_8364;
    if (d == "vfx2x") return NIC_TYPE_83620;
    if (d == "kr3" || d == "vtc8311") return NIC_TYPE_8311;
    return NIC_TYPE_UNSUPPORTED;
}

inline ADAPTER* MakeAdapter(const AdapterFields& s) {
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", s.name);
    std::snprintf(a->driver_name, sizeof a->driver_name, "%s", s.driver);
    std::snprintf(a->adapter.product_name, sizeof a->adapter.product_name, "%s", s.driver);
    a->driver_major = s.major;
    a->driver_minor = s.minor;
    a->vendor_id = TARVI_VENDOR_ID;
    a->adapter.nic_type = FamilyOfDriver(s.driver);
    SetAdapterHandle(a, s.handle);
    return a;
}

inline void AddTo(ADAPTER_LIST& list, std::initializer_list<AdapterFields> adapters) {
    for (const auto& s : adapters) AppendAdapterList(MakeAdapter(s), &list.head, &list.tail);
}

// A test on a simulated machine with the library initialised and a registry that the test
// fills by hand.
class RegistryTest : public ::testing::Test {
protected:
    sim::Machine machine;
    support::LibraryInitialised library;
    support::ScopedRegistry registry;
};
