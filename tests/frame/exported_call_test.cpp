// The registry lock of the exported functions: a refresh of the registry waits until a call
// that is running in another thread has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frame/frames.h"
#include "sim/machine.h"
#include "tarvi.h"

TEST(ExportedCall, ARefreshWaitsForARunningCallAndANestedCallTakesNoSecondHold) {
    sim::Machine m;
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    std::atomic<bool> refreshed{false};
    std::thread refresher;
    {
        const ExportedCall running;  // a call of this thread, in progress
        refresher = std::thread([&] {
            EXPECT_EQ(TarviRefreshData(), TARVI_OK);
            refreshed = true;
        });
        // Exported calls nested in the running one still go through while the refresh waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint32_t count = 99;
        EXPECT_EQ(TarviGetNumPhyNic(&count), TARVI_OK);
        EXPECT_FALSE(refreshed.load()) << "the refresh ran while a call was using the registry";
    }
    refresher.join();
    EXPECT_TRUE(refreshed.load());
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}
