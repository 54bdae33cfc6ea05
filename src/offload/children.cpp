// Offload child adapters found in sysfs: iSCSI hosts of the vfx2i driver and FCoE hosts of the
// vfx2fc driver that run over a family 4 or 5 interface.
#include "offload/children.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/hostcmd.h"
#include "frame/owners.h"
#include "frame/registry.h"
#include "frame/text.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Finds the iSCSI and FCoE hosts that run over an adapter's network interface by reading sysfs,
// and keeps a child record for a match. GetChildInfo drives the search: it compares a host's
// interface name with the parent's service_name, then an Add function builds the child with
// NewChild, fills it with GetDevInfoFromEnum, appends it to a global list and links it from the
// parent. tarvi.iscsi_mode must be set before that scan, because it decides whether iSCSI hosts
// are looked at. UpdateFcoeServiceName repeats the host search for an FCoE child that already
// exists. File reads go through ReadFileContent, and a missing or empty file counts as no match.
constexpr const char* kTransportDir = "/sys/class/iscsi_transport";
constexpr const char* kIscsiHostDir = "/sys/class/iscsi_host";
constexpr const char* kFcHostDir = "/sys/class/fc_host";
constexpr const char* kUioDir = "/sys/class/uio";
constexpr const char* kManufacturer = "Vantrel Corporation";
// DriverVersion answers this when neither the kernel log nor modinfo yields a version, so the
// child still gets version text.
constexpr const char* kNoVersion = "0.0.0";
constexpr u32 kFileBuffer = 256;  // sysfs values: at most 254 characters
// Counted without the terminator: ReadFileContent's array has one byte more, so a path of 255
// characters is read and one of 256 is refused.
constexpr size_t kMaxPath = 255;

std::string Join(std::string_view dir, std::string_view name) {
    std::string path(dir);
    path += '/';
    path += name;
    return path;
}

// N is deduced from the destination, so a real array is needed; a pointer would not compile. Text
// longer than N - 1 is cut and still terminated: "vfx2i" into a char[4] gives "vfx". Bytes behind
// the terminator keep their old content, and text must not overlap field because of memcpy.
template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first line of dir/file as text; empty when the file is missing or empty.
std::string ReadValue(const std::string& dir, const char* file) {
    // Zero-filled because ReadFileContent leaves the buffer alone when the file cannot be opened
    // or has no data; the untouched buffer then reads as an empty string.
    char buf[kFileBuffer] = {};
    (void)ReadFileContent(dir.c_str(), file, buf, sizeof buf);
    return buf;
}

// The network device an FCoE host's symbolic name runs over: the text after "over " up to a
// blank, '.' (a VLAN device) or '-'. None when the name is not the vfx2fc driver's.
std::optional<std::string> NetDevOf(std::string_view symbolic) {
    // Hosts of other Fibre Channel drivers appear under fc_host too, and without this test their
    // symbolic names could be parsed as well.
    if (!Contains(symbolic, "vfx2fc")) return std::nullopt;
    size_t over = symbolic.find("over ");
    if (over == std::string_view::npos) return std::nullopt;
    // Skips the five characters of "over ". A name ending in "over eth2.100" leaves "eth2.100" and
    // yields "eth2". With none of the three delimiters find_first_of gives npos, and substr keeps
    // the whole rest.
    std::string_view rest = symbolic.substr(over + 5);
    return std::string(rest.substr(0, rest.find_first_of(" .-")));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The version in a kernel-log line: after the driver name and a blank, an optional 'v', up to
// the next blank.
std::string VersionFromLog(std::string_view line, const char* driver) {
    // The added blank keeps the search from matching a longer word that merely begins with the
    // driver name.
    std::string token = std::string(driver) + " ";
    size_t at = line.find(token);
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + token.size());
    // For "iSCSI Driver vfx2i v2.7.0 (x)" the rest is "v2.7.0 (x)" and the result "2.7.0". A line
    // that ends right after the blank gives an empty string, which sends DriverVersion on to
    // modinfo.
    if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && !IsSpace(rest[n])) ++n;
    return std::string(rest.substr(0, n));
}

