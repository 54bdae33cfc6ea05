// Family 5 per-port NVRAM settings: boot configuration images, boot agent, DCB, function-level
// reset and storage personality. Images are exchanged whole and never logged: they can carry
// boot secrets.
#include "multifunction/f5_settings.h"

#include "frame/bytes.h"
#include "multifunction/f5_identity.h"
#include "multifunction/family_routines.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/image_types.h"

namespace {

// Bits 12 to 14 sit in the first word of a path's feature region, whichever port is addressed;
// bits 8, 10 and 11 sit in the first word of a port's own block. Each word holds several settings,
// so a setter loads it, changes its own bits and stores the whole word back.
constexpr u32 kSharedRestrict12 = 1u << 12;
constexpr u32 kSharedFlr = 1u << 13;
constexpr u32 kSharedRestrict14 = 1u << 14;
constexpr u32 kPortDcb = 1u << 8;
constexpr u32 kPersonalityShift = 10;
constexpr u32 kPersonalityMask = 0x3u << kPersonalityShift;
// The mask covers bits 26 to 29 of the word at block + 8; the two speed values are 5 and 7 within
// that field.
constexpr u32 kSpeedMask = 0x3C000000;
constexpr u32 kSpeedSfp6 = 0x14000000;
constexpr u32 kSpeedSfp8 = 0x1C000000;

// The regions of both paths as V83620RdTestNVRAM reads them, and the words of the adapter's
// path and slot in them.
struct Regions {
    // Starts at NVRAM offset 0, so NVRAM offsets index it directly.
    u8 path0[F5_REGION_BUFFER0] = {};
    // Starts at NVRAM offset F5_PATH1_AT, so that much has to be subtracted from an NVRAM offset
    // before it indexes this buffer.
    u8 path1[F5_REGION_BUFFER1] = {};

