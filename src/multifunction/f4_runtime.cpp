// Family 4 run-time information: the PCIe link and bus, and the capability bits of the record.
#include "multifunction/f4_runtime.h"

#include "access/pci_config.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "multifunction/f4_nvram.h"
#include "multifunction/f5_identity.h"
#include "multifunction/family_routines.h"

namespace {

// Derives the run-time fields of a family 4 record. Read8364QmdDrvInfo sets the PCIe speed and
// width, identifies the port, then sets supported_flag from the capability register and from the
// port's word in shared memory, whose base Get8364ShareMemBaseAddr finds. W50GetVTRLNicInfo
// refreshes the link bit and the port and, for chips other than class 8396, has Get8364PciBusInfo
// decode the bus. The port has to be identified before the base is looked up, because port_num
// picks the base word.
constexpr u32 kSharedSignature = 0x5353;
constexpr u32 kSupportedLinkBit = 0x2000;
constexpr u32 kSupportedPortCaps = 0x1C0;
constexpr u32 kConfigMiscStatus = 0x6C;
constexpr u32 kConfigClock = 0x70;
constexpr u32 kConfigPcieLink = 0xBE;

// Demands a complete copy, so the fixed offsets used here, up to 0xBE, stay inside it; a shorter
// or absent one gives null.
const PCI_DEV_INFO* FullConfig(const ADAPTER* adapter) {
    const PCI_DEV_INFO* dev = GetPciCfgInfo(adapter);
    return dev != nullptr && dev->config_len == PCI_CONFIG_SIZE ? dev : nullptr;
}

// A lane count outside the list, including the 0 left when no link was read, gives code 0.
u32 WidthCode(u32 lanes) {
    switch (lanes) {
        case 1: return 3;
        case 2: return 4;
        case 4: return 5;
        case 8: return 6;
        case 16: return 8;
        case 32: return 9;
        default: return 0;
    }
}

// Bit 13 of the capability flags: set while bit 30 of register 0x40C is clear.
u32 LinkBit(ADAPTER* adapter, const char* fn) {
    u32 v = 0;
    // A zero return means the read failed; supported_flag then keeps its earlier bit.
    if (ReadVtcReg(adapter, F4_REG_CAPABILITY, &v) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s() ReadVtcReg() failed(%lu)\r\n", fn, Ul(TARVI_REG_READ_FAILED));
        return TARVI_REG_READ_FAILED;
    }
    if ((v & (1u << 30)) == 0) {
        adapter->supported_flag |= kSupportedLinkBit;
    } else {
        adapter->supported_flag &= ~kSupportedLinkBit;
    }
    return TARVI_OK;
}

}  // namespace

u32 Get8364ShareMemBaseAddr(ADAPTER* adapter, u32* base) {
    u32 v = 0;
    if (ReadVtcReg(adapter, F4_REG_SHMEM_SIGNATURE, &v) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Get8364ShareMemBaseAddr: ReadVtcReg() failed\r\n");
        return TARVI_REG_READ_FAILED;
    }
    LogMsg(TARVI_LOG_DEBUG, "Get8364ShareMemBaseAddr: uOffset = 0x%x, uVal = 0x%x\r\n",
           F4_REG_SHMEM_SIGNATURE, v);
    // Only the upper half is compared, so 0x53530001 passes. Without the signature the per-port
    // bases are not read and the default is used.
    if ((v >> 16) != kSharedSignature) {
        *base = F4_SHMEM_DEFAULT;
        return TARVI_OK;
    }
    // Port 1 takes the word at 0x160004 + 4 = 0x160008.
    if (!ReadChipWord(adapter, F4_REG_SHMEM_BASES, 4 * adapter->port_num, &v)) {
        LogMsg(TARVI_LOG_DEBUG, "Get8364ShareMemBaseAddr: ReadVtcReg() failed\r\n");
        return TARVI_REG_READ_FAILED;
    }
    *base = v;
    return TARVI_OK;
}

