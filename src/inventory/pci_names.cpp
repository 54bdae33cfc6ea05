// Vendor and product names from the ids files. The files are searched with the host's grep,
// run without a shell: the path may come from the environment, so it is handed over as one
// argument behind "--", where neither a command interpreter nor grep's option parser sees it.
// Its output is read from a pipe.
#include "inventory/pci_names.h"

#include <algorithm>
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

// Debian keeps the list in /usr/share/misc; it comes after the other places.
constexpr const char* kSystemIdsFiles[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids",
                                           "/usr/share/misc/pci.ids"};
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

// The text after the line number and its colon of a line of grep's numbered output.
std::string_view AfterLineNumber(std::string_view line) {
    const size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
}

// The text without the line end it has; a line cut short has none, and loses nothing.
std::string_view WithoutLineEnd(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// An identifier as the ids files write it: four hexadecimal digits at the start of the text.
std::optional<u32> Id4(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    u32 v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<u32>(d);
    }
    return v;
}

// The name of a vendor line (tabs 0) or a device line (tabs 1) for the identifier: the line
// starts with that many TABs, the identifier and two blanks, and the name runs to the line
// end. Nothing when the line is of another kind or names another identifier.
std::optional<std::string_view> EntryName(std::string_view line, size_t tabs, u32 id) {
    for (size_t i = 0; i < tabs; ++i) {
        if (!Expect(line, '\t')) return std::nullopt;
    }
    if (Id4(line) != id || line.substr(4, 2) != "  ") return std::nullopt;
    return WithoutLineEnd(line.substr(6));
}

// Comment and blank lines may stand anywhere, also inside a vendor's or a device's list.
bool PassedOver(std::string_view line) {
    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
    line = WithoutLineEnd(line);
    return line.empty() || line.front() == '#' ||
           line.find_first_not_of(" \t") == std::string_view::npos;
}

// The line number that ends the block of the vendor line: the next line that starts at the
// first column and is neither a comment nor blank (another vendor, or the class list). 0 when
// the block runs to the end of the file; the vendor line itself when the file cannot be read.
u32 VendorBlockEnd(const char* path, u32 vendor_line) {
    UniqueFile f(plat::fopen(path, "r"));
    if (!f.valid()) return vendor_line;
    char line[kIdsLineSize];
    u32 number = 0;
    while (ReadLine(f.get(), line, sizeof line)) {
        if (++number <= vendor_line) continue;
        if (line[0] != '\t' && !PassedOver(line)) return number;
    }
    return 0;
}

// One numbered search of an ids file, its output read from a pipe; closing it answers grep's
// wait status.
UniquePipe RunSearch(const char* pattern, const char* path) {
    const char* const argv[] = {"grep", "-n", "-e", pattern, "--", path, nullptr};
    return UniquePipe(plat::popen_program(argv));
}

// A grep that ran and selected lines (0) or none (256) has worked.
bool SearchWorked(int status) { return status == 0 || status == 256; }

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

    // Vendor: the line that begins with the identifier, written as the file writes it.
    char vendor_pattern[16];
    char anchored[20];
    std::snprintf(vendor_pattern, sizeof vendor_pattern, "%04x  ", dev->vendor_id);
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
    std::string_view vendor_text(output, got);
    if (const size_t end = vendor_text.find('\n'); end != std::string_view::npos) {
        vendor_text = vendor_text.substr(0, end + 1);  // its first line
    }
    const std::optional<int> vendor_line = LineNumber(vendor_text);
    const std::optional<std::string_view> vendor_name =
        EntryName(AfterLineNumber(vendor_text), 0, dev->vendor_id);
    // No such vendor: both texts stay as they are.
    if (!vendor_line.has_value() || *vendor_line <= 0 || !vendor_name.has_value()) return 0;
    LogMsg(TARVI_LOG_INFO, "GetProdInfo: vendor %s at %d.\n", vendor_pattern, *vendor_line);
    CopyText(vendor_out, *vendor_name);

    // Product: the digits may stand in any line; only a device line of the vendor's block
    // counts, so the candidates are checked against the file's structure.
    char device_pattern[16];
    std::snprintf(device_pattern, sizeof device_pattern, "%04x  ", dev->device_id);
    UniquePipe product = RunSearch(device_pattern, path);
    if (!product.valid()) {
        LogMsg(TARVI_LOG_INFO, "GetProdInfo: popen() pipe_fp2 failed.\n");
        return 0;
    }
    char line[kOutputLineSize] = {};
    std::optional<u32> device_line;
    std::optional<u32> block_end;  // read from the file once a candidate follows the vendor
    std::string_view device_name;
    while (ReadLine(product.get(), line, sizeof line)) {
        const std::optional<int> n = LineNumber(line);
        if (!n.has_value() || *n <= *vendor_line) continue;
        const u32 number = static_cast<u32>(*n);
        if (!block_end.has_value()) {
            block_end = VendorBlockEnd(path, static_cast<u32>(*vendor_line));
        }
        if (*block_end != 0 && number >= *block_end) break;  // past the vendor's block
        const std::optional<std::string_view> name =
            EntryName(AfterLineNumber(line), 1, dev->device_id);
        if (name.has_value()) {
            device_line = number;
            device_name = *name;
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
        if (GetPciIdsSubsysName(path, *device_line, Config16(dev, 0x2C), Config16(dev, 0x2E),
                                subsystem) == 1) {
            CopyText(product_out, WithoutLineEnd(subsystem));
        } else {
            CopyText(product_out, device_name);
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
        if (PassedOver(text)) continue;
        // The device's subsystem lines end at the first line of another kind.
        if (!Expect(text, '\t') || !Expect(text, '\t')) return 0;
        const std::optional<u32> vendor = Id4(text);
        const std::optional<u32> device = text.size() > 4 && text[4] == ' ' ? Id4(text.substr(5))
                                                                           : std::nullopt;
        text.remove_prefix(std::min<size_t>(text.size(), 9));
        // Each identifier is four digits: a longer run of digits names another pair.
        if (vendor != subvendor || device != subdevice || (!text.empty() && !IsBlank(text[0]))) {
            continue;
        }
        const size_t start = text.find_first_not_of(" \t");
        CopyText(name, start == std::string_view::npos ? std::string_view{} : text.substr(start));
        return 1;
    }
    return 0;
}