    // First byte of the path's feature region, whose checksum follows F5_FEATURE_SIZE bytes later.
    // The pointer leads into this object's buffers, so a store through it changes what is later
    // checksummed and written.
    u8* shared(u32 path) {
        return path == 0 ? path0 + F5_FEATURE0_AT : path1 + (F5_FEATURE0_AT + F5_PATH_DELTA - F5_PATH1_AT);
    }
    // The low bit of pf_id picks one of two slots: functions 0 and 2 get the first, 1 and 3 the
    // second. path_id picks the buffer, so both fields must be settled before the call.
    u8* port_block(const ADAPTER* adapter) {
        const u32 slot = (adapter->pf_id & 1) * F5_PORT_FEATURE_SIZE;
        return adapter->path_id == 0
                   ? path0 + F5_PORT_FEATURE0_AT + slot
                   : path1 + (F5_PORT_FEATURE0_AT + F5_PATH_DELTA - F5_PATH1_AT) + slot;
    }
};

// Yields 0 or 1 instead of the masked value: Bit(0x2000, kSharedFlr) is 1, not 0x2000.
u32 Bit(u32 word, u32 bit) { return (word & bit) != 0 ? 1 : 0; }
u32 WithBit(u32 word, u32 bit, bool on) { return on ? word | bit : word & ~bit; }

// Fills both buffers of r, which the accessors of Regions read from; until it succeeds they hold
// zeros or partial data. The failure is logged under the caller's name and its code passed on.
u32 RdTest(ADAPTER* adapter, Regions& r, const char* fn) {
    const u32 status = V83620RdTestNVRAM(adapter, r.path0, r.path1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620RdTestNVRAM() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

u32 Identify(ADAPTER* adapter, const char* fn) {
    const u32 status = Identify83620Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Identify83620Port() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

// Called ahead of any NVRAM access, so an M1-family chip is turned away without a read.
u32 OnlyM2AndLater(const ADAPTER* adapter, const char* fn) {
    if (!IsM1x(adapter)) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG, "%s() only M2 and later chips are supported\r\n", fn);
    return TARVI_NOT_SUPPORTED_NIC;
}

// ---- Boot configuration images ----------------------------------------------------------------

struct BootImage {
    const char* get_fn;
    const char* set_fn;
    const char* kind;  // as the length lines name it
    // Used when port_num is 0; every other port number takes type_other.
    u32 type_port0;
    u32 type_other;
};
constexpr BootImage kIscsi{"Get83620IscsiCfg", "Set83620IscsiCfg", "iSCSI", IMAGE_TYPE_I_B_CFG,
                           IMAGE_TYPE_I_B_CFG2};
constexpr BootImage kFcoe{"Get83620FcoeCfg", "Set83620FcoeCfg", "FCoE", IMAGE_TYPE_FEB_CFG,
                          IMAGE_TYPE_FEB_CFG2};

// Identification comes first because the image type is chosen from port_num just after it. offset
// and length hold a usable pair only when the answer is TARVI_OK.
u32 FindImage(ADAPTER* adapter, const BootImage& image, const char* fn, u32* offset, u32* length) {
    if (const u32 status = Identify(adapter, fn); status != TARVI_OK) return status;
    const u32 type = adapter->port_num == 0 ? image.type_port0 : image.type_other;
    const u32 status = Get83620CfgOffsetLen(adapter, type, offset, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() Get83620CfgOffsetLen() failed %lu\r\n", fn, Ul(status));
    }
    return status;
}

// Looks the image up first and only then considers the buffer, so a length query still needs a
// successful lookup. *length is capacity on entry and image size on success; a failed read leaves
// it at the caller's value.
u32 GetBootImage(ADAPTER* adapter, const BootImage& image, u8* buffer, u32* length) {
    const char* fn = image.get_fn;
    if (length == nullptr) return TARVI_INVALID_PARAMETER;
    u32 offset = 0;
    u32 image_length = 0;
    if (const u32 status = FindImage(adapter, image, fn, &offset, &image_length);
        status != TARVI_OK) {
        *length = 0;
        return status;
    }
    if (buffer != nullptr) {
        // A longer buffer is accepted: with 1000 bytes offered for an 800-byte image, 800 are read
        // and *length becomes 800.
        if (*length < image_length) {
            LogMsg(TARVI_LOG_DEBUG, "%s() buffer length %lu, %s CFG length %lu\r\n", fn,
                   Ul(*length), image.kind, Ul(image_length));
            return TARVI_BUFSHORT;
        }
        if (const u32 status = V83620ReadEeprom(adapter, offset, buffer, image_length);
            status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "%s() V83620ReadEeprom() return %lu, offset %lu\r\n", fn,
                   Ul(status), Ul(offset));
            return status;
        }
    }
    *length = image_length;
    return TARVI_OK;
}

// The null test comes before identification and lookup, so a bad call touches no hardware. The
// image is overwritten in place at the offset found; nothing is moved or resized.
u32 SetBootImage(ADAPTER* adapter, const BootImage& image, const u8* buffer, u32 length) {
    const char* fn = image.set_fn;
    if (buffer == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s() pBuf == NULL\r\n", fn);
        return TARVI_INVALID_PARAMETER;
    }
    u32 offset = 0;
    u32 image_length = 0;
    if (const u32 status = FindImage(adapter, image, fn, &offset, &image_length);
        status != TARVI_OK) {
        return status;
    }
    // Exact equality is required: a longer buffer would run into whatever follows the image, and a
    // shorter one would leave the tail of the old image behind the new bytes.
    if (length != image_length) {
        LogMsg(TARVI_LOG_DEBUG, "%s() buffer length %lu, %s CFG length %lu\r\n", fn, Ul(length),
               image.kind, Ul(image_length));
        return TARVI_INVALID_PARAMETER;
    }
    const u32 status = V83620WriteEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620WriteEeprom() return %lu, offset %lu\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

// ---- Boot agent ---------------------------------------------------------------------------------

// An SFP port without a second PHY: the only kind whose speed field means something here.
bool SingleSfp(const ADAPTER* adapter) { return IsSFPInterface(adapter) && !IsMultiPhy(adapter); }

// Fields 0 to 4 read as 1 to 5, and 5 to 7 all read as 0. FieldFromBootProt has to stay its
// counterpart: boot_prot 3 is stored as 2 and read back as 3.
u32 BootProtFromField(u32 field) {
    switch (field) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        default: return 0;
    }
}

// Zero is stored as 7, one of the fields that BootProtFromField turns back into 0. The default
// covers 1 and also every value above 5, so boot_prot 9 is stored like 1.
u32 FieldFromBootProt(u32 boot_prot) {
    switch (boot_prot) {
        case 0: return 7;
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 4;
        default: return 0;
    }
}

// Writes length bytes, which may be a whole port block as well as a single word, and logs a
// failure with the NVRAM offset under the caller's name.
u32 WriteWord(ADAPTER* adapter, u32 offset, const u8* bytes, u32 length, const char* fn) {
    const u32 status = V83620WriteEeprom(adapter, offset, bytes, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() V83620WriteEeprom() return %lu, offset 0x%08lX\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

}  // namespace

u32 Get83620IscsiCfg(ADAPTER* adapter, u8* buffer, u32* length) {
    return GetBootImage(adapter, kIscsi, buffer, length);
}

u32 Set83620IscsiCfg(ADAPTER* adapter, const u8* buffer, u32 length) {
    return SetBootImage(adapter, kIscsi, buffer, length);
}

u32 Get83620FcoeCfg(ADAPTER* adapter, u8* buffer, u32* length) {
    return GetBootImage(adapter, kFcoe, buffer, length);
}

u32 Set83620FcoeCfg(ADAPTER* adapter, const u8* buffer, u32 length) {
    return SetBootImage(adapter, kFcoe, buffer, length);
}

// Decodes three big-endian words of the port block, at offsets 0, 8 and 16, and the first word of
// the path's feature region. The NVRAM is read before the version is looked at, so a read failure
// takes precedence over an unsupported version, and either leaves params untouched.
u32 Get83620XblCfg(ADAPTER* adapter, TV_XBL_PARAMS* params) {
    Regions r;
    if (const u32 status = RdTest(adapter, r, "Get83620XblCfg"); status != TARVI_OK) return status;
    if (params->version < 1 || params->version > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620XblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    const u8* block = r.port_block(adapter);
    const u32 p0 = LoadBe32(block);
    const u32 p8 = LoadBe32(block + 8);
    const u32 p16 = LoadBe32(block + 16);
    const u32 shared = LoadBe32(r.shared(adapter->path_id));
    params->word1 = Bit(p0, 1u << 25);
    params->boot_prot = BootProtFromField(p8 & 0x7);
    params->word3 = (p8 >> 24) & 0x3;
    params->word4 = Bit(p8, 1u << 10);
    params->word5 = (p8 >> 20) & 0xF;
    params->word6 = Bit(p8, 1u << 11);
    const u32 speed = p8 & kSpeedMask;
    params->word7 = !SingleSfp(adapter) ? 0 : speed == 0 ? 8 : speed == kSpeedSfp6 ? 6 : 0;
    params->word8 = Bit(p0, 1u << 24);
    params->word9 = Bit(p16, 1u << 16);
    params->word10 = p16 & 0xFFFF;
    params->word11 = (p8 >> 3) & 0x7;
    // The record's version decides how far it is filled: version 1 gets neither restriction,
    // version 2 only word12, version 3 both. The fields left out keep the caller's values.
    if (params->version >= 2) params->word12 = Bit(shared, kSharedRestrict12);
    if (params->version == 3) params->word13 = Bit(shared, kSharedRestrict14);
    return TARVI_OK;
}

// Reads the regions, merges the caller's words into three words of the port block and hands the
// buffers to UpdatePortFeatCfg. Bits that no field covers keep their NVRAM values. word12 and
// word13 are not stored, whatever the version, because they belong to the feature region's shared
// word.
u32 Set83620XblCfg(ADAPTER* adapter, const TV_XBL_PARAMS* params) {
    Regions r;
    if (const u32 status = RdTest(adapter, r, "Set83620XblCfg"); status != TARVI_OK) return status;
    if (params->version < 1 || params->version > 3) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620XblCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    u8* block = r.port_block(adapter);
    u32 p0 = LoadBe32(block);
    u32 p8 = LoadBe32(block + 8);
    u32 p16 = LoadBe32(block + 16);
    p0 = WithBit(p0, 1u << 25, params->word1 != 0);
    p8 = (p8 & ~0x7u) | FieldFromBootProt(params->boot_prot);
    // Out-of-range values become 0 here instead of being masked: word3 of 5 is stored as 0, where
    // masking would give 1.
    p8 = (p8 & ~(0x3u << 24)) | ((params->word3 >= 1 && params->word3 <= 3 ? params->word3 : 0) << 24);
    p8 = WithBit(p8, 1u << 10, params->word4 != 0);
    // Only the low four bits count, so 0x1A is stored as 0xA; word10 and word11 are cut down to 16
    // and 3 bits in the same way.
    p8 = (p8 & ~(0xFu << 20)) | ((params->word5 & 0xF) << 20);
    p8 = WithBit(p8, 1u << 11, params->word6 != 0);
    p8 &= ~kSpeedMask;
    if (SingleSfp(adapter)) {
        if (params->word7 == 6) p8 |= kSpeedSfp6;
        if (params->word7 == 8) p8 |= kSpeedSfp8;
    }
    p0 = WithBit(p0, 1u << 24, params->word8 != 0);
    p16 = WithBit(p16, 1u << 16, params->word9 != 0);
    p16 = (p16 & ~0xFFFFu) | (params->word10 & 0xFFFF);
    p8 = (p8 & ~(0x7u << 3)) | ((params->word11 & 0x7) << 3);
    // The fields were gathered in local words; the buffer must have them before UpdatePortFeatCfg
    // computes the checksum from it.
    StoreBe32(block, p0);
    StoreBe32(block + 8, p8);
    StoreBe32(block + 16, p16);
    if (const u32 status = UpdatePortFeatCfg(adapter, r.path0, r.path1); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620XblCfg() UpdatePortFeatCfg() failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_OK;
}

// Expects the changed block already in the buffer of the adapter's path, with the rest of the
// region as V83620RdTestNVRAM read it, since the checksum is computed over the region in memory.
// pf_id and path_id must be those the block was edited under, or another slot gets written.
u32 UpdatePortFeatCfg(ADAPTER* adapter, u8* buffer0, u8* buffer1) {
    constexpr const char* fn = "UpdatePortFeatCfg";
    const u32 slot = (adapter->pf_id & 1) * F5_PORT_FEATURE_SIZE;
    const bool path1 = adapter->path_id != 0;
    const u32 delta = path1 ? F5_PATH_DELTA : 0;
    // The buffer and the NVRAM offset its first byte came from.
    u8* buffer = path1 ? buffer1 : buffer0;
    // The offsets below are NVRAM offsets; subtracting start turns them into buffer indexes. On
    // path 0 the two are equal, on path 1 they differ by F5_PATH1_AT.
    const u32 start = path1 ? F5_PATH1_AT : 0;
    const u32 region = F5_FEATURE0_AT + delta;
    const u32 crc = region + F5_FEATURE_SIZE;
    const u32 block = F5_PORT_FEATURE0_AT + delta + slot;
    // Computed before either write, so the block and the checksum sent to NVRAM come from the same
    // buffer contents.
    F5StoreRegionCrc(buffer + (region - start), F5_FEATURE_SIZE, buffer + (crc - start));
    if (const u32 status =
            WriteWord(adapter, block, buffer + (block - start), F5_PORT_FEATURE_SIZE, fn);
        status != TARVI_OK) {
        return status;
    }
    // Reached only once the block is written; a failed block write returns its code with the
    // stored checksum left alone.
    return WriteWord(adapter, crc, buffer + (crc - start), 4, fn);
}

// Checks run in the order chip, NVRAM, version, and the first to fail gives the answer.
// dcb_enabled is set only on success.
u32 GetDcbNvramCfg(ADAPTER* adapter, TV_DCB_NVRAM_CFG* config) {
    constexpr const char* fn = "GetDcbNvramCfg";
    if (const u32 status = OnlyM2AndLater(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    if (config->version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "GetDcbNvramCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    config->dcb_enabled = Bit(LoadBe32(r.port_block(adapter)), kPortDcb);
    return TARVI_OK;
}

// Writes even when the bit already has the wanted value, so each success asks for a reboot, unlike
// Set83620FLRCfg, which returns early when nothing changes.
u32 SetDcbNvramCfg(ADAPTER* adapter, const TV_DCB_NVRAM_CFG* config) {
    constexpr const char* fn = "SetDcbNvramCfg";
    if (const u32 status = OnlyM2AndLater(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    if (config->version != 1) {
        LogMsg(TARVI_LOG_DEBUG, "SetDcbNvramCfg() unsupported version\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    u8* block = r.port_block(adapter);
    // Any nonzero dcb_enabled sets the bit. The rest of the word, including the boot-agent bits 24
    // and 25 and the personality, goes back as read.
    StoreBe32(block, WithBit(LoadBe32(block), kPortDcb, config->dcb_enabled != 0));
    if (const u32 status = UpdatePortFeatCfg(adapter, r.path0, r.path1); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "SetDcbNvramCfg() UpdatePortFeatCfg() failed %lu\r\n", Ul(status));
        return status;
    }
    return TARVI_REBOOT_REQUIRED;
}

// Path 0 is read whichever path the adapter is on, as Set83620FLRCfg keeps the bit in both.
u32 Get83620FLRCfg(ADAPTER* adapter, u32* enabled) {
    constexpr const char* fn = "Get83620FLRCfg";
    if (const u32 status = OnlyM2AndLater(adapter, fn); status != TARVI_OK) return status;
    if (const u32 status = Identify(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    *enabled = Bit(LoadBe32(r.shared(0)), kSharedFlr);
    return TARVI_OK;
}

// Changes one bit in the first word of both feature regions, so it does its own writes instead of
// using UpdatePortFeatCfg, which handles a port block on a single path.
u32 Set83620FLRCfg(ADAPTER* adapter, u32 enable) {
    constexpr const char* fn = "Set83620FLRCfg";
    if (const u32 status = OnlyM2AndLater(adapter, fn); status != TARVI_OK) return status;
    if (const u32 status = Identify(adapter, fn); status != TARVI_OK) return status;
    Regions r;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    const bool on = enable != 0;
    // Only path 0 is compared. When it already matches the request, nothing is written to path 1
    // either.
    if ((Bit(LoadBe32(r.shared(0)), kSharedFlr) != 0) == on) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620FLRCfg() no change in configuraiton\r\n");
        return TARVI_OK;
    }
    for (u32 path = 0; path < 2; ++path) {
        u8* word = r.shared(path);
        StoreBe32(word, WithBit(LoadBe32(word), kSharedFlr, on));
        // The checksum covers the region that starts at this word, so it is computed after the bit
        // is stored.
        F5StoreRegionCrc(word, F5_FEATURE_SIZE, word + F5_FEATURE_SIZE);
    }
    // Path 1 first, each word before its checksum.
    struct Write {
        u32 offset;
        const u8* bytes;
    };
    // With path 0 last, a failure during the path 1 writes leaves the old bit in path 0, and the
    // comparison above does not take the change for done. Four bytes per entry are enough because
    // only the first word and the checksum differ from what was read.
    const Write writes[] = {
        {F5_FEATURE0_AT + F5_PATH_DELTA, r.shared(1)},
        {F5_FEATURE0_AT + F5_PATH_DELTA + F5_FEATURE_SIZE, r.shared(1) + F5_FEATURE_SIZE},
        {F5_FEATURE0_AT, r.shared(0)},
        {F5_FEATURE0_AT + F5_FEATURE_SIZE, r.shared(0) + F5_FEATURE_SIZE},
    };
    for (const Write& w : writes) {
        // Stops at the first failure; the entries already written stay.
        if (const u32 status = WriteWord(adapter, w.offset, w.bytes, 4, fn); status != TARVI_OK) {
            return status;
        }
    }
    return TARVI_REBOOT_REQUIRED;
}

namespace {

// The current settings of a version 3 record from the regions, read for the caller's name.
u32 ReadResCfg(ADAPTER* adapter, Regions& r, TV_RESOURCE_CONFIG* config) {
    // Also the name in the log lines when Set83620ResCfg is the caller.
    constexpr const char* fn = "Get83620ResCfg";
    if (const u32 status = Identify(adapter, fn); status != TARVI_OK) return status;
    if (const u32 status = RdTest(adapter, r, fn); status != TARVI_OK) return status;
    // Tested after the reads, so another version can still answer an identification or read code.
    // r is filled by then in either case.
    if (config->version != 3) return TARVI_OK;
    const u32 shared = LoadBe32(r.shared(adapter->path_id));
    config->prevent_bit14 = Bit(shared, kSharedRestrict14);
    config->prevent_bit12 = Bit(shared, kSharedRestrict12);
    // Shifted down to 0 to 3: a first word of 0x800 gives personality 2.
    config->personality = (LoadBe32(r.port_block(adapter)) & kPersonalityMask) >> kPersonalityShift;
    return TARVI_OK;
}

}  // namespace

u32 Get83620ResCfg(ADAPTER* adapter, TV_RESOURCE_CONFIG* config) {
    Regions r;
    return ReadResCfg(adapter, r, config);
}

// Reads the present settings into a record of its own, compares, and writes only on a difference.
// The regions read for the comparison are the same ones edited and written back, so the NVRAM is
// read once.
u32 Set83620ResCfg(ADAPTER* adapter, TV_RESOURCE_CONFIG* config) {
    Regions r;
    TV_RESOURCE_CONFIG current{};
    // Without version 3 ReadResCfg would leave the record at zero, and the comparison and the
    // restriction test would run on those zeros.
    current.version = 3;
    if (const u32 status = ReadResCfg(adapter, r, &current); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Set83620ResCfg() Get83620ResCfg() failed %lu\r\n", Ul(status));
        return status;
    }
    bool written = false;
    if (config->version == 3) {
        // Changes the caller's record, even when the request is then refused: 6 becomes 2.
        config->personality %= 4;
        // Either restriction rules out every nonzero personality, including the one already
        // stored, because this comes before the comparison. Zero is allowed under both.
        if (config->personality != 0 && (current.prevent_bit12 != 0 || current.prevent_bit14 != 0)) {
            LogMsg(TARVI_LOG_DEBUG, "Set83620ResCfg() prevent iSCSI or FCoE is set\r\n");
            return TARVI_INVALID_PARAMETER;
        }
        if (config->personality != current.personality) {
            u8* block = r.port_block(adapter);
            // The old field is cleared before the new value is merged; going from 1 to 2 by OR
            // alone would leave 3.
            StoreBe32(block, (LoadBe32(block) & ~kPersonalityMask) |
                                 (config->personality << kPersonalityShift));
            if (const u32 status = UpdatePortFeatCfg(adapter, r.path0, r.path1);
                status != TARVI_OK) {
                LogMsg(TARVI_LOG_DEBUG, "Set83620ResCfg() UpdatePortFeatCfg() failed %lu\r\n",
                       Ul(status));
                return status;
            }
            written = true;
        }
    }
    if (!written) return TARVI_OK;
    LogMsg(TARVI_LOG_DEBUG, "Set83620ResCfg() return TARVI_REBOOT_REQUIRED\r\n");
    return TARVI_REBOOT_REQUIRED;
}
