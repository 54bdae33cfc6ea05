// The registry build's failure, which no stage of this platform reports: the iSCSI boot-table
// stage is the only one whose result ends the build, and here it always succeeds. This suite is
// linked with that stage's file compiled in under another name and a stand-in that answers a
// chosen status, so that the lifecycle's failure handling runs (tests/CMakeLists.txt).
#define CheckIscsiBoot CheckIscsiBootOfThisPlatform
#include "inventory/ibft.cpp"
#undef CheckIscsiBoot

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/config.h"
#include "frame/locks.h"
#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/machine.h"
#include "support/log_capture.h"

namespace {
u32 g_boot_table_status = TARVI_OK;
}  // namespace

u32 CheckIscsiBoot();
u32 CheckIscsiBoot() {
    const u32 status = CheckIscsiBootOfThisPlatform();
    return g_boot_table_status != TARVI_OK ? g_boot_table_status : status;
}

namespace {

class BuildFailure : public ::testing::Test {
protected:
    void SetUp() override {
        m.net().add(sim::Loopback());
        m.add(sim::Kr3Adapter{.name = "eth0", .mac = "00:10:18:00:00:10", .version = "3.37"});
        m.add(sim::Kr3Adapter{
            .name = "eth1", .mac = "00:10:18:00:00:11", .at = {0, 4, 0, 0}, .version = "3.37"});
        m.net().publish();
        m.write_file("/etc/tarvi.conf", "color=blue\n");
    }
    void TearDown() override {
        g_boot_table_status = TARVI_OK;
        while (TarviIsInitialized() == TARVI_OK) (void)TarviUninitialize();
        UnInitializeParams();
        if (tarvi.api_lock != -1) {
            LockRemove(tarvi.api_lock);
            tarvi.api_lock = -1;
        }
    }
    static bool RegistryEmpty() {
        return tarvi.phy_list.head == nullptr && tarvi.phy_list.tail == nullptr &&
               tarvi.aux_list.head == nullptr && tarvi.iscsi_list.head == nullptr &&
               tarvi.fcoe_list.head == nullptr;
    }
    sim::Machine m;
};

TEST_F(BuildFailure, StartUpAnswersTheCodeWithNoReferenceAndTheConfigurationLoaded) {
    LogCapture log;
    g_boot_table_status = TARVI_MEMALLOC;
    EXPECT_EQ(TarviInitialize(), TARVI_MEMALLOC);
    EXPECT_EQ(tarvi.refcnt, 0u);
    EXPECT_EQ(TarviIsInitialized(), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_STREQ(GetTarviParameter("color"), "blue");
    EXPECT_NE(tarvi.api_lock, -1) << "the lock stays";
    EXPECT_TRUE(RegistryEmpty());
    EXPECT_TRUE(log.has("InitInternalData(): read configuration failed(1)")) << log.text();
    EXPECT_TRUE(log.has("TarviInitializeEx(): initialize failed(1)"));
    EXPECT_FALSE(log.has("TarviInitializeEx() return TARVI_OK"));
    EXPECT_EQ(m.open_descriptors(), 0);

    // The next start-up builds the registry and loads the table afresh.
    g_boot_table_status = TARVI_OK;
    m.write_file("/etc/tarvi.conf", "color=green\n");
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.refcnt, 1u);
    EXPECT_STREQ(GetTarviParameter("color"), "green");
    uint32_t count = 0;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 2u);
}

TEST_F(BuildFailure, RefreshAnswersTheCodeWithAnEmptyRegistryAndTheOldRecordsFreed) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    ASSERT_NE(tarvi.phy_list.head, nullptr);
    // An open socket on an old record shows that the record went.
    tarvi.phy_list.head->sock_fd = plat::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(tarvi.phy_list.head->sock_fd, -1);
    LogCapture log;
    g_boot_table_status = TARVI_DRIVER_IO_FAILED;
    EXPECT_EQ(TarviRefreshData(), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(RegistryEmpty());
    EXPECT_EQ(tarvi.ifi_list, nullptr);
    EXPECT_EQ(tarvi.pci_dev_list, nullptr);
    EXPECT_EQ(tarvi.refcnt, 1u) << "still initialised";
    EXPECT_EQ(m.open_descriptors(), 0);
    EXPECT_TRUE(log.has("TarviRefreshData(): initialize failed(28)")) << log.text();
    EXPECT_FALSE(log.has("TarviRefreshData() return TARVI_OK"));
    uint32_t count = 9;
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 0u);

    // A refresh that succeeds again numbers the adapters afresh.
    g_boot_table_status = TARVI_OK;
    ASSERT_EQ(TarviRefreshData(), TARVI_OK);
    EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
    EXPECT_EQ(tarvi.api_lock, -1);
}

}  // namespace
