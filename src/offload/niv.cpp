// Network-interface virtualisation of family 5 adapters: the NIV block, its defaults, the reader
// and the writer with its rules, and the port profile table.
#include "offload/niv.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/bytes.h"
#include "multifunction/f5_identity.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/image_types.h"
#include "offload/function_block.h"

namespace {

// The block: the version word, the port words, the function entries.
constexpr u32 kPortWords = 12;  // + 4 * (2 * path + port)
// Byte offsets from the start of the block. The last port word, path 1 port 1, lies at 12 + 4 * 3
// = 24 and ends at 28, before the entries; function 3 begins at 32 + 3 * 136 = 440.
constexpr u32 kFunctionEntry = 32;
constexpr u32 kFunctionSize = 136;
constexpr u32 kBandwidth = 4;
constexpr u32 kFlags = 8;
constexpr u32 kL2Mac = 12;
constexpr u32 kIscsiMac = 20;
constexpr u32 kFcoeMac = 28;
constexpr u32 kWwpn = 36;
constexpr u32 kWwnn = 44;
constexpr u32 kProfile = 52;
constexpr u32 kProfileWords = 20;
// In bytes: 20 words make 80, so the profile spans bytes 52 to 131 of the 136-byte entry.
constexpr u32 kProfileSize = 4 * kProfileWords;
constexpr u32 kImageLength = NIV_BLOCK_SIZE + 4;

constexpr u32 kDefaultPortWord = 0x200;
constexpr u32 kDefaultBandwidth = 25u << 16;  // bw_max 25, bw_weight 0
constexpr u32 kFlagsEnabled = 0x3;
constexpr u32 kFlagCopied = 0x2;
constexpr u32 kFlagIscsi = 0x4;
constexpr u32 kFlagFcoe = 0x8;
// These two bits of the stored flag word travel in the record as bit 0 of flags2 and bit 0 of
// flags3.
constexpr u32 kFlag8 = 1u << 8;
constexpr u32 kFlag16 = 1u << 16;
constexpr u32 kModeNiv = 0x400;
constexpr u32 kModeSingle = 0x100;
constexpr u32 kMfModeNiv = 3;  // the running mode of a chip in NIV mode

// The profile table: one of 64 profiles per port, then a word this library does not read.
constexpr u32 kProfileTable = 64 * kProfileSize;
// A port's table takes 64 * 80 = 5120 bytes, so the image is 2 * 5120 + 4 = 10244 bytes long.
constexpr u32 kProfileImageLength = 2 * kProfileTable + 4;
constexpr u32 kShmem2ProfileLow = 180;
constexpr u32 kShmem2ProfileHigh = 184;

constexpr u32 kBaseMac = 0x13C;
constexpr u32 kBaseIscsiMac = 0x144;

u8* Entry(u8* block, u32 f) { return block + kFunctionEntry + kFunctionSize * f; }
u8* PortWord(u8* block, u32 path, u32 port) { return block + kPortWords + 4 * (2 * path + port); }

// The writer's way to a usable block: find the image, read it, and fill in defaults if it has no
// addresses. The offset is handed back because the writer stores the block at the same place.
u32 ReadBlock(ADAPTER* adapter, const char* fn, const char* what, u8* block, u32* offset) {
    if (const u32 status = FindConfigImage(adapter, fn, what, IMAGE_TYPE_NIV, kImageLength, offset);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = ReadNvram(adapter, fn, *offset, block, NIV_BLOCK_SIZE);
        status != TARVI_OK) {
        return status;
    }
    return InitializeVNtagBlock(adapter, block);
}

u32 UnsupportedVersion(const char* fn) {
    LogMsg(TARVI_LOG_WARN, "%s() unsupported version\r\n", fn);
    return TARVI_UNSUPPORTED_VERSION;
}

u32 Refused(const char* text) {
    LogMsg(TARVI_LOG_WARN, "Set83620NivCfg() %s\r\n", text);
    return TARVI_INVALID_PARAMETER;
}

// A stored profile (big-endian words) as the record holds it (host-order words).
void ProfileToRecord(const u8* stored, u32* words) {
    for (u32 i = 0; i < kProfileWords; ++i) words[i] = LoadBe32(stored + 4 * i);
}

// The caller's profile stored when it differs from the stored one other than in letter case,
// compared over all its bytes; true when it was stored.
bool StoreProfile(const u32* words, u8* stored) {
    // The stored words are first brought into the record's host-order form, so that the bytes of
    // both sides line up whatever the host's byte order.
    u32 now[kProfileWords];
    ProfileToRecord(stored, now);
    const auto* a = reinterpret_cast<const unsigned char*>(words);
    const auto* b = reinterpret_cast<const unsigned char*>(now);
    bool differs = false;
    for (u32 i = 0; i < kProfileSize && !differs; ++i) {
        // The bytes are read as unsigned char because tolower is undefined for negative values
        // other than EOF, which bytes from 0x80 up could become. A change from "A" to "a" alone
        // keeps the stored profile and does not count as a change.
        differs = std::tolower(a[i]) != std::tolower(b[i]);
    }
    if (!differs) return false;
    for (u32 i = 0; i < kProfileWords; ++i) StoreBe32(stored + 4 * i, words[i]);
    return true;
}

}  // namespace

