// The simulated network stack as the host shows it: the procfs and sysfs files and the commands
// "grep : /proc/net/dev", "ifconfig <name>" (also piped into grep "<text>") and
// "netstat -nr | grep <name>", in the formats of
// the kernel and of net-tools.
#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <set>
#include <tuple>

#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "sim/net_util.h"

namespace sim {

namespace {

// Turns the interfaces, addresses, routes and counters held by Network into the text a Linux host
// would show. It has two ways out: write_files publishes a snapshot of files to the Machine, and
// run_command answers recognised command lines with text built at the time of the call, apart from
// the grep of /proc/net/dev, which reads the published file. Both use routes4_shown and the small
// formatters at the top. The route lists test the stored interface flags, so write_files refreshes
// those first. published_ and legacy_info_ remember what earlier calls wrote, so that the next
// call can remove what no longer applies.
unsigned long long U(std::uint64_t v) { return static_cast<unsigned long long>(v); }

// Two digits for each of the 16 bytes, without colons or shortening, as the kernel's IPv6 files
// print addresses: ::1 becomes 31 zeros and a 1.
std::string Hex128(const in6_addr& a) {
    std::string s;
    for (std::uint8_t b : a.s6_addr) s += Format("%02x", b);
    return s;
}

// Text that ParseIpv6 rejects turns into the all-zero address, so the formatters that call this
// need no error path.
in6_addr Ipv6Or0(const std::string& text) { return ParseIpv6(text).value_or(in6_addr{}); }

in6_addr MaskIpv6(in6_addr a, unsigned prefix) {
    for (unsigned i = 0; i < 16; ++i) {
        // The number of leading bits to keep in byte i. The comparison comes first because the
        // subtraction is unsigned and would wrap for bytes past the prefix. With prefix 60, byte 6
        // keeps 8 bits, byte 7 keeps 60 - 56 = 4, and byte 8 onwards keeps 0.
        const unsigned bits = prefix > 8 * i ? std::min(8u, prefix - 8 * i) : 0u;
        // The low byte of the shifted value is the mask: 4 bits give 0xFF00 >> 4 = 0x0FF0, so
        // 0xF0; 8 bits give 0xFF and 0 bits give 0x00.
        a.s6_addr[i] = static_cast<std::uint8_t>(a.s6_addr[i] & (0xFF00u >> bits));
    }
    return a;
}

// Capitals are for the old ifconfig style; the other callers in this file ask for lower case.
std::string MacText(const std::array<std::uint8_t, 6>& m, bool upper) {
    return Format(upper ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02x:%02x:%02x:%02x:%02x:%02x", m[0],
                  m[1], m[2], m[3], m[4], m[5]);
}

// The lines of text that grep would select with a pattern made of plain characters and '.'.
std::string Grep(const std::string& text, const std::string& pattern) {
    // Tries the pattern at each start position. The bound adds the pattern's length instead of
    // subtracting it, so a pattern longer than the line simply fails and no unsigned value wraps.
    // An empty pattern matches every line.
    auto matches = [&](const std::string& line) {
        for (size_t at = 0; at + pattern.size() <= line.size(); ++at) {
            size_t k = 0;
            while (k < pattern.size() && (pattern[k] == '.' || pattern[k] == line[at + k])) ++k;
            if (k == pattern.size()) return true;
        }
        return false;
    };
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The newline is put back even when the last line of the text had none, as grep does.
        if (matches(line)) out += line + "\n";
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// A word the shell passes unchanged, as the library builds it into a command line.
// The lines that hold the pattern (letter case ignored) and the line after each, as
// "grep -A 1 -i" prints them: "--" between groups that do not meet.
std::string GrepAfter(const std::string& text, const std::string& pattern) {
    auto lower = [](std::string v) {
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return v;
    };
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // Jumping to text.size() ends the loop after a last line without a newline. A final
        // newline does not produce an extra empty line.
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    const std::string want = lower(pattern);
    std::string out;
    size_t printed_to = 0;  // lines before it are printed or passed
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lower(lines[i]).find(want) == std::string::npos) continue;
        const size_t from = std::max(i, printed_to);
        if (any && from > printed_to) out += "--\n";
        for (size_t k = from; k <= i + 1 && k < lines.size(); ++k) out += lines[k] + "\n";
        printed_to = std::min(i + 2, lines.size());
        any = true;
    }
    return out;
}

// Accepts a word made of letters, digits, '.', '-' and '_', so spaces, quotes and pipes are
// refused, as is the empty word. The colon is for alias names such as eth0:1. A leading '-'
// passes, so a caller for whom it would be an option has to test for it.
bool PlainWord(const std::string& w, bool colon_allowed) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               (colon_allowed && c == ':');
    });
}

// The hardware kinds as net-tools names them: short name, title, whether an address is shown.
struct HwKind {
    const char* name;
    const char* title;
    bool has_address;
};

// A type without a case of its own is shown as UNSPEC, and has_address then keeps ifconfig from
// printing a hardware address for it.
HwKind HwKindOf(std::uint16_t type) {
    switch (type) {
        case ARPHRD_ETHER: return {"ether", "Ethernet", true};
        case ARPHRD_LOOPBACK: return {"loop", "Local Loopback", false};
        case ARPHRD_PPP: return {"ppp", "Point-to-Point Protocol", false};
        default: return {"unspec", "UNSPEC", false};
    }
}

