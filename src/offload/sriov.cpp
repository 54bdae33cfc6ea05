// SR-IOV of family 5 adapters: support, the NVRAM settings with their limits, and the host's
// run-time view of the VFs.
#include "offload/sriov.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "access/device_ids.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "frame/hostcmd.h"
#include "frame/list.h"
#include "frame/text.h"
#include "multifunction/f5_identity.h"
#include "multifunction/f5_nvram.h"
#include "platform/platform.h"

namespace {

// Compared with the word 8 bytes into shared memory: 0x07040000 passes, 0x0703FFFF does not.
constexpr u32 kMinMfwVersion = 0x07040000;
// Offset of a word that holds either 0 or the address of the block with the menu flag.
constexpr u32 kShmem2SriovOptions = 192;
constexpr u32 kHideSriovMenu = 0x200;
constexpr u32 kSriovEnable = 1u << 30;
constexpr u32 kManufEnableWord = 20;  // from the manufacturing region's start
// Only the byte at offset 3 of this word is used, so slot 0 has its count at 387 and slot 1 at
// 787.
constexpr u32 kManufVfCount = 384;    // plus 400 per slot
// The region with the checksum behind it, which is the unit SetSRIOVforSF writes back for each
// path.
constexpr u32 kManufRegion = F5_MANUF_SIZE + 4;
constexpr u32 kVfStep = 8;
constexpr u32 kMaxVfs = 64;
constexpr u32 kMaxVfsFourPort = 32;
constexpr u32 kLspciRoom = 512;
constexpr u32 kCountTextMax = 63;
constexpr u32 kIpRoom = 1024;
constexpr u32 kLinkRoom = 128;
// Includes the terminator, so a name has at most 256 characters.
constexpr size_t kNameChars = 257;

u32 Bit(u32 word, u32 bit) { return (word & bit) != 0 ? 1 : 0; }

u32 Identify(ADAPTER* adapter, const char* fn) {
    const u32 status = Identify83620Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Identify83620Port() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

// The identity, then the support test: 36 without it.
u32 IdentifySupported(ADAPTER* adapter, const char* fn) {
    if (const u32 status = Identify(adapter, fn); status != TARVI_OK) return status;
    if (IsSriovSupported(adapter) != 0) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG, "%s() SRIOV not supported\r\n", fn);
    return TARVI_NOT_SUPPORTED_NIC;
}

// The regions of both paths as V83620RdTestNVRAM checked them.
struct Regions {
    u8 path0[F5_REGION_BUFFER0] = {};
    u8 path1[F5_REGION_BUFFER1] = {};

