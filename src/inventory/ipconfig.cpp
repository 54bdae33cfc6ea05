// Host IP configuration probes: the IPv4 texts from ifconfig, netstat and interface requests,
// the IPv6 address and gateway from procfs, the DHCPv6 client's leases, and the exported query.
#include "inventory/ipconfig.h"

#include <arpa/inet.h>
#include <glob.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/frames.h"
#include "frame/hostcmd.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "inventory/dhcp.h"
#include "inventory/ifi.h"
#include "offload/child_state.h"
#include "platform/platform.h"

namespace {

constexpr const char* kIfInet6 = "/proc/net/if_inet6";
constexpr const char* kIpv6Route = "/proc/net/ipv6_route";
constexpr const char* kDhcpv6Leases = "/var/lib/dhcpv6/client6[._]leases*";
constexpr size_t kWorkSize = 512;
constexpr size_t kTextSize = 256;      // the IPv4 texts of GetIpMask
constexpr size_t kGatewaySize = 20;    // at most 19 characters
constexpr u32 kScopeHost = 0x10;       // also: no address found yet
constexpr u32 kOriginDhcp = 3;
constexpr u32 kQueryRoom = 256;        // what a NULL-buffer query answers

// A hexadecimal field of 1 to max_digits digits after optional blanks, as "%0Nx" reads it.
bool HexField(std::string_view& p, size_t max_digits, u32& value) {
    return ScanNumber(p, value, 16, max_digits);
}

// Sixteen address bytes written as 32 hexadecimal digits.
bool HexAddress(std::string_view& p, u8 (&bytes)[16]) {
    for (u8& b : bytes) {
        u32 v = 0;
        if (!HexField(p, 2, v)) return false;
        b = static_cast<u8>(v);
    }
    return true;
}

// The word after the first occurrence of tag in the output ("tag%s"); false when there is none.
bool WordAfter(std::string_view output, std::string_view tag, char* out) {
    size_t at = output.find(tag);
    if (at == std::string_view::npos) return false;
    std::string_view rest = output.substr(at + tag.size());
    std::string_view word;
    if (!TakeWord(rest, word)) return false;
    CopyText(std::span<char>(out, kTextSize), word);
    return true;
}

// Runs the command with its output read from a pipe. Logs "<fn>: popen() failed.\n" when it
// gets no output.
FILE* OpenOutput(const char* fn, const std::string& command) {
    FILE* fp = plat::popen(command.c_str(), "r");
    if (fp == nullptr) LogMsg(TARVI_LOG_INFO, "%s: popen() failed.\n", fn);
    return fp;
}

// Closes what OpenOutput opened; 256 (a command that exited with 1) is an accepted close.
void CloseOutput(const char* fn, FILE* fp) {
    int ret = DrainAndClose(fp);
    if (ret != 0 && ret != 256) LogMsg(TARVI_LOG_INFO, "%s: pclose() failed.\n", fn);
}

// One line of /proc/net/if_inet6.
struct Inet6Line {
    u8 address[16];
    u32 prefix_length;
    u32 scope;
    u32 flags;
    std::string_view name;
};

bool ParseInet6Line(std::string_view p, Inet6Line& l) {
    u32 index = 0;
    // The kernel writes the interface index with "%02x": it grows past two digits.
    return HexAddress(p, l.address) && HexField(p, 8, index) && HexField(p, 2, l.prefix_length) &&
           HexField(p, 2, l.scope) && HexField(p, 2, l.flags) && TakeWord(p, l.name);
}

// One line of /proc/net/ipv6_route.
struct Route6Line {
    u8 destination[16];
    u32 destination_length;
    u8 source[16];
    u32 source_length;
    u8 next_hop[16];
    u32 metric, refcnt, use, flags;
    std::string_view name;
};

bool ParseRoute6Line(std::string_view p, Route6Line& l) {
    return HexAddress(p, l.destination) && HexField(p, 2, l.destination_length) &&
           HexAddress(p, l.source) && HexField(p, 2, l.source_length) &&
           HexAddress(p, l.next_hop) && HexField(p, 8, l.metric) && HexField(p, 8, l.refcnt) &&
           HexField(p, 8, l.use) && HexField(p, 8, l.flags) && TakeWord(p, l.name);
}

// dad_state of an address from its own flags; a later rule overrides an earlier one, and flags
// that none names give 0. An address chosen earlier from another line leaves nothing behind.
u32 DadState(u32 flags) {
    u32 state = 0;
    if (flags & 0x90) state = 4;  // home address, permanent
    if (flags & 0x20) state = 3;  // deprecated
    if (flags & 0x41) state = 1;  // tentative, temporary
    if (flags & 0x08) state = 2;  // duplicate address detection failed
    if (flags & 0x02) state = 0;  // no duplicate address detection
    return state;
}

// The DHCPv6 lease block being read.
struct Lease6 {
    unsigned long start_date;
    unsigned long valid_lifetime;
    unsigned long preferred_lifetime;
    unsigned long rebind_time;
};

// "lease %[^/]/%lu" naming the record's address and prefix length.
bool OpensLeaseOf(std::string_view p, const IPV6_ADDR_INFO& info) {
    std::string_view address;
    unsigned long prefix = 0;
    if (p.substr(0, 5) != "lease") return false;
    p.remove_prefix(5);
    SkipBlanks(p);
    if (!TakeUntil(p, "/", address) || !Expect(p, '/') || !ScanNumber(p, prefix)) return false;
    in6_addr parsed{};
    if (inet_pton(AF_INET6, std::string(address).c_str(), &parsed) != 1) return false;
    return std::memcmp(&parsed, &info.address.sin6_addr, sizeof parsed) == 0 &&
           prefix == info.prefix_length;
}

// " %[^:]: %lu" inside a lease block.
void LeaseValue(std::string_view p, Lease6& lease) {
    std::string_view key;
    unsigned long value = 0;
    SkipBlanks(p);
    if (!TakeUntil(p, ":", key) || !Expect(p, ':') || !ScanNumber(p, value)) return;
    if (key == "start date") lease.start_date = value;
    else if (key == "ValidLifeTime") lease.valid_lifetime = value;
    else if (key == "PreferredLifeTime") lease.preferred_lifetime = value;
    else if (key == "RebindTime") lease.rebind_time = value;
}

void ReadLeases6(FILE* f, IPV6_ADDR_INFO* info, std::int64_t& newest) {
    Lease6 lease{};
    bool in_block = false;
    std::string line;
    while (ReadLine(f, line)) {
        if (!in_block) {
            if (OpensLeaseOf(line, *info)) {
                in_block = true;
                lease = {};
            }
            continue;
        }
        if (line.front() == '}') {
            in_block = false;
            if (static_cast<std::int64_t>(lease.start_date) > newest) {
                newest = static_cast<std::int64_t>(lease.start_date);
                info->prefix_origin = kOriginDhcp;
                info->suffix_origin = kOriginDhcp;
                info->valid_lifetime = static_cast<u32>(lease.valid_lifetime);
                info->preferred_lifetime = static_cast<u32>(lease.preferred_lifetime);
                info->rebind_time = static_cast<u32>(lease.rebind_time);
            }
            continue;
        }
        LeaseValue(line, lease);
    }
}

// The address of a request entry as dotted text; "0.0.0.0" for an entry that stayed zero.
void EntryAddress(const struct ifreq& entry, char* out, size_t size) {
    sockaddr_in sin{};
    std::memcpy(&sin, &entry.ifr_addr, sizeof sin);
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    (void)inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    CopyText(std::span<char>(out, size), text);
}

bool IsFamily245(u32 nic_type) {
    return nic_type == NIC_TYPE_8311 || nic_type == NIC_TYPE_8364 || nic_type == NIC_TYPE_83620;
}

}  // namespace

