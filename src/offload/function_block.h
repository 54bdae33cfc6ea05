// What NIC partitioning and network-interface virtualisation share: the numbering of a chip's
// eight PCI functions over its paths and ports, their default addresses, the functions that a
// four-port chip leaves out, the NVRAM image and regions both rewrite, and the bandwidth limit
// given to a running function at once.
//
// Blocks are kept in NVRAM byte order throughout; their words are read and written big-endian
// where they are used.
#pragma once

#include <cstddef>

#include "frame/adapter.h"
#include "multifunction/f5_nvram.h"

constexpr u32 kFunctions = 8;
constexpr u32 kPaths = 2;
constexpr u32 kPortsPerPath = 2;
constexpr u32 kFeatureRegion = 240;   // the shared feature word's region and its checksum
constexpr u32 kManufRegion = 848;     // the manufacturing region and its checksum
constexpr u32 kMfModeMask = 0x700;    // bits 10-8 of the shared feature word
constexpr u32 kFeatureRegionAt[kPaths] = {1104, 2872};
constexpr u32 kManufRegionAt[kPaths] = {256, 2024};

// The path and the port within it of function f: (f mod P) & 1 and (f mod P) >> 1, P being the
// chip's PHY ports (2 or 4).
u32 FunctionPath(const ADAPTER* adapter, u32 f);
u32 FunctionPort(const ADAPTER* adapter, u32 f);

// An eight-byte address field (two zero bytes, then a MAC) from the two big-endian words high
// and low plus add, as one 48-bit sum.
void MacPlus(u32 high, u32 low, u32 add, u8* field);
// The storage addresses of a function that has none: an all-zero FCoE MAC becomes the iSCSI
// MAC, an all-zero port name 0x10 0x00 and the FCoE MAC's six octets, a node name 0x20 0x00 and
// the same. Fields of eight bytes in NVRAM order.
void StorageDefaults(const u8* iscsi_mac, u8* fcoe_mac, u8* wwpn, u8* wwnn);

// The functions that an M3 chip of four ports leaves out: n + 4 when the port n function of the
// same bus and device in the physical list runs at 1 Gb/s or less. Walks the list under the
// library lock.
void DisabledFunctions(const ADAPTER* adapter, bool (&disabled)[kFunctions]);

// An M2 or later chip (36 otherwise), then its port identity. Failures logged by fn.
[[nodiscard]] u32 IdentifyM2Port(ADAPTER* adapter, const char* fn);

// Both paths' regions as V83620RdTestNVRAM checked them, and their big-endian words by NVRAM
// offset.
struct CheckedRegions {
    u8 path0[F5_REGION_BUFFER0] = {};
    u8 path1[F5_REGION_BUFFER1] = {};
    u32 word(u32 offset) const;
};
[[nodiscard]] u32 CheckRegions(ADAPTER* adapter, const char* fn, CheckedRegions& regions);

// NVRAM bytes read and written, a failure logged by fn with its offset. 0 or the code.
[[nodiscard]] u32 ReadNvram(ADAPTER* adapter, const char* fn, u32 offset, u8* buffer, u32 length);
[[nodiscard]] u32 WriteNvram(ADAPTER* adapter, const char* fn, u32 offset, const u8* buffer,
                             u32 length);

// An eight-byte MAC field of NVRAM (two zero bytes, six octets) as the records hold it (six
// octets, two zero bytes), and back; true when the field changed.
void MacToRecord(const u8* field, u8* mac);
bool MacFromRecord(const u8* mac, u8* field);
// n bytes stored over a field; true when it changed.
bool StoreChanged(const u8* from, u8* field, size_t n);
// A port's flow-control code (0 to 4) in the low byte of its big-endian word, the rest kept;
// false, with nothing stored, for another code. changed is set when the word changed.
[[nodiscard]] bool StoreFlowControl(u8* word, u8 code, bool* changed);

// The big-endian word of NVRAM at offset. 0, or the read's code (logged by the caller's name
// with the offset).
[[nodiscard]] u32 ReadNvramWord(ADAPTER* adapter, const char* fn, u32 offset, u32* word);

// The offset of the configuration image of type, whose directory length must be length (36
// otherwise, logged as "<fn>() <what> is not supported, len(<length>)").
[[nodiscard]] u32 FindConfigImage(ADAPTER* adapter, const char* fn, const char* what, u32 type,
                                  u32 length, u32* offset);

// Reads a path's feature region, sets its multi-function field (bits 10-8 of the first word)
// to mode, and writes it back with its checksum. 0, or the read's or write's code (logged).
[[nodiscard]] u32 WriteMfMode(ADAPTER* adapter, const char* fn, u32 path, u32 mode);

// The storage functions and bandwidth shares of each port, counted while a record is checked.
struct PortTally {
    u32 iscsi[kPaths][kPortsPerPath] = {};
    u32 fcoe[kPaths][kPortsPerPath] = {};
    u32 share[kPaths][kPortsPerPath] = {};
};
// The rules of every port: at most two storage functions, one of them FCoE, and shares that are
// all 0 or add up to 100. 0, or 5 logged by fn ("port<n> <share_text> is not 100 (<sum>)" for
// the shares), n being the port within its path.
[[nodiscard]] u32 CheckPortTally(const char* fn, const PortTally& tally, const char* share_text);

// A block with its checksum behind it, written at offset. 0 or a write's code (logged).
[[nodiscard]] u32 WriteSealedBlock(ADAPTER* adapter, const char* fn, u32 offset, const u8* block,
                                   u32 size);

// The function f of the caller's bus and device in the physical list, copied under the lock,
// takes its new bandwidth limit at once. The driver's answer is logged; none fails the caller.
void ApplyBandwidthLimit(const ADAPTER* adapter, const char* fn, u32 f, u16 max_bw);
