// The simulated network stack: interfaces, builders and the requests on the library's sockets.
// The published files and the commands are in net_files.cpp.
#include "sim/net.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net_util.h"

namespace sim {

// ---------------------------------------------------------------------------------------------
// Text helpers shared with net_files.cpp.

std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // The return value is the length the whole text needs, even when the buffer was too small, so
    // one call both formats the short case and measures the long one.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return {};
    // The comparison is strict because the terminator needs a byte too: 511 characters fit into
    // buf, 512 go to the second pass.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second one. The string is a byte longer than the text for the terminator, and the resize
    // below drops that byte.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::optional<in_addr> ParseIpv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a;
}

in_addr Ipv4Or(const std::string& text, const char* empty_value) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.empty() ? empty_value : text.c_str(), &a) != 1) return in_addr{};
    return a;
}

std::string Ipv4Text(in_addr a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<in6_addr> ParseIpv6(const std::string& text) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
    return a;
}

std::string Ipv6Text(const in6_addr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return buf;
}

// Turns route letters into the kernel's bits, so "UG" gives 0x0003 and an empty text gives 0. One
// unknown letter makes the whole result ~0u, which add_route takes as a refusal.
unsigned RouteFlagBits(const std::string& letters) {
    unsigned bits = 0;
    for (char c : letters) {
        switch (c) {
            case 'U': bits |= 0x0001; break;  // RTF_UP
            case 'G': bits |= 0x0002; break;  // RTF_GATEWAY
            case 'H': bits |= 0x0004; break;  // RTF_HOST
            default: return ~0u;
        }
    }
    return bits;
}

// ---------------------------------------------------------------------------------------------
// Builders.

std::array<std::uint8_t, 6> ParseMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    size_t pos = 0;
    for (size_t i = 0; i < mac.size(); ++i) {
        // A separator is optional but accepted only between two bytes, so "001122334455" and
        // "00:11-22:33:44:55" both parse, while a leading colon fails the digit check below.
        if (i > 0 && pos < text.size() && (text[pos] == ':' || text[pos] == '-')) ++pos;
        unsigned byte = 0;
        for (int d = 0; d < 2; ++d, ++pos) {
            // Past the end of the text c becomes 0, which is no hex digit, so a short address ends
            // in the same exception as a wrong character.
            const int c =
                pos < text.size() ? std::tolower(static_cast<unsigned char>(text[pos])) : 0;
            if (!std::isxdigit(c))
                throw std::invalid_argument("sim: not a hardware address: " + text);
            // The text is lower-cased first, so letters need only the 'a' case: "1F" becomes 1 *
            // 16 + 15 = 31.
            byte = byte * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
        }
        mac[i] = static_cast<std::uint8_t>(byte);
    }
    // Six bytes were read by now; anything left over, even a trailing separator, refuses the
    // address.
    if (pos != text.size()) throw std::invalid_argument("sim: not a hardware address: " + text);
    return mac;
}

// Builds the modified EUI-64 address: the fe80 prefix, then the hardware address with ff:fe put
// into its middle and bit 1 of its first byte inverted. 00:11:22:33:44:55 becomes
// fe80::211:22ff:fe33:4455.
Ipv6Address LinkLocal(const std::array<std::uint8_t, 6>& mac) {
    in6_addr a{};
    a.s6_addr[0] = 0xfe;
    a.s6_addr[1] = 0x80;
    a.s6_addr[8] = static_cast<std::uint8_t>(mac[0] ^ 0x02);
    a.s6_addr[9] = mac[1];
    a.s6_addr[10] = mac[2];
    a.s6_addr[11] = 0xff;
    a.s6_addr[12] = 0xfe;
    a.s6_addr[13] = mac[3];
    a.s6_addr[14] = mac[4];
    a.s6_addr[15] = mac[5];
    return Ipv6Address{Ipv6Text(a), 64, 0x20, 0x80};
}

namespace {

// Fills what the builders of hardware ports have in common and leaves bus_info alone, so that
// Network::add can assign a free PCI address. A malformed hardware address throws from here.
Interface Physical(const std::string& name, const std::string& mac, const std::string& driver,
                   const std::string& version, const char* modalias) {
    Interface i;
    i.name = name;
    i.mac = ParseMac(mac);
    i.ethtool.driver = driver;
    i.ethtool.version = version;
    i.modalias = modalias;
    return i;
}

// The maker's 10 Gb/s fibre ports.
void TenGigFibre(EthtoolState& e) {
    e.supported = SUPPORTED_10000baseT_Full | SUPPORTED_FIBRE;
    e.advertising = ADVERTISED_10000baseT_Full | ADVERTISED_FIBRE;
    e.speed = 10000;
    e.port = PORT_FIBRE;
    e.autoneg = 0;
    e.pause_autoneg = false;
}

}  // namespace

// Like the other builders this only returns a value, which a test may still change; the stack
// knows nothing of the interface until Network::add takes it.
Interface Kr3(const std::string& name, const std::string& mac, const std::string& version) {
    Interface i = Physical(name, mac, "kr3", version, kMakerModalias);
    i.ethtool.fw_version = "5.21.4";
    i.ethtool.eedump_len = 0x80000;
    return i;
}

Interface Legacy8311(const std::string& name, const std::string& mac, const std::string& version) {
    Interface i = Physical(name, mac, "vtc8311", version, kMakerModalias);
    i.ethtool.fw_version = "v3.10";
    i.ethtool.eedump_len = 0x20000;
    return i;
}

Interface Vfx2(const std::string& name, const std::string& mac) {
    Interface i = Physical(name, mac, "vfx2", "1.4.2", kMakerModalias);
    i.ethtool.fw_version = "7.2.16";
    i.ethtool.eedump_len = 0x100000;
    TenGigFibre(i.ethtool);
    return i;
}

Interface Vfx2x(const std::string& name, const std::string& mac) {
    Interface i = Physical(name, mac, "vfx2x", "1.6.8", kMakerModalias);
    i.ethtool.fw_version = "7.8.2 PHY:2.10.4";
    i.ethtool.eedump_len = 0x200000;
    TenGigFibre(i.ethtool);
    return i;
}

Interface Foreign(const std::string& name, const std::string& mac, const std::string& driver) {
    // The version is left empty on purpose of the reply: ETHTOOL_GDRVINFO then reports the
    // machine's kernel release in its place.
    Interface i = Physical(name, mac, driver, "", kForeignModalias);
    i.ethtool.fw_version = "1.8-0";
    i.ethtool.eedump_len = 128;
    return i;
}

