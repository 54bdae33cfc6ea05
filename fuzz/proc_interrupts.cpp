// The adapter's PCI configuration copy as GetMsiInfo walks its capabilities, and the kernel's
// interrupt list (/proc/interrupts) that it counts MSI-X lines in. The first 256 bytes of the
// input are the configuration space, the rest the interrupt list.
#include "fuzz.h"

#include <algorithm>
#include <cstring>

#include "access/pci_config.h"
#include "frame/list.h"
#include "inventory/pci.h"
#include "inventory/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    const size_t config = std::min<size_t>(size, PCI_CONFIG_SIZE);
    m.write_file("/proc/interrupts", fuzz::Text(data + config, size - config));

    PCI_DEV_INFO dev{};
    std::memcpy(dev.config, data, config);
    dev.config_len = PCI_CONFIG_SIZE;
    dev.vendor_id = TARVI_VENDOR_ID;
    auto* list = static_cast<LIST*>(AllocBuffer(sizeof(LIST)));
    if (list == nullptr || InitList(list) != 0 || AddNode(list, &dev, sizeof dev) != 0) {
        FreePciDevList(list);
        return 0;
    }
    tarvi.pci_dev_list = list;
    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", "eth0");
        a->adapter.nic_type = NIC_TYPE_8311;
        return a;
    }();
    MSI_INFO info{};
    (void)GetMsiInfo(adapter, &info);
    char* text = nullptr;
    if (readProcInterruptsFile(&text) != 0) FreeBuffer(text);
    FreePciDevList(tarvi.pci_dev_list);
    tarvi.pci_dev_list = nullptr;
    return 0;
}
