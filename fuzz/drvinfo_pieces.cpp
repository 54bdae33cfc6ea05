// The legacy driver's information file through the shared line splitter, in the pieces of each
// of its readers (1040 bytes for the driver record and the VLAN flags, 4096 for the adapter
// information record): every item is a non-empty key and value inside the piece, and the item
// parsers stay within them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "frame/drvinfo.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void ReadInPieces(const uint8_t* data, size_t size, size_t piece_size) {
    // fmemopen wants a buffer it may read from; an empty input is an empty stream.
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    FILE* f = ::fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
    if (f == nullptr) return;
    std::vector<char> piece(piece_size);
    const char* const begin = piece.data();
    const char* const end = piece.data() + piece.size();
    std::string_view key, value;
    while (NextInfoItem(f, piece, key, value)) {
        Check(!key.empty() && !value.empty());
        Check(key.data() >= begin && key.data() + key.size() < end);
        Check(value.data() >= begin && value.data() + value.size() < end);
        Check(key.find('\t') == std::string_view::npos);
        Check(value.find('\t') == std::string_view::npos);
        u8 mac[6] = {};
        (void)ParseInfoMac(value, mac);
        (void)InfoNumber(value);
        Check(InfoSpeedCode(value) <= 5);
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadInPieces(data, size, DRV_INFO_PIECE);
    ReadInPieces(data, size, PHY_NIC_INFO_PIECE);
    return 0;
}
