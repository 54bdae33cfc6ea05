// The power state of an adapter's PCI function, read afresh from its configuration space.
#pragma once

#include "frame/adapter.h"

// 1 when the adapter's PCI function is in power state D0, else 0. Only family 2, 4 and 5
// records can answer 1; others answer 0 without reading anything.
int IsDeviceInD0State(const ADAPTER* adapter);
