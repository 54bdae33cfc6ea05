// The kernel's PCI device list, /proc/bus/pci/devices: location, ids, interrupt, the base
// addresses and, on newer kernels, the region sizes and the driver.
#include "fuzz.h"

#include "inventory/pci.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    m.write_file("/proc/bus/pci/devices", fuzz::Text(data, size));
    FreePciDevList(GetAllPciDevInfo());
    return 0;
}
