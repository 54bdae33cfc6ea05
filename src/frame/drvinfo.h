// The legacy vtc8311 driver's information file, "/proc/net/nicinfo/<interface>.info": one
// "key<TAB>value" line per item.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "frame/adapter.h"
#include "frame/types.h"
#include "tarvi.h"

// What the driver's information file says about one interface. GetDrvInfo does not clear it:
// a field whose key the file lacks keeps its earlier contents.
struct DRV_INFO {
    u16 pci_bus;
    u8 pci_slot;
    u8 pci_function;  // after the file: the adapter's pci_function
    u16 vendor_id;
    u16 device_id;
    u16 subsys_vendor_id;
    u16 subsys_id;
    u32 mem_base_low;
    u32 mem_base_high;  // not filled
    u8 Mode;            // 0 unknown, 1 PCI, 2 PCI-X
    u8 Clock;           // 0 unknown, 1 33 MHz, 2 66 MHz, 3 133 MHz
    u8 Width;           // 0 unknown, 1 32-bit, 2 64-bit
    u8 ClockEx;         // 0x80 when given; low bits 0 33, 2 50, 4 66, 6 100, 7 133 MHz
    u8 irq;
    u16 reserved1;  // not filled
    u8 permanent_mac[6];
    u32 reserved2;   // not filled
    u32 media_type;  // the adapter's media_type before this call's ethtool refresh
    u32 line_speed;  // 1 10 Mb/s, 2 100, 3 1000, 5 10 Gb/s, 0 unknown
    u32 duplex_mode;  // 1 half, 2 full, 0 unknown
    u32 link_status;  // 4 up, 5 down
    u8 current_mac[6];
    u16 driver_major;
    u16 driver_minor;
    u32 state;         // 5 suspended, 0 up or down
    u32 speed_advert;  // 3 to 8: 10 half ... 1000 full; 0 none
    u32 autoneg_off;
    u8 reserved3[12];  // the record's callers allocate 92 bytes
};
static_assert(sizeof(DRV_INFO) == 92);
static_assert(offsetof(DRV_INFO, permanent_mac) == 28);
static_assert(offsetof(DRV_INFO, media_type) == 40);
static_assert(offsetof(DRV_INFO, state) == 68);

constexpr u32 DRV_STATE_SUSPENDED = 5;
constexpr u32 DRV_LINK_UP = 4;
constexpr u32 DRV_LINK_DOWN = 5;

// The file's line pieces of each reader: GetDrvInfo and GetVtrlInfo read lines of up to 1039
// characters, TarviGetPhyNic lines of up to 4095.
constexpr size_t DRV_INFO_PIECE = 1040;
constexpr size_t PHY_NIC_INFO_PIECE = 4096;

// Splits a line of the file into its key and value: the first two tab-separated words (runs of
// tabs count as one), the value without its line end. False when either is missing.
[[nodiscard]] bool SplitInfoLine(std::string_view line, std::string_view& key,
                                 std::string_view& value);
// The next item of the file: reads lines into piece (the rest of a line longer than the piece
// is skipped, not read as a line of its own) until one splits into a key and a value, which
// then point into piece. False at the end of the stream.
[[nodiscard]] bool NextInfoItem(FILE* f, std::span<char> piece, std::string_view& key,
                                std::string_view& value);
// The path of the interface's file.
std::string InfoFilePath(const ADAPTER* adapter);
// The value "%x:%x:%x:%x:%x:%x" as six bytes, the low byte of each number; false, and out
// untouched, unless all six are there.
[[nodiscard]] bool ParseInfoMac(std::string_view value, u8 (&out)[6]);
// A number as strtoul with base 0 reads it (0 when the value starts with none).
unsigned long InfoNumber(std::string_view value);
// The speed code of a "Speed" value: 10, 100, 1000 and 10000 Mb/s give 1, 2, 3 and 5; else 0.
u32 InfoSpeedCode(std::string_view value);
// Compares a word of the file with a text without regard to case.
bool InfoWordIs(std::string_view word, const char* text);

// Reads the file into the record and refreshes the adapter's driver version, driver_loaded and
// (from the driver's ethtool settings) media_type. 1 when the file was read, the interface is
// up and the driver answered; 0 otherwise, the record possibly filled in part. size is the
// caller's record size, which the layout fixes.
int GetDrvInfo(ADAPTER* adapter, DRV_INFO* record, u32 size);

// The VLAN and Wake-on-LAN flags of an extended NIC information record of version 4 or
// later; 1 when the file was read.
int GetVtrlInfo(ADAPTER* adapter, TV_VTRL_NIC_INFO_EX* record);
