// Boot-code header checks, port identity, NVRAM write protection and the permanent address of
// family 2 adapters.
#include "access/port.h"

#include <cstdio>
#include <cstring>

#include "access/chip.h"
#include "access/regs.h"
#include "access/request.h"
#include "frame/hostcmd.h"
#include "frame/driver.h"
#include "nvram/directory.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"
#include "tarvi.h"

namespace {

constexpr u32 kBootstrapMagic = 0x669955AA;
constexpr u32 kBootstrapSize = 20;
constexpr u32 kBootstrapChecksumAt = 0x10;
constexpr u32 kBootStartAt = 0x0C;
constexpr u32 kDirectoryAt = 0x14;
constexpr u32 kDirEntrySize = 12;
constexpr u32 kDirEntries = 8;
constexpr u32 kManufacturingAt = 0x74;
constexpr u32 kManufacturingSize = 140;
constexpr u32 kManufacturingChecksumAt = 0xFC;
constexpr u32 kMacField0At = 0x7C;
constexpr u32 kMacField1At = 0xCC;
constexpr u32 kBootcodeVersionAt = 0x96;  // major, then minor
constexpr u32 kPortSwapAt = 0xDC;
constexpr u32 kPortFeatureAt[2] = {0xC4, 0xD4};
constexpr u32 kLomBit = 1u << 22;
constexpr u32 kLegacyHeaderSize = 512;
constexpr u32 kSdidBootStart = 0x200;

constexpr u8 kDirTypeAsfCpuA = 2;
constexpr u8 kDirTypeAsfCfg = 4;
constexpr u32 kDirLengthMask = 0x3FFFFF;

// The software self-boot image: the MAC in bytes 2-7; the hardware one: in bytes 18-23.
constexpr u32 kSwSelfbootMacAt = 2;
constexpr u32 kHwSelfbootMacAt = 18;
constexpr u32 kHwSelfbootWordsForMac = 9;

// dual_mac_ctrl bits of the older two-port parts.
constexpr u32 kDualMacTeamed = 0x3;
constexpr u32 kDualMacPortBit = 2;

constexpr int kKernelWithPermAddr = 26013;  // 2.6.13: later kernels answer the request

u32 Be32(const u8* p) {
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | u32{p[3]};
}
u32 Le32(const u8* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// A region is intact when the complement of its CRC equals the little-endian word after it.
bool ChecksumGood(const u8* region, u32 length) {
    return ~K3ComputeCrc32(region, length, 0xFFFFFFFFu) == Le32(region + length);
}

bool VersionAtLeast26(u8 major, u8 minor) { return major > 2 || (major == 2 && minor >= 6); }

// Which of the three header tests failed first, if any.
enum class HeaderFault { None, Magic, Bootstrap, Manufacturing };

HeaderFault CheckHeader(const u8* buffer, bool full) {
    if (Be32(buffer) != kBootstrapMagic) return HeaderFault::Magic;
    if (!ChecksumGood(buffer, kBootstrapChecksumAt)) return HeaderFault::Bootstrap;
    const u32 manufacturing = kManufacturingChecksumAt - kManufacturingAt;
    if (full && !ChecksumGood(buffer + kManufacturingAt, manufacturing))
        return HeaderFault::Manufacturing;
    return HeaderFault::None;
}

const char* FaultText(HeaderFault fault, const char* magic, const char* bootstrap,
                      const char* manufacturing) {
    if (fault == HeaderFault::Magic) return magic;
    return fault == HeaderFault::Bootstrap ? bootstrap : manufacturing;
}

void StoreMac(ADAPTER* adapter, const u8* mac) {
    std::snprintf(adapter->adapter.permanent_mac_addr, sizeof adapter->adapter.permanent_mac_addr,
                  "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

unsigned long Ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

u32 Identify8311Port(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): enter\r\n");
    if (adapter->adapter.nic_type != NIC_TYPE_8311) {
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port() Invalid NIC type.\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (!IsK3MultiPort(adapter)) {
        adapter->dual_mac_ctrl = 0;
        adapter->port_num = 0;
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): exit\r\n");
        return TARVI_OK;
    }
    adapter->dual_mac_ctrl = 0;
    const bool ydral = IsYdral(adapter) != 0;
    const bool ulmara = !ydral && IsUlmara(adapter) != 0;
    const bool wessik = !ydral && !ulmara && IsWessik(adapter) != 0;
    if (ydral || ulmara || wessik) {
        u32 value = 0;
        if (!ReadVtcReg(adapter, K3_FUNCTION_ID_REG, &value)) {
            LogMsg(TARVI_LOG_DEBUG, "Identify8311Port: failed to read register\r\n");
            return TARVI_REG_READ_FAILED;
        }
        adapter->port_num = ydral    ? (value >> 29) & 1
                            : ulmara ? (value >> 30) & 3
                                     : (value >> 30) & 1;
        LogMsg(TARVI_LOG_INFO, "Identify8311Port: function_id = 0x%x\n", adapter->port_num);
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): exit\r\n");
        return TARVI_OK;
    }
    u32 value = 0;
    if (!K3PciCfgRd(adapter, K3_DUAL_MAC_REG, &value)) {
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port() read K3_DUAL_MAC_REG failed\r\n");
        return TARVI_REG_READ_FAILED;
    }
    adapter->dual_mac_ctrl = value;
    if ((value & kDualMacTeamed) == kDualMacTeamed) {
        LogMsg(TARVI_LOG_DEBUG, "Identify8311Port() Vortex Teaming not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    adapter->port_num = (value >> kDualMacPortBit) & 1;
    LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): exit\r\n");
    return TARVI_OK;
}

int IsSecondMacSlot(const ADAPTER* adapter, u32 swap) {
    if (!IsK3DualPort(adapter)) return 0;
    if (swap == 0) return adapter->pci_function == 1 ? 1 : 0;
    return adapter->pci_function == 0 ? 1 : 0;
}

u32 GetKr3PermMacAddr(ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_8311 || !IsKorrin3(adapter)) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Kernels up to 2.6.13, and a version that cannot be read (-1), have no usable request.
    if (GetKernelVersion() > kKernelWithPermAddr && CanDoEthtool(adapter)) {
        if (EthtoolGetPermAddr(adapter) == TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr(): exit after EthtoolGetPermAddr()");
            return TARVI_OK;
        }
    }
    LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr(): Will get MAC address from NVRAM");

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
        for (u32 i = 0; i < kHwSelfbootWordsForMac; ++i) {
            for (u32 k = 0; k < 4; ++k) {
                bytes[4 * i + k] = static_cast<u8>(words[i] >> (24 - 8 * k));
            }
        }
        StoreMac(adapter, bytes + kHwSelfbootMacAt);
        return TARVI_OK;
    }

    if (SB_NvramIsSelfboot(adapter) != 0) {
        u8 bytes[8] = {};
        const u32 status = K3ReadEeprom(adapter, 0, bytes, sizeof bytes);
        if (status != TARVI_OK) return status;
        StoreMac(adapter, bytes + kSwSelfbootMacAt);
        LogMsg(TARVI_LOG_INFO, "GetKr3PermMacAddr() return() TARVI_OK\r\n");
        return TARVI_OK;
    }

    u8 header[kLegacyHeaderSize] = {};
    const u32 status = K3ReadEeprom(adapter, 0, header, sizeof header);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    if (Be32(header) != kBootstrapMagic) {
        LogMsg(TARVI_LOG_DEBUG, "GetKr3PermMacAddr() bad bootstrap magic value.");
        return TARVI_EEPROM_CORRUPTED;
    }
    const u32 swap = Be32(header + kPortSwapAt) & 1;
    LogMsg(TARVI_LOG_DEBUG, "GetK3PermMacAddr: portSwap for %s is %u:", adapter->service_name,
           swap);
    const u32 field = IsSecondMacSlot(adapter, swap) ? kMacField1At : kMacField0At;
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
    status = K3ReadEeprom(adapter, kPortFeatureAt[adapter->port_num & 1], word, sizeof word);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsLOMDevice() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    *lom = (Be32(word) & kLomBit) != 0 ? 1 : 0;
    return TARVI_OK;
}

ADAPTER* FindPeerPortAdapter(ADAPTER* adapter, ADAPTER* first) {
    if (!IsK3DualPort(adapter)) return nullptr;
    for (ADAPTER* p = first; p != nullptr; p = p->next) {
        // Two packages in different PCI domains can sit at the same bus and device numbers.
        if (p->pci_domain == adapter->pci_domain && p->pci_bus == adapter->pci_bus &&
            p->pci_device == adapter->pci_device && p->pci_function != adapter->pci_function) {
            adapter->peer_port = p;
            p->peer_port = adapter;
            return p;
        }
    }
    return nullptr;
}

void ChkWriteProtect(ADAPTER* adapter) {
    if ((adapter->write_protect & WRITE_PROTECT_CHECKED) != 0) return;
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
        if (peer != nullptr) peer->write_protect = adapter->write_protect;
    }
}

