// The simulated machine's network stack: interfaces with their drivers, addresses and routes.
// The stack answers the interface and ethtool requests on the library's sockets as the kernel
// and the drivers would, and publishes its state where the host shows it: /proc/net/dev,
// /proc/net/route, /proc/net/if_inet6, /proc/net/ipv6_route, /proc/net/vlan/config and
// /sys/class/net/<name>/..., and through the commands "grep : /proc/net/dev", "ifconfig <name>"
// and "netstat -nr | grep <name>".
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct Ipv4Config {
    std::string address;    // dotted text
    std::string netmask;
    std::string broadcast;  // with IFF_BROADCAST
    std::string peer;       // with IFF_POINTOPOINT
};

// One address of /proc/net/if_inet6.
struct Ipv6Address {
    std::string address;       // text form, e.g. "fe80::21a:2bff:fe3c:4d5e"
    std::uint8_t prefix = 64;
    std::uint8_t scope = 0x20;  // 0x00 global, 0x10 host, 0x20 link, 0x40 site, 0x80 compat
    std::uint8_t flags = 0x80;  // kernel address flags (0x80 permanent)
};

// One route of the IPv4 table; "netstat -nr" shows it with flags such as "UG".
struct Route4 {
    std::string destination = "0.0.0.0";
    std::string gateway = "0.0.0.0";
    std::string netmask = "0.0.0.0";
    std::string flags = "U";
    std::string iface;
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
    std::string driver;          // "kr3", "vtc8311", "vfx2", "vfx2x", a foreign name; "" = none
    std::string version;         // driver version text
    std::string fw_version;
    std::string bus_info;        // "0000:03:00.0"; "" for a non-PCI device
    std::uint32_t eedump_len = 0;
    std::uint32_t supported = 0x2F;    // ethtool SUPPORTED_* bits
    std::uint32_t advertising = 0x2F;  // ethtool ADVERTISED_* bits
    std::uint32_t speed = 1000;        // Mb/s
    std::uint8_t duplex = 1;           // DUPLEX_FULL
    std::uint8_t port = 0;             // PORT_TP
    std::uint8_t phy_address = 1;
    std::uint8_t autoneg = 1;
    bool link_up = true;
    bool pause_autoneg = true;
    bool rx_pause = true;
    bool tx_pause = true;
    std::uint32_t wol_supported = 0x20;  // WAKE_MAGIC
    std::uint32_t wol_opts = 0;
};

struct Interface {
    std::string name;
    unsigned flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t mtu = 1500;
    std::uint32_t metric = 0;
    std::optional<Ipv4Config> ipv4;
    std::vector<Ipv6Address> ipv6;
    EthtoolState ethtool;
    // The sysfs "device/modalias" text: "pci:v..." for a PCI function, another bus's text, or
    // empty for an interface with no device entry at all (virtual interfaces).
    std::string modalias;
    // The driver refuses requests on the plain name with EOPNOTSUPP and answers them on "p"+name.
    bool answers_on_p_name = false;
    // Requests that fail with an errno: keys are request names ("SIOCGIFFLAGS", "SIOCGIFNETMASK",
    // "SIOCGIFHWADDR", ..., "ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", ...).
    std::map<std::string, int> fail;
};

// Builders of typical interfaces; every field can be changed afterwards.
Interface Kr3(const std::string& name, const std::string& mac, const std::string& version = "3.137.0");
Interface Legacy8311(const std::string& name, const std::string& mac, const std::string& version = "3.10.2");
Interface Vfx2(const std::string& name, const std::string& mac);
Interface Vfx2x(const std::string& name, const std::string& mac);
Interface Foreign(const std::string& name, const std::string& mac, const std::string& driver = "e1000e");
Interface Loopback();

// ifconfig output style: net-tools before 2.0 ("inet addr:...  Mask:...") or after.
enum class IfconfigStyle { Old, New };

class Network {
public:
    explicit Network(Machine& machine) : machine_(machine) {}

    Interface& add(Interface iface);  // appended: /proc/net/dev lists interfaces in this order
    Interface* find(const std::string& name);
    void remove(const std::string& name);
    // Rewrites the published files after a test changed an interface directly.
    void publish();

    // A VLAN device "<parent>.<id>" on a listed parent, shown in /proc/net/vlan/config.
    Interface& add_vlan(const std::string& parent, unsigned vlan_id);
    void add_route(Route4 route);
    void add_route6(Route6 route);
    void set_ifconfig_style(IfconfigStyle style) { ifconfig_style_ = style; }
    // Aliases (eth0:1) carry their own IPv4 address and appear in SIOCGIFCONF only.
    void add_alias(const std::string& alias_name, Ipv4Config ipv4);

    // A request on one of the library's sockets; answers as the kernel would (0, or -1 with
    // errno). Every request is recorded in the machine's trace as "ioctl".
    int ioctl(unsigned long request, void* arg);

    // Output and exit status of the commands the stack answers; false when the line is not one.
    bool run_command(const std::string& line, std::string& out, int& status);

    const std::vector<Interface>& interfaces() const { return interfaces_; }

private:
    Machine& machine_;
    std::vector<Interface> interfaces_;
    std::vector<std::pair<std::string, Ipv4Config>> aliases_;
    std::vector<Route4> routes_;
    std::vector<Route6> routes6_;
    struct VlanDevice {
        std::string name;
        unsigned id;
        std::string parent;
    };
    std::vector<VlanDevice> vlans_;
    IfconfigStyle ifconfig_style_ = IfconfigStyle::New;
};

}  // namespace sim