// The version in modinfo's "version:" line: after the 8-character label and its padding.
std::string VersionFromModinfo(std::string_view answer) {
    // The label "version:" fills exactly 8 characters, so a shorter or equal answer holds no
    // value. "version:   2.7.0" loses the label and the padding and yields "2.7.0"; text after the
    // first line is ignored.
    if (answer.size() <= 8) return {};
    std::string_view rest = answer.substr(8);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\r' && rest[n] != '\n') ++n;
    return std::string(rest.substr(0, n));
}

// Asks the kernel log first and takes its last matching line, then the module's own version, then
// falls back to kNoVersion. Both commands are pipelines built from driver and search, so these
// must stay plain constants; GetDevInfoFromEnum picks them from two fixed pairs.
std::string DriverVersion(const char* driver, const char* search) {
    char result[kFileBuffer] = {};
    std::string command = std::string("dmesg | grep \"") + search + "\" | tail -n 1";
    // The size passed is one less than the array, which leaves the last zero byte outside it as a
    // terminator.
    if (ExecCmdStr(command.c_str(), result, sizeof result - 1) == 0 && result[0] != '\0') {
        LogMsg(TARVI_LOG_INFO, "GetDevInfoFromEnum(): resultBuf = %s", result);
        std::string version = VersionFromLog(result, driver);
        if (!version.empty()) return version;
    }
    // No usable kernel-log line: the module's own version.
    char answer[kFileBuffer] = {};
    command = std::string("modinfo ") + driver + " | grep version";
    std::string version;
    if (ExecCmdStr(command.c_str(), answer, sizeof answer - 1) == 0) {
        version = VersionFromModinfo(answer);
    }
    // Covers both a failed modinfo command and an answer without a value.
    if (version.empty()) {
        LogMsg(TARVI_LOG_DEBUG, "GetDevInfoFromEnum(): failed to get driver version");
        return kNoVersion;
    }
    return version;
}

// The vendor, device, subsystem and revision ids are not copied here but in GetDevInfoFromEnum, so
// a child needs both steps before its PCI identity is complete.
void CopyParentFields(ADAPTER* child, const ADAPTER* parent) {
    child->nic_class = parent->nic_class;
    child->slot = parent->slot;
    child->pci_bus = parent->pci_bus;
    child->pci_device = parent->pci_device;
    child->pci_function = parent->pci_function;
    child->mem_base_low = parent->mem_base_low;
    child->mem_base_high = parent->mem_base_high;
    child->irq_line = parent->irq_line;
    child->phy_id = parent->phy_id;
    child->phy_addr = parent->phy_addr;
    child->chip_rev_id = parent->chip_rev_id;
    child->media_type = parent->media_type;
}

const void* Ptr(const ADAPTER* a) { return static_cast<const void*>(a); }

// Keeps the low 32 bits of the address to suit a %x in a log text. On a 64-bit build two records
// could share the value, so it is a mark for the log and not an identity.
unsigned int PtrWord(const ADAPTER* a) {
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(a));
}

// The child of the given kind with its parent's fields copied; nullptr when memory runs out or
// the child's name does not fit (a cut name could be another interface's).
ADAPTER* NewChild(ADAPTER* parent, u32 nic_type, const char* prefix, const char* net_dev) {
    ADAPTER* child = AllocateAdapter();
    if (child == nullptr) return nullptr;
    CopyParentFields(child, parent);
    // GetDevInfoFromEnum and IscsiDevBound reach the network interface through this link, so it
    // has to be set before either of them runs.
    child->pL2Adapter = parent;
    child->adapter.nic_type = nic_type;
    const int len =
        std::snprintf(child->service_name, sizeof child->service_name, "%s%s", prefix, net_dev);
    // snprintf answers the length the whole name needed, without the terminator, so a value equal
    // to the array size already means that one character was lost. The child is on no list yet, so
    // freeing it is all the cleanup needed.
    if (len < 0 || static_cast<size_t>(len) >= sizeof child->service_name) {
        FreeAdapter(child);
        return nullptr;
    }
    return child;
}

}  // namespace