Interface Loopback() {
    Interface i;
    i.name = "lo";
    i.flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    i.hw_type = ARPHRD_LOOPBACK;
    i.mtu = 65536;
    i.max_mtu = 65536;
    i.ipv4 = Ipv4Config{"127.0.0.1", "255.0.0.0", "", ""};
    i.ipv6.push_back(Ipv6Address{"::1", 128, 0x10, 0x80});
    return i;
}

// ---------------------------------------------------------------------------------------------
// State.

namespace {

// The kernel's rule for device names (dev_valid_name).
bool ValidDeviceName(const std::string& name) {
    // IFNAMSIZ counts the terminator, so 15 characters are the longest name. The colon below is
    // refused because the requests cut a name at its first colon to split off an alias label.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c));
    });
}

void CheckIpv4(const Ipv4Config& c, const std::string& owner) {
    for (const std::string* t : {&c.address, &c.netmask, &c.broadcast, &c.peer}) {
        // The address itself must be present and valid. The other three may be empty, since
        // address_request has a substitute for each, but must parse when given.
        if ((t == &c.address || !t->empty()) && !ParseIpv4(*t)) {
            throw std::invalid_argument("sim: " + owner + ": not an IPv4 address: '" + *t + "'");
        }
    }
}

void CheckInterface(const Interface& i) {
    if (i.ipv4) CheckIpv4(*i.ipv4, i.name);
    for (const auto& a : i.ipv6) {
        if (!ParseIpv6(a.address)) {
            throw std::invalid_argument("sim: " + i.name + ": not an IPv6 address: " + a.address);
        }
    }
}

}  // namespace

Interface& Network::add(Interface iface) {
    // The name, duplicate and address checks come before any state changes, so an interface
    // refused by them leaves the list and the index counter as they were.
    if (!ValidDeviceName(iface.name))
        throw std::invalid_argument("sim: bad device name: " + iface.name);
    if (find(iface.name) != nullptr)
        throw std::invalid_argument("sim: duplicate device: " + iface.name);
    CheckInterface(iface);
    if (iface.ifindex == 0) iface.ifindex = next_ifindex_;
    // An explicit index pushes the counter past itself and never pulls it back: after an index of
    // 10 the next automatic one is 11, and an explicit 4 in between does not alter that.
    next_ifindex_ = std::max(next_ifindex_, iface.ifindex + 1);
    // Only a PCI device whose bus address was left open gets one. The search takes the first free
    // bus from 3 up, so the first such device becomes 0000:03:00.0 and the next 0000:04:00.0; an
    // address a test set by hand is skipped.
    if (iface.ethtool.bus_info.empty() && iface.modalias.rfind("pci:", 0) == 0) {
        for (unsigned bus = 3; bus < 256; ++bus) {
            std::string b = Format("0000:%02x:00.0", bus);
            bool used = std::any_of(interfaces_.begin(), interfaces_.end(),
                                    [&](const Interface& i) { return i.ethtool.bus_info == b; });
            if (!used) {
                iface.ethtool.bus_info = b;
                break;
            }
        }
    }
    interfaces_.push_back(std::move(iface));
    publish();
    return interfaces_.back();
}

Interface* Network::find(const std::string& name) {
    for (auto& i : interfaces_) {
        if (i.name == name) return &i;
    }
    return nullptr;
}

const Interface* Network::find(const std::string& name) const {
    // The search changes nothing, so casting the const away is only a way to share one loop
    // between both overloads.
    return const_cast<Network*>(this)->find(name);
}

void Network::remove(const std::string& name) {
    for (size_t k = 0; k < vlans_.size();) {
        if (vlans_[k].parent == name) {
            remove(vlans_[k].name);  // erases vlans_[k]
            k = 0;
        } else {
            ++k;
        }
    }
    std::erase_if(vlans_, [&](const VlanDevice& v) { return v.name == name; });
    std::erase_if(aliases_,
                  [&](const Alias& a) { return IsAliasOf(a.name, name); });
    std::erase_if(routes_, [&](const Route4& r) { return r.iface == name; });
    std::erase_if(routes6_, [&](const Route6& r) { return r.iface == name; });
    auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                           [&](const Interface& i) { return i.name == name; });
    // A name that no interface carries is not an error; the files are written again all the same.
    if (it != interfaces_.end()) interfaces_.erase(it);
    write_files();
}

void Network::publish() {
    // Callers can edit an interface in place through the reference that add and find give out, so
    // the addresses are checked again here, before the files are written from them.
    validate();
    write_files();
}

void Network::validate() const {
    for (const auto& i : interfaces_) CheckInterface(i);
}

Interface& Network::add_vlan(const std::string& parent, unsigned vlan_id) {
    const Interface* p = find(parent);
    if (p == nullptr) throw std::invalid_argument("sim: no VLAN parent " + parent);
    // Ids 0 and 4095 are reserved by 802.1Q, which leaves 1 to 4094 for real VLANs.
    if (vlan_id == 0 || vlan_id > 4094) throw std::invalid_argument("sim: bad VLAN id");
    Interface v;
    // On eth0 with id 100 this gives "eth0.100". The length is not checked here: add() throws when
    // parent and id together pass 15 characters.
    v.name = parent + "." + std::to_string(vlan_id);
    // The bonding roles belong to the parent alone; a VLAN on top of a bond is neither master nor
    // slave. The other flags, including UP, are taken over as they are at this moment.
    v.flags = p->flags & ~(IFF_MASTER | IFF_SLAVE);
    v.mac = p->mac;
    v.mtu = p->mtu;
    // The parent's current MTU is the ceiling, not its maximum, and set_mtu moves this ceiling
    // whenever the parent's MTU changes.
    v.max_mtu = p->mtu;
    v.tx_queue_len = 0;
    v.ethtool = EthtoolState{};
    v.ethtool.driver = "802.1Q VLAN Support";
    v.ethtool.version = "1.8";
    v.ethtool.fw_version = "N/A";
    // The VLAN driver has no pause or wake-on-LAN operations.
    v.fail["ETHTOOL_GPAUSEPARAM"] = EOPNOTSUPP;
    // ioctl looks up the command name in fail before it calls ethtool(). Without these two entries
    // the requests would reach ethtool() and be answered with the parent's settings.
    v.fail["ETHTOOL_GWOL"] = EOPNOTSUPP;
    // The link to the parent is recorded before add(), because add() already writes the files and
    // vlan_parent must find the entry by then. If add() throws, the entry is taken out again, so
    // no VLAN is listed without its device.
    vlans_.push_back({v.name, vlan_id, parent});
    try {
        return add(std::move(v));
    } catch (...) {
        vlans_.pop_back();
        throw;
    }
}

