/* A C99 host of the shared object: version, lifecycle and the not-initialised answer. */
#include <stdio.h>
#include <string.h>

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
        TV_FW_INFO info;
        memset(&info, 0, sizeof info);
        info.version = 11;
        if (sizeof info != 836 || (const char *)info.ape_name - (const char *)&info != 820) return 7;
        if (TarviGetFirmwareInfo(1, &info) != TARVI_TARVI_NOT_INITIALIZED) return 8;
        if (TarviReadFirmware2(0, 0, NULL, 0, NULL, 0) != TARVI_NOT_SUPPORTED) return 9;
    }
    puts("c host ok");
    return 0;
}
