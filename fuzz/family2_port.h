// The simulated machine the NVRAM fuzz targets share: kr3 ports of family 2 adapters, one per
// chip asked for, whose NVRAM each input replaces, and records of them as the registry would hold
// them. Built once per process (one machine may live at a time); every input starts from a fresh
// copy of the record and a cleared trace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "support/family2_record.h"

namespace fuzz {

inline constexpr std::uint32_t kNvramBytes = 0x8000;  // inputs beyond it are cut

class Family2Ports {
public:
    // Port i has the chip revision chips[i], on bus 3 + i, interface "eth<i>".
    explicit Family2Ports(std::initializer_list<std::uint32_t> chips) {
        for (std::uint32_t chip : chips) {
            const auto i = static_cast<std::uint8_t>(ports_.size());
            const std::uint64_t bar0 = 0xF7000000 + std::uint64_t{i} * 0x400000;
            const std::uint64_t bar2 = bar0 + 0x200000;
            char name[8];
            std::snprintf(name, sizeof name, "eth%u", static_cast<unsigned>(i));
            m_.add(sim::Kr3Adapter{.name = name,
                                   .mac = "00:10:18:0a:0b:0c",
                                   .nvram = sim::NvramSetup{sim::NvramKind::Flash, chip, kNvramBytes},
                                   .at = {0, static_cast<std::uint8_t>(3 + i), 0, 0},
                                   .bar0 = {bar0, 0x200000},
                                   .bar2 = {bar2, 0x10000},
                                   .chip = {.chip_rev_id = chip}});
            Port p;
            p.nv = m_.drivers().nvram_of(name);
            p.base.reset(Family2Record({.name = name,
                                        .chip_rev_id = chip,
                                        .bus = 3u + i,
                                        .bar0 = bar0,
                                        .bar2 = bar2}));
            ports_.push_back(std::move(p));
        }
    }
    Family2Ports(const Family2Ports&) = delete;
    Family2Ports& operator=(const Family2Ports&) = delete;

    size_t size() const { return ports_.size(); }
    // Port i's NVRAM holds the input's bytes, erased behind them; its record starts afresh.
    ADAPTER* Load(size_t i, const std::uint8_t* data, size_t size) {
        Port& p = ports_.at(i);
        std::vector<std::uint8_t> bytes(data, data + std::min<size_t>(size, kNvramBytes));
        bytes.resize(kNvramBytes, 0xFF);
        p.nv->load(0, bytes);
        m_.clear_trace();
        p.record = *p.base;
        return &p.record;
    }
    sim::Nvram& nvram(size_t i) { return *ports_.at(i).nv; }
    sim::Machine& machine() { return m_; }

private:
    struct Deleter {
        void operator()(ADAPTER* a) const { FreeAdapter(a); }
    };
    struct Port {
        sim::Nvram* nv = nullptr;
        std::unique_ptr<ADAPTER, Deleter> base;
        ADAPTER record{};
    };
    sim::Machine m_;
    std::vector<Port> ports_;
};

}  // namespace fuzz
