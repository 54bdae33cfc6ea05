// The global state and the adapter record's constructor and destructor.
#include "frame/adapter.h"

#include <cstdlib>

#include "frame/frames.h"
#include "platform/platform.h"

// Holds the library's single state object and manages the life of adapter records, from their
// starting values to the closing of their socket and the release of their memory. The initializer
// is positional, so it has to follow the field order of TARVI_STATE; the -1 belongs to api_lock.
TARVI_STATE tarvi = {{}, {}, {}, {}, -1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

extern "C" TARVI_API uint32_t TarviIsInitialized(void) {
    const ExportedCall call;
    return tarvi.refcnt != 0 ? TARVI_OK : TARVI_TARVI_NOT_INITIALIZED;
}

ADAPTER* AllocateAdapter() {
    auto* a = static_cast<ADAPTER*>(std::calloc(1, sizeof(ADAPTER)));
    if (a == nullptr) return nullptr;
    // calloc leaves 0 here, which is a valid descriptor; without the -1, CloseAdapterSocket would
    // close descriptor 0.
    a->sock_fd = -1;
    a->adapter.nic_type = NIC_TYPE_INITIAL;
    a->vendor_id = ALL_ONES;
    a->device_id = ALL_ONES;
    a->subsys_vendor_id = ALL_ONES;
    a->subsys_id = ALL_ONES;
    a->revision_id = ALL_ONES;
    a->pci_bus = ALL_ONES;
    a->pci_device = ALL_ONES;
    a->pci_function = 0;
    a->slot = -1;
    a->irq_line = ALL_ONES;
    a->media_type = -1;
    a->hMutex = -1;
    a->bond_id = ALL_ONES;
    a->function_per_port = 1;
    return a;
}

int FreeAdapter(ADAPTER* adapter) {
    if (adapter == nullptr) return 1;
    CloseAdapterSocket(adapter);
    std::free(adapter);
    return 1;
}

void CloseAdapterSocket(ADAPTER* adapter) {
    if (adapter->sock_fd == -1) return;
    (void)plat::close(adapter->sock_fd);
    adapter->sock_fd = -1;
}
