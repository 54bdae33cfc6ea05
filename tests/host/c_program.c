/* A C99 host of the shared object: version, lifecycle, the not-initialised answer and the
   records a host declares. */
#include <stdio.h>

#include "tarvi.h"
#include "tarvi_version.h"

int main(void) {
    uint32_t major = 0, minor = 0, build = 0;
    uint32_t count = 7;
    TarviGetVersion(&major, &minor, &build);
    if (major != TARVI_VERSION_MAJOR || minor != TARVI_VERSION_MINOR ||
        build != TARVI_VERSION_BUILD) {
        return 1;
    }
    if (TarviIsInitialized() != TARVI_TARVI_NOT_INITIALIZED) return 2;
    if (TarviGetNumPhyNic(&count) != TARVI_TARVI_NOT_INITIALIZED || count != 7) return 3;
    if (TarviInitialize() != TARVI_OK || TarviIsInitialized() != TARVI_OK) return 4;
    if (TarviUninitialize() != TARVI_OK || TarviIsInitialized() != TARVI_TARVI_NOT_INITIALIZED) return 5;
    if (GetTarviParameter("no-such-key-here") != NULL) return 6;
    {
        TV_ADAPTER_INFO info = {0};
        TV_VTRL_NIC_INFO_EX nic = {0};
        TV_LINK_STATUS link = {0};
        info.version = 11;
        nic.version = 13;
        link.version = 3;
        if (sizeof info != 1352 || sizeof nic != 332 || sizeof link != 660) return 7;
        if (TarviGetPhyNic(1, &info) != TARVI_TARVI_NOT_INITIALIZED) return 8;
        if (TarviGetVTRLNicInfoEx(1, &nic) != TARVI_TARVI_NOT_INITIALIZED) return 9;
        if (info.adapter.handle != 0 || nic.pci_bus != 0 || link.handle != 0) return 10;
    }
    puts("c host ok");
    return 0;
}
