// The kernel's PCI device list, with a copy of each device's configuration space, and the start
// addresses of an adapter's regions from sysfs.
#pragma once

#include "access/pci_config.h"
#include "frame/adapter.h"

struct LIST;

// Window sizes as the adapter record codes them: entry i (1..15) is 64 KiB << (i - 1).
constexpr u32 BAR_SIZE_ENTRIES = 16;
inline constexpr u32 bar_size_table[BAR_SIZE_ENTRIES] = {
    0,         0x10000,   0x20000,   0x40000,    0x80000,    0x100000,   0x200000,   0x400000,
    0x800000,  0x1000000, 0x2000000, 0x4000000,  0x8000000,  0x10000000, 0x20000000, 0x40000000,
};
// The index of the table entry equal to size; 0 when none is.
u32 BarSizeCode(u64 size);

// A new list of the devices in the kernel's PCI device list, in the reverse order of the file;
// nullptr when the file cannot be opened or memory runs out. Freed with FreePciDevList.
LIST* GetAllPciDevInfo();
// Finds the record's PCI domain in sysfs (kernels 2.6 and later) and reads its configuration
// copy; what cannot be found or read stays zero.
void GetPciCfgData(PCI_DEV_INFO* dev);
// Deletes the list's nodes and frees its header. Accepts nullptr.
void FreePciDevList(LIST* list);

// The start addresses of regions 0 and 2 from the function's sysfs resource file, into
// pci_base_addr and pci_base_addr2; a field whose line is missing is left. 0, or -1 when the
// file cannot be opened.
int GetPciBaseAddr(ADAPTER* adapter);
