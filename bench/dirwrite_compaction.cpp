// DirWrite of an image that fits only after compaction, on a fragmented 512 KiB flash: the boot
// code and seven images each lie above a gap, so every one of them moves before the image is
// written. The time per iteration is the library's CPU time (with the simulator answering its
// requests; the simulated machine's clock is virtual, so the transport's pauses take none).
// Beside it the counters give what the transport would have waited on real hardware, the part
// of that spent on the reads that verify every write, and the bytes the compaction moved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "nvram/dirwrite.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/nvram_image.h"
#include "support/family2_record.h"

namespace {

constexpr std::uint32_t kFlash = 0x80000;  // 512 KiB
constexpr std::uint32_t kYdral = 0x08371000;
constexpr std::uint64_t kBar0 = 0xF7000000;
constexpr std::uint64_t kBar2 = 0xF7200000;
constexpr std::uint32_t kNewImage = 0x18000;  // 96 KiB: no gap holds it, all gaps together do

// Boot code of 16 KiB, seven images of 56 KiB, 8 KiB free above each; 0x66000 bytes move.
const sim::LegacyLayout& Layout() {
    static const sim::LegacyLayout layout = sim::FragmentedNvram({.nvram_size = kFlash,
                                                                  .image_base = 0x28C,
                                                                  .boot_code = 0x4000,
                                                                  .first_gap = 0x2000,
                                                                  .types = {1, 2, 4, 5, 6, 9, 11},
                                                                  .sizes = {0xE000},
                                                                  .gaps = {0x2000}});
    return layout;
}

struct Bench {
    Bench() {
        m.add(sim::Kr3Adapter{.name = "eth0",
                              .mac = "00:10:18:0a:0b:0c",
                              .nvram = sim::NvramSetup{sim::NvramKind::Flash, kYdral, kFlash},
                              .bar0 = {kBar0, 0x200000},
                              .bar2 = {kBar2, 0x10000},
                              .chip = {.chip_rev_id = kYdral}});
        nv = m.drivers().nvram_of("eth0");
        base = Family2Record({.chip_rev_id = kYdral, .bar0 = kBar0, .bar2 = kBar2});
        image = Layout().image;
        image.resize(kFlash, 0xFF);
    }
    ~Bench() { FreeAdapter(base); }
    sim::Machine m;
    sim::Nvram* nv = nullptr;
    ADAPTER* base = nullptr;
    std::vector<std::uint8_t> image;
};

// The transport's pauses of one call, from the trace: each pause follows a request, and those
// that follow a read of a range that the write just before it covered are the verification's.
struct Waits {
    std::uint64_t total_us = 0;
    std::uint64_t verify_us = 0;
    std::uint64_t requests = 0;
};
Waits Measure(const sim::Machine& m) {
    Waits w;
    std::uint64_t written_from = 0, written_to = 0;  // the last run of write requests
    bool last_was_write = false, verifying = false;
    for (const sim::TraceEvent& e : m.trace()) {
        if (e.kind == "nvram") {
            unsigned offset = 0, length = 0;
            char op[8] = {};
            if (std::sscanf(e.detail.c_str(), "%7s eth0 %x %x", op, &offset, &length) != 3) continue;
            ++w.requests;
            const bool write = std::string(op) == "SEEPROM";
            if (write) {
                if (!last_was_write) written_from = offset;
                written_to = std::uint64_t{offset} + length;
                verifying = false;
            } else {
                verifying = offset >= written_from && std::uint64_t{offset} + length <= written_to;
            }
            last_was_write = write;
        } else if (e.kind == "sleep") {
            const std::uint64_t us = std::strtoull(e.detail.c_str(), nullptr, 10);
            w.total_us += us;
            if (verifying) w.verify_us += us;
        }
    }
    return w;
}

void DirWriteCompaction(benchmark::State& state) {
    static Bench* b = new Bench();
    const std::vector<std::uint8_t> data(kNewImage, 0x5A);
    Waits waits;
    for (auto _ : state) {
        state.PauseTiming();
        b->nv->load(0, b->image);
        b->m.clear_trace();
        ADAPTER record = *b->base;
        state.ResumeTiming();
        const std::uint32_t status = DirWrite(&record, 3, data.data(), kNewImage, 0);
        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError("the compacting write failed");
            break;
        }
        waits = Measure(b->m);
        state.ResumeTiming();
    }
    std::uint64_t moved = Layout().boot_code.size();
    for (const auto& [type, bytes] : Layout().images) moved += bytes.size();
    state.counters["transport_wait_s"] = static_cast<double>(waits.total_us) / 1e6;
    state.counters["verify_wait_s"] = static_cast<double>(waits.verify_us) / 1e6;
    state.counters["requests"] = static_cast<double>(waits.requests);
    state.counters["bytes_moved"] = static_cast<double>(moved);
}

}  // namespace

BENCHMARK(DirWriteCompaction)->Unit(benchmark::kMillisecond);
