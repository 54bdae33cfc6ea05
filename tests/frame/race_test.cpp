// Exported functions called from several threads while others refresh, initialise and
// uninitialise the library: every call answers as it does alone, no record is used after a
// rebuild freed it, and the library is always either initialised with its lock or not at all.
// The sanitizer and ThreadSanitizer builds run these too (the suites named Race*).
#include <net/if.h>
#include <sys/sem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/adapter.h"
#include "frame/frames.h"
#include "nvram/directory.h"
#include "sim/adapter.h"
#include "sim/bios.h"
#include "sim/catalogue.h"
#include "sim/firmware_tables.h"
#include "sim/machine.h"
#include "sim/mgmt_image.h"
#include "sim/nvram_image.h"
#include "support/exported_calls.h"
#include "tarvi.h"

namespace {

constexpr u32 kHandles[] = {1, 2, 3};
constexpr u32 kMgmtHandle = 3;  // the adapter with management firmware

sim::Ipv4Config Address(const char* address, const char* broadcast) {
    return sim::Ipv4Config{address, "255.255.255.0", broadcast, ""};
}

// The management adapter's NVRAM: the legacy header with the firmware enabled on its port, an
// ASF table with the firmware's code image, and the management configuration, data and web
// data images, and an iSCSI configuration image.
std::vector<u8> MgmtNvram() {
    std::vector<u8> nv = sim::LegacyNvramHeader({.port_feature = {sim::kPortMgmtEnabled, 0}});
    sim::AddDirImage(nv, 0, sim::kDirAsfCfg, 0x400, sim::AsfTable(5));
    sim::AddDirImage(nv, 1, sim::kDirAsfCpuA, 0x1000,
                     sim::AsfCodeImage("ASF 6.12", sim::AsfTextAt::LoadRelative),
                     sim::kAsfCodeLoadAddress);
    sim::AddDirImage(nv, 2, sim::kDirApeCfg, 0x1400, sim::MgmtImage(32, 0x21));
    sim::AddDirImage(nv, 3, sim::kDirApeData, 0x1800, sim::MgmtImage(64, 0x70));
    sim::AddDirImage(nv, 4, sim::kDirApeWebData, 0x2000, sim::MgmtImage(128, 0x90));
    sim::AddDirImage(nv, 5, DIR_TYPE_ISCSI_CFG_P0, 0x2400, sim::MgmtImage(64, 0x50));
    return nv;
}

// Two ports of a kr3 adapter with a legacy NVRAM; the second carries the default route, so that
// switching it goes through ifdown and ifup. A third adapter has a management processor and its
// NVRAM images. The machine's firmware area holds the SMBIOS and ACPI tables with an ASF! table.
void BuildMachine(sim::Machine& m) {
    m.net().set_ifconfig_style(sim::IfconfigStyle::Old);
    m.set_nmcli(sim::Nmcli::Missing);
    sim::LegacyHeaderSetup header;
    header.mac0 = {0x00, 0x10, 0x18, 0x4a, 0x2c, 0x10};
    header.mac1 = {0x00, 0x10, 0x18, 0x4a, 0x2c, 0x11};
    m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:4a:2c:10",
                          .image = sim::LegacyNvramHeader(header)})
        .interface()
        .ipv4 = Address("192.168.10.21", "192.168.10.255");
    m.add(sim::Kr3Adapter{.name = "eth1", .mac = "00:10:18:4a:2c:11", .at = {0, 3, 0, 1}})
        .interface()
        .ipv4 = Address("192.168.20.21", "192.168.20.255");
    m.net().add_route(sim::Route4{.gateway = "192.168.20.1", .flags = "UG", .iface = "eth1"});
    m.add(sim::Fit(sim::Kr3Adapter{.name = "eth2",
                                   .mac = "00:10:18:4a:2c:20",
                                   .image = MgmtNvram(),
                                   .nvram = sim::NvramSetup{sim::NvramKind::Flash,
                                                            sim::kVigilo8395.chip_rev_id},
                                   .at = {0, 5, 0, 0}},
                   sim::kVigilo8395))
        .interface()
        .ipv4 = Address("192.168.30.21", "192.168.30.255");
    sim::AddBiosArea(m);
    sim::FirmwareTables tables;
    sim::PublishFirmwareTables(m, tables);
    m.net().publish();
    m.write_file("/etc/network/interfaces", "iface eth1 inet static\n");
    m.write_file("/etc/tarvi.conf",
                 std::string("key=value\nRawAccessGrantCode=") + support::kGrantCode + "\n");
}

