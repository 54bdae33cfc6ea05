// The shared memory of a family 5 chip: link mailboxes, device information, the
// multi-function configuration and the addresses of a function.
#include "multifunction/f5_shmem.h"

#include <cstdio>
#include <cstring>

#include "access/regs.h"
#include "access/request.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/hostcmd.h"
#include "multifunction/f5_identity.h"
#include "multifunction/family_routines.h"
#include "multifunction/f5_nvram.h"
#include "nvram/eeprom.h"

namespace {

// The comparison is a strict greater-than, so a kernel that reports exactly this value skips
// ethtool and takes the address from shared memory or NVRAM.
constexpr int kKernel2613 = 26013;
// Compared only after the word is masked to its low half; a field with this value counts as not
// configured.
constexpr u32 kInvalid16 = 0xFFFF;
// An entry with a larger tag, 0xFFFF among them, does not count in get_vnics_per_port.
constexpr u32 kMaxOuterTag = 4095;
// Keeps bits 8 to 10 in place, so the case values in get_mf_mode are written unshifted.
constexpr u32 kModeMask = 0x700;

// Reads count words from base + offset into words; answers how many arrived before the first
// failure.
u32 ReadWords(ADAPTER* adapter, u32 base, u32 offset, u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        // The words before the failed one stay in the buffer. Callers that need the whole block
        // must compare the answer with count.
        if (!ReadChipWord(adapter, base, offset + 4 * i, &words[i])) return i;
    }
    return count;
}

// The eight bytes of two words, each high byte first.
void PutWordPair(u8 (&out)[8], u32 upper, u32 lower) {
    // A MAC address therefore fills bytes 2 to 7: upper 0x00000010 and lower 0x18ABCDEF give 00 00
    // 00 10 18 AB CD EF.
    StoreBe32(out, upper);
    StoreBe32(out + 4, lower);
}

void LogBytes(const char* what, const u8 (&b)[8]) {
    LogMsg(TARVI_LOG_DEBUG, "%s: %02x %02x %02x %02x %02x %02x %02x %02x\n", what, b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7]);
}

// Reads exactly six bytes from mac and writes twelve upper-case digits without separators, for
// example 001018ABCDEF.
void SetPermanentMac(ADAPTER* adapter, const u8* mac) {
    std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                  "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The address of func_mf_config[0] as get_mf_mode and get_num_vf_vc find it: shmem2 (unless
// M1x) for mf_cfg_addr and its size, then the shared memory. False when the shared-memory base
// cannot be read.
struct MfArea {
    u32 shmem = 0;
    u32 func_cfg = 0;  // func_mf_config[0]
    // Follows from how much of shmem2 could be read; get_mf_mode accepts NPAR-SD mode only when it
    // is true.
    bool vntag_niv = false;
};

void ReadShmem2(ADAPTER* adapter, u32& mf_cfg_addr, bool& vntag_niv) {
    // Both results are cleared first, so each early return below means no address and no
    // vntag_niv, and LocateMfArea keeps the address it computes from shmem.
    mf_cfg_addr = 0;
    vntag_niv = false;
    if (IsM1x(adapter)) return;
    // Even functions find their shmem2 base in CR_0, odd ones in CR_1.
    const u32 reg = (adapter->pci_function & 1) != 0 ? MISC_REG_GENERIC_CR_1 : MISC_REG_GENERIC_CR_0;
    u32 base = 0;
    if (ReadVtcReg(adapter, reg, &base) == 0 || base == 0) return;
    u32 words[F5_SHMEM2_READ_LIMIT / 4] = {};
    if (!ReadChipWord(adapter, base, 0, &words[0])) return;
    // Word 0 holds the size in bytes. The limit keeps the loop inside words: a size of 400 is cut
    // to 340, which is 85 words, while a size of 130 gives 32 words because the division drops the
    // rest.
    const u32 size = words[0] < F5_SHMEM2_READ_LIMIT ? words[0] : F5_SHMEM2_READ_LIMIT;
    // Word 0 has already arrived, so the count starts at one even when the size it gives is
    // smaller than a word.
    u32 read = 1;
    while (read < size / 4 && ReadChipWord(adapter, base, 4 * read, &words[read])) ++read;
    // Counts what really arrived, not what the size word promised, so a read failure has the same
    // effect as a smaller area.
    const u32 bytes = 4 * read;
    // The address is word 4, so at least five words must have arrived; a stored zero counts as no
    // address.
    if (bytes > F5_SHMEM2_MF_CFG_ADDR && words[F5_SHMEM2_MF_CFG_ADDR / 4] != 0) {
        mf_cfg_addr = words[F5_SHMEM2_MF_CFG_ADDR / 4];
    }
    // bytes is a multiple of four, so this needs at least 120 bytes, or 30 words.
    vntag_niv = bytes > 116;
}

bool LocateMfArea(ADAPTER* adapter, MfArea& area, u32* feature) {
    u32 mf_cfg_addr = 0;
    ReadShmem2(adapter, mf_cfg_addr, area.vntag_niv);
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &area.shmem) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Error in reading MISC_REGISTERS_SHARED_MEM_ADDR\n");
        return false;
    }
    u32 word = 0;
    // A failure here does not end the lookup, since the area's address depends only on the
    // shared-memory base and shmem2; the feature word is then handed out as 0.
    if (!ReadChipWord(adapter, area.shmem, F5_SHMEM_FEATURE_CFG, &word)) {
        LogMsg(TARVI_LOG_DEBUG, "Error in reading the shared feature configuration\n");
        word = 0;
    }
    if (feature != nullptr) *feature = word;
    // The distance depends on the chip. With F5_SHMEM_MF_CFG and F5_MF_FUNC_CFG added,
    // func_mf_config[0] lies at shmem + 1792 on M1, + 2056 on M1_5 and + 1880 on the others.
    const u32 delta = IsM1(adapter) ? 44 : IsM1_5(adapter) ? 308 : 132;
    u32 mf_base = area.shmem + F5_SHMEM_MF_CFG + delta;
    // An address published in shmem2 replaces the computed one.
    if (!IsM1x(adapter) && mf_cfg_addr != 0) mf_base = mf_cfg_addr;
    area.func_cfg = mf_base + F5_MF_FUNC_CFG;
    return true;
}

