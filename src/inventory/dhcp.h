// DHCP lease probes: whether an interface's address comes from a running lease, and whether the
// distribution configures the interface for DHCP.
#pragma once

#include <cstdint>

#include "frame/adapter.h"

// Kinds of lease files.
constexpr u32 DHCP_SOURCE_DHCLIENT = 0;  // ISC dhclient lease file
constexpr u32 DHCP_SOURCE_DHCPCD = 1;    // dhcpcd information file

// One place where a DHCP client keeps its leases; "%s" stands for the interface name.
struct DHCP_LEASE_SOURCE {
    u32 kind;
    const char* pattern;
};

// Searched in this order.
inline constexpr DHCP_LEASE_SOURCE dhcp_lease_sources[] = {
    {DHCP_SOURCE_DHCLIENT, "/var/lib/dhcp/dhclient.leases"},
    {DHCP_SOURCE_DHCLIENT, "/var/lib/dhcp/dhclient-%s.leases"},
    {DHCP_SOURCE_DHCLIENT, "/var/lib/dhclient/dhclient-%s.leases"},
    {DHCP_SOURCE_DHCPCD, "/var/lib/dhcpcd/dhcpcd-%s.info"},
    // Where Debian's interface scripts have dhclient keep an interface's leases.
    {DHCP_SOURCE_DHCLIENT, "/var/lib/dhcp/dhclient.%s.leases"},
};

// Days of a common year before month i + 2; the last entry is never used.
inline constexpr u32 cumulative_days[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0};

// Marks of the lease under construction.
constexpr u32 LEASE_INTERFACE = 0x1;
constexpr u32 LEASE_ADDRESS = 0x2;
constexpr u32 LEASE_TIME = 0x4;
constexpr u32 LEASE_START = 0x8;

struct DHCP_LEASE {
    std::int64_t end;  // seconds since 1970-01-01 UTC
    u32 marks;
};

// The end of a dhclient lease from the date and time of its "expire" line, taken as UTC;
// false when the month is outside 1 to 12. Exact for the years 1970 to 2099.
bool DhclientExpireTime(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second,
                        u32* end);

// 1 when a DHCP lease for the interface and this IPv4 address text ends in the future, else 0.
// In a dhclient lease file the interface's last lease block is its lease, as the client takes
// it: a renewal or a release appends a block that replaces the earlier ones.
int IsUsingDHCP(const char* name, const char* ip_text);
