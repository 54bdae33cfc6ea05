// NVRAM geometry of a family 2 adapter (flash or EEPROM, buffered flash, page size, stored
// address translation, OTP parts, NVRAM size) and the CRC-32 and byte-order routines that every
// NVRAM user shares.
//
// Checksums in NVRAM are ~K3ComputeCrc32(region, length, 0xFFFFFFFF) (the standard IEEE 802.3
// CRC-32), stored little-endian; every other NVRAM word except the size word is big-endian, so
// code that works on host-order words runs Swap_Buffer after a read and before a write.
#pragma once

#include "frame/adapter.h"

constexpr u32 NVRAM_CONFIG1_REG = 0x7014;  // strap bits of the NVRAM device kind and page size
constexpr u32 NVRAM_POPULATED_REG = 0x7038;
constexpr u32 NVRAM_POPULATED_BIT = 0x20;

// eeprom_type: decisions cached in the adapter record; bits are only ever set.
constexpr u32 EEPROM_TYPE_EEPROM = 1u << 28;
constexpr u32 EEPROM_TYPE_FLASH = 1u << 29;
constexpr u32 EEPROM_TYPE_BUFFERED = 1u << 30;
constexpr u32 EEPROM_TYPE_NOT_BUFFERED = 1u << 31;

constexpr u32 NVRAM_SIZE_WORD_OFFSET = 0xF2;  // little-endian u16, KiB
constexpr u32 BUFFERED_FLASH_PAGE_SIZE = 264;

// Reflected CRC-32 (polynomial 0xEDB88320) of length bytes, continuing from start; no final
// inversion. A length of 0 answers start.
u32 K3ComputeCrc32(const u8* data, u32 length, u32 start);

u32 SwapByteU32(u32 value);
// Reverses the bytes of each of the count words in place.
void Swap_Buffer(u32* words, u32 count);

// The 6-bit and 4-bit strap codes built from NVRAM_CONFIG1_REG.
u32 NvramCfgTableEnc(u32 value);
u32 NvramCfgTableEnc4(u32 value);

// 1 flash, 0 EEPROM or undecided.
int IsFlashNVRM(ADAPTER* adapter);
// 1 buffered flash, 0 otherwise.
int Nvram_AT_BufferedFlash(ADAPTER* adapter);
// 256, 512, 1024, 2048, 4096 or 264.
u32 nvram_BufferedFlashPageSize(ADAPTER* adapter);
// Byte offset of a stored NVRAM address; translated only on 264-byte pages. Callers ask it only
// when Nvram_AT_BufferedFlash answers 1.
u32 NvramPhysToLinear(ADAPTER* adapter, u32 address);
// The reverse: the stored form of a byte offset, (offset / 264) << 9 | offset % 264 on 264-byte
// pages, else the offset unchanged; asked, like NvramPhysToLinear, only when
// Nvram_AT_BufferedFlash answers 1. Exact for every offset below 264 << 23 (about 2 GiB), far
// beyond the largest NVRAM the size word can name.
u32 NvramLinearToPhys(ADAPTER* adapter, u32 offset);
// 0 when the part keeps its configuration in OTP instead of NVRAM, 1 otherwise.
int NicUseNVRAM(ADAPTER* adapter);