int GetIpMask(const char* name, char* ip_text, char* mask_text) {
    // A name that could change the command line runs nothing: as a command without output.
    if (!IsSafeCommandName(name)) return 0;
    const std::string command = std::string("ifconfig ") + name;
    FILE* fp = OpenOutput("GetIpMask", command);
    if (fp == nullptr) return 0;

    char work[kWorkSize] = {};
    const size_t n = std::fread(work, 1, sizeof work - 1, fp);
    if (n > 0) {
        const std::string_view output(work, std::strlen(work));
        (void)WordAfter(output, "addr:", ip_text);
        (void)WordAfter(output, "Mask:", mask_text);
        LogMsg(TARVI_LOG_INFO, "the_ip %s the_mask %s\n", ip_text, mask_text);
    }
    CloseOutput("GetIpMask", fp);
    return 0;
}

int GetGatewayAddr(const char* name, char* gateway_text) {
    if (!IsSafeCommandName(name)) return -1;
    const std::string command = std::string("netstat -nr | grep ") + name;
    FILE* fp = OpenOutput("GetGatewayAddr", command);
    if (fp == nullptr) return -1;

    int result = -1;
    char line[kWorkSize];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        // destination, gateway, netmask, flags, ..., and the interface last. grep selects any
        // line that holds the name; only a route of this interface counts (eth1 is not eth10).
        if (!FieldIs(line, -1, name)) continue;
        std::string_view p = line;
        std::string_view words[4];
        int count = 0;
        while (count < 4 && TakeWord(p, words[count])) ++count;
        if (count >= 2) CopyText(std::span<char>(gateway_text, kGatewaySize), words[1]);
        if (count == 4 && words[3].find('G') != std::string_view::npos) {
            result = 0;
            break;
        }
    }
    CloseOutput("GetGatewayAddr", fp);
    return result;
}

