// Command and kernel output filtered by an interface name: the first line of the input is the
// name, the rest the output. A field check answers yes only for a field that is the name
// itself, and the interrupt list counts no more lines than it has, none without the name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/text.h"
#include "inventory/slots.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    if (nl == std::string::npos) return 0;
    const std::string name = input.substr(0, nl).c_str();  // up to a zero byte, as C text
    const std::string text = input.substr(nl + 1).c_str();

    size_t lines = 0;
    size_t named = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++lines;
        if (line.find(name) != std::string_view::npos && !name.empty()) ++named;
        for (int index : {-1, 0, 1, 7}) {
            if (!FieldIs(line, index, name)) continue;
            Check(!name.empty() && line.find(name) != std::string_view::npos);
        }
    }
    Check(CountMsixLines(text.c_str(), name.c_str()) <= named);
    Check(lines >= named);
    return 0;
}
