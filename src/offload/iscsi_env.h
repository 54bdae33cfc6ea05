// The host's iSCSI environment: which distribution runs, where its iface files live and what
// the installed initiator tools understand. Probed at every library initialisation.
#pragma once

#include "frame/types.h"
#include "tarvi.h"

constexpr u32 DISTRO_OTHER = 0;
constexpr u32 DISTRO_REDHAT = 1;
constexpr u32 DISTRO_SUSE = 2;

static_assert(sizeof(PLATFORM_INFO) == 32);

// s_PlatformInfo (tarvi.h) is zero until the first probe and written only by InitISCSIEnv.

// Fills s_PlatformInfo; 1 on Red Hat and SuSE, else 0 with no iface directory (the other
// fields keep what they held). The caller keeps the answer in s_initISISCEvn.
u32 InitISCSIEnv();