// Both base addresses are read before the block is touched, so a failed read leaves it without
// defaults. The caller has to clear the block first, because fields not set here are meant to be
// zero.
u32 InitVNTagDefault(ADAPTER* adapter, u8* block) {
    constexpr const char* fn = "InitVNTagDefault";
    u8 base[8];
    u8 iscsi[8];
    if (const u32 status = ReadNvram(adapter, fn, kBaseMac, base, sizeof base); status != TARVI_OK) {
        return status;
    }
    if (const u32 status = ReadNvram(adapter, fn, kBaseIscsiMac, iscsi, sizeof iscsi);
        status != TARVI_OK) {
        return status;
    }
    StoreBe32(block, 1);
    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < kPortsPerPath; ++port) {
            StoreBe32(PortWord(block, path, port), kDefaultPortWord);
        }
    }
    bool disabled[kFunctions];
    DisabledFunctions(adapter, disabled);
    const u32 iscsi_high = LoadBe32(iscsi);
    const u32 iscsi_low = LoadBe32(iscsi + 4);
    for (u32 f = 0; f < kFunctions; ++f) {
        u8* e = Entry(block, f);
        if (disabled[f]) {
            StoreBe32(e + kFlags, 0);
            // The bandwidth and the L2 and iSCSI addresses of a disabled function stay zero from
            // the cleared block.
            continue;
        }
        // The first uMaxPhyPorts functions also get iSCSI: with two ports, functions 0 and 1 start
        // with flags 0x7 and the others that are enabled with 0x3.
        StoreBe32(e + kFlags, kFlagsEnabled | (f < adapter->uMaxPhyPorts ? kFlagIscsi : 0));
        StoreBe32(e + kBandwidth, kDefaultBandwidth);
        // Addresses go up in steps of 2, so function 3 gets the base plus 6. The iSCSI address is
        // derived only when both words of its base are non-zero.
        MacPlus(LoadBe32(base), LoadBe32(base + 4), 2 * f, e + kL2Mac);
        if (iscsi_high != 0 && iscsi_low != 0) MacPlus(iscsi_high, iscsi_low, 2 * f, e + kIscsiMac);
    }
    // Runs after the loop above because StorageDefaults is handed the iSCSI address that loop
    // fills in.
    for (u32 f = 0; f < kFunctions; ++f) {
        u8* e = Entry(block, f);
        StorageDefaults(e + kIscsiMac, e + kFcoeMac, e + kWwpn, e + kWwnn);
    }
    return TARVI_OK;
}

// A single function with both words of its L2 address non-zero is enough to keep the whole block
// as stored. Otherwise everything is replaced by defaults, in the caller's buffer only.
u32 InitializeVNtagBlock(ADAPTER* adapter, u8* block) {
    for (u32 f = 0; f < kFunctions; ++f) {
        const u8* e = Entry(block, f);
        if (LoadBe32(e + kL2Mac) != 0 && LoadBe32(e + kL2Mac + 4) != 0) return TARVI_OK;
    }
    std::memset(block, 0, NIV_BLOCK_SIZE);
    const u32 status = InitVNTagDefault(adapter, block);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "InitializeVNtagBlock() InitVNTagDefault() failed %lu\r\n",
               Ul(status));
    }
    return status;
}

