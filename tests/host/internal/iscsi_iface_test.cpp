// The iface helpers on the real seam: with no iscsiadm to be found every one of them fails,
// and none runs a shell that would pass a missing program's complaint as output.
#include <gtest/gtest.h>

#include <cstdio>

#include "../scoped_path.h"
#include "offload/iscsi_iface.h"

TEST(HostIscsiIface, EveryHelperFailsWithoutAnIscsiadm) {
    // Never a real iscsiadm: "-o new" as root would make a real iface file.
    const ScopedPath path;
    ASSERT_TRUE(path.ready());
    TV_ISCSI_CONFIG2 r{};
    std::snprintf(r.iface_name, sizeof r.iface_name, "tarvi-test0");
    r.ip_mode = 1;
    r.family = 1;
    r.operation = 3;
    EXPECT_EQ(CreateIFaceFile("tarvi-test0", &r, "00:10:18:ab:cd:ef"), 1);
    r.operation = 2;
    EXPECT_EQ(UpdateIFaceFile("tarvi-test0", &r), 1);
    EXPECT_EQ(IScsiAdmUpdateIpAddr("tarvi-test0", "10.0.0.1", 24), 1);
    EXPECT_EQ(DeleteIFaceFile("tarvi-test0"), 1);
}
