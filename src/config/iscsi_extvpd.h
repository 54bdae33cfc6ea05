// The iSCSI boot configuration of each port and the extended VPD image of family 2 adapters:
// directory images of the legacy NVRAM, exchanged whole. The iSCSI image is written in place
// and keeps its length; the extended VPD image is replaced through the directory writer.
#pragma once

#include "frame/adapter.h"

// Where the port's iSCSI image lies: NVRAM offset and length in bytes. 0, 36, 57, 58, 235 or a
// read's status.
[[nodiscard]] u32 Get8311IscsiCfgOffsetLen(ADAPTER* a, u32* offset, u32* length);
// With buf NULL the image's length into *len; else the image into buf (room for *len bytes).
// *len is 0 when the image cannot be located. 0, 3, 36, 57, 58, 235 or a read's status.
[[nodiscard]] u32 Get8311IscsiCfg(ADAPTER* a, u8* buf, u32* len);
// Writes len bytes, exactly the image's length, over the image. 0, 5, 36, 57, 58, 235 or the
// write's status.
[[nodiscard]] u32 Set8311IscsiCfg(ADAPTER* a, const u8* buf, u32 len);
// As Get8311IscsiCfg for the extended VPD image (type 20), with 15 for a record whose driver is
// not installed; *len is left alone on a failure.
[[nodiscard]] u32 Get8311ExtVpd(ADAPTER* a, u8* buf, u32* len);
// Replaces the existing extended VPD image with len bytes. 0, 15, 36, 57, 58, 235 or DirWrite's
// status.
[[nodiscard]] u32 Set8311ExtVpd(ADAPTER* a, const u8* buf, u32 len);
