// Families 4 and 5 that the callers reach before their own code is here: each routine answers
// 36 and changes nothing.
#include "multifunction/family_routines.h"

// Replaced by the family 5 port identity.
u32 Identify83620Port(ADAPTER* /*adapter*/) { return TARVI_NOT_SUPPORTED_NIC; }

// Replaced by the family 4 run-time information.
u32 Read8364QmdDrvInfo(ADAPTER* /*adapter*/) { return TARVI_NOT_SUPPORTED_NIC; }

// Replaced by the family 5 run-time information.
u32 ReadW62QmdDrvInfo(TV_VTRL_NIC_INFO_EX* /*info*/, ADAPTER* /*adapter*/, u32 /*reserved*/) {
    return TARVI_NOT_SUPPORTED_NIC;
}

// Replaced by the family 4 run-time information.
u32 W50GetVTRLNicInfo(TV_VTRL_NIC_INFO_EX* /*info*/, ADAPTER* /*adapter*/, u32 /*reserved*/) {
    return TARVI_NOT_SUPPORTED_NIC;
}
