// Link-status records of one adapter or many, for the link-status interface.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// Fills the record of the adapter with that handle (any list) from its live registry record,
// which it refreshes first; with_tcpip non-zero adds the IP fields. 0, 39, 4, 54 (version
// outside 1 to 3), or the status of RetrieveLinkStatus.
[[nodiscard]] u32 RetrieveLinkStatusEx(u32 handle, TV_LINK_STATUS* record, u32 with_tcpip);
// Refreshes the live record and writes the seven basic words (bytes 4 to 31) of the record.
// 0, 20 (the interface is down; the seven words then 0), 125 (the PHY's receiver status could
// not be read), or the status of a family 4 or 5 routine.
[[nodiscard]] u32 RetrieveLinkStatus(ADAPTER* adapter, TV_LINK_STATUS* record, u32 with_tcpip);
// Refreshes the IP state of every adapter of families 2, 4 and 5 and copies it into the IP
// fields of each record whose handle is listed (an offload child's record is left alone; one
// of an unknown handle gets status 4). Answers 0.
u32 GetAllIPInfo(TV_LINK_STATUS* const* records, u32 count);