    // The manufacturing region of a path: 844 bytes and the checksum.
    u8* manuf(u32 path) { return path == 0 ? path0 + F5_MANUF0_AT : path1; }
};

u32 RdTest(ADAPTER* adapter, Regions& r, const char* fn) {
    const u32 status = V83620RdTestNVRAM(adapter, r.path0, r.path1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620RdTestNVRAM() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

// The stored count when it is a multiple of 8 within the limit, else the limit.
u32 Limited(u32 stored, u32 limit) { return stored % kVfStep == 0 && stored <= limit ? stored : limit; }

// The PCI listing's counts of the physical function. 0, or 8 when the command fails or prints
// nothing (logged with the caller's name).
u32 QueryVfCounts(const ADAPTER* adapter, const char* fn, VfCounts& counts) {
    char command[96];
    // Only numbers go into the shell command, so nothing needs quoting. Bus 3, device 0, function
    // 1 gives "lspci -s 03:00.1".
    std::snprintf(command, sizeof command, "lspci -s %02x:%02x.%x -vv | grep -i VFs",
                  adapter->pci_bus, adapter->pci_device, adapter->pci_function);
    char out[kLspciRoom] = {};
    // grep prints nothing when the function lists no VFs line, so empty output means the counts
    // are unknown, not that they are zero. One byte of the zeroed buffer is held back to end the
    // text.
    if (ExecCmdStr(command, out, kLspciRoom - 1) != 0 || out[0] == '\0') {
        LogMsg(TARVI_LOG_DEBUG, "%s(): ExecCmdStr() failed\r\n", fn);
        return TARVI_QUERY_FAILED;
    }
    counts = ParseVfCounts(out);
    return TARVI_OK;
}

// The sysfs directory of the physical function.
std::string FunctionDir(const ADAPTER* adapter) {
    char dir[64];
    // Domain 0, bus 3, device 0, function 1 gives "/sys/bus/pci/devices/0000:03:00.1". sysfs needs
    // the four-digit domain in the name.
    std::snprintf(dir, sizeof dir, "/sys/bus/pci/devices/%04x:%02x:%02x.%x", adapter->pci_domain,
                  adapter->pci_bus, adapter->pci_device, adapter->pci_function);
    return dir;
}

// The "virtfn" links of the physical function's directory; freed with the owner.
class VfLinks {
public:
    // Frees the list on whichever return path the caller takes. The owner has to stay a single
    // local object, as a copy would free the same list again.
    ~VfLinks() {
        if (list_ != nullptr) (void)FreeDirList(list_);
    }
    // The listing's status: 0, or a directory error.
    int List(const std::string& dir) {
        return EnumerateDirectories(dir.c_str(), "virtfn", ENTRY_LINK, &list_);
    }
    u32 count() const { return list_ == nullptr ? 0 : GetNodeCount(list_); }
    LIST* get() { return list_; }

private:
    LIST* list_ = nullptr;
};

// The name of the first interface of a VF's "net" directory into name (empty when none);
// the directory's status.
int VfInterfaceName(const std::string& link, char (&name)[kNameChars]) {
    // Emptied first, so that a directory without an entry leaves an empty string for the callers
    // to measure or test.
    name[0] = '\0';
    const std::string net = link + "/net";
    return ReadDir(net.c_str(), name, kNameChars);
}

}  // namespace

// The device id is the upper half of chip_rev_id: 0x12345678 gives 0x1234. GetSRIOVforSF and
// SetSRIOVforSF both take their limits from this class, so an id added here needs the right limit
// in both switches.
SriovClass SriovClassOf(const ADAPTER* adapter) {
    const u32 id = adapter->chip_rev_id >> 16;
    if (id == DEVICE_ID_SRIOV_10G_1G) return SriovClass::TenGigOneGig;
    if (DeviceIdIn(DEVICE_IDS_SRIOV_FOUR_PORT, id)) return SriovClass::FourPort;
    if (id == DEVICE_ID_SRIOV_10G) return SriovClass::TenGig;
    return SriovClass::None;
}

// A chain of tests, each of which can only refuse. A failed read also answers 0, so callers going
// through IdentifySupported report it as an unsupported adapter, and only the log tells the two
// apart.
int IsSriovSupported(ADAPTER* adapter) {
    if (IsM1(adapter) || IsM1_5(adapter)) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() only M2 and later chips are supported\r\n");
        return 0;
    }
    u32 shmem = 0;
    u32 mfw = 0;
    // The register yields the base address that the second read depends on; the short circuit
    // keeps a failed first read from being used as an address. ReadVtcReg signals failure with 0,
    // ReadChipWord with false.
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &shmem) == 0 ||
        !ReadChipWord(adapter, shmem, 8, &mfw)) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() ReadVtcReg() failed\r\n");
        return 0;
    }
    if (mfw < kMinMfwVersion) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() uMfwVer 0x%08lX does not support SRIOV\r\n",
               Ul(mfw));
        return 0;
    }
    u32 shmem2 = 0;
    if (const u32 status = GetShmemBase2(adapter, &shmem2); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() GetShmemBase2() failed(%lu)\r\n", Ul(status));
        return 0;
    }
    u32 options = 0;
    if (!ReadChipWord(adapter, shmem2, kShmem2SriovOptions, &options)) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() ReadVtcReg() failed\r\n");
        return 0;
    }
    // Without an options block there is no flag that could hide the feature, so the adapter counts
    // as supported. Address 0 must not be followed by the read below.
    if (options == 0) return 1;
    u32 word = 0;
    if (!ReadChipWord(adapter, options, 16, &word)) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() ReadVtcReg() failed\r\n");
        return 0;
    }
    if ((word & kHideSriovMenu) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "IsSriovSupported() hide SRIOV menu is set\r\n");
        return 0;
    }
    return 1;
}

