// Hexadecimal text, small file helpers and the distribution probes.
#include "frame/util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/owners.h"
#include "frame/text.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPathSize = 4096;

// "%s/%s" of dir and name; false when it would not fit in a path of 4095 characters, so that
// a cut path is never tested in place of the real one.
bool JoinPath(const char* dir, const char* name, char (&path)[kPathSize]) {
    // snprintf answers the length the full text needs, so a result of 4096 or more means the path
    // was cut.
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

// The value of the text's leading decimal digits; 0 when there are none or they overflow.
u32 LeadingNumber(std::string_view text) {
    u32 v = 0;
    return ScanNumber(text, v) ? v : 0;
}

}  // namespace

// Any character that is not a hexadecimal digit counts as 0, so HexStrToNum converts bad text
// without reporting it.
int HexCharToNum(char c) {
    const int v = HexValue(c);
    return v < 0 ? 0 : v;
}

// Writes one byte for each pair of digits and then a zero byte, so out needs (len + 1) / 2 + 1
// bytes. "1a2b3" gives 1a 2b 30 00.
void HexStrToNum(const char* text, u8* out) {
    if (text == nullptr || out == nullptr) return;
    size_t len = std::strlen(text);
    size_t j = 0;
    for (size_t i = 0; i < len; i += 2, ++j) {
        // An odd last character pairs with the terminating NUL, which converts to 0.
        out[j] = static_cast<u8>((HexCharToNum(text[i]) << 4) | HexCharToNum(text[i + 1]));
    }
    out[j] = 0;
}

// Answers 1 when the key is found, 0 when it is not, -1 for a null argument and -2 when the file
// cannot be opened. The first matching line wins, and out is written only on 1.
int read_key_value(const char* path, const char* key, char* out, u32 size, char separator) {
    if (path == nullptr || key == nullptr || out == nullptr) return -1;
    UniqueFile f(plat::fopen(path, "r"));
    if (f.get() == nullptr) return -2;

    const std::string_view wanted(key);
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f.get()) != nullptr) {
        std::string_view line(buf);
        SkipBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        size_t sep = line.find(separator);
        if (sep == std::string_view::npos) continue;

        size_t key_end = 0;
        // The key ends at a blank or the separator, so "VERSION = 11" and "VERSION=11" both give
        // VERSION. The comparison below is for the whole key: VERSION_ID does not match.
        while (key_end < line.size() && !IsBlank(line[key_end]) && line[key_end] != separator) {
            ++key_end;
        }
        if (line.substr(0, key_end) != wanted) continue;

        std::string_view value = line.substr(sep + 1);
        SkipBlanks(value);
        size_t value_end = 0;
        // The value is a single word: "11 # note" and "11#note" both give "11".
        while (value_end < value.size() && !IsBlank(value[value_end]) && value[value_end] != '#') {
            ++value_end;
        }
        // A value that does not fit is cut to size - 1 characters and the call still answers 1.
        CopyText(std::span<char>(out, size), value.substr(0, value_end));
        return 1;
    }
    return 0;
}

int IsPathFileExists(const char* dir, const char* name) {
    if (dir == nullptr || name == nullptr) return 0;
    char path[kPathSize];
    if (!JoinPath(dir, name, path)) return 0;
    struct stat st {};
    // Any kind of entry counts, directories included. A stat that fails for any reason reads as
    // absent.
    return plat::stat(path, &st) == 0 ? 1 : 0;
}

// Reads the first line of the file without its trailing blanks and newline. A blank first line
// answers 1 with an empty buffer; an empty or unreadable file answers 0.
int readLine(const char* dir, const char* name, char* buffer, int size) {
    if (dir == nullptr || name == nullptr || buffer == nullptr || size <= 0) return 0;
    char path[kPathSize];
    if (!JoinPath(dir, name, path)) return 0;
    UniqueFile f(plat::fopen(path, "r"));
    if (f.get() == nullptr) return 0;
    if (std::fgets(buffer, size, f.get()) == nullptr) return 0;
    size_t n = std::strlen(buffer);
    while (n > 0 && IsBlank(buffer[n - 1])) buffer[--n] = '\0';
    return 1;
}

// The codes are what getOSVersion takes as distro. When both files exist the first test wins, and
// 0 means neither was found.
u32 getDistroType() {
    if (IsPathFileExists("/etc", "redhat-release") != 0) return 1;
    if (IsPathFileExists("/etc", "SuSE-release") != 0) return 2;
    return 0;
}

// Both numbers are set to 0 first, so an unknown distro or an unreadable file answers 0 and 0.
void getOSVersion(u32 distro, u32* major, u32* minor) {
    if (major == nullptr || minor == nullptr) return;
    *major = 0;
    *minor = 0;

    if (distro == 1) {
        char line[1024] = {};
        if (readLine("/etc", "redhat-release", line, sizeof line) == 0) return;
        std::string_view text(line);
        // The version is the first run of digits and dots, looked at for up to 15 characters.
        // "release 7.9.2009 (x)" gives the run "7.9.2009", so major 7 and minor 9.
        size_t first = 0;
        while (first < text.size() && !IsDigit(text[first])) ++first;
        if (first == text.size()) return;
        std::string_view run = text.substr(first, 15);
        size_t run_len = 0;
        while (run_len < run.size() && (IsDigit(run[run_len]) || run[run_len] == '.')) ++run_len;
        run = run.substr(0, run_len);
        *major = LeadingNumber(run);
        size_t dot = run.find('.');
        // Without a dot, as in "release 8", minor stays 0.
        if (dot != std::string_view::npos) *minor = LeadingNumber(run.substr(dot + 1));
        return;
    }

    if (distro == 2) {
        char path[kPathSize];
        if (!JoinPath("/etc", "SuSE-release", path)) return;
        char version[1024] = {};
        if (read_key_value(path, "VERSION", version, sizeof version, '=') == 1) {
            *major = LeadingNumber(version);
        }
        char patchlevel[16] = {};
        // Looked up apart from VERSION, so a file that lacks one key still gives the other number.
        if (read_key_value(path, "PATCHLEVEL", patchlevel, sizeof patchlevel, '=') == 1) {
            *minor = LeadingNumber(patchlevel);
        }
    }
}