int IsLegacyBootCode(ADAPTER* adapter) {
    u8 word[4] = {};
    const u32 status = K3ReadEeprom(adapter, 0, word, sizeof word);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsLegacyBootCode() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return 0;
    }
    return Be32(word) == kBootstrapMagic ? 1 : 0;
}

u32 GetNvramAsfReady(ADAPTER* adapter, u8* buffer, u32 full) {
    const u32 length = full != 0 ? ASF_READY_FULL_SIZE : ASF_READY_SHORT_SIZE;
    const u32 status = K3ReadEeprom(adapter, 0, buffer, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    const HeaderFault fault = CheckHeader(buffer, full != 0);
    if (fault != HeaderFault::None) {
        LogMsg(TARVI_LOG_DEBUG, "%s",
               FaultText(fault, "GetNvramAsfReady() bad bootstrap magic value.\r\n",
                         "GetNvramAsfReady() bad bootstrap checksum.\r\n",
                         "GetNvramAsfReady() bad manufact checksum.\r\n"));
        LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() return TARVI_EEPROM_CORRUPTED\r\n");
        return TARVI_EEPROM_CORRUPTED;
    }
    if (full != 0 && !Is8327(adapter)) {
        const u8 major = buffer[kBootcodeVersionAt];
        const u8 minor = buffer[kBootcodeVersionAt + 1];
        if (!VersionAtLeast26(major, minor)) {
            LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() unsupported firmware version %u.%u\r\n",
                   unsigned{major}, unsigned{minor});
            LogMsg(TARVI_LOG_DEBUG, "GetNvramAsfReady() return TARVI_ASF_NOT_CONFIGURED\r\n");
            return TARVI_ASF_NOT_CONFIGURED;
        }
    }
    return TARVI_OK;
}

