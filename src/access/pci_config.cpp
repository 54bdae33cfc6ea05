// The lookup of an adapter's PCI device in the registry's copy of the kernel's device list.
#include "access/pci_config.h"

#include "frame/list.h"

const PCI_DEV_INFO* GetPciCfgInfo(const ADAPTER* adapter) {
    LIST* list = tarvi.pci_dev_list;
    if (adapter == nullptr || list == nullptr) return nullptr;
    for (LIST_NODE* n = GetNextNode(list, nullptr); n != nullptr; n = GetNextNode(list, n)) {
        const auto* dev = static_cast<const PCI_DEV_INFO*>(GetNodeData(n));
        // A node too short for a record holds none.
        if (dev == nullptr || n->len < sizeof(PCI_DEV_INFO)) continue;
        // Compared at the adapter's width, so a location the driver never gave (all ones)
        // matches no device.
        if (u32{dev->bus} == adapter->pci_bus && u32{dev->dev} == adapter->pci_device &&
            u32{dev->func} == adapter->pci_function && dev->domain_num == adapter->pci_domain) {
            return dev;
        }
    }
    return nullptr;
}
