// A record of a family 2 port on the kr3 path as the registry build leaves it, by the fields the
// NVRAM and register code reads, for programs outside the test suites (fuzz targets, benchmarks)
// that drive the library's internal functions on a simulated machine. Freed with FreeAdapter.
#pragma once

#include <cstdio>

#include "frame/adapter.h"

struct Family2RecordSetup {
    const char* name = "eth0";
    u32 chip_rev_id = 0;
    u32 bus = 3;  // device 0, function 0
    u64 bar0 = 0;  // the memory windows the sim assigned
    u64 bar2 = 0;
};

inline ADAPTER* Family2Record(const Family2RecordSetup& s) {
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", s.name);
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    a->driver_major = 3;
    a->driver_minor = 37;
    a->adapter.nic_type = NIC_TYPE_8311;
    a->vendor_id = TARVI_VENDOR_ID;
    a->device_id = 0x1681;
    a->chip_rev_id = s.chip_rev_id;
    a->pci_bus = s.bus;
    a->pci_device = 0;
    a->pci_function = 0;
    a->pci_base_addr = s.bar0;
    a->pci_base_addr2 = s.bar2;
    a->mem_base_low = static_cast<u32>(s.bar0);
    a->mem_base_low2 = static_cast<u32>(s.bar2);
    a->bar_size = 6;   // 2 MiB
    a->bar_size2 = 1;  // 64 KiB
    return a;
}
