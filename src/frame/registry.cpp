// The adapter registry: list operations, building and freeing, and handles kept across a refresh.
#include "frame/registry.h"

#include <strings.h>

#include <cstring>

#include "frame/list.h"
#include "inventory/discovery.h"
#include "inventory/ibft.h"
#include "inventory/ifi.h"
#include "inventory/pci.h"
#include "inventory/slots.h"
#include "offload/children.h"

namespace {

// The four lists in the order in which they are searched, numbered and freed.
ADAPTER_LIST* const kLists[] = {&tarvi.phy_list, &tarvi.aux_list, &tarvi.iscsi_list,
                                &tarvi.fcoe_list};

void ClearLists() {
    for (ADAPTER_LIST* l : kLists) *l = {};
}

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
            std::memcpy(room, a, sizeof(ADAPTER));
            return a;
        }
    }
    return nullptr;
}

extern "C" TARVI_API ADAPTER* FindAdapterByService(const char* name, ADAPTER* first,
                                                   ADAPTER* room) {
    if (name == nullptr || room == nullptr) return nullptr;
    ADAPTER* a = FindByServiceName(name, first);
    if (a != nullptr) std::memcpy(room, a, sizeof(ADAPTER));
    return a;
}

int AppendAdapterList(ADAPTER* adapter, ADAPTER** head, ADAPTER** tail) {
    if (adapter == nullptr || head == nullptr || tail == nullptr) return 0;
    adapter->prev = *tail;
    adapter->next = nullptr;
    if (*tail != nullptr) (*tail)->next = adapter;
    *tail = adapter;
    if (*head == nullptr) *head = adapter;
    return 1;
}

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
    if (*head == a) *head = a->next;
    if (*tail == a) *tail = a->prev;
    if (a->prev != nullptr) a->prev->next = a->next;
    if (a->next != nullptr) a->next->prev = a->prev;
    return a;
}

int FreeAdapterList(ADAPTER* first) {
    while (first != nullptr) {
        ADAPTER* next = first->next;
        FreeAdapter(first);
        first = next;
    }
    return 1;
}

u32 TakePhysicalHandle() {
    u32 handle = tarvi.handle_count++;
    if (tarvi.handle_count == 0) ++tarvi.handle_count;  // 0 is never issued
    return handle;
}

void ReAssignHandle(ADAPTER* old_phy, ADAPTER* old_aux, ADAPTER* old_iscsi, ADAPTER* old_fcoe) {
    ADAPTER* const old_first[] = {old_phy, old_aux, old_iscsi, old_fcoe};
    for (size_t i = 0; i < 4; ++i) {
        for (ADAPTER* a = kLists[i]->head; a != nullptr; a = a->next) {
            ADAPTER* old = FindByServiceName(a->service_name, old_first[i]);
            SetAdapterHandle(a, old != nullptr ? old->handle : 0);
        }
    }
    tarvi.handle_count = 0;
    for (ADAPTER_LIST* l : kLists) {
        for (ADAPTER* a = l->head; a != nullptr; a = a->next) {
            if (tarvi.handle_count <= a->handle) tarvi.handle_count = a->handle + 1;
        }
    }
    for (ADAPTER_LIST* l : kLists) {
        for (ADAPTER* a = l->head; a != nullptr; a = a->next) {
            if (a->handle == 0) SetAdapterHandle(a, tarvi.handle_count++);
        }
    }
}

u32 ReadConfigLinux() {
    // The stages run in this order: the iSCSI boot table, the host interface list, one record
    // per kept interface with its driver identity, PCI completion, slot numbers, the offload
    // transport search, and the offload children of family 4 and 5 records. Only the first can
    // fail the build.
    if (u32 status = CheckIscsiBoot(); status != TARVI_OK) return status;
    tarvi.ifi_list = GetAllNetInfo();
    (void)ifi_tarvi_print_all();
    (void)UpdateAdapterInfo();
    (void)GetSlotNumber();
    tarvi.iscsi_mode = FindIscsi();
    LogMsg(TARVI_LOG_DEBUG, "ReadConfigLinux(): iscsi_mode = 0x%x ", tarvi.iscsi_mode);
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (a->adapter.nic_type != NIC_TYPE_83620 && a->adapter.nic_type != NIC_TYPE_8364) continue;
        LogMsg(TARVI_LOG_INFO, "service_name: %s\n", a->service_name);
        (void)GetChildInfo(a);
    }
    return TARVI_OK;
}

u32 InitInternalData() {
    tarvi.handle_count = 1;
    ClearLists();
    u32 status = ReadConfigLinux();
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "InitInternalData() return TARVI_OK");
        return status;
    }
    for (ADAPTER_LIST* l : kLists) FreeAdapterList(l->head);
    ClearLists();
    LogMsg(TARVI_LOG_DEBUG, "InitInternalData(): read configuration failed(%lu)",
           static_cast<unsigned long>(status));
    return status;
}

u32 FreeInternalData() {
    FreePciDevList(tarvi.pci_dev_list);
    tarvi.pci_dev_list = nullptr;
    FreeIfiInfo(tarvi.ifi_list);
    tarvi.ifi_list = nullptr;
    for (ADAPTER_LIST* l : kLists) {
        FreeAdapterList(l->head);
        *l = {};
    }
    if (tarvi.ibft_loc != nullptr) {
        LogMsg(TARVI_LOG_INFO, "FreeInternalData: free buffer at %p.\n", tarvi.ibft_loc);
        FreeBuffer(tarvi.ibft_loc);
        tarvi.ibft_loc = nullptr;
    }
    tarvi.handle_count = 0;
    return TARVI_OK;
}