// func_mf_config[function] into mf; false (logged) unless all six words arrive.
bool ReadFuncConfig(ADAPTER* adapter, u32 func_cfg, u32 function, u32 (&mf)[F5_MF_FUNC_CFG_WORDS]) {
    // Each entry takes 24 bytes, so that of function 3 starts 72 bytes after func_cfg.
    const u32 offset = 4 * F5_MF_FUNC_CFG_WORDS * function;
    if (ReadWords(adapter, func_cfg, offset, mf, F5_MF_FUNC_CFG_WORDS) == F5_MF_FUNC_CFG_WORDS) {
        return true;
    }
    LogMsg(TARVI_LOG_DEBUG, "uOffset = 0x%x, did not read all the data required...\n",
           func_cfg + offset);
    return false;
}

}  // namespace

u32 LinkSpeedMbps(u32 link_status) {
    if ((link_status & 1) == 0) return 0;
    // The mask leaves the speed code in bits 1 to 4, which is why the cases are even. A status of
    // 0x0F has the link bit set and code 14, giving 1000.
    switch (link_status & 0x1E) {
        case 2:
        case 4: return 10;
        case 6:
        case 8:
        case 10: return 100;
        case 12:
        case 14: return 1000;
        case 16:
        case 18: return 2500;
        case 20: return 10000;
        case 22: return 20000;
        default: return 0;
    }
}

u32 get_port_link_status(ADAPTER* adapter, u32 (&mailbox)[4], u32 port) {
    u32 shmem = 0;
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &shmem) == 0) {
        return TARVI_REG_READ_FAILED;
    }
    // The mailboxes lie one after another, so that of port 1 starts at 1636 + 16 = 1652.
    const u32 offset = F5_SHMEM_LINK_MAILBOX + 16 * port;
    return ReadWords(adapter, shmem, offset, mailbox, 4) == 4 ? TARVI_OK : TARVI_REG_READ_FAILED;
}

u32 get_shmem_dev_info(ADAPTER* adapter, u32 (&block)[F5_SHMEM_DEV_INFO_SIZE / 4]) {
    u32 shmem = 0;
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &shmem) == 0) {
        return TARVI_REG_READ_FAILED;
    }
    constexpr u32 kWords = F5_SHMEM_DEV_INFO_SIZE / 4;
    // block[i] is the word at shared-memory offset 8 + 4 * i; the indexes that Get83620PermMacAddr
    // uses count from there.
    return ReadWords(adapter, shmem, F5_SHMEM_DEV_INFO, block, kWords) == kWords
               ? TARVI_OK
               : TARVI_REG_READ_FAILED;
}