int ReadFileContent(const char* dir, const char* file, char* buffer, u32 size) {
    // A size below 2 would hand fgets a count of 0 or, for size 0, a wrapped one.
    if (dir == nullptr || file == nullptr || buffer == nullptr || size < 2) return 0;
    char path[kMaxPath + 1];
    int len = std::snprintf(path, sizeof path, "%s/%s", dir, file);
    // A cut path would name another file.
    if (len < 0 || static_cast<size_t>(len) > kMaxPath) return 0;
    LogMsg(TARVI_LOG_INFO, "ReadFileContent: file_name = %s\n", path);
    FILE* f = plat::fopen(path, "r");
    if (f == nullptr) return 0;
    // fgets stores at most count - 1 characters, hence size - 2 here. A longer line is cut and
    // then has no line feed to strip. A file without data makes fgets answer null, and the buffer
    // stays as the caller filled it.
    if (std::fgets(buffer, static_cast<int>(size - 1), f) != nullptr) {
        size_t n = std::strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = '\0';
        LogMsg(TARVI_LOG_INFO, "ReadFileContent: loop_cnt = %d, str_len = %d, in_buf = %s\n", 1,
               static_cast<int>(n), buffer);
        unsigned int b[8] = {};
        // The test against size keeps the dump inside buffers shorter than 8 bytes, and positions
        // not read show as 0. Going through unsigned char stops bytes from 0x80 up being
        // sign-extended to 0xffffff80 and the like.
        for (u32 i = 0; i < 8 && i < size; ++i) b[i] = static_cast<unsigned char>(buffer[i]);
        LogMsg(TARVI_LOG_INFO,
               "ReadFileContent: inbuf: 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x\n", b[0],
               b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    }
    // fclose answers 0 on success, the same value as the early exits, so ReadValue judges by the
    // buffer and not by this result.
    return plat::fclose(f);
}

int FileFoundInDir(const char* dir, const char* name) {
    if (dir == nullptr || name == nullptr) return 0;
    SortedListing list(dir);
    // A directory that cannot be scanned and one without entries are treated alike: the name is
    // not found.
    if (list.count() < 1) {
        LogMsg(TARVI_LOG_INFO, "FileFoundInDir: scandir() failed, %s, errno = %d\n", dir,
               list.error());
        return 0;
    }
    LogMsg(TARVI_LOG_INFO, "FileFoundInDir: %s is existing\n", dir);
    LogMsg(TARVI_LOG_INFO, "FileFoundInDir: Directory %s has %d files\n", dir, list.count());
    for (const std::string& entry : list.last_first()) {
        if (entry == name) return 1;
    }
    return 0;
}

void GetFileList(const char* dir) {
    if (dir == nullptr) return;
    SortedListing list(dir);
    // Only a failed scan ends here; a count of 0 goes on and is logged, unlike in FileFoundInDir.
    if (list.count() < 0) {
        LogMsg(TARVI_LOG_INFO, "GetIfiInfo: scandir() failed, %s, errno = %d\n", dir,
               list.error());
        return;
    }
    LogMsg(TARVI_LOG_INFO, "GetFileList: Directory %s has %d files\n", dir, list.count());
    for (int i = list.count() - 1; i >= 0; --i) {
        LogMsg(TARVI_LOG_INFO, "GetFileList: namelist[%d] = %s\n", i, list.name(i));
    }
}

u32 FindIscsi() {
    UniqueDir d(plat::opendir(kTransportDir));
    if (d.get() == nullptr) {
        LogMsg(TARVI_LOG_INFO, "FindIscsi: %s is not existing\n", kTransportDir);
        return ISCSI_MODE_NONE;
    }
    LogMsg(TARVI_LOG_INFO, "FindIscsi: %s is existing\n", kTransportDir);
    // The first entry that matches decides, so if both transports are registered, the order in
    // which readdir delivers them picks the mode.
    while (struct dirent* e = plat::readdir(d.get())) {
        LogMsg(TARVI_LOG_INFO, "FindIscsi: dp->d_name = %s\n", e->d_name);
        std::string_view name(e->d_name);
        if (name == "vfx2i") return ISCSI_MODE_VFX2I;
        if (Contains(name, "vtc831x")) return ISCSI_MODE_VTC831X;
    }
    return ISCSI_MODE_NONE;
}

int GetDevInfoFromEnum(ADAPTER* child) {
    if (child == nullptr || child->pL2Adapter == nullptr) return 0;
    // kind goes into the description and title, driver is both the module name for modinfo and the
    // word looked up in the log line, and search is the longer phrase that selects that line from
    // the kernel log.
    const char* kind;
    const char* driver;
    const char* search;
    switch (child->adapter.nic_type) {
    case NIC_TYPE_ISCSI:
        kind = "iSCSI";
        driver = "vfx2i";
        search = "iSCSI Driver vfx2i";
        break;
    case NIC_TYPE_FCOE:
        kind = "FCoE";
        driver = "vfx2fc";
        search = "FCoE Driver vfx2fc";
        break;
    default:
        return 0;
    }
    const ADAPTER* parent = child->pL2Adapter;
    TV_PHY_NIC_INFO& info = child->adapter;
    SetText(info.product_name, driver);
    LogMsg(TARVI_LOG_WARN, "product_name of Child device is: %s\n", info.product_name);
    SetText(child->driver_name, driver);
    LogMsg(TARVI_LOG_WARN, "driver_name of Child device is: %s\n", child->driver_name);
    LogMsg(TARVI_LOG_WARN, "service_name of L2 device is %s\n", parent->service_name);
    // An FCoE child of eth2 gets "FCoE over eth2" as both description and title, each cut to its
    // own field size.
    const std::string over = std::string(kind) + " over " + parent->service_name;
    SetText(info.description, over);
    LogMsg(TARVI_LOG_WARN, "Description of Child device is: %s\n", info.description);
    SetText(info.title, over);
    LogMsg(TARVI_LOG_WARN, "Title of Child device is: %s\n", info.title);
    SetText(child->manufacturer, kManufacturer);
    LogMsg(TARVI_LOG_WARN, "Manufacturer of Child device is: %s\n", child->manufacturer);
    child->vendor_id = parent->vendor_id;
    child->device_id = parent->device_id;
    child->subsys_vendor_id = parent->subsys_vendor_id;
    child->subsys_id = parent->subsys_id;
    child->revision_id = parent->revision_id;

    std::string version = DriverVersion(driver, search);
    LogMsg(TARVI_LOG_INFO, "GetDevInfoFromEnum(): verStr = %s", version.c_str());
    SetText(info.driver_version, version);
    u32 n[3];
    // Parses the stored text, not the version string, so the three numbers agree with the text
    // even if it was cut. When parsing fails the numbers keep the values they had, and the child
    // is still accepted.
    if (ParseVersion(info.driver_version, n)) {
        child->driver_major = n[0];
        child->driver_minor = n[1];
        child->driver_build = n[2];
    }
    return 1;
}

// The child belongs to this function until AppendAdapterList succeeds, so each failure before that
// point frees it. The parent's link is set last, which keeps it from pointing at a freed record.
int AddIscsiChild(ADAPTER* parent) {
    if (parent == nullptr) return 0;
    LogMsg(TARVI_LOG_INFO, "AddIscsiChild: iSCSI device for %s is found\n", parent->service_name);
    ADAPTER* child = NewChild(parent, NIC_TYPE_ISCSI, "iscsi_", parent->service_name);
    if (child == nullptr) {
        LogMsg(TARVI_LOG_WARN, "AddIscsiChild: memory allocation failed\r\n");
        return 0;
    }
    if (GetDevInfoFromEnum(child) == 0) {
        FreeAdapter(child);
        LogMsg(TARVI_LOG_WARN, "AddIscsiChild: GetDevInfoFromEnum() failed\r\n");
        return 0;
    }
    // An unbound child is not an error: it is listed all the same, with driver_loaded 0.
    child->adapter.driver_loaded = static_cast<u32>(IscsiDevBound(child));
    if (child->adapter.driver_loaded != 0) {
        LogMsg(TARVI_LOG_INFO, "AddIscsiChild: iSCSI device for %s is bound\n", parent->service_name);
    } else {
        LogMsg(TARVI_LOG_INFO, "AddIscsiChild: iSCSI device for %s is NOT bound\n",
               parent->service_name);
    }
    if (AppendAdapterList(child, &tarvi.iscsi_list.head, &tarvi.iscsi_list.tail) == 0) {
        FreeAdapter(child);
        LogMsg(TARVI_LOG_WARN, "AddIscsiChild: AppendAdapterList() iscsi failed\r\n");
        return 0;
    }
    // Taking the handle after the append means that a child which could not be listed uses up
    // none.
    SetAdapterHandle(child, TakePhysicalHandle());
    parent->iscsi_child = child;
    LogMsg(TARVI_LOG_INFO,
           "AddIscsiChild: iSCSI device for %s is added to iscsi_list, driver_loaded = 0x%x\n",
           parent->service_name, child->adapter.driver_loaded);
    return 1;
}

// Works in the order of AddIscsiChild but leaves driver_loaded alone: the online test needs
// fcoe_host_name, which GetChildInfo fills in after this returns. GetChildInfo passes a net_dev
// equal to the parent's service_name.
int AddFcoeChild(ADAPTER* parent, const char* net_dev) {
    if (parent == nullptr || net_dev == nullptr) return 0;
    LogMsg(TARVI_LOG_INFO, "AddFcoeChild: FCoE device for %s is found\n", parent->service_name);
    ADAPTER* child = NewChild(parent, NIC_TYPE_FCOE, "fcoe_", net_dev);
    if (child == nullptr) {
        LogMsg(TARVI_LOG_WARN, "AddFcoeChild: memory allocation failed\r\n");
        return 0;
    }
    LogMsg(TARVI_LOG_INFO, "AddFcoeChild: FCoE device pChildAdap = 0x%x\n", PtrWord(child));
    LogMsg(TARVI_LOG_INFO, "AddFcoeChild: FCoE device pChildAdap bus:device:func = %d:%d.%d\n",
           static_cast<int>(child->pci_bus), static_cast<int>(child->pci_device),
           static_cast<int>(child->pci_function));
    if (GetDevInfoFromEnum(child) == 0) {
        FreeAdapter(child);
        LogMsg(TARVI_LOG_WARN, "AddFcoeChild: GetDevInfoFromEnum() failed\r\n");
        return 0;
    }
    LogMsg(TARVI_LOG_WARN, "AddFcoeChild: GetDevInfoFromEnum() return successfully\r\n");
    LogMsg(TARVI_LOG_INFO, "AddFcoeChild: FCoE device pChildAdap nic_type = %d, fcoe_service_name = %s\n",
           static_cast<int>(child->adapter.nic_type), child->service_name);
    if (AppendAdapterList(child, &tarvi.fcoe_list.head, &tarvi.fcoe_list.tail) == 0) {
        FreeAdapter(child);
        LogMsg(TARVI_LOG_WARN, "AddFcoeChild: AppendAdapterList() fcoe failed\r\n");
        return 0;
    }
    SetAdapterHandle(child, TakePhysicalHandle());
    parent->fcoe_child = child;
    LogMsg(TARVI_LOG_INFO, "AddFcoeChild: FCoE device for %s is added to fcoe_list\n",
           parent->service_name);
    return 1;
}

int GetChildInfo(ADAPTER* parent) {
    if (parent == nullptr) return 0;
    LogMsg(TARVI_LOG_INFO, "GetChildInfo: search child devices for %s\n", parent->service_name);

    // The mode gates only the iSCSI scan; the FCoE scan below runs in each case.
    if (tarvi.iscsi_mode == ISCSI_MODE_VTC831X) {
        LogMsg(TARVI_LOG_INFO,
               "GetChildInfo: iSCSI device in the system, vtc831x in /sys/class/iscsi_transport\n");
    } else if (tarvi.iscsi_mode == ISCSI_MODE_VFX2I) {
        LogMsg(TARVI_LOG_INFO,
               "GetChildInfo: iSCSI device in the system, vfx2i in /sys/class/iscsi_transport\n");
        LogMsg(TARVI_LOG_INFO, "=============== Search iSCSI device for %s Net device\n",
               parent->service_name);
        SortedListing hosts(kIscsiHostDir);
        for (const std::string& host : hosts.last_first()) {
            std::string netdev = ReadValue(Join(kIscsiHostDir, host), "netdev");
            if (netdev.empty()) continue;
            LogMsg(TARVI_LOG_INFO, "GetChildInfo: netdev = %s, iSCSI = %p\n", netdev.c_str(),
                   Ptr(parent->iscsi_child));
            if (netdev != parent->service_name) continue;
            // Interfaces of the vfx2 and vfx2x drivers can carry an iSCSI child, whereas the FCoE
            // scan below accepts vfx2x alone.
            if (std::strcmp(parent->driver_name, "vfx2") != 0 &&
                std::strcmp(parent->driver_name, "vfx2x") != 0) {
                LogMsg(TARVI_LOG_INFO, "GetChildInfo: %s can't have a VALID iSCSI device.\n",
                       parent->service_name);
                continue;
            }
            // A child linked earlier is kept; adding another would replace the parent's link while
            // the first record stayed in the list.
            if (parent->iscsi_child != nullptr) continue;
            (void)AddIscsiChild(parent);
            // Ends the search even when AddIscsiChild failed. The FCoE loop differs: after a
            // failed add it tries the next host.
            break;
        }
    } else {
        LogMsg(TARVI_LOG_INFO, "GetChildInfo: No iSCSI device in the system\n");
    }

    LogMsg(TARVI_LOG_INFO, "=============== Search FCoE device for %s Net device\n",
           parent->service_name);
    SortedListing hosts(kFcHostDir);
    for (const std::string& host : hosts.last_first()) {
        std::string dir = Join(kFcHostDir, host);
        // Host directories without this entry are passed over before their symbolic name is read;
        // UpdateFcoeServiceName applies the same filter.
        if (FileFoundInDir(dir.c_str(), "npiv_vports_inuse") == 0) continue;
        std::string symbolic = ReadValue(dir, "symbolic_name");
        if (symbolic.empty()) continue;
        LogMsg(TARVI_LOG_INFO, "GetChildInfo: symbolic_name = %s, FCoE = %p\n", symbolic.c_str(),
               Ptr(parent->fcoe_child));
        std::optional<std::string> net_dev = NetDevOf(symbolic);
        if (!net_dev) continue;
        LogMsg(TARVI_LOG_INFO, "GetChildInfo: net_dev_name = %s\n", net_dev->c_str());
        if (*net_dev != parent->service_name) continue;
        if (std::strcmp(parent->driver_name, "vfx2x") != 0) {
            LogMsg(TARVI_LOG_INFO, "GetChildInfo: %s can't have a VALID FCoE device.\n",
                   parent->service_name);
            continue;
        }
        if (parent->fcoe_child != nullptr) continue;
        if (AddFcoeChild(parent, net_dev->c_str()) == 0) continue;
        ADAPTER* child = parent->fcoe_child;
        // Must come before FcoeDeviceOnLine, which builds its path from this name: "host5" leads
        // to /sys/class/fc_host/host5/port_state. An offline child stays listed with driver_loaded
        // 0.
        SetText(child->fcoe_host_name, host);
        child->adapter.driver_loaded = static_cast<u32>(FcoeDeviceOnLine(child));
        break;
    }
    return 0;
}

// Goes from a uio device to its SCSI host and on to the interface: a uio entry whose name is
// vfx2_vofl or vfx2x_vofl, a host entry in its device directory such as host4, then
// /sys/class/iscsi_host/host4/netdev. The child is bound when that text equals its parent's
// service_name.
int IscsiDevBound(const ADAPTER* child) {
    LogMsg(TARVI_LOG_INFO, "IscsiDevBound: enter\n");
    int bound = 0;
    SortedListing devices(kUioDir);
    for (const std::string& uio : devices.last_first()) {
        std::string dir = Join(kUioDir, uio);
        std::string name = ReadValue(dir, "name");
        if (name != "vfx2_vofl" && name != "vfx2x_vofl") continue;
        std::string device = Join(dir, "device");
        SortedListing entries(device.c_str());
        if (entries.count() < 1) continue;
        for (const std::string& entry : entries.last_first()) {
            // A loose filter: an entry that contains "host" but has no netdev file under
            // iscsi_host reads as empty and is dropped below.
            if (!Contains(entry, "host")) continue;
            std::string netdev = ReadValue(Join(kIscsiHostDir, entry), "netdev");
            // A null child or a child without a parent matches nothing, so the answer is then 0.
            if (netdev.empty() || child == nullptr || child->pL2Adapter == nullptr) continue;
            if (netdev != child->pL2Adapter->service_name) continue;
            LogMsg(TARVI_LOG_INFO, "IscsiDevBound: iSCSI device for %s is found\n",
                   child->pL2Adapter->service_name);
            bound = 1;
            // Leaves just the inner loop; the test of bound after it ends the walk over the uio
            // devices.
            break;
        }
        if (bound != 0) break;
    }
    LogMsg(TARVI_LOG_INFO, "IscsiDevBound: exit bRet = 0x%x\n", static_cast<unsigned>(bound));
    return bound;
}

int FcoeDeviceOnLine(const ADAPTER* child) {
    if (child == nullptr) return 0;
    std::string state = ReadValue(Join(kFcHostDir, child->fcoe_host_name), "port_state");
    if (state.empty()) return 0;
    LogMsg(TARVI_LOG_INFO, "GetChildInfo: port_state = %s, FCoE = %p\n", state.c_str(),
           Ptr(child));
    // The exact comparison works because ReadFileContent has removed the line feed. Any other
    // state counts as not online.
    return state == "Online" ? 1 : 0;
}

// Changes the child only after all tests pass: the host's interface is the parent's, the parent's
// driver is vfx2x and the port is Online. On a 0 the child is untouched, so a driver_loaded of 1
// set earlier is not cleared here.
int updateFcoeHost(ADAPTER* child, const char* host, const char* path) {
    if (child == nullptr || host == nullptr || path == nullptr) return 0;
    const ADAPTER* parent = child->pL2Adapter;
    std::string symbolic = ReadValue(path, "symbolic_name");
    if (symbolic.empty()) return 0;
    LogMsg(TARVI_LOG_INFO, "UpdateFcoeServiceName: symbolic_name = %s\n", symbolic.c_str());
    std::optional<std::string> net_dev = NetDevOf(symbolic);
    if (!net_dev || parent == nullptr) return 0;
    LogMsg(TARVI_LOG_INFO,
           "UpdateFcoeServiceName: net_dev_name = %s, pL2Adapter->service_name = %s\n",
           net_dev->c_str(), parent->service_name);
    if (*net_dev != parent->service_name || std::strcmp(parent->driver_name, "vfx2x") != 0) {
        return 0;
    }
    std::string state = ReadValue(path, "port_state");
    LogMsg(TARVI_LOG_INFO, "UpdateFcoeServiceName: port_state = %s\n", state.c_str());
    if (state != "Online") return 0;
    // Clears the whole field so that nothing of a longer former name stays behind the new
    // terminator, as when fcoe_eth10 becomes fcoe_eth2.
    std::memset(child->service_name, 0, sizeof child->service_name);
    std::snprintf(child->service_name, sizeof child->service_name, "fcoe_%s", net_dev->c_str());
    SetText(child->fcoe_host_name, host);
    child->adapter.driver_loaded = 1;
    LogMsg(TARVI_LOG_INFO, "UpdateFcoeServiceName: online state detected, net_dev_name = %s\n",
           net_dev->c_str());
    LogMsg(TARVI_LOG_INFO, "UpdateFcoeServiceName: online state detected, host_name = %s.\n", host);
    return 1;
}

int UpdateFcoeServiceName(ADAPTER* child) {
    if (child == nullptr) return 0;
    LogMsg(TARVI_LOG_INFO, "UpdateFcoeServiceName: enter, service_name = %s, pAdapter = %p\n",
           child->service_name, Ptr(child));
    SortedListing hosts(kFcHostDir);
    for (const std::string& host : hosts.last_first()) {
        std::string dir = Join(kFcHostDir, host);
        if (FileFoundInDir(dir.c_str(), "npiv_vports_inuse") == 0) continue;
        // The first host accepted ends the search. If none is, the child keeps its names and
        // driver_loaded, and the answer is 0.
        if (updateFcoeHost(child, host.c_str(), dir.c_str()) == 1) return 1;
    }
    return 0;
}
