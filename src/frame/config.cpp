// The configuration table: key=value lines of ".tarvi.conf" in HOME, else "/etc/tarvi.conf".
#include "frame/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/adapter.h"
#include "frame/frames.h"
#include "frame/text.h"
#include "platform/platform.h"

namespace {

constexpr size_t LINE_PIECE = 1040;  // lines are read in pieces of at most 1039 characters
constexpr size_t HOME_PATH_MAX = 263;

struct Entry {
    const char* key;
    size_t key_len;
    const char* value;
    size_t value_len;
};

// Splits one line (as read, trailing newline included) into an entry; false when the line is
// a comment or breaks one of the rules.
bool ParseEntry(char* line, Entry& e) {
    if (line[0] == '#' || line[0] == '=') return false;
    char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (*p == '\0' || std::strlen(p) <= 3) return false;
    char* eq = std::strchr(p, '=');
    // A value that is empty (the '=' ends the line, with or without its newline) is no entry.
    if (eq == nullptr || eq[1] == '\0' || (eq[1] == '\n' && eq[2] == '\0')) return false;
    size_t len = std::strlen(p);
    if (p[len - 1] == '\n') p[--len] = '\0';
    e.key = p;
    e.key_len = static_cast<size_t>(eq - p);
    e.value = eq + 1;
    e.value_len = len - e.key_len - 1;
    return true;
}

FILE* OpenConfigFile() {
    const char* home = plat::getenv("HOME");
    if (home != nullptr) {
        char path[HOME_PATH_MAX + 1];
        int n = std::snprintf(path, sizeof path, "%s/%s", home, ".tarvi.conf");
        if (n > 0 && static_cast<size_t>(n) <= HOME_PATH_MAX) {
            if (FILE* f = plat::fopen(path, "r")) return f;
        }
    }
    return plat::fopen("/etc/tarvi.conf", "r");
}

}  // namespace

void InitializeParams() {
    // A start-up whose registry build failed left its table loaded; the next one reloads it.
    UnInitializeParams();
    FILE* f = OpenConfigFile();
    if (f == nullptr) return;

    char line[LINE_PIECE];
    Entry e{};
    u32 count = 0;
    size_t bytes = 0;
    // The rest of a line longer than a piece is skipped: read as a line of its own, it could
    // set anything (a long value ending in "TARVI_PCI_FAKE=1").
    while (ReadLine(f, line, sizeof line)) {
        if (!ParseEntry(line, e)) continue;
        ++count;
        bytes += e.key_len + 1 + e.value_len + 1;
    }

    auto* pairs = static_cast<TARVI_PARAM*>(std::calloc(count ? count : 1, sizeof(TARVI_PARAM)));
    auto* block = static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
    if (pairs == nullptr || block == nullptr) {
        std::free(pairs);
        std::free(block);
        plat::fclose(f);
        return;
    }

    // The second pass stops at the first pass's count and never writes past the block, also
    // when the file changed in between.
    std::rewind(f);
    u32 stored = 0;
    size_t used = 0;
    while (stored < count && ReadLine(f, line, sizeof line)) {
        if (!ParseEntry(line, e)) continue;
        size_t need = e.key_len + 1 + e.value_len + 1;
        if (need > bytes - used) break;
        char* key = block + used;
        std::memcpy(key, e.key, e.key_len);
        key[e.key_len] = '\0';
        char* value = key + e.key_len + 1;
        std::memcpy(value, e.value, e.value_len);
        value[e.value_len] = '\0';
        pairs[stored++] = {key, value};
        used += need;
    }
    plat::fclose(f);
    tarvi.params = pairs;
    tarvi.param_count = stored;
    if (stored == 0) std::free(block);
}

void UnInitializeParams() {
    tarvi.param_count = 0;
    if (tarvi.params != nullptr) {
        // All keys and values live in one block that starts with the first key.
        std::free(tarvi.params[0].key);
        std::free(tarvi.params);
    }
    tarvi.params = nullptr;
}

const char* FindTarviParam(const char* name) {
    if (name == nullptr) return nullptr;
    for (u32 i = 0; i < tarvi.param_count; ++i) {
        if (std::strcmp(tarvi.params[i].key, name) == 0) return tarvi.params[i].value;
    }
    return nullptr;
}

extern "C" TARVI_API const char* GetTarviParameter(const char* name) {
    const ExportedCall call;
    return FindTarviParam(name);
}
