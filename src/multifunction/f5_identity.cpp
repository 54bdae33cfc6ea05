// Family 5 chip generations and the port identity of a PCI function.
#include "multifunction/f5_identity.h"

#include "access/device_ids.h"
#include "access/regs.h"
#include "multifunction/family_routines.h"

namespace {

// Sorts family 5 chips into generations by device id and works out which port a PCI function
// drives. Identify83620Port reads the function identity, the port mode and the swap bit, settles
// pf_id, path_id and port_num, then loads the PHY configuration words that IsSFPInterface and
// IsMultiPhy test. ReadW62QmdDrvInfo records the PCIe link, runs that identification and uses its
// port_num to fetch the port's capability bits. DEV83620_PATH_NUM and DEV83620_get_port_num start
// from pci_function instead. A ReadVtcReg result of 0 means the read failed.
u32 DeviceIdOf(const ADAPTER* adapter) { return adapter->chip_rev_id >> 16; }

// The id alone is not enough: an adapter of another family does not match, whatever its chip id.
bool InTable(const ADAPTER* adapter, std::span<const u16> ids) {
    return adapter->adapter.nic_type == NIC_TYPE_83620 && DeviceIdIn(ids, DeviceIdOf(adapter));
}

constexpr u32 kPhyTypeMask = 0xFF00;

// External PHY types 0x100 to 0x1000 are the PHYs the library can serve.
bool IsKnownPhyType(u32 config) {
    // Only bits 8 to 15 count: 0x945 has type 0x900 and passes, while 0 and 0x1100 do not.
    const u32 type = config & kPhyTypeMask;
    return type >= 0x100 && type <= 0x1000;
}

u32 ReadFailed(const char* fn) {
    LogMsg(TARVI_LOG_DEBUG, "%s() ReadVtcReg() failed(%lu)\r\n", fn, Ul(TARVI_REG_READ_FAILED));
    return TARVI_REG_READ_FAILED;
}

}  // namespace

int IsM1(const ADAPTER* adapter) { return InTable(adapter, DEVICE_IDS_M1) ? 1 : 0; }
int IsM1_5(const ADAPTER* adapter) { return InTable(adapter, DEVICE_IDS_M1_5) ? 1 : 0; }
int IsM1x(const ADAPTER* adapter) { return IsM1(adapter) || IsM1_5(adapter) ? 1 : 0; }
int IsM3(const ADAPTER* adapter) { return InTable(adapter, DEVICE_IDS_M3) ? 1 : 0; }

int IsM2(const ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_83620) return 0;
    LogMsg(TARVI_LOG_DEBUG, "IsM2: pAdapter->device_id = 0x%x, chip_rev_id = 0x%x\n",
           adapter->device_id, adapter->chip_rev_id);
    if (!DeviceIdIn(DEVICE_IDS_M2, DeviceIdOf(adapter))) return 0;
    LogMsg(TARVI_LOG_DEBUG, "IsM2: return TRUE\n");
    return 1;
}

int IsSFPInterface(const ADAPTER* adapter) {
    constexpr u32 kSfpPortBit = 1u << 25;
    // Identify83620Port fills port_cfg_word and ext_phy_config, so it has to run first. The port
    // bit counts on M3 only; other chips, and M3 with the bit clear, go by the PHY type.
    if (IsM3(adapter) && (adapter->port_cfg_word & kSfpPortBit) != 0) return 1;
    const u32 type = adapter->ext_phy_config & kPhyTypeMask;
    return type == 0x900 || type == 0xA00 || type == 0xF00 ? 1 : 0;
}

int IsMultiPhy(const ADAPTER* adapter) {
    if (adapter->adapter.nic_type != NIC_TYPE_83620) return 0;
    const u32 type = adapter->ext_phy2_config & kPhyTypeMask;
    // Type 0 and type 0xFF00 both count as no second PHY.
    return type != 0 && type != kPhyTypeMask ? 1 : 0;
}

