// The example host run on a default simulated machine, for a build host with no Fluxline
// adapter: the machine stands in for the host while the example's own main runs.
#include <cstdio>
#include <string>

#include "sim/bios.h"
#include "sim/chip.h"
#include "sim/machine.h"

extern "C" int tarvi_list_main(void);

namespace {

constexpr std::uint16_t kMakerVendor = 0x1D5B;

sim::Ipv4Config Address(const char* address, const char* broadcast) {
    sim::Ipv4Config c;
    c.address = address;
    c.netmask = "255.255.255.0";
    c.broadcast = broadcast;
    return c;
}

// A port of a maker's adapter: its PCI function with a chip behind it and the interface.
sim::Interface& AddMakerPort(sim::Machine& m, sim::Interface port, sim::PciLocation loc,
                             std::uint16_t device, std::uint32_t irq) {
    sim::PciFunction& fn = m.hardware().add_function(loc);
    fn.set_ids(kMakerVendor, device);
    fn.set_subsystem(kMakerVendor, 0x0001);
    fn.set_revision(0x10);
    fn.set_irq(irq);
    fn.set_driver(port.ethtool.driver);
    sim::Chip& chip = m.hardware().add_chip(fn);
    port.ethtool.bus_info = fn.name();
    std::string name = port.name;
    sim::Interface& added = m.net().add(port);
    m.hardware().attach_phy(name, chip.phy());
    return added;
}

// Two ports of a current kr3 adapter (one of them down), a port on the legacy driver, a foreign
// adapter and the loopback interface, with the maker's and the public ids files.
void BuildDefaultMachine(sim::Machine& m) {
    m.write_file("/opt/Vantrel/tarvilnx/vtrl_pci.ids",
                 "1d5b  Vantrel Corporation\n"
                 "\t1681  Fluxline KR3 Gigabit Ethernet\n"
                 "\t\t1d5b 0001  Fluxline KR3 Dual Port Server Adapter\n"
                 "\t1659  Fluxline 8311 Gigabit Ethernet\n");
    m.write_file("/usr/share/hwdata/pci.ids",
                 "8086  Intel Corporation\n"
                 "\t10d3  82574L Gigabit Network Connection\n");
    m.net().add(sim::Loopback());
    sim::Interface& eth0 =
        AddMakerPort(m, sim::Kr3("eth0", "00:10:18:4a:2c:10", "3.137.0"), {0, 3, 0, 0}, 0x1681, 32);
    eth0.ipv4 = Address("192.168.10.21", "192.168.10.255");
    sim::Interface& eth1 =
        AddMakerPort(m, sim::Kr3("eth1", "00:10:18:4a:2c:11", "3.137.0"), {0, 3, 0, 1}, 0x1681, 33);
    eth1.flags &= ~static_cast<unsigned>(IFF_UP);
    sim::Interface& eth2 =
        AddMakerPort(m, sim::Legacy8311("eth2", "00:10:18:31:07:a2"), {0, 4, 0, 0}, 0x1659, 36);
    eth2.ipv4 = Address("10.0.5.7", "10.0.5.255");

    sim::PciFunction& intel = m.hardware().add_function({0, 5, 0, 0});
    intel.set_ids(0x8086, 0x10D3);
    intel.set_subsystem(0x8086, 0xA01F);
    intel.set_revision(0x00);
    intel.set_irq(20);
    intel.set_bar(0, {0xF7C00000, 0x20000, false, false});
    intel.set_driver("e1000e");
    sim::Interface eth3 = sim::Foreign("eth3", "00:1b:21:8e:11:3c");
    eth3.ethtool.bus_info = intel.name();
    m.net().add(eth3);

    // The board's routing table names the slots of the two maker adapters.
    sim::PirTable pir;
    pir.slots = {{3, 0, 1, {}}, {4, 0, 2, {}}, {5, 0, 0, {}}};
    sim::PlacePir(m, pir);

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
