// NIC partitioning of family 5 adapters: the partition block, its defaults, the reader and the
// writer with its rules.
#include "offload/nic_part.h"

#include <cstdio>
#include <cstring>

#include "frame/bytes.h"
#include "multifunction/f5_identity.h"
#include "multifunction/f5_nvram.h"
#include "multifunction/image_types.h"
#include "offload/function_block.h"
#include "offload/sriov.h"

namespace {

// The block: the header word, the port records, the function records.
constexpr u32 kPortRecord = 4;  // + 24 * path + 12 * port
// Byte offsets from the start of the block: the header takes 4 bytes and the port records of two
// paths 2 * 24, which gives 52. Function 3, for example, begins at 52 + 3 * 48 = 196.
constexpr u32 kFunctionRecord = 52;
constexpr u32 kFunctionSize = 48;
// Offsets inside a function record. The addresses and names take 8 bytes apiece, so the first one
// at 4 and the fifth at 36 lead up to the allocation word at 44, which ends the 48-byte record.
constexpr u32 kL2Mac = 4;
constexpr u32 kIscsiMac = 12;
constexpr u32 kFcoeMac = 20;
constexpr u32 kWwpn = 28;
constexpr u32 kWwnn = 36;
constexpr u32 kAllocation = 44;
constexpr u32 kImageLength = NIC_PART_BLOCK_SIZE + 4;

constexpr u32 kHeaderDefaults = 0x101;
constexpr u32 kHeaderWritten = 0x100;
// This first word of a record has max_bw in bits 16 to 31, min_bw in bits 8 to 15 and the flags in
// the low byte. Flag bit 2 is kFlagIscsi, so a default function starts with iSCSI on.
constexpr u32 kFunctionDefaults = 0x00640007;  // max_bw 100, min_bw 0, flags 0, 1 and 2
constexpr u32 kDefaultAllocation = 16;
// Taken over from the caller as it stands; unlike the two storage flags it is not counted per
// port.
constexpr u32 kFlagCopied = 0x2;
constexpr u32 kFlagIscsi = 0x4;
constexpr u32 kFlagFcoe = 0x8;
constexpr u32 kFlagStorage = kFlagIscsi | kFlagFcoe;

// NVRAM words outside the block.
constexpr u32 kBaseMac = 0x2B4;
constexpr u32 kBaseMacFallback = 0x13C;
constexpr u32 kBaseIscsiMac = 0x144;
constexpr u32 kPortFeatureWord[kPaths] = {1140, 2908};  // + 116 * port
constexpr u32 kPortFeatureStride = 116;
// Offsets inside a manufacturing region; kManufRegionAt of the path has to be added to get an
// NVRAM address.
constexpr u32 kManufSriovWord = 20;
constexpr u32 kManufSubtypeWord = 28;
constexpr u32 kSriovEnable = 1u << 30;
constexpr u32 kSubtypeMask = 0xF00;

constexpr u32 kModePartitioned = 0x300;
constexpr u32 kModePartitioned2 = 0x700;
constexpr u32 kModeSingle = 0x100;

u8* Function(u8* block, u32 f) { return block + kFunctionRecord + kFunctionSize * f; }
u8* PortWord(u8* block, u32 path, u32 port) { return block + kPortRecord + 24 * path + 12 * port; }

// Tells the mode the adapter runs in now, which can differ from the mode stored in NVRAM until a
// restart.
bool RunsPartitioned(const ADAPTER* adapter) {
    return adapter->mf_mode == 1 || adapter->mf_mode == 2;
}

// The block of the adapter's image in its working form, and where the image lies.
u32 ReadBlock(ADAPTER* adapter, const char* fn, u8* block, u32* offset) {
    if (const u32 status = FindConfigImage(adapter, fn, "nic part cfg", IMAGE_TYPE_NIC_PRTION,
                                           kImageLength, offset);
        status != TARVI_OK) {
        return status;
    }
    if (const u32 status = ReadNvram(adapter, fn, *offset, block, NIC_PART_BLOCK_SIZE);
        status != TARVI_OK) {
        return status;
    }
    // Defaults go into the buffer only. The reader reports them while the image stays as it was;
    // the writer stores them together with the caller's settings.
    const u32 status = InitializeNicPartBlock(adapter, block);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() InitializeNicPartBlock() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

// The rule checks that end here run while the new settings are still only in the buffer, so a
// refusal leaves NVRAM unchanged.
u32 Refused(const char* text) {
    LogMsg(TARVI_LOG_WARN, "Set83620NicPartCfg() %s\r\n", text);
    return TARVI_INVALID_PARAMETER;
}

}  // namespace

u32 InitializeNicPartCfg(ADAPTER* adapter, u8* block) {
    constexpr const char* fn = "InitializeNicPartCfg";
    u8 base[8];
    if (const u32 status = ReadNvram(adapter, fn, kBaseMac, base, sizeof base); status != TARVI_OK) {
        return status;
    }
    // A low word of 0 or all ones counts as no address, and the pair at the fallback offset then
    // replaces both words.
    if (const u32 low = LoadBe32(base + 4); low == 0 || low == 0xFFFFFFFF) {
        if (const u32 status = ReadNvram(adapter, fn, kBaseMacFallback, base, sizeof base);
            status != TARVI_OK) {
            return status;
        }
    }
    u8 iscsi[8];
    if (const u32 status = ReadNvram(adapter, fn, kBaseIscsiMac, iscsi, sizeof iscsi);
        status != TARVI_OK) {
        return status;
    }
    // The block has to be zeroed by now: the port words below are ORed into, and a disabled
    // function's address fields are skipped, so old bytes would show through.
    StoreBe32(block, kHeaderDefaults);

    bool disabled[kFunctions];
    DisabledFunctions(adapter, disabled);

    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < kPortsPerPath; ++port) {
            u32 feature = 0;
            if (const u32 status = ReadNvramWord(
                    adapter, fn, kPortFeatureWord[path] + kPortFeatureStride * port, &feature);
                status != TARVI_OK) {
                return status;
            }
            u8* word = PortWord(block, path, port);
            // Bits 8 to 10 of the feature word become the low three bits of the port word: a
            // feature word of 0x300 gives flow control code 3.
            StoreBe32(word, LoadBe32(word) | ((feature >> 8) & 0x7));
        }
    }

    const u32 base_high = LoadBe32(base);
    const u32 base_low = LoadBe32(base + 4);
    const u32 iscsi_high = LoadBe32(iscsi);
    const u32 iscsi_low = LoadBe32(iscsi + 4);
    for (u32 f = 0; f < kFunctions; ++f) {
        u8* rec = Function(block, f);
        if (disabled[f]) {
            StoreBe32(rec, 0);
            StoreBe32(rec + kAllocation, 0);
        } else {
            StoreBe32(rec, kFunctionDefaults);
            StoreBe32(rec + kAllocation, kDefaultAllocation);
            // Function f gets the base address plus 2 * f, so function 3 lies 6 above the base.
            // The iSCSI address follows the same steps, but only when both words of its base are
            // non-zero; otherwise the field stays zero.
            MacPlus(base_high, base_low, 2 * f, rec + kL2Mac);
            if (iscsi_high != 0 && iscsi_low != 0) MacPlus(iscsi_high, iscsi_low, 2 * f, rec + kIscsiMac);
        }
    }
    // A loop of its own, after the iSCSI addresses are in place, because StorageDefaults is handed
    // that field. It also runs for disabled functions, whose iSCSI field is still zero.
    for (u32 f = 0; f < kFunctions; ++f) {
        u8* rec = Function(block, f);
        StorageDefaults(rec + kIscsiMac, rec + kFcoeMac, rec + kWwpn, rec + kWwnn);
    }
    return TARVI_OK;
}

