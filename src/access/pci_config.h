// The copy of a PCI function's configuration space that the kernel's PCI device list gives,
// and the lookup of an adapter's device in the registry's copy of that list.
#pragma once

#include "frame/adapter.h"

constexpr u32 PCI_CONFIG_SIZE = 256;
constexpr u32 PCI_HEADER_SIZE = 64;  // what is kept of a foreign device's configuration space

// One line of the kernel's PCI device list. Multi-byte values inside config are little-endian.
struct PCI_DEV_INFO {
    u16 vendor_id;
    u16 device_id;
    u16 bus;
    u8 dev;
    u8 func;
    u32 irq;
    u8 config[PCI_CONFIG_SIZE];  // only the first config_len bytes were read; the rest is zero
    u32 config_len;              // 256 for the maker's devices, else 64
    u64 base_addr[6];            // as the kernel lists them, flag bits included
    u64 region_size[6];          // 0 when the line does not carry them
    u64 rom_base;
    u64 rom_size;
    u32 domain_num;
};

// The first record of tarvi.pci_dev_list at the adapter's domain, bus, device and function;
// nullptr when there is none or the list is absent. The list keeps owning the record.
const PCI_DEV_INFO* GetPciCfgInfo(const ADAPTER* adapter);