u32 GetAsfInfo(ADAPTER* adapter, u8* header, u8* cfg, u32 cfg_size, u8* version, u32* cfg_offset,
               u32* cfg_length) {
    u32 status = K3ReadEeprom(adapter, 0, header, ASF_READY_FULL_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    const HeaderFault fault = CheckHeader(header, true);
    if (fault != HeaderFault::None) {
        LogMsg(TARVI_LOG_DEBUG, "%s",
               FaultText(fault, "GetAsfInfo(): bad bootstrap magic value.",
                         "GetAsfInfo(): bad bootstrap checksum.",
                         "GetAsfInfo(): bad manufact checksum."));
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo(): return TARVI_EEPROM_CORRUPTED");
        return TARVI_EEPROM_CORRUPTED;
    }
    const u8 major = header[kBootcodeVersionAt];
    const u8 minor = header[kBootcodeVersionAt + 1];
    if (!Is8327(adapter) && !VersionAtLeast26(major, minor)) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() unsupported firmware version %u.%u", unsigned{major},
               unsigned{minor});
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() return TARVI_ASF_NOT_CONFIGURED");
        return TARVI_ASF_NOT_CONFIGURED;
    }

    const int cfg_index = FindFirmDirIndex(adapter, DIR_TYPE_ASFCFG, std::span<const u8>(header, ASF_READY_FULL_SIZE));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG dir index %d\r\n", cfg_index);
    if (cfg_index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASFCFG.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() return TARVI_ASF_NOT_CONFIGURED");
        return TARVI_ASF_NOT_CONFIGURED;
    }
    const u8* cfg_entry = header + kDirectoryAt + kDirEntrySize * static_cast<u32>(cfg_index);
    const u32 offset = Be32(cfg_entry + 8);
    const u32 code = Be32(cfg_entry + 4);
    const u32 length = (code & kDirLengthMask) * 4;
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_start_addr 0x%08lX\r\n", Ul(offset));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_len 0x%08lX\r\n", Ul(code));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCFG code_len (bytes)0x%08lX\r\n", Ul(length));
    if (length > cfg_size) {
        // The directory entry may claim up to 16 MiB; the caller's buffer is what it is.
        LogMsg(TARVI_LOG_DEBUG,
               "GetAsfInfo() ASFCFG image of %lu bytes exceeds buffer of %lu\r\n", Ul(length),
               Ul(cfg_size));
        return TARVI_BUFSHORT;
    }
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCFG ...");
    status = K3ReadEeprom(adapter, offset, cfg, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed reading ASF tables %lu",
               Ul(status));
        return status;
    }
    *cfg_offset = offset;
    *cfg_length = length;

    const int cpu_index = FindFirmDirIndex(adapter, DIR_TYPE_ASFCPUA, std::span<const u8>(header, ASF_READY_FULL_SIZE));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCPUA dir index %d\r\n", cpu_index);
    if (cpu_index < 0) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASFCPUA.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not find ASF CPUA code image");
        return TARVI_ASF_NOT_CONFIGURED;
    }
    const u8* cpu_entry = header + kDirectoryAt + kDirEntrySize * static_cast<u32>(cpu_index);
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCPUA ...");
    const u32 base = Be32(cpu_entry + 8);
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() ASFCPUA code_start_addr 0x%08lX\r\n", Ul(base));
    u8 head[12] = {};
    status = K3ReadEeprom(adapter, base, head, sizeof head);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not read ASFCPUA.");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    u32 words[3];
    std::memcpy(words, head, sizeof words);
    const u32 third = Be32(head + 8);
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() 0x%08lX 0x%08lX 0x%08lX\r\n", Ul(words[0]),
           Ul(words[1]), Ul(words[2]));
    LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() uVal3 0x%08lX\r\n", Ul(third));

    u32 d = 0;
    static constexpr u8 kVersionedHead[8] = {0x0E, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
    if (Is8327(adapter)) {
        const u32 load = Be32(cpu_entry);
        d = third - load;
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() sram_start_addr 0x%08lX\r\n", Ul(load));
    } else if (std::memcmp(head, kVersionedHead, sizeof kVersionedHead) == 0) {
        d = third & 0xFFFF;
    }
    if (d == 0) return TARVI_OK;

    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() reading ASFCPUA version string at 0x%08lX\r\n",
           Ul(base + d));
    status = K3ReadEeprom(adapter, base + d, version, ASF_VERSION_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() can not read ASFCPUA version string.\r\n");
        LogMsg(TARVI_LOG_DEBUG, "GetAsfInfo() K3ReadEeprom() failed %lu\r\n", Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "GetAsfInfo() ASF firmware %.16s\r\n",
           reinterpret_cast<const char*>(version));
    return TARVI_OK;
}

