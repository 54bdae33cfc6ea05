// Helpers of the adapter-record suites: which bytes of a caller's record a call writes, the
// byte sets a table of fields names, and a machine whose registry the library builds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "sim/adapter.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace records {

// The bytes of a record that a call writes: the call runs on a record filled with 0xA5 and
// again on one filled with 0x5A (the version word set both times); a byte it writes reads the
// same both times, one it leaves reads the filling. The call answers its status, which must be
// the same both times; the second record is kept in last.
template <typename Record>
std::vector<bool> Written(u32 version, const std::function<u32(Record*)>& call, u32* status,
                          Record* last = nullptr) {
    Record a, b;
    std::memset(&a, 0xA5, sizeof a);
    std::memset(&b, 0x5A, sizeof b);
    std::memcpy(&a, &version, sizeof version);
    std::memcpy(&b, &version, sizeof version);
    const u32 first = call(&a);
    *status = call(&b);
    EXPECT_EQ(first, *status);
    std::vector<bool> written(sizeof(Record));
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 4; i < sizeof(Record); ++i) written[i] = !(pa[i] == 0xA5 && pb[i] == 0x5A);
    if (last != nullptr) *last = b;
    return written;
}

// A field of a record by its bytes, and the lowest version that writes it.
struct Field {
    size_t at;
    size_t size;
    u32 from;
};

// The bytes of the fields that a version writes.
inline std::vector<bool> Expected(size_t record_size, u32 version, std::initializer_list<Field> fields) {
    std::vector<bool> bytes(record_size);
    for (const Field& f : fields) {
        if (version < f.from) continue;
        for (size_t i = f.at; i < f.at + f.size; ++i) bytes[i] = true;
    }
    return bytes;
}

// The written bytes as ranges, "4-39 52-74", for a readable failure.
inline std::string Ranges(const std::vector<bool>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!bytes[i]) continue;
        size_t j = i;
        while (j + 1 < bytes.size() && bytes[j + 1]) ++j;
        if (!out.empty()) out += ' ';
        out.append(std::to_string(i)).append("-").append(std::to_string(j));
        i = j;
    }
    return out;
}

// The listed record of an interface.
inline ADAPTER* Live(const char* name) {
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        if (std::strcmp(a->service_name, name) == 0) return a;
    }
    ADD_FAILURE() << "no listed record " << name;
    return nullptr;
}

// A machine with a kr3 port on PCI-X (eth0), a legacy port (eth1) and a foreign port (eth2);
// the library is initialised on it when the test calls Start().
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m.write_file("/usr/share/hwdata/pci.ids",
                     "1d5b  Vantrel Corporation\n\t1681  Fluxline KR3\n\t1659  Fluxline 8311\n");
        m.add(sim::Kr3Adapter{.name = "eth0",
                              .mac = "00:10:18:4a:2c:10",
                              .irq = 32,
                              .bus = sim::PciBus{.kind = sim::PciBus::Kind::PciX, .mhz = 133}});
        m.add(sim::LegacyAdapter{.name = "eth1",
                                 .mac = "00:10:18:31:07:a2",
                                 .at = {0, 4, 0, 0},
                                 .irq = 36,
                                 .bus = sim::PciBus{.kind = sim::PciBus::Kind::PciX, .mhz = 100}});
        m.add(sim::ForeignAdapter{.name = "eth2", .at = {0, 5, 0, 0}});
    }
    void TearDown() override {
        while (TarviIsInitialized() == TARVI_OK) (void)TarviUninitialize();
    }
    void Start() { ASSERT_EQ(TarviInitialize(), TARVI_OK); }
    u32 Handle(const char* name) {
        u32 h = 0;
        EXPECT_EQ(TarviGetHandleByServiceName(name, &h), TARVI_OK) << name;
        return h;
    }

    sim::Machine m;
    LogCapture log;
};

}  // namespace records
