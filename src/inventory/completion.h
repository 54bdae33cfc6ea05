// The completion of the adapter records from the kernel's PCI device list.
#pragma once

#include "access/pci_config.h"
#include "frame/adapter.h"

// Family, chip revision, bond identifier, port and driver state of a completed record.
void GetSpecialDevInfo(ADAPTER* adapter, const PCI_DEV_INFO* dev);
// The completion step of a registry build: builds tarvi.pci_dev_list, completes every record of
// phy_list from its PCI device and removes the maker's excluded devices. Answers 0.
int UpdateAdapterInfo();
