// The host's network interface list and the interface-up test.
#include "inventory/ifi.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "access/interface.h"
#include "frame/hostcmd.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "inventory/ipconfig.h"
#include "platform/platform.h"

namespace {

// The kernel starts this table with two heading lines that contain no colon, then writes one line
// per interface with a colon after the name.
constexpr const char* kProcNetDev = "/proc/net/dev";
constexpr const char* kSysClassNet = "/sys/class/net";
constexpr const char* kVmwareRelease = "/etc/vmware-release";

// The IPv4 address of a request entry as dotted text.
template <size_t N>
void AddressText(char (&out)[N], const struct sockaddr& sa) {
    // The copy gives inet_ntop a properly typed sockaddr_in without casting the generic sockaddr.
    // Dotted IPv4 text needs at most 16 bytes with its terminator, so the 20-byte fields of
    // IFI_INFO hold it.
    struct sockaddr_in in {};
    std::memcpy(&in, &sa, sizeof in);
    if (inet_ntop(AF_INET, &in.sin_addr, out, N) == nullptr) out[0] = '\0';
}

// The interface name of one /proc/net/dev line: the first word up to its first colon.
std::string_view DevLineName(std::string_view line) {
    // For "  eth0:1500 12" the blanks go first, the word is "eth0:1500", and the cut at its colon
    // leaves "eth0". The view points into the caller's line buffer, so it is valid only until the
    // next read.
    constexpr std::string_view blanks = " \t\r\n";
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    std::string_view word = line.substr(0, line.find_first_of(blanks));
    size_t colon = word.find(':');
    if (colon == std::string_view::npos) return {};
    return word.substr(0, colon);
}

// A name that can stand for a directory of /sys/class/net: the kernel refuses the others too.
bool IsInterfaceName(const char* name) {
    // The name becomes a path component in CheckPhyNetDevice: a slash or ".." would make it list a
    // different directory.
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

// Returns a zeroed heap record that the caller owns and releases through FreeIfiInfo, or null for
// a null entry or when memory runs out.
IFI_INFO* InitIfiInfo(int fd, struct ifreq* entry, u16 flags, u16 alias) {
    if (entry == nullptr) return nullptr;
    auto* ifi = static_cast<IFI_INFO*>(std::calloc(1, sizeof(IFI_INFO)));
    if (ifi == nullptr) return nullptr;
    std::memcpy(ifi->ifi_name, entry->ifr_name, sizeof ifi->ifi_name);
    ifi->ifi_name[sizeof ifi->ifi_name - 1] = '\0';
    ifi->ifi_flags = flags;
    ifi->ifi_alias = alias;
    // For another family only the name, flags and alias are filled; the texts stay empty and the
    // numbers zero from calloc.
    if (entry->ifr_addr.sa_family != AF_INET) return ifi;

    constexpr const char* tag = "InitIfiInfo";
    AddressText(ifi->ifi_ipaddr, entry->ifr_addr);
    // A refused netmask reads as the zero address, never as the address the entry still holds
    // (an interface without IPv4 shows 0.0.0.0 for both).
    if (Ioctl(fd, SIOCGIFNETMASK, entry, tag) < 0) {
        std::memset(&entry->ifr_netmask, 0, sizeof entry->ifr_netmask);
        entry->ifr_netmask.sa_family = AF_INET;
    }
    AddressText(ifi->ifi_netmask, entry->ifr_netmask);
    // The broadcast and peer addresses are asked for only when the flags announce them; otherwise
    // their texts stay empty.
    if (flags & IFF_BROADCAST) {
        (void)Ioctl(fd, SIOCGIFBRDADDR, entry, tag);
        AddressText(ifi->ifi_brdaddr, entry->ifr_broadaddr);
    }
    if (flags & IFF_POINTOPOINT) {
        (void)Ioctl(fd, SIOCGIFDSTADDR, entry, tag);
        AddressText(ifi->ifi_dstaddr, entry->ifr_dstaddr);
    }

    // A negative result does not imply an empty text: GetGatewayAddr also copies the gateway
    // column of this interface's routes that lack the G flag.
    if (int ret = GetGatewayAddr(ifi->ifi_name, ifi->ifi_gateway); ret < 0) {
        LogMsg(TARVI_LOG_INFO, "GetGatewayAddr(%s) ret=%d\n", ifi->ifi_name, ret);
    }
    // This must come before GetGatewayAddr6, which compares each next hop with this address under
    // its prefix length. With a 64-bit prefix, a hop counts only if its first 64 bits are equal.
    if (int ret = GetBestIPv6Addr(ifi->ifi_name, &ifi->ifi_ipv6); ret < 0) {
        LogMsg(TARVI_LOG_INFO, "GetBestIPv6Addr(%s) ret=%d\n", ifi->ifi_name, ret);
    }
    if (int ret = GetGatewayAddr6(ifi->ifi_name, &ifi->ifi_ipv6_gw, &ifi->ifi_ipv6); ret < 0) {
        LogMsg(TARVI_LOG_INFO, "GetGatewayAddr6(%s) ret=%d\n", ifi->ifi_name, ret);
    }

    // A refused hardware address stays zero: the entry would still hold an IPv4 address.
    if (Ioctl(fd, SIOCGIFHWADDR, entry, tag) >= 0) {
        // Takes the first 8 of the 14 bytes in sa_data; an Ethernet address fills the first six.
        std::memcpy(ifi->ifi_haddr, entry->ifr_hwaddr.sa_data, sizeof ifi->ifi_haddr);
    }
    (void)Ioctl(fd, SIOCGIFMETRIC, entry, tag);
    ifi->ifi_metric = static_cast<u32>(entry->ifr_metric);
    (void)Ioctl(fd, SIOCGIFMTU, entry, tag);
    ifi->ifi_mtu = static_cast<u32>(entry->ifr_mtu);
    return ifi;
}

int IsVMwareESX() {
    UniqueFile f(plat::fopen(kVmwareRelease, "r"));
    if (f.get() == nullptr) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        if (std::strstr(line, "VMware ESX") != nullptr) return 1;
    }
    return 0;
}

// The return value says whether the question could be answered, is_physical holds the answer. A
// virtual interface without a "device" entry gives 1 with is_physical 0, so callers must test
// both.
int CheckPhyNetDevice(const char* name, u32* is_physical) {
    if (is_physical == nullptr) return 0;
    *is_physical = 0;
    if (IsVMwareESX() != 0) {
        *is_physical = 1;  // every interface of such a host counts as physical
        return 1;
    }
    if (!IsInterfaceName(name)) return 0;
    char dir[300];
    std::snprintf(dir, sizeof dir, "%s/%s", kSysClassNet, name);
    SortedListing list(dir);
    const int count = list.count();
    if (count < 0) {
        LogMsg(TARVI_LOG_INFO, "GetIfiInfo: scandir() failed, %s, errno = %d\n", dir, list.error());
        return 0;
    }
    LogMsg(TARVI_LOG_INFO, "GetFileList: Directory %s has %d files\n", dir, count);
    // Only the entry called "device", the link to the underlying bus device, matters. Its modalias
    // begins with the bus name, so "pci:..." counts as physical while "usb:..." or "virtio:..."
    // does not.
    for (int i = count - 1; i >= 0; --i) {
        LogMsg(TARVI_LOG_INFO, "GetFileList: namelist[%d] = %s\n", i, list.name(i));
        if (std::strcmp(list.name(i), "device") != 0) continue;
        char path[320];
        std::snprintf(path, sizeof path, "%s/%s", dir, "device/modalias");
        UniqueFile f(plat::fopen(path, "r"));
        char line[256];
        if (f.get() != nullptr && std::fgets(line, sizeof line, f.get()) != nullptr &&
            std::strstr(line, "pci") != nullptr) {
            *is_physical = 1;
        }
        break;
    }
    return 1;
}

// Walks the kernel's device table, joins each name with its SIOCGIFCONF entry, and filters by
// family, repetition, flags and hardware before building a record. Null can mean a failed step or
// simply that no interface qualified. The caller frees the list.
IFI_INFO* GetIfiInfo(int family, int doaliases) {
    LogMsg(TARVI_LOG_INFO, "GetIfiInfo: enter, family = 0x%x, doaliases = 0x%x\n",
           static_cast<unsigned>(family), static_cast<unsigned>(doaliases));
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetIfiInfo: socket() failed - sockfd=%d\n", sock.get());
        return nullptr;
    }
    IfConfPtr conf(GetIfConf(sock.get()));
    if (conf == nullptr) {
        LogMsg(TARVI_LOG_INFO, "GetIfiInfo: GetIfConf() returned NULL\n");
        return nullptr;
    }

