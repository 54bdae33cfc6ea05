// Host IP configuration probes: IPv4 address, netmask and gateway, IPv6 address and gateway.
#pragma once

#include "frame/adapter.h"

int GetIpMask(const char* name, char* ip_text, char* mask_text);
int GetGatewayAddr(const char* name, char* gateway_text);
void MaskIPv6Prefix(const u8* address, u32 prefix_length, u8* result);
int GetGatewayAddr6(const char* name, IPV6_GATEWAY_INFO* gateway, const IPV6_ADDR_INFO* address_info);
int IsBetterIPv6Scope(u32 best_scope, u32 scope);
int GetBestIPv6Addr(const char* name, IPV6_ADDR_INFO* address_info);
int GetDHCPv6Info(IPV6_ADDR_INFO* address_info);
int IsNICEnabled(const ADAPTER* adapter);
int ReadTcpipInfoNET(ADAPTER* adapter);
int ReadTcpipInfo();
