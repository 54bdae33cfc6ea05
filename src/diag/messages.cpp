// Texts that hosts show for the diagnostics' failures; the library itself does not use them.
#include "tarvi.h"

extern "C" {
const char* const ERR_UNABLE_TO_SUSPEND_DRIVER = "Unable to suspend the driver.";
const char* const ERR_DRIVER_NOT_SUSPENDED = "Driver is not in a suspend state.";
const char* const ERR_UNABLE_TO_RESUME_DRIVER = "Unable to resume the driver.";
const char* const ERR_DIAG_NOT_INIT = "No diagnostic access right.";
const char* const ERR_FW_NOT_LOADED = "Firmware is not loaded.";
}
