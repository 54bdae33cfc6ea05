// CRC-32 over 16 MiB: the library's routine (NVRAM directory and boot-code checksums) beside
// zlib's crc32 on the same bytes. Each run also checks that the two agree.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "nvram/geometry.h"

namespace {

constexpr std::size_t kBytes = 16u << 20;

const std::vector<std::uint8_t>& Data() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kBytes);
        std::uint32_t x = 0x12345678;  // xorshift: no pattern the table could profit from
        for (auto& b : d) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        return d;
    }();
    return data;
}

std::uint32_t Zlib(const std::vector<std::uint8_t>& d, std::size_t offset) {
    return static_cast<std::uint32_t>(
        crc32(0L, d.data() + offset, static_cast<uInt>(d.size() - offset)));
}

// The library's CRC in the way its callers use it: from all ones, complemented at the end.
std::uint32_t Library(const std::vector<std::uint8_t>& d, std::size_t offset) {
    return ~K3ComputeCrc32(d.data() + offset, static_cast<u32>(d.size() - offset), 0xFFFFFFFFu);
}

// range(0): the start offset into the buffer, so that unaligned starts are measured too.
void Crc32Library(benchmark::State& state) {
    const auto& d = Data();
    const auto offset = static_cast<std::size_t>(state.range(0));
    if (Library(d, offset) != Zlib(d, offset)) state.SkipWithError("the CRC differs from zlib's");
    for (auto _ : state) benchmark::DoNotOptimize(Library(d, offset));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (d.size() - offset)));
}

void Crc32Zlib(benchmark::State& state) {
    const auto& d = Data();
    const auto offset = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Zlib(d, offset));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (d.size() - offset)));
}

}  // namespace

BENCHMARK(Crc32Library)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Zlib)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