// Flag names in net-tools' order.
constexpr std::pair<unsigned, const char*> kFlagNames[] = {
    {IFF_UP, "UP"},
    {IFF_BROADCAST, "BROADCAST"},
    {IFF_DEBUG, "DEBUG"},
    {IFF_LOOPBACK, "LOOPBACK"},
    {IFF_POINTOPOINT, "POINTOPOINT"},
    {IFF_NOTRAILERS, "NOTRAILERS"},
    {IFF_RUNNING, "RUNNING"},
    {IFF_NOARP, "NOARP"},
    {IFF_PROMISC, "PROMISC"},
    {IFF_ALLMULTI, "ALLMULTI"},
    {IFF_SLAVE, "SLAVE"},
    {IFF_MASTER, "MASTER"},
    {IFF_MULTICAST, "MULTICAST"},
    {IFF_DYNAMIC, "DYNAMIC"},
};

// "120.5 KiB" as ifconfig shows a byte count: tenths, cut, in steps of `base`.
std::string ShortBytes(std::uint64_t n, std::uint64_t base, const char* const units[5]) {
    std::uint64_t scale = 1;
    int unit = 0;
    // The comparison is strict, so a count equal to a step stays in the smaller unit: 1000 with
    // base 1000 gives "1000.0 B", 1001 gives "1.0 KB". The limit of 4 keeps the index inside
    // units, so larger counts stay in the last unit.
    while (unit < 4 && n > scale * base) {
        scale *= base;
        ++unit;
    }
    // Integer division cuts the value where printf's %f would round it: 123456 with base 1024 is
    // 1234560 / 1024 = 1205 tenths, shown as "120.5 KiB".
    const std::uint64_t tenths = n * 10 / scale;
    return Format("%llu.%llu %s", U(tenths / 10), U(tenths % 10), units[unit]);
}

// The scope codes are the kernel's address scope values, the same ones that /proc/net/if_inet6
// prints as hex. The old ifconfig style capitalises the words.
const char* ScopeName(std::uint8_t scope, bool old_style) {
    switch (scope) {
        case 0x00: return old_style ? "Global" : "global";
        case 0x10: return old_style ? "Host" : "host";
        case 0x20: return old_style ? "Link" : "link";
        case 0x40: return old_style ? "Site" : "site";
        case 0x80: return old_style ? "Compat" : "compat";
        default: return old_style ? "Unknown" : "unknown";
    }
}

