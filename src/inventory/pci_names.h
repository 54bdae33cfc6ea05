// Vendor and product names of PCI devices from the ids files: the system's pci.ids list and the
// maker's own vtrl_pci.ids, which names the maker's devices. Both have the pci.ids layout: a
// vendor line ("1d5b  Name"), its device lines ("\t1681  Name"), each followed by its subsystem
// lines ("\t\t1d5b 0001  Name").
#pragma once

#include <span>

#include "frame/types.h"

struct PCI_DEV_INFO;

constexpr u32 PCI_IDS_PATH_SIZE = 256;   // 255 characters and the terminator
constexpr u32 PCI_PRODUCT_TEXT_SIZE = 128;

// Each answers 1 and the first readable candidate path, or 0 and an empty path.
int FindPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]);
int FindVendorPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]);
int FindDriverPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]);

// Looks up the device's vendor and product names: in the maker's file for the maker's devices
// when it is there, else in the system file. Identifiers are matched as the file writes them,
// four hexadecimal digits, and only at their place in the file's structure: the vendor line,
// a device line of that vendor, a subsystem line of that device. The vendor text goes to vendor_out, the product
// text to product_out (each cut to fit, terminated); a name that is not found leaves its output
// as it was, or gives the "Unknown device" text. Answers 0, or -1 when no ids file is available.
// The flag is not used.
int GetProdInfo(const PCI_DEV_INFO* dev, const char* system_path, const char* vendor_path,
                std::span<char> vendor_out, std::span<char> product_out, int flag);

// 1 and the name (with its line end, when it fits) of the subsystem line for (subvendor,
// subdevice) among the subsystem lines that follow line device_line of the file, past comment
// and blank lines; 0 when there is none.
int GetPciIdsSubsysName(const char* path, u32 device_line, u32 subvendor, u32 subdevice,
                        char (&name)[PCI_PRODUCT_TEXT_SIZE]);
