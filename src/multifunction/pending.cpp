// Family 4 routines that the callers reach before the family's own code is here: each answers
// 36 and changes nothing.
#include "multifunction/family_routines.h"

// Replaced by the family 4 run-time information.
u32 Read8364QmdDrvInfo(ADAPTER* /*adapter*/) { return TARVI_NOT_SUPPORTED_NIC; }

// Replaced by the family 4 run-time information.
u32 W50GetVTRLNicInfo(TV_VTRL_NIC_INFO_EX* /*info*/, ADAPTER* /*adapter*/, u32 /*reserved*/) {
    return TARVI_NOT_SUPPORTED_NIC;
}