u32 Get8364PciBusInfo(const ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* info) {
    const PCI_DEV_INFO* dev = FullConfig(adapter);
    if (dev == nullptr) return TARVI_OK;
    const u32 s = LoadLe32(dev->config + kConfigMiscStatus);
    LogMsg(TARVI_LOG_DEBUG, "Get8364PciBusInfo: uVal of pcicfg_misc_status = 0x%x\r\n", s);
    info->bus_width = (s & 0x2) != 0 ? 1 : 2;
    if ((s & 0x8) != 0) {
        info->bus_mode = 2;
        switch (LoadLe32(dev->config + kConfigClock) & 0xF) {
            // Only the low four bits count; a value outside 2 to 7 gets clock code 1.
            case 2:
            case 3: info->bus_clock = 5; break;
            case 4:
            case 5: info->bus_clock = 2; break;
            case 6: info->bus_clock = 4; break;
            case 7: info->bus_clock = 3; break;
            default: info->bus_clock = 1; break;
        }
    } else {
        info->bus_mode = 1;
        info->bus_clock = (s & 0x4) != 0 ? 2 : 1;
    }
    return TARVI_OK;
}

u32 Read8364QmdDrvInfo(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DEBUG, "Read8364QmdDrvInfo: enter\r\n");
    const u32 chip = adapter->chip_rev_id >> 16;
    u32 speed = 0, width = 0;
    if (chip == F4_CLASS_8396) {
        if (const PCI_DEV_INFO* dev = FullConfig(adapter)) {
            const u16 link = LoadLe16(dev->config + kConfigPcieLink);
            // A link word of 0x1042 gives width 4 and speed 2, which become width code 5 and
            // pcie_speed 50 below.
            width = (link >> 4) & 0x3F;
            speed = link & 0xF;
        }
    } else if (chip == F4_CLASS_8329) {
        speed = 1;
        width = 4;
    }
    // Class 8329 arrives with the fixed speed 1 and 4 lanes, hence 25 and code 5. A speed other
    // than 1 or 2, or none read, gives 0.
    adapter->pcie_speed = speed == 1 ? 25 : speed == 2 ? 50 : 0;
    adapter->pcie_width = WidthCode(width);
    LogMsg(TARVI_LOG_DEBUG, "Read8364QmdDrvInfo: pcie_speed = 0x%x, pcie_width = 0x%x\r\n",
           adapter->pcie_speed, adapter->pcie_width);
    (void)Identify8364Port(adapter);
    if (const u32 status = LinkBit(adapter, "Read8364QmdDrvInfo"); status != TARVI_OK) {
        return status;
    }
    u32 base = 0;
    if (const u32 status = Get8364ShareMemBaseAddr(adapter, &base); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "Read8364QmdDrvInfo() Get8364ShareMemBaseAddr() failed(%lu)\r\n",
               Ul(status));
        return TARVI_OK;
    }
    u32 caps = 0;
    if (!ReadChipWord(adapter, base, F4_SHMEM_PORT_CAPS, &caps)) {
        LogMsg(TARVI_LOG_DEBUG, "Read8364QmdDrvInfo() ReadVtcReg() failed(%lu)\r\n",
               Ul(TARVI_REG_READ_FAILED));
        return TARVI_REG_READ_FAILED;
    }
    // Moves bits 13 to 15 of the word to bits 6 to 8 and replaces only those: caps 0xA000 gives 5,
    // stored as 0x140.
    adapter->supported_flag =
        (adapter->supported_flag & ~kSupportedPortCaps) | (((caps >> 13) & 0x7) << 6);
    LogMsg(TARVI_LOG_DEBUG, "Read8364QmdDrvInfo: supported_flag = 0x%x\n", adapter->supported_flag);
    return TARVI_OK;
}

u32 W50GetVTRLNicInfo(TV_VTRL_NIC_INFO_EX* info, ADAPTER* adapter, u32 /*reserved*/) {
    if (const u32 status = LinkBit(adapter, "W50GetVTRLNicInfo"); status != TARVI_OK) {
        return status;
    }
    if (const u32 status = Identify8364Port(adapter); status != TARVI_OK) return status;
    // info may be null: the adapter's fields are refreshed either way and only the bus part is
    // left out.
    if ((adapter->chip_rev_id >> 16) != F4_CLASS_8396 && info != nullptr) {
        (void)Get8364PciBusInfo(adapter, info);
    }
    return TARVI_OK;
}
