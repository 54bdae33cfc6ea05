// The adapter registry: list operations, lookups and the handles kept across a refresh.
#include "frame/registry.h"

#include <strings.h>

#include <cstring>

#include "frame/frames.h"

namespace {

// Answers the first record whose service name matches without regard to case. The name must not be
// null; the exported lookup checks that before calling.
ADAPTER* FindByServiceName(const char* name, ADAPTER* first) {
    for (ADAPTER* a = first; a != nullptr; a = a->next) {
        if (strcasecmp(a->service_name, name) == 0) return a;
    }
    return nullptr;
}

}  // namespace

ADAPTER* FindAdapter(u32 handle, ADAPTER* first, ADAPTER* room) {
    if (room == nullptr) return nullptr;
    for (ADAPTER* a = first; a != nullptr; a = a->next) {
        if (a->handle == handle) {
            // The copy includes next and prev, so the links in room still point at live records
            // and are valid only as long as those are.
            std::memcpy(room, a, sizeof(ADAPTER));
            return a;
        }
    }
    return nullptr;
}

extern "C" TARVI_API ADAPTER* FindAdapterByService(const char* name, ADAPTER* first,
                                                   ADAPTER* room) {
    const ExportedCall call;
    if (name == nullptr || room == nullptr) return nullptr;
    ADAPTER* a = FindByServiceName(name, first);
    if (a != nullptr) std::memcpy(room, a, sizeof(ADAPTER));
    return a;
}

// Links the record in at the tail and answers 1, or 0 when an argument is null. In an empty list
// the record becomes both head and tail.
int AppendAdapterList(ADAPTER* adapter, ADAPTER** head, ADAPTER** tail) {
    if (adapter == nullptr || head == nullptr || tail == nullptr) return 0;
    adapter->prev = *tail;
    adapter->next = nullptr;
    if (*tail != nullptr) (*tail)->next = adapter;
    *tail = adapter;
    if (*head == nullptr) *head = adapter;
    return 1;
}

// Unlinks the head and hands it to the caller. Its next still points into the remaining list, so
// passing it to FreeAdapterList would free those records too.
ADAPTER* PopAdapterList(ADAPTER** head, ADAPTER** tail) {
    if (head == nullptr || tail == nullptr || *head == nullptr) return nullptr;
    ADAPTER* first = *head;
    *head = first->next;
    if (*head != nullptr) {
        (*head)->prev = nullptr;
    } else {
        *tail = nullptr;
    }
    return first;
}

ADAPTER* RemoveAdapterFromList(u32 handle, ADAPTER** head, ADAPTER** tail) {
    if (head == nullptr || tail == nullptr) return nullptr;
    ADAPTER* a = *head;
    while (a != nullptr && a->handle != handle) a = a->next;
    if (a == nullptr) return nullptr;
    // The ends move first, using the links of the record itself. When it is the only one, both
    // become null. The removed record keeps its old links.
    if (*head == a) *head = a->next;
    if (*tail == a) *tail = a->prev;
    if (a->prev != nullptr) a->prev->next = a->next;
    if (a->next != nullptr) a->next->prev = a->prev;
    return a;
}

int FreeAdapterList(ADAPTER* first) {
    while (first != nullptr) {
        // The link is read before the record is freed, as it cannot be read afterwards.
        ADAPTER* next = first->next;
        FreeAdapter(first);
        first = next;
    }
    return 1;
}

u32 TakePhysicalHandle() {
    // After 0xFFFFFFFF is issued the counter wraps to 0 and is moved on to 1. InitInternalData
    // starts it at 1.
    u32 handle = tarvi.handle_count++;
    if (tarvi.handle_count == 0) ++tarvi.handle_count;  // 0 is never issued
    return handle;
}

// Records that match an old one by service name in the same list keep its handle; the others get
// new ones above the highest kept. If 2 and 5 are kept, the counter becomes 6 and two new records
// get 6 and 7.
void ReAssignHandle(ADAPTER* old_phy, ADAPTER* old_aux, ADAPTER* old_iscsi, ADAPTER* old_fcoe) {
    // Must stay in the order of kRegistryLists, because the same index pairs an old list with its
    // new one.
    ADAPTER* const old_first[] = {old_phy, old_aux, old_iscsi, old_fcoe};
    for (size_t i = 0; i < 4; ++i) {
        for (ADAPTER* a = kRegistryLists[i]->head; a != nullptr; a = a->next) {
            ADAPTER* old = FindByServiceName(a->service_name, old_first[i]);
            // 0 marks a record as new until the last pass numbers it.
            SetAdapterHandle(a, old != nullptr ? old->handle : 0);
        }
    }
    tarvi.handle_count = 0;
    for (ADAPTER_LIST* l : kRegistryLists) {
        for (ADAPTER* a = l->head; a != nullptr; a = a->next) {
            // Even a record still at 0 lifts the counter to 1, so the numbering below does not
            // start at 0.
            if (tarvi.handle_count <= a->handle) tarvi.handle_count = a->handle + 1;
        }
    }
    // Numbering waits until all four lists were scanned, or a new handle could equal one kept in a
    // later list.
    for (ADAPTER_LIST* l : kRegistryLists) {
        for (ADAPTER* a = l->head; a != nullptr; a = a->next) {
            if (a->handle == 0) SetAdapterHandle(a, tarvi.handle_count++);
        }
    }
}

void CarrySessions(ADAPTER* old_phy, ADAPTER* old_aux, ADAPTER* old_iscsi, ADAPTER* old_fcoe) {
    ADAPTER* const old_first[] = {old_phy, old_aux, old_iscsi, old_fcoe};
    for (size_t i = 0; i < 4; ++i) {
        for (ADAPTER* old = old_first[i]; old != nullptr; old = old->next) {
            // A value of -1 in hMutex means that the record holds no session.
            if (old->hMutex == -1) continue;
            ADAPTER* keeper = nullptr;
            for (ADAPTER* a = kRegistryLists[i]->head; a != nullptr && keeper == nullptr;
                 a = a->next) {
                if (a->handle == old->handle) keeper = a;
            }
            if (keeper == nullptr || keeper->hMutex != -1 ||
                std::memcmp(keeper->adapter.permanent_mac_addr, old->adapter.permanent_mac_addr,
                            sizeof old->adapter.permanent_mac_addr) != 0) {
                continue;
            }
            // The keeper's own socket is closed before its descriptor is overwritten, or it would
            // stay open with no owner.
            CloseAdapterSocket(keeper);
            keeper->hMutex = old->hMutex;
            keeper->sock_fd = old->sock_fd;
            // Clearing the old record leaves the session with one owner: FreeRegistryList skips
            // records at -1 and so does not end the session that moved.
            old->hMutex = -1;
            old->sock_fd = -1;
        }
    }
}
