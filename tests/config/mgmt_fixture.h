// A bench for the management firmware tests: family 2 adapters of the maker's catalogue on a
// simulated machine, their NVRAM built with the management images a test names, and the library
// initialised over them as a host's first TarviInitialize does. When the test ends, the
// simulator's accounting shows that nothing the library opened is still open: sessions, sockets,
// /dev/mem and its mappings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/locks.h"
#include "frame/registry.h"
#include "sim/adapter.h"
#include "sim/catalogue.h"
#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/mgmt_image.h"
#include "sim/nvram_image.h"
#include "tarvi.h"

// Where the bench places the images in NVRAM, and their directory slots.
constexpr u32 kAsfCfgAt = 0x400;
constexpr u32 kAsfCodeAt = 0x1000;
constexpr u32 kApeCfgAt = 0x1400;
constexpr u32 kApeDataAt = 0x1800;
constexpr u32 kApeWebDataAt = 0x2000;
constexpr u32 kBenchNvramSize = 0x20000;

// The NVRAM a test asks for; images left empty are not in the directory.
struct NvramPlan {
    sim::LegacyHeaderSetup header{};
    std::vector<u8> asf_table{};
    std::string asf_text = "ASF 6.12";  // with the ASF table, the code image's version text
    sim::AsfTextAt text_at = sim::AsfTextAt::LoadRelative;
    std::vector<u8> ape_cfg{};
    std::vector<u8> ape_data{};
    std::vector<u8> ape_web_data{};
    std::optional<sim::ManufacturingBSetup> block_b{};
};

inline std::vector<u8> BuildNvram(const NvramPlan& plan) {
    std::vector<u8> nv = sim::LegacyNvramHeader(plan.header);
    if (plan.block_b) sim::AddManufacturingBlockB(nv, *plan.block_b);
    if (!plan.asf_table.empty()) {
        sim::AddDirImage(nv, 0, sim::kDirAsfCfg, kAsfCfgAt, plan.asf_table);
        sim::AddDirImage(nv, 1, sim::kDirAsfCpuA, kAsfCodeAt,
                         sim::AsfCodeImage(plan.asf_text, plan.text_at), sim::kAsfCodeLoadAddress);
    }
    if (!plan.ape_cfg.empty()) sim::AddDirImage(nv, 2, sim::kDirApeCfg, kApeCfgAt, plan.ape_cfg);
    if (!plan.ape_data.empty()) {
        sim::AddDirImage(nv, 3, sim::kDirApeData, kApeDataAt, plan.ape_data);
    }
    if (!plan.ape_web_data.empty()) {
        sim::AddDirImage(nv, 4, sim::kDirApeWebData, kApeWebDataAt, plan.ape_web_data);
    }
    return nv;
}

enum class Driver { Kr3, Legacy };

class MgmtTest : public ::testing::Test {
protected:
    void TearDown() override {
        ExpectNothingOpen();
        while (TarviIsInitialized() == TARVI_OK) (void)TarviUninitialize();
    }

    // A port of the part with the NVRAM (flash, one package per PCI device), on kr3 or vtc8311.
    sim::Port& Add(const sim::CataloguePart& part, const std::vector<u8>& nvram,
                   Driver driver = Driver::Kr3, const std::string& name = "eth0",
                   sim::PciLocation at = {0, 3, 0, 0}, sim::Family2Chip::Setup chip = {},
                   sim::NvramKind kind = sim::NvramKind::Flash) {
        std::optional<sim::NvramSetup> setup;
        if (!nvram.empty()) setup = sim::NvramSetup{kind, part.chip_rev_id};
        chip.chip_rev_id = part.chip_rev_id;
        if (driver == Driver::Legacy) {
            // The legacy driver's information file, which its sessions are keyed by.
            m.write_file("/proc/net/nicinfo/" + name + ".info",
                         "Description\tFluxline Gigabit Ethernet\nLink\tup\nSpeed\t1000\n"
                         "Duplex\tfull\nState\tready\n");
            return m.add(sim::Fit(sim::LegacyAdapter{.name = name,
                                                     .image = nvram,
                                                     .nvram = setup,
                                                     .at = at,
                                                     .chip = chip},
                                  part));
        }
        return m.add(sim::Fit(
            sim::Kr3Adapter{.name = name, .image = nvram, .nvram = setup, .at = at, .chip = chip},
            part));
    }

    // Initialises the library and answers the handle of the interface.
    u32 Start(const char* name = "eth0") {
        m.net().publish();
        EXPECT_EQ(TarviInitialize(), TARVI_OK);
        // The registry build leaves a legacy driver's record with the socket of its requests;
        // what counts is what the calls of the test leave behind.
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            built_sockets_.push_back(a->sock_fd);
        }
        built_descriptors_ = m.open_descriptors();
        uint32_t handle = 0;
        EXPECT_EQ(TarviGetHandleByServiceName(name, &handle), TARVI_OK);
        return handle;
    }

    // A copy of the listed record, as an exported function works on.
    ADAPTER Copy(u32 handle) {
        ADAPTER copy;
        ApiLock lock;
        EXPECT_NE(FindAdapter(handle, tarvi.phy_list.head, &copy), nullptr);
        return copy;
    }
    ADAPTER* Live(u32 handle) {
        ADAPTER room;
        return FindAdapter(handle, tarvi.phy_list.head, &room);
    }

    // No session, socket, /dev/mem descriptor or mapping is left open.
    void ExpectNothingOpen() {
        EXPECT_EQ(m.open_mappings(), 0);
        EXPECT_EQ(m.hardware().open_devmem(), 0);
        if (TarviIsInitialized() != TARVI_OK) {
            EXPECT_EQ(m.open_descriptors(), 0);
            return;
        }
        size_t i = 0;
        int built_held = 0;  // descriptors of the build that a session has not closed since
        int still_held = 0;
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next, ++i) {
            EXPECT_EQ(a->hMutex, -1) << a->service_name << " keeps a session";
            const int built = i < built_sockets_.size() ? built_sockets_[i] : -1;
            EXPECT_TRUE(a->sock_fd == -1 || a->sock_fd == built)
                << a->service_name << " keeps a socket";
            built_held += built != -1 ? 1 : 0;
            still_held += built != -1 && a->sock_fd == built ? 1 : 0;
        }
        EXPECT_EQ(m.open_descriptors(), built_descriptors_ - built_held + still_held);
    }

    // The NVRAM bytes of the package at 0000:<device>:00.
    std::vector<u8> Nvram(u32 offset, size_t count, u8 device = 3) {
        return m.drivers().nvram_at({0, device, 0, 0})->read(offset, count);
    }
    sim::Nvram& Package(u8 device = 3) { return *m.drivers().nvram_at({0, device, 0, 0}); }
    // The handle of an interface of the registry.
    static u32 Handle(const std::string& name) {
        uint32_t handle = 0;
        EXPECT_EQ(TarviGetHandleByServiceName(name.c_str(), &handle), TARVI_OK) << name;
        return handle;
    }
    // The offsets of the bytes where two byte strings differ.
    static std::vector<size_t> Differences(const std::vector<u8>& a, const std::vector<u8>& b) {
        std::vector<size_t> out;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) out.push_back(i);
        }
        return out;
    }
    // The NVRAM write requests, as the driver saw them.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& d : m.trace_of("nvram")) {
            if (d.rfind("SEEPROM", 0) == 0) out.push_back(d);
        }
        return out;
    }

    sim::Machine m;

private:
    std::vector<int> built_sockets_;
    int built_descriptors_ = 0;
};