void get_mf_mode(ADAPTER* adapter, u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                 u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]) {
    // Set before anything can fail, so a failed read or an illegal configuration leaves
    // single-function mode.
    adapter->mf_mode = MF_MODE_SINGLE;
    MfArea area;
    u32 feature = 0;
    const u32 function = adapter->pci_function;
    // The order matters: area.func_cfg is valid only after LocateMfArea succeeds, and the function
    // number must be below 8 before it selects an entry.
    if (LocateMfArea(adapter, area, &feature) && function < 8 &&
        ReadFuncConfig(adapter, area.func_cfg, function, mf)) {
        // The low half of word 1 holds the first two bytes of the MAC address; all ones there
        // means that none is configured.
        const bool mac_valid = (mf[1] & 0xFFFF) != kInvalid16;
        switch (feature & kModeMask) {
            case 0x000:
            case 0x200:
                // Switch dependent mode rests on the outer tag in the low half of word 3, not on
                // the MAC address.
                if ((mf[3] & 0xFFFF) != kInvalid16) {
                    adapter->mf_mode = MF_MODE_SWITCH_DEPENDENT;
                } else {
                    LogMsg(TARVI_LOG_DEBUG, "Illegal configuration for switch dependent mode\n");
                }
                break;
            case 0x300:
            case 0x700:  // NIC partitioning as well
                if (mac_valid) {
                    adapter->mf_mode = MF_MODE_SWITCH_INDEPENDENT;
                } else {
                    LogMsg(TARVI_LOG_DEBUG, "Illegal configuration for switch independent mode\n");
                }
                break;
            case 0x400:
                if (area.vntag_niv && mac_valid) {
                    adapter->mf_mode = MF_MODE_NPAR_SD;
                } else {
                    LogMsg(TARVI_LOG_DEBUG, "Illegal configuration for NPAR-SD mode\n");
                }
                break;
            default: LogMsg(TARVI_LOG_DEBUG, "The NIC is in Single-Function mode\n"); break;
        }
        // M1_5 is left out because the address routines take both offload addresses from mf there
        // and never look at ext.
        if (adapter->mf_mode != MF_MODE_SINGLE && !IsM1_5(adapter)) {
            // func_cfg already includes F5_MF_FUNC_CFG, so that is taken off again: 228 - 36 = 192
            // bytes, the eight six-word entries. Each function then has 40 bytes, which puts
            // function 2 at 192 + 80 = 272.
            const u32 offset =
                F5_MF_FUNC_EXT_CFG - F5_MF_FUNC_CFG + 4 * F5_MF_FUNC_EXT_CFG_WORDS * function;
            // A short read is only logged. The mode stays as chosen, and ext keeps the words that
            // arrived.
            if (ReadWords(adapter, area.func_cfg, offset, ext, F5_MF_FUNC_EXT_CFG_WORDS) !=
                F5_MF_FUNC_EXT_CFG_WORDS) {
                LogMsg(TARVI_LOG_DEBUG, "uOffset = 0x%x, did not read all the data required...\n",
                       area.func_cfg + offset);
            }
        }
    }
    LogMsg(TARVI_LOG_DEBUG, "get_mf_mode: mf_mode = %d\n", static_cast<int>(adapter->mf_mode));
    // Called after a failure too. area.func_cfg may then be 0, but the mode is single and
    // get_vnics_per_port returns before it reads.
    get_vnics_per_port(adapter, area.func_cfg);
}