using Baseline = std::map<std::pair<size_t, u32>, support::Answer>;

bool Runs(const support::SoundCall& row, u32 handle) {
    return handle != kMgmtHandle || !row.moves_images;
}

u32 Alone(const support::SoundCall& row, u32 handle) {
    return handle == kMgmtHandle && row.alone_mgmt ? *row.alone_mgmt : row.alone;
}

bool Accepted(const support::SoundCall& row, const support::Answer& alone,
              const support::Answer& got) {
    if (got == alone) return true;
    for (u32 status : row.contended) {
        if (got.status == status) return true;
    }
    return false;
}

}  // namespace

TEST(RaceWithRefresh, EveryCallAnswersAsItDoesAlone) {
    sim::Machine m;
    BuildMachine(m);
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    const auto& rows = support::SoundCalls();

    Baseline alone;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (u32 handle : kHandles) {
            if (!Runs(rows[r], handle)) continue;
            const support::Answer a = rows[r].call(handle);
            EXPECT_EQ(a.status, Alone(rows[r], handle)) << rows[r].name << " on " << handle << ": "
                                                       << a.text;
            alone[std::make_pair(r, handle)] = a;
        }
    }

    std::atomic<bool> done{false};
    std::atomic<int> refreshes{0};
    std::thread refresher([&] {
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(TarviRefreshData(), TARVI_OK);
            ++refreshes;
        }
        done = true;
    });
    std::vector<std::thread> callers;
    for (size_t t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            // Each thread walks the table from a place of its own, so that different calls meet.
            for (size_t round = 0; !done.load() || round < 2; ++round) {
                for (size_t i = 0; i < rows.size(); ++i) {
                    const size_t r = (i + t * 3) % rows.size();
                    const u32 handle = kHandles[(round + t + i) % std::size(kHandles)];
                    if (!Runs(rows[r], handle)) continue;
                    const support::Answer got = rows[r].call(handle);
                    EXPECT_TRUE(Accepted(rows[r], alone.at(std::make_pair(r, handle)), got))
                        << rows[r].name << " on " << handle << ": " << got.status << " "
                        << got.text << " (alone: " << alone.at(std::make_pair(r, handle)).status << " "
                        << alone.at(std::make_pair(r, handle)).text << ")";
                }
            }
        });
    }
    refresher.join();
    for (auto& c : callers) c.join();
    EXPECT_EQ(refreshes.load(), 25);

    // Nothing was left behind: no session, no socket, the lock free.
    for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        EXPECT_EQ(a->hMutex, -1) << a->service_name;
        EXPECT_EQ(a->sock_fd, -1) << a->service_name;
    }
    EXPECT_EQ(plat::semctl(tarvi.api_lock, 0, GETVAL), 1);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST(RaceLifecycle, TheLibraryIsInitialisedWithItsLockOrNotAtAll) {
    sim::Machine m;
    BuildMachine(m);
    std::atomic<bool> done{false};
    std::vector<std::thread> cyclers;
    for (int t = 0; t < 3; ++t) {
        cyclers.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                EXPECT_EQ(TarviInitialize(), TARVI_OK);
                uint32_t count = 0;
                EXPECT_EQ(TarviGetNumPhyNicEx(&count), TARVI_OK);
                EXPECT_EQ(count, 3u);
                EXPECT_EQ(TarviUninitialize(), TARVI_OK);
            }
        });
    }
    std::thread watcher([&] {
        while (!done.load()) {
            // What another call would see, taken while it holds the registry.
            const ExportedCall call;
            const bool initialised = TarviIsInitialized() == TARVI_OK;
            const int lock = tarvi.api_lock;
            if (initialised) {
                EXPECT_NE(lock, -1);
                EXPECT_GE(plat::semctl(lock, 0, GETVAL), 0) << "the lock set is gone";
                EXPECT_NE(tarvi.phy_list.head, nullptr);
                const char* value = GetTarviParameter("key");
                EXPECT_STREQ(value != nullptr ? value : "(none)", "value");
            } else {
                EXPECT_EQ(lock, -1);
                EXPECT_EQ(tarvi.phy_list.head, nullptr);
                EXPECT_EQ(tarvi.params, nullptr);
            }
        }
    });
    for (auto& c : cyclers) c.join();
    done = true;
    watcher.join();
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(tarvi.api_lock, -1);
    EXPECT_EQ(m.open_descriptors(), 0);
}
