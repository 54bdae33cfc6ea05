// Small readers for the text the library parses: lines of a stream and words of a line, always
// within the bounds of what was read.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "frame/types.h"

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline void SkipBlanks(std::string_view& p) {
    while (!p.empty() && IsBlank(p.front())) p.remove_prefix(1);
}

inline bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Equal texts when ASCII letters are compared without regard to case.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// Copies as much of text as fits into out, terminated, and clears the rest of out: at most
// out.size() - 1 characters. Nothing is written to an empty out.
inline void CopyText(std::span<char> out, std::string_view text) {
    if (out.empty()) return;
    const size_t n = text.size() < out.size() - 1 ? text.size() : out.size() - 1;
    // An empty view may point nowhere, which memcpy may not be given even for no bytes.
    if (n > 0) std::memcpy(out.data(), text.data(), n);
    std::memset(out.data() + n, 0, out.size() - n);
}

// The text of a fixed-size field that may be filled to its last byte: up to the first NUL, or
// the whole field.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// An unsigned number at the start of p, as scanf's %u or %x reads one: blanks skipped first,
// then in base 16 a "0x" or "0X" that a hexadecimal digit follows, then at most width digits.
// On success p moves past the number; false (value untouched) when no digit is there or the
// number does not fit T.
template <class T>
bool ScanNumber(std::string_view& p, T& value, int base = 10,
                size_t width = std::string_view::npos) {
    std::string_view rest = p;
    SkipBlanks(rest);
    if (base == 16 && rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
        IsHexDigit(rest[2])) {
        rest.remove_prefix(2);
    }
    const std::string_view digits = rest.substr(0, width);
    T v{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end == digits.data()) return false;
    value = v;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    p = rest;
    return true;
}

// The value of one hexadecimal digit; -1 for any other character.
inline int HexValue(char c) {
    std::string_view one(&c, 1);
    unsigned v = 0;
    return ScanNumber(one, v, 16, 1) ? static_cast<int>(v) : -1;
}

// Consumes c when the text starts with it.
inline bool Expect(std::string_view& p, char c) {
    if (p.empty() || p.front() != c) return false;
    p.remove_prefix(1);
    return true;
}

// The next blank-separated word, after any blanks; false when none is left.
inline bool TakeWord(std::string_view& p, std::string_view& word) {
    SkipBlanks(p);
    size_t n = 0;
    while (n < p.size() && !IsBlank(p[n])) ++n;
    if (n == 0) return false;
    word = p.substr(0, n);
    p.remove_prefix(n);
    return true;
}

// Whether the blank-separated field of the line at index (from 0; -1 is the last field) is the
// name itself: how the output of a command that grep filtered by a name is checked, as grep
// selects every line that merely contains it (eth1 also selects eth10's).
inline bool FieldIs(std::string_view line, int index, std::string_view name) {
    std::string_view word;
    std::string_view field;
    bool found = false;
    for (int i = 0; TakeWord(line, word); ++i) {
        if (index < 0 || i == index) {
            field = word;
            found = true;
            if (index >= 0) break;
        }
    }
    return found && !name.empty() && field == name;
}

// A run of at least one character up to (not including) any of stops.
inline bool TakeUntil(std::string_view& p, std::string_view stops, std::string_view& word) {
    size_t n = p.find_first_of(stops);
    if (n == std::string_view::npos) n = p.size();
    if (n == 0) return false;
    word = p.substr(0, n);
    p.remove_prefix(n);
    return true;
}

// The next whole line of the stream, newline included, however long; false at the end.
inline bool ReadLine(FILE* f, std::string& line) {
    line.clear();
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, f) != nullptr) {
        line.append(chunk, std::strlen(chunk));
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

// The next line of the stream cut to size - 1 characters; the rest of a longer line is skipped
// rather than read as a line of its own. False at the end.
inline bool ReadLine(FILE* f, char* buf, size_t size) {
    if (std::fgets(buf, static_cast<int>(size), f) == nullptr) return false;
    const size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] != '\n' && len == size - 1) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Three numbers as "%u.%u.%u" reads them; n is written only when all three are there.
inline bool ParseVersion(std::string_view text, u32 (&n)[3]) {
    u32 v[3] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    for (int i = 0; i < 3; ++i) n[i] = v[i];
    return true;
}
