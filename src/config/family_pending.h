// The answer of a family 4 or 5 routine that this build does not carry yet: 36, logged with the
// caller and the routine's name, nothing read or written.
#pragma once

#include "frame/adapter.h"

inline u32 FamilyRoutineMissing(const char* fn, const char* routine) {
    LogMsg(TARVI_LOG_DEBUG, "%s() %s() is not available in this build\r\n", fn, routine);
    return TARVI_NOT_SUPPORTED_NIC;
}
