// The legacy driver's information file and the media type from its ethtool settings.
#include "frame/drvinfo.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/ioctl.h"
#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// Turns the text file that the vtc8311 driver keeps for an interface into record fields, and asks
// the same driver over ethtool for its port type. Lines flow from NextInfoItem through
// SplitInfoLine as key and value views into one buffer. GetDrvInfo passes each pair to Apply,
// which fills the caller's record and also updates the adapter, while GetVtrlInfo picks out just
// two keys. Both functions answer 0 for other drivers. Since fields without a line keep their old
// content, callers should pass a record that is already initialized.
constexpr const char* kLegacyDriver = "vtc8311";

bool Is(std::string_view a, const char* b) { return InfoWordIs(a, b); }

// The next token of text between separators (runs of separators count as one, as strtok
// splits); empty at the end.
std::string_view NextToken(std::string_view& text, char separator) {
    while (!text.empty() && text.front() == separator) text.remove_prefix(1);
    size_t end = text.find(separator);
    // Without a further separator, find gives npos and the token is the whole rest. Otherwise the
    // separator stays at the front of text for the next call to skip.
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return token;
}

// Reads width, bus type and clock in that order and stops at the first missing word. "64-bit PCIX
// 133MHz" gives Width 2, Mode 2, Clock 3 and ClockEx 0x87.
void BusSpeed(std::string_view value, DRV_INFO& r) {
    std::string_view word = NextToken(value, ' ');
    if (word.empty()) return;
    r.Width = Is(word, "32-bit") ? 1 : Is(word, "64-bit") ? 2 : 0;
    word = NextToken(value, ' ');
    if (word.empty()) return;
    r.Mode = Is(word, "PCI") ? 1 : Is(word, "PCIX") ? 2 : 0;
    word = NextToken(value, ' ');
    // The clock is stored only for a recognized bus type.
    if (word.empty() || (r.Mode != 1 && r.Mode != 2)) return;
    // Clock has no code for 50MHz and 100MHz, so those give 0 here and are told apart only by
    // ClockEx: 100MHz leaves Clock 0 and ClockEx 0x86.
    r.Clock = Is(word, "33MHz") ? 1 : Is(word, "66MHz") ? 2 : Is(word, "133MHz") ? 3 : 0;
    if (Is(word, "33MHz")) r.ClockEx = 0x80;
    if (Is(word, "50MHz")) r.ClockEx = 0x82;
    if (Is(word, "66MHz")) r.ClockEx = 0x84;
    if (Is(word, "100MHz")) r.ClockEx = 0x86;
    if (Is(word, "133MHz")) r.ClockEx = 0x87;
}

void SpeedAdvertisement(std::string_view value, DRV_INFO& r) {
    static constexpr struct {
        const char* word;
        u32 code;
    } kModes[] = {{"10half", 3},   {"10full", 4},   {"100half", 5},
                  {"100full", 6},  {"1000half", 7}, {"1000full", 8}};
    for (std::string_view word = NextToken(value, ' '); !word.empty();
         word = NextToken(value, ' ')) {
        for (const auto& m : kModes) {
            // With several known words the last one wins; unknown words change nothing. With
            // autonegotiation off, "100half 100full" ends as 6.
            if (Is(word, m.word)) r.speed_advert = m.code;
        }
        if (r.autoneg_off == 0) r.speed_advert = 0;  // autonegotiation advertises no single mode
    }
}

void DriverVersion(std::string_view value, ADAPTER* adapter, DRV_INFO& r) {
    char* text = adapter->adapter.driver_version;
    const size_t room = sizeof adapter->adapter.driver_version;
    // A long version is cut to leave room for the terminating zero, and the numbers are then
    // parsed from the cut text.
    size_t n = value.size() < room - 1 ? value.size() : room - 1;
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    u32 v[3];
    // Text that does not parse stays in driver_version, while the version numbers keep their
    // earlier values.
    if (!ParseVersion(std::string_view(text, n), v)) return;
    adapter->driver_major = v[0];
    adapter->driver_minor = v[1];
    adapter->driver_build = v[2];
    // The record holds 16-bit numbers and no build number; the adapter keeps all three parts in
    // full.
    r.driver_major = static_cast<u16>(v[0]);
    r.driver_minor = static_cast<u16>(v[1]);
}