// Finishes its NVRAM reads before it writes to the record, so on a failure the caller's fields
// stay as passed in. Versions below 3 do not get feat_bit14 and version 1 does not get feat_bit12;
// the rest is filled for all three.
u32 Get83620NivCfg(ADAPTER* adapter, TV_NIV_CFG* cfg) {
    constexpr const char* fn = "Get83620NivCfg";
    if (const u32 status = IdentifyM2Port(adapter, fn); status != TARVI_OK) return status;
    CheckedRegions r;
    if (const u32 status = CheckRegions(adapter, fn, r); status != TARVI_OK) return status;
    u8 block[NIV_BLOCK_SIZE] = {};
    u32 offset = 0;
    if (const u32 status = FindConfigImage(adapter, fn, "vntag cfg", IMAGE_TYPE_NIV, kImageLength,
                                           &offset);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = ReadNvram(adapter, fn, offset, block, NIV_BLOCK_SIZE);
        status != TARVI_OK) {
        return status;
    }
    // NIV mode is judged by path 0's region for both paths; the feature bits come from the region
    // of the adapter's own path.
    u32 shared0 = 0;
    if (const u32 status = ReadNvramWord(adapter, fn, kFeatureRegionAt[0], &shared0);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = InitializeVNtagBlock(adapter, block); status != TARVI_OK) return status;
    const u32 version = cfg->version;
    if (version < 1 || version > 3) return UnsupportedVersion(fn);

    const u32 shared = r.word(kFeatureRegionAt[adapter->path_id != 0 ? 1 : 0]);
    if (version >= 3) cfg->feat_bit14 = (shared >> 14) & 1;
    if (version >= 2) cfg->feat_bit12 = (shared >> 12) & 1;
    // Bits above bit 0 stay as the caller passed them.
    cfg->niv_mode = (cfg->niv_mode & ~1u) | ((shared0 & kMfModeMask) == kModeNiv ? 1 : 0);
    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < kPortsPerPath; ++port) {
            const u32 code = LoadBe32(PortWord(block, path, port)) & 0xFF;
            // The record numbers ports the other way round from the block: path 1 port 0 is entry
            // 1 here but port word 2 in the block. Codes outside 1 to 4 are reported as 0.
            cfg->port[path + 2 * port].port_flow_ctrl = static_cast<u8>(code >= 1 && code <= 4 ? code : 0);
        }
    }
    for (u32 f = 0; f < kFunctions; ++f) {
        const u8* e = Entry(block, f);
        TV_NIV_FUNC& out = cfg->func[f];
        const u32 bandwidth = LoadBe32(e + kBandwidth);
        const u32 flags = LoadBe32(e + kFlags);
        out.bw_weight = bandwidth & 0xFFFF;
        out.bw_max = bandwidth >> 16;
        // The flag word is spread over three bytes, with bit 7 dropped: 0x00010103 gives flags 3,
        // flags2 1 and flags3 1.
        out.flags = static_cast<u8>(flags & 0x7F);
        out.flags2 = static_cast<u8>(flags >> 8);
        out.flags3 = static_cast<u8>(flags >> 16);
        MacToRecord(e + kL2Mac, out.l2_mac);
        MacToRecord(e + kIscsiMac, out.iscsi_mac);
        MacToRecord(e + kFcoeMac, out.fcoe_mac);
        std::memcpy(out.wwpn, e + kWwpn, 8);
        std::memcpy(out.wwnn, e + kWwnn, 8);
        ProfileToRecord(e + kProfile, out.profile);
    }
    return TARVI_OK;
}

