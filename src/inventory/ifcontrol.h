// Interface control: switching an adapter's interface off, on or through a restart, by its
// IFF_UP flag or, when it carries a gateway route, by NetworkManager or the distribution's
// ifdown/ifup so that its routes come back.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"

// nm_state: how the interface was taken down.
constexpr u32 NM_STATE_NONE = 0;
constexpr u32 NM_STATE_IFDOWN = 1;
constexpr u32 NM_STATE_NM_DISCONNECT = 2;

// gateway_route = 1 when /proc/net/route lists an up route with a gateway through the interface.
// Answers 1, or 0 when the file cannot be read (gateway_route is then 0).
int checkGatewayRoute(const char* name, u32* gateway_route);

// The NetworkManager probes: 0, or 201 when their command failed.
[[nodiscard]] u32 IsNmcliAvailable(u8* available);
[[nodiscard]] u32 IsNetworkManagerRunning(u8* running);
// 201 also when the device's state is none of disconnected, connected and unmanaged.
[[nodiscard]] u32 IfaceControlledByNM(const ADAPTER* adapter, u8* controlled);
// Stores the interface's connection UUID in nm_con_uuid.
[[nodiscard]] u32 GetConUuidFromNetworkManager(ADAPTER* adapter);
[[nodiscard]] u32 DisconDevFromNetworkManager(const ADAPTER* adapter);
// Waits (5 tries, 2 s apart) until NetworkManager no longer reports the device unavailable.
[[nodiscard]] u32 DevIsAvailForNetworkManager(const ADAPTER* adapter);

// Takes the interface down, and brings it back the way it went down; fd is an AF_INET datagram
// socket for the flag requests. 0, or 201. The bring-down sets nm_state; the bring-up leaves it.
[[nodiscard]] u32 BringDownConnection(ADAPTER* adapter, int fd);
[[nodiscard]] u32 BringUpConnection(ADAPTER* adapter, int fd);