// One pass sorts the block into three cases: without any L2 address it is wiped and rebuilt, with
// an address but no VF allocation only the allocation words are filled, and otherwise it stays as
// read. A single function with a value is enough to count for the whole block.
u32 InitializeNicPartBlock(ADAPTER* adapter, u8* block) {
    bool data = false;
    bool allocated = false;
    for (u32 f = 0; f < kFunctions; ++f) {
        const u8* rec = Function(block, f);
        if (LoadBe32(rec + kL2Mac) != 0 && LoadBe32(rec + kL2Mac + 4) != 0) data = true;
        if (LoadBe32(rec + kAllocation) != 0) allocated = true;
    }
    if (!data) {
        // Stored port words, bandwidths and storage names go as well. InitializeNicPartCfg depends
        // on this clearing.
        std::memset(block, 0, NIC_PART_BLOCK_SIZE);
        return InitializeNicPartCfg(adapter, block);
    }
    if (allocated) return TARVI_OK;
    // The gigabit functions of the 10G/1G device get no VFs of their own.
    const bool ten_one = SriovClassOf(adapter) == SriovClass::TenGigOneGig;
    for (u32 f = 0; f < kFunctions; ++f) {
        const bool none = ten_one && (f == 2 || f == 3 || f == 6 || f == 7);
        // Sixteen for all eight functions makes 128, which is exactly the writer's limit of 64 per
        // path when they are split evenly over two paths. On the 10G/1G device functions 0, 1, 4
        // and 5 get 16 and the others 0.
        StoreBe32(Function(block, f) + kAllocation, none ? 0 : kDefaultAllocation);
    }
    return TARVI_OK;
}

