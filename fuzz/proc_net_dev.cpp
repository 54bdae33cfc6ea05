// /proc/net/dev as the interface list reads it (through "grep : /proc/net/dev"): one line per
// interface, the name before the colon. The machine has eth0 (with an address) and lo.
#include "fuzz.h"

#include "inventory/ifi.h"
#include "sim/net.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    static const bool ready = [&m] {
        m.net().add(sim::Loopback());
        sim::Interface eth0 = sim::Kr3("eth0", "00:10:18:0a:0b:0c");
        eth0.ipv4 = sim::Ipv4Config{"192.168.10.21", "255.255.255.0", "192.168.10.255", ""};
        m.net().add(eth0);
        m.net().publish();
        return true;
    }();
    (void)ready;
    m.write_file("/proc/net/dev", fuzz::Text(data, size));
    FreeIfiInfo(GetAllNetInfo());
    return 0;
}