void MaskIPv6Prefix(const u8* address, u32 prefix_length, u8* result) {
    std::memcpy(result, address, 16);
    for (u32 i = 0; i < 16; ++i) {
        if (8 * i >= prefix_length) {
            result[i] = 0;
        } else if (prefix_length < 8 * (i + 1)) {
            const u32 cleared = 8 * (i + 1) - prefix_length;
            result[i] = static_cast<u8>(result[i] & (0xFFu << cleared));
        }
    }
}

int GetGatewayAddr6(const char* name, IPV6_GATEWAY_INFO* gateway, const IPV6_ADDR_INFO* address_info) {
    std::memset(gateway, 0, sizeof *gateway);
    u32 best = 129;
    UniqueFile f(plat::fopen(kIpv6Route, "r"));
    if (f.get() == nullptr) return -1;

    u8 own[16];
    MaskIPv6Prefix(address_info->address.sin6_addr.s6_addr, address_info->prefix_length, own);
    std::string line;
    while (ReadLine(f.get(), line)) {
        Route6Line r{};
        if (!ParseRoute6Line(line, r)) continue;
        if (r.name != name || (r.flags & RTF_GATEWAY) == 0 || r.destination_length > best) continue;
        u8 hop[16];
        MaskIPv6Prefix(r.next_hop, address_info->prefix_length, hop);
        if (std::memcmp(hop, own, sizeof own) != 0) continue;
        gateway->valid = 1;
        gateway->address.sin6_family = AF_INET6;
        std::memcpy(gateway->address.sin6_addr.s6_addr, r.next_hop, 16);
        best = r.destination_length;
    }
    return gateway->valid ? 0 : -1;
}

int IsBetterIPv6Scope(u32 best_scope, u32 scope) {
    switch (best_scope) {
    case 0x00: return 0;
    case 0x10: return 1;
    case 0x20: return scope != 0x10 ? 1 : 0;
    case 0x40: return scope == 0x00 ? 1 : 0;
    case 0x80: return (scope != 0x10 && scope != 0x20) ? 1 : 0;
    default: return (scope != 0x10 && scope != 0x20 && scope != 0x80) ? 1 : 0;
    }
}

int GetBestIPv6Addr(const char* name, IPV6_ADDR_INFO* address_info) {
    std::memset(address_info, 0, sizeof *address_info);
    u32 best = kScopeHost;
    UniqueFile f(plat::fopen(kIfInet6, "r"));
    if (f.get() == nullptr) return -1;

    std::string line;
    while (ReadLine(f.get(), line)) {
        Inet6Line l{};
        if (!ParseInet6Line(line, l)) continue;
        if (l.name != name || !IsBetterIPv6Scope(best, l.scope)) continue;
        address_info->prefix_length = static_cast<u8>(l.prefix_length);
        address_info->address.sin6_family = AF_INET6;
        std::memcpy(address_info->address.sin6_addr.s6_addr, l.address, 16);
        best = l.scope;
        address_info->dad_state = DadState(l.flags);
    }
    address_info->valid = best != kScopeHost ? 1 : 0;
    f.reset();
    if (!address_info->valid) return -1;
    return GetDHCPv6Info(address_info);
}

int GetDHCPv6Info(IPV6_ADDR_INFO* address_info) {
    GlobResult files;
    const int rc = plat::glob(kDhcpv6Leases, GLOB_NOSORT, files.get());
    if (rc == GLOB_NOMATCH) return 0;
    if (rc != 0) return -1;
    std::int64_t newest = 0;
    for (size_t i = 0; i < files.get()->gl_pathc; ++i) {
        UniqueFile f(plat::fopen(files.get()->gl_pathv[i], "r"));
        if (f.get() != nullptr) ReadLeases6(f.get(), address_info, newest);
    }
    return 0;
}

int IsNICEnabled(const ADAPTER* adapter) {
    const u32 nic_type = adapter->adapter.nic_type;
    if (IsFamily245(nic_type)) {
        u32 up = 0;
        (void)GetIfconfigInfo(adapter->service_name, &up);
        return up != 0 ? 1 : 0;
    }
    if (nic_type == NIC_TYPE_ISCSI) return IscsiDevBound(adapter);
    if (nic_type == NIC_TYPE_FCOE) return FcoeDeviceOnLine(adapter);
    return 0;
}

