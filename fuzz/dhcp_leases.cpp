// DHCP leases of every kind: the dhclient lease files (the general one and the interface's), the
// dhcpcd information file, and the distribution's interface settings that IsDHCP reads. Parts:
// dhclient leases, dhcpcd information, ifcfg settings.
#include "fuzz.h"

#include "inventory/dhcp.h"
#include "tarvi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 3);
    m.write_file("/var/lib/dhcp/dhclient.leases", parts[0]);
    m.write_file("/var/lib/dhcp/dhclient-eth0.leases", parts[0]);
    m.write_file("/var/lib/dhcpcd/dhcpcd-eth0.info", parts[1]);
    m.write_file("/etc/sysconfig/network-scripts/ifcfg-eth0", parts[2]);
    (void)IsUsingDHCP("eth0", "192.168.10.21");
    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", "eth0");
        return a;
    }();
    (void)IsDHCP(adapter);
    return 0;
}