// Merges the caller's settings into a buffer while checking the rules, then verifies the regions,
// applies live limits, and writes the block followed by the mode of both paths. All refusals come
// before the first write, and a new rule has to keep to that order.
u32 Set83620NivCfg(ADAPTER* adapter, TV_NIV_CFG* cfg) {
    constexpr const char* fn = "Set83620NivCfg";
    if (const u32 status = IdentifyM2Port(adapter, fn); status != TARVI_OK) return status;
    u8 block[NIV_BLOCK_SIZE] = {};
    u32 offset = 0;
    if (const u32 status = ReadBlock(adapter, fn, "nic part cfg", block, &offset);
        status != TARVI_OK) {
        return status;
    }
    const u32 version = cfg->version;
    if (version < 1 || version > 3) return UnsupportedVersion(fn);

    const bool on = (cfg->niv_mode & 1) != 0;
    const bool running = adapter->mf_mode == kMfModeNiv;
    // Starts from wanted against running mode, so the call keeps asking for a restart until the
    // adapter has changed over. Like the later comparisons it decides only the return code, not
    // whether the block is written.
    bool changed = on != running;
    StoreBe32(block, 1);
    char text[128];

    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < kPortsPerPath; ++port) {
            // Uses the record's order, path + 2 * port, while PortWord counts 2 * path + port; the
            // two must not be mixed up.
            const u8 code = cfg->port[path + 2 * port].port_flow_ctrl;
            if (!StoreFlowControl(PortWord(block, path, port), code, &changed)) {
                std::snprintf(text, sizeof text, "unknown flow control %u", code);
                return Refused(text);
            }
        }
    }

    PortTally tally;
    bool bandwidth_changed[kFunctions] = {};
    for (u32 f = 0; f < kFunctions; ++f) {
        const u32 path = FunctionPath(adapter, f);
        const u32 port = FunctionPort(adapter, f);
        const TV_NIV_FUNC& in = cfg->func[f];
        u8* e = Entry(block, f);

        const u32 old_flags = LoadBe32(e + kFlags);
        // Built on the stored flags, so bits the caller does not control are kept; only bits 1, 2,
        // 3, 8 and 16 follow the request.
        u32 flags = (old_flags & ~kFlagCopied) | (in.flags & kFlagCopied);
        if ((in.flags & kFlagIscsi) != 0 && (in.flags & kFlagFcoe) != 0) {
            std::snprintf(text, sizeof text, "both FCOE and iSCSI are enumerated %lu", Ul(f));
            return Refused(text);
        }
        if ((in.flags & kFlagIscsi) != 0) {
            ++tally.iscsi[path][port];
            flags |= kFlagIscsi;
        } else {
            flags &= ~kFlagIscsi;
        }
        if ((in.flags & kFlagFcoe) != 0) {
            ++tally.fcoe[path][port];
            flags |= kFlagFcoe;
        } else {
            flags &= ~kFlagFcoe;
        }
        // Only bit 0 of flags2 and of flags3 is taken; their other bits are ignored and the stored
        // ones remain.
        flags = (in.flags2 & 1) != 0 ? flags | kFlag8 : flags & ~kFlag8;
        flags = (in.flags3 & 1) != 0 ? flags | kFlag16 : flags & ~kFlag16;
        if (flags != old_flags) changed = true;
        StoreBe32(e + kFlags, flags);

        // Collected per port and judged by CheckPortTally after the loop, since one function's
        // weight says nothing about the port's total.
        tally.share[path][port] += in.bw_weight;
        if (in.bw_weight > 100) {
            std::snprintf(text, sizeof text, "bw_weight exceed 100, %lu", Ul(in.bw_weight));
            return Refused(text);
        }
        if (in.bw_max > 100) {
            std::snprintf(text, sizeof text, "bw_max exceed 100, %lu", Ul(in.bw_max));
            return Refused(text);
        }
        const u32 old_bandwidth = LoadBe32(e + kBandwidth);
        // The range checks above have to come first: a weight over 0xFFFF would spill into the
        // maximum's half. A maximum of 50 and a weight of 10 give 0x0032000A.
        const u32 bandwidth = (in.bw_max << 16) | in.bw_weight;
        if (bandwidth != old_bandwidth) {
            // Marks the function for the live limit below. The change also asks for a restart,
            // even when NIV is already running.
            bandwidth_changed[f] = true;
            changed = true;
        }
        StoreBe32(e + kBandwidth, bandwidth);

        if (MacFromRecord(in.l2_mac, e + kL2Mac)) changed = true;
        if (MacFromRecord(in.iscsi_mac, e + kIscsiMac)) changed = true;
        if (MacFromRecord(in.fcoe_mac, e + kFcoeMac)) changed = true;
        if (StoreChanged(in.wwpn, e + kWwpn, 8)) changed = true;
        if (StoreChanged(in.wwnn, e + kWwnn, 8)) changed = true;
        if (StoreProfile(in.profile, e + kProfile)) changed = true;
    }
    if (const u32 status = CheckPortTally(fn, tally, "bandwidth weight"); status != TARVI_OK) {
        return status;
    }
    // The regions are checked as the reader checks them: one rewritten with a fresh checksum
    // over damaged bytes would pass for valid.
    CheckedRegions r;
    if (const u32 status = CheckRegions(adapter, fn, r); status != TARVI_OK) return status;

    if (on && running) {
        for (u32 f = 0; f < kFunctions; ++f) {
            if (bandwidth_changed[f]) {
                // The cast loses nothing, as bw_max was found to be at most 100 in the loop above.
                ApplyBandwidthLimit(adapter, fn, f, static_cast<u16>(cfg->func[f].bw_max));
            }
        }
    }

    if (const u32 status = WriteSealedBlock(adapter, fn, offset, block, NIV_BLOCK_SIZE);
        status != TARVI_OK) {
        return status;
    }
    for (u32 path = 0; path < kPaths; ++path) {
        // Both paths get the same mode. Turning NIV off stores 0x100 whatever mode was there
        // before.
        if (const u32 status = WriteMfMode(adapter, fn, path, on ? kModeNiv : kModeSingle);
            status != TARVI_OK) {
            return status;
        }
    }
    const u32 result = changed ? TARVI_REBOOT_REQUIRED : TARVI_OK;
    LogMsg(TARVI_LOG_INFO, "Set83620NivCfg() return %lu\r\n", Ul(result));
    return result;
}

