// Driver identity predicates (1 or 0): which adapters the library manages and on which access
// path. They read only the driver name and version numbers of the record.
#pragma once

#include "frame/adapter.h"

int IsKr3EthtoolCapable(const ADAPTER* adapter);
int CanDoEthtool(const ADAPTER* adapter);
int IsNicSupported(const ADAPTER* adapter);
