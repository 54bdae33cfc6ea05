// Vendor and product names from the ids files. The files are searched with the host's grep,
// run without a shell: the path may come from the environment, so it is handed over as one
// argument behind "--", where neither a command interpreter nor grep's option parser sees it.
// Its output is read from a pipe.
#include "inventory/pci_names.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "frame/owners.h"
#include "frame/text.h"
#include "inventory/pci.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

constexpr const char* kSystemIdsFiles[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
constexpr const char* kDriverIdsFiles[] = {"/usr/share/hwdata/driver.pciids.d/vfx2x.ids"};
constexpr const char* kVendorIdsName = "vtrl_pci.ids";
constexpr const char* kVendorIdsFixed[] = {"/opt/Vantrel/tarvilnx/vtrl_pci.ids",
                                           "/usr/share/vtrl_pci.ids"};
constexpr size_t kOutputBytes = 511;     // what is read of the vendor search's output
constexpr size_t kOutputLineSize = 512;  // a line of the product search's output, terminated
constexpr size_t kIdsLineSize = 255;     // a line of an ids file, terminated

void Clear(char (&path)[PCI_IDS_PATH_SIZE]) { std::memset(path, 0, sizeof path); }

// Whether the file can be opened for reading; errno tells why not.
bool Readable(const char* path) {
    UniqueFile f(plat::fopen(path, "r"));
    return f.valid();
}

// Takes the candidate when it fits the caller's buffer and is readable.
bool TakeCandidate(char (&path)[PCI_IDS_PATH_SIZE], const char* candidate) {
    const int n = std::snprintf(path, sizeof path, "%s", candidate);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || !Readable(path)) {
        Clear(path);
        return false;
    }
    return true;
}

int FindListed(char (&path)[PCI_IDS_PATH_SIZE], std::span<const char* const> candidates) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (TakeCandidate(path, candidates[i])) {
            LogMsg(TARVI_LOG_INFO, "PCI_IDS_FILE(%d) found at %s\n", static_cast<int>(i), path);
            return 1;
        }
    }
    LogMsg(TARVI_LOG_INFO, "FindPciIdsFile: pci.ids does not exist (%d).\n", errno);
    return 0;
}

// The line number in front of a line of grep's numbered output ("%d:").
std::optional<int> LineNumber(std::string_view line) {
    int n = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ':') {
        return std::nullopt;
    }
    return n;
}

// The text that follows the pattern, found after the line number, without the last character
// (the line end); empty when nothing follows.
std::string_view AfterPattern(std::string_view text, std::string_view pattern) {
    const size_t colon = text.find(':');
    size_t at = text.find(pattern, colon == std::string_view::npos ? 0 : colon + 1);
    if (at == std::string_view::npos) return {};
    at += pattern.size();
    if (at + 1 >= text.size()) return {};
    return text.substr(at, text.size() - 1 - at);
}

// One numbered search of an ids file, its output read from a pipe; closing it answers grep's
// wait status.
UniquePipe RunSearch(const char* pattern, const char* path) {
    const char* const argv[] = {"grep", "-n", "-e", pattern, "--", path, nullptr};
    return UniquePipe(plat::popen_program(argv));
}

// A grep that ran and selected lines (0) or none (256) has worked.
bool SearchWorked(int status) { return status == 0 || status == 256; }

// A field of a subsystem line: hexadecimal digits up to a blank or the line end.
std::optional<u32> HexField(std::string_view& text) {
    u32 v = 0;
    if (!ScanNumber(text, v, 16)) return std::nullopt;
    if (!text.empty() && text.front() != ' ' && text.front() != '\t' && text.front() != '\n' &&
        text.front() != '\r') {
        return std::nullopt;  // not a number field
    }
    return v;
}

u32 Config16(const PCI_DEV_INFO* dev, size_t at) {
    return u32{dev->config[at]} | (u32{dev->config[at + 1]} << 8);
}

}  // namespace

int FindPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]) {
    return FindListed(path, kSystemIdsFiles);
}

int FindDriverPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]) {
    return FindListed(path, kDriverIdsFiles);
}

int FindVendorPciIdsFile(char (&path)[PCI_IDS_PATH_SIZE]) {
    for (const char* variable : {"TARVI_PCI_LOCATION", "PWD"}) {
        const char* dir = plat::getenv(variable);
        if (dir == nullptr) continue;
        char candidate[PCI_IDS_PATH_SIZE + 1];
        const int n = std::snprintf(candidate, sizeof candidate, "%s/%s", dir, kVendorIdsName);
        if (n < 0 || static_cast<size_t>(n) >= PCI_IDS_PATH_SIZE) continue;  // does not fit
        if (TakeCandidate(path, candidate)) return 1;
    }
    for (const char* candidate : kVendorIdsFixed) {
        if (TakeCandidate(path, candidate)) return 1;
    }
    Clear(path);
    return 0;
}

