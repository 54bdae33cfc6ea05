// The host's iSCSI environment: which distribution runs, where its iface files live and what
// the installed initiator tools understand. Probed at every library initialisation.
#pragma once

#include "frame/types.h"

constexpr u32 DISTRO_OTHER = 0;
constexpr u32 DISTRO_REDHAT = 1;
constexpr u32 DISTRO_SUSE = 2;

struct PLATFORM_INFO {
    u32 distro;              // DISTRO_*
    u32 os_major;
    u32 os_minor;            // minor version (Red Hat) or patch level (SuSE)
    u32 iface_ext_keys;      // iface files carry vlan_id, iface_num, initiatorname, subnet_mask
    u32 ipaddr_with_prefix;  // iface.ipaddress holds "address/prefix"
    u32 reserved;
    const char* iface_dir;   // nullptr when the environment is unknown
};
static_assert(sizeof(PLATFORM_INFO) == 32);

// Zero until the first probe; written only by InitISCSIEnv.
extern PLATFORM_INFO s_PlatformInfo;

// Fills s_PlatformInfo; 1 on Red Hat and SuSE, else 0 with no iface directory (the other
// fields keep what they held). The caller keeps the answer in s_initISISCEvn.
int InitISCSIEnv();