// Does all its NVRAM reads before it touches the record, so a failed read leaves the caller's
// fields as they were and is reported ahead of an unsupported version. The version then decides
// which fields are filled: version 3, for instance, gets feat_bit12, the storage names and the
// second ports, but no pf_allocation, and a caller's older, shorter view is not written beyond its
// version.
u32 Get83620NicPartCfg(ADAPTER* adapter, TV_NIC_PART_CFG* cfg) {
    constexpr const char* fn = "Get83620NicPartCfg";
    if (const u32 status = IdentifyM2Port(adapter, fn); status != TARVI_OK) return status;
    CheckedRegions r;
    if (const u32 status = CheckRegions(adapter, fn, r); status != TARVI_OK) return status;
    u8 block[NIC_PART_BLOCK_SIZE] = {};
    u32 offset = 0;
    if (const u32 status = ReadBlock(adapter, fn, block, &offset); status != TARVI_OK) {
        return status;
    }
    // The multi-function mode is taken from the region of path 0 whichever path the adapter is on,
    // while the feature bits further down come from the adapter's own path.
    u32 shared0 = 0;
    if (const u32 status = ReadNvramWord(adapter, fn, kFeatureRegionAt[0], &shared0);
        status != TARVI_OK) {
        return status;
    }
    const u32 version = cfg->version;
    if (version < 1 || version > 5) {
        LogMsg(TARVI_LOG_WARN, "%s() unsupported version\r\n", fn);
        return TARVI_UNSUPPORTED_VERSION;
    }
    const u32 shared = r.word(kFeatureRegionAt[adapter->path_id != 0 ? 1 : 0]);
    if (version >= 5) cfg->feat_bit14 = (shared >> 14) & 1;
    if (version >= 4) {
        cfg->sriov_supported = static_cast<u32>(IsSriovSupported(adapter));
        cfg->sriov_enabled = (r.word(kManufRegionAt[0] + kManufSriovWord) & kSriovEnable) != 0 ? 1 : 0;
        for (u32 f = 0; f < kFunctions; ++f) {
            cfg->func[f].pf_allocation = LoadBe32(Function(block, f) + kAllocation);
        }
    }
    if (version >= 3) cfg->feat_bit12 = (shared >> 12) & 1;
    if (version >= 2) {
        for (u32 f = 0; f < kFunctions; ++f) {
            const u8* rec = Function(block, f);
            MacToRecord(rec + kFcoeMac, cfg->func[f].fcoe_mac);
            std::memcpy(cfg->func[f].wwpn, rec + kWwpn, 8);
            std::memcpy(cfg->func[f].wwnn, rec + kWwnn, 8);
        }
    }
    const u32 mode = shared0 & kMfModeMask;
    const u32 subtype = (r.word(kManufRegionAt[0] + kManufSubtypeWord) >> 8) & 0xF;
    u32 bits = 0;
    // Mode 0x300 reads as 1 whatever the subtype is. Mode 0x700 needs the subtype to tell 2
    // (subtype 0) from 3 (subtype 1); any other combination reads as 0, not partitioned.
    if (mode == kModePartitioned) {
        bits = 0x1;
    } else if (mode == kModePartitioned2 && subtype == 0) {
        bits = 0x2;
    } else if (mode == kModePartitioned2 && subtype == 1) {
        bits = 0x3;
    }
    // Only the low two bits are replaced; the caller's other bits stay as passed in.
    cfg->nic_part_mode = (cfg->nic_part_mode & ~0x3u) | bits;
    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < (version >= 3 ? 2u : 1u); ++port) {
            const u32 code = LoadBe32(PortWord(block, path, port)) & 0xFF;
            TV_NIC_PART_PORT& entry = port == 0 ? cfg->port0[path] : cfg->port1[path];
            // Codes outside 1 to 4 are reported as 0, so a stored 7 reads as 0. Below version 3
            // port1 is left alone.
            entry.port_flow_ctrl = static_cast<u8>(code >= 1 && code <= 4 ? code : 0);
        }
    }
    for (u32 f = 0; f < kFunctions; ++f) {
        const u8* rec = Function(block, f);
        const u32 word0 = LoadBe32(rec);
        TV_NIC_PART_FUNC& e = cfg->func[f];
        // The upper four flag bits of the caller's byte are kept. A stored word of 0x00640007
        // gives flags 7 in the low half, min_bw 0 and max_bw 100.
        e.flags = static_cast<u8>((e.flags & 0xF0) | (word0 & 0xF));
        e.min_bw = static_cast<u8>(word0 >> 8);
        e.max_bw = static_cast<u16>(word0 >> 16);
        MacToRecord(rec + kL2Mac, e.l2_mac);
        MacToRecord(rec + kIscsiMac, e.iscsi_mac);
    }
    return TARVI_OK;
}