// Works on a fresh read of both regions and sets the outputs only after the last check, so an
// error leaves the caller's variables as they were. The enable bit is taken from path 0 alone,
// whichever path the adapter is on; SetSRIOVforSF keeps the bit equal in both.
u32 GetSRIOVforSF(ADAPTER* adapter, u32* enable, u32* num_vf) {
    constexpr const char* fn = "GetSRIOVforSF";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    // The low bit of the function number picks the entry within the path's region: functions 0, 2,
    // 4 and 6 use slot 0, and 1, 3, 5 and 7 use slot 1.
    const u32 slot = adapter->pf_id & 1;
    const u8* manuf = r.manuf(adapter->path_id);
    const u32 stored = manuf[kManufVfCount + 400 * slot + 3];
    u32 count = 0;
    switch (SriovClassOf(adapter)) {
        case SriovClass::TenGigOneGig:
            // The odd function is the 1G port and has no VFs, whatever is stored. On the even one
            // a stored 16 stays 16, while 12 (no multiple of 8) and 72 (above the limit) both
            // become 64.
            count = (adapter->pf_id & 1) != 0 ? 0 : Limited(stored, kMaxVfs);
            break;
        case SriovClass::FourPort:
            // With more than three ports a stored 40 is cut to 32; with fewer it stays 40.
            count = Limited(stored, adapter->uMaxPhyPorts > 3 ? kMaxVfsFourPort : kMaxVfs);
            break;
        case SriovClass::TenGig: count = Limited(stored, kMaxVfs); break;
        case SriovClass::None:
            LogMsg(TARVI_LOG_DEBUG, "GetSRIOVforSF() unknown devices are not supported\r\n");
            return TARVI_NOT_SUPPORTED_NIC;
    }
    *enable = Bit(LoadBe32(r.path0 + F5_MANUF0_AT + kManufEnableWord), kSriovEnable);
    *num_vf = count;
    return TARVI_OK;
}

