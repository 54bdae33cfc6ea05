// The external-memory test on a port of the legacy driver: every word of its blocks is read,
// written, read back and restored under six patterns, four driver requests each, so the test's
// cost is its cost per request. The time per iteration is the library's CPU time with the
// simulator answering its requests; beside it the requests of one run and the time per request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "diag/engine.h"
#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/machine.h"

namespace {

constexpr std::uint64_t kBar0 = 0xF7000000;
constexpr std::uint64_t kBar2 = 0xF7200000;
constexpr std::uint32_t kChip = 0x00007001;  // an 8311 chip

struct Bench {
    Bench() {
        m.add(sim::LegacyAdapter{.name = "eth0",
                                 .mac = "00:10:18:0a:0b:0c",
                                 .bar0 = {kBar0, 0x200000},
                                 .bar2 = {kBar2, 0x10000},
                                 .chip = {.chip_rev_id = kChip}});
        a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        std::snprintf(a->driver_name, sizeof a->driver_name, "vtc8311");
        a->driver_major = 3;
        a->driver_minor = 10;
        a->adapter.nic_type = NIC_TYPE_8311;
        a->vendor_id = TARVI_VENDOR_ID;
        a->device_id = 0x1659;
        a->chip_rev_id = kChip;
        a->pci_bus = 3;
    }
    ~Bench() { FreeAdapter(a); }
    sim::Machine m;
    ADAPTER* a = nullptr;
};

void ExtMemory(benchmark::State& state) {
    static Bench* b = new Bench();
    const auto size = static_cast<std::uint32_t>(state.range(0));
    sim::DriverPort& port = b->m.drivers().port("eth0");
    std::uint64_t requests = 0;
    for (auto _ : state) {
        const std::uint64_t before = port.memory_reads + port.memory_writes;
        if (K3diagTestExtMemory(b->a, size) != TARVI_OK) {
            state.SkipWithError("the external-memory test failed");
            break;
        }
        requests = port.memory_reads + port.memory_writes - before;
        state.PauseTiming();
        b->m.clear_trace();
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["per_request"] = benchmark::Counter(
        static_cast<double>(requests),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// 64 KiB (16 blocks) of the 8 MiB default.
BENCHMARK(ExtMemory)->Arg(0x10000)->Unit(benchmark::kMillisecond);
