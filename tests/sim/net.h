// The simulated machine's network stack: interfaces with their drivers, addresses and routes.
// The stack answers the interface and ethtool requests on the library's sockets as the kernel
// and the drivers would, and publishes its state where the host shows it: /proc/net/dev,
// /proc/net/route, /proc/net/if_inet6, /proc/net/ipv6_route, /proc/net/vlan/config and
// /sys/class/net/<name>/..., and through the commands "grep : /proc/net/dev", "ifconfig <name>"
// "netstat -nr | grep <name>" and "ip -s link show <name> | grep -A 1 -i TX" (or RX, with
// ip's counter columns from the interface's counters). The legacy driver "vtc8311" publishes, for each interface of
// a PCI function that it drives, its information file "/proc/net/nicinfo/<name>.info" (one
// "key<TAB>value" line per item) from the interface, the function and its driver port
// (sim/driver.h: the suspended state, the bus-speed words).
//
// Kernel behaviour worth knowing when writing a test:
// - IFF_RUNNING is not set by hand: it follows IFF_UP and the link (ethtool.link_up; a VLAN
//   device follows its parent). publish() brings `flags` in line.
// - Each IPv4 address of an interface that is up brings its connected route (its subnet, flags
//   U; the peer host route, flags UH, on a point-to-point link), as the kernel adds it; each IPv6
//   address brings its prefix route. Routes and IPv6 addresses of an interface that is down are
//   not shown (the kernel drops them on down; ifup brings them back), its IPv4 address stays.
// - A failed request leaves the caller's block as it was (the kernel copies out on success only).
// - The files follow every change the stack sees (add, remove, a set request, ...), each written
//   again only when its text changed; a test that changes an Interface directly calls publish().
//   A file a test writes itself lasts until the next change.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// The primary IPv4 address of an interface, or the address of an alias.
struct Ipv4Config {
    std::string address;    // dotted text
    std::string netmask;    // "" = 255.255.255.255
    std::string broadcast;  // with IFF_BROADCAST; "" = 0.0.0.0
    std::string peer;       // with IFF_POINTOPOINT; "" = no peer (the kernel answers the address)
};

// One address of /proc/net/if_inet6.
struct Ipv6Address {
    std::string address;  // text form, e.g. "fe80::21a:2bff:fe3c:4d5e"
    std::uint8_t prefix = 64;
    std::uint8_t scope = 0x20;  // 0x00 global, 0x10 host, 0x20 link, 0x40 site, 0x80 compat
    std::uint8_t flags = 0x80;  // kernel address flags (0x80 permanent)
};

// One route of the IPv4 table; "netstat -nr" shows it with flags such as "UG".
struct Route4 {
    std::string destination = "0.0.0.0";
    std::string gateway = "0.0.0.0";
    std::string netmask = "0.0.0.0";
    std::string flags = "U";  // letters U (up), G (gateway), H (host), as netstat prints them
    std::string iface;
    std::uint32_t metric = 0;
};

// One route of /proc/net/ipv6_route.
struct Route6 {
    std::string destination = "::";
    std::uint8_t destination_prefix = 0;
    std::string source = "::";
    std::uint8_t source_prefix = 0;
    std::string next_hop = "::";
    std::uint32_t metric = 1024;
    std::uint32_t flags = 0x0003;  // RTF_UP | RTF_GATEWAY
    std::string iface;
};

// What the driver reports through ethtool.
struct EthtoolState {
    std::string driver;   // "kr3", "vtc8311", "vfx2", "vfx2x", a foreign name; "" = none
    std::string version;  // driver version text; "" = the kernel release, as in-tree drivers
    std::string fw_version;
    std::string bus_info;  // "0000:03:00.0"; "" for a non-PCI device (add() gives a PCI
                           // device without one the next free "0000:NN:00.0")
    std::uint32_t eedump_len = 0;
    std::uint32_t supported = 0x2F;    // ethtool SUPPORTED_* bits
    std::uint32_t advertising = 0x2F;  // ethtool ADVERTISED_* bits
    std::uint32_t speed = 1000;        // Mb/s; reported as SPEED_UNKNOWN while there is no link
    std::uint8_t duplex = 1;           // DUPLEX_FULL; reported as DUPLEX_UNKNOWN with no link
    std::uint8_t port = 0;             // PORT_TP
    std::uint8_t phy_address = 1;
    std::uint8_t autoneg = 1;
    bool link_up = true;  // the carrier, while the interface is up
    bool pause_autoneg = true;
    bool rx_pause = true;
    bool tx_pause = true;
    std::uint32_t wol_supported = 0x20;  // WAKE_MAGIC
    std::uint32_t wol_opts = 0;
    std::array<std::uint8_t, 6> sopass{};  // the SecureOn password, kept as set

