// The driver's identity and link settings as ethtool reports them, and the family decision.
#include "inventory/ethtool.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "access/request.h"
#include "frame/driver.h"
#include "frame/text.h"

namespace {

// One bit per request of GetInfoFromEthtool. kFailAll is their sum, 1 + 2 + 4 + 8 = 15, and must
// grow with any bit added, or the test for total failure no longer matches.
constexpr u32 kFailSettings = 0x1;
constexpr u32 kFailDrvInfo = 0x2;
constexpr u32 kFailLink = 0x4;
constexpr u32 kFailPause = 0x8;
constexpr u32 kFailAll = 0xF;

// Bits of the record's flow_control word; autonegotiated pause in both directions reads
// 0x80000003.
constexpr u32 kFlowPauseAutoneg = 0x80000000u;
constexpr u32 kFlowRx = 0x1;
constexpr u32 kFlowTx = 0x2;

// Reads numbers separated by the given characters (scanf with a format such as "%x:%x.%x");
// answers how many were read before the text stopped matching.
template <size_t N>
int ScanSeparated(std::string_view text, int base, const char (&separators)[N], u32 (&out)[N + 1]) {
    int count = 0;
    for (;;) {
        if (!ScanNumber(text, out[count], base)) break;
        ++count;
        // The count test must come first: after the last number, count is N + 1 and
        // separators[count - 1] would lie past the array. Text behind the last number is not
        // examined.
        if (count == static_cast<int>(N + 1) || text.empty() || text.front() != separators[count - 1]) {
            break;
        }
        text.remove_prefix(1);
    }
    return count;
}

// The first three numbers of a version text read as "%u.%u.%u"; absent numbers are 0.
void ParseVersion(std::string_view text, u32& major, u32& minor, u32& build) {
    // The zeros stand in for parts the text lacks: "0.97" gives 0, 97 and 0.
    u32 n[3] = {};
    (void)ScanSeparated(text, 10, {'.', '.'}, n);
    major = n[0];
    minor = n[1];
    build = n[2];
}

// The PCI location of the bus text: "bus:device.function", or "domain:bus:device.function".
// A text of neither form leaves the record as it was.
void ParseBusInfo(ADAPTER* a, std::string_view text) {
    u32 three[3] = {};
    // The short form is tried first and fails cleanly on the long one: "0000:03:00.1" yields 0 and
    // 3, then meets ":" where "." is due, so the count is 2. The second scan then reads 0, 3, 0
    // and 1. The short form leaves pci_domain as it was.
    if (ScanSeparated(text, 16, {':', '.'}, three) == 3) {
        a->pci_bus = three[0];
        a->pci_device = three[1];
        a->pci_function = three[2];
        return;
    }
    u32 four[4] = {};
    if (ScanSeparated(text, 16, {':', ':', '.'}, four) == 4) {
        a->pci_domain = four[0];
        a->pci_bus = four[1];
        a->pci_device = four[2];
        a->pci_function = four[3];
    }
}

// The external PHY's firmware text follows "PHY:" (or, failing that, "phy ") in the firmware
// text; all zero when neither occurs.
void SetExtPhyFwVer(ADAPTER* a) {
    std::string_view fw(a->firmware_ver_desc, strnlen(a->firmware_ver_desc, sizeof a->firmware_ver_desc));
    size_t at = fw.find("PHY:");
    if (at == std::string_view::npos) at = fw.find("phy ");
    if (at == std::string_view::npos) {
        std::memset(a->ext_phy_fw_ver, 0, sizeof a->ext_phy_fw_ver);
        return;
    }
    // Both markers are four characters long, so one offset skips either.
    CopyText(a->ext_phy_fw_ver, fw.substr(at + 4));
}

// Sends one ethtool command for the adapter, with the name retry, and logs a failure in the
// caller's words. Answers the request's result.
int SendEthtool(int fd, const ADAPTER* a, void* block, const char* prefix, const char* command) {
    // The request carries only a pointer to block, so the driver's answer lands directly in the
    // caller's structure. The caller must have set the block's cmd field beforehand.
    struct ifreq ifr {};
    ifr.ifr_data = static_cast<char*>(block);
    bool retried = false;
    int ret = IoctlNameRetry(fd, SIOCETHTOOL, &ifr, a->service_name, &retried);
    if (ret < 0) {
        // Saved at once because logging may change errno; it is put back below so the caller sees
        // the request's own error.
        int err = errno;
        if (retried) {
            LogMsg(TARVI_LOG_DEBUG, "%s%s %s failed! %d ", prefix, ifr.ifr_name, command, err);
        } else {
            LogMsg(TARVI_LOG_DEBUG, "%s%s %s failed! %d, %s ", prefix, a->service_name, command,
                   err, std::strerror(err));
        }
        errno = err;
    }
    return ret;
}

constexpr const char* kInfoPrefix = "GetInfoFromEthtool() ioctl() ";

// Compares the whole mask and does not test bits, so a code comes out only when exactly one mode
// is advertised. 0x20 gives 8, while 0x30 gives 0.
u32 SpeedAdvert(u32 advertising) {
    switch (advertising) {
        case 0x1: return 3;   // 10 half
        case 0x2: return 4;   // 10 full
        case 0x4: return 5;   // 100 half
        case 0x8: return 6;   // 100 full
        case 0x10: return 7;  // 1000 half
        case 0x20: return 8;  // 1000 full
        default: return 0;
    }
}

// Takes Mbit/s and stores a code plus the rate in kbit/s: 1000 becomes code 3 and 1000000. Any
// other speed, such as 2500 or ethtool's unknown value, gives code 0.
void SetLineSpeed(ADAPTER* a, u32 speed) {
    switch (speed) {
        case 10: a->line_speed = 1; a->link_speed_kbps = 10000; break;
        case 100: a->line_speed = 2; a->link_speed_kbps = 100000; break;
        case 1000: a->line_speed = 3; a->link_speed_kbps = 1000000; break;
        case 10000: a->line_speed = 5; a->link_speed_kbps = 10000000; break;
        default: a->line_speed = 0; break;  // the kbit/s figure stays as it was
    }
}

u32 DuplexMode(u8 duplex) {
    if (duplex == DUPLEX_HALF) return 1;
    if (duplex == DUPLEX_FULL) return 2;
    return 0;
}

// A twisted-pair port whose supported mask includes fibre is classed as fibre, 4, and not as
// copper, 1. Copper matters later, since ReadDriverGenInfoLinux asks the legacy driver for a PHY
// address only when the type is 1. Unlisted ports give -1, hence the signed result.
i32 MediaType(u8 port, u32 supported) {
    switch (port) {
        case PORT_TP: return (supported & SUPPORTED_FIBRE) != 0 ? 4 : 1;
        case PORT_AUI: return 3;
        case PORT_FIBRE: return 4;
        case PORT_BNC: return 2;
        default: return -1;
    }
}

// The highest speed in the supported mask; the later tests win.
void SetMaxSpeed(ADAPTER* a, u32 supported) {
    // Each mask joins the half and full duplex bits of one speed, except the last, which is 10000
    // full alone. A mask of 0x2F passes the first three tests and ends at 1000000000 bit/s. With
    // none of these bits set, the earlier value stays.
    if (supported & 0x3) a->max_speed = 10000000ull;
    if (supported & 0xC) a->max_speed = 100000000ull;
    if (supported & 0x30) a->max_speed = 1000000000ull;
    if (supported & 0x1000) a->max_speed = 10000000000ull;
}

void FillSettings(ADAPTER* a, const ethtool_cmd& cmd) {
    LogMsg(TARVI_LOG_DIAG, "GetInfoFromEthtool: %s supported = 0x%x, advertising = 0x%x\n",
           a->service_name, cmd.supported, cmd.advertising);
    a->speed_advert = SpeedAdvert(cmd.advertising);
    // ethtool keeps the speed in two 16-bit halves; the helper joins them, so the speed field must
    // not be read alone.
    SetLineSpeed(a, ethtool_cmd_speed(&cmd));
    a->duplex_mode = DuplexMode(cmd.duplex);
    a->media_type = MediaType(cmd.port, cmd.supported);
    SetMaxSpeed(a, cmd.supported);
    a->phy_addr = cmd.phy_address;
    a->autoneg = cmd.autoneg;
    // With autonegotiation the advertised modes say nothing about the forced speed.
    if (a->autoneg == AUTONEG_ENABLE) a->speed_advert = 0;
    LogMsg(TARVI_LOG_DEBUG, "GetInfoFromEthtool: %s speed = %u, duplex = %u, port = %u, autoneg = %u\n",
           a->service_name, ethtool_cmd_speed(&cmd), static_cast<unsigned>(cmd.duplex),
           static_cast<unsigned>(cmd.port), static_cast<unsigned>(cmd.autoneg));
    LogMsg(TARVI_LOG_INFO,
           "GetInfoFromEthtool: %s line_speed = %u, duplex_mode = %u, media_type = %d, "
           "speed_advert = %u, max_speed = %llu\n",
           a->service_name, a->line_speed, a->duplex_mode, a->media_type, a->speed_advert,
           static_cast<unsigned long long>(a->max_speed));
}

}  // namespace

