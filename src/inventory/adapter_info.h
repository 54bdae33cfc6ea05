// The adapter information record and the legacy driver's loopback predicate.
#pragma once

#include "frame/adapter.h"

// 1 when the adapter's driver is the legacy driver at version 7.4.12 or later, which offers the
// driver loopback request; else 0.
int IsDriverSupportingLpBk(const ADAPTER* adapter);
