// The example host run on a default simulated machine, for a build host with no Fluxline
// adapter: the machine stands in for the host while the example's own main runs.
#include <cstdio>

#include "sim/machine.h"

extern "C" int tarvi_list_main(void);

namespace {

sim::Ipv4Config Address(const char* address, const char* broadcast) {
    sim::Ipv4Config c;
    c.address = address;
    c.netmask = "255.255.255.0";
    c.broadcast = broadcast;
    return c;
}

// Two ports of a current kr3 adapter (one of them down), a port on the legacy driver, a foreign
// adapter and the loopback interface.
void BuildDefaultMachine(sim::Machine& m) {
    m.net().add(sim::Loopback());
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", "00:10:18:4a:2c:10", "3.137.0"));
    eth0.ipv4 = Address("192.168.10.21", "192.168.10.255");
    sim::Interface& eth1 = m.net().add(sim::Kr3("eth1", "00:10:18:4a:2c:11", "3.137.0"));
    eth1.flags &= ~static_cast<unsigned>(IFF_UP);
    sim::Interface& eth2 = m.net().add(sim::Legacy8311("eth2", "00:10:18:31:07:a2"));
    eth2.ipv4 = Address("10.0.5.7", "10.0.5.255");
    m.net().add(sim::Foreign("eth3", "00:1b:21:8e:11:3c"));
    sim::Route4 gateway;
    gateway.gateway = "192.168.10.1";
    gateway.flags = "UG";
    gateway.iface = "eth0";
    m.net().add_route(gateway);
    m.net().publish();
}

}  // namespace

int main() {
    sim::Machine machine;
    BuildDefaultMachine(machine);
    std::printf("simulated machine at %s\n", machine.root().c_str());
    return tarvi_list_main();
}