void Network::add_route(Route4 route) {
    if (find(route.iface) == nullptr)
        throw std::invalid_argument("sim: route on unknown device " + route.iface);
    for (const std::string* t : {&route.destination, &route.gateway, &route.netmask}) {
        if (!ParseIpv4(*t)) throw std::invalid_argument("sim: route: not an IPv4 address: " + *t);
    }
    // ~0u is the mark of an unknown letter and cannot clash with a real result, as the known
    // letters reach 0x0007 at most.
    if (RouteFlagBits(route.flags) == ~0u)
        throw std::invalid_argument("sim: route flags " + route.flags);
    routes_.push_back(std::move(route));
    write_files();
}

void Network::add_route6(Route6 route) {
    if (find(route.iface) == nullptr)
        throw std::invalid_argument("sim: route on unknown device " + route.iface);
    // As with IPv4 routes an empty text is refused, so an unset source or next hop must be given
    // as "::".
    for (const std::string* t : {&route.destination, &route.source, &route.next_hop}) {
        if (!ParseIpv6(*t)) throw std::invalid_argument("sim: route: not an IPv6 address: " + *t);
    }
    routes6_.push_back(std::move(route));
    write_files();
}

void Network::set_proc_net_dev_format(ProcNetDevFormat format) {
    proc_net_dev_format_ = format;
    write_files();
}

void Network::add_alias(const std::string& alias_name, Ipv4Config ipv4) {
    size_t colon = alias_name.find(':');
    // The label needs an existing device before the colon, something after it, at most 15
    // characters in all and no earlier alias of that name. "eth0:" fails because its colon at
    // index 4 is the last of 5 characters.
    if (colon == std::string::npos || colon + 1 >= alias_name.size() ||
        alias_name.size() >= IFNAMSIZ || find(alias_name.substr(0, colon)) == nullptr ||
        find_alias(alias_name) != nullptr) {
        throw std::invalid_argument("sim: bad alias " + alias_name);
    }
    CheckIpv4(ipv4, alias_name);
    aliases_.push_back({alias_name, std::move(ipv4)});
    write_files();
}

// Null means that the interface is not a VLAN; carrier and ethtool then use the interface's own
// state.
const Interface* Network::vlan_parent(const Interface& iface) const {
    for (const auto& v : vlans_) {
        if (v.name == iface.name) return find(v.parent);
    }
    return nullptr;
}

bool Network::carrier(const Interface& iface) const {
    if ((iface.flags & IFF_UP) == 0) return false;
    // A VLAN has carrier only while it is up itself, its parent is up and the parent's link is up.
    // Its own link_up is not consulted, so a test changes the link on the parent.
    if (const Interface* p = vlan_parent(iface)) return carrier(*p);
    return iface.ethtool.link_up;
}

unsigned Network::live_flags(const Interface& iface) const {
    // The stored RUNNING bit is ignored and worked out anew, so a link that a test takes down
    // shows at once, without anybody updating the flags.
    return (iface.flags & ~static_cast<unsigned>(IFF_RUNNING)) |
           (carrier(iface) ? static_cast<unsigned>(IFF_RUNNING) : 0u);
}