// Joins two sources, the port's profile table in NVRAM and two words of the chip's shared memory.
// The record is filled only after both were read and its version is found to be 1.
u32 GetNivPortProfile(ADAPTER* adapter, TV_NIV_PORT_PROFILE* profile) {
    constexpr const char* fn = "GetNivPortProfile";
    if (const u32 status = IdentifyM2Port(adapter, fn); status != TARVI_OK) return status;
    u32 offset = 0;
    if (const u32 status = FindConfigImage(adapter, fn, "vntag cfg", IMAGE_TYPE_NIV_PROFILES,
                                           kProfileImageLength, &offset);
        status != TARVI_OK) {
        return status;
    }
    // The image holds the tables of ports 0 and 1 only.
    if (u64{kProfileTable} * (u64{adapter->port_num} + 1) > kProfileImageLength) {
        // Reached from port 2 on: port 1 needs 2 * 5120 = 10240 bytes, within the image's 10244,
        // while port 2 would need 15360. The 64-bit product keeps a large port number from
        // wrapping to a small one.
        LogMsg(TARVI_LOG_WARN, "%s() no profile table for port %lu\r\n", fn, Ul(adapter->port_num));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The copy loop at the end fills 64 profiles of 20 words, so the record's array must be
    // exactly as large as the table read.
    static_assert(sizeof profile->profiles == kProfileTable);
    u8 table[kProfileTable];
    if (const u32 status =
            ReadNvram(adapter, fn, offset + kProfileTable * adapter->port_num, table, sizeof table);
        status != TARVI_OK) {
        return status;
    }
    u32 shmem2 = 0;
    if (const u32 status = GetShmemBase2(adapter, &shmem2); status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() GetShmemBase2() failed(%lu)\r\n", fn, Ul(status));
        return status;
    }
    u32 low = 0;
    u32 high = 0;
    // The second word is read only if the first read succeeded; either failure gives the same
    // code.
    if (!ReadChipWord(adapter, shmem2, kShmem2ProfileLow, &low) ||
        !ReadChipWord(adapter, shmem2, kShmem2ProfileHigh, &high)) {
        LogMsg(TARVI_LOG_WARN, "%s() ReadVtcReg() failed(%lu)\r\n", fn, Ul(TARVI_REG_READ_FAILED));
        return TARVI_REG_READ_FAILED;
    }
    if (profile->version != 1) return UnsupportedVersion(fn);
    // The word at offset 184 becomes the upper half: high 1 and low 2 give 0x0000000100000002.
    profile->shmem2_words = (u64{high} << 32) | low;
    for (u32 p = 0; p < 64; ++p) ProfileToRecord(table + kProfileSize * p, profile->profiles[p]);
    return TARVI_OK;
}
