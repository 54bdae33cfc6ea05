// Which port of a multi-port family 2 part a record is, and the other function of a two-port
// package.
#include "access/port.h"

#include "access/chip.h"
#include "access/regs.h"
#include "tarvi.h"

namespace {

// dual_mac_ctrl bits of the older two-port parts.
constexpr u32 kDualMacTeamed = 0x3;
// A bit position used as a shift count, whereas kDualMacTeamed is a mask over bits 1 and 0.
constexpr u32 kDualMacPortBit = 2;

}  // namespace

// Sets port_num from one of two registers, chosen by chip. A record of another family is left
// untouched. On a multi-port part, a failed read or a teamed setting keeps the earlier port_num,
// so callers must check the result before using it.
u32 Identify8311Port(ADAPTER* adapter) {
    LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): enter\r\n");
    if (adapter->adapter.nic_type != NIC_TYPE_8311) {
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port() Invalid NIC type.\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // A part with a single port is port 0 by definition, so no register is read.
    if (!IsK3MultiPort(adapter)) {
        adapter->dual_mac_ctrl = 0;
        adapter->port_num = 0;
        LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): exit\r\n");
        return TARVI_OK;
    }
    adapter->dual_mac_ctrl = 0;
    // The first match decides the register layout, and later predicates are not asked once one has
    // answered 1.
    const bool ydral = IsYdral(adapter) != 0;
    const bool ulmara = !ydral && IsUlmara(adapter) != 0;
    const bool wessik = !ydral && !ulmara && IsWessik(adapter) != 0;
    if (ydral || ulmara || wessik) {
        u32 value = 0;
        if (!ReadVtcReg(adapter, K3_FUNCTION_ID_REG, &value)) {
            LogMsg(TARVI_LOG_DEBUG, "Identify8311Port: failed to read register\r\n");
            return TARVI_REG_READ_FAILED;
        }
        // Only the ulmara case takes two bits, giving ports 0 to 3. A value of 0xC0000000 gives
        // port 3 there, 1 for wessik and 0 for ydral, which looks at bit 29.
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
    // Stored before the teaming test, so a refused part still keeps the raw register value in its
    // record.
    adapter->dual_mac_ctrl = value;
    // Both bits must be set to refuse: 0x7 is refused, while 0x5 passes and gives port 1.
    if ((value & kDualMacTeamed) == kDualMacTeamed) {
        LogMsg(TARVI_LOG_DEBUG, "Identify8311Port() Vortex Teaming not supported\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    adapter->port_num = (value >> kDualMacPortBit) & 1;
    LogMsg(TARVI_LOG_DIAG, "Identify8311Port(): exit\r\n");
    return TARVI_OK;
}

// A nonzero swap exchanges the roles of functions 0 and 1. Any other function number answers 0
// either way.
int IsSecondMacSlot(const ADAPTER* adapter, u32 swap) {
    if (!IsK3DualPort(adapter)) return 0;
    if (swap == 0) return adapter->pci_function == 1 ? 1 : 0;
    return adapter->pci_function == 0 ? 1 : 0;
}


// Links the two records to each other, taking the first match in the list that starts at first.
// Without a match, neither an old peer_port nor any other field is changed.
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

