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
// Refreshes driver settings, current MAC, MTU, permanent MAC and the iSCSI boot flags of a
// record: 0, 7 when no driver data came, 1 without a socket, else GetPermMacAddr's status.
[[nodiscard]] u32 ReadDriverGenInfo(ADAPTER* adapter);
// Reads the PHY address (into phy_addr) and then the PHY identifier of a live record: over the
// ethtool path's MII requests, or with the legacy driver's PHY-address request for a family 2
// copper record. 0 on success or when the record needs neither, 28 when a request fails.
u32 ReadDriverGenInfoLinux(ADAPTER* adapter);
// Reads MII registers 2 and 3 into phy_id (0 first; left 0 when a read fails) on the record's
// request path. Records of other families than 2, 4 and 5 read nothing. 0, or 28 when a read
// fails.
u32 GetPhyId(ADAPTER* adapter);
