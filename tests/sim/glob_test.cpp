// Pattern expansion on the simulated machine: machine paths in, machine paths out.
#include <glob.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"

namespace {

// The paths are copied out before globfree releases them, so the returned list outlives g. Because
// g starts zeroed, a call that fails without filling it gives an empty list, and rc then tells a
// missing match from an error.
std::vector<std::string> Expand(const char* pattern, int flags, int* rc = nullptr) {
    glob_t g{};
    int r = plat::glob(pattern, flags, &g);
    if (rc != nullptr) *rc = r;
    std::vector<std::string> out;
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
    plat::globfree(&g);
    return out;
}

}  // namespace

TEST(SimGlob, ExpandsUnderTheRootAndAnswersMachinePaths) {
    sim::Machine m;
    // eth1 is written before eth0 so that the sorted answer expected below cannot come from the
    // order of creation.
    m.write_file("/var/lib/dhcp/dhclient-eth1.leases", "");
    m.write_file("/var/lib/dhcp/dhclient-eth0.leases", "");
    m.write_file("/var/lib/dhcp/dhclient.conf", "");
    m.write_file("/work/tmp_a.txt", "");

    EXPECT_EQ(Expand("/var/lib/dhcp/dhclient-*.leases", 0),
              (std::vector<std::string>{"/var/lib/dhcp/dhclient-eth0.leases",
                                        "/var/lib/dhcp/dhclient-eth1.leases"}));
    EXPECT_EQ(Expand("/var/lib/dhcp/dhclient.conf", 0),
              std::vector<std::string>{"/var/lib/dhcp/dhclient.conf"});
    EXPECT_EQ(Expand("tmp_*.txt", 0), std::vector<std::string>{"tmp_a.txt"});  // the work directory

    // Unsorted, the entries come as readdir delivers them.
    m.set_dir_order("/var/lib/dhcp", {"dhclient-eth1.leases", "dhclient-eth0.leases"});
    EXPECT_EQ(Expand("/var/lib/dhcp/dhclient-*.leases", GLOB_NOSORT),
              (std::vector<std::string>{"/var/lib/dhcp/dhclient-eth1.leases",
                                        "/var/lib/dhcp/dhclient-eth0.leases"}));

    int rc = 0;
    // No file was written under this directory, so the list is empty and the code is GLOB_NOMATCH.
    EXPECT_TRUE(Expand("/var/lib/dhclient/*", 0, &rc).empty());
    EXPECT_EQ(rc, GLOB_NOMATCH);
    EXPECT_EQ(m.trace_of("glob").back(), "/var/lib/dhclient/*");
}

TEST(SimGlob, InjectedFaultsFailTheExpansion) {
    sim::Machine m;
    m.write_file("/var/lib/dhcp/dhclient.leases", "");
    int rc = 0;
    // The key is "glob:" followed by the pattern exactly as the caller passes it. EACCES surfaces
    // as GLOB_ABORTED, ENOMEM as GLOB_NOSPACE.
    m.inject("glob:/var/lib/dhcp/*", EACCES);
    EXPECT_TRUE(Expand("/var/lib/dhcp/*", 0, &rc).empty());
    EXPECT_EQ(rc, GLOB_ABORTED);
    m.inject("glob:/var/lib/dhcp/*", ENOMEM);
    EXPECT_TRUE(Expand("/var/lib/dhcp/*", 0, &rc).empty());
    EXPECT_EQ(rc, GLOB_NOSPACE);
    // Each injection above was used up by one call, so the same pattern now expands normally and
    // rc is overwritten with 0.
    EXPECT_EQ(Expand("/var/lib/dhcp/*", 0, &rc).size(), 1u);
    EXPECT_EQ(rc, 0);
}