    // The run-time settings the driver keeps. Set requests need privileges (EPERM without);
    // a request named in `fail` fails before the driver looks at it.
    // Rings: SRINGPARAM above a maximum answers EINVAL.
    std::uint32_t rx_max_pending = 511;
    std::uint32_t rx_jumbo_max_pending = 255;
    std::uint32_t tx_max_pending = 511;
    std::uint32_t rx_pending = 200;
    std::uint32_t rx_jumbo_pending = 100;
    std::uint32_t tx_pending = 511;
    // The coalescing block as the driver keeps it, whole (GCOALESCE answers it, SCOALESCE
    // replaces it).
    ethtool_coalesce coalesce = DefaultCoalesce();
    // Offloads as the user asked for them; the kernel's dependencies decide what is on:
    // scatter-gather needs transmit checksumming, segmentation offload needs scatter-gather.
    bool want_rx_csum = true;
    bool want_tx_csum = true;
    bool want_sg = true;
    bool want_tso = true;
    bool rx_csum() const { return want_rx_csum; }
    bool tx_csum() const { return want_tx_csum; }
    bool sg() const { return want_sg && tx_csum(); }
    bool tso() const { return want_tso && sg(); }

    // The driver's statistics in its order: names (at most 32 bytes; a name of 32 has no
    // terminator in the reply) and 64-bit values. GDRVINFO reports their number as n_stats.
    std::vector<std::pair<std::string, std::uint64_t>> counters;
    // Counters going away while the library reads them: before each GSTATS or GSTRINGS request
    // the list is cut to the next number of this queue (the kernel then writes the smaller
    // count into its reply). A list never grows between requests.
    std::vector<std::size_t> counters_shrink;

    static ethtool_coalesce DefaultCoalesce();
};

// The counters of /proc/net/dev (and ifconfig), named after the kernel's columns.
struct DevCounters {
    std::uint64_t rx_bytes = 0, rx_packets = 0, rx_errs = 0, rx_drop = 0, rx_fifo = 0, rx_frame = 0,
                  rx_compressed = 0, rx_multicast = 0;
    std::uint64_t tx_bytes = 0, tx_packets = 0, tx_errs = 0, tx_drop = 0, tx_fifo = 0, tx_colls = 0,
                  tx_carrier = 0, tx_compressed = 0;
};

struct Interface {
    std::string name;
    // IFF_* bits. IFF_RUNNING follows IFF_UP and the link (see above); IFF_MASTER marks a bonding
    // master.
    unsigned flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
    std::array<std::uint8_t, 6> mac{};
    std::uint16_t hw_type = ARPHRD_ETHER;  // ARPHRD_LOOPBACK for the loopback interface
    std::uint32_t mtu = 1500;
    std::uint32_t max_mtu = 9000;  // SIOCSIFMTU above it (or below 68) answers EINVAL
    // Linux always answers 0 to SIOCGIFMETRIC; another value here is answered as it stands.
    std::uint32_t metric = 0;
    std::uint32_t tx_queue_len = 1000;
    int ifindex = 0;  // 0: add() gives the next index
    std::optional<Ipv4Config> ipv4;
    std::vector<Ipv6Address> ipv6;
    EthtoolState ethtool;
    DevCounters stats;
    // The sysfs "device/modalias" text: "pci:v..." for a PCI function, another bus's text
    // ("platform:...", "virtio:..."), or empty for an interface with no device entry at all
    // (virtual interfaces).
    std::string modalias;
    // The driver refuses requests on the plain name with EOPNOTSUPP and answers them on "p"+name.
    // Only driver requests (ethtool, MII, private); interface requests work on the plain name.
    bool answers_on_p_name = false;
    // Requests that fail with an errno: keys are request names ("SIOCGIFFLAGS", "SIOCGIFNETMASK",
    // "SIOCGIFHWADDR", ..., "ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", ...). They fail
    // where the device answers, after the name was resolved.
    std::map<std::string, int> fail;
};

// "02:1a:2b:3c:4d:5e" (or "02-1A-..." or "021A2B3C4D5E") as bytes; throws on other text.
std::array<std::uint8_t, 6> ParseMac(const std::string& text);
// The link-local address the kernel forms from the hardware address (EUI-64), scope link.
Ipv6Address LinkLocal(const std::array<std::uint8_t, 6>& mac);

// Builders of typical interfaces; every field can be changed afterwards.
Interface Kr3(const std::string& name, const std::string& mac,
              const std::string& version = "3.137.0");
Interface Legacy8311(const std::string& name, const std::string& mac,
                     const std::string& version = "3.10.2");
Interface Vfx2(const std::string& name, const std::string& mac);
Interface Vfx2x(const std::string& name, const std::string& mac);
Interface Foreign(const std::string& name, const std::string& mac,
                  const std::string& driver = "e1000e");
Interface Loopback();

// The maker's PCI function and a foreign one, as sysfs shows their modalias.
inline constexpr const char* kMakerModalias =
    "pci:v00001D5Bd0000165Fsv00001D5Bsd00000001bc02sc00i00";