bool ReadChipWord(ADAPTER* adapter, u32 base, u32 offset, u32* value) {
    // Added in 64 bits so that a bad base cannot wrap round: 0xFFFFFFF0 + 0x20 is refused instead
    // of reading register 0x10.
    const u64 at = u64{base} + offset;
    if (at > 0xFFFFFFFFu) return false;
    return ReadVtcReg(adapter, static_cast<u32>(at), value) != 0;
}

u32 Identify83620Port(ADAPTER* adapter) {
    constexpr const char* fn = "Identify83620Port";
    u32 identity = 0;
    if (ReadVtcReg(adapter, F5_REG_FUNCTION_IDENTITY, &identity) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "Identify83620Port() DoNicIOCTL() failed(%lu)\r\n",
               Ul(TARVI_REG_READ_FAILED));
        return TARVI_REG_READ_FAILED;
    }
    const bool m1x = IsM1x(adapter) != 0;
    if (m1x) {
        adapter->pf_id = identity & 1;
        adapter->path_id = 0;
        adapter->uMaxPhyPorts = 2;
    } else {
        // An identity of 0x10003 gives pf_id 3 and path_id 1.
        adapter->pf_id = identity & 0x7;
        adapter->path_id = (identity >> 16) & 1;
        u32 four_port = 0;
        if (DEV83620_is_4port(adapter, &four_port) != 0) return ReadFailed(fn);
        adapter->uMaxPhyPorts = four_port != 0 ? 4 : 2;
    }
    LogMsg(TARVI_LOG_DEBUG, "Identify83620Port() pf_id(%lu), path_id(%lu), uMaxPhyPorts(%lu)\r\n",
           Ul(adapter->pf_id), Ul(adapter->path_id), Ul(adapter->uMaxPhyPorts));

    u32 shmem = 0;
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &shmem) == 0) return ReadFailed(fn);
    bool swap = false;
    if (m1x || IsM2(adapter)) {
        u32 spio = 0;
        if (ReadVtcReg(adapter, MISC_REGISTERS_SPIO, &spio) == 0) return ReadFailed(fn);
        swap = (spio & 0x8) != 0;
    }

    // With four ports, bit 0 of pf_id picks the pair and path_id the port in it, so 1 and 1 give
    // port 3. The swap bit is not applied here.
    if (adapter->uMaxPhyPorts == 4) {
        adapter->port_num = 2 * (adapter->pf_id & 1) + adapter->path_id;
    } else if (m1x) {
        // The swap changes pf_id itself, so the shared-memory slot chosen below follows the
        // swapped port.
        if (swap) adapter->pf_id ^= 1;
        adapter->port_num = adapter->pf_id;
    } else {
        if (swap) adapter->path_id ^= 1;  // read on M2 only
        adapter->port_num = (adapter->pf_id & 1) | adapter->path_id;
    }

    const u32 slot = (adapter->pf_id & 1) * F5_SHMEM_SLOT_STRIDE;
    u32 v = 0;
    if (!ReadChipWord(adapter, shmem, F5_SHMEM_PORT_CFG + slot, &v)) return ReadFailed(fn);
    adapter->port_cfg_word = v;
    if (!ReadChipWord(adapter, shmem, F5_SHMEM_EXT_PHY_CFG + slot, &v)) return ReadFailed(fn);
    adapter->ext_phy_config = v;
    if (IsKnownPhyType(v)) {
        adapter->supported_flag |= F5_SUPPORTED_EXT_PHY;
    } else {
        adapter->supported_flag &= ~F5_SUPPORTED_EXT_PHY;
    }
    if (!ReadChipWord(adapter, shmem, F5_SHMEM_EXT_PHY2_CFG + slot, &v)) return ReadFailed(fn);
    adapter->ext_phy2_config = v;
    return TARVI_OK;
}

u32 GetShmemBase2(ADAPTER* adapter, u32* base) {
    *base = 0;
    if (!IsM2(adapter) && !IsM3(adapter)) return TARVI_NOT_SUPPORTED_NIC;
    // Uses path_id as Identify83620Port left it, after any swap, so that has to run first.
    const u32 reg = adapter->path_id != 0 ? MISC_REG_GENERIC_CR_1 : MISC_REG_GENERIC_CR_0;
    u32 v = 0;
    if (ReadVtcReg(adapter, reg, &v) == 0) return ReadFailed("GetShmemBase2");
    *base = v;
    return TARVI_OK;
}

