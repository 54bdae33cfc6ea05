// Which port of a multi-port family 2 part a record is, and the other function of a two-port
// package.
#pragma once

#include "frame/adapter.h"

// PCI configuration dword of the older two-port parts: bits 1-0 both set is a hardware teaming
// set-up the library refuses; bit 2 is this function's port.
constexpr u32 K3_DUAL_MAC_REG = 0xB8;
// Register of the newer multi-port parts that carries the function's port number.
constexpr u32 K3_FUNCTION_ID_REG = 0x362C;

// Sets port_num (0-3) and, on the older two-port parts, dual_mac_ctrl. 0, 36 (not family 2, or a
// teamed dual-MAC set-up, port_num then unchanged) or 98 (register read failure).
[[nodiscard]] u32 Identify8311Port(ADAPTER* adapter);

// 1 when the second MAC field of the NVRAM belongs to this record: a two-port part whose PCI
// function is 1 (swap 0) or 0 (swap not 0).
int IsSecondMacSlot(const ADAPTER* adapter, u32 swap);

// The other function of the same two-port package (same PCI domain, bus and device), searched
// from first along next; links both records' peer_port. nullptr when none or not two-port.
ADAPTER* FindPeerPortAdapter(ADAPTER* adapter, ADAPTER* first);
