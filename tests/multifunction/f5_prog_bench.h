// A bench for programming a family 5 NVRAM: one port of the F5Bench chip, the writes its
// driver stored (requests of one write joined), and images of recognisable bytes.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "f5_bench.h"
#include "sim/family5_image.h"

constexpr u32 kAreaM2 = 3112;
constexpr u32 kTypeVpd = 0xA0000001;
constexpr u32 kTypeL2X = 0x90000000;
constexpr u32 kTypeIpmi = 0x40000000;
constexpr u32 kTypeMfw1 = 0x20000003;

inline u32 Be32(const std::vector<u8>& b, size_t at) {
    return u32{b.at(at)} << 24 | u32{b.at(at + 1)} << 16 | u32{b.at(at + 2)} << 8 | b.at(at + 3);
}

// n bytes counting from seed in steps of 7, so that a shifted or torn copy shows.
inline std::vector<u8> Pattern(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + 7 * i + i / 251);
    return v;
}

// The image as the NVRAM keeps it: an L2X-style version word first, so the text rules read
// something, and recognisable bytes after it.
inline std::vector<u8> Image(size_t n, u8 seed) {
    std::vector<u8> v = Pattern(n, seed);
    for (size_t i = 0; i < 8 && i < n; ++i) v[i] = static_cast<u8>(i + 1);
    return v;
}

struct WriteRange {
    u32 offset;
    u32 length;
    bool operator==(const WriteRange&) const = default;
};

inline std::string Show(const std::vector<WriteRange>& writes) {
    std::string s;
    for (const WriteRange& w : writes) {
        char t[40];
        std::snprintf(t, sizeof t, "%s%u+%u", s.empty() ? "" : " ", w.offset, w.length);
        s += t;
    }
    return s;
}

class ProgBench {
public:
    explicit ProgBench(const sim::F5Image& image, u32 rev = kRevM2, u8 function = 0)
        : bench(rev, image) {
        for (u8 f = 0; f <= function; ++f) {
            char name[8];
            std::snprintf(name, sizeof name, "eth%u", f);
            adapter = bench.Port(f, name);
        }
    }
    std::vector<u8> Nvram() { return bench.nvram().bytes(); }
    // Each write the library made, its chunk requests of 1024 bytes joined.
    std::vector<WriteRange> Writes() const {
        std::vector<WriteRange> out;
        bool open = false;
        for (const std::string& d : bench.Writes()) {
            unsigned offset = 0, length = 0;
            if (std::sscanf(d.c_str(), "SEEPROM %*s 0x%x 0x%x", &offset, &length) != 2) continue;
            if (open && out.back().offset + out.back().length == offset) {
                out.back().length += length;
            } else {
                out.push_back({offset, length});
            }
            open = length == 1024;
        }
        return out;
    }
    sim::F5Verdict Verify(const std::map<u32, std::vector<u8>>& expected = {}) {
        return sim::F5Verify(Nvram(), expected);
    }

    F5Bench bench;
    ADAPTER* adapter = nullptr;
};