u32 DirValidBootCode(ADAPTER* adapter, u32* valid) {
    *valid = 0;
    auto read = [adapter](u32 offset, u8* into, u32 length) {
        const u32 status = K3ReadEeprom(adapter, offset, into, length);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "DirValidBootCode() K3ReadEeprom() failed %lu\r\n",
                   Ul(status));
        }
        return status;
    };
    u8 word[4] = {};
    u32 status = read(0, word, sizeof word);
    if (status != TARVI_OK) return status;
    if (Be32(word) != kBootstrapMagic) {
        LogMsg(TARVI_LOG_DEBUG, "DirValidBootCode() not legacy bootcode \r\n");
        return TARVI_OK;
    }
    u8 bootstrap[kBootstrapSize] = {};
    status = read(0, bootstrap, sizeof bootstrap);
    if (status != TARVI_OK) return status;
    u32 start = Be32(bootstrap + kBootStartAt);
    if (Nvram_AT_BufferedFlash(adapter)) start = NvramPhysToLinear(adapter, start);
    u8 code[12] = {};
    status = read(start, code, sizeof code);
    if (status != TARVI_OK) return status;
    if ((code[0] & 0xFC) == 0x0C && Be32(code + 4) == 0) {
        *valid = 1;
        return TARVI_OK;
    }
    u8 manufacturing[kManufacturingSize] = {};
    status = read(kManufacturingAt, manufacturing, sizeof manufacturing);
    if (status != TARVI_OK) return status;
    const u8* version = manufacturing + (kBootcodeVersionAt - kManufacturingAt);
    *valid = VersionAtLeast26(version[0], version[1]) ? 1 : 0;
    return TARVI_OK;
}

u32 IsBootcodeSupportSDID(ADAPTER* adapter) {
    if (!IsLegacyBootCode(adapter)) return 0;
    u32 valid = 0;
    const u32 status = DirValidBootCode(adapter, &valid);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() DirValidBootCode() failed %lu\r\n",
               Ul(status));
        return status;
    }
    if (valid == 0) return 0;
    u8 bootstrap[kBootstrapSize] = {};
    const u32 read = K3ReadEeprom(adapter, 0, bootstrap, sizeof bootstrap);
    if (read != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() K3ReadEeprom() failed %lu\r\n", Ul(read));
        return 0;
    }
    const u32 start = Be32(bootstrap + kBootStartAt);
    if (start == kSdidBootStart) return 0;
    LogMsg(TARVI_LOG_DEBUG, "IsBootcodeSupportSDID() boot code start 0x%08lX\r\n", Ul(start));
    return 1;
}
