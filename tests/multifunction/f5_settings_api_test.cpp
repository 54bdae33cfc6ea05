// The exported family 5 settings functions, each through its gates in their order, on records
// the tests list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "f5_bench.h"
#include "frame/bytes.h"
#include "sim/net.h"
#include "support/log_capture.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

// Handles that the tests give to the listed records. Handle 9 is on no record and stands for an
// unknown port.
constexpr u32 kFamily5 = 1;
constexpr u32 kAdmitted = 2;  // a family 2 port on a driver this build admits
constexpr u32 kFamily4 = 3;

sim::F5Image SettingsImage() {
    sim::F5Image image;
    image.set_shared_feature(0, 0x0100);
    // The word is 0x100 | 0x800 = 0x900 and lies at NVRAM offset 1108. DCB and the personality
    // share it, so a test that changes one also checks that the other survives.
    image.set_port_feature(0, 0, 0, 0x00000100 | (2u << 10));  // DCB on, personality 2
    image.add_extended_directory(0x1000);
    std::vector<u8> fcoe(32);
    for (size_t i = 0; i < fcoe.size(); ++i) fcoe[i] = static_cast<u8>(i);
    image.add_ext_image(0, 0x10000001, 0x2000, fcoe);
    return image;
}

// A family 5 port, an admitted family 2 port and a family 4 port in the physical list.
struct ApiBench {
    ApiBench() : b(kRevM2, SettingsImage()) {
        b.Port(0, "eth0", 0u, kFamily5);
        b.m.net().add(sim::Kr3("eth7", "00:10:18:00:00:07"));
        AddTo(tarvi.phy_list, {{"eth7", kAdmitted}, {"eth8", kFamily4, "vfx2", 1, 4}});
        // eth8 was added last, so the tail is the family 4 record. A record added after it would
        // take this type instead.
        tarvi.phy_list.tail->adapter.nic_type = NIC_TYPE_8364;
    }
    ADAPTER* Listed(u32 handle) {
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (a->handle == handle) return a;
        }
        return nullptr;
    }
    // No session, socket or mapping is left on any record.
    void ExpectNothingLeft() {
        for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            EXPECT_EQ(a->hMutex, -1) << a->service_name;
            EXPECT_EQ(a->sock_fd, -1) << a->service_name;
        }
        // The machine's totals catch a descriptor or mapping left open although the record's field
        // went back to -1.
        EXPECT_EQ(b.m.open_descriptors(), 0);
        EXPECT_EQ(b.m.open_mappings(), 0);
    }
    void Down(const char* name) {
        b.m.net().find(name)->flags &= ~IFF_UP;
        b.m.net().publish();
    }
    F5Bench b;
};

}  // namespace