// Answers 0 on success and a negative value on failure, in which case the record is left as it
// was. The family decision at the end rests on the strings stored just before it, so those copies
// must stay ahead of it.
int EthtoolGetDrvInfo(ADAPTER* adapter) {
    if (adapter == nullptr) return -1;
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "EthtoolGetDrvInfo: socket() failed! %s", std::strerror(errno));
        return -1;
    }
    ethtool_drvinfo info {};
    info.cmd = ETHTOOL_GDRVINFO;
    int ret = SendEthtool(sock.get(), adapter, &info, "EthtoolGetDrvInfo: ioctl() ", "ETHTOOL_GDRVINFO");
    if (ret < 0) return ret;

    adapter->eedump_len = info.eedump_len;
    CopyText(adapter->adapter.product_name, FieldText(info.driver));
    CopyText(adapter->driver_name, FieldText(info.driver));
    CopyText(adapter->adapter.driver_version, FieldText(info.version));
    ParseVersion(adapter->adapter.driver_version, adapter->driver_major, adapter->driver_minor,
                 adapter->driver_build);
    ParseBusInfo(adapter, FieldText(info.bus_info));
    CopyText(adapter->firmware_ver_desc, FieldText(info.fw_version));
    // Reads the firmware text back from the record, so it has to follow the copy above.
    SetExtPhyFwVer(adapter);

    // Decided on the new name and version.
    if (!IsNicSupported(adapter)) {
        adapter->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
    } else if (std::strcmp(adapter->driver_name, "vfx2") == 0) {
        adapter->adapter.nic_type = NIC_TYPE_8364;
    } else if (std::strcmp(adapter->driver_name, "vfx2x") == 0) {
        adapter->adapter.nic_type = NIC_TYPE_83620;
    } else {
        // Reached by every supported driver name other than the two compared above; a newly
        // supported driver lands in this family unless it gets its own branch.
        adapter->adapter.nic_type = NIC_TYPE_8311;
    }
    return 0;
}