// Reads both regions, checks the request in full, then edits the copies and writes them back.
// Nothing reaches NVRAM before the last check has passed, and success is reported as
// TARVI_REBOOT_REQUIRED, not 0, so callers must not treat a nonzero result as failure.
u32 SetSRIOVforSF(ADAPTER* adapter, u32 enable, u32 num_vf) {
    constexpr const char* fn = "SetSRIOVforSF";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    // Applies even when SR-IOV is being disabled: enable 0 with 12 VFs is refused, although the
    // count would be stored as 0.
    if (num_vf % kVfStep != 0) {
        LogMsg(TARVI_LOG_DEBUG, "SetSRIOVforSF() 'uNumOfVF' must be modulo 8\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // The writer refuses what the reader would cut to its limit.
    const char* refused = nullptr;
    // Uses the same limits as the switch in GetSRIOVforSF. If they drift apart, a count accepted
    // here would read back as a different one.
    switch (SriovClassOf(adapter)) {
        case SriovClass::TenGigOneGig:
            if ((adapter->pf_id & 1) != 0 && num_vf != 0) {
                refused = "SetSRIOVforSF() 1G port must be 0\r\n";
            } else if (num_vf > kMaxVfs) {
                refused = "SetSRIOVforSF() 10G port exceed 64\r\n";
            }
            break;
        case SriovClass::FourPort:
            // The tighter limit is tried first, so on a four-port adapter both 40 and 72 are
            // refused with the message about 32. With fewer ports 40 passes and 72 reaches the
            // second test.
            if (adapter->uMaxPhyPorts > 3 && num_vf > kMaxVfsFourPort) {
                refused = "SetSRIOVforSF() 20G port exceed 32\r\n";
            } else if (num_vf > kMaxVfs) {
                refused = "SetSRIOVforSF() 10G port exceed 64\r\n";
            }
            break;
        case SriovClass::TenGig:
            if (num_vf > kMaxVfs) refused = "SetSRIOVforSF() 10G port exceed 64\r\n";
            break;
        case SriovClass::None:
            // Returns at once instead of setting refused, because the code differs: the device is
            // at fault here, not the parameter.
            LogMsg(TARVI_LOG_DEBUG, "SetSRIOVforSF() unknown devices are not supported\r\n");
            return TARVI_NOT_SUPPORTED_NIC;
    }
    if (refused != nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s", refused);
        return TARVI_INVALID_PARAMETER;
    }
    // Placed after the checks, so that a bad count is still reported when disabling. A disabled
    // function is stored with no VFs.
    if (enable == 0) num_vf = 0;
    const u32 slot = adapter->pf_id & 1;
    // The count is at most 64 here, so the cast to a byte loses nothing. Only the adapter's own
    // path and slot change, and this must happen before the loop computes the checksums.
    r.manuf(adapter->path_id)[kManufVfCount + 400 * slot + 3] = static_cast<u8>(num_vf);
    // Both paths are rewritten because the enable bit is kept in each region, while the counts of
    // the other functions go back as they were read.
    for (u32 path = 0; path < 2; ++path) {
        u8* region = r.manuf(path);
        const u32 word = LoadBe32(region + kManufEnableWord);
        // Changes bit 30 alone; the other bits of the word are carried over.
        StoreBe32(region + kManufEnableWord, enable != 0 ? word | kSriovEnable : word & ~kSriovEnable);
        // Has to follow the last edit of the region, since it covers the count and the enable
        // word. The result goes right behind the data and is written along with it.
        F5StoreRegionCrc(region, F5_MANUF_SIZE, region + F5_MANUF_SIZE);
        const u32 at = path == 0 ? F5_MANUF0_AT : F5_PATH1_AT;
        // The paths are written one after the other. When path 1 fails, path 0 has already been
        // stored with the new enable bit.
        if (const u32 status = V83620WriteEeprom(adapter, at, region, kManufRegion);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "SetSRIOVforSF() V83620WriteEeprom() return %lu, offset 0x%08lX\r\n",
                   Ul(status), Ul(at));
            return status;
        }
    }
    return TARVI_REBOOT_REQUIRED;
}

// Combines the two counts from the PCI listing with constants. The structure is written only after
// all checks, and the version is tested after the adapter queries, so an unsupported adapter is
// reported ahead of a wrong version.
u32 GetSRIOVSwitchInfo(ADAPTER* adapter, TV_SRIOV_SWITCH_INFO* info) {
    constexpr const char* fn = "GetSRIOVSwitchInfo";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    VfCounts counts;
    if (const u32 status = QueryVfCounts(adapter, fn, counts); status != TARVI_OK) return status;
    if (info->version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVSwitchInfo() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // The fixed fields are constants of this routine, not values read from the adapter; only
    // total_vfs and num_vfs vary.
    info->fixed4 = 0xFF;
    info->total_vfs = static_cast<u8>(counts.total);
    info->num_vfs = static_cast<u8>(counts.number);
    info->fixed7 = 1;
    info->fixed8 = 0xFF;
    info->fixed9 = 1;
    info->fixed12 = 0;
    std::memset(info->cleared, 0, sizeof info->cleared);
    return TARVI_OK;
}

namespace {

// Shared by GetSRIOVSwitchStats and GetSRIOVVFStats, so that both fill the structure alike. It
// leaves version as the caller set it.
void FillSwitchStats(TV_SRIOV_SWITCH_STATS* stats, u32 number) {
    stats->fixed4 = 0xFF;
    stats->num_vfs = static_cast<u8>(number);
    std::memset(stats->fixed6, 0xFF, sizeof stats->fixed6);
}

}  // namespace

// The number of enabled VFs is the only live value returned; the rest of what is filled in is 0xFF
// bytes.
u32 GetSRIOVSwitchStats(ADAPTER* adapter, TV_SRIOV_SWITCH_STATS* stats) {
    constexpr const char* fn = "GetSRIOVSwitchStats";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    VfCounts counts;
    if (const u32 status = QueryVfCounts(adapter, "GetSRIOVSwitchInfo", counts);
        status != TARVI_OK) {
        return status;
    }
    if (stats->version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVSwitchStats() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    FillSwitchStats(stats, counts.number);
    return TARVI_OK;
}

// On entry count is the room in entries, on return the number of VFs. It is set to 0 when the
// listing or a link fails, but an error from the identity, the support test or the PCI query
// leaves it untouched.
u32 GetSRIOVVFInfo(ADAPTER* adapter, u32* count, TV_SRIOV_VF_INFO* entries) {
    constexpr const char* fn = "GetSRIOVVFInfo";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    VfCounts counts;
    if (const u32 status = QueryVfCounts(adapter, "GetSRIOVSwitchInfo", counts);
        status != TARVI_OK) {
        return status;
    }
    const u32 n = counts.number;
    LogMsg(TARVI_LOG_DEBUG, "No Of Available Vfs: %u\r\n", n);
    // Must come before the version test, which reads entries[0]: with no VFs the caller may have
    // passed no room at all.
    if (n == 0) {
        *count = 0;
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo(): No VFs Available\r\n");
        return TARVI_OK;
    }
    // Tells the caller how much room to bring: with 8 VFs and room for 4, count becomes 8 and the
    // call can be repeated with it.
    if (n > *count) {
        *count = n;
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo() not enought buffer\r\n");
        return TARVI_BUFSHORT;
    }
    const std::string dir = FunctionDir(adapter);
    VfLinks links;
    if (links.List(dir) != 0 || links.get() == nullptr) {
        *count = 0;
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo() EnumerateDirectories() failed\r\n");
        return TARVI_QUERY_FAILED;
    }
    // The room was checked against the PCI listing, so the sysfs listing has to agree with it. The
    // count of 0 tells this TARVI_BUFSHORT from the one above, which returns the number needed.
    if (links.count() != n) {
        *count = 0;
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo(): Node Count  and Available VFs do not match\r\n");
        return TARVI_BUFSHORT;
    }
    *count = n;
    // Only the first entry's version is examined, and it stands for the whole array. By now n is
    // at least 1 and fits the room, so the entry exists.
    if (entries[0].version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    u32 i = 0;
    // Passing null starts at the head of the list. Entries come in list order, and the test of i
    // keeps the writes within the n entries checked above.
    for (LIST_NODE* node = GetNextNode(links.get(), nullptr); node != nullptr && i < n;
         node = GetNextNode(links.get(), node), ++i) {
        // The node holds just the link's name, such as "virtfn0", so the directory is put in
        // front.
        const std::string link = dir + "/" + static_cast<const char*>(GetNodeData(node));
        TV_SRIOV_VF_INFO& e = entries[i];
        u8 bus = 0;
        u8 device = 0;
        u8 function = 0;
        // One unreadable link voids the whole answer: the count goes to 0, even though earlier
        // entries have been filled in.
        if (GetVFBusDeviceFunction(link.c_str(), &bus, &device, &function) != TARVI_OK) {
            *count = 0;
            return TARVI_QUERY_FAILED;
        }
        e.vf_bus = bus;
        e.vf_device = device;
        e.vf_function = function;
        e.vf_func_num = function;
        e.fixed5 = 0xFF;
        e.fixed6 = 1;
        e.fixed7 = 2;
        e.fixed40[0] = e.fixed40[1] = e.fixed40[2] = 1;
        e.fixed43 = 0xFF;
        char name[kNameChars] = {};
        // Not an error: a VF without a readable net directory is still listed, with an empty name
        // and length 0.
        if (VfInterfaceName(link, name) != 0) {
            LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFInfo(): ReadDir() Failed\r\n");
            name[0] = '\0';
        }
        // The caller's memory may hold anything, so the name is cleared before the copy; a shorter
        // name then leaves no remains of an older one.
        std::memset(e.if_name, 0, sizeof e.if_name);
        std::memset(e.area1, 0, sizeof e.area1);
        std::memset(e.area2, 0, sizeof e.area2);
        std::memset(e.area3, 0, sizeof e.area3);
        // Copied one element at a time without the terminator, so if_name_len is the reliable
        // length. The cast to u8 keeps bytes above 0x7F from being sign-extended.
        const size_t len = strnlen(name, kNameChars - 1);
        for (size_t c = 0; c < len; ++c) e.if_name[c] = static_cast<u8>(name[c]);
        e.if_name_len = static_cast<u16>(len);
    }
    return TARVI_OK;
}

// Here count is passed by value, so the number of VFs goes back through stats->num_vfs. Each entry
// gets either the counters the ip command prints or the all-ones marker.
u32 GetSRIOVVFStats(ADAPTER* adapter, TV_SRIOV_SWITCH_STATS* stats, u32 count,
                    TV_SRIOV_VF_STATS* entries) {
    constexpr const char* fn = "GetSRIOVVFStats";
    if (const u32 status = IdentifySupported(adapter, fn); status != TARVI_OK) return status;
    VfCounts counts;
    if (const u32 status = QueryVfCounts(adapter, fn, counts); status != TARVI_OK) return status;
    const u32 n = counts.number;
    // Answered before the version tests, and num_vfs is then the only field written.
    if (n == 0) {
        stats->num_vfs = 0;
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats(): No VFs Available\r\n");
        return TARVI_OK;
    }
    if (stats->version != 1) {
        LogMsg(TARVI_LOG_DEBUG,
               "GetSRIOVSwitchStats() unsupported TV_SRIOV_SWITCH_STATS version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Filled before the room is tested, so that a caller who gets TARVI_BUFSHORT finds the number
    // of entries needed in num_vfs.
    FillSwitchStats(stats, n);
    if (count < n) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats() not enought buffer\r\n");
        return TARVI_BUFSHORT;
    }
    const std::string dir = FunctionDir(adapter);
    VfLinks links;
    if (links.List(dir) != 0 || links.get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats() EnumerateDirectories() failed\r\n");
        return TARVI_QUERY_FAILED;
    }
    // Reported as a failed query, where GetSRIOVVFInfo uses TARVI_BUFSHORT: a larger buffer would
    // not help.
    if (links.count() != n) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats(): Node Count  and Available VFs do not match\r\n");
        return TARVI_QUERY_FAILED;
    }
    if (entries[0].version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    u32 i = 0;
    for (LIST_NODE* node = GetNextNode(links.get(), nullptr); node != nullptr && i < n;
         node = GetNextNode(links.get(), node), ++i) {
        const std::string link = dir + "/" + static_cast<const char*>(GetNodeData(node));
        TV_SRIOV_VF_STATS& e = entries[i];
        u8 bus = 0;
        u8 device = 0;
        u8 function = 0;
        if (GetVFBusDeviceFunction(link.c_str(), &bus, &device, &function) != TARVI_OK) {
            return TARVI_QUERY_FAILED;
        }
        e.vf_func_num = function;
        e.fixed5 = 0xFF;
        e.fixed6 = 1;
        e.fixed7 = 2;
        char name[kNameChars] = {};
        // A failed listing is remembered, not returned, because the other VFs can still be
        // reported.
        const bool listed = VfInterfaceName(link, name) == 0;
        if (!listed) {
            LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats(): ReadDir() Failed Maybe it is bound to VM\r\n");
        }
        // Without an interface of its own (or one whose name no command may carry, with which
        // ip would list another or every interface) the VF has no counters of the host.
        if (!listed || !IsSafeName(name, false)) {
            // All ones mark counters that are not available, which keeps them apart from a real 0
            // on an idle interface.
            e.total_sent_bytes = e.total_sent_pkts = ~u64{0};
            e.total_recv_bytes = e.total_recv_pkts = ~u64{0};
            continue;
        }
        // Reached only with a listed interface and a name that passed IsSafeName, so a failure
        // here is one of the command itself and ends the call.
        if (ReadVfStats(name, &e.total_sent_bytes, &e.total_sent_pkts, &e.total_recv_bytes,
                        &e.total_recv_pkts) != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "GetSRIOVVFStats() ReadVfStats Failed for device: %s\r\n", name);
            return TARVI_QUERY_FAILED;
        }
    }
    return TARVI_OK;
}

// The outputs start as 0xFF and are replaced only by a fully parsed link target, so after a
// failure they still hold 0xFF.
u32 GetVFBusDeviceFunction(const char* link, u8* bus, u8* device, u8* function) {
    *bus = *device = *function = 0xFF;
    char target[kLinkRoom];
    // readlink adds no terminator, hence the view built from n below. A target cut off at 127
    // characters cannot pass as valid, since the parser wants exactly 15.
    const ssize_t n = plat::readlink(link, target, kLinkRoom - 1);
    if (n < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetVFBusDeviceFunction(): readlink failed: %d\r\n", errno);
        return TARVI_QUERY_FAILED;
    }
    if (!ParseVfLinkTarget(std::string_view(target, static_cast<size_t>(n)), bus, device,
                           function)) {
        LogMsg(TARVI_LOG_DEBUG, "GetVFBusDeviceFunction(): unexpected link target\r\n");
        return TARVI_QUERY_FAILED;
    }
    return TARVI_OK;
}

// Runs the ip command twice, once per direction, and parses each output. An error on the second
// run leaves the sent counters already set.
u32 ReadVfStats(const char* name, u64* sent_bytes, u64* sent_pkts, u64* recv_bytes,
                u64* recv_pkts) {
    // The name becomes part of a shell command, so it is tested here too and does not rely on the
    // caller's test.
    if (!IsSafeName(name, false)) {
        LogMsg(TARVI_LOG_DEBUG, "ReadVfStats(): ExecCmdStr() failed\r\n");
        return TARVI_QUERY_FAILED;
    }
    // Pairs the text grep looks for with the header word the parser expects, colon included, and
    // with the two outputs of that direction.
    struct Direction {
        const char* filter;
        const char* header;
        u64* bytes;
        u64* packets;
    } const directions[] = {{"TX", "TX:", sent_bytes, sent_pkts},
                            {"RX", "RX:", recv_bytes, recv_pkts}};
    for (const Direction& d : directions) {
        char command[96];
        // The counters stand on the line below their header, which -A 1 brings along with the
        // matching line.
        std::snprintf(command, sizeof command, "ip -s link show %s | grep -A 1 -i %s", name,
                      d.filter);
        char out[kIpRoom] = {};
        if (ExecCmdStr(command, out, kIpRoom - 1) != 0 || out[0] == '\0') {
            LogMsg(TARVI_LOG_DEBUG, "ReadVfStats(): ExecCmdStr() failed\r\n");
            return TARVI_QUERY_FAILED;
        }
        (void)ParseIpCounters(out, d.header, d.bytes, d.packets);
    }
    return TARVI_OK;
}

// For "Initial VFs: 64, Total VFs: 64, Number of VFs: 8, Function Dependency Link: 01" the result
// is total 64 and number 8. The fields are told apart by position, not by label, so the order of
// the listing matters.
VfCounts ParseVfCounts(std::string_view lspci) {
    std::string_view texts[3];
    for (int i = 0; i < 3; ++i) {
        // The third piece is not split at a comma; it takes what is left, and the number scan ends
        // at the first character that is no digit.
        const size_t comma = i < 2 ? lspci.find(',') : std::string_view::npos;
        texts[i] = lspci.substr(0, comma).substr(0, kCountTextMax);
        // When commas run out, the later pieces are empty and count as 0.
        if (comma == std::string_view::npos) {
            lspci = {};
        } else {
            lspci.remove_prefix(comma + 1);
        }
    }
    auto count = [](std::string_view text) {
        const size_t colon = text.find(':');
        u32 v = 0;
        if (colon == std::string_view::npos) return v;
        std::string_view rest = text.substr(colon + 1);
        // Reset on failure, so that a partly scanned value cannot get out.
        if (!ScanNumber(rest, v)) v = 0;
        return v;
    };
    return {count(texts[1]), count(texts[2])};
}

// Checks the whole form first and then reads the numbers: "../0000:03:10.2" gives bus 3, device 16
// and function 2. The outputs are written only when the complete target has been accepted.
bool ParseVfLinkTarget(std::string_view target, u8* bus, u8* device, u8* function) {
    // "../" + domain "dddd" + ':' + "bb" ':' "dd" '.' "f"
    constexpr std::string_view kForm = "../hhhh:hh:hh.h";
    if (target.size() != kForm.size()) return false;
    for (size_t i = 0; i < kForm.size(); ++i) {
        // An 'h' in the form stands for any hex digit; other characters must match exactly. As 'h'
        // is no hex digit itself, the two cannot be confused.
        if (kForm[i] == 'h' ? !IsHexDigit(target[i]) : target[i] != kForm[i]) return false;
    }
    // Skips "../", the four domain digits and the colon, 3 + 4 + 1 characters. The domain is
    // checked for form but not returned.
    std::string_view p = target.substr(8);
    u32 b = 0;
    u32 d = 0;
    u32 f = 0;
    // The digit limits of 2, 2 and 1 match the form, and base 16 is needed because "10" means
    // device 16.
    if (!ScanNumber(p, b, 16, 2) || !Expect(p, ':') || !ScanNumber(p, d, 16, 2) ||
        !Expect(p, '.') || !ScanNumber(p, f, 16, 1)) {
        return false;
    }
    *bus = static_cast<u8>(b);
    *device = static_cast<u8>(d);
    *function = static_cast<u8>(f);
    return true;
}

// Given a line "TX: bytes packets errors" followed by "1200 10 0", it returns 1200 bytes and 10
// packets. When no number is found, neither output is touched.
bool ParseIpCounters(std::string_view output, std::string_view header, u64* bytes, u64* packets) {
    // After the header line, so that an interface named with "tx" or "rx" (whose own line grep
    // also selects) is not read for its counters.
    std::string_view rest = output;
    // If no line starts with the header, output stays whole and the search below begins at its
    // first digit.
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        std::string_view word;
        // Only the first word of a line is compared. An interface line such as "4: tx0: ..."
        // starts with "4:" and is passed over.
        if (TakeWord(line, word) && EqualsIgnoringCase(word, header)) {
            output = rest;
            break;
        }
    }
    while (!output.empty() && !IsDigit(output.front())) output.remove_prefix(1);
    if (output.empty()) return false;
    u64 v = 0;
    if (!ScanNumber(output, v)) return false;
    *bytes = v;
    // The second number is optional: without it packets keeps its former value and the result is
    // still true.
    if (ScanNumber(output, v)) *packets = v;
    return true;
}
