// The "dcbxParam" reader on any file image, and the round trip of what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/settings_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    u32 words[DCBX_CFG_WORD_COUNT] = {};
    ParseDcbxImage(image, words);
    const std::string text = FormatDcbxImage(words);
    u32 back[DCBX_CFG_WORD_COUNT] = {};
    ParseDcbxImage(text, back);
    for (size_t i = 0; i < DCBX_CFG_WORD_COUNT; ++i) {
        if (back[i] != words[i]) __builtin_trap();
    }
    return 0;
}