std::uint32_t HostOrder(const std::string& text) { return ntohl(Ipv4Or(text, "0.0.0.0").s_addr); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Routes as the kernel holds them.

std::vector<Route4> Network::routes4_shown() const {
    auto is_up = [&](const std::string& dev) {
        const Interface* i = find(dev);
        return i != nullptr && (i->flags & IFF_UP) != 0;
    };
    std::vector<Route4> out;
    // Two addresses in one subnet on the same device lead to the same connected route, which is
    // listed once. The key is destination, mask and device. Routes from routes_ do not pass
    // through this set.
    std::set<std::tuple<std::string, std::string, std::string>> connected;
    auto add_once = [&](Route4 r) {
        if (connected.emplace(r.destination, r.netmask, r.iface).second) out.push_back(std::move(r));
    };
    // Connected routes of the addresses; those of the loopback device live in the local table,
    // which /proc/net/route does not show.
    for (const auto& i : interfaces_) {
        if ((i.flags & IFF_UP) == 0 || (i.flags & IFF_LOOPBACK) != 0) continue;
        std::vector<const Ipv4Config*> addrs;
        if (i.ipv4) addrs.push_back(&*i.ipv4);
        // Addresses of aliases count as further addresses of the device, so their routes carry the
        // device's name and not the alias name.
        for (const auto& a : aliases_) {
            if (IsAliasOf(a.name, i.name)) addrs.push_back(&a.ipv4);
        }
        for (const Ipv4Config* c : addrs) {
            const in_addr local = Ipv4Or(c->address, "0.0.0.0");
            if (local.s_addr == 0) continue;
            Route4 r;
            r.iface = i.name;
            // A point-to-point link with a peer gets a host route to that peer. Without a peer it
            // is treated like any other link and gets the route of its own subnet.
            if ((i.flags & IFF_POINTOPOINT) != 0 && !c->peer.empty()) {
                r.destination = Ipv4Text(Ipv4Or(c->peer, "0.0.0.0"));
                r.netmask = "255.255.255.255";
                r.flags = "UH";
            } else {
                const in_addr mask = Ipv4Or(c->netmask, "255.255.255.255");
                r.destination = Ipv4Text(in_addr{local.s_addr & mask.s_addr});
                r.netmask = Ipv4Text(mask);
            }
            add_once(std::move(r));
        }
    }
    for (const auto& r : routes_) {
        // Configured routes stay in routes_ while their device is down or missing and are merely
        // left out of the list, so they show again once it is up.
        if (is_up(r.iface)) out.push_back(r);
    }
    // The kernel lists its table in the order of the destinations, longer prefixes first. The
    // keys are parsed once per route, not once per comparison.
    std::vector<std::tuple<std::uint32_t, int, std::uint32_t, size_t>> keys;
    keys.reserve(out.size());
    for (size_t k = 0; k < out.size(); ++k) {
        keys.emplace_back(HostOrder(out[k].destination), -std::popcount(HostOrder(out[k].netmask)),
                          out[k].metric, k);
    }
    std::sort(keys.begin(), keys.end());  // the index last keeps equal keys in their order
    std::vector<Route4> sorted;
    sorted.reserve(out.size());
    // Each index occurs in exactly one key, so no route is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(out[std::get<3>(key)]));
    return sorted;
}

// Connected routes come first, one for each distinct prefix and device, then the configured ones,
// in stored order and without sorting. Unlike the IPv4 list, this one includes the loopback
// device.
std::vector<Route6> Network::routes6_shown() const {
    std::vector<Route6> out;
    for (const auto& i : interfaces_) {
        if ((i.flags & IFF_UP) == 0) continue;
        for (const auto& a : i.ipv6) {
            Route6 r;
            // The prefix is masked and then turned back into text, so two addresses in one subnet
            // give equal strings and the comparison below finds the duplicate.
            r.destination = Ipv6Text(MaskIpv6(Ipv6Or0(a.address), a.prefix));
            r.destination_prefix = a.prefix;
            r.metric = 256;
            r.flags = 0x0001;  // RTF_UP
            r.iface = i.name;
            bool seen = std::any_of(out.begin(), out.end(), [&](const Route6& o) {
                return o.destination == r.destination &&
                       o.destination_prefix == r.destination_prefix && o.iface == r.iface;
            });
            if (!seen) out.push_back(std::move(r));
        }
    }
    // These are not compared with the connected routes, so a configured route to the same prefix
    // appears as a line of its own.
    for (const auto& r : routes6_) {
        const Interface* i = find(r.iface);
        if (i != nullptr && (i->flags & IFF_UP) != 0) out.push_back(r);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Published files.

std::string Network::proc_net_dev() const {
    std::string s = "Inter-|   Receive" + std::string(48, ' ') + "|  Transmit\n" +
                    " face |bytes    packets errs drop fifo frame compressed multicast|"
                    "bytes    packets errs drop fifo colls carrier compressed\n";
    // Every interface gets a line, whether it is up or down.
    for (const auto& i : interfaces_) {
        const DevCounters& c = i.stats;
        // The old format leaves no fixed space after the colon, so a count of eight or more digits
        // touches it, as in "eth0:12345678"; a parser has to split at the colon and not at blanks.
        // The newer format keeps a space there. Up to seven digits, both give the same line.
        s += proc_net_dev_format_ == ProcNetDevFormat::Old
                 ? Format("%6s:%8llu", i.name.c_str(), U(c.rx_bytes))
                 : Format("%6s: %7llu", i.name.c_str(), U(c.rx_bytes));
        s += Format(
            " %7llu %4llu %4llu %4llu %5llu %10llu %9llu %8llu %7llu %4llu %4llu %4llu %5llu %7llu "
            "%10llu\n",
            U(c.rx_packets), U(c.rx_errs), U(c.rx_drop), U(c.rx_fifo), U(c.rx_frame),
            U(c.rx_compressed), U(c.rx_multicast), U(c.tx_bytes), U(c.tx_packets), U(c.tx_errs),
            U(c.tx_drop), U(c.tx_fifo), U(c.tx_colls), U(c.tx_carrier), U(c.tx_compressed));
    }
    return s;
}

void Network::write_files() {
    // This has to come first: the route lists, if_inet6, the legacy info and sysfs below all read
    // the stored flags, and would otherwise describe an earlier state of the interfaces.
    for (auto& i : interfaces_) i.flags = live_flags(i);
    machine_.publish_file("/proc/net/dev", proc_net_dev());

    // Lines padded to 127 characters; addresses are the network-order words printed as numbers.
    std::string route = Format(
        "%-127s\n",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
    for (const auto& r : routes4_shown()) {
        std::string line =
            Format("%s\t%08X\t%08X\t%04X\t%d\t%u\t%u\t%08X\t%d\t%u\t%u", r.iface.c_str(),
                   Ipv4Or(r.destination, "0.0.0.0").s_addr, Ipv4Or(r.gateway, "0.0.0.0").s_addr,
                   RouteFlagBits(r.flags) & 0xFFFFu, 0, 0u, r.metric,
                   Ipv4Or(r.netmask, "0.0.0.0").s_addr, 0, 0u, 0u);
        // Taking the larger size pads short lines but never cuts a long one.
        line.resize(std::max<size_t>(line.size(), 127), ' ');
        route += line + "\n";
    }
    machine_.publish_file("/proc/net/route", route);

    std::string inet6;
    for (const auto& i : interfaces_) {
        if ((i.flags & IFF_UP) == 0) continue;
        for (const auto& a : i.ipv6) {
            // Fields are address, interface index, prefix length, scope and flags, all in hex: a
            // /64 prefix is written as 40.
            inet6 += Format("%s %02x %02x %02x %02x %8s\n", Hex128(Ipv6Or0(a.address)).c_str(),
                            i.ifindex, a.prefix, a.scope, a.flags, i.name.c_str());
        }
    }
    machine_.publish_file("/proc/net/if_inet6", inet6);

    std::string route6;
    for (const auto& r : routes6_shown()) {
        // After the next hop come metric, reference count, use count and flags. The two counts are
        // fixed at 1 and 0.
        route6 += Format(
            "%s %02x %s %02x %s %08x %08x %08x %08x %8s\n", Hex128(Ipv6Or0(r.destination)).c_str(),
            r.destination_prefix, Hex128(Ipv6Or0(r.source)).c_str(), r.source_prefix,
            Hex128(Ipv6Or0(r.next_hop)).c_str(), r.metric, 1u, 0u, r.flags, r.iface.c_str());
    }
    machine_.publish_file("/proc/net/ipv6_route", route6);

    // The directory exists while the VLAN module is loaded, which this machine ties to there
    // being a VLAN device.
    if (vlans_.empty()) {
        machine_.publish_absent("/proc/net/vlan");
    } else {
        std::string vlan =
            "VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
        for (const auto& v : vlans_)
            vlan += Format("%-15s| %u  | %s\n", v.name.c_str(), v.id, v.parent.c_str());
        machine_.publish_file("/proc/net/vlan/config", vlan);
    }

    write_legacy_info();

    machine_.make_dir("/sys/class/net");
    // Removes the sysfs entries of interfaces that have gone or changed their name. It runs before
    // write_sysfs, so a device directory dropped here that a new interface also uses is written
    // again afterwards.
    for (auto it = published_.begin(); it != published_.end();) {
        if (find(it->first) != nullptr) {
            ++it;
            continue;
        }
        machine_.remove("/sys/class/net/" + it->first);
        // A copy, because the erase on the next line destroys the entry that holds the string.
        const std::string dev_dir = it->second.device_dir;
        it = published_.erase(it);
        // The entry is already erased at this point, so a match here means that another interface
        // still uses the directory.
        bool shared = std::any_of(published_.begin(), published_.end(),
                                  [&](const auto& p) { return p.second.device_dir == dev_dir; });
        if (!shared) drop_device_dir(dev_dir);
    }
    for (const auto& i : interfaces_) write_sysfs(i);
}

// The bus as the legacy driver names it from the chip's configuration space: width, bus type
// and clock; no clock word for a clock code it does not know.
std::string LegacyBusWords(const PciFunction& fn) {
    // A PCI Express function is recognised by its capability, and the registers read further down
    // are then not consulted. Offset 0x12 of the capability is the Link Status register, with the
    // speed code in bits 0 to 3 and the width in bits 4 to 9: 0x1041 gives "x4 PCIE 2.5GT/s".
    if (const std::uint8_t cap = fn.find_capability(kCapPciExpress); cap != 0) {
        const std::uint16_t link = fn.config16(cap + 0x12u);
        return Format("x%u PCIE %s", (link >> 4) & 0x3F, (link & 0xF) == 2 ? "5GT/s" : "2.5GT/s");
    }
    // Bit 0x10 selects the width, and bit 0x4 plain PCI, whose clock is in bit 0x8: 0x1C gives
    // "32-bit PCI 66MHz". With bit 0x4 clear the bus is PCIX and its clock code comes from the
    // second register.
    const std::uint32_t state = fn.config32(0x70);
    std::string words = (state & 0x10) != 0 ? "32-bit" : "64-bit";
    if ((state & 0x4) != 0) return words + ((state & 0x8) != 0 ? " PCI 66MHz" : " PCI 33MHz");
    words += " PCIX";
    switch (fn.config32(0x74) & 0x1F) {
        case 0: return words + " 33MHz";
        case 2: return words + " 50MHz";
        case 4: return words + " 66MHz";
        case 6: return words + " 100MHz";
        case 7: return words + " 133MHz";
        default: return words;
    }
}

// The interface must have a PCI function that is still present, since both lookups are
// dereferenced unchecked. write_legacy_info tests both before it calls this.
std::string Network::legacy_info(const Interface& i) const {
    const PciFunction& fn = *machine_.hardware().find_function(*machine_.drivers().function_of(i));
    const DriverPort& port = machine_.drivers().port(i.name);
    const bool up = (i.flags & IFF_UP) != 0;
    const bool link = carrier(i);
    std::string advertised;
    static constexpr struct {
        std::uint32_t bit;
        const char* word;
    } kModes[] = {{0x1, "10half"},  {0x2, "10full"},   {0x4, "100half"},
                  {0x8, "100full"}, {0x10, "1000half"}, {0x20, "1000full"}};
    for (const auto& m : kModes) {
        // Words follow the order of the table, with single spaces between them: 0x2F gives "10half
        // 10full 100half 100full 1000full". Bits outside the table are ignored.
        if ((i.ethtool.advertising & m.bit) != 0) {
            advertised += (advertised.empty() ? "" : " ") + std::string(m.word);
        }
    }
    const bool vlan = std::any_of(vlans_.begin(), vlans_.end(),
                                  [&](const VlanDevice& v) { return v.parent == i.name; });
    // The permanent address differs from the current one only where the port records one;
    // otherwise both lines show the same address.
    const std::array<std::uint8_t, 6> permanent =
        port.permanent_mac ? *port.permanent_mac : i.mac;
    std::string s;
    s += "Description\tFluxline 8311 Gigabit Ethernet\n";
    s += Format("PCI_Vendor\t0x%04x\n", fn.vendor_id());
    s += Format("PCI_Device_ID\t0x%04x\n", fn.device_id());
    s += Format("PCI_Subsystem_Vendor\t0x%04x\n", fn.config16(0x2C));
    s += Format("PCI_Subsystem_ID\t0x%04x\n", fn.config16(0x2E));
    s += Format("PCI_Bus\t%u\n", static_cast<unsigned>(fn.location().bus));
    s += Format("PCI_Slot\t%u\n", static_cast<unsigned>(fn.location().device));
    s += Format("PCI_Function\t%u\n", static_cast<unsigned>(fn.location().function));
    s += "PCI_Bus_Speed\t" + (port.bus_speed.empty() ? LegacyBusWords(fn) : port.bus_speed) + "\n";
    s += "Driver_Version\t" + i.ethtool.version + "\n";
    s += Format("Memory\t0x%08x\n", static_cast<std::uint32_t>(fn.bar(0).address));
    s += Format("IRQ\t%u\n", fn.irq());
    s += "Current_HWaddr\t" + MacText(i.mac, false) + "\n";
    s += "Permanent_HWaddr\t" + MacText(permanent, false) + "\n";
    s += std::string("Link\t") + (link ? "up" : "down") + "\n";
    s += std::string("Auto_Negotiate\t") + (i.ethtool.autoneg != 0 ? "on" : "off") + "\n";
    s += "Speed_Advertisement\t" + advertised + "\n";
    // Speed and duplex mean nothing without a link, so both read "n/a" then, whatever the ethtool
    // state still holds.
    s += link ? Format("Speed\t%u\n", i.ethtool.speed) : std::string("Speed\tn/a\n");
    s += std::string("Duplex\t") + (!link ? "n/a" : i.ethtool.duplex == 1 ? "full" : "half") + "\n";
    // Suspended wins over the up flag, so an interface that is still marked up reads "suspended".
    s += std::string("State\t") + (port.suspended ? "suspended" : up ? "up" : "down") + "\n";
    s += std::string("VLAN\t") + (vlan ? "on" : "off") + "\n";
    s += std::string("Wake_On_LAN\t") + (i.ethtool.wol_opts != 0 ? "on" : "off") + "\n";
    return s;
}

void Network::write_legacy_info() {
    std::vector<std::string> now;
    for (const auto& i : interfaces_) {
        // Only interfaces bound to this driver have an info file, so changing the driver makes the
        // file disappear through the comparison at the end.
        if (i.ethtool.driver != "vtc8311") continue;
        const auto loc = machine_.drivers().function_of(i);
        // legacy_info relies on this test. A function that has left the hardware also loses its
        // file, because its name is not added to now.
        if (!loc || machine_.hardware().find_function(*loc) == nullptr) continue;
        machine_.publish_file("/proc/net/nicinfo/" + i.name + ".info", legacy_info(i));
        now.push_back(i.name);
    }
    // Names published by the previous call but not by this one have their files withdrawn. This
    // covers renamed and removed interfaces as well as changed drivers.
    for (const auto& name : legacy_info_) {
        if (std::find(now.begin(), now.end(), name) == now.end()) {
            machine_.publish_absent("/proc/net/nicinfo/" + name + ".info");
        }
    }
    legacy_info_ = std::move(now);
}

void Network::write_sysfs(const Interface& i) {
    const std::string dir = "/sys/class/net/" + i.name + "/";
    const bool up = (i.flags & IFF_UP) != 0;
    const bool link = carrier(i);
    machine_.publish_file(dir + "address", MacText(i.mac, false) + "\n");
    machine_.publish_file(dir + "addr_len", "6\n");
    machine_.publish_file(dir + "broadcast",
                          i.hw_type == ARPHRD_ETHER ? "ff:ff:ff:ff:ff:ff\n" : "00:00:00:00:00:00\n");
    // The kernel keeps RUNNING out of the device's own flags.
    machine_.publish_file(dir + "flags",
                          Format("0x%x\n", i.flags & ~static_cast<unsigned>(IFF_RUNNING)));
    machine_.publish_file(dir + "ifindex", Format("%d\n", i.ifindex));
    const Interface* parent = vlan_parent(i);
    // A VLAN device names its parent's index here, while another interface names its own. Equal
    // ifindex and iflink therefore mark a device that is not stacked on another.
    machine_.publish_file(dir + "iflink",
                          Format("%d\n", parent != nullptr ? parent->ifindex : i.ifindex));
    machine_.publish_file(dir + "mtu", Format("%u\n", i.mtu));
    // The loopback device reads "unknown" even while it is up, as on a real kernel, which tracks
    // no operational state for it.
    machine_.publish_file(dir + "operstate", (i.flags & IFF_LOOPBACK) != 0 ? "unknown\n"
                                             : link                        ? "up\n"
                                                                           : "down\n");
    machine_.publish_file(dir + "type", Format("%u\n", i.hw_type));
    machine_.publish_file(dir + "tx_queue_len", Format("%u\n", i.tx_queue_len));
    // Reading these fails on a device that is down; here they are absent then.
    if (up) {
        machine_.publish_file(dir + "carrier", link ? "1\n" : "0\n");
    } else {
        machine_.publish_absent(dir + "carrier");
    }
    if (up && !i.ethtool.driver.empty()) {
        // A VLAN device has no link settings of its own to show, so it reports the speed and
        // duplex of its parent. Whether the files exist at all still depends on the VLAN device's
        // own driver name.
        const EthtoolState& s = (parent != nullptr ? *parent : i).ethtool;
        machine_.publish_file(dir + "speed", link ? Format("%u\n", s.speed) : "-1\n");
        machine_.publish_file(dir + "duplex", !link           ? "unknown\n"
                                              : s.duplex == 1 ? "full\n"
                                                              : "half\n");
    } else {
        machine_.publish_absent(dir + "speed");
        machine_.publish_absent(dir + "duplex");
    }

    // The device entry: a link into /sys/devices, as on real hosts.
    std::string dev_dir;
    if (!i.modalias.empty()) {
        if (i.modalias.rfind("pci:", 0) == 0) {
            // The PCI directory is named after the bus address. Where that is empty or holds a
            // '/', which would add a directory level, the interface name takes its place.
            const std::string& b = i.ethtool.bus_info;
            dev_dir = "/sys/devices/pci0000:00/0000:00:1c.0/" +
                      (b.empty() || b.find('/') != std::string::npos ? i.name : b);
        } else {
            // The bus is the part of the modalias before the first colon, or the whole text if
            // there is none. "virtio:d1" on eth0 leads to /sys/devices/virtio/eth0. A '/' in the
            // bus part becomes '_' to keep it a single directory.
            std::string bus = i.modalias.substr(0, i.modalias.find(':'));
            std::replace(bus.begin(), bus.end(), '/', '_');
            dev_dir = "/sys/devices/" + bus + "/" + i.name;
        }
    }
    // Creates an empty entry on first sight. Interfaces without a device are recorded too, since
    // write_files finds the directories to remove through this map.
    Published& pub = published_[i.name];
    // The old directory goes before the new one is written. For a new entry the old path is empty,
    // and drop_device_dir ignores that.
    if (pub.device_dir != dev_dir) drop_device_dir(pub.device_dir);
    pub.device_dir = dev_dir;
    if (dev_dir.empty()) {
        machine_.publish_absent(dir + "device");
    } else {
        machine_.publish_file(dev_dir + "/modalias", i.modalias + "\n");
        // The link is relative: three levels up from /sys/class/net/eth0 is /sys, and substr(4)
        // cuts the leading "/sys" off the target. The result for the virtio case is
        // "../../../devices/virtio/eth0".
        machine_.publish_symlink("../../.." + dev_dir.substr(4), dir + "device");
    }
}

// A PCI function outlives its network interface (the PCI model of sim/chip.h may own the
// directory too); the directory of another bus's device is the stack's own.
void Network::drop_device_dir(const std::string& dir) {
    // An empty path stands for an interface without a device entry, so there is nothing to remove.
    if (!dir.empty() && dir.rfind("/sys/devices/pci", 0) != 0) machine_.remove(dir);
}

// ---------------------------------------------------------------------------------------------
// Commands.

Network::Network(Machine& machine) : machine_(machine) {
    for (const char* program : {"grep", "ifconfig", "netstat", "ip"}) {
        // The handler keeps a pointer to this object, so the Network has to stay at its address
        // for as long as the machine can run these programs.
        machine_.add_program(program,
                             [this](const std::string& line, std::string& out, int& status) {
                                 return run_command(line, out, status);
                             });
    }
}

// Returns false for a line it does not recognise and then leaves out and status untouched. True
// means the command was handled, even if it failed; the failure is told by status. Lines are
// matched as exact text, so a different spacing or option order is not recognised.
bool Network::run_command(const std::string& line, std::string& out, int& status) {
    if (line == "grep : /proc/net/dev") {
        // grep reads the file as it stands; without it, it complains on standard error.
        if (!machine_.exists("/proc/net/dev")) {
            status = 2;
            return true;
        }
        // The two header lines hold no colon, so only the interface lines remain. The counters are
        // those of the last published file, not the current ones.
        out = Grep(machine_.read_file("/proc/net/dev"), ":");
        status = out.empty() ? 1 : 0;
        return true;
    }
    static const std::string kIfconfig = "ifconfig ";
    static const std::string kGrepQuoted = " | grep \"";
    // Tested before the plain ifconfig form, which would also match the start of the line and then
    // refuse it for the blanks in the name.
    if (const size_t pipe = line.find(kGrepQuoted);
        line.rfind(kIfconfig, 0) == 0 && pipe != std::string::npos && line.back() == '"') {
        // "ifconfig <name> | grep "<text>"": the lines of ifconfig's output that hold the text.
        const std::string name = line.substr(kIfconfig.size(), pipe - kIfconfig.size());
        // The count leaves out the closing quote. If the opening quote is the last character, the
        // count wraps to npos and substr, starting at the end of the line, gives an empty pattern,
        // which is refused below.
        const std::string pattern =
            line.substr(pipe + kGrepQuoted.size(), line.size() - 1 - pipe - kGrepQuoted.size());
        // The refused characters have a meaning to the shell inside double quotes or to grep in a
        // pattern, and Grep handles none of them except '.'.
        if (!PlainWord(name, true) || pattern.empty() ||
            pattern.find_first_of("\"\\$`[]*^") != std::string::npos) {
            return false;
        }
        std::string shown;
        if (!ifconfig(name, shown)) shown.clear();  // the complaint goes to standard error
        out = Grep(shown, pattern);
        // A pipeline's status is that of its last command. grep reports 1 when it selects nothing,
        // which also covers an ifconfig that failed.
        status = out.empty() ? 1 : 0;
        return true;
    }
    if (line.rfind(kIfconfig, 0) == 0) {
        const std::string name = line.substr(kIfconfig.size());
        // A blank is not part of a plain word, so forms with further arguments, such as "ifconfig
        // eth0 up", end here as unrecognised.
        if (!PlainWord(name, true)) return false;
        // An unknown interface: "<name>: error fetching interface information: Device not
        // found" on standard error.
        status = ifconfig(name, out) ? 0 : 1;
        return true;
    }
    static const std::string kNetstat = "netstat -nr | grep ";
    if (line.rfind(kNetstat, 0) == 0) {
        const std::string pattern = line.substr(kNetstat.size());
        if (!PlainWord(pattern, false)) return false;
        if (pattern[0] == '-') {  // grep takes it for an option and stops with a usage error
            status = 2;
            return true;
        }
        // A '.' in the name matches any character, as in grep, so eth0.5 also selects a line with
        // eth0x5. The table headings are dropped unless they hold the pattern.
        out = Grep(netstat_nr(), pattern);
        status = out.empty() ? 1 : 0;
        return true;
    }
    // "ip -s link show <name> | grep -A 1 -i TX" (or RX): the header of the counters and the
    // line that follows it, as grep selects them from ip's listing.
    static const std::string kIpShow = "ip -s link show ";
    static const std::string kGrepAfter = " | grep -A 1 -i ";
    if (const size_t pipe = line.find(kGrepAfter);
        line.rfind(kIpShow, 0) == 0 && pipe != std::string::npos) {
        const std::string name = line.substr(kIpShow.size(), pipe - kIpShow.size());
        const std::string pattern = line.substr(pipe + kGrepAfter.size());
        // An empty name is accepted and stands for all interfaces. It leaves two blanks before the
        // bar, one from each fixed part of the command; with a single blank the line is refused.
        if (!PlainWord(pattern, false) || (!name.empty() && !PlainWord(name, false))) return false;
        std::string shown;
        for (const Interface& i : interfaces_) {
            if (name.empty() || i.name == name) shown += ip_link_stats(i);
        }
        // An unknown device: ip complains on standard error, grep selects nothing.
        out = GrepAfter(shown, pattern);
        status = out.empty() ? 1 : 0;
        return true;
    }
    return false;
}

// What "ip -s link show" prints of an interface (iproute2 6).
std::string Network::ip_link_stats(const Interface& i) const {
    // Computed afresh and not taken from the stored flags, so the answer is current even when the
    // files have not been written since a change.
    const unsigned flags = live_flags(i);
    std::string names;
    // LOWER_UP is derived from the running flag, as is the UP or DOWN state word in the first
    // line.
    for (const auto& [bit, text] : {std::pair{IFF_BROADCAST, "BROADCAST"},
                                    std::pair{IFF_MULTICAST, "MULTICAST"}, std::pair{IFF_UP, "UP"},
                                    std::pair{IFF_RUNNING, "LOWER_UP"}}) {
        if ((flags & static_cast<unsigned>(bit)) != 0) names += (names.empty() ? "" : ",") + std::string(text);
    }
    const DevCounters& c = i.stats;
    std::string s = Format("%d: %s: <%s> mtu %u qdisc mq state %s mode DEFAULT group default qlen %u\n",
                           i.ifindex, i.name.c_str(), names.c_str(), i.mtu,
                           (flags & IFF_RUNNING) != 0 ? "UP" : "DOWN", i.tx_queue_len);
    s += "    link/ether " + MacText(i.mac, false) + " brd ff:ff:ff:ff:ff:ff\n";
    s += "    RX:  bytes packets errors dropped  missed   mcast           \n";
    // The "missed" column carries the fifo counter. Header and counters must stay on adjacent
    // lines, because run_command selects them as a match and the line after it.
    s += Format("    %10llu %7llu %6llu %7llu %7llu %7llu \n",
                static_cast<unsigned long long>(c.rx_bytes), static_cast<unsigned long long>(c.rx_packets),
                static_cast<unsigned long long>(c.rx_errs), static_cast<unsigned long long>(c.rx_drop),
                static_cast<unsigned long long>(c.rx_fifo),
                static_cast<unsigned long long>(c.rx_multicast));
    s += "    TX:  bytes packets errors dropped carrier collsns           \n";
    s += Format("    %10llu %7llu %6llu %7llu %7llu %7llu \n",
                static_cast<unsigned long long>(c.tx_bytes), static_cast<unsigned long long>(c.tx_packets),
                static_cast<unsigned long long>(c.tx_errs), static_cast<unsigned long long>(c.tx_drop),
                static_cast<unsigned long long>(c.tx_carrier),
                static_cast<unsigned long long>(c.tx_colls));
    return s;
}

std::string Network::netstat_nr() const {
    std::string s =
        "Kernel IP routing table\n"
        "Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n";
    for (const auto& r : routes4_shown()) {
        const unsigned bits = RouteFlagBits(r.flags);
        if ((bits & 0x1) == 0) continue;  // netstat leaves out routes that are not up
        // Only gateway and host add a letter after U, so an up route through a gateway reads "UG".
        // Other flag bits are not shown.
        std::string letters = "U";
        if ((bits & 0x2) != 0) letters += "G";
        if ((bits & 0x4) != 0) letters += "H";
        s +=
            Format("%-15s %-15s %-15s %-5s %5d %-5d %6d %s\n", r.destination.c_str(),
                   r.gateway.c_str(), r.netmask.c_str(), letters.c_str(), 0, 0, 0, r.iface.c_str());
    }
    return s;
}

bool Network::ifconfig(const std::string& name, std::string& out) const {
    const bool is_alias = name.find(':') != std::string::npos;
    // The device is the part before the colon: eth0:1 looks up eth0. Without a colon find returns
    // npos and substr keeps the whole name. If the device is missing, out stays unchanged.
    const Interface* dev = find(name.substr(0, name.find(':')));
    if (dev == nullptr) return false;
    // What ifconfig learns from the requests: an alias shares its device's flags, hardware
    // address and MTU, has its own IPv4 address, and has no IPv6 addresses or counters.
    const Ipv4Config* ip = nullptr;
    if (!is_alias && dev->ipv4) ip = &*dev->ipv4;
    if (is_alias) {
        // An alias that is not configured on an existing device still succeeds; its block just has
        // no inet line.
        if (const Alias* a = find_alias(name)) ip = &a->ipv4;
    }
    const unsigned flags = live_flags(*dev);
    std::vector<const Ipv6Address*> v6;
    // The kernel drops IPv6 addresses from its list when a device goes down, so they are shown
    // only while it is up.
    if (!is_alias && (flags & IFF_UP) != 0) {
        for (const auto& a : dev->ipv6) v6.push_back(&a);
    }
    const bool has_stats = !is_alias;
    const DevCounters& c = dev->stats;
    const HwKind hw = HwKindOf(dev->hw_type);
    auto addr = [](const std::string& text, const char* empty) {
        return Ipv4Text(Ipv4Or(text, empty));
    };
    std::string s;

    if (ifconfig_style_ == IfconfigStyle::Old) {
        static const char* const kUnits[5] = {"B", "KB", "MB", "GB", "TB"};
        // The precision cuts names to 9 characters, so enp130s0f0 appears as enp130s0f. The newer
        // style prints the name in full.
        s += Format("%-9.9s Link encap:%s  ", name.c_str(), hw.title);
        if (hw.has_address) s += "HWaddr " + MacText(dev->mac, true) + "  ";
        s += "\n";
        if (ip != nullptr) {
            s += "          inet addr:" + addr(ip->address, "0.0.0.0") + " ";
            // Without a peer the interface's own address is shown as the far end.
            if ((flags & IFF_POINTOPOINT) != 0)
                s += " P-t-P:" + addr(ip->peer.empty() ? ip->address : ip->peer, "0.0.0.0") + " ";
            if ((flags & IFF_BROADCAST) != 0) s += " Bcast:" + addr(ip->broadcast, "0.0.0.0") + " ";
            s += " Mask:" + addr(ip->netmask, "255.255.255.255") + "\n";
        }
        for (const Ipv6Address* a : v6) {
            s +=
                Format("          inet6 addr: %s/%d Scope:%s\n",
                       Ipv6Text(Ipv6Or0(a->address)).c_str(), a->prefix, ScopeName(a->scope, true));
        }
        s += "          ";
        if (flags == 0) s += "[NO FLAGS] ";
        for (const auto& [bit, text] : kFlagNames) {
            if ((flags & bit) != 0) s += std::string(text) + " ";
        }
        // A stored metric of 0 stands for the default and is shown as 1.
        s += Format(" MTU:%u  Metric:%u\n", dev->mtu, dev->metric != 0 ? dev->metric : 1u);
        if (has_stats) {
            s += Format(
                "          RX packets:%llu errors:%llu dropped:%llu overruns:%llu frame:%llu\n",
                U(c.rx_packets), U(c.rx_errs), U(c.rx_drop), U(c.rx_fifo), U(c.rx_frame));
            s += Format(
                "          TX packets:%llu errors:%llu dropped:%llu overruns:%llu carrier:%llu\n",
                U(c.tx_packets), U(c.tx_errs), U(c.tx_drop), U(c.tx_fifo), U(c.tx_carrier));
            s += Format("          collisions:%llu txqueuelen:%u \n", U(c.tx_colls),
                        dev->tx_queue_len);
            s += Format("          RX bytes:%llu (%s)  TX bytes:%llu (%s)\n", U(c.rx_bytes),
                        ShortBytes(c.rx_bytes, 1000, kUnits).c_str(), U(c.tx_bytes),
                        ShortBytes(c.tx_bytes, 1000, kUnits).c_str());
        }
        s += "\n";
    } else {
        static const char* const kUnits[5] = {"B", "KiB", "MiB", "GiB", "TiB"};
        std::string names;
        for (const auto& [bit, text] : kFlagNames) {
            if ((flags & bit) != 0) names += (names.empty() ? "" : ",") + std::string(text);
        }
        s += Format("%s: flags=%u<%s>  mtu %u", name.c_str(), flags, names.c_str(), dev->mtu);
        if (dev->metric != 0) s += Format("  metric %u", dev->metric + 1);
        s += "\n";
        if (ip != nullptr) {
            s += "        inet " + addr(ip->address, "0.0.0.0") + "  netmask " +
                 addr(ip->netmask, "255.255.255.255");
            if ((flags & IFF_BROADCAST) != 0) s += "  broadcast " + addr(ip->broadcast, "0.0.0.0");
            if ((flags & IFF_POINTOPOINT) != 0)
                s += "  destination " + addr(ip->peer.empty() ? ip->address : ip->peer, "0.0.0.0");
            s += "\n";
        }
        for (const Ipv6Address* a : v6) {
            s += Format("        inet6 %s  prefixlen %d  scopeid 0x%x<%s>\n",
                        Ipv6Text(Ipv6Or0(a->address)).c_str(), a->prefix, a->scope,
                        ScopeName(a->scope, false));
        }
        s += Format("        %s", hw.name);
        if (hw.has_address) s += " " + MacText(dev->mac, false);
        s += Format("  txqueuelen %u  (%s)\n", dev->tx_queue_len, hw.title);
        if (has_stats) {
            s += Format("        RX packets %llu  bytes %llu (%s)\n", U(c.rx_packets),
                        U(c.rx_bytes), ShortBytes(c.rx_bytes, 1024, kUnits).c_str());
            s += Format("        RX errors %llu  dropped %llu  overruns %llu  frame %llu\n",
                        U(c.rx_errs), U(c.rx_drop), U(c.rx_fifo), U(c.rx_frame));
            s += Format("        TX packets %llu  bytes %llu (%s)\n", U(c.tx_packets),
                        U(c.tx_bytes), ShortBytes(c.tx_bytes, 1024, kUnits).c_str());
            s += Format(
                "        TX errors %llu  dropped %llu overruns %llu  carrier %llu  collisions "
                "%llu\n",
                U(c.tx_errs), U(c.tx_drop), U(c.tx_fifo), U(c.tx_carrier), U(c.tx_colls));
        }
        s += "\n";
    }
    out = s;
    return true;
}

}  // namespace sim
