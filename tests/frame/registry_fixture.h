// A registry that a test fills by hand: the library counts as initialised, with its lock, and
// the records the test adds are freed at the end.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "frame/adapter.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "platform/platform.h"
#include "sim/machine.h"

// The defaults describe kr3 at 3.37, a version for which the session tests open sessions, while
// they see 3.36 refused.
struct AdapterSpec {
    const char* name;
    u32 handle;
    const char* driver = "kr3";
    u32 major = 3;
    u32 minor = 37;
};

// The caller owns the record until it appends it to a list; a record left on a registry list is
// freed by TearDown.
inline ADAPTER* MakeAdapter(const AdapterSpec& s) {
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", s.name);
    std::snprintf(a->driver_name, sizeof a->driver_name, "%s", s.driver);
    std::snprintf(a->adapter.product_name, sizeof a->adapter.product_name, "%s", s.driver);
    a->driver_major = s.major;
    a->driver_minor = s.minor;
    a->vendor_id = TARVI_VENDOR_ID;
    a->adapter.nic_type = NIC_TYPE_8311;
    // Goes through the setter because the handle is kept twice, in the record and in its inner
    // adapter, and both must agree.
    SetAdapterHandle(a, s.handle);
    return a;
}

inline void AddTo(ADAPTER_LIST& list, std::initializer_list<AdapterSpec> adapters) {
    for (const auto& s : adapters) AppendAdapterList(MakeAdapter(s), &list.head, &list.tail);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        tarvi.api_lock = LockCreate(IPC_PRIVATE, IPC_EXCL);
        ASSERT_NE(tarvi.api_lock, -1);
        tarvi.refcnt = 1;
    }
    void TearDown() override {
        // Clears head and tail as well as freeing, since tarvi outlives the test and the next one
        // would walk freed records.
        for (ADAPTER_LIST* l : {&tarvi.phy_list, &tarvi.aux_list, &tarvi.iscsi_list, &tarvi.fcoe_list}) {
            FreeAdapterList(l->head);
            *l = {};
        }
        LockRemove(tarvi.api_lock);
        tarvi.api_lock = -1;
        tarvi.refcnt = 0;
        tarvi.handle_count = 0;
    }
    sim::Machine machine;
};
