// The host's network interface list: the physical interfaces with their addresses.
#pragma once

#include <net/if.h>

#include "access/interface.h"
#include "frame/types.h"
#include "tarvi.h"

// One listed host interface, in the order of /proc/net/dev.
struct IFI_INFO {
    char ifi_name[16];
    u8 ifi_haddr[8];
    u16 ifi_flags;
    u16 ifi_alias;
    u32 ifi_mtu;
    u32 ifi_metric;
    char ifi_ipaddr[20];
    char ifi_netmask[20];
    char ifi_gateway[20];
    char ifi_brdaddr[20];
    char ifi_dstaddr[20];
    IPV6_ADDR_INFO ifi_ipv6;
    IPV6_GATEWAY_INFO ifi_ipv6_gw;
    IFI_INFO* ifi_next;
};

// A new record from one request entry, which the requests use as scratch space.
IFI_INFO* InitIfiInfo(int fd, struct ifreq* entry, u16 flags, u16 alias);
int IsVMwareESX();
// is_physical 1 when the interface belongs to a PCI device; 0 when its directory cannot be listed.
int CheckPhyNetDevice(const char* name, u32* is_physical);
// The physical, non-loopback, non-master interfaces of the family in /proc/net/dev order.
IFI_INFO* GetIfiInfo(int family, int doaliases);
IFI_INFO* GetAllNetInfo();
void FreeIfiInfo(IFI_INFO* head);