    char command[128];
    // Filtering on the colon drops the heading lines, which have none.
    std::snprintf(command, sizeof command, "grep %c %s", ':', kProcNetDev);
    FILE* out = plat::popen(command, "r");
    if (out == nullptr) {
        LogMsg(TARVI_LOG_INFO, "GetIfiInfo: popen() failed.\n");
        return nullptr;
    }

    IFI_INFO* head = nullptr;
    // tail points at the link to fill next, first head and then the last record's ifi_next, so
    // appending keeps the table order without a special case for an empty list.
    IFI_INFO** tail = &head;
    char last_name[IFNAMSIZ] = {};
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string_view name = DevLineName(line);
        // No name: the rest of a line longer than one read, not an interface. A name longer
        // than the name field is none either: cut short it would name another interface.
        if (name.empty() || name.size() >= IFNAMSIZ) continue;
        struct ifreq local = InterfaceEntry(name);
        struct ifreq* found = FindIfConfEntry(conf.get(), local.ifr_name);
        // A copy: the requests below use the entry as scratch space, the list stays intact.
        struct ifreq entry = found != nullptr ? *found : local;
        if (entry.ifr_addr.sa_family != family) continue;

        u16 alias = 0;
        // Compares with the last name that passed the family test, so only consecutive repeats
        // count as aliases. For eth0, eth0 the second is skipped when doaliases is 0 and otherwise
        // recorded with alias 1.
        if (std::strncmp(entry.ifr_name, last_name, IFNAMSIZ) == 0) {
            if (doaliases == 0) continue;
            alias = 1;
        }
        // Remembered before the flag and hardware checks, so a name rejected there still marks a
        // directly following repeat. CheckPhyNetDevice below reads this terminated copy too.
        std::memcpy(last_name, entry.ifr_name, IFNAMSIZ);
        last_name[IFNAMSIZ - 1] = '\0';

