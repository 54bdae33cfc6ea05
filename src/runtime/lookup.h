// The handle lookup of the run-time API's frame C functions, with each function's own texts.
#pragma once

#include "frame/adapter.h"
#include "frame/frames.h"
#include "frame/types.h"

// Under the library lock: 39 when the library is not initialised (not_initialised logged), 4
// when the handle is in none of the named lists (invalid_handle logged); else the record is
// copied into copy and *live, when given, points at the listed record. The lock is released
// before the answer.
[[nodiscard]] u32 LookupAdapter(u32 handle, u32 lists, ADAPTER* copy, ADAPTER** live,
                                const char* not_initialised, const char* invalid_handle);

// Frame L: under the library lock, 39 when the library is not initialised (not_initialised
// logged), else 0.
[[nodiscard]] u32 CheckInitialised(const char* not_initialised);
