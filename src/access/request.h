// Requests to an adapter's kernel driver on Linux sockets.
#pragma once

#include <linux/mii.h>
#include <net/if.h>

#include <cstring>

#include "frame/ioctl.h"
#include "frame/types.h"

struct ADAPTER;

// A zeroed interface request named after the adapter, the name cut to the field as the driver
// sees it.
struct ifreq AdapterRequest(const ADAPTER* adapter);

// Host-order words at byte offsets of the 40-byte interface request, where the legacy driver's
// private request block lies (its command word at PRIVATE_COMMAND_AT).
constexpr size_t PRIVATE_COMMAND_AT = 16;
constexpr u32 SIOC_PRIVATE_REQUEST = 0x89F7;  // SIOCDEVPRIVATE + 7: the private request
void PutRequestWord(struct ifreq& ifr, size_t at, u32 value);
u32 GetRequestWord(const struct ifreq& ifr, size_t at);

// Sends a request, filled in by the caller (name and data), on the adapter record's own socket,
// with the name retry. Status 0, 15 (driver not installed) or 28 (socket or request failure);
// error is set to 0 first and receives the errno of a failed socket or request.
[[nodiscard]] u32 DoNicIOCTL(ADAPTER* adapter, u32 request, struct ifreq* ifr, u32* error);

// The permanent address into adapter.permanent_mac_addr, as 12 upper-case hexadecimal digits.
[[nodiscard]] u32 EthtoolGetPermAddr(ADAPTER* adapter);

// Commands of the legacy driver's private request (SIOCDEVPRIVATE + 7).
constexpr u32 DRV_CMD_SUSPEND = 6;
constexpr u32 DRV_CMD_RESUME = 7;
constexpr u32 DRV_CMD_MAC_LOOPBACK_ON = 12;
constexpr u32 DRV_CMD_MAC_LOOPBACK_OFF = 13;
constexpr u32 DRV_CMD_PHY_LOOPBACK_ON = 14;
constexpr u32 DRV_CMD_PHY_LOOPBACK_OFF = 15;
constexpr u32 DRV_CMD_INTERRUPT_TEST = 16;
constexpr u32 DRV_CMD_EXT_LOOPBACK_ON = 20;
constexpr u32 DRV_CMD_EXT_LOOPBACK_OFF = 21;
constexpr u32 DRV_CMD_LOOPBACK_TEST = 37;

// 1 on success (on the ethtool path without any request), 0 on failure.
int SuspendDrv(ADAPTER* adapter);
int ResumeDrv(ADAPTER* adapter);
// A loopback command; the argument (speed in Mb/s) is sent with command 20 only.
[[nodiscard]] u32 SetLoopback(ADAPTER* adapter, u32 command, u32 argument);
// 0 when the driver reports a passed interrupt test, 68 when it reports a failed one.
[[nodiscard]] u32 TestDrvInt(ADAPTER* adapter);
// The driver's loopback test: type 1 MAC, 2 PHY, 4 external; speed code 0, or 1-3 for external.
[[nodiscard]] u32 DoNicLpbkTest(ADAPTER* adapter, u32 type, u32 speed);

// The MII block lies in the request data of the interface request.
inline mii_ioctl_data GetMii(const struct ifreq& ifr) {
    mii_ioctl_data mii;
    std::memcpy(&mii, &ifr.ifr_ifru, sizeof mii);
    return mii;
}

inline void PutMii(struct ifreq& ifr, const mii_ioctl_data& mii) {
    std::memcpy(&ifr.ifr_ifru, &mii, sizeof mii);
}
