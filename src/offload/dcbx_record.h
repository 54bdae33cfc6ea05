// The caller's DCBX record as its 32-bit words. A caller may pass a buffer of just its version's
// size, so every access is checked against the words that version has: nothing beyond them is
// read or written.
#pragma once

#include <cstddef>
#include <cstring>

#include "frame/types.h"
#include "tarvi.h"

// Word numbers of TV_DCBX_PARAMS.
namespace dcbx {
constexpr std::size_t DCB_ENABLE = 1;          // "DcbEnable"
constexpr std::size_t DCBX_MODE = 2;           // "AdminDcbxEnable"; the mode read back
constexpr std::size_t OVERWRITE_SETTINGS = 3;  // "OverwriteSettings"
constexpr std::size_t ETS_ENABLE = 5;
constexpr std::size_t PFC_ENABLE = 6;
constexpr std::size_t ETS_WILLING = 12;
constexpr std::size_t PFC_WILLING = 14;
constexpr std::size_t APP_WILLING = 15;
constexpr std::size_t CFG_BW = 16;   // 16-23, by priority group
constexpr std::size_t CFG_PG = 24;   // 24-31, by traffic class
constexpr std::size_t PFC_BITMAP = 48;
constexpr std::size_t ADMIN_APP = 49;  // four entries
constexpr std::size_t APP_STRIDE = 12;
constexpr std::size_t ADMIN_APP_COUNT = 4;
constexpr std::size_t ADMIN_DEFAULT_PRIORITY = 97;
constexpr std::size_t LOCAL_TCS_PG = 118;
constexpr std::size_t LOCAL_TCS_PFC = 119;
constexpr std::size_t PEER_TCS_PG = 120;
constexpr std::size_t PEER_TCS_PFC = 121;
constexpr std::size_t PEER_ETS_WILLING = 122;
constexpr std::size_t PEER_ETS_RECO_VALID = 123;
constexpr std::size_t PEER_PFC_WILLING = 124;
constexpr std::size_t PEER_APP_WILLING = 125;
constexpr std::size_t PEER_CFG_BW = 126;
constexpr std::size_t PEER_CFG_PG = 134;
constexpr std::size_t PEER_RECO_BW = 142;  // 142-157 with the recommended groups
constexpr std::size_t PEER_PFC_BITMAP = 158;
constexpr std::size_t PEER_APP = 159;  // sixteen entries
constexpr std::size_t APP_ENTRIES = 16;
constexpr std::size_t LOCAL_ETS_ENABLED = 351;
constexpr std::size_t LOCAL_PFC_ENABLED = 352;
constexpr std::size_t LOCAL_BW = 353;
constexpr std::size_t LOCAL_PG = 361;
constexpr std::size_t LOCAL_PFC_BITMAP = 369;
constexpr std::size_t LOCAL_APP = 370;  // sixteen entries
constexpr std::size_t PFC_ERROR = 562;
constexpr std::size_t APP_ERROR = 563;
constexpr std::size_t DRIVER_COUNTERS = 564;  // 564-569, from version 2
constexpr std::size_t OPER_STATE = 570;       // from version 2
constexpr std::size_t SOURCE = 571;           // version 4

constexpr u32 SOURCE_NONE = 0;
constexpr u32 SOURCE_DCBNL = 1;
constexpr u32 SOURCE_DRIVER = 2;
}  // namespace dcbx

// The number of words a record of the version has: 564, 571 or 572; 1 (the version alone) for
// a version outside 1 to 4.
constexpr std::size_t DcbxWordCount(u32 version) {
    switch (version) {
        case 1: return 564;
        case 2:
        case 3: return 571;
        case 4: return 572;
        default: return 1;
    }
}

constexpr bool DcbxVersionValid(u32 version) { return version >= 1 && version <= 4; }

class DcbxWords {
public:
    explicit DcbxWords(TV_DCBX_PARAMS* record)
        : base_(reinterpret_cast<unsigned char*>(record)) {
        std::memcpy(&version_, base_, sizeof version_);
        count_ = DcbxWordCount(version_);
    }
    u32 version() const { return version_; }
    std::size_t count() const { return count_; }
    bool has(std::size_t word) const { return word < count_; }
    u32 get(std::size_t word) const {
        u32 value = 0;
        if (has(word)) std::memcpy(&value, base_ + 4 * word, sizeof value);
        return value;
    }
    void set(std::size_t word, u32 value) {
        if (has(word) && word != 0) std::memcpy(base_ + 4 * word, &value, sizeof value);
    }
    // The DCBX configuration words of the settings file: the record from word 1 on.
    u32* config() { return reinterpret_cast<u32*>(base_ + 4); }

private:
    unsigned char* base_;
    u32 version_ = 0;
    std::size_t count_ = 1;
};
