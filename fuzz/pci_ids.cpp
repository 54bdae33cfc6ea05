// The ids files as the name lookup reads them (through grep and line by line): the system's
// pci.ids and the maker's vtrl_pci.ids. Parts: system file, maker's file. A device of another
// maker and one of the maker's, each with a subsystem, are looked up in both.
#include "fuzz.h"

#include <span>

#include "access/pci_config.h"
#include "inventory/pci_names.h"

namespace {

PCI_DEV_INFO Device(u16 vendor, u16 device, u16 subvendor, u16 subdevice) {
    PCI_DEV_INFO d{};
    d.vendor_id = vendor;
    d.device_id = device;
    d.config[0x2C] = static_cast<u8>(subvendor);
    d.config[0x2D] = static_cast<u8>(subvendor >> 8);
    d.config[0x2E] = static_cast<u8>(subdevice);
    d.config[0x2F] = static_cast<u8>(subdevice >> 8);
    d.config_len = 64;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 2);
    m.write_file("/usr/share/hwdata/pci.ids", parts[0]);
    m.write_file("/opt/Vantrel/tarvilnx/vtrl_pci.ids", parts[1]);
    char system_path[PCI_IDS_PATH_SIZE];
    char vendor_path[PCI_IDS_PATH_SIZE];
    (void)FindPciIdsFile(system_path);
    (void)FindVendorPciIdsFile(vendor_path);
    const PCI_DEV_INFO devices[] = {Device(0x8086, 0x10D3, 0x8086, 0xA01F),
                                    Device(0x1D5B, 0x1681, 0x1D5B, 0x0001)};
    for (const PCI_DEV_INFO& d : devices) {
        char vendor[64] = {};
        char product[64] = {};
        (void)GetProdInfo(&d, system_path, vendor_path, std::span<char>(vendor),
                          std::span<char>(product), 0);
    }
    return 0;
}