// Keys match as whole words without regard to case, so "Speed" does not catch
// "Speed_Advertisement". Unknown keys are ignored, and numbers are narrowed to the width of their
// field. When a key occurs twice, the later line generally overwrites the earlier one.
void Apply(std::string_view key, std::string_view value, ADAPTER* adapter, DRV_INFO& r) {
    if (Is(key, "PCI_Vendor")) r.vendor_id = static_cast<u16>(InfoNumber(value));
    else if (Is(key, "PCI_Device_ID")) r.device_id = static_cast<u16>(InfoNumber(value));
    else if (Is(key, "PCI_Subsystem_Vendor")) r.subsys_vendor_id = static_cast<u16>(InfoNumber(value));
    else if (Is(key, "PCI_Subsystem_ID")) r.subsys_id = static_cast<u16>(InfoNumber(value));
    else if (Is(key, "PCI_Bus")) r.pci_bus = static_cast<u16>(InfoNumber(value));
    else if (Is(key, "PCI_Slot")) r.pci_slot = static_cast<u8>(InfoNumber(value));
    else if (Is(key, "PCI_Function")) r.pci_function = static_cast<u8>(InfoNumber(value));
    else if (Is(key, "PCI_Bus_Speed")) BusSpeed(value, r);
    else if (Is(key, "Driver_Version")) DriverVersion(value, adapter, r);
    else if (Is(key, "Memory")) r.mem_base_low = static_cast<u32>(InfoNumber(value));
    else if (Is(key, "IRQ")) r.irq = static_cast<u8>(InfoNumber(value));
    else if (Is(key, "Current_HWaddr")) (void)ParseInfoMac(value, r.current_mac);
    else if (Is(key, "Permanent_HWaddr")) (void)ParseInfoMac(value, r.permanent_mac);
    else if (Is(key, "Link")) r.link_status = Is(value, "up") ? DRV_LINK_UP : DRV_LINK_DOWN;
    else if (Is(key, "Auto_Negotiate")) {
        if (Is(value, "on")) {
            r.autoneg_off = 0;
            r.speed_advert = 0;
        } else {
            r.autoneg_off = 1;
        }
    } else if (Is(key, "Speed_Advertisement")) SpeedAdvertisement(value, r);
    else if (Is(key, "Speed")) r.line_speed = InfoSpeedCode(value);
    else if (Is(key, "Duplex")) r.duplex_mode = Is(value, "half") ? 1 : Is(value, "full") ? 2 : 0;
    else if (Is(key, "State")) {
        // driver_loaded decides in GetDrvInfo whether the driver is asked at all. A suspended
        // interface still counts as loaded, and a word other than these three leaves both fields
        // alone.
        if (Is(value, "up")) {
            r.state = 0;
            adapter->adapter.driver_loaded = 1;
        } else if (Is(value, "suspended")) {
            r.state = DRV_STATE_SUSPENDED;
            adapter->adapter.driver_loaded = 1;
        } else if (Is(value, "down")) {
            r.state = 0;
            adapter->adapter.driver_loaded = 0;
        }
    }
}

bool IsLegacy(const ADAPTER* adapter) { return std::strcmp(adapter->driver_name, kLegacyDriver) == 0; }

i32 MediaOfPort(u8 port) {
    switch (port) {
    case PORT_TP: return 1;
    case PORT_AUI: return 3;
    case PORT_FIBRE: return 4;
    case PORT_BNC: return 2;
    // The same -1 that AllocateAdapter gives a new record.
    default: return -1;
    }
}

// The driver's settings, asked under the interface name and, when the driver refuses that,
// under "p" and the name, where some driver builds answer. A name that does not fit the name
// field is refused: cut short it would address another interface.
int GetSettings(int sock, const char* name, ethtool_cmd& cmd, bool& retried) {
    struct ifreq ifr {};
    // Cleared before the command is set, so no field of an earlier answer survives. The request
    // carries only a pointer to cmd, which therefore has to outlive the ioctl.
    cmd = {};
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    return IoctlNameRetry(sock, SIOCETHTOOL, &ifr, name, &retried);
}

}  // namespace

bool InfoWordIs(std::string_view word, const char* text) {
    // The length test comes first because word need not end in a zero byte, and because a prefix
    // must not match: "PCI" is not "PCIX".
    return word.size() == std::strlen(text) && strncasecmp(word.data(), text, word.size()) == 0;
}

bool SplitInfoLine(std::string_view line, std::string_view& key, std::string_view& value) {
    key = NextToken(line, '\t');
    value = NextToken(line, '\t');
    // The newline is removed before the emptiness test, so a line with a key, a tab and nothing
    // else is refused. "Speed", two tabs and "1000" give the key "Speed" and the value "1000";
    // fields after the second are ignored.
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    return !key.empty() && !value.empty();
}

// Skips lines without a key and a value. The views point into piece, so they hold only until the
// next call overwrites it.
bool NextInfoItem(FILE* f, std::span<char> piece, std::string_view& key, std::string_view& value) {
    // One character and the terminating zero are the least a line buffer can hold.
    if (piece.size() < 2) return false;
    while (ReadLine(f, piece.data(), piece.size())) {
        if (SplitInfoLine(std::string_view(piece.data()), key, value)) return true;
    }
    return false;
}

