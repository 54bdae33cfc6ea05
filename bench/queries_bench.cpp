// The hot queries on a built registry of 64 kr3 ports: TarviGetAllPhyNic beside a plain copy of
// the same bytes, so that the cost of the call's frame (lock, log, walk) shows on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/machine.h"
#include "tarvi.h"

namespace {

constexpr int kAdapters = 64;

class Registry {
public:
    Registry() {
        m_.write_file("/usr/share/hwdata/pci.ids", "1d5b  Vantrel Corporation\n\t1681  Fluxline KR3\n");
        m_.net().add(sim::Loopback());
        for (int i = 0; i < kAdapters; ++i) {
            char mac[32];
            std::snprintf(mac, sizeof mac, "00:10:18:00:01:%02x", i & 0xFF);
            m_.add(sim::Kr3Adapter{
                .name = "eth" + std::to_string(i),
                .mac = mac,
                .at = {0, static_cast<std::uint8_t>(1 + i / 32), static_cast<std::uint8_t>(i % 32), 0}});
        }
        m_.net().publish();
        ok_ = TarviInitialize() == TARVI_OK;
    }
    ~Registry() { (void)TarviUninitialize(); }
    bool ok() const { return ok_; }

private:
    sim::Machine m_;
    bool ok_ = false;
};

void GetAllPhyNic(benchmark::State& state) {
    Registry registry;
    std::vector<TV_PHY_NIC_INFO> nics(kAdapters);
    uint32_t count = 0;
    if (!registry.ok() || TarviGetNumPhyNic(&count) != TARVI_OK || count != kAdapters) {
        state.SkipWithError("the registry was not built");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(TarviGetAllPhyNic(nics.data(), kAdapters));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sizeof(TV_PHY_NIC_INFO) * kAdapters));
}

// The same bytes copied record by record from a list, as the query's walk does without its frame.
void PlainCopy(benchmark::State& state) {
    std::vector<TV_PHY_NIC_INFO> from(kAdapters), to(kAdapters);
    for (auto _ : state) {
        for (int i = 0; i < kAdapters; ++i) std::memcpy(&to[i], &from[i], sizeof(TV_PHY_NIC_INFO));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sizeof(TV_PHY_NIC_INFO) * kAdapters));
}

}  // namespace

BENCHMARK(GetAllPhyNic);
BENCHMARK(PlainCopy);