inline constexpr const char* kForeignModalias =
    "pci:v00008086d000010D3sv00008086sd0000A01Fbc02sc00i00";

// ifconfig output style: net-tools before 2.0 ("inet addr:...  Mask:...") or after.
enum class IfconfigStyle { Old, New };

// /proc/net/dev line format: the current kernels' ("%6s: %7llu ...") or the older kernels'
// ("%6s:%8llu ..."), in which a receive byte count of eight digits or more follows the colon
// without a blank.
enum class ProcNetDevFormat { Current, Old };

class Network {
public:
    explicit Network(Machine& machine);  // adds the commands below to the machine's
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Appended: /proc/net/dev lists interfaces in this order. The reference stays valid until the
    // interface is removed. Throws on an invalid or duplicate name or address text.
    Interface& add(Interface iface);
    Interface* find(const std::string& name);
    const Interface* find(const std::string& name) const;
    // Also removes the interface's VLAN devices, aliases and routes, as unregistering does.
    void remove(const std::string& name);
    // Rewrites the published files after a test changed an interface directly; throws on an
    // invalid address text.
    void publish();

    // A VLAN device "<parent>.<id>" on a listed parent, shown in /proc/net/vlan/config.
    Interface& add_vlan(const std::string& parent, unsigned vlan_id);
    void add_route(Route4 route);
    void add_route6(Route6 route);
    void set_ifconfig_style(IfconfigStyle style) { ifconfig_style_ = style; }
    void set_proc_net_dev_format(ProcNetDevFormat format);
    // Aliases (eth0:1) carry their own IPv4 address and appear in SIOCGIFCONF only (and answer
    // the address requests and "ifconfig eth0:1"). The parent must be listed.
    void add_alias(const std::string& alias_name, Ipv4Config ipv4);

    // A request on one of the library's sockets; answers as the kernel would (0, or -1 with
    // errno). Every request is recorded in the machine's trace as "ioctl", with its name and the
    // interface name it carries: "SIOCGIFFLAGS eth0", "ETHTOOL_GDRVINFO peth0",
    // "SIOCGIFCONF 400" (the length offered; "SIOCGIFCONF null" without a buffer), a number in
    // hexadecimal for a request the stack does not know.
    int ioctl(unsigned long request, void* arg);

    // Output and exit status of the commands the stack answers; false when the line is not one.
    bool run_command(const std::string& line, std::string& out, int& status);

    const std::deque<Interface>& interfaces() const { return interfaces_; }

private:
    struct Alias {
        std::string name;  // "eth0:1"
        Ipv4Config ipv4;
    };
    struct VlanDevice {
        std::string name;
        unsigned id;
        std::string parent;
    };
    struct Published {
        std::string device_dir;  // the /sys/devices directory of its device entry, or ""
    };

    // State helpers.
    const Interface* vlan_parent(const Interface& iface) const;
    bool carrier(const Interface& iface) const;
    unsigned live_flags(const Interface& iface) const;
    const Alias* find_alias(const std::string& name) const;
    std::vector<Route4> routes4_shown() const;
    std::vector<Route6> routes6_shown() const;
    void validate() const;
    void write_files();
    void write_sysfs(const Interface& iface);
    void write_legacy_info();
    std::string legacy_info(const Interface& iface) const;
    void drop_device_dir(const std::string& dir);

    // Requests.
    int get_conf(void* arg);
    int interface_request(unsigned long request, const std::string& req_name, ifreq& r);
    int address_request(unsigned long request, const Interface& dev, const std::string& label,
                        ifreq& r) const;
    int set_flags(Interface& dev, const std::string& label, short requested);
    int set_mtu(Interface& dev, int mtu);
    int driver_target(const std::string& name, Interface*& dev);
    int ethtool(Interface& dev, std::uint32_t cmd, void* block);
    int ethtool_set(Interface& dev, std::uint32_t cmd, void* block);
    int stats_request(Interface& dev, std::uint32_t cmd, void* block);

    // Commands.
    std::string proc_net_dev() const;
    bool ifconfig(const std::string& name, std::string& out) const;
    std::string netstat_nr() const;
    std::string ip_link_stats(const Interface& iface) const;

    Machine& machine_;
    std::deque<Interface> interfaces_;
    std::vector<Alias> aliases_;
    std::vector<Route4> routes_;
    std::vector<Route6> routes6_;
    std::vector<VlanDevice> vlans_;
    std::map<std::string, Published> published_;
    std::vector<std::string> legacy_info_;  // interfaces whose information file is published
    IfconfigStyle ifconfig_style_ = IfconfigStyle::New;
    ProcNetDevFormat proc_net_dev_format_ = ProcNetDevFormat::Current;
    int next_ifindex_ = 1;
};

}  // namespace sim
