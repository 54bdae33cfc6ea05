// The adapter records made from the host's network interfaces.
#pragma once

#include "frame/adapter.h"
#include "inventory/ifi.h"

// 1 when the name is the device name of a line of the VLAN configuration file, else 0.
int isVnic(const char* name);
// Fills a fresh record from one interface record and asks its driver; 1 when the interface
// becomes an adapter, 0 when it is dropped.
int ifi_tarvi_print(ADAPTER* adapter, const IFI_INFO* ifi);
// One record with a handle in phy_list for every kept interface of tarvi.ifi_list; answers 0.
int ifi_tarvi_print_all();
