// The tests of the ethtool path: the driver's own self-test, a look at the PHY's reset bit, and
// the driver's identify request for the LED test.
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "access/request.h"
#include "diag/engine.h"
#include "frame/ioctl.h"
#include "frame/locks.h"
#include "multifunction/family_routines.h"

namespace {

constexpr size_t kDrvInfoBytes = 196;
constexpr u32 kMaxResults = 1024;
constexpr u32 kDefaultBlinkSeconds = 2;
constexpr u32 kPhyReset = 0x8000;

// The driver self-test of a test kind: the offline flag and the result's index, by driver.
struct SelfTest {
    u32 kind;
    bool offline;
    u32 index_kr3;
    u32 index_other;
    u32 index_multifunction;  // other drivers, family 5 in multi-function mode (online tests)
};

constexpr SelfTest kSelfTests[] = {
    {ETHTOOL_TEST_REGISTERS, true, 2, 0, 0},
    {ETHTOOL_TEST_NVRAM, false, 0, 4, 0},
    {ETHTOOL_TEST_MEMORY, true, 3, 1, 0},
    {ETHTOOL_TEST_INTERRUPT, false, 5, 5, 1},
    {ETHTOOL_TEST_MAC_LOOPBACK, true, 4, 2, 0},
    {ETHTOOL_TEST_PHY_LOOPBACK, true, 4, 2, 0},
};

const SelfTest* FindSelfTest(u32 kind) {
    for (const SelfTest& t : kSelfTests) {
        if (t.kind == kind) return &t;
    }
    return nullptr;
}

bool InMultiFunctionMode(const ADAPTER* adapter) {
    return adapter->adapter.nic_type == NIC_TYPE_83620 && adapter->mf_mode != 0;
}

// The name a request carried last, for the log.
std::string SentName(const struct ifreq& ifr) {
    return std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
}

// ETHTOOL_PHYS_ID for the interface over socket.
int BlinkLed(const char* name, u32 seconds, int socket) {
    struct ethtool_value value {};
    value.cmd = ETHTOOL_PHYS_ID;
    value.data = seconds != 0 ? seconds : kDefaultBlinkSeconds;
    LogMsg(TARVI_LOG_INFO, "LED Test Duration = %d\n", static_cast<int>(value.data));
    struct ifreq ifr {};
    ifr.ifr_data = reinterpret_cast<char*>(&value);
    if (IoctlNameRetry(socket, SIOCETHTOOL, &ifr, name) >= 0) return 1;
    LogMsg(TARVI_LOG_DIAG, "PerformEthLEDTest() ioctl() %s ETHTOOL_PHYS_IDfailed! %s ",
           SentName(ifr).c_str(), std::strerror(errno));
    return 0;
}

// The LED of a port in multi-function mode blinks through the first function of the same port
// that accepts the request. The names are taken under the library lock, the requests sent
// without it.
bool BlinkSibling(const ADAPTER* adapter, u32 seconds) {
    std::vector<std::string> names;
    {
        ApiLock lock;
        for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (a->pci_domain == adapter->pci_domain && a->pci_bus == adapter->pci_bus &&
                a->pci_device == adapter->pci_device && a->port_num == adapter->port_num) {
                names.emplace_back(a->service_name);
            }
        }
    }
    for (const std::string& name : names) {
        if (BlinkLed(name.c_str(), seconds, adapter->sock_fd)) return true;
    }
    return false;
}

// The driver's number of self-test results, or -1 (logged) when it cannot be had.
long TestCount(ADAPTER* adapter) {
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[kDrvInfoBytes]());
    if (block == nullptr) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest: pDrvInfo out of memory\n");
        return -1;
    }
    struct ethtool_drvinfo info {};
    static_assert(sizeof info == kDrvInfoBytes);
    info.cmd = ETHTOOL_GDRVINFO;
    std::memcpy(block.get(), &info, sizeof info);
    struct ifreq ifr {};
    ifr.ifr_data = reinterpret_cast<char*>(block.get());
    if (IoctlNameRetry(adapter->sock_fd, SIOCETHTOOL, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest: ioctl() %s ETHTOOL_GDRVINFO failed! %d ",
               SentName(ifr).c_str(), errno);
        return -1;
    }
    std::memcpy(&info, block.get(), sizeof info);
    return static_cast<long>(info.testinfo_len);
}

