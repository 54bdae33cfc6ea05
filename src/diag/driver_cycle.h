// Taking a family 2 adapter's driver out of service and back, with the wait for the ASF
// management firmware that the legacy driver's restart makes. The configuration code, which sits
// below the diagnostics, restarts the driver through these after it changed the firmware's
// enable state.
#pragma once

#include "frame/adapter.h"

// 1 when the ASF firmware is up, disabled, or its words cannot be read (after a 3 s pause);
// 0 when it stayed silent for 1500 polls 1 ms apart.
int WaitFirmwareLoaded(ADAPTER* adapter);

// Ethtool drivers: the interface goes down (0, or the code of the handle lookup or of
// TarviEnableDevice). The legacy driver: its suspend request (61 when refused), then the
// firmware wait (92 when it times out).
[[nodiscard]] u32 K3diagSuspendDrv(ADAPTER* adapter);
// The mirror: the interface up, or the legacy driver's resume request (74 when refused) and the
// firmware wait (92).
[[nodiscard]] u32 K3diagResumeDriver(ADAPTER* adapter);
