/* A C99 host of the shared object: version, lifecycle and the not-initialised answer. */
#include <stdio.h>

#include "tarvi.h"
#include "tarvi_version.h"

int main(void) {
    TV_ASF_TABLE asf;
    uint32_t mask = 9;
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
    asf.head.version = 8;
    if (sizeof asf != TV_ASF_SIZE_V8 || TarviGetASFTable(1, &asf) != TARVI_TARVI_NOT_INITIALIZED)
        return 7;
    if (TarviGetMgmtProcessors(1, &mask) != TARVI_TARVI_NOT_INITIALIZED || mask != 9) return 8;
    puts("c host ok");
    return 0;
}
