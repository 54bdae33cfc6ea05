// DHCP lease probes: the lease files of ISC dhclient and dhcpcd, and the distribution's
// interface configuration files.
#include "inventory/dhcp.h"

#include <glob.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/frames.h"
#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"

namespace {

constexpr u32 kExpireEpochOffset = 2087360896u;  // 2^32 - 25551 days: 1900-based days to 1970
constexpr size_t kIfcfgLineSize = 1040;

// A text that is all decimal digits and fits an unsigned long.
bool WholeNumber(std::string_view text, unsigned long& value) {
    if (text.empty() || !IsDigit(text.front())) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The source's path with the interface name in place of "%s"; the name's pattern characters
// are escaped so that it matches only itself.
std::string SourcePattern(const char* pattern, std::string_view name) {
    std::string out;
    std::string_view p = pattern;
    size_t at = p.find("%s");
    if (at == std::string_view::npos) return std::string(p);
    out.append(p.substr(0, at));
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.append(p.substr(at + 2));
    return out;
}

// The end of the lease from the rest of an "expire" line: "%u %u/%u/%u %u:%u:%u" (weekday,
// year, month, day, hour, minute, second) in UTC, or "epoch %u" (seconds since 1970) as the
// client writes it with "db-time-format local;".
bool ParseExpire(std::string_view rest, std::int64_t& end) {
    std::string_view p = rest;
    if (p.substr(0, 5) == "epoch" && p.size() > 5 && IsBlank(p[5])) {
        p.remove_prefix(5);
        SkipBlanks(p);
        unsigned long seconds = 0;
        if (!WholeNumber(p, seconds) || seconds > static_cast<unsigned long>(INT64_MAX)) {
            return false;
        }
        end = static_cast<std::int64_t>(seconds);
        return true;
    }
    u32 weekday, year, month, day, hour, minute, second;
    if (!ScanNumber(p, weekday) || !ScanNumber(p, year) || !Expect(p, '/') || !ScanNumber(p, month) ||
        !Expect(p, '/') || !ScanNumber(p, day) || !ScanNumber(p, hour) || !Expect(p, ':') ||
        !ScanNumber(p, minute) || !Expect(p, ':') || !ScanNumber(p, second)) {
        return false;
    }
    (void)weekday;
    u32 date_end = 0;
    if (!DhclientExpireTime(year, month, day, hour, minute, second, &date_end)) return false;
    end = date_end;
    return true;
}

// One line of a dhclient lease file inside a "lease {" block other than its closing line.
void DhclientLine(std::string_view line, const char* name, const char* ip_text,
                  DHCP_LEASE& lease) {
    while (!line.empty() && (IsBlank(line.back()) || line.back() == ';')) line.remove_suffix(1);
    std::string_view p = line;
    std::string_view keyword, rest;
    SkipBlanks(p);
    if (!TakeWord(p, keyword)) return;
    SkipBlanks(p);
    if (!TakeUntil(p, ";", rest)) return;

    if (keyword == "interface") {
        // The whole name: eth1 is not eth10.
        const std::string_view n = name;
        if (rest.size() == n.size() + 2 && rest.front() == '"' && rest.substr(1, n.size()) == n &&
            rest.back() == '"') {
            lease.marks |= LEASE_INTERFACE;
        }
    } else if (keyword == "fixed-address") {
        if (rest == ip_text) lease.marks |= LEASE_ADDRESS;
    } else if (keyword == "expire") {
        std::int64_t end = 0;
        if (ParseExpire(rest, end)) lease.end = end;
    }
}

// The interface's last complete block in the file is its lease; it counts when it is for the
// address.
void ReadDhclientFile(FILE* f, const char* name, const char* ip_text, std::int64_t& newest) {
    DHCP_LEASE lease{};
    DHCP_LEASE last{};
    bool in_block = false;
    std::string line;
    while (ReadLine(f, line)) {
        if (!in_block) {
            if (line == "lease {\n") {
                in_block = true;
                lease = {};
            }
            continue;
        }
        if (line.front() == '}') {
            in_block = false;
            if ((lease.marks & LEASE_INTERFACE) != 0) last = lease;
            continue;
        }
        DhclientLine(line, name, ip_text, lease);
    }
    if ((last.marks & LEASE_ADDRESS) != 0 && last.end > newest) newest = last.end;
}

void ReadDhcpcdFile(FILE* f, const char* name, const char* ip_text, std::int64_t& newest) {
    DHCP_LEASE lease{};
    std::string line;
    while (ReadLine(f, line)) {
        std::string_view p = line;
        while (!p.empty() && IsBlank(p.back())) p.remove_suffix(1);
        std::string_view key, value;
        SkipBlanks(p);
        if (!TakeUntil(p, "=", key) || !Expect(p, '=') || !Expect(p, '\'') ||
            !TakeUntil(p, "'", value)) {
            continue;
        }
        unsigned long number = 0;
        if (key == "INTERFACE") {
            if (value == name) lease.marks |= LEASE_INTERFACE;
        } else if (key == "IPADDR") {
            if (value == ip_text) lease.marks |= LEASE_ADDRESS;
        } else if (key == "LEASETIME" || key == "LEASEDFROM") {
            const u32 mark = key == "LEASETIME" ? LEASE_TIME : LEASE_START;
            if ((lease.marks & mark) == 0 && WholeNumber(value, number)) {
                lease.marks |= mark;
                // Wraps rather than overflows on absurd values; such a lease never ends later.
                lease.end = static_cast<std::int64_t>(static_cast<u64>(lease.end) + number);
            }
        }
        const u32 all = LEASE_INTERFACE | LEASE_ADDRESS | LEASE_TIME | LEASE_START;
        if ((lease.marks & all) == all) {
            if (lease.end > newest) newest = lease.end;
            lease = {};
        }
    }
}

}  // namespace

bool DhclientExpireTime(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second,
                        u32* end) {
    if (month < 1 || month > 12) return false;
    const u32 y = year > 1900 ? year - 1900 : year;
    const u32 before = month == 1 ? 0 : cumulative_days[month - 2];
    const u32 leap = (month >= 3 && y % 4 == 0) ? 1 : 0;
    const u32 days = 365u * y + (y - 69u) / 4u + before + leap + day;
    *end = ((days * 24u + hour) * 60u + minute) * 60u + second + kExpireEpochOffset;
    return true;
}

int IsUsingDHCP(const char* name, const char* ip_text) {
    LogMsg(TARVI_LOG_INFO, "IsUsingDHCP: ip_addr = %s.\n", ip_text != nullptr ? ip_text : "");
    if (name == nullptr || ip_text == nullptr) return 0;
    std::int64_t newest = 0;

    for (const DHCP_LEASE_SOURCE& source : dhcp_lease_sources) {
        const std::string pattern = SourcePattern(source.pattern, name);
        LogMsg(TARVI_LOG_INFO, "IsUsingDHCP: %s.\n", pattern.c_str());
        GlobResult files;
        const int rc = plat::glob(pattern.c_str(), GLOB_NOSORT, files.get());
        if (rc == GLOB_NOMATCH) continue;
        if (rc != 0) {
            LogMsg(TARVI_LOG_INFO, "IsUsingDHCP: return 0 at location 1.\n");
            return 0;
        }
        for (size_t i = 0; i < files.get()->gl_pathc; ++i) {
            const char* path = files.get()->gl_pathv[i];
            LogMsg(TARVI_LOG_INFO, "IsUsingDHCP: file_name = %s.\n", path);
            UniqueFile f(plat::fopen(path, "r"));
            if (f.get() == nullptr) continue;
            if (source.kind == DHCP_SOURCE_DHCLIENT) {
                ReadDhclientFile(f.get(), name, ip_text, newest);
            } else {
                ReadDhcpcdFile(f.get(), name, ip_text, newest);
            }
        }
    }

    struct timeval now {};
    if (plat::gettimeofday(&now) == 0 && static_cast<std::int64_t>(now.tv_sec) < newest) return 1;
    LogMsg(TARVI_LOG_INFO, "IsUsingDHCP: return 0 at location 2.\n");
    return 0;
}

extern "C" TARVI_API int IsDHCP(const ADAPTER* adapter) {
    const ExportedCall call;
    if (adapter == nullptr) return 0;
    const char* name = adapter->service_name;
    const size_t len = strnlen(name, sizeof adapter->service_name);
    // The name becomes part of a path: it must be one file name, never a way elsewhere.
    if (len == sizeof adapter->service_name || std::memchr(name, '/', len) != nullptr) return 0;

    std::string path = std::string("/etc/sysconfig/network-scripts/ifcfg-") + name;
    FILE* fp = plat::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "IsDHCP() fopen() %s failed! %d", path.c_str(), errno);
        LogMsg(TARVI_LOG_DEBUG, "Could be SuSe. Try again.");
        path = std::string("/etc/sysconfig/network/ifcfg-") + name;
        fp = plat::fopen(path.c_str(), "r");
        if (fp == nullptr) {
            LogMsg(TARVI_LOG_DEBUG, "IsDHCP() fopen() %s failed! %d", path.c_str(), errno);
            return 0;
        }
    }
    UniqueFile f(fp);

    char buf[kIfcfgLineSize];
    while (std::fgets(buf, sizeof buf, f.get()) != nullptr) {
        std::string_view p = buf;
        // The key is the first run without '=' and newline; the value runs from the character
        // after it to the end of the line.
        while (!p.empty() && (p.front() == '=' || p.front() == '\n')) p.remove_prefix(1);
        std::string_view key, value;
        if (!TakeUntil(p, "=\n", key) || p.empty()) continue;
        p.remove_prefix(1);
        while (!p.empty() && p.front() == '\n') p.remove_prefix(1);
        if (!TakeUntil(p, "\n", value)) continue;
        if (!EqualsNoCase(key, "BOOTPROTO")) continue;
        return (EqualsNoCase(value, "\"DHCP\"") || EqualsNoCase(value, "DHCP") ||
                EqualsNoCase(value, "'DHCP'"))
                   ? 1
                   : 0;
    }
    return 0;
}