int GetProdInfo(const PCI_DEV_INFO* dev, const char* system_path, const char* vendor_path,
                std::span<char> vendor_out, std::span<char> product_out, int /*flag*/) {
    if (dev == nullptr) return -1;
    const char* path = nullptr;
    if (dev->vendor_id == TARVI_VENDOR_ID && vendor_path != nullptr && *vendor_path != '\0') {
        path = vendor_path;  // the maker's file alone names the maker's devices
    } else if (system_path != nullptr && *system_path != '\0') {
        path = system_path;
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%s %x", "Unknown vendor", dev->vendor_id);
        CopyText(vendor_out, text);
        std::snprintf(text, sizeof text, "%s %x", "Unknown device", dev->device_id);
        CopyText(product_out, text);
        LogMsg(TARVI_LOG_INFO, "PCI_IDS_FILE is NULL\n");
        return -1;
    }

    // Vendor: the line that begins with the identifier.
    char vendor_pattern[16];
    char anchored[20];
    std::snprintf(vendor_pattern, sizeof vendor_pattern, "%x  ", dev->vendor_id);
    std::snprintf(anchored, sizeof anchored, "^%s", vendor_pattern);
    UniquePipe vendor = RunSearch(anchored, path);
    if (!vendor.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetProdInfo: popen() pipe_fp1 failed.\n");
        return 0;
    }
    char output[kOutputBytes + 1] = {};
    const size_t got = std::fread(output, 1, kOutputBytes, vendor.get());
    if (!SearchWorked(vendor.reset())) {
        LogMsg(TARVI_LOG_INFO, "GetProdInfo: pclose() pipe_fp1 failed.\n");
    }
    if (got == 0) return 0;  // no such vendor: both texts stay as they are
    const std::string_view vendor_text(output, got);
    const int vendor_line = LineNumber(vendor_text).value_or(0);
    LogMsg(TARVI_LOG_INFO, "GetProdInfo: vendor %s at %d.\n", vendor_pattern, vendor_line);
    CopyText(vendor_out, AfterPattern(vendor_text, vendor_pattern));

    // Product: the first line after the vendor line that holds the identifier anywhere.
    char device_pattern[16];
    std::snprintf(device_pattern, sizeof device_pattern, "%x  ", dev->device_id);
    UniquePipe product = RunSearch(device_pattern, path);
    if (!product.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetProdInfo: popen() pipe_fp2 failed.\n");
        return 0;
    }
    char line[kOutputLineSize] = {};
    std::optional<int> device_line;
    while (ReadLine(product.get(), line, sizeof line)) {
        std::optional<int> n = LineNumber(line);
        if (n.has_value() && *n > vendor_line) {
            device_line = n;
            break;
        }
    }
    errno = 0;
    const int product_status = product.reset();
    const int product_err = product_status == -1 ? errno : 0;

    if (!device_line.has_value()) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %x ", "Unknown device", dev->device_id);
        CopyText(product_out, text);
    } else {
        char subsystem[PCI_PRODUCT_TEXT_SIZE] = {};
        if (GetPciIdsSubsysName(path, static_cast<u32>(*device_line), Config16(dev, 0x2C),
                                Config16(dev, 0x2E), subsystem) == 1) {
            std::string_view name(subsystem);
            CopyText(product_out, name.substr(0, name.empty() ? 0 : name.size() - 1));
        } else {
            CopyText(product_out, AfterPattern(line, device_pattern));
            LogMsg(TARVI_LOG_INFO, "GetProdInfo: pProd = %s.\n", product_out.data());
        }
    }
    if (!SearchWorked(product_status)) {
        LogMsg(TARVI_LOG_INFO, "GetProdInfo: pclose() pipe_fp2 failed:%s(%d) ret=%d upon %s-%s\n",
               std::strerror(product_err), product_err, product_status,
               vendor_out.empty() ? "" : vendor_out.data(),
               product_out.empty() ? "" : product_out.data());
    }
    return 0;
}

int GetPciIdsSubsysName(const char* path, u32 device_line, u32 subvendor, u32 subdevice,
                        char (&name)[PCI_PRODUCT_TEXT_SIZE]) {
    if (path == nullptr) return 0;
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) return 0;
    char line[kIdsLineSize];
    u32 number = 0;
    while (ReadLine(f.get(), line, sizeof line)) {
        if (++number <= device_line) continue;
        std::string_view text(line);
        // The device's subsystem lines end at the first line that is not one.
        if (text.substr(0, 2) != "\t\t") return 0;
        text.remove_prefix(2);
        std::optional<u32> vendor = HexField(text);
        std::optional<u32> device = vendor.has_value() ? HexField(text) : std::nullopt;
        if (!device.has_value() || *vendor != subvendor || *device != subdevice) continue;
        const size_t start = text.find_first_not_of(" \t");
        CopyText(name, start == std::string_view::npos ? std::string_view{} : text.substr(start));
        return 1;
    }
    return 0;
}
