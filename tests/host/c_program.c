/* A C99 host of the shared object: version, lifecycle and the not-initialised answer. */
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
        /* The parameter, settings-file and statistics interface, as a C host sees it. */
        TV_VTRL_STATISTICS_EX ex;
        TV_GEN_STATISTICS general;
        TV_ETH_STATISTICS ethernet;
        TV_GEN_STATISTICS64 general64;
        TV_ETH_STATISTICS64 ethernet64;
        TV_ISCSI_SESSION_STATS session;
        TV_ISCSI_SESSION_STATS *sessions[1];
        uint32_t length = 0;
        ex.version = 2;
        general.version = 1;
        ethernet.version = 1;
        session.version = 1;
        sessions[0] = &session;
        if (sizeof ex != 880 || sizeof general + sizeof ethernet != 288 ||
            sizeof general64 + sizeof ethernet64 != 232 || sizeof ex.statistics != 864) {
            return 7;
        }
        if (TarviGetVTRLNicStatisticsEx(1, &ex) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetNicStatisticsV3(1, &general, &ethernet) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetNicStatistics64Ex(1, &general64, &ethernet64) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetISCSISessionStatistics(sessions, 1) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetVtrlNicParamList(1, NULL, &length) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetISCSIRuntimeStatistics(NULL, 0) != TARVI_NOT_SUPPORTED) {
            return 8;
        }
        if (dcbxCfgKeyList[64].id != 65 || dcbxCfgKeyList[65].name != NULL ||
            OptVtrlDir[0] != '/' || AdvParamPersistFile[0] != 'a') {
            return 9;
        }
    }
    puts("c host ok");
    return 0;
}
