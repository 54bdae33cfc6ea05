// The port identity that a family 2 adapter's NVRAM holds: the permanent MAC address, the LOM
// flag of the port and the NVRAM write protection of two-port LOM parts.
#include "nvram/port_identity.h"

#include <cstdio>

#include "access/chip.h"
#include "access/port.h"
#include "access/request.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/hostcmd.h"
#include "nvram/eeprom.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"
#include "tarvi.h"

namespace {

constexpr u32 kBootstrapMagic = 0x669955AA;
constexpr u32 kMacField0At = 0x7C;
constexpr u32 kMacField1At = 0xCC;
constexpr u32 kPortSwapAt = 0xDC;
// The index is the port number, so port 0 reads its feature word at 0xC4 and port 1 at 0xD4.
constexpr u32 kPortFeatureAt[2] = {0xC4, 0xD4};
constexpr u32 kLomBit = 1u << 22;
constexpr u32 kLegacyHeaderSize = 512;

// The software self-boot image: the MAC in bytes 2-7; the hardware one: in bytes 18-23.
constexpr u32 kSwSelfbootMacAt = 2;
constexpr u32 kHwSelfbootMacAt = 18;
// Nine words are 36 bytes, which takes in the MAC: bytes 18-19 are the low half of word 4 and
// bytes 20-23 are word 5.
constexpr u32 kHwSelfbootWordsForMac = 9;

constexpr int kKernelWithPermAddr = 26013;  // 2.6.13: later kernels answer the request

// Each byte becomes two upper-case digits with a leading zero kept, so 0x0A gives "0A". The text
// needs 13 bytes with its terminator; snprintf cuts it to the field if that is shorter.
void StoreMac(ADAPTER* adapter, const u8* mac) {
    std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                  "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

}  // namespace

u32 GetKr3PermMacAddr(ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_8311 || !IsKorrin3(adapter)) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Kernels up to 2.6.13, and a version that cannot be read (-1), have no usable request.
    if (GetKernelVersion() > kKernelWithPermAddr && CanDoEthtool(adapter)) {
        // A failed driver request is not returned to the caller; control falls through to the
        // NVRAM formats below.
        if (EthtoolGetPermAddr(adapter) == TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr(): exit after EthtoolGetPermAddr()");
            return TARVI_OK;
        }
    }
    LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr(): Will get MAC address from NVRAM");

    // The formats are tried from hardware self-boot to software self-boot to the legacy header.
    // Both recognisers answer 0 when their own read fails, so a read error there leads on to the
    // legacy path, whose read reports its own status.
    if (HW_SB_NvramIsSelfboot(adapter) != 0) {
        u32 words[kHwSelfbootWordsForMac] = {};
        const u32 status = HW_SB_LoadNvram(adapter, words, kHwSelfbootWordsForMac);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() HW_SB_LoadNvram() failed %lu\r\n",
                   Ul(status));
            return status;
        }
        // Back to NVRAM byte order, where the MAC lies in bytes 18-23.
        u8 bytes[4 * kHwSelfbootWordsForMac];
        for (u32 i = 0; i < kHwSelfbootWordsForMac; ++i) StoreBe32(bytes + 4 * i, words[i]);
        StoreMac(adapter, bytes + kHwSelfbootMacAt);
        return TARVI_OK;
    }

    if (SB_NvramIsSelfboot(adapter) != 0) {
        u8 bytes[8] = {};
        // K3ReadEeprom delivers plain NVRAM bytes, so no swap is needed here, unlike the words of
        // the hardware path.
        const u32 status = K3ReadEeprom(adapter, 0, bytes, sizeof bytes);
        if (status != TARVI_OK) return status;
        StoreMac(adapter, bytes + kSwSelfbootMacAt);
        LogMsg(TARVI_LOG_INFO, "GetKr3PermMacAddr() return() TARVI_OK\r\n");
        return TARVI_OK;
    }

    // One read brings the magic, both MAC fields and the port swap word, the last of which ends at
    // byte 0xE0, well inside the 512 bytes.
    u8 header[kLegacyHeaderSize] = {};
    const u32 status = K3ReadEeprom(adapter, 0, header, sizeof header);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    if (LoadBe32(header) != kBootstrapMagic) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() bad bootstrap magic value.");
        return TARVI_EEPROM_CORRUPTED;
    }
    const u32 swap = LoadBe32(header + kPortSwapAt) & 1;
    LogMsg(TARVI_LOG_DEBUG, "GetK3PermMacAddr: portSwap for %s is %u:", adapter->service_name,
           swap);
    const u32 field = IsSecondMacSlot(adapter, swap) ? kMacField1At : kMacField0At;
    // The address fills the last six bytes of an eight-byte field, so field 0 at 0x7C yields bytes
    // 0x7E to 0x83.
    StoreMac(adapter, header + field + 2);
    LogMsg(TARVI_LOG_INFO, "GetKr3PermMacAddr() return() TARVI_OK");
    return TARVI_OK;
}

u32 IsLOMDevice(ADAPTER* adapter, u32* lom) {
    if (adapter->adapter.nic_type != NIC_TYPE_8311) {
        LogMsg(TARVI_LOG_DEBUG, "IsLOMDevice() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (!IsK3DualPort(adapter)) return TARVI_NOT_SUPPORTED_NIC;
    u32 status = Identify8311Port(adapter);
    if (status != TARVI_OK) return status;
    // A two-port part numbers its ports 0 and 1.
    u8 word[4] = {};
    // The mask keeps the index inside the two-entry table whatever port_num holds. *lom is written
    // only after this read succeeds, so a caller must not use it on any other status.
    status = K3ReadEeprom(adapter, kPortFeatureAt[adapter->port_num & 1], word, sizeof word);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsLOMDevice() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    *lom = (LoadBe32(word) & kLomBit) != 0 ? 1 : 0;
    return TARVI_OK;
}

void ChkWriteProtect(ADAPTER* adapter) {
    if ((adapter->write_protect & WRITE_PROTECT_CHECKED) != 0) return;
    // The mark is set before the tests, so a part that fails one of them, even through a read
    // error, is not examined again.
    adapter->write_protect |= WRITE_PROTECT_CHECKED;
    if (adapter->adapter.nic_type != NIC_TYPE_8311) return;
    const int flash = IsFlashNVRM(adapter);
    LogMsg(TARVI_LOG_DEBUG, "GetEepromMaxAccessSize: bFlashDetected = 0x%x, eeprom_type = 0x%x\n",
           static_cast<unsigned>(flash), adapter->eeprom_type);
    if (flash != 0) return;  // only EEPROM parts are protected
    u32 lom = 0;
    if (IsLOMDevice(adapter, &lom) != TARVI_OK || lom != 1) return;
    adapter->write_protect |= 0xFF;
    if (adapter->peer_port == nullptr) {
        ADAPTER* peer = FindPeerPortAdapter(adapter, tarvi.phy_list.head);
        // The whole value is copied, checked mark included, so the peer skips its own examination.
        // Only a positive answer gets this far; after any earlier return the peer decides for
        // itself.
        if (peer != nullptr) peer->write_protect = adapter->write_protect;
    }
}

