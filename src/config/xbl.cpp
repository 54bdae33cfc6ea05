// Family 2 boot-agent settings by NVRAM kind.
#include "config/xbl.h"

#include <cstring>
#include <memory>
#include <new>

#include "access/port.h"
#include "config/mgmt_state.h"
#include "config/xbl_fields.h"
#include "frame/bytes.h"
#include "nvram/bootcode.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"

namespace {

// Reads and writes boot-agent settings in three NVRAM layouts. Get8311XblCfg and Set8311XblCfg
// probe for hardware self-boot, legacy boot code and software self-boot, in that order, and hand
// over to the routine for the first match. The setters load the current content, change the
// boot-agent parts in memory and then write back, renewing parity, seal or checksum where the
// layout has one. The caller must fill in p->version before a get as well as a set: only versions
// 1 to 3 pass, and the test comes before any decoding or NVRAM write.
constexpr bool VersionKnown(const TV_XBL_PARAMS* p) { return p->version >= 1 && p->version <= 3; }

// The 16-bit values beside the port feature words (mgmt_state.h): of ports 0 and 1 in the
// NVRAM header, of ports 2 and 3 in block B, relative to its start.
constexpr u32 kValueA[2] = {0x9C, 0x9E};
constexpr u32 kValueB[2] = {0x28, 0x2A};

// Software self-boot header: the feature and enable word of each port.
constexpr u32 kSbFeatureWord[4] = {4, 5, 6, 7};
// Port 0 has its pair in words 3 and 4; port 2, for example, uses word 9 for the enable bit and
// word 6 for the features.
constexpr u32 kSbEnableWord[4] = {3, 8, 9, 10};
constexpr u32 kSbShortLoad = 6;
constexpr u32 kSbFullLoad = 19;
constexpr u32 kSbRevisionFull = 6;
constexpr u32 kSbChecksumBits = 0x00E00000;  // word 0 bits 21-23: an extension word with a sum

constexpr u32 kHwWords = 8;

}  // namespace

// n counts words while *offset counts bytes: eight words from offset 0 move it to 32. The offset
// moves only after a successful write, and n above 8 is refused before the fixed buffer is filled.
// Words are stored high byte first whatever the host order.
u32 HW_SB_Save(ADAPTER* a, u32* offset, u32* words, u32 n) {
    u8 bytes[4 * kHwWords];
    if (n > kHwWords) return TARVI_INVALID_PARAMETER;
    for (u32 i = 0; i < n; ++i) StoreBe32(bytes + 4 * i, words[i]);
    const u32 status = WriteEepromVerified(a, *offset, bytes, 4 * n);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "HW_SB_Save() K3WriteEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    *offset += 4 * n;
    return TARVI_OK;
}

// Words 1 and 3 serve whatever port the adapter is; unlike in the other two layouts, no port is
// identified. The NVRAM is read before the version is checked, so a read failure is reported
// first.
u32 Get8311HwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    u32 w[kHwWords] = {};
    if (const u32 status = HW_SB_LoadNvram(a, w, kHwWords); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311HwSbXblCfg() HW_SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311HwSbXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    p->word8 = w[1] & 1;
    DecodeSelfbootXbl(w[3], p);
    return TARVI_OK;
}

