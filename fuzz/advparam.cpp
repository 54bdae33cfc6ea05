// The "advParam" walk and rewrite on any file image. Input: one byte for the key's length, the
// key, one byte for the value's length, the value, then the image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/settings_files.h"

namespace {

bool Take(const std::uint8_t*& data, size_t& size, std::string_view& out) {
    if (size == 0) return false;
    const size_t n = data[0];
    if (n > size - 1) return false;
    out = std::string_view(reinterpret_cast<const char*>(data + 1), n);
    data += 1 + n;
    size -= 1 + n;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view key, value;
    if (!Take(data, size, key) || !Take(data, size, value)) return 0;
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    std::string_view found;
    (void)FindAdvValue(image, key, found);
    // Only what the store accepts is ever written.
    if (key.empty() || key.find_first_of("=\n") != std::string_view::npos ||
        value.find('\n') != std::string_view::npos) {
        return 0;
    }
    const std::string rewritten = RewriteAdvImage(image, key, value);
    std::string_view back;
    if (!FindAdvValue(rewritten, key, back) || back != value) __builtin_trap();
    // Only the key's value changes (its line gains a line feed when it ended the file without
    // one); a new key's line comes last.
    if (FindAdvValue(image, key, found)) {
        const bool ended_file = found.data() + found.size() == image.data() + image.size();
        if (rewritten.size() != image.size() - found.size() + value.size() + (ended_file ? 1 : 0)) {
            __builtin_trap();
        }
    } else {
        const std::string line = std::string(key) + "=" + std::string(value) + "\n";
        if (rewritten.size() < line.size() ||
            rewritten.compare(rewritten.size() - line.size(), line.size(), line) != 0) {
            __builtin_trap();
        }
    }
    // Storing the same value again changes nothing.
    if (RewriteAdvImage(rewritten, key, value) != rewritten) __builtin_trap();
    return 0;
}
