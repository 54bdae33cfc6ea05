// External PHY firmware downloads on a family 5 port of the simulated machine: a full SPI-ROM
// download (256 pages of 64 bytes through the 8051's messages) and a full SFX7101 download
// (163598 bytes, four a page program). The time per iteration is the library's CPU time with the
// simulator answering its requests; the machine's clock is virtual, so the loaders' sleeps take
// none. The counters give what the download would have slept on real hardware and the MII
// requests it sends per byte of data.
//
// The SPI-ROM benchmark's argument is how many polls the PHY's reply-ready indication takes to
// show (0: at once, so that no poll sleeps; 1: one 6 ms sleep per message).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/adapter.h"
#include "frame/ioctl.h"
#include "frame/owners.h"
#include "multifunction/phyfw.h"
#include "sim/adapter.h"
#include "sim/ext_phy.h"
#include "sim/machine.h"
#include "tarvi.h"

namespace {

struct Bench {
    Bench() {
        // A download's requests and sleeps would fill the trace; only the counts matter here.
        m.mute("mdio");
        m.mute("ioctl");
        m.mute("sleep");
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        a->adapter.nic_type = NIC_TYPE_83620;
    }
    ~Bench() { FreeAdapter(a); }

    u32 Download(const std::vector<std::uint8_t>& image) {
        UniqueFd sock = OpenRequestSocket();
        struct ifreq ifr {};
        std::memcpy(ifr.ifr_name, "eth0", 4);
        PHYFW_MDIO_CTX ctx{sock.get(), 0, &ifr};
        a->phyfw_mdio_ctx = &ctx;
        const u32 status =
            phyfw_flash_download(a, image.data(), static_cast<u32>(image.size()));
        a->phyfw_mdio_ctx = nullptr;
        return status;
    }

    sim::Machine m;
    sim::Port& port = m.add(sim::Vfx2xAdapter{.name = "eth0"});
    ADAPTER* a = AllocateAdapter();
};

// Runs the download once per iteration on a fresh PHY that make_phy puts on the bus.
template <typename MakePhy>
void Run(benchmark::State& state, Bench& b, const std::vector<std::uint8_t>& image, u32 bytes,
         MakePhy make_phy) {
    std::uint64_t slept = 0;
    std::uint64_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_phy(b.port.mdio());
        b.m.clear_trace();
        const std::uint64_t slept_before = b.m.slept_us();
        const std::uint64_t requests_before = b.port.mdio().requests();
        state.ResumeTiming();
        const u32 status = b.Download(image);
        state.PauseTiming();
        if (status != TARVI_OK) state.SkipWithError("the download failed");
        slept += b.m.slept_us() - slept_before;
        requests += b.port.mdio().requests() - requests_before;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["slept_s"] = static_cast<double>(slept) / n / 1e6;
    state.counters["mii_requests"] = static_cast<double>(requests) / n;
    state.counters["mii_per_byte"] = static_cast<double>(requests) / n / bytes;
}

void SpiRomDownload(benchmark::State& state) {
    Bench b;
    b.a->ext_phy_config = 0x0301;  // a 9372 at address 1
    const std::vector<std::uint8_t> image = sim::PhyImage({.tag = "9372"}, sim::PhyData(16384));
    const int lasi_delay = static_cast<int>(state.range(0));
    Run(state, b, image, 16384, [&](sim::ExtMdio& bus) {
        bus.add<sim::Spi8051Phy>(0x01).lasi_delay = lasi_delay;
    });
}

void Sfx7101Download(benchmark::State& state) {
    Bench b;
    b.a->ext_phy_config = 0x0801;  // an SFX7101 at address 1
    const std::vector<std::uint8_t> data = sim::Sfx7101Data(163598);
    const std::vector<std::uint8_t> image = sim::PhyImage({.tag = "sfph"}, data);
    Run(state, b, image, 163598,
        [&](sim::ExtMdio& bus) { bus.add<sim::Sfx7101Phy>(0x01).expect_image(data); });
}

}  // namespace

BENCHMARK(SpiRomDownload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sfx7101Download)->Unit(benchmark::kMillisecond);
