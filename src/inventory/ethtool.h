// The driver's identity and link settings as ethtool reports them, and the family decision.
#pragma once

#include "frame/adapter.h"

// Driver information and family code. 0 on success; the failed request's result (negative) or
// -1 without a socket; on failure no field changes.
int EthtoolGetDrvInfo(ADAPTER* adapter);
// Settings, driver information, link and pause. 1 when at least one request succeeded, 0 when
// all failed or no socket could be opened.
int GetInfoFromEthtool(ADAPTER* adapter);
// 0 only for the kr3 driver whose version text is exactly "0.97": it has no link request.
int CanGetEthtoolLink(const ADAPTER* adapter);