void get_vnics_per_port(ADAPTER* adapter, u32 base) {
    adapter->function_per_port = 1;
    if (adapter->mf_mode == MF_MODE_SINGLE) return;
    // The functions of a port are every second one: 0, 2, 4 and 6 on port 0, and 1, 3, 5 and 7 on
    // port 1.
    const u32 first = adapter->port_num == 0 ? 0 : 1;
    u32 highest = 0;
    u32 complete = 0;
    for (u32 i = 0; i < 4; ++i) {
        u32 entry[F5_MF_FUNC_CFG_WORDS] = {};
        // One unreadable entry ends the scan with complete below 4, and function_per_port stays 1
        // instead of being based on part of the entries.
        if (!ReadFuncConfig(adapter, base, first + 2 * i, entry)) break;
        ++complete;
        // NPAR-SD keeps the tag to test in the upper half of word 3, the other modes in the lower
        // half.
        const u32 tag = adapter->mf_mode == MF_MODE_NPAR_SD ? entry[3] >> 16 : entry[3] & 0xFFFF;
        const u32 function = adapter->port_num + 2 * i;
        // An entry with bit 0 of word 0 set is passed over, as is one without a usable tag.
        if ((entry[0] & 1) == 0 && tag <= kMaxOuterTag && function > highest) highest = function;
    }
    // Taken from the highest function in use, so gaps count as well: functions 0 and 6 on port 0
    // give 6 / 2 + 1 = 4, and function 5 as the highest on port 1 gives 3.
    if (complete == 4) adapter->function_per_port = highest / 2 + 1;
    LogMsg(TARVI_LOG_DEBUG,
           "get_vnics_per_port: function_no = %d, highest_vnic_in_port = 0x%x, "
           "function_per_port = %d\n",
           static_cast<int>(adapter->pci_function), highest,
           static_cast<int>(adapter->function_per_port));
}

void get_num_vf_vc(ADAPTER* adapter, u32* count) {
    MfArea area;
    u32 mf[F5_MF_FUNC_CFG_WORDS] = {};
    // mf_mode is not consulted, so the word is delivered in single-function mode too.
    if (!LocateMfArea(adapter, area, nullptr) || adapter->pci_function >= 8 ||
        !ReadFuncConfig(adapter, area.func_cfg, adapter->pci_function, mf)) {
        return;
    }
    *count = mf[5];
}

u32 Get83620IscsiMacAddr(ADAPTER* adapter, const u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                         const u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]) {
    // M1_5 has no ext words here, so the iSCSI address is the function's own MAC address from mf.
    if (IsM1_5(adapter)) {
        PutWordPair(adapter->iscsi_mac_addr, mf[1], mf[2]);
    } else {
        PutWordPair(adapter->iscsi_mac_addr, ext[1], ext[2]);
    }
    LogBytes("Get83620IscsiMacAddr: iscsi_mac_addr", adapter->iscsi_mac_addr);
    return TARVI_OK;
}

u32 Get83620FcoeMacAddr(ADAPTER* adapter, const u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                        const u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]) {
    // On M1_5 the FCoE address is the function's MAC address too, and the two world wide names in
    // the record are left untouched.
    if (IsM1_5(adapter)) {
        PutWordPair(adapter->fcoe_mac_addr, mf[1], mf[2]);
        LogBytes("Get83620FcoeMacAddr: fcoe_mac_addr", adapter->fcoe_mac_addr);
        return TARVI_OK;
    }
    PutWordPair(adapter->fcoe_mac_addr, ext[3], ext[4]);
    PutWordPair(adapter->fcoe_wwn_port_name, ext[5], ext[6]);
    PutWordPair(adapter->fcoe_wwn_node_name, ext[7], ext[8]);
    LogBytes("Get83620FcoeMacAddr: fcoe_mac_addr", adapter->fcoe_mac_addr);
    LogBytes("Get83620FcoeMacAddr: fcoe_wwn_port_name", adapter->fcoe_wwn_port_name);
    LogBytes("Get83620FcoeMacAddr: fcoe_wwn_node_name", adapter->fcoe_wwn_node_name);
    return TARVI_OK;
}

