// What a family 2 adapter's NVRAM header says before anything relies on it (legacy format,
// intact bootstrap and manufacturing blocks, boot code new enough for ASF, the ASF images), which
// port of a multi-port part a record is, the NVRAM write protection of two-port LOM parts and
// the permanent MAC address.
#pragma once

#include "frame/adapter.h"

// PCI configuration dword of the older two-port parts: bits 1-0 both set is a hardware teaming
// set-up the library refuses; bit 2 is this function's port.
constexpr u32 K3_DUAL_MAC_REG = 0xB8;
// Register of the newer multi-port parts that carries the function's port number.
constexpr u32 K3_FUNCTION_ID_REG = 0x362C;

constexpr u32 ASF_READY_FULL_SIZE = 256;   // GetNvramAsfReady's buffer when full is not 0
constexpr u32 ASF_READY_SHORT_SIZE = 116;  // ... and when it is 0
constexpr u32 ASF_VERSION_SIZE = 16;       // the ASF firmware version text, not terminated

// Sets port_num (0-3) and, on the older two-port parts, dual_mac_ctrl. 0, 36 (not family 2, or a
// teamed dual-MAC set-up, port_num then unchanged) or 98 (register read failure).
[[nodiscard]] u32 Identify8311Port(ADAPTER* adapter);

// 1 when the second MAC field of the NVRAM belongs to this record: a two-port part whose PCI
// function is 1 (swap 0) or 0 (swap not 0).
int IsSecondMacSlot(const ADAPTER* adapter, u32 swap);

// The permanent address into adapter.permanent_mac_addr as 12 upper-case hexadecimal digits:
// from the driver on kernels after 2.6.13 with the ethtool path, else (or when the driver fails)
// from the NVRAM of whichever format it holds. 0, 36, 58 or a read status; on failure the field
// keeps what it held.
[[nodiscard]] u32 GetKr3PermMacAddr(ADAPTER* adapter);

// Decides once per record whether its NVRAM is write-protected (an EEPROM on a two-port LOM
// part) and hands the answer to its peer port in the physical list.
void ChkWriteProtect(ADAPTER* adapter);

// The LOM flag (bit 22) of the port feature word of the record's port. 0, 36 or a read status.
[[nodiscard]] u32 IsLOMDevice(ADAPTER* adapter, u32* lom);

// The other function of the same two-port package (same PCI domain, bus and device), searched
// from first along next; links both records' peer_port. nullptr when none or not two-port.
ADAPTER* FindPeerPortAdapter(ADAPTER* adapter, ADAPTER* first);

// 1 when NVRAM starts with the legacy bootstrap magic; 0 when not or unreadable.
int IsLegacyBootCode(ADAPTER* adapter);

// Reads NVRAM 0-255 (full not 0) or 0-115 (full 0) into buffer, which holds at least
// ASF_READY_FULL_SIZE or ASF_READY_SHORT_SIZE bytes, and checks the magic and the bootstrap
// checksum, and when full the manufacturing checksum and the boot-code version (2.6 or later
// unless the part is Is8327). 0, 57, 58 or a read status.
[[nodiscard]] u32 GetNvramAsfReady(ADAPTER* adapter, u8* buffer, u32 full);

// The checks of GetNvramAsfReady (full), then the ASF configuration image into cfg (cfg_size
// bytes; an image that does not fit is refused with TARVI_BUFSHORT) with its NVRAM offset and
// length, and the ASF firmware's 16-byte version text into version when the code image names one
// (version is left alone otherwise). header receives NVRAM 0-255. 0, 3, 57, 58 or a read status.
[[nodiscard]] u32 GetAsfInfo(ADAPTER* adapter, u8* header, u8* cfg, u32 cfg_size, u8* version,
                             u32* cfg_offset, u32* cfg_length);

// valid = 1 when the legacy boot code is a directory-style image or its version is 2.6 or later.
// 0 or a read status.
[[nodiscard]] u32 DirValidBootCode(ADAPTER* adapter, u32* valid);

// 1 when the boot code is valid and does not start at 0x200; 0 otherwise, or the status of a
// failed DirValidBootCode.
u32 IsBootcodeSupportSDID(ADAPTER* adapter);
