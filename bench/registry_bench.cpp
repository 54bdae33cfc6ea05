// The registry build (TarviInitialize) on machines of 1 to 256 kr3 ports: CPU time, host
// commands and interface-list requests per adapter. Each iteration builds the registry and frees
// it again; the freeing is not timed. The second argument says whether every port has an IPv4
// address: the interface list (SIOCGIFCONF) holds only those, and every list is asked for in
// rounds of ten entries, so with addresses a list costs rounds that grow with the ports.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/adapter.h"
#include "sim/machine.h"
#include "tarvi.h"

namespace {

// n ports of kr3 adapters, one port per PCI device, 32 devices per bus.
std::unique_ptr<sim::Machine> Kr3Machine(int n, bool addresses) {
    auto m = std::make_unique<sim::Machine>();
    m->write_file("/usr/share/hwdata/pci.ids", "1d5b  Vantrel Corporation\n\t1681  Fluxline KR3\n");
    m->net().add(sim::Loopback());
    for (int i = 0; i < n; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:10:18:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
        char address[32];
        std::snprintf(address, sizeof address, "10.%d.%d.2", (i >> 8) & 0xFF, i & 0xFF);
        sim::Port& port = m->add(sim::Kr3Adapter{
            .name = "eth" + std::to_string(i),
            .mac = mac,
            .at = {0, static_cast<std::uint8_t>(1 + i / 32), static_cast<std::uint8_t>(i % 32), 0}});
        if (addresses) port.interface().ipv4 = sim::Ipv4Config{address, "255.255.255.0", "", ""};
    }
    m->net().publish();
    return m;
}

void RegistryBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto m = Kr3Machine(n, state.range(1) != 0);
    std::size_t commands = 0;
    std::size_t ifconf_requests = 0;
    uint32_t adapters = 0;
    for (auto _ : state) {
        m->clear_trace();
        if (TarviInitialize() != TARVI_OK) {
            state.SkipWithError("TarviInitialize failed");
            break;
        }
        state.PauseTiming();
        commands = m->commands().size();
        ifconf_requests = 0;
        for (const auto& e : m->trace())
            if (e.kind == "ioctl" && e.detail.rfind("SIOCGIFCONF", 0) == 0) ++ifconf_requests;
        (void)TarviGetNumPhyNic(&adapters);
        (void)TarviUninitialize();
        state.ResumeTiming();
    }
    if (static_cast<int>(adapters) != n) state.SkipWithError("not every port became an adapter");
    // CPU time per adapter, and the host commands the build ran per adapter.
    state.counters["per_adapter"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cmds_per_adapter"] = static_cast<double>(commands) / n;
    // Interface-list requests: each list is asked for in rounds of ten entries.
    state.counters["ifconf_per_adapter"] = static_cast<double>(ifconf_requests) / n;
}

}  // namespace

BENCHMARK(RegistryBuild)
    ->ArgNames({"ports", "addresses"})
    ->ArgsProduct({{1, 4, 16, 64, 256}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
