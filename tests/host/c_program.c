/* A C99 host of the shared object: version, lifecycle, the not-initialised answer and the
   records a host declares. */
#include <stdio.h>
#include <string.h>

#include "tarvi.h"
#include "tarvi_version.h"

/* Runs the shared object's C interface from a plain C program and stops at the first mismatch with
   a nonzero exit code. It goes through one initialise and uninitialise cycle early on, and the
   blocks after that rely on the library being uninitialised again. Those blocks compare record
   sizes and field offsets, as the C compiler sees them, with fixed numbers, and check which error
   each call gives in that state. Some exit codes serve more than one check, so a code may have to
   be matched against several blocks. */
int main(void) {
    uint32_t major = 0, minor = 0, build = 0;
    /* An arbitrary marker: the refused call below must leave it at 7. */
    uint32_t count = 7;
    TarviGetVersion(&major, &minor, &build);
    /* Compares what the loaded library reports with the macros this program was compiled with, so
       a header and library from different builds fail here. */
    if (major != TARVI_VERSION_MAJOR || minor != TARVI_VERSION_MINOR ||
        build != TARVI_VERSION_BUILD) {
        return 1;
    }
    if (TarviIsInitialized() != TARVI_TARVI_NOT_INITIALIZED) return 2;
    if (TarviGetNumPhyNic(&count) != TARVI_TARVI_NOT_INITIALIZED || count != 7) return 3;
    if (TarviInitialize() != TARVI_OK || TarviIsInitialized() != TARVI_OK) return 4;
    /* Every later check that expects the not-initialised answer depends on this call. New checks
       that need an initialised library belong before it. */
    if (TarviUninitialize() != TARVI_OK || TarviIsInitialized() != TARVI_TARVI_NOT_INITIALIZED) return 5;
    /* An unknown key gives NULL, not an empty string. */
    if (GetTarviParameter("no-such-key-here") != NULL) return 6;
    {
        TV_ADAPTER_INFO info = {0};
        TV_VTRL_NIC_INFO_EX nic = {0};
        TV_LINK_STATUS link = {0};
        info.version = 11;
        nic.version = 13;
        link.version = 3;
        /* The sizes are part of the binary interface. A field added, widened or padded differently
           changes them, and hosts compiled earlier would then pass records of the wrong length. */
        if (sizeof info != 1352 || sizeof nic != 332 || sizeof link != 660) return 7;
        if (TarviGetPhyNic(1, &info) != TARVI_TARVI_NOT_INITIALIZED) return 8;
        if (TarviGetVTRLNicInfoEx(1, &nic) != TARVI_TARVI_NOT_INITIALIZED) return 9;
        /* The records started as zeros, so this shows that the refused calls filled in nothing.
           The link record is only measured and never passed to a call. */
        if (info.adapter.handle != 0 || nic.pci_bus != 0 || link.handle != 0) return 10;
    }
    {
        /* The family 5 records, and their functions before initialisation. */
        TV_83620_FW_INFO fw;
        TV_RESOURCE_CONFIG res;
        TV_DCB_NVRAM_CFG dcb;
        TV_XBL_PARAMS xbl;
        uint32_t flr = 0;
        /* sizeof does not read its operand, so the records can be measured before anything is
           stored in them. */
        if (sizeof fw != 792 || sizeof res != 132 || sizeof dcb != 8 || sizeof xbl != 56) return 7;
        fw.version = 9;
        res.version = 3;
        dcb.version = 1;
        if (TarviGet83620FwInfo(1, &fw) != TARVI_TARVI_NOT_INITIALIZED) return 8;
        if (TarviGetResourceConfig(1, &res) != TARVI_TARVI_NOT_INITIALIZED) return 9;
        if (TarviGetDcbNvramCfg(1, &dcb) != TARVI_TARVI_NOT_INITIALIZED) return 10;
        if (TarviGetFLRCfg(1, &flr) != TARVI_TARVI_NOT_INITIALIZED) return 11;
        /* The null record is reported even though the library is uninitialised, so the arguments
           are checked before the state. TarviCommitDcbxCfgParams and TarviGetNivPortProfile answer
           NULL the same way further down. */
        if (TarviGetFcoeCfg(1, NULL, NULL) != TARVI_INVALID_PARAMETER) return 12;
    }
    {
        /* The firmware information record. */
        TV_FW_INFO info;
        memset(&info, 0, sizeof info);
        info.version = 11;
        /* Subtracting char pointers gives the field's offset in bytes. Offset 820 in a record of
           836 leaves 16 bytes from ape_name to the end. */
        if (sizeof info != 836 || (const char *)info.ape_name - (const char *)&info != 820) return 15;
        if (TarviGetFirmwareInfo(1, &info) != TARVI_TARVI_NOT_INITIALIZED) return 14;
        /* Not supported is the answer here rather than not initialised, so this call does not
           depend on the library's state. */
        if (TarviReadFirmware2(0, 0, NULL, 0, NULL, 0) != TARVI_NOT_SUPPORTED) return 13;
    }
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
        /* The function takes an array of pointers to records, not an array of records, so the slot
           must point at a real record before the call. */
        sessions[0] = &session;
        /* The statistics take 864 of the 880 bytes, which leaves 16 for the rest of the record,
           version included. */
        if (sizeof ex != 880 || sizeof general + sizeof ethernet != 288 ||
            sizeof general64 + sizeof ethernet64 != 232 || sizeof ex.statistics != 864) {
            return 16;
        }
        /* Unlike the calls that reject NULL first, TarviGetVtrlNicParamList and
           TarviRetrieveMultiLinkStatus are given NULL here and still answer not initialised. */
        if (TarviGetVTRLNicStatisticsEx(1, &ex) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetNicStatisticsV3(1, &general, &ethernet) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetNicStatistics64Ex(1, &general64, &ethernet64) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetISCSISessionStatistics(sessions, 1) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetVtrlNicParamList(1, NULL, &length) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetISCSIRuntimeStatistics(NULL, 0) != TARVI_NOT_SUPPORTED ||
            TarviRetrieveMultiLinkStatus(NULL, 0) != TARVI_TARVI_NOT_INITIALIZED) {
            return 17;
        }
        /* The entry at index 64 has id 65, and the next one has a null name, which marks the end
           of the list. OptVtrlDir is an absolute path, while AdvParamPersistFile has no leading
           slash. */
        if (dcbxCfgKeyList[64].id != 65 || dcbxCfgKeyList[65].name != NULL ||
            OptVtrlDir[0] != '/' || AdvParamPersistFile[0] != 'a') {
            return 18;
        }
    }
    {
        /* The ASF table record and the management functions before initialisation. */
        TV_ASF_TABLE asf;
        /* Another marker; the refused call must not overwrite it. */
        uint32_t mask = 9;
        asf.head.version = 8;
        if (sizeof asf != TV_ASF_SIZE_V8) return 19;
        if (TarviGetASFTable(1, &asf) != TARVI_TARVI_NOT_INITIALIZED) return 19;
        if (TarviGetMgmtProcessors(1, &mask) != TARVI_TARVI_NOT_INITIALIZED || mask != 9) return 20;
    }
    {
        /* The system ASF record: the ASF head and the UUID behind it. */
        TV_SYSTEM_ASF_TABLES system;
        memset(&system, 0, sizeof system);
        system.head.version = 4;
        /* The UUID starts at 192 and runs to the end at 208, which is the 16 bytes a UUID needs. */
        if (sizeof system != 208 || (const char *)system.uuid - (const char *)&system != 192) return 21;
        if (TarviGetSystemASFTables(&system) != TARVI_TARVI_NOT_INITIALIZED) return 22;
    }
    {
        /* The family 4 firmware report before initialisation. */
        TV_8364_FW_INFO fw4;
        if (sizeof fw4 != 632) return 30;
        fw4.version = 9;
        if (TarviGet8364FwInfo(1, &fw4) != TARVI_TARVI_NOT_INITIALIZED) return 31;
    }
    {
        /* The partitioning, virtualisation and SR-IOV records before initialisation. */
        static TV_NIC_PART_CFG part;
        static TV_NIV_CFG niv;
        static TV_NIV_PORT_PROFILE profile;
        TV_SRIOV_SWITCH_INFO info;
        TV_SRIOV_SWITCH_STATS stats;
        TV_SRIOV_VF_INFO vf;
        TV_SRIOV_VF_STATS vf_stats;
        uint32_t enable = 0, count = 0;
        if (sizeof part != 1064 || sizeof niv != 1616 || sizeof profile != 5136) return 24;
        if (sizeof info != 272 || sizeof stats != 12 || sizeof vf != 2180 || sizeof vf_stats != 456)
            return 24;
        part.version = 5;
        niv.version = 3;
        profile.version = 1;
        if (TarviGetNicPartCfg(1, &part) != TARVI_TARVI_NOT_INITIALIZED) return 25;
        if (TarviGetNivCfg(1, &niv) != TARVI_TARVI_NOT_INITIALIZED) return 25;
        if (TarviGetNivPortProfile(1, NULL) != TARVI_INVALID_PARAMETER) return 25;
        if (TarviGetSRIOVforSF(1, &enable, &count) != TARVI_TARVI_NOT_INITIALIZED) return 26;
    }
    {
        /* The host's iSCSI iface records; before initialisation no environment is known. */
        TV_ISCSI_CONFIG2 iface[2];
        uint32_t count = 2;
        memset(iface, 0, sizeof iface);
        /* The operation field at 584 lies in the last 8 bytes of the 592-byte record. */
        if (sizeof iface[0] != 592 || (const char *)&iface[0].operation - (const char *)&iface[0] != 584) {
            return 27;
        }
        if (sizeof s_PlatformInfo != 32 || s_initISISCEvn != 0 || s_PlatformInfo.iface_dir != NULL) {
            return 28;
        }
        /* The operands run from left to right, so count is compared with 2 only after every call
           that received its address. */
        if (GetISCSIConfig2(NULL, iface, &count) != TARVI_INVALID_PARAMETER ||
            SetISCSIConfig2(NULL, iface, 2) != TARVI_INVALID_PARAMETER ||
            TarviGetISCSIConfig2(1, iface, &count) != TARVI_NOT_SUPPORTED ||
            TarviSetISCSIConfig2(1, iface, 2) != TARVI_NOT_SUPPORTED ||
            TarviGetISCSIRuntimeIPCount(NULL, 0) != TARVI_NOT_SUPPORTED ||
            TarviGetISCSIRuntimeIP(NULL, 0, NULL, 0) != TARVI_NOT_SUPPORTED || count != 2) {
            return 29;
        }
    }
    {
        /* The diagnostics before initialisation, and their exported data as C declares it. */
        if (TarviTestLoopBackEx(1, 0) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviSuspendDriverEx(1) != TARVI_TARVI_NOT_INITIALIZED) {
            return 30;
        }
        /* The length variable counts bytes, not array elements, since it equals sizeof. Taking
           sizeof here also requires the header to declare the array with its full bound. */
        if (cpu_tst_code_len != 8812 || sizeof cpu_tst_code != 8812 ||
            cpu_tst_code_len_GM != sizeof cpu_tst_code_GM || cpu_tst_code[0] != 0x45901011u ||
            cpu_tst_code_8327[3] != 0x00010000u ||
            strcmp(ERR_FW_NOT_LOADED, "Firmware is not loaded.") != 0) {
            return 31;
        }
    }
    {
        /* The LLDP and DCBX records: a version 1 DCBX record may be a buffer of its own size. */
        TV_LLDP_PARAMS lldp;
        TV_DCBX_PARAMS dcbx;
        memset(&lldp, 0, sizeof lldp);
        memset(&dcbx, 0, sizeof dcbx);
        lldp.version = 2;
        dcbx.version = 4;
        /* The counters start at 2256 and source at 2284, which leaves 28 bytes between the two
           offsets and 4 from source to the end at 2288. */
        if (sizeof lldp != 648 || sizeof dcbx != 2288 ||
            (const char *)dcbx.driver_counters - (const char *)&dcbx != 2256 ||
            (const char *)&dcbx.source - (const char *)&dcbx != 2284) {
            return 33;
        }
        if (TarviGetLldpParams(1, &lldp) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetDcbxParams(1, &dcbx) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviGetDcbxCfgParams(1, &dcbx) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviSetDcbxCfgParams(1, &dcbx) != TARVI_TARVI_NOT_INITIALIZED ||
            TarviCommitDcbxCfgParams(1, NULL) != TARVI_INVALID_PARAMETER) {
            return 34;
        }
    }
    /* Reached only when every check above has passed, so this line and exit code 0 go together. */
    puts("c host ok");
    return 0;
}