const Network::Alias* Network::find_alias(const std::string& name) const {
    for (const auto& a : aliases_) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Requests.

namespace {

// Decides who answers in ioctl: an Interface request goes to interface_request, which finds the
// device by the name before a colon, and a Driver request first passes driver_target with its "p"
// rule.
enum class Kind { Interface, Driver, Unknown };

// The name does double duty: it is the text in the trace and the key under which a test sets an
// error in an interface's fail map. Changing one here changes both.
struct RequestInfo {
    unsigned long number;
    const char* name;
    Kind kind;
};

// Requests on a socket that the stack knows. Driver requests reach the driver (and so follow
// the "p"+name rule); MII requests reach the interface's PHY (sim/chip.h), private requests
// and the EEPROM and permanent-address requests the driver models (sim/driver.h).
constexpr RequestInfo kRequests[] = {
    {SIOCGIFFLAGS, "SIOCGIFFLAGS", Kind::Interface},
    {SIOCSIFFLAGS, "SIOCSIFFLAGS", Kind::Interface},
    {SIOCGIFADDR, "SIOCGIFADDR", Kind::Interface},
    {SIOCGIFDSTADDR, "SIOCGIFDSTADDR", Kind::Interface},
    {SIOCGIFBRDADDR, "SIOCGIFBRDADDR", Kind::Interface},
    {SIOCGIFNETMASK, "SIOCGIFNETMASK", Kind::Interface},
    {SIOCGIFMETRIC, "SIOCGIFMETRIC", Kind::Interface},
    {SIOCGIFMTU, "SIOCGIFMTU", Kind::Interface},
    {SIOCSIFMTU, "SIOCSIFMTU", Kind::Interface},
    {SIOCGIFHWADDR, "SIOCGIFHWADDR", Kind::Interface},
    {SIOCGIFINDEX, "SIOCGIFINDEX", Kind::Interface},
    {SIOCETHTOOL, "SIOCETHTOOL", Kind::Driver},
    {SIOCGMIIPHY, "SIOCGMIIPHY", Kind::Driver},
    {SIOCGMIIREG, "SIOCGMIIREG", Kind::Driver},
    {SIOCSMIIREG, "SIOCSMIIREG", Kind::Driver},
};

struct EthtoolName {
    std::uint32_t cmd;
    const char* name;
};

// Each name must begin with "ETHTOOL_", because ethtool_set cuts off the first 8 characters for
// its trace. The names are also the keys of the fail map.
constexpr EthtoolName kEthtoolNames[] = {
    {ETHTOOL_GSET, "ETHTOOL_GSET"},
    {ETHTOOL_SSET, "ETHTOOL_SSET"},
    {ETHTOOL_GDRVINFO, "ETHTOOL_GDRVINFO"},
    {ETHTOOL_GREGS, "ETHTOOL_GREGS"},
    {ETHTOOL_GWOL, "ETHTOOL_GWOL"},
    {ETHTOOL_SWOL, "ETHTOOL_SWOL"},
    {ETHTOOL_GMSGLVL, "ETHTOOL_GMSGLVL"},
    {ETHTOOL_SMSGLVL, "ETHTOOL_SMSGLVL"},
    {ETHTOOL_NWAY_RST, "ETHTOOL_NWAY_RST"},
    {ETHTOOL_GLINK, "ETHTOOL_GLINK"},
    {ETHTOOL_GEEPROM, "ETHTOOL_GEEPROM"},
    {ETHTOOL_SEEPROM, "ETHTOOL_SEEPROM"},
    {ETHTOOL_GCOALESCE, "ETHTOOL_GCOALESCE"},
    {ETHTOOL_SCOALESCE, "ETHTOOL_SCOALESCE"},
    {ETHTOOL_GRINGPARAM, "ETHTOOL_GRINGPARAM"},
    {ETHTOOL_SRINGPARAM, "ETHTOOL_SRINGPARAM"},
    {ETHTOOL_GPAUSEPARAM, "ETHTOOL_GPAUSEPARAM"},
    {ETHTOOL_SPAUSEPARAM, "ETHTOOL_SPAUSEPARAM"},
    {ETHTOOL_TEST, "ETHTOOL_TEST"},
    {ETHTOOL_GSTRINGS, "ETHTOOL_GSTRINGS"},
    {ETHTOOL_PHYS_ID, "ETHTOOL_PHYS_ID"},
    {ETHTOOL_GSTATS, "ETHTOOL_GSTATS"},
    {ETHTOOL_GPERMADDR, "ETHTOOL_GPERMADDR"},
    {ETHTOOL_GSSET_INFO, "ETHTOOL_GSSET_INFO"},
    {ETHTOOL_GRXCSUM, "ETHTOOL_GRXCSUM"},
    {ETHTOOL_SRXCSUM, "ETHTOOL_SRXCSUM"},
    {ETHTOOL_GTXCSUM, "ETHTOOL_GTXCSUM"},
    {ETHTOOL_STXCSUM, "ETHTOOL_STXCSUM"},
    {ETHTOOL_GSG, "ETHTOOL_GSG"},
    {ETHTOOL_SSG, "ETHTOOL_SSG"},
    {ETHTOOL_GTSO, "ETHTOOL_GTSO"},
    {ETHTOOL_STSO, "ETHTOOL_STSO"},
    {ETHTOOL_FLASHDEV, "ETHTOOL_FLASHDEV"},
    {ETHTOOL_RESET, "ETHTOOL_RESET"},
};

const RequestInfo* Lookup(unsigned long request) {
    for (const auto& r : kRequests) {
        if (r.number == request) return &r;
    }
    return nullptr;
}

std::string EthtoolCommandName(std::uint32_t cmd) {
    for (const auto& e : kEthtoolNames) {
        if (e.cmd == cmd) return e.name;
    }
    // An unlisted command keeps the same prefix and so can be traced and made to fail too: command
    // 0x4b is "ETHTOOL_0x4b".
    return Format("ETHTOOL_0x%x", cmd);
}

// Copies text into a fixed field, cut and zero-terminated as the kernel's strscpy does.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    // N is deduced from the array, so a 32-byte field takes at most 31 characters. Bytes behind
    // the terminator are not touched; the callers pass fields of zeroed blocks, which keeps stale
    // memory out of the reply.
    const size_t n = std::min(text.size(), N - 1);  // cut short and terminated, as snprintf would
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

int Network::ioctl(unsigned long request, void* arg) {
    // This request carries an ifconf and not an ifreq, so it has to branch off before the argument
    // is copied as an ifreq below.
    if (request == SIOCGIFCONF) return get_conf(arg);
    bool is_private = request >= SIOCDEVPRIVATE && request <= SIOCDEVPRIVATE + 15;
    const RequestInfo* info = Lookup(request);
    // A private request has no table entry, so info is null for it as well. That is why is_private
    // is tested before info is used, here and further down.
    if (info == nullptr && !is_private) {
        machine_.record("ioctl", Format("0x%lx", request));
        errno = ENOTTY;
        return -1;
    }
    std::string req_name =
        is_private ? Format("SIOCDEVPRIVATE+%lu", request - SIOCDEVPRIVATE) : info->name;
    if (arg == nullptr) {
        machine_.record("ioctl", req_name);
        errno = EFAULT;
        return -1;
    }
    // The kernel works on its own copy of the block and copies it back on success only.
    ifreq r{};
    std::memcpy(&r, arg, sizeof r);
    // A caller's name may fill all 16 bytes without a terminator; this bounds it before it is read
    // as a string.
    r.ifr_name[IFNAMSIZ - 1] = '\0';
    const std::string name = r.ifr_name;

    int err = 0;
    if (is_private || info->kind == Kind::Driver) {
        std::uint32_t cmd = 0;
        // The ethtool command is the first word of the block behind ifr_data. Its name replaces
        // "SIOCETHTOOL", so traces and fail entries work per command.
        if (request == SIOCETHTOOL && r.ifr_data != nullptr) {
            std::memcpy(&cmd, r.ifr_data, sizeof cmd);
            req_name = EthtoolCommandName(cmd);
        }
        // Recorded before the device is looked up, so requests that fail, even on unknown names,
        // show in the trace.
        machine_.record("ioctl", req_name + " " + name);
        Interface* dev = nullptr;
        if (request == SIOCETHTOOL && r.ifr_data == nullptr) {
            err = EFAULT;
        } else if ((err = driver_target(name, dev)) == 0) {
            // An error set by the test wins over the driver's own answer, including its privilege
            // check, but only once the device was found under the name used.
            auto f = dev->fail.find(req_name);
            if (f != dev->fail.end()) {
                err = f->second;
            } else if (request == SIOCETHTOOL) {
                err = ethtool(*dev, cmd, r.ifr_data);
            } else if (request == SIOCGMIIPHY || request == SIOCGMIIREG || request == SIOCSMIIREG) {
                err = machine_.hardware().mii(dev->name, (dev->flags & IFF_UP) != 0, request, r);
            } else {
                err = machine_.drivers().private_request(*dev, request, r);
            }
        }
    } else {
        machine_.record("ioctl", req_name + " " + name);
        err = interface_request(request, req_name, r);
    }
    // The helpers return a positive errno value or 0, and only here does it become -1 with errno
    // set. On failure the caller's ifreq stays as it was.
    if (err != 0) {
        errno = err;
        return -1;
    }
    std::memcpy(arg, &r, sizeof r);
    return 0;
}

int Network::get_conf(void* arg) {
    if (arg == nullptr) {
        machine_.record("ioctl", "SIOCGIFCONF");
        errno = EFAULT;
        return -1;
    }
    ifconf c{};
    std::memcpy(&c, arg, sizeof c);
    machine_.record("ioctl", c.ifc_buf == nullptr ? std::string("SIOCGIFCONF null")
                                                  : "SIOCGIFCONF " + std::to_string(c.ifc_len));
    // One entry per IPv4 address, device by device, each device's primary address first and
    // then its aliases, under the address's label. Without a buffer the answer is the length
    // needed; with one, the whole entries that fit.
    const int size = static_cast<int>(sizeof(ifreq));
    int total = 0;
    auto put = [&](const std::string& label, const std::string& address) {
        if (c.ifc_buf == nullptr) {
            total += size;
            return true;
        }
        // Only whole entries are written. With 40-byte entries and a length of 100, two fit: after
        // 80 bytes the remaining 20 are too few and the answer is 80.
        if (c.ifc_len - total < size) return false;
        ifreq r{};
        CopyField(r.ifr_name, label);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = Ipv4Or(address, "0.0.0.0");
        std::memcpy(&r.ifr_addr, &sin, sizeof sin);
        std::memcpy(c.ifc_buf + total, &r, sizeof r);
        total += size;
        return true;
    };
    // The first entry that does not fit clears room, which ends both loops, so the result is
    // always a prefix of the full list without gaps.
    bool room = true;
    for (auto i = interfaces_.begin(); room && i != interfaces_.end(); ++i) {
        if (i->ipv4) room = put(i->name, i->ipv4->address);
        for (auto a = aliases_.begin(); room && a != aliases_.end(); ++a) {
            if (IsAliasOf(a->name, i->name)) room = put(a->name, a->ipv4.address);
        }
    }
    // Only the length goes back.
    std::memcpy(static_cast<char*>(arg) + offsetof(ifconf, ifc_len), &total, sizeof total);
    return 0;
}

int Network::interface_request(unsigned long request, const std::string& req_name, ifreq& r) {
    // The kernel finds the device under the name without an alias label; address requests then
    // look for the address carrying the whole name as its label.
    const std::string label = r.ifr_name;
    Interface* dev = find(label.substr(0, label.find(':')));
    if (dev == nullptr) return ENODEV;
    // The entry belongs to the device, so a request on an alias label such as "eth0:1" fails with
    // the error set on eth0.
    if (auto f = dev->fail.find(req_name); f != dev->fail.end()) return f->second;
    switch (request) {
        case SIOCGIFFLAGS: r.ifr_flags = static_cast<short>(live_flags(*dev)); return 0;
        case SIOCSIFFLAGS: return set_flags(*dev, label, r.ifr_flags);
        case SIOCGIFADDR:
        case SIOCGIFNETMASK:
        case SIOCGIFBRDADDR:
        case SIOCGIFDSTADDR: return address_request(request, *dev, label, r);
        case SIOCGIFHWADDR:
            r.ifr_hwaddr.sa_family = dev->hw_type;
            std::memcpy(r.ifr_hwaddr.sa_data, dev->mac.data(), dev->mac.size());
            return 0;
        case SIOCGIFMETRIC: r.ifr_metric = static_cast<int>(dev->metric); return 0;
        case SIOCGIFMTU: r.ifr_mtu = static_cast<int>(dev->mtu); return 0;
        case SIOCSIFMTU:
            // Privilege is checked before the range, so an unprivileged caller gets EPERM even for
            // an MTU that would be refused anyway.
            if (!machine_.hardware().privileged()) return EPERM;
            return set_mtu(*dev, r.ifr_mtu);
        case SIOCGIFINDEX: r.ifr_ifindex = dev->ifindex; return 0;
        default: return ENOTTY;
    }
}

int Network::address_request(unsigned long request, const Interface& dev, const std::string& label,
                             ifreq& r) const {
    const Ipv4Config* c = nullptr;
    // The whole label must match: the bare device name selects the device's own address, any other
    // label an alias. A device without an IPv4 address and an unknown label both give
    // EADDRNOTAVAIL.
    if (label == dev.name) {
        if (dev.ipv4) c = &*dev.ipv4;
    } else if (const Alias* a = find_alias(label)) {
        c = &a->ipv4;
    }
    if (c == nullptr) return EADDRNOTAVAIL;
    in_addr value{};
    switch (request) {
        case SIOCGIFADDR: value = Ipv4Or(c->address, "0.0.0.0"); break;
        case SIOCGIFNETMASK: value = Ipv4Or(c->netmask, "255.255.255.255"); break;
        case SIOCGIFBRDADDR: value = Ipv4Or(c->broadcast, "0.0.0.0"); break;
        // The kernel answers the peer, which is the local address on a link without one.
        case SIOCGIFDSTADDR:
            value = Ipv4Or(c->peer.empty() ? c->address : c->peer, "0.0.0.0");
            break;
        default: return ENOTTY;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = value;
    // The address fields of an ifreq share one union, so writing ifr_addr answers all four
    // requests.
    std::memcpy(&r.ifr_addr, &sin, sizeof sin);
    return 0;
}

int Network::set_flags(Interface& dev, const std::string& label, short requested) {
    // The field is a signed short. Going through unsigned short keeps a set bit 15, IFF_DYNAMIC,
    // from spreading into the upper half of the word.
    const unsigned want = static_cast<unsigned short>(requested);
    if (label != dev.name) {
        // "ifconfig eth0:1 down" deletes the alias's address; up leaves it.
        if (find_alias(label) == nullptr) return EADDRNOTAVAIL;
        if ((want & IFF_UP) == 0)
            std::erase_if(aliases_, [&](const Alias& a) { return a.name == label; });
        write_files();
        return 0;
    }
    // What a caller may change; the kind of link (loopback, broadcast, point-to-point, bonding)
    // stays, and RUNNING follows the link.
    constexpr unsigned kChangeable = IFF_UP | IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_PROMISC |
                                     IFF_ALLMULTI | IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA |
                                     IFF_DYNAMIC;
    // Changeable bits come from the caller and the rest from the device. Flags 0x1043 (UP,
    // BROADCAST, RUNNING, MULTICAST) with a request of 0x1002 give 0x1042. The next line must
    // follow, as it reads the new UP bit: with UP gone it clears RUNNING and leaves 0x1002.
    dev.flags = (want & kChangeable) | (dev.flags & ~kChangeable);
    dev.flags = live_flags(dev);
    write_files();
    return 0;
}

int Network::set_mtu(Interface& dev, int mtu) {
    // 68 is the smallest MTU that IPv4 allows. Testing it first also rules out negative values
    // before the cast to unsigned.
    if (mtu < 68 || static_cast<std::uint32_t>(mtu) > dev.max_mtu) return EINVAL;
    dev.mtu = static_cast<std::uint32_t>(mtu);
    // VLAN devices may not be larger than their parent.
    for (const auto& v : vlans_) {
        if (v.parent != dev.name) continue;
        if (Interface* vd = find(v.name)) {
            // Lowering the parent from 1500 to 1400 pulls a VLAN at 1500 down to 1400. Raising the
            // parent again lifts only the VLAN's ceiling; its MTU stays at 1400 until it is set.
            vd->max_mtu = dev.mtu;
            vd->mtu = std::min(vd->mtu, dev.mtu);
        }
    }
    write_files();
    return 0;
}

int Network::driver_target(const std::string& name, Interface*& dev) {
    const std::string dev_name = name.substr(0, name.find(':'));
    if (Interface* d = find(dev_name)) {
        // A device marked this way refuses driver requests under its plain name and takes them
        // only as "p" plus that name, "peth0" for eth0. Interface requests are not affected, since
        // they do not come through here.
        if (d->answers_on_p_name) return EOPNOTSUPP;
        dev = d;
        return 0;
    }
    // Tried only after the exact name, so a device whose real name begins with p is found above.
    // An unmarked device is not reachable by the prefixed name and gives ENODEV. dev is set only
    // when 0 is returned.
    if (dev_name.size() > 1 && dev_name[0] == 'p') {
        Interface* d = find(dev_name.substr(1));
        if (d != nullptr && d->answers_on_p_name) {
            dev = d;
            return 0;
        }
    }
    return ENODEV;
}

int Network::ethtool(Interface& dev, std::uint32_t cmd, void* block) {
    if (dev.ethtool.driver.empty()) return EOPNOTSUPP;
    // A VLAN device reports its parent's link settings.
    const Interface* lower = vlan_parent(dev);
    // Two sources are in play from here: s holds the link settings of the parent or the device
    // itself, while identity, counters and EEPROM are taken from dev. A new command has to pick
    // the right one.
    const Interface& phys = lower != nullptr ? *lower : dev;
    const EthtoolState& s = phys.ethtool;
    switch (cmd) {
        case ETHTOOL_GSET: {
            ethtool_cmd c{};
            c.cmd = ETHTOOL_GSET;
            c.supported = s.supported;
            c.advertising = s.advertising;
            const bool link = carrier(phys);
            // Without carrier speed and duplex read as unknown, though the stored values stay and
            // show again when the link returns. The helper is needed because the block splits the
            // speed over two 16-bit fields.
            ethtool_cmd_speed_set(&c, link ? s.speed : static_cast<std::uint32_t>(SPEED_UNKNOWN));
            c.duplex = link ? s.duplex : static_cast<std::uint8_t>(DUPLEX_UNKNOWN);
            c.port = s.port;
            c.phy_address = s.phy_address;
            c.transceiver = XCVR_INTERNAL;
            c.autoneg = s.autoneg;
            std::memcpy(block, &c, sizeof c);
            return 0;
        }
        case ETHTOOL_GDRVINFO: {
            ethtool_drvinfo d{};
            d.cmd = ETHTOOL_GDRVINFO;
            CopyField(d.driver, dev.ethtool.driver);
            CopyField(d.version, dev.ethtool.version.empty() ? machine_.kernel_release()
                                                             : dev.ethtool.version);
            CopyField(d.fw_version, dev.ethtool.fw_version);
            CopyField(d.bus_info, dev.ethtool.bus_info);
            d.eedump_len = dev.ethtool.eedump_len;
            // Callers size their buffers for the statistics requests by this count, and
            // stats_request may report fewer later when the test shrinks the counters.
            d.n_stats = static_cast<std::uint32_t>(dev.ethtool.counters.size());
            std::memcpy(block, &d, sizeof d);
            return 0;
        }
        case ETHTOOL_GLINK: {
            ethtool_value v{ETHTOOL_GLINK, carrier(dev) ? 1u : 0u};
            std::memcpy(block, &v, sizeof v);
            return 0;
        }
        case ETHTOOL_GPAUSEPARAM: {
            ethtool_pauseparam p{ETHTOOL_GPAUSEPARAM, s.pause_autoneg ? 1u : 0u,
                                 s.rx_pause ? 1u : 0u, s.tx_pause ? 1u : 0u};
            std::memcpy(block, &p, sizeof p);
            return 0;
        }
        case ETHTOOL_GEEPROM:
        case ETHTOOL_SEEPROM: return machine_.drivers().eeprom(dev, cmd, block);
        case ETHTOOL_GPERMADDR: return machine_.drivers().permanent_address(dev, block);
        case ETHTOOL_GWOL: {
            ethtool_wolinfo w{};
            w.cmd = ETHTOOL_GWOL;
            w.supported = s.wol_supported;
            w.wolopts = s.wol_opts;
            std::memcpy(w.sopass, s.sopass.data(), sizeof w.sopass);
            std::memcpy(block, &w, sizeof w);
            return 0;
        }
        case ETHTOOL_GCOALESCE: {
            // The stored block has its command word cleared by ethtool_set, so the reply needs the
            // word filled in.
            ethtool_coalesce c = s.coalesce;
            c.cmd = ETHTOOL_GCOALESCE;
            std::memcpy(block, &c, sizeof c);
            return 0;
        }
        case ETHTOOL_GRINGPARAM: {
            ethtool_ringparam r{};
            r.cmd = ETHTOOL_GRINGPARAM;
            r.rx_max_pending = s.rx_max_pending;
            r.rx_jumbo_max_pending = s.rx_jumbo_max_pending;
            r.tx_max_pending = s.tx_max_pending;
            r.rx_pending = s.rx_pending;
            r.rx_jumbo_pending = s.rx_jumbo_pending;
            r.tx_pending = s.tx_pending;
            std::memcpy(block, &r, sizeof r);
            return 0;
        }
        case ETHTOOL_GRXCSUM:
        case ETHTOOL_GTXCSUM:
        case ETHTOOL_GSG:
        case ETHTOOL_GTSO: {
            bool on = cmd == ETHTOOL_GRXCSUM ? s.rx_csum()
                      : cmd == ETHTOOL_GTXCSUM ? s.tx_csum()
                      : cmd == ETHTOOL_GSG     ? s.sg()
                                               : s.tso();
            ethtool_value v{cmd, on ? 1u : 0u};
            std::memcpy(block, &v, sizeof v);
            return 0;
        }
        case ETHTOOL_GSTATS:
        case ETHTOOL_GSTRINGS: return stats_request(dev, cmd, block);
        case ETHTOOL_SSET:
        case ETHTOOL_SWOL:
        case ETHTOOL_SCOALESCE:
        case ETHTOOL_SRINGPARAM:
        case ETHTOOL_SPAUSEPARAM:
        case ETHTOOL_SRXCSUM:
        case ETHTOOL_STXCSUM:
        case ETHTOOL_SSG:
        case ETHTOOL_STSO: return ethtool_set(dev, cmd, block);
        default: return EOPNOTSUPP;
    }
}

ethtool_coalesce EthtoolState::DefaultCoalesce() {
    // The command word stays 0, as it does in the block that ETHTOOL_SCOALESCE stores;
    // ETHTOOL_GCOALESCE fills it into the reply.
    ethtool_coalesce c{};
    c.rx_coalesce_usecs = 20;
    c.rx_max_coalesced_frames = 5;
    c.rx_coalesce_usecs_irq = 20;
    c.rx_max_coalesced_frames_irq = 5;
    c.tx_coalesce_usecs = 72;
    c.tx_max_coalesced_frames = 53;
    c.tx_coalesce_usecs_irq = 20;
    c.tx_max_coalesced_frames_irq = 5;
    c.stats_block_coalesce_usecs = 1000000;
    return c;
}

namespace {

// The link mode bit of a forced speed and duplex; 0 for a pair no mode stands for.
std::uint32_t ForcedMode(std::uint32_t speed, std::uint8_t duplex) {
    // Anything but DUPLEX_FULL is looked up as half duplex. At 2500 and 10000 there is no
    // half-duplex mode, so the result is 0 and ethtool_set refuses the request.
    const bool full = duplex == DUPLEX_FULL;
    switch (speed) {
        case 10: return full ? SUPPORTED_10baseT_Full : SUPPORTED_10baseT_Half;
        case 100: return full ? SUPPORTED_100baseT_Full : SUPPORTED_100baseT_Half;
        case 1000: return full ? SUPPORTED_1000baseT_Full : SUPPORTED_1000baseT_Half;
        case 2500: return full ? SUPPORTED_2500baseX_Full : 0;
        case 10000: return full ? SUPPORTED_10000baseT_Full : 0;
        default: return 0;
    }
}

// The link modes from the fastest down, as autonegotiation settles on the best common one.
constexpr struct {
    // The SUPPORTED_ and ADVERTISED_ constants of ethtool.h use the same bit positions, so this
    // one column can be held against both masks.
    std::uint32_t bit;
    std::uint32_t speed;
    std::uint8_t duplex;
} kLinkModes[] = {
    {SUPPORTED_10000baseT_Full, 10000, DUPLEX_FULL}, {SUPPORTED_2500baseX_Full, 2500, DUPLEX_FULL},
    {SUPPORTED_1000baseT_Full, 1000, DUPLEX_FULL},   {SUPPORTED_1000baseT_Half, 1000, DUPLEX_HALF},
    {SUPPORTED_100baseT_Full, 100, DUPLEX_FULL},     {SUPPORTED_100baseT_Half, 100, DUPLEX_HALF},
    {SUPPORTED_10baseT_Full, 10, DUPLEX_FULL},       {SUPPORTED_10baseT_Half, 10, DUPLEX_HALF},
};

}  // namespace

// What the driver does with a set request, after the kernel's privilege check. Every request
// that gets this far is traced as kind "ethtool": the command, the device and the block's words
// that the driver takes ("SRINGPARAM eth0 rx 100 tx 511").
int Network::ethtool_set(Interface& dev, std::uint32_t cmd, void* block) {
    if (!machine_.hardware().privileged()) return EPERM;
    EthtoolState& s = dev.ethtool;
    // Cuts the 8 characters of "ETHTOOL_", so the trace reads "SRINGPARAM eth0".
    const std::string name = EthtoolCommandName(cmd).substr(8) + " " + dev.name;
    switch (cmd) {
        case ETHTOOL_SSET: {
            ethtool_cmd c{};
            std::memcpy(&c, block, sizeof c);
            machine_.record("ethtool", Format("%s autoneg %u speed %u duplex %u advertising 0x%x",
                                              name.c_str(), c.autoneg, ethtool_cmd_speed(&c),
                                              c.duplex, c.advertising));
            if (c.autoneg == AUTONEG_ENABLE) {
                std::uint32_t modes = 0;
                for (const auto& m : kLinkModes) modes |= m.bit;
                // Keeps only the speed and duplex bits, so port, pause and autonegotiation bits in
                // the mask neither count as an offer nor cause a refusal. At least one mode must
                // remain, and each must be supported.
                const std::uint32_t offered = c.advertising & modes;
                if (offered == 0 || (offered & ~s.supported) != 0) return EINVAL;
                s.autoneg = AUTONEG_ENABLE;
                s.advertising = c.advertising;
                // The first hit is the fastest mode offered: a mask of 0x0f, the four 10 and 100
                // Mb/s modes, settles on 100 full duplex. There is no link partner in this choice;
                // the device's own offer decides.
                for (const auto& m : kLinkModes) {
                    if ((offered & m.bit) != 0) {
                        s.speed = m.speed;
                        s.duplex = m.duplex;
                        break;
                    }
                }
            } else {
                const std::uint32_t speed = ethtool_cmd_speed(&c);
                const std::uint32_t mode = ForcedMode(speed, c.duplex);
                // An autoneg value other than 0 or 1 ends here too, as does a mode the port does
                // not support. The settings are assigned only after this check, so a refused
                // request changes nothing; advertising is kept in forced mode.
                if (c.autoneg != AUTONEG_DISABLE || mode == 0 || (s.supported & mode) == 0)
                    return EINVAL;
                s.autoneg = AUTONEG_DISABLE;
                s.speed = speed;
                s.duplex = c.duplex;
            }
            break;
        }
        case ETHTOOL_SPAUSEPARAM: {
            ethtool_pauseparam p{};
            std::memcpy(&p, block, sizeof p);
            machine_.record("ethtool", Format("%s autoneg %u rx %u tx %u", name.c_str(), p.autoneg,
                                              p.rx_pause, p.tx_pause));
            s.pause_autoneg = p.autoneg != 0;
            s.rx_pause = p.rx_pause != 0;
            s.tx_pause = p.tx_pause != 0;
            break;
        }
        case ETHTOOL_SCOALESCE: {
            ethtool_coalesce c{};
            std::memcpy(&c, block, sizeof c);
            machine_.record(
                "ethtool",
                Format("%s rx %u/%u irq %u/%u tx %u/%u irq %u/%u stats %u", name.c_str(),
                       c.rx_coalesce_usecs, c.rx_max_coalesced_frames, c.rx_coalesce_usecs_irq,
                       c.rx_max_coalesced_frames_irq, c.tx_coalesce_usecs,
                       c.tx_max_coalesced_frames, c.tx_coalesce_usecs_irq,
                       c.tx_max_coalesced_frames_irq, c.stats_block_coalesce_usecs));
            // The command word is no setting, so it is not stored.
            c.cmd = 0;
            s.coalesce = c;
            break;
        }
        case ETHTOOL_SRINGPARAM: {
            ethtool_ringparam r{};
            std::memcpy(&r, block, sizeof r);
            machine_.record("ethtool", Format("%s rx %u tx %u", name.c_str(), r.rx_pending,
                                              r.tx_pending));
            // The kernel's check against the maxima the driver reports.
            if (r.rx_pending > s.rx_max_pending || r.rx_jumbo_pending > s.rx_jumbo_max_pending ||
                r.rx_mini_pending > 0 || r.tx_pending > s.tx_max_pending) {
                // The refused request is already traced, but no ring size has changed. A count
                // equal to its maximum passes: with a maximum of 511, 511 is taken and 512
                // refused. Mini rings must be 0.
                return EINVAL;
            }
            s.rx_pending = r.rx_pending;
            s.rx_jumbo_pending = r.rx_jumbo_pending;
            s.tx_pending = r.tx_pending;
            break;
        }
        case ETHTOOL_SWOL: {
            ethtool_wolinfo w{};
            std::memcpy(&w, block, sizeof w);
            machine_.record("ethtool", Format("%s wolopts 0x%x", name.c_str(), w.wolopts));
            // One unsupported bit refuses the whole request. A value of 0 passes on every port and
            // turns wake-on-LAN off.
            if ((w.wolopts & ~s.wol_supported) != 0) return EINVAL;
            s.wol_opts = w.wolopts;
            std::memcpy(s.sopass.data(), w.sopass, sizeof w.sopass);
            break;
        }
        default: {  // the four offload flags
            // ethtool() forwards only the commands it lists, so of those just the four flag
            // commands are left for this branch.
            ethtool_value v{};
            std::memcpy(&v, block, sizeof v);
            machine_.record("ethtool", Format("%s %u", name.c_str(), v.data));
            const bool on = v.data != 0;
            // Only the wish is stored here; the get requests answer through rx_csum(), tx_csum(),
            // sg() and tso().
            if (cmd == ETHTOOL_SRXCSUM) s.want_rx_csum = on;
            if (cmd == ETHTOOL_STXCSUM) s.want_tx_csum = on;
            if (cmd == ETHTOOL_SSG) s.want_sg = on;
            if (cmd == ETHTOOL_STSO) s.want_tso = on;
            break;
        }
    }
    // Reached by accepted requests only, since the refusals return earlier, so the files are
    // written from the new settings.
    publish();
    return 0;
}

// The statistics requests as the kernel answers them: it asks the driver for its count, writes
// that count into the reply's header and that many values or 32-byte names after it.
int Network::stats_request(Interface& dev, std::uint32_t cmd, void* block) {
    EthtoolState& s = dev.ethtool;
    // Lets a test change the count between a caller's size query and its read. Each statistics
    // request uses up one entry and the cut is lasting: with 12 counters and entries 10 and 5, the
    // first request sees 10 and the second 5. An entry at or above the current count is used up
    // without effect.
    if (!s.counters_shrink.empty()) {
        const std::size_t keep = s.counters_shrink.front();
        s.counters_shrink.erase(s.counters_shrink.begin());
        if (keep < s.counters.size()) s.counters.resize(keep);
    }
    const auto n = static_cast<std::uint32_t>(s.counters.size());
    auto* out = static_cast<std::uint8_t*>(block);
    if (cmd == ETHTOOL_GSTATS) {
        ethtool_stats head{};
        std::memcpy(&head, block, sizeof head);
        // The count the caller put there is overwritten, not used as a limit, so the block must
        // have room for n values.
        head.n_stats = n;
        std::memcpy(out, &head, sizeof head);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Values lie packed behind the 8-byte header, so the third one starts at byte 8 + 8 *
            // 2 = 24.
            std::memcpy(out + sizeof head + 8 * i, &s.counters[i].second, 8);
        }
        return 0;
    }
    ethtool_gstrings head{};
    std::memcpy(&head, block, sizeof head);
    // Only the names of the statistics are known; any other string set is refused before the block
    // is written.
    if (head.string_set != ETH_SS_STATS) return EOPNOTSUPP;
    head.len = n;
    std::memcpy(out, &head, sizeof head);
    for (std::uint32_t i = 0; i < n; ++i) {
        char field[ETH_GSTRING_LEN] = {};
        const std::string& name = s.counters[i].first;
        // A name of 32 or more characters fills the field without a terminator, and a shorter one
        // is padded with zeros from the initialised field. Readers must therefore limit themselves
        // to ETH_GSTRING_LEN.
        std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), ETH_GSTRING_LEN));
        std::memcpy(out + sizeof head + ETH_GSTRING_LEN * i, field, ETH_GSTRING_LEN);
    }
    return 0;
}

}  // namespace sim
