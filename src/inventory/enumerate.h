// The adapter enumeration and lookup interface: what other modules use of it.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// Copies the adapter's interface name and its terminating NUL into buffer, which has room for
// length bytes. 5 for no buffer, 15 when the adapter's driver is not installed, 3 when the name
// does not fit; the first byte of a buffer with room is cleared before those checks. An FCoE
// child's name is refreshed from its online host first.
[[nodiscard]] u32 GetNicServiceName(ADAPTER* adapter, char* buffer, u32 length);

// Refreshes the permanent MAC text of a supported adapter by its family; 0, or the family
// routine's status (36 for an adapter or family without one).
[[nodiscard]] u32 GetPermMacAddr(ADAPTER* adapter);
