// Host IP configuration probes: IPv4 address, netmask and gateway, IPv6 address and gateway.
#pragma once

#include "frame/adapter.h"

// The texts ifconfig prints after "addr:" and "Mask:" into two buffers of 256 bytes each; a
// text that is not printed leaves its buffer as it was. Answers 0.
int GetIpMask(const char* name, char* ip_text, char* mask_text);
// The gateway of the interface's first route with 'G' in its flags (at most 19 characters into
// a buffer of 20): 0, or -1 when no such route was listed.
int GetGatewayAddr(const char* name, char* gateway_text);
// The 16-byte address with every bit after the first prefix_length bits cleared.
void MaskIPv6Prefix(const u8* address, u32 prefix_length, u8* result);
// The IPv6 gateway of the interface from the kernel's IPv6 routes: 0, or -1 when none.
int GetGatewayAddr6(const char* name, IPV6_GATEWAY_INFO* gateway, const IPV6_ADDR_INFO* address_info);
// 1 when an address of scope replaces the best one so far, of best_scope.
int IsBetterIPv6Scope(u32 best_scope, u32 scope);
// The interface's preferred IPv6 address with its DHCPv6 lease data: -1 when there is none.
int GetBestIPv6Addr(const char* name, IPV6_ADDR_INFO* address_info);
// Adds the data of the newest DHCPv6 lease of the address: 0, or -1 when the lease files
// cannot be searched.
int GetDHCPv6Info(IPV6_ADDR_INFO* address_info);
// 1 when the adapter is enabled: its interface is up, or its offload device is bound/online.
int IsNICEnabled(const ADAPTER* adapter);
// Refreshes the record's DHCP flag, IPv4 texts and IPv6 records: 1 when every probe found its
// value, else 0.
int ReadTcpipInfoNET(ADAPTER* adapter);
// ReadTcpipInfoNET for every listed adapter of families 2, 4 and 5; answers 1.
int ReadTcpipInfo();
