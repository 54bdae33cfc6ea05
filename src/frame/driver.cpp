// The supported-driver check and the choice of access path.
#include "frame/driver.h"

#include <cstring>

namespace {
bool NameIs(const ADAPTER* a, const char* name) { return std::strcmp(a->driver_name, name) == 0; }
}  // namespace

// kr3 takes ethtool requests from version 3.37 on; the numbers compare one by one, so 3.4 is
// older than 3.37.
int IsKr3EthtoolCapable(const ADAPTER* adapter) {
    if (!NameIs(adapter, "kr3")) return 0;
    if (adapter->driver_major != 3) return adapter->driver_major > 3 ? 1 : 0;
    return adapter->driver_minor >= 37 ? 1 : 0;
}

int CanDoEthtool(const ADAPTER* adapter) {
    if (IsKr3EthtoolCapable(adapter)) return 1;
    return (NameIs(adapter, "vfx2") || NameIs(adapter, "vfx2x")) ? 1 : 0;
}

int IsNicSupported(const ADAPTER* adapter) {
    if (NameIs(adapter, "vfx2x") || NameIs(adapter, "vfx2")) return 0;
    if (NameIs(adapter, "vtc8311")) return 1;
    return IsKr3EthtoolCapable(adapter);
}
