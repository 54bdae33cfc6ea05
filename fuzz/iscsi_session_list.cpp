// The output of "iscsiadm -m session": its lines and the session ids of the library's transport.
#include <string>

#include "fuzz.h"
#include "offload/iscsi_iface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::Text(data, size));
    u64 ids[4];
    u32 count = 0;
    (void)GetActiveSessionIDS(text.c_str(), ids, 4, &count);
    (void)GetActiveSessionIDS(text.c_str(), nullptr, 0, &count);
    std::string_view cursor(text);
    std::string_view line;
    while (GetOneLine(cursor, line)) {
    }
    return 0;
}