// The requests are independent: a failed one sets its bit, leaves its fields at their earlier
// values and does not stop the rest. One success is enough for the answer 1, so a caller cannot
// assume that all fields are fresh.
int GetInfoFromEthtool(ADAPTER* adapter) {
    if (adapter == nullptr) return 0;
    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetInfoFromEthtool() socket() failed! %s", std::strerror(errno));
        return 0;
    }
    u32 failed = 0;

    ethtool_cmd cmd {};
    cmd.cmd = ETHTOOL_GSET;
    if (SendEthtool(sock.get(), adapter, &cmd, kInfoPrefix, "ETHTOOL_GSET") < 0) {
        failed |= kFailSettings;
    } else {
        FillSettings(adapter, cmd);
    }

    // Must precede the link request, because CanGetEthtoolLink judges by the driver name and
    // version stored here.
    if (EthtoolGetDrvInfo(adapter) < 0) failed |= kFailDrvInfo;

    if (CanGetEthtoolLink(adapter)) {
        ethtool_value link {};
        link.cmd = ETHTOOL_GLINK;
        if (SendEthtool(sock.get(), adapter, &link, kInfoPrefix, "ETHTOOL_GLINK") < 0) {
            failed |= kFailLink;
        } else {
            // Link state is coded 4 for a link and 5 for none.
            adapter->link_status = link.data != 0 ? 4 : 5;
        }
    }

    ethtool_pauseparam pause {};
    pause.cmd = ETHTOOL_GPAUSEPARAM;
    if (SendEthtool(sock.get(), adapter, &pause, kInfoPrefix, "ETHTOOL_GPAUSEPARAM") < 0) {
        failed |= kFailPause;
    } else {
        // Reset first so that bits from an earlier refresh do not linger; a failed request keeps
        // the old word.
        adapter->flow_control = 0;
        if (pause.autoneg != 0) adapter->flow_control |= kFlowPauseAutoneg;
        if (pause.rx_pause != 0) adapter->flow_control |= kFlowRx;
        if (pause.tx_pause != 0) adapter->flow_control |= kFlowTx;
    }
    return failed == kFailAll ? 0 : 1;
}

// Both strings must match exactly, so just version "0.97" of kr3 is spared the link request, and
// link_status then keeps its earlier value.
int CanGetEthtoolLink(const ADAPTER* adapter) {
    if (adapter == nullptr) return 0;
    if (std::strcmp(adapter->driver_name, "kr3") == 0 &&
        std::strcmp(adapter->adapter.driver_version, "0.97") == 0) {
        return 0;
    }
    return 1;
}