std::string InfoFilePath(const ADAPTER* adapter) {
    return std::string("/proc/net/nicinfo/") + adapter->service_name + ".info";
}

bool ParseInfoMac(std::string_view value, u8 (&out)[6]) {
    // Copied because strtoul needs a terminating zero, which a view does not promise.
    std::string text(value);
    const char* p = text.c_str();
    u8 mac[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ':') return false;
            ++p;
        }
        char* end = nullptr;
        unsigned long n = std::strtoul(p, &end, 16);
        if (end == p) return false;
        // Octets may have one digit, and a larger number keeps its low byte: "1ff" becomes 0xFF.
        mac[i] = static_cast<u8>(n & 0xFF);
        p = end;
    }
    // Written only after all six octets were read, so a malformed address leaves out as it was.
    std::memcpy(out, mac, sizeof mac);
    return true;
}

// Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10. Reading
// stops at the first character that does not fit, and text without digits gives 0.
unsigned long InfoNumber(std::string_view value) {
    std::string text(value);
    return std::strtoul(text.c_str(), nullptr, 0);
}

// The codes are not consecutive: 10000 gives 5, and a speed not listed gives 0.
u32 InfoSpeedCode(std::string_view value) {
    switch (InfoNumber(value)) {
    case 10: return 1;
    case 100: return 2;
    case 1000: return 3;
    case 10000: return 5;
    default: return 0;
    }
}

// Returns 1 only when the file was read, the driver counts as loaded and the settings request
// succeeded. A 0 does not mean that nothing changed: once the file is open, its lines are applied
// to the record and the adapter before the later checks.
int GetDrvInfo(ADAPTER* adapter, DRV_INFO* record, u32 size) {
    (void)size;
    if (adapter == nullptr || record == nullptr || !IsLegacy(adapter)) return 0;
    const std::string path = InfoFilePath(adapter);
    {
        // The inner block limits the file's lifetime to the parsing, so it is not held during the
        // socket request.
        UniqueFile f(plat::fopen(path.c_str(), "r"));
        if (f.get() == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "GetDrvInfo() fopen() %s failed! %d", path.c_str(), errno);
            return 0;
        }
        char piece[DRV_INFO_PIECE];
        std::string_view key, value;
        while (NextInfoItem(f.get(), piece, key, value)) Apply(key, value, adapter, *record);
    }
    // The adapter's own function number replaces whatever a PCI_Function line stored.
    record->pci_function = static_cast<u8>(adapter->pci_function);
    record->media_type = static_cast<u32>(adapter->media_type);
    // A "down" State line has just cleared this flag; without a State line the value from before
    // the call decides.
    if (adapter->adapter.driver_loaded == 0) return 0;

    UniqueFd sock = OpenRequestSocket();
    if (!sock.valid()) {
        LogMsg(TARVI_LOG_DEBUG, "GetDrvInfo() socket() failed! %s", std::strerror(errno));
        return 0;
    }
    ethtool_cmd cmd{};
    bool retried = false;
    if (GetSettings(sock.get(), adapter->service_name, cmd, retried) != 0) {
        // Only a refusal of the plain name for another reason than EOPNOTSUPP is logged.
        if (!retried && errno != EOPNOTSUPP) {
            LogMsg(TARVI_LOG_DEBUG, "GetDrvInfo() ioctl() %s ETHTOOL_GSET failed! %s ",
                   adapter->service_name, std::strerror(errno));
        }
        return 0;
    }
    adapter->media_type = MediaOfPort(cmd.port);
    return 1;
}

// The caller sets version before the call, and it must be at least 4. The result is 1 once the
// file opens, even if neither key occurs in it.
int GetVtrlInfo(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* record) {
    if (adapter == nullptr || record == nullptr || !IsLegacy(adapter)) return 0;
    if (record->version <= 3) {
        LogMsg(TARVI_LOG_DEBUG, "GetVtrlInfo() version %d not supported",
               static_cast<int>(record->version));
        return 0;
    }
    const std::string path = InfoFilePath(adapter);
    UniqueFile f(plat::fopen(path.c_str(), "r"));
    if (f.get() == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "GetVtrlInfo() fopen() %s failed! %d", path.c_str(), errno);
        return 0;
    }
    char piece[DRV_INFO_PIECE];
    std::string_view key, value;
    while (NextInfoItem(f.get(), piece, key, value)) {
        if (Is(key, "VLAN")) record->vlan_enabled = Is(value, "on") ? 1 : 0;
        else if (Is(key, "Wake_On_LAN")) record->wol_enabled = Is(value, "on") ? 1 : 0;
    }
    return 1;
}