u32 DEV83620_FUNC_NUM(const ADAPTER* adapter) { return adapter->pci_function; }

u32 DEV83620_PATH_NUM(const ADAPTER* adapter) {
    return IsM1x(adapter) ? 0 : adapter->pci_function & 1;
}

// Returns 0 or ALL_ONES, not a library code, so Identify83620Port turns a non-zero result into its
// own read failure. M1x chips answer without a register read.
u32 DEV83620_is_4port(ADAPTER* adapter, u32* four_port) {
    *four_port = 0;
    if (IsM1x(adapter)) return 0;
    u32 v = 0;
    if (ReadVtcReg(adapter, MISC_REG_PORT4MODE_EN_OVWR, &v) == 0) return ALL_ONES;
    // Bit 0 makes the override count and bit 1 is its value: 3 means four-port mode, 1 means not.
    // With bit 0 clear, as in 2, the other register decides.
    if ((v & 1) != 0) {
        *four_port = (v >> 1) & 1;
        return 0;
    }
    if (ReadVtcReg(adapter, MISC_REG_PORT4MODE_EN, &v) == 0) return ALL_ONES;
    *four_port = v & 1;
    return 0;
}

u32 DEV83620_get_port_num(ADAPTER* adapter, u32* port) {
    *port = 0;
    if (IsM1x(adapter)) {
        *port = adapter->pci_function & 1;
        return 0;
    }
    // In four-port mode bit 1 of the function picks the port, so functions 2 and 3 give 1;
    // otherwise the port is 0.
    u32 four_port = 0;
    if (const u32 status = DEV83620_is_4port(adapter, &four_port); status != 0) return status;
    *port = four_port != 0 && (adapter->pci_function & 2) != 0 ? 1 : 0;
    return 0;
}

u32 ReadW62QmdDrvInfo(TV_VTRL_NIC_INFO_EX* /*info*/, ADAPTER* adapter, u32 /*reserved*/) {
    constexpr const char* fn = "ReadW62QmdDrvInfo";
    u32 link = 0;
    if (ReadVtcReg(adapter, F5_REG_PCIE_LINK_STATUS, &link) == 0) return ReadFailed(fn);
    LogMsg(TARVI_LOG_DEBUG, "ReadW62QmdDrvInfo() ReadVtcReg(0x20BC) uVal = 0x%x\r\n", link);
    // A link word of 0x00820000 holds speed 2 and width 8, giving pcie_speed 50 and width code 6.
    adapter->pcie_speed = ((link >> 16) & 0xF) * 25;
    switch ((link >> 20) & 0x1F) {
        case 1: adapter->pcie_width = 3; break;
        case 2: adapter->pcie_width = 4; break;
        case 4: adapter->pcie_width = 5; break;
        case 8: adapter->pcie_width = 6; break;
        case 16: adapter->pcie_width = 8; break;
        default: break;  // a width without a code keeps the one known
    }
    // Has to come before the capability read, which is indexed by port_num.
    if (const u32 status = Identify83620Port(adapter); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "ReadW62QmdDrvInfo() Identify83620Port() failed(%lu)\r\n",
               Ul(status));
        return status;
    }
    adapter->supported_flag &= ~(0x10u | 0x20u | 0x200u);
    u32 shmem = 0;
    u32 caps = 0;
    // The order matters: the second read needs the base and is skipped when the first fails. Port
    // 3 reads the word at offset 12.
    if (ReadVtcReg(adapter, MISC_REGISTERS_SHARED_MEM_ADDR, &shmem) == 0 ||
        !ReadChipWord(adapter, shmem, 4 * adapter->port_num, &caps)) {
        return ReadFailed(fn);
    }
    adapter->supported_flag =
        (adapter->supported_flag & ~F5_SUPPORTED_PORT_CAPS) | (caps & F5_SUPPORTED_PORT_CAPS);
    return TARVI_OK;
}
