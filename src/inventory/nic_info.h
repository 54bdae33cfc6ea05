// The extended NIC information record: the driver- and bus-level view of one adapter, from the
// registry record and ethtool, or from the legacy driver's information file.
#pragma once

#include "frame/adapter.h"
#include "frame/drvinfo.h"
#include "tarvi.h"

// Legacy driver: clears bytes 4 to 115 of the record and fills them from the driver record (the
// PHY, interrupt and chip revision fields from the adapter).
void FillVTRLAdapterInfo(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info, const DRV_INFO* drv);
// A family 2 adapter off PCI Express: the bus mode, clock and width words from the PCI state and
// clock-control dwords of its configuration copy; nothing without a whole copy. Answers 0.
u32 Get8311PciBusInfo(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info);
// The Wake-on-LAN flag from the driver's Wake-on-LAN settings; nothing when they cannot be had.
void GetInfoExFromEthtool(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info);
// The ethtool path's fields at 4 to 36, 52 to 124 and 132 to 144 from the registry record.
void UpdateVtrlInfoEx(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info);
