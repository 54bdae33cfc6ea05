// The iSCSI boot firmware table (the published iBFT layout, little-endian): its search in a
// firmware image and the boot bits of the adapter whose iSCSI MAC one of its NICs carries.
#include "inventory/ibft.h"

#include <cstring>
#include <string_view>

#include "frame/bytes.h"
#include "frame/list.h"
#include "tarvi.h"

namespace {

constexpr u32 kLengthAt = 4;
constexpr u32 kRevisionAt = 8;
constexpr u32 kControlAt = 48;
constexpr u32 kNic0At = 58;  // offsets of the NIC structures in the control structure
constexpr u32 kNic1At = 62;
constexpr u32 kControlEnd = 64;
constexpr u32 kMacInNic = 90;
constexpr u32 kMacSize = 6;
constexpr u32 kBootBits = BOOT_FLAG_BOOTED | BOOT_FLAG_BIFT | BOOT_FLAG_IBFT | BOOT_FLAG_FBFT;

// The boot bit of a table signature; 0 for anything else.
u32 SignatureBit(const u8* p) {
    std::string_view sig(reinterpret_cast<const char*>(p), 4);
    if (sig == "iBFT") return BOOT_FLAG_IBFT;
    if (sig == "BIFT") return BOOT_FLAG_BIFT;
    if (sig == "fBFT") return BOOT_FLAG_FBFT;
    return 0;
}

bool IsZero(const u8* p, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

void Replace(void* copy) {
    if (tarvi.ibft_loc != nullptr) FreeBuffer(tarvi.ibft_loc);
    tarvi.ibft_loc = copy;
}

// A table of L bytes at offset that fits the image (ending before its end), is at least a
// header long, has revision 1 and sums to 0.
bool IsValidTable(const u8* image, u32 length, u32 offset, u32& table_length) {
    const u32 room = length - offset;  // offset < length
    if (room < IBFT_HEADER_SIZE) return false;
    const u8* t = image + offset;
    if (SignatureBit(t) == 0 || t[kRevisionAt] != 1) return false;
    const u32 l = LoadLe32(t + kLengthAt);
    if (l < IBFT_HEADER_SIZE || l >= room) return false;
    u8 sum = 0;
    for (u32 i = 0; i < l; ++i) sum = static_cast<u8>(sum + t[i]);
    if (sum != 0) return false;
    table_length = l;
    return true;
}

}  // namespace

int search_ibft(const u8* image, u32 length) {
    if (image != nullptr) {
        for (u32 offset = 0; length >= 4 && offset < length - 4; offset += 4) {
            u32 table_length = 0;
            if (!IsValidTable(image, length, offset, table_length)) continue;
            void* copy = AllocBuffer(table_length);
            if (copy == nullptr) return 1;
            LogMsg(TARVI_LOG_INFO, "search_ibft: allocated buffer at %p of length 0x%x\n", copy,
                   table_length);
            std::memcpy(copy, image + offset, table_length);
            Replace(copy);
            return 0;
        }
    }
    Replace(nullptr);
    return 0;
}

void SetIscsiBootFlagsForDevice(ADAPTER* adapter) {
    if (adapter == nullptr) return;
    const u8* mac = adapter->iscsi_mac_addr + 2;
    LogMsg(TARVI_LOG_INFO,
           "SetIscsiBootFlagsForDevice: %s iscsi_mac_addr = %02x:%02x:%02x:%02x:%02x:%02x\n",
           adapter->service_name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    adapter->supported_flag &= ~kBootBits;

    const auto* t = static_cast<const u8*>(tarvi.ibft_loc);
    if (t == nullptr) {
        LogMsg(TARVI_LOG_INFO, "Unable to locate iBFT region\n");
        return;
    }
    // The copy is exactly the table's length, and at least its header (search_ibft).
    const u32 length = LoadLe32(t + kLengthAt);
    LogMsg(TARVI_LOG_INFO, "iBFT: signature = %.4s, length = 0x%x, revision = %u\n",
           reinterpret_cast<const char*>(t), length, static_cast<unsigned>(t[kRevisionAt]));
    if (length < kControlEnd) return;
    LogMsg(TARVI_LOG_INFO, "iBFT control: id = %u, version = %u, length = %u, index = %u\n",
           static_cast<unsigned>(t[kControlAt]), static_cast<unsigned>(t[kControlAt + 1]),
           static_cast<unsigned>(LoadLe16(t + kControlAt + 2)),
           static_cast<unsigned>(t[kControlAt + 4]));
    const u32 nics[] = {LoadLe16(t + kNic0At), LoadLe16(t + kNic1At)};
    LogMsg(TARVI_LOG_INFO, "iBFT control: nic0 offset = 0x%x, nic1 offset = 0x%x\n", nics[0],
           nics[1]);
    // An adapter without an iSCSI MAC is nobody's boot device.
    if (IsZero(mac, kMacSize)) return;

    bool match = false;
    for (u32 nic : nics) {
        if (nic == 0 || !RangeInside(length, nic, kMacInNic + kMacSize)) continue;
        if (std::memcmp(t + nic + kMacInNic, mac, kMacSize) == 0) match = true;
    }
    if (!match) return;
    adapter->supported_flag |= BOOT_FLAG_BOOTED | SignatureBit(t);
}

u32 CheckIscsiBoot() {
    // This platform keeps no boot firmware table that the library could scan.
    LogMsg(TARVI_LOG_INFO, "CheckIscsiBoot: enter\n");
    tarvi.ibft_loc = nullptr;
    LogMsg(TARVI_LOG_INFO, "CheckIscsiBoot: iSCSI boot is not supported in PPC64 system\n");
    LogMsg(TARVI_LOG_INFO, "CheckIscsiBoot: exit, tarvi.ibft_loc = %p, uRet = 0x%x\n", tarvi.ibft_loc,
           0u);
    return TARVI_OK;
}
