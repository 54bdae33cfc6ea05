// The registry build and its release. With lifecycle.cpp this is the roof of the library: the
// one place that calls every subsystem (discovery, PCI completion, slots, the boot table and
// the offload children) to make the adapter records, and that frees what they made.
#include "frame/registry_build.h"

#include "frame/frames.h"
#include "frame/list.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "inventory/completion.h"
#include "inventory/discovery.h"
#include "inventory/ibft.h"
#include "inventory/ifi.h"
#include "inventory/pci.h"
#include "inventory/slots.h"
#include "offload/children.h"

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
    const RegistryRebuild rebuild;  // already held when a lifecycle function builds or frees
    tarvi.handle_count = 1;
    for (ADAPTER_LIST* l : kRegistryLists) *l = {};
    u32 status = ReadConfigLinux();
    if (status == TARVI_OK) {
        LogMsg(TARVI_LOG_INFO, "InitInternalData() return TARVI_OK");
        return status;
    }
    for (ADAPTER_LIST* l : kRegistryLists) FreeRegistryList(l->head);
    for (ADAPTER_LIST* l : kRegistryLists) *l = {};
    LogMsg(TARVI_LOG_DEBUG, "InitInternalData(): read configuration failed(%lu)",
           static_cast<unsigned long>(status));
    return status;
}

u32 FreeInternalData() {
    const RegistryRebuild rebuild;  // already held when a lifecycle function builds or frees
    FreePciDevList(tarvi.pci_dev_list);
    tarvi.pci_dev_list = nullptr;
    FreeIfiInfo(tarvi.ifi_list);
    tarvi.ifi_list = nullptr;
    for (ADAPTER_LIST* l : kRegistryLists) {
        FreeRegistryList(l->head);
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

void FreeRegistryList(ADAPTER* first) {
    for (ADAPTER* a = first; a != nullptr; a = a->next) {
        if (a->hMutex != -1) (void)UnInitDiag(a);
    }
    (void)FreeAdapterList(first);
}
