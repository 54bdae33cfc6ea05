// The example host run on a default simulated machine, for a build host with no Fluxline
// adapter: the machine stands in for the host while the example's own main runs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/bios.h"
#include "sim/firmware_image.h"
#include "sim/machine.h"
#include "sim/nvram_image.h"

extern "C" int tarvi_list_main(void);

namespace {

sim::Ipv4Config Address(const char* address, const char* broadcast) {
    sim::Ipv4Config c;
    c.address = address;
    c.netmask = "255.255.255.0";
    c.broadcast = broadcast;
    return c;
}

// A legacy NVRAM with boot code and a boot agent.
std::vector<std::uint8_t> FirmwareNvram(const char* bootcode, std::uint8_t agent_minor) {
    std::vector<std::uint8_t> nv = sim::LegacyNvramHeader();
    sim::PlaceBootCode(nv, 0x200, sim::BootCodeImage({.version = bootcode}));
    sim::AddDirImage(nv, 0, 0, 0x400,
                     sim::BootAgentImage({.major = 17, .minor = agent_minor, .build = 1,
                                          .roms = {{.code_revision = 0x2180, .last = true}}}));
    return nv;
}

// Two ports of a current kr3 adapter (one of them down), a port on the legacy driver, a foreign
// adapter and the loopback interface, with the maker's and the public ids files. The maker's
// adapters carry boot code and a boot agent in NVRAM.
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
    m.add(sim::Kr3Adapter{.name = "eth0",
                          .mac = "00:10:18:4a:2c:10",
                          .image = FirmwareNvram("5719-v1.42", 4),
                          .irq = 32})
        .interface()
        .ipv4 = Address("192.168.10.21", "192.168.10.255");
    m.add(sim::Kr3Adapter{
             .name = "eth1", .mac = "00:10:18:4a:2c:11", .at = {0, 3, 0, 1}, .irq = 33})
        .interface()
        .flags &= ~static_cast<unsigned>(IFF_UP);
    m.add(sim::LegacyAdapter{.name = "eth2",
                             .mac = "00:10:18:31:07:a2",
                             .image = FirmwareNvram("5701-v3.10", 2),
                             .at = {0, 4, 0, 0},
                             .irq = 36})
        .interface()
        .ipv4 = Address("10.0.5.7", "10.0.5.255");
    // The legacy driver's information file, which also keys its diagnostic sessions.
    m.write_file("/proc/net/nicinfo/eth2.info", "Description\tFluxline 8311 Gigabit Ethernet\n");
    m.add(sim::ForeignAdapter{.name = "eth3",
                              .mac = "00:1b:21:8e:11:3c",
                              .at = {0, 5, 0, 0},
                              .irq = 20,
                              .bar0 = {0xF7C00000, 0x20000, false, false}});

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
