// The functions of a family 5 chip as partitioning and virtualisation see them.
#include "offload/function_block.h"

#include <cstdio>
#include <cstring>

#include "frame/bytes.h"
#include "frame/locks.h"
#include "multifunction/f5_identity.h"
#include "runtime/ethtool_params.h"

namespace {

// Any count other than 4 is taken as 2, so the modulo in FunctionPath and FunctionPort cannot
// divide by zero.
u32 PortsOf(const ADAPTER* adapter) { return adapter->uMaxPhyPorts == 4 ? 4 : 2; }

bool AllZero(const u8* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// A speed code, not a rate: DisabledFunctions compares line_speed with it by order, so lower codes
// count as slow too.
constexpr u32 kLineSpeed1G = 3;

}  // namespace

// Function 6 on four ports gives 6 mod 4 = 2, hence path 0, port 1. On two ports it gives 0, hence
// path 0, port 0; there the port within the path is 0 for every function.
u32 FunctionPath(const ADAPTER* adapter, u32 f) { return (f % PortsOf(adapter)) & 1; }
u32 FunctionPort(const ADAPTER* adapter, u32 f) { return (f % PortsOf(adapter)) >> 1; }

void MacPlus(u32 high, u32 low, u32 add, u8* field) {
    // Adding in 64 bits carries from the low word into the high one: 0x10 and 0xFFFFFFFF plus 1
    // give 0x11 and 0. The two leading bytes stay zero only while high is at most 0xFFFF and the
    // sum fits 48 bits.
    const u64 sum = ((u64{high} << 32) | low) + add;
    StoreBe32(field, static_cast<u32>(sum >> 32));
    StoreBe32(field + 4, static_cast<u32>(sum));
}

void StorageDefaults(const u8* iscsi_mac, u8* fcoe_mac, u8* wwpn, u8* wwnn) {
    // Must come first, because both names below are built from the FCoE MAC. Were it filled later,
    // a function without one would get names made of the prefix and zeros.
    if (AllZero(fcoe_mac, 8)) std::memcpy(fcoe_mac, iscsi_mac, 8);
    if (AllZero(wwpn, 8)) {
        wwpn[0] = 0x10;
        wwpn[1] = 0x00;
        std::memcpy(wwpn + 2, fcoe_mac + 2, 6);
    }
    if (AllZero(wwnn, 8)) {
        wwnn[0] = 0x20;
        wwnn[1] = 0x00;
        std::memcpy(wwnn + 2, fcoe_mac + 2, 6);
    }
}

void DisabledFunctions(const ADAPTER* adapter, bool (&disabled)[kFunctions]) {
    for (bool& d : disabled) d = false;
    if (!IsM3(adapter) || adapter->uMaxPhyPorts != 4) return;
    for (u32 n = 0; n < 4; ++n) {
        // Taken anew for each port, so the list may change between two ports but not during one
        // walk.
        const ApiLock lock;
        for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            // The PCI function is not compared, so one slow entry on the port is enough: port 1 at
            // code 3 sets disabled[5].
            if (a->pci_bus == adapter->pci_bus && a->pci_device == adapter->pci_device &&
                a->port_num == n && a->line_speed <= kLineSpeed1G) {
                disabled[n + 4] = true;
            }
        }
    }
}

u32 IdentifyM2Port(ADAPTER* adapter, const char* fn) {
    if (IsM1x(adapter)) {
        LogMsg(TARVI_LOG_WARN, "%s() only M2 and later chips are supported\r\n", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    const u32 status = Identify83620Port(adapter);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() Identify83620Port() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

u32 CheckedRegions::word(u32 offset) const {
    // The offset counts from the start of NVRAM, while path1 begins at F5_PATH1_AT, hence the
    // subtraction. The caller must pass an offset whose four bytes lie within one of the two
    // buffers.
    return offset < F5_PATH1_AT ? LoadBe32(path0 + offset) : LoadBe32(path1 + (offset - F5_PATH1_AT));
}

u32 CheckRegions(ADAPTER* adapter, const char* fn, CheckedRegions& regions) {
    const u32 status = V83620RdTestNVRAM(adapter, regions.path0, regions.path1);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() V83620RdTestNVRAM() failed(%lu)\r\n", fn, Ul(status));
    }
    return status;
}

u32 ReadNvram(ADAPTER* adapter, const char* fn, u32 offset, u8* buffer, u32 length) {
    const u32 status = V83620ReadEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() V83620ReadEeprom() return %lu, offset 0x%lx\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

u32 WriteNvram(ADAPTER* adapter, const char* fn, u32 offset, const u8* buffer, u32 length) {
    const u32 status = V83620WriteEeprom(adapter, offset, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() V83620WriteEeprom() return %lu, offset 0x%08lX\r\n", fn,
               Ul(status), Ul(offset));
    }
    return status;
}

void MacToRecord(const u8* field, u8* mac) {
    std::memcpy(mac, field + 2, 6);
    mac[6] = mac[7] = 0;
}

bool MacFromRecord(const u8* mac, u8* field) {
    // Bytes 6 and 7 of the record are not read. The field's two leading bytes are compared as
    // zeros, so a field with other values there counts as changed even if the MAC is the same.
    u8 next[8] = {0, 0};
    std::memcpy(next + 2, mac, 6);
    return StoreChanged(next, field, sizeof next);
}

bool StoreChanged(const u8* from, u8* field, size_t n) {
    // The comparison has to come before the copy, which would make both sides equal.
    const bool differs = std::memcmp(field, from, n) != 0;
    std::memcpy(field, from, n);
    return differs;
}

bool StoreFlowControl(u8* word, u8 code, bool* changed) {
    if (code > 4) return false;
    const u32 old = LoadBe32(word);
    const u32 now = (old & ~0xFFu) | code;
    // Set but not cleared here, so a caller can collect one flag over several words and must
    // initialise it itself.
    if (now != old) *changed = true;
    StoreBe32(word, now);
    return true;
}

u32 ReadNvramWord(ADAPTER* adapter, const char* fn, u32 offset, u32* word) {
    u8 bytes[4];
    const u32 status = ReadNvram(adapter, fn, offset, bytes, sizeof bytes);
    // On a failed read *word keeps its earlier value, so the status must be checked before it is
    // used.
    if (status == TARVI_OK) *word = LoadBe32(bytes);
    return status;
}

u32 FindConfigImage(ADAPTER* adapter, const char* fn, const char* what, u32 type, u32 length,
                    u32* offset) {
    u32 len = 0;
    const u32 status = Get83620CfgOffsetLen(adapter, type, offset, &len);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_WARN, "%s() Get83620CfgOffsetLen() failed(%lu)\r\n", fn, Ul(status));
        return status;
    }
    // The lookup was given offset before this test, so the caller may use it only when TARVI_OK is
    // returned.
    if (len != length) {
        LogMsg(TARVI_LOG_WARN, "%s() %s is not supported, len(%lu)\r\n", fn, what, Ul(len));
        return TARVI_NOT_SUPPORTED_NIC;
    }
    return TARVI_OK;
}

