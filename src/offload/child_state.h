// The state of the offload child adapters as the inventory API reports it: whether a child's
// offload device is bound or online, and the name of an FCoE child after its online host. The
// inventory lists and looks up the children of iscsi_list and fcoe_list and asks them through
// this header, the one part of the offload subsystem that a lower floor includes.
#pragma once

#include "frame/adapter.h"

// 1 when an offload core device has an iSCSI host over the child's parent interface.
int IscsiDevBound(const ADAPTER* child);
// 1 when the FCoE child's fc_host port is "Online".
int FcoeDeviceOnLine(const ADAPTER* child);
// Renames an FCoE child after the online FCoE host over its parent's interface; 1 when it did.
int UpdateFcoeServiceName(ADAPTER* child);
