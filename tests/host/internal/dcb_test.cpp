// The DCB code linked with the Linux seam, on the real kernel, in a private network namespace
// with a veth pair: the loading sequence as this machine holds the two paths, the driver's
// private requests that a veth refuses, and the DCB client over a real NETLINK_ROUTE socket (the
// libnl stand-in built as a shared object of its own, loaded by path).
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame/adapter.h"
#include "offload/dcb_netlink.h"
#include "offload/dcbx.h"
#include "offload/dcbx_netlink.h"
#include "offload/libnl.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs the body in a child process inside a new network namespace with the veth pair v0 (up)
// and v1; skips where this machine does not allow that.
template <class Body>
void InVethNamespace(Body body) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link add v0 type veth peer name v1 && ip link set v0 up") != 0) {
            (void)!write(pipefd[1], "S", 1);
            _exit(0);
        }
        close(pipefd[1]);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(pipefd[1]);
    char mark = 0;
    const bool skipped = read(pipefd[0], &mark, 1) == 1 && mark == 'S';
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (skipped) GTEST_SKIP() << "network namespaces or ip(8) not available";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A family 5 record of the veth, as the registry would hold it.
ADAPTER* VethRecord(const char* name) {
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
    a->adapter.nic_type = NIC_TYPE_83620;
    return a;
}

bool Exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(HostDcb, TheLoadingSequenceAndTheDriverRequestsOnAVeth) {
    InVethNamespace([] {
        const int before = OpenDescriptors();
        const size_t absent = (Exists(LIBNL_PATHS[0]) ? 0 : 1) + (Exists(LIBNL_PATHS[1]) ? 0 : 1);
        {
            LogCapture log;
            NlLibrary nl;
            EXPECT_EQ(Count(log.text(), "LoadLibrary: dlopen failed error: "),
                      Exists(LIBNL_PATHS[0]) ? 0u : absent);
            EXPECT_EQ(nl.loaded(), absent < 2);
        }
        if (absent < 2) return;  // libnl 1 is here: the driver request is not the only source
        ADAPTER* a = VethRecord("v0");
        {
            TV_DCBX_PARAMS dcbx{};
            dcbx.version = 4;
            TV_LLDP_PARAMS lldp{};
            lldp.version = 2;
            LogCapture log;
            EXPECT_EQ(GetDcbxParams(a, &dcbx), TARVI_DRIVER_IO_FAILED);
            EXPECT_TRUE(log.has("GetDcbxParams(): failed in IOCTL, errno = 95, errmsg = "));
            EXPECT_EQ(GetLldpParams(a, &lldp), TARVI_DRIVER_IO_FAILED);
            EXPECT_TRUE(log.has("GetLldpParams(): failed in IOCTL\r\n"));
            EXPECT_EQ(CommitDcbxCfgParams(a, &dcbx), TARVI_DRIVER_IO_FAILED) << "nothing to commit with";
        }
        FreeAdapter(a);
        EXPECT_EQ(OpenDescriptors(), before);
    });
}

TEST(HostDcb, TheClientOverARealNetlinkSocket) {
    InVethNamespace([] {
        const int before = OpenDescriptors();
        void* library = nullptr;
        ASSERT_EQ(LoadLibrary(TARVI_TEST_LIBNL, &library), 1);
        NL_API api{};
        ASSERT_EQ(LoadNLFunctions(library, &api), 1);
        {
            // The state step meets a driver without DCB operations: -95, and the read says so.
            ADAPTER* a = VethRecord("v0");
            TV_DCBX_PARAMS rec{};
            rec.version = 4;
            LogCapture log;
            EXPECT_EQ(GetDCBXFromDCBNL(a, &rec, &api), -95);
            EXPECT_TRUE(log.has("v0: vdcb_recv_get: dcbnl request failed with error -95\r\n"));
            rec.admin[2] = 1;  // "OverwriteSettings"
            rec.admin[0] = 1;
            EXPECT_EQ(SetDCBNLCfgParams(a, &rec, &api), -95);
            EXPECT_TRUE(log.has("v0: vdcb_recv_set: dcbnl request failed with error -95\r\n"));
            EXPECT_FALSE(log.has("refused")) << "every reply passed the sender, type and length checks";
            FreeAdapter(a);
        }
        nl_handle* handle = vdcb_init_nl_socket(&api);
        ASSERT_NE(handle, nullptr);
        for (const char* name : {"nosuch0", ""}) {
            SCOPED_TRACE(name);
            LogCapture log;
            u8 state = 9;
            EXPECT_EQ(GetDcbState(handle, name, &state, &api), -5);
            EXPECT_TRUE(log.has("dcbnl request failed with error -19\r\n"));
            EXPECT_EQ(SetDcbState(handle, name, 1, &api), -5);
            EXPECT_EQ(state, 9);
        }
        vdcb_terminate_nl_socket(handle, &api);
        FreeLibrary(library);
        EXPECT_EQ(OpenDescriptors(), before) << "no descriptor stays open";
    });
}