// Works in stages: the block is read into a buffer, the caller's settings are checked and merged
// there, the regions are verified, and only then are limits applied and NVRAM written, first the
// block and then the mode and manufacturing words of both paths. A new rule belongs before the
// first write, because writes already made stay when a later one fails.
u32 Set83620NicPartCfg(ADAPTER* adapter, TV_NIC_PART_CFG* cfg) {
    constexpr const char* fn = "Set83620NicPartCfg";
    if (const u32 status = IdentifyM2Port(adapter, fn); status != TARVI_OK) return status;
    u8 block[NIC_PART_BLOCK_SIZE] = {};
    u32 offset = 0;
    if (const u32 status = ReadBlock(adapter, fn, block, &offset); status != TARVI_OK) {
        return status;
    }
    const u32 version = cfg->version;
    if (version < 1 || version > 5) {
        LogMsg(TARVI_LOG_WARN, "%s() unsupported version\r\n", fn);
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Only picks the return code at the end; the block and the regions are written whether or not
    // anything differed.
    bool changed = false;
    char text[128];

    if (version >= 4) {
        u32 path_sum[kPaths] = {};
        for (u32 f = 0; f < kFunctions; ++f) {
            // Only the low byte counts as the allocation; the checks below leave 0, 8, 16 and so
            // on up to 64.
            const u32 v = cfg->func[f].pf_allocation & 0xFF;
            if (v > 64) {
                std::snprintf(text, sizeof text, "'pf_allocation' in func(%lu) is (%lu) and > 64",
                              Ul(f), Ul(v));
                return Refused(text);
            }
            if (v % 8 != 0) {
                std::snprintf(text, sizeof text,
                              "'pf_allocation' in func(%lu) is (%lu) and not modulo 8", Ul(f), Ul(v));
                return Refused(text);
            }
            // A function with iSCSI or FCoE on may not have VFs, so its allocation has to be 0.
            if (v != 0 && (cfg->func[f].flags & kFlagStorage) != 0) {
                std::snprintf(text, sizeof text,
                              "'pf_allocation' in func(%lu) (with storage) is (%lu) and not 0",
                              Ul(f), Ul(v));
                return Refused(text);
            }
            path_sum[FunctionPath(adapter, f)] += v;
            u8* word = Function(block, f) + kAllocation;
            const u32 stored = LoadBe32(word);
            if ((stored & 0xFF) != v) changed = true;
            // The upper 24 bits of the stored word are kept.
            StoreBe32(word, (stored & ~0xFFu) | v);
        }
        for (u32 path = 0; path < kPaths; ++path) {
            // Can be judged only after all functions are added up. Four functions with 16 make 64
            // and pass; raising one of them to 24 makes 72 and is refused.
            if (path_sum[path] > 64) {
                std::snprintf(text, sizeof text, "'pf_allocation' on path (%lu) > 64", Ul(path));
                return Refused(text);
            }
        }
    }
    if (version >= 2) {
        for (u32 f = 0; f < kFunctions; ++f) {
            u8* rec = Function(block, f);
            const TV_NIC_PART_FUNC& e = cfg->func[f];
            // The helpers store the value and also tell whether it differed. They stand in
            // separate statements because joining them with || would skip the stores after the
            // first difference.
            if (MacFromRecord(e.fcoe_mac, rec + kFcoeMac)) changed = true;
            if (StoreChanged(e.wwpn, rec + kWwpn, 8)) changed = true;
            if (StoreChanged(e.wwnn, rec + kWwnn, 8)) changed = true;
        }
    }
    const bool enabled = (cfg->nic_part_mode & 0x3) != 0;
    const bool running = RunsPartitioned(adapter);
    // Compared with the running mode, not the stored one, so a repeated call still asks for a
    // restart as long as the adapter has not changed over.
    if (enabled != running) changed = true;
    StoreBe32(block, LoadBe32(block) | kHeaderWritten);

    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < (version >= 3 ? 2u : 1u); ++port) {
            const u8 code = port == 0 ? cfg->port0[path].port_flow_ctrl : cfg->port1[path].port_flow_ctrl;
            // Versions 1 and 2 carry no second port, so its stored word is left as it is.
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
        const TV_NIC_PART_FUNC& e = cfg->func[f];
        u8* rec = Function(block, f);
        const u32 old = LoadBe32(rec);
        // Starts from the stored word so that flag bits the caller does not control, such as bit
        // 0, survive.
        u32 word = (old & ~kFlagCopied) | (e.flags & kFlagCopied);
        // With bit 1 of the mode set, storage flags are accepted on functions 2 and 3 alone.
        if ((cfg->nic_part_mode & 0x2) != 0 && f != 2 && f != 3 && (e.flags & kFlagStorage) != 0) {
            return Refused("Only Function 2 and 3 Can be configured to be StorageFunctions ");
        }
        // Compared with the whole mask, because a function may have one storage protocol but not
        // both.
        if ((e.flags & kFlagStorage) == kFlagStorage) {
            std::snprintf(text, sizeof text, "both FCOE and iSCSI are enumerated %lu", Ul(f));
            return Refused(text);
        }
        if ((e.flags & kFlagIscsi) != 0) {
            ++tally.iscsi[path][port];
            word |= kFlagIscsi;
        } else {
            word &= ~kFlagIscsi;
        }
        if ((e.flags & kFlagFcoe) != 0) {
            ++tally.fcoe[path][port];
            word |= kFlagFcoe;
        } else {
            word &= ~kFlagFcoe;
        }
        // Shares are only summed here; the limits per port are judged by CheckPortTally after the
        // loop, when all functions of a port are in.
        tally.share[path][port] += e.min_bw;
        if (e.min_bw > 100) {
            std::snprintf(text, sizeof text, "min_bw exceed 100, %u", e.min_bw);
            return Refused(text);
        }
        if (e.max_bw > 100) {
            std::snprintf(text, sizeof text, "max_bw exceed 100, %u", e.max_bw);
            return Refused(text);
        }
        // Has to be noted before the new word overwrites the old one. It selects the functions
        // whose limit is applied live further down.
        if (e.min_bw != ((old >> 8) & 0xFF) || e.max_bw != (old >> 16)) bandwidth_changed[f] = true;
        word = (word & 0xFF) | (u32{e.min_bw} << 8) | (u32{e.max_bw} << 16);
        // A partitioned port takes new bandwidths at once; only its flags wait for a restart.
        const u32 compared = enabled && running ? 0xFF : 0xFFFFFFFF;
        // Example: the stored word 0x00640007 with a new max_bw of 50 becomes 0x00320007. On a
        // running partitioned port only the low bytes are compared, 07 with 07, so no restart is
        // asked for; otherwise the whole words differ and one is.
        if ((word & compared) != (old & compared)) changed = true;
        StoreBe32(rec, word);
        if (MacFromRecord(e.l2_mac, rec + kL2Mac)) changed = true;
        if (MacFromRecord(e.iscsi_mac, rec + kIscsiMac)) changed = true;
    }
    if (const u32 status = CheckPortTally(fn, tally, "relative bandwidth"); status != TARVI_OK) {
        return status;
    }
    // The regions are checked as the reader checks them: one rewritten with a fresh checksum
    // over damaged bytes would pass for valid.
    CheckedRegions r;
    if (const u32 status = CheckRegions(adapter, fn, r); status != TARVI_OK) return status;

    // Comes after all rule and region checks, so a refused request never alters a live limit. Only
    // max_bw is applied here; min_bw reaches the block alone.
    if (enabled && running) {
        for (u32 f = 0; f < kFunctions; ++f) {
            if (bandwidth_changed[f]) ApplyBandwidthLimit(adapter, fn, f, cfg->func[f].max_bw);
        }
    }

    if (const u32 status = WriteSealedBlock(adapter, fn, offset, block, NIC_PART_BLOCK_SIZE);
        status != TARVI_OK) {
        return status;
    }

    // A requested 1 is stored as 0x300 and a 2 as 0x700 with the subtype cleared, which the reader
    // turns back into 1 and 2. A 0 is stored as 0x100, which it reports as not partitioned.
    const u32 mode = (cfg->nic_part_mode & 0x1) != 0   ? kModePartitioned
                     : (cfg->nic_part_mode & 0x2) != 0 ? kModePartitioned2
                                                       : kModeSingle;
    const bool subtype1 = (cfg->nic_part_mode & 0x3) == 0x1;
    for (u32 path = 0; path < kPaths; ++path) {
        if (const u32 status = WriteMfMode(adapter, fn, path, mode); status != TARVI_OK) {
            return status;
        }
        u8 manuf[kManufRegion];
        const u32 at = kManufRegionAt[path];
        // The region is read whole because its checksum covers all of it: two words are changed in
        // the copy and the rest goes back as it was.
        if (const u32 status = ReadNvram(adapter, fn, at, manuf, sizeof manuf); status != TARVI_OK) {
            return status;
        }
        // Versions 1 to 3 carry no SR-IOV word: the stored bit stays.
        if (version >= 4) {
            const u32 word = LoadBe32(manuf + kManufSriovWord);
            StoreBe32(manuf + kManufSriovWord,
                      cfg->sriov_enabled != 0 ? word | kSriovEnable : word & ~kSriovEnable);
        }
        const u32 word = LoadBe32(manuf + kManufSubtypeWord) & ~kSubtypeMask;
        // Bits 8 to 11 hold the subtype, so 0x100 stands for subtype 1.
        StoreBe32(manuf + kManufSubtypeWord, subtype1 ? word | 0x100 : word);
        // Has to follow the last change to the region, since the checksum is computed over the
        // edited bytes and stored right behind them.
        F5StoreRegionCrc(manuf, F5_MANUF_SIZE, manuf + F5_MANUF_SIZE);
        if (const u32 status = WriteNvram(adapter, fn, at, manuf, sizeof manuf); status != TARVI_OK) {
            return status;
        }
    }
    const u32 result = changed ? TARVI_REBOOT_REQUIRED : TARVI_OK;
    LogMsg(TARVI_LOG_INFO, "Set83620NicPartCfg() return %lu\r\n", Ul(result));
    return result;
}