int ReadTcpipInfoNET(ADAPTER* adapter) {
    int result = 1;
    TV_PHY_NIC_INFO& info = adapter->adapter;
    info.dhcp_enabled = static_cast<u32>(IsUsingDHCP(adapter->service_name, info.ip_address));
    LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: IsUsingDHCP return %u\r\n", info.dhcp_enabled);

    UniqueFd sock = OpenRequestSocket();
    if (sock.get() < 0) return 0;

    struct ifreq entry {};
    CopyText(entry.ifr_name, adapter->service_name);
    LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: ifr_name = %s\r\n", entry.ifr_name);
    (void)Ioctl(sock.get(), SIOCGIFADDR, &entry, "ReadTcpipInfoNET");
    EntryAddress(entry, info.ip_address, sizeof info.ip_address);
    LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: ip_addr = %s\r\n", info.ip_address);

    // A failed netmask request must not leave the address in the mask's place.
    std::memset(&entry.ifr_addr, 0, sizeof entry.ifr_addr);
    (void)Ioctl(sock.get(), SIOCGIFNETMASK, &entry, "ReadTcpipInfoNET");
    EntryAddress(entry, info.subnet_mask, sizeof info.subnet_mask);
    LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: subnet_mask = %s\r\n", info.subnet_mask);

    // A gateway that is no longer listed must not survive the refresh.
    info.default_gateway[0] = '\0';
    if (int ret = GetGatewayAddr(adapter->service_name, info.default_gateway); ret < 0) {
        LogMsg(TARVI_LOG_INFO, "GetGatewayAddr(%s) ret=%d\n", adapter->service_name, ret);
        result = 0;
    }
    LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: default_gateway = %s\r\n", info.default_gateway);

    if (int ret = GetBestIPv6Addr(adapter->service_name, &adapter->ipv6_addr); ret < 0) {
        LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: GetBestIPv6Addr(%s) iRet = %d\n",
               adapter->service_name, ret);
        result = 0;
    }
    if (int ret = GetGatewayAddr6(adapter->service_name, &adapter->ipv6_gateway, &adapter->ipv6_addr);
        ret < 0) {
        LogMsg(TARVI_LOG_INFO, "ReadTcpipInfoNET: GetGatewayAddr6(%s) iRet = %d\n",
               adapter->service_name, ret);
        result = 0;
    }
    return result;
}

int ReadTcpipInfo() {
    // The walk holds the library lock so that no refresh or uninitialisation frees a record
    // under it.
    ApiLock lock;
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (IsFamily245(a->adapter.nic_type)) (void)ReadTcpipInfoNET(a);
    }
    return 1;
}

extern "C" TARVI_API uint32_t TarviGetIpAddrInfo(uint32_t handle, uint32_t type, char* buffer,
                                                 uint32_t* length) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetIpAddrInfo()\r\n");
    ADAPTER copy;
    {
        ApiLock lock;
        if (TarviIsInitialized() != TARVI_OK) {
            lock.release();
            LogMsg(TARVI_LOG_DEBUG, "TarviGetIpAddrInfo() return TARVI_TARVI_NOT_INITIALIZED\r\n");
            return TARVI_TARVI_NOT_INITIALIZED;
        }
        if (FindAdapter(handle, tarvi.phy_list.head, &copy) == nullptr &&
            FindAdapter(handle, tarvi.aux_list.head, &copy) == nullptr) {
            lock.release();
            LogMsg(TARVI_LOG_DEBUG, "TarviGetIpAddrInfo() invalid adapter handle\r\n");
            return TARVI_INVALID_HANDLE;
        }
    }
    if (length == nullptr) {
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo(): NULL pointer\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        *length = kQueryRoom;
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo() required %u bytes\r\n", *length);
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo() return TARVI_OK\r\n");
        return TARVI_OK;
    }

    char text[kTextSize] = {};
    const char* name = copy.service_name;
    if (type == 0 || type == 1) {
        char ip[kTextSize] = {};
        char mask[kTextSize] = {};
        (void)GetIpMask(name, ip, mask);
        if (type == 0) {
            LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo: IPv4 address = %s\n", ip);
            CopyText(text, ip);
        } else {
            LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo: Subnet Mask = %s\n", mask);
            CopyText(text, mask);
        }
    } else if (type == 2) {
        (void)GetGatewayAddr(name, text);
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo: Gateway address = %s\n", text);
    } else {
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo(): invalid type\r\n");
        return TARVI_INVALID_PARAMETER;
    }

    // Nothing is written past the caller's room: a text that does not fit answers the room
    // it needs, its terminating zero included.
    const u32 n = static_cast<u32>(std::strlen(text));
    if (n >= *length) {
        *length = n + 1;
        LogMsg(TARVI_LOG_INFO, "TarviGetIpAddrInfo() required %u bytes\r\n", *length);
        return TARVI_BUFSHORT;
    }
    std::memcpy(buffer, text, n + 1);
    *length = n;
    return TARVI_OK;
}
