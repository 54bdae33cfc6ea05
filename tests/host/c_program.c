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
    {
        /* The family 5 records, and their functions before initialisation. */
        TV_83620_FW_INFO fw;
        TV_RESOURCE_CONFIG res;
        TV_DCB_NVRAM_CFG dcb;
        TV_XBL_PARAMS xbl;
        uint32_t flr = 0;
        if (sizeof fw != 792 || sizeof res != 132 || sizeof dcb != 8 || sizeof xbl != 56) return 7;
        fw.version = 9;
        res.version = 3;
        dcb.version = 1;
        if (TarviGet83620FwInfo(1, &fw) != TARVI_TARVI_NOT_INITIALIZED) return 8;
        if (TarviGetResourceConfig(1, &res) != TARVI_TARVI_NOT_INITIALIZED) return 9;
        if (TarviGetDcbNvramCfg(1, &dcb) != TARVI_TARVI_NOT_INITIALIZED) return 10;
        if (TarviGetFLRCfg(1, &flr) != TARVI_TARVI_NOT_INITIALIZED) return 11;
        if (TarviGetFcoeCfg(1, NULL, NULL) != TARVI_INVALID_PARAMETER) return 12;
    }
    {
        /* The family 4 firmware report before initialisation. */
        TV_8364_FW_INFO fw4;
        if (sizeof fw4 != 632) return 13;
        fw4.version = 9;
        if (TarviGet8364FwInfo(1, &fw4) != TARVI_TARVI_NOT_INITIALIZED) return 14;
    }
    puts("c host ok");
    return 0;
}