// Gathers link speed, mode and offload addresses first, then tries three sources for the permanent
// address: ethtool, the function's configuration words in multi-function mode, and otherwise the
// NVRAM. A failure in the first part returns before the permanent address is sought.
u32 Get83620PermMacAddr(ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Needed because get_mf_mode is not called on M1, where an older mode would otherwise remain.
    adapter->mf_mode = MF_MODE_SINGLE;
    const u32 path = DEV83620_PATH_NUM(adapter);
    u32 port = 0;
    if (DEV83620_get_port_num(adapter, &port) != 0) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: exit, failed to get portNum\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    u32 mailbox[4] = {};
    if (const u32 status = get_port_link_status(adapter, mailbox, port); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Failed to read Shared Memory information\n");
        return status;
    }
    adapter->phy_link_speed_mbps = LinkSpeedMbps(mailbox[0]);

    // Zeroed because get_mf_mode may leave ext partly filled or unread, and the address routines
    // below use it all the same.
    u32 mf[F5_MF_FUNC_CFG_WORDS] = {};
    u32 ext[F5_MF_FUNC_EXT_CFG_WORDS] = {};
    if (!IsM1(adapter)) get_mf_mode(adapter, mf, ext);
    const bool multi = adapter->mf_mode != MF_MODE_SINGLE;
    if (multi) {
        (void)Get83620IscsiMacAddr(adapter, mf, ext);
        (void)Get83620FcoeMacAddr(adapter, mf, ext);
    } else {
        u32 info[F5_SHMEM_DEV_INFO_SIZE / 4] = {};
        if (const u32 status = get_shmem_dev_info(adapter, info); status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "Failed to read Shared Memory information\n");
            return status;
        }
        // Checked before port scales the index into info.
        if (port > 1) {
            LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: exit, invalid portNum = %d\n",
                   static_cast<int>(port));
            return TARVI_NOT_SUPPORTED_NIC;
        }
        // The iSCSI pair of port 1 is therefore info[117] and info[118].
        const u32 w = 100 * port;  // 400 bytes per port
        PutWordPair(adapter->iscsi_mac_addr, info[17 + w], info[18 + w]);
        PutWordPair(adapter->fcoe_mac_addr, info[42 + w], info[43 + w]);
        PutWordPair(adapter->fcoe_wwn_port_name, info[44 + w], info[45 + w]);
        PutWordPair(adapter->fcoe_wwn_node_name, info[46 + w], info[47 + w]);
    }

    // An unreadable kernel version (-1) counts as an older kernel.
    if (GetKernelVersion() > kKernel2613 && CanDoEthtool(adapter) &&
        EthtoolGetPermAddr(adapter) == TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: exit successfully\n");
        return TARVI_OK;
    }

    if (multi) {
        u8 mac[6];
        // The first two address bytes are the low half of mf[1], the other four are mf[2].
        mac[0] = static_cast<u8>(mf[1] >> 8);
        mac[1] = static_cast<u8>(mf[1]);
        StoreBe32(mac + 2, mf[2]);
        SetPermanentMac(adapter, mac);
        LogMsg(TARVI_LOG_DEBUG,
               "Read from Shared Memory: function_no = %d, permanent_mac_addr = "
               "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n",
               static_cast<int>(adapter->pci_function), mac[0], mac[1], mac[2], mac[3], mac[4],
               mac[5]);
        return TARVI_OK;
    }

    // Path 0 finds its address in the first part; another path needs the read to fill the whole
    // buffer, since its address lies F5_PATH_DELTA further on.
    const u32 length = path == 0 ? F5_FEATURE0_AT : F5_IMAGE_AREA_M2;
    u8 nvram[F5_IMAGE_AREA_M2] = {};
    if (const u32 status = EthtoolGetEeprom(adapter, 0, nvram, length); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: EthtoolGetEeprom() return %lu, offset %lu\r\n",
               Ul(status), 0ul);
        return status;
    }
    // Without the magic value the fixed offsets below mean nothing, so no address is taken.
    if (LoadBe32(nvram) != F5_NVRAM_MAGIC) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: invalid EEPROM magic value\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    // The port is asked for again and held to 0 or 1, the two 400-byte port blocks that the offset
    // below can select.
    if (DEV83620_get_port_num(adapter, &port) != 0 || port > 1) {
        LogMsg(TARVI_LOG_DEBUG, "Get83620PermMacAddr: exit, function number not supported\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    const u32 at = F5_MANUF_MAC_UPPER + (path == 0 ? 0 : F5_PATH_DELTA) + 400 * port;
    // The upper word carries the first two address bytes in its low half, so the six bytes run on
    // from its third byte.
    const u8* mac = nvram + at + 2;
    SetPermanentMac(adapter, mac);
    LogMsg(TARVI_LOG_DEBUG, "Read from NVRAM: permanent_mac_addr = %2.2X%2.2X%2.2X%2.2X%2.2X%2.2X\n",
           mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return TARVI_OK;
}
