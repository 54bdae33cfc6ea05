// The loopback test's frame exchange linked with the Linux seam: real packet sockets on the
// loopback interface of a private network namespace, where the kernel brings every frame back.
#include <gtest/gtest.h>

#include <cstdio>

#include "diag/engine.h"
#include "frame/adapter.h"
#include "netns.h"

TEST(HostLoopbackFrame, TheTestFrameComesBackOnTheLoopbackInterface) {
    netns::InNamespace(netns::kLoopbackOnly, [] {
        ADAPTER* a = AllocateAdapter();
        ASSERT_NE(a, nullptr);
        std::snprintf(a->service_name, sizeof a->service_name, "lo");
        const u8 mac[6] = {0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
        const int before = netns::OpenDescriptors();
        EXPECT_EQ(LoopbackTest(a, mac), 1);
        EXPECT_EQ(netns::OpenDescriptors(), before) << "both sockets closed";
        // An interface that does not exist answers 0 and leaves nothing open either.
        std::snprintf(a->service_name, sizeof a->service_name, "nosuch0");
        EXPECT_EQ(LoopbackTest(a, mac), 0);
        EXPECT_EQ(netns::OpenDescriptors(), before);
        FreeAdapter(a);
    });
}