u32 Set8311HwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    u32 w[kHwWords] = {};
    if (const u32 status = HW_SB_LoadNvram(a, w, kHwWords); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311HwSbXblCfg() HW_SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311HwSbXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Only bit 0 changes, and a nonzero word8 sets it: 0x11 with word8 = 0 becomes 0x10.
    w[1] = p->word8 != 0 ? w[1] | 1 : w[1] & ~1u;
    (void)EncodeSelfbootXbl(a, p, &w[3], false);
    p->word11 = 0;
    // Must follow the last change to w, so that the parity matches what HW_SB_Save writes. All
    // eight words go back, from offset 0.
    HW_SB_SetParity(w);
    u32 offset = 0;
    if (const u32 status = HW_SB_Save(a, &offset, w, kHwWords); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311HwSbXblCfg() HW_SB_Save() failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_OK;
}

// Reads a 32-bit feature word and a 16-bit value, both big-endian, from a place chosen by port:
// ports 0 and 1 use offsets from the start of the NVRAM, ports 2 and 3 offsets from the start of
// block B. Port 3 thus uses index 1 of the B tables.
u32 Get8311LegacyXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    if (const u32 status = Identify8311Port(a); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311LegacyXblCfg() Identify8311Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    const u32 port = a->port_num;
    alignas(4) u8 nvram[512] = {};
    u32 feature = 0;
    u16 value = 0;
    if (port <= 1) {
        if (const u32 status = K3ReadEeprom(a, 0, nvram, 256); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Get8311LegacyXblCfg() K3ReadEeprom() failed %lu\r\n", Ul(status));
            return status;
        }
        feature = LoadBe32(nvram + PORT_FEATURE_A[port]);
        value = LoadBe16(nvram + kValueA[port]);
    } else if (port <= 3) {
        if (const u32 status = ReadManufactB(a, nvram); status != TARVI_OK) return status;
        feature = LoadBe32(nvram + PORT_FEATURE_B[port - 2]);
        value = LoadBe16(nvram + kValueB[port - 2]);
    } else {
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311LegacyXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    DecodeLegacyXbl(feature, value, p);
    return TARVI_OK;
}

// Reads the whole block and changes only this port's feature word and value, so the other port's
// settings survive the write. Unsupported ports and versions return before it.
u32 CommitXblCfgChangeForPort2and3(ADAPTER* a, TV_XBL_PARAMS* p) {
    alignas(4) u8 block[MANUF_BLOCK_SIZE] = {};
    if (const u32 status = ReadManufactB(a, block); status != TARVI_OK) return status;
    if (a->port_num != 2 && a->port_num != 3) return TARVI_NOT_SUPPORTED_NIC;
    const u32 slot = a->port_num - 2;
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "CommitXblCfgChangeForPort2and3() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    UpdatePortFeatInXblCfg(a, reinterpret_cast<u32*>(block + PORT_FEATURE_B[slot]), p);
    // High byte first, matching LoadBe16 in Get8311LegacyXblCfg: 0x1234 for port 2 puts 0x12 at
    // 0x28 and 0x34 at 0x29.
    block[kValueB[slot]] = static_cast<u8>(p->word10 >> 8);
    block[kValueB[slot] + 1] = static_cast<u8>(p->word10);
    if (const u32 status = WriteManufactB(a, block); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG,
               "CommitXblCfgChangeForPort2and3() K3WriteEeprom() return %lu, offset 0x%08lX\r\n",
               Ul(status), Ul(MANUF_B_OFFSET));
        return status;
    }
    return TARVI_OK;
}

u32 Set8311LegacyXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    if (const u32 status = Identify8311Port(a); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311LegacyXblCfg() Identify8311Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    const u32 port = a->port_num;
    if (port == 2 || port == 3) return CommitXblCfgChangeForPort2and3(a, p);
    if (port > 3) return TARVI_NOT_SUPPORTED_NIC;
    alignas(4) u8 nvram[512] = {};
    if (const u32 status = K3ReadEeprom(a, 0, nvram, 256); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311LegacyXblCfg() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311LegacyXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    UpdatePortFeatInXblCfg(a, reinterpret_cast<u32*>(nvram + PORT_FEATURE_A[port]), p);
    nvram[kValueA[port]] = static_cast<u8>(p->word10 >> 8);
    nvram[kValueA[port] + 1] = static_cast<u8>(p->word10);
    // The A offsets count from the start of the NVRAM, so the edits above go through nvram; block
    // only marks the part to seal and write. Sealing must come after the edits, or it would not
    // cover them.
    u8* block = nvram + MANUF_A_OFFSET;
    SealManufactBlock(block);
    if (const u32 status = WriteEepromVerified(a, MANUF_A_OFFSET, block, MANUF_BLOCK_SIZE);
        status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311LegacyXblCfg() K3WriteEeprom() return %lu, offset 0x%08lX\r\n",
               Ul(status), Ul(MANUF_A_OFFSET));
        return status;
    }
    return TARVI_OK;
}

u32 Get8311SwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    if (const u32 status = Identify8311Port(a); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() Identify8311Port() failed(%lu)\r\n", Ul(status));
        return status;
    }
    // Zeroed because the first load asks for words 0 to 5 only: with a revision other than 6,
    // words 6 and 9 of port 2 are decoded as 0.
    u32 w[kSbFullLoad] = {};
    if (const u32 status = SB_LoadNvram(a, w, kSbShortLoad); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    // Word 0 gives the revision, which decides whether all 19 words are needed, hence the two
    // loads.
    const u32 revision = SbRevision(w[0]);
    if (revision == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() SW selfboot revision 0 not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (revision == kSbRevisionFull) {
        if (const u32 status = SB_LoadNvram(a, w, kSbFullLoad); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() SB_LoadNvram() failed %lu\r\n", Ul(status));
            return status;
        }
    }
    const u32 port = a->port_num;
    if (port > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() unsupported port\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311SwSbXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    p->word8 = w[kSbEnableWord[port]] & 1;
    DecodeSelfbootXbl(w[kSbFeatureWord[port]], p);
    return TARVI_OK;
}

u32 Set8311SwSbXblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    if (const u32 status = Identify8311Port(a); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() Identify8311Port() failed(%lu)\r\n", Ul(status));
        return status;
    }
    std::unique_ptr<SelfbootImage> image(new (std::nothrow) SelfbootImage());
    if (image == nullptr) return TARVI_MEMALLOC;
    if (const u32 status = SB_LoadImage(a, image.get(), SB_LOAD_ALL); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() SB_LoadNvram() failed %lu\r\n", Ul(status));
        return status;
    }
    u32* w = image->word;
    if (SbRevision(w[0]) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() SW selfboot revision 0 not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    const u32 port = a->port_num;
    if (port > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() unsupported port\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Changes the image in memory only, so the version and boot_prot checks that follow can still
    // refuse with the NVRAM untouched.
    u32& enable = w[kSbEnableWord[port]];
    enable = p->word8 != 0 ? enable | 1 : enable & ~1u;
    if (!VersionKnown(p)) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (EncodeSelfbootXbl(a, p, &w[kSbFeatureWord[port]], true) != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() invalid 'boot_prot' value(%lu)\r\n",
               Ul(p->boot_prot));
        return TARVI_INVALID_PARAMETER;
    }
    // The feature word, then the word that carries the port's enable bit (port 0: the header's
    // first four words).
    struct Write {
        u32 first, count;
    };
    // Must agree with kSbEnableWord and kSbFeatureWord, or a changed word would not be stored.
    // Port 2 writes words 6 and 9; port 0 writes words 0 to 3, with its enable bit in word 3, then
    // word 4.
    const Write writes[4][2] = {{{0, 4}, {4, 1}}, {{5, 1}, {8, 1}}, {{6, 1}, {9, 1}}, {{7, 1}, {10, 1}}};
    for (const Write& wr : writes[port]) {
        // A word index becomes a byte offset: word 9 is at 36. If the second save fails, the first
        // has already been made.
        u32 offset = 4 * wr.first;
        if (const u32 status = SB_Save(a, &offset, w + wr.first, wr.count); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() SB_Save() failed %lu\r\n", Ul(status));
            return status;
        }
    }
    // Comes after the saves and works on the same image, which already holds the new words. With
    // bits 21 to 23 all zero there is no sum to renew.
    if ((w[0] & kSbChecksumBits) != 0) {
        if (const u32 status = SB_FixChkSum(a, image.get()); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Set8311SwSbXblCfg() SB_FixChkSum() failed %lu\r\n", Ul(status));
            return status;
        }
    }
    return TARVI_OK;
}

u32 Get8311XblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    u32 status = TARVI_OK;
    const char* routine = nullptr;
    // The first matching probe decides, so the order matters if more than one would match. routine
    // is kept only for the failure log.
    if (HW_SB_NvramIsSelfboot(a) != 0) {
        routine = "Get8311HwSbXblCfg";
        status = Get8311HwSbXblCfg(a, p);
    } else if (IsLegacyBootCode(a) != 0) {
        routine = "Get8311LegacyXblCfg";
        status = Get8311LegacyXblCfg(a, p);
    } else if (SB_NvramIsSelfboot(a) != 0) {
        routine = "Get8311SwSbXblCfg";
        status = Get8311SwSbXblCfg(a, p);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "Get8311XblCfg() OTP not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get8311XblCfg() %s() failed(%lu)\r\n", routine, Ul(status));
    }
    return status;
}

u32 Set8311XblCfg(ADAPTER* a, TV_XBL_PARAMS* p) {
    u32 status = TARVI_OK;
    const char* routine = nullptr;
    // The probe order has to stay the same as in Get8311XblCfg, so that settings are written where
    // they are read back from.
    if (HW_SB_NvramIsSelfboot(a) != 0) {
        routine = "Set8311HwSbXblCfg";
        status = Set8311HwSbXblCfg(a, p);
    } else if (IsLegacyBootCode(a) != 0) {
        routine = "Set8311LegacyXblCfg";
        status = Set8311LegacyXblCfg(a, p);
    } else if (SB_NvramIsSelfboot(a) != 0) {
        routine = "Set8311SwSbXblCfg";
        status = Set8311SwSbXblCfg(a, p);
    } else {
        LogMsg(TARVI_LOG_DEBUG, "Set8311XblCfg() OTP not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set8311XblCfg() %s() failed(%lu)\r\n", routine, Ul(status));
    }
    return status;
}
