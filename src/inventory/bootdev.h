// Boot-device predicates: whether an adapter is the machine's iSCSI or FCoE boot device, and by
// which path it boots. An offload child answers for the network adapter it belongs to.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// Record predicates, 1 or 0.
int IsNicISCSIBootDev(const ADAPTER* adapter);
int IsNicFcoeBootDev(const ADAPTER* adapter);
// Children (family 101, 103, 105) ask their parent; a child without one is no boot device.
int IsNicBootDev(const ADAPTER* adapter);

// Handle predicates over phy_list, iscsi_list and fcoe_list: 1 or 0, or 4 (logged) when no list
// holds the handle. 4 is not 0 on purpose: a caller that refuses on any non-zero answer also
// refuses an adapter whose handle vanished meanwhile.
u32 IsBootDev(u32 handle);
u32 IsISCSIBootDevNDIS(u32 handle);
u32 IsISCSIBootDevHBA(u32 handle);
u32 IsFcoeBootDevHBA(u32 handle);