// No bench is built, so the order of the first gates shows. A null pointer is mostly refused
// before the library's state is looked at, but the FCoE read accepts a null buffer as long as it
// gets a length pointer.
TEST(Family5SettingsApi, BeforeInitialisation) {
    sim::Machine m;
    u32 len = 0;
    u32 flr = 0;
    TV_RESOURCE_CONFIG res{};
    res.version = 3;
    TV_DCB_NVRAM_CFG dcb{1, 0};
    const u8 buf[4] = {};
    EXPECT_EQ(TarviGetFcoeCfg(1, nullptr, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetFcoeCfg(1, nullptr, 4), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetFLRCfg(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetDcbNvramCfg(1, nullptr), TARVI_INVALID_PARAMETER);  // before the lock
    EXPECT_EQ(TarviSetDcbNvramCfg(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetFcoeCfg(1, nullptr, &len), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetFcoeCfg(1, buf, 4), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetFLRCfg(1, &flr), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetFLRCfg(1, 1), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetResourceConfig(1, &res), TARVI_TARVI_NOT_INITIALIZED);
    // Here the order is the other way round: the missing initialisation is reported ahead of the
    // null pointer.
    EXPECT_EQ(TarviSetResourceConfig(1, nullptr), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetDcbNvramCfg(1, &dcb), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetDcbNvramCfg(1, &dcb), TARVI_TARVI_NOT_INITIALIZED);
}

// The gates run in this order: handle, interface up, session with its driver check, NIC family.
// Handle 9 stops at the first, eth0 at the driver check or, once it is down, before the session,
// and eth7 at the family.
TEST(Family5SettingsApi, TheFcoeImageFunctionsInTheirOrder) {
    ApiBench a;
    u32 len = 0;
    const std::vector<u8> buf(32, 0x42);
    EXPECT_EQ(TarviGetFcoeCfg(9, nullptr, &len), TARVI_INVALID_HANDLE);
    EXPECT_EQ(TarviSetFcoeCfg(9, buf.data(), 32), TARVI_INVALID_HANDLE);
    // A family 5 port reaches the session, which this build's driver check refuses.
    {
        LogCapture log;
        EXPECT_EQ(TarviGetFcoeCfg(kFamily5, nullptr, &len), TARVI_NOT_SUPPORTED_DRV);
        EXPECT_TRUE(log.has("TarviGetFcoeCfg() TarviInitDiag() failed (131)\r\n"));
        EXPECT_EQ(TarviSetFcoeCfg(kFamily5, buf.data(), 32), TARVI_NOT_SUPPORTED_DRV);
    }
    // The admitted port gets its session, then the family answer, and the session is closed.
    a.b.m.clear_trace();
    EXPECT_EQ(TarviGetFcoeCfg(kAdmitted, nullptr, &len), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviSetFcoeCfg(kAdmitted, buf.data(), 32), TARVI_NOT_SUPPORTED_NIC);
    // The semaphore operation proves that a session was opened, so finding nothing left afterwards
    // means that it was closed again.
    EXPECT_FALSE(a.b.m.trace_of("semop").empty());
    a.ExpectNothingLeft();
    // Down: 255 before the session.
    a.Down("eth0");
    a.b.m.clear_trace();
    LogCapture log;
    EXPECT_EQ(TarviGetFcoeCfg(kFamily5, nullptr, &len), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(log.has("TarviGetFcoeCfg: The device is not up and running, can't access NVRAM "
                        "through Ethtool.\r\n"));
    EXPECT_EQ(TarviSetFcoeCfg(kFamily5, buf.data(), 32), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(a.b.m.trace_of("semget").empty());
    EXPECT_TRUE(a.b.Writes().empty());
    a.ExpectNothingLeft();
}

// eth0 is down, yet the answer is the driver refusal and not TARVI_DEVICE_NOT_UP. The 7 in flr
// shows that a refused read leaves the output alone.
TEST(Family5SettingsApi, TheFlrFunctionsHaveNoUpCheck) {
    ApiBench a;
    a.Down("eth0");
    u32 flr = 7;
    EXPECT_EQ(TarviGetFLRCfg(kFamily5, &flr), TARVI_NOT_SUPPORTED_DRV);
    EXPECT_EQ(TarviSetFLRCfg(kFamily5, 1), TARVI_NOT_SUPPORTED_DRV);
    EXPECT_EQ(flr, 7u);
    EXPECT_EQ(TarviGetFLRCfg(kAdmitted, &flr), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviSetFLRCfg(kAdmitted, 1), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviGetFLRCfg(9, &flr), TARVI_INVALID_HANDLE);
    a.ExpectNothingLeft();
}

// These calls reach the NVRAM of eth0, where the FCoE calls are refused, because they do not go
// through the session and its driver check.
TEST(Family5SettingsApi, ThePersonalityFunctionsWorkWithoutASession) {
    ApiBench a;
    TV_RESOURCE_CONFIG res{};
    res.version = 3;
    EXPECT_EQ(TarviGetResourceConfig(9, &res), TARVI_INVALID_HANDLE);
    {
        LogCapture log;
        EXPECT_EQ(TarviGetResourceConfig(kFamily5, nullptr), TARVI_INVALID_PARAMETER);
        EXPECT_TRUE(log.has(
            "TarviGetResourceConfig() pResCfg == NULL, return TARVI_INVALID_PARAMETER\r\n"));
        res.version = 2;
        EXPECT_EQ(TarviSetResourceConfig(kFamily5, &res), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("TarviSetResourceConfig() invalid version of pResCfg 2, return "
                            "TARVI_UNSUPPORTED_VERSION\r\n"));
        res.version = 3;
    }
    a.b.m.clear_trace();
    // The two refusals differ: family 4 gets TARVI_NOT_SUPPORTED, the family 2 port
    // TARVI_NOT_SUPPORTED_NIC. Neither may touch the NVRAM.
    EXPECT_EQ(TarviGetResourceConfig(kFamily4, &res), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviSetResourceConfig(kAdmitted, &res), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(a.b.m.trace_of("nvram").empty());

    ASSERT_EQ(TarviGetResourceConfig(kFamily5, &res), TARVI_OK);
    EXPECT_EQ(res.personality, 2u);
    // 7 is stored as 3, and the caller's structure is changed to match. The NVRAM word goes from
    // 0x900 to 0x100 | 0xC00 = 0xD00, with the DCB bit kept.
    res.personality = 7;
    EXPECT_EQ(TarviSetResourceConfig(kFamily5, &res), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(res.personality, 3u);
    EXPECT_EQ(LoadBe32(a.b.Nvram(1108, 4).data()), 0x00000100u | (3u << 10));
    EXPECT_TRUE(a.b.m.trace_of("semget").empty());
    a.ExpectNothingLeft();
}

TEST(Family5SettingsApi, TheDcbFunctionsWorkWithoutASession) {
    ApiBench a;
    a.b.m.clear_trace();
    // dcb_enabled starts at 0 while the image has DCB on, so the 1 expected below has to come from
    // the NVRAM.
    TV_DCB_NVRAM_CFG dcb{1, 0};
    {
        LogCapture log;
        EXPECT_EQ(TarviGetDcbNvramCfg(9, &dcb), TARVI_INVALID_HANDLE);
        EXPECT_TRUE(log.has("TarviGetDcbNvramCfg() invald adapter handle\r\n"));
    }
    EXPECT_EQ(TarviGetDcbNvramCfg(kFamily4, &dcb), TARVI_NOT_SUPPORTED_NIC);
    ASSERT_EQ(TarviGetDcbNvramCfg(kFamily5, &dcb), TARVI_OK);
    EXPECT_EQ(dcb.dcb_enabled, 1u);
    dcb.dcb_enabled = 0;
    LogCapture log;
    EXPECT_EQ(TarviSetDcbNvramCfg(kFamily5, &dcb), TARVI_REBOOT_REQUIRED);
    // 201 is the value of TARVI_REBOOT_REQUIRED, which reports a stored change and is not a
    // failure.
    EXPECT_TRUE(log.has("TarviSetDcbNvramCfg() return 201\r\n"));
    // Clearing 0x100 in 0x900 leaves 0x800, which is personality 2 alone.
    EXPECT_EQ(LoadBe32(a.b.Nvram(1108, 4).data()), 2u << 10);
    dcb.version = 5;
    EXPECT_EQ(TarviSetDcbNvramCfg(kFamily5, &dcb), TARVI_UNSUPPORTED_VERSION);
    EXPECT_TRUE(log.has("TarviSetDcbNvramCfg() SetDcbNvramCfg() failed 54\r\n"));
    EXPECT_TRUE(a.b.m.trace_of("semget").empty());
    a.ExpectNothingLeft();
}