        // The flags share a union with the address in ifreq. Asking in entry itself would
        // overwrite the family and address that InitIfiInfo reads next.
        struct ifreq flags_req = entry;
        (void)Ioctl(sock.get(), SIOCGIFFLAGS, &flags_req, "GetIfiInfo");
        const u16 flags = static_cast<u16>(flags_req.ifr_flags);
        if (flags & (IFF_LOOPBACK | IFF_MASTER)) continue;

        u32 physical = 0;
        // An interface whose hardware cannot be determined is left out just like a virtual one.
        if (CheckPhyNetDevice(last_name, &physical) == 0 || physical == 0) continue;

        IFI_INFO* ifi = InitIfiInfo(sock.get(), &entry, flags, alias);
        if (ifi == nullptr) continue;  // out of memory: this interface is left out
        *tail = ifi;
        tail = &ifi->ifi_next;
    }

    int ret = DrainAndClose(out);
    // 256 is the wait status of exit code 1, which grep gives when no line matched. Any other
    // failure is only logged, and the records gathered so far are still returned.
    if (ret != 0 && ret != 256) LogMsg(TARVI_LOG_INFO, "GetIfiInfo(): pclose() failed.\n");
    return head;
}

IFI_INFO* GetAllNetInfo() {
    // Asks for IPv4 entries and keeps repeated names as aliases. Ownership of the list passes on
    // to the caller.
    IFI_INFO* head = GetIfiInfo(AF_INET, 1);
    for (const IFI_INFO* ifi = head; ifi != nullptr; ifi = ifi->ifi_next) {
        LogMsg(TARVI_LOG_INFO, "%s: %s %s %s\n", ifi->ifi_name, ifi->ifi_ipaddr, ifi->ifi_netmask,
               ifi->ifi_gateway);
    }
    return head;
}

void FreeIfiInfo(IFI_INFO* head) {
    while (head != nullptr) {
        // The link must be read before the record holding it is freed. A null head is accepted and
        // does nothing.
        IFI_INFO* next = head->ifi_next;
        std::free(head);
        head = next;
    }
}