u32 WriteMfMode(ADAPTER* adapter, const char* fn, u32 path, u32 mode) {
    const u32 at = kFeatureRegionAt[path];
    u8 region[kFeatureRegion];
    if (const u32 status = ReadNvram(adapter, fn, at, region, sizeof region); status != TARVI_OK) {
        return status;
    }
    // The mode must already sit in bits 10-8: with a first word of 0x512, mode 0x300 gives 0x312,
    // while a mode of 3 would be masked away to 0.
    StoreBe32(region, (LoadBe32(region) & ~kMfModeMask) | (mode & kMfModeMask));
    // Computed after the word was changed, as the checksum covers it; the whole region then goes
    // back in one write.
    F5StoreRegionCrc(region, F5_FEATURE_SIZE, region + F5_FEATURE_SIZE);
    return WriteNvram(adapter, fn, at, region, sizeof region);
}

void ApplyBandwidthLimit(const ADAPTER* adapter, const char* fn, u32 f, u16 max_bw) {
    ADAPTER sibling;
    bool found = false;
    {
        const ApiLock lock;
        for (const ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
            if (a->pci_bus == adapter->pci_bus && a->pci_device == adapter->pci_device &&
                a->pci_function == f) {
                // A copy, since the lock is released before the ethtool call and the listed record
                // must not be used after that.
                std::memcpy(&sibling, a, sizeof sibling);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        LogMsg(TARVI_LOG_WARN, "%s() can not find bus %lu, dev %lu, fun %lu\r\n", fn,
               Ul(adapter->pci_bus), Ul(adapter->pci_device), Ul(f));
        return;
    }
    // The copy sends on a socket of its own: the listed record's belongs to its session.
    sibling.sock_fd = -1;
    const int ret = EthtoolSetSpeedWithBW(&sibling, max_bw);
    if (ret < 0) {
        LogMsg(TARVI_LOG_WARN,
               "%s() EthtoolSetSpeedWithBW() failed %d, bus %lu, dev %lu, fun %lu\r\n", fn, ret,
               Ul(adapter->pci_bus), Ul(adapter->pci_device), Ul(f));
    } else {
        LogMsg(TARVI_LOG_DEBUG, "%s() EthtoolSetSpeedWithBW() return %d, fun %lu\r\n", fn, ret,
               Ul(f));
    }
}

u32 CheckPortTally(const char* fn, const PortTally& tally, const char* share_text) {
    for (u32 path = 0; path < kPaths; ++path) {
        for (u32 port = 0; port < kPortsPerPath; ++port) {
            // Two FCoE functions on a port pass this sum but fail the FCoE rule below; one iSCSI
            // and one FCoE pass both. The first broken rule ends the check, so later ports are not
            // reported.
            const u32 storage = tally.iscsi[path][port] + tally.fcoe[path][port];
            const u32 share = tally.share[path][port];
            if (storage > 2) {
                LogMsg(TARVI_LOG_WARN, "%s() port%u hasmore than 2 iSCSI+FCoE configured (%lu)\r\n",
                       fn, port, Ul(storage));
                return TARVI_INVALID_PARAMETER;
            }
            if (tally.fcoe[path][port] > 1) {
                LogMsg(TARVI_LOG_WARN, "%s() port%u hasmore than 1 FCoE configured (%lu)\r\n", fn,
                       port, Ul(tally.fcoe[path][port]));
                return TARVI_INVALID_PARAMETER;
            }
            if (share != 0 && share != 100) {
                LogMsg(TARVI_LOG_WARN, "%s() port%u %s is not 100 (%lu)\r\n", fn, port, share_text,
                       Ul(share));
                return TARVI_INVALID_PARAMETER;
            }
        }
    }
    return TARVI_OK;
}

u32 WriteSealedBlock(ADAPTER* adapter, const char* fn, u32 offset, const u8* block, u32 size) {
    u8 crc[4];
    // The checksum goes into a buffer of its own because the caller's block is const and need not
    // have room behind it.
    F5StoreRegionCrc(block, size, crc);
    if (const u32 status = WriteNvram(adapter, fn, offset, block, size); status != TARVI_OK) {
        return status;
    }
    // A second write, made only after the block's own succeeded. If it fails, its code is returned
    // with the new block already in NVRAM.
    return WriteNvram(adapter, fn, offset + size, crc, sizeof crc);
}