// The driver's self-test with the kind's flag: 1 and the result at index, or 0 when the test
// could not be run or reported no result there.
int RunSelfTest(ADAPTER* adapter, u32 count, bool offline, u32 index, u64* value) {
    const size_t bytes = 8 * (size_t{count} + 2);
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[bytes]());
    if (block == nullptr) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest: pEtst out of memory\n");
        return 0;
    }
    struct ethtool_test test {};
    test.cmd = ETHTOOL_TEST;
    test.flags = offline ? ETH_TEST_FL_OFFLINE : 0;
    std::memcpy(block.get(), &test, sizeof test);
    struct ifreq ifr {};
    ifr.ifr_data = reinterpret_cast<char*>(block.get());
    if (IoctlNameRetry(adapter->sock_fd, SIOCETHTOOL, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest() ioctl() %s ETHTOOL_TEST failed! %s ",
               SentName(ifr).c_str(), std::strerror(errno));
        return 0;
    }
    std::memcpy(&test, block.get(), sizeof test);
    // Only a result that the driver reported and the block holds is read.
    if (index >= count || index >= test.len) return 0;
    std::memcpy(value, block.get() + sizeof test + 8 * size_t{index}, sizeof *value);
    return 1;
}

}  // namespace

int PerformEthtoolTest(ADAPTER* adapter, u32 kind, u32 argument, u64* result) {
    *result = 1;
    if (adapter->adapter.nic_type == NIC_TYPE_83620 && Get83620PermMacAddr(adapter) != TARVI_OK) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest: Failed to get mf_mode\n");
        return 0;
    }
    const long count = TestCount(adapter);
    if (count < 0) return 0;
    LogMsg(TARVI_LOG_INFO, "PerformEthtoolTest: ioctl() %s num_tests = %d type: %d",
           adapter->service_name, static_cast<int>(count), static_cast<int>(kind));
    // A driver's count is the size of the result block; an absurd one is not trusted.
    if (count > kMaxResults) {
        LogMsg(TARVI_LOG_DIAG, "PerformEthtoolTest: %ld test results are more than %u\n", count,
               kMaxResults);
        return 0;
    }
    const bool kr3 = std::strcmp(adapter->driver_name, "kr3") == 0;
    if (kind > ETHTOOL_TEST_LEDS) return 0;
    if (kind == ETHTOOL_TEST_MII) {
        if (EthtoolTestThinMIIReg(adapter)) *result = 0;
        return 1;
    }
    if (kind == ETHTOOL_TEST_LEDS) {
        const bool blinked = adapter->mf_mode == 0
                                 ? PerformEthLEDTest(adapter, argument, adapter->sock_fd) != 0
                                 : BlinkSibling(adapter, argument);
        if (blinked) *result = 0;
        return 1;
    }
    const SelfTest* test = FindSelfTest(kind);
    if (test == nullptr) return 0;
    const bool multifunction = InMultiFunctionMode(adapter);
    if (test->offline && multifunction) {
        LogMsg(TARVI_LOG_DIAG,
               "PerformEthtoolTest: Offline diagnostic test is not supported for FL2 10G NIC in "
               "MF mode\n");
        return 0;
    }
    const u32 index = kr3 ? test->index_kr3
                      : multifunction ? test->index_multifunction
                                      : test->index_other;
    u64 value = 0;
    if (!RunSelfTest(adapter, static_cast<u32>(count), test->offline, index, &value)) return 0;
    LogMsg(TARVI_LOG_INFO, "PerformEthtoolTest: TestType = 0x%x, uData = 0x%x\n", kind,
           static_cast<unsigned>(value));
    if (kind == ETHTOOL_TEST_MAC_LOOPBACK) {
        *result = value == 1 || value == 3 ? 1 : 0;
    } else if (kind == ETHTOOL_TEST_PHY_LOOPBACK) {
        *result = value == 2 || value == 3 ? 1 : 0;
    } else {
        *result = value;
    }
    return 1;
}

int EthtoolTestThinMIIReg(ADAPTER* adapter) {
    struct ifreq ifr {};
    if (IoctlNamed(adapter->sock_fd, SIOCGMIIPHY, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DIAG, "EthtoolTestThinMIIReg() ioctl() %s SIOCGMIIPHYfailed! %s ",
               adapter->service_name, std::strerror(errno));
        return 0;
    }
    mii_ioctl_data mii = GetMii(ifr);
    LogMsg(TARVI_LOG_INFO, "EthtoolTestThinMIIReg() uPhyId=%d phy_id=%d\n",
           static_cast<int>(mii.phy_id), static_cast<int>(adapter->phy_id));
    mii.reg_num = 0;
    PutMii(ifr, mii);
    if (IoctlNamed(adapter->sock_fd, SIOCGMIIREG, &ifr, adapter->service_name) < 0) {
        LogMsg(TARVI_LOG_DIAG, "EthtoolTestThinMIIReg() ioctl() %s SIOCGMIIREGfailed! %s ",
               adapter->service_name, std::strerror(errno));
        return 0;
    }
    if ((GetMii(ifr).val_out & kPhyReset) == 0) return 1;
    LogMsg(TARVI_LOG_DIAG, "EthtoolTestThinMIIReg() %s invalid reset bit.", adapter->service_name);
    return 0;
}

int PerformEthLEDTest(ADAPTER* adapter, u32 seconds, int socket) {
    return BlinkLed(adapter->service_name, seconds, socket);
}
