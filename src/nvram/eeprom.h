// The NVRAM byte transport: reads and writes of NVRAM bytes in chunks, on the legacy driver's
// request path or the ethtool path, and the write to a write-protected part through its peer.
#pragma once

#include "frame/adapter.h"

// write_protect of a record whose NVRAM is examined (bit 28) and write-protected (low byte).
constexpr u32 WRITE_PROTECT_CHECKED = 0x10000000;
constexpr u32 WRITE_PROTECT_ON = 0x100000FF;

// The magic that K3WriteEeprom hands the ethtool path: the legacy bootstrap magic.
constexpr u32 NVRAM_WRITE_MAGIC = 0x669955AA;

// Bytes of NVRAM per request: 1024 on flash and 16 on EEPROM for family 2; for families 4 and
// 5, 16 when the whole transfer fits in 16 bytes, else 1024. 0 for any other family, which has
// no NVRAM transport.
u32 GetEepromMaxAccessSize(ADAPTER* adapter, u32 length);

// Reads or writes length NVRAM bytes at offset, chunk by chunk, on the adapter's request path.
// A family without a transfer size, or a range that runs past the 32-bit offset space, is
// refused with 5 before any request.
[[nodiscard]] u32 K3ReadEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length);
[[nodiscard]] u32 K3WriteEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length);

// The one way to write NVRAM contents: every writer of NVRAM (directory and images, checksums,
// self-boot words, manufacturing data, raw writes) goes through it, never through K3WriteEeprom
// alone. It writes with K3WriteEeprom, reads the range back and compares, because a driver can
// report a write as done that it dropped or kept only in part. Answers the write's status, the
// read-back's status when that fails, 1 when there is no room for the copy, or 28 (logged) when
// the bytes read back differ.
[[nodiscard]] u32 WriteEepromVerified(ADAPTER* adapter, u32 offset, const u8* buffer,
                                      u32 length);
// The ethtool path of the transport, each on a socket of its own. A write to a write-protected
// adapter first opens a session on its peer port and lifts the peer's protection; both are put
// back before it returns. A write-protected adapter whose peer port is not known is refused (28)
// before any chunk is sent.
[[nodiscard]] u32 EthtoolGetEeprom(ADAPTER* adapter, u32 offset, u8* buffer, u32 length);
[[nodiscard]] u32 EthtoolSetEeprom(ADAPTER* adapter, u32 offset, const u8* buffer, u32 length,
                                   u32 magic);

// NVRAM size in bytes from the size word; on a failed read answers its status and leaves size.
[[nodiscard]] u32 GetNvramSize(ADAPTER* adapter, u32* size);
