// The access codes of the raw-access functions.
#include "nvram/access_code.h"

#include <string_view>

#include "frame/config.h"

namespace {

// Looks up the two codes in the configuration at each call and sorts a caller's code into grant,
// withdraw or other.
constexpr const char* kDefaultGrant = "{5A7F2E19-C64D-4B83-9E2A-7D15F06C8B42}";
constexpr const char* kDefaultWithdraw = "{92C4D8E1-3F7A-4E56-B0C9-28A6E4F31D75}";

const char* Setting(const char* key, const char* fallback) {
    const char* value = FindTarviParam(key);
    return value != nullptr ? value : fallback;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const char* GrantAccessCode() { return Setting(kGrantCodeKey, kDefaultGrant); }

AccessCode MatchAccessCode(const char* code) {
    // Must come first, since a string_view cannot be built from a null pointer.
    if (code == nullptr) return AccessCode::Other;
    // Tested first, so if both settings hold the same code it counts as Grant.
    if (SameIgnoringCase(code, GrantAccessCode())) return AccessCode::Grant;
    if (SameIgnoringCase(code, Setting(kWithdrawCodeKey, kDefaultWithdraw))) {
        return AccessCode::Withdraw;
    }
    return AccessCode::Other;
}
