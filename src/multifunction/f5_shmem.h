// What the management firmware of a family 5 chip publishes in its shared memory: the port's
// link mailbox, the device information block, the multi-function configuration of each PCI
// function, and the addresses taken from them.
#pragma once

#include "frame/adapter.h"

// Offsets from the shared-memory base.
constexpr u32 F5_SHMEM_DEV_INFO = 8;
constexpr u32 F5_SHMEM_DEV_INFO_SIZE = 1080;
constexpr u32 F5_SHMEM_FEATURE_CFG = 852;
constexpr u32 F5_SHMEM_LINK_MAILBOX = 1636;
constexpr u32 F5_SHMEM_MF_CFG = 1712;
// The multi-function area: six words per function, then ten more per function.
constexpr u32 F5_MF_FUNC_CFG = 36;
constexpr u32 F5_MF_FUNC_CFG_WORDS = 6;
constexpr u32 F5_MF_FUNC_EXT_CFG = 228;
constexpr u32 F5_MF_FUNC_EXT_CFG_WORDS = 10;
// shmem2: the size word, mf_cfg_addr, and at most this much read.
constexpr u32 F5_SHMEM2_MF_CFG_ADDR = 16;
constexpr u32 F5_SHMEM2_READ_LIMIT = 340;

// mf_mode values.
constexpr u32 MF_MODE_SINGLE = 0;
constexpr u32 MF_MODE_SWITCH_DEPENDENT = 1;
constexpr u32 MF_MODE_SWITCH_INDEPENDENT = 2;
constexpr u32 MF_MODE_NPAR_SD = 3;

// The link speed in Mb/s that a link status word gives; 0 when down or unknown.
u32 LinkSpeedMbps(u32 link_status);

// The port's 16-byte link mailbox. 0 or 98 unless all four words arrive.
[[nodiscard]] u32 get_port_link_status(ADAPTER* adapter, u32 (&mailbox)[4], u32 port);
// The device information block. 0 or 98.
[[nodiscard]] u32 get_shmem_dev_info(ADAPTER* adapter, u32 (&block)[F5_SHMEM_DEV_INFO_SIZE / 4]);
// Sets mf_mode and function_per_port and leaves the function's configuration words in the
// buffers (ext only in multi-function mode, never on M1_5). Failures are logged and leave
// mf_mode 0 and function_per_port 1 at worst.
void get_mf_mode(ADAPTER* adapter, u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                 u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]);
// function_per_port from the entries of the port's functions in func_mf_config at base.
void get_vnics_per_port(ADAPTER* adapter, u32 base);
// Word 5 of the function's func_mf_config into *count; untouched when a read fails.
void get_num_vf_vc(ADAPTER* adapter, u32* count);
u32 Get83620IscsiMacAddr(ADAPTER* adapter, const u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                         const u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]);
u32 Get83620FcoeMacAddr(ADAPTER* adapter, const u32 (&mf)[F5_MF_FUNC_CFG_WORDS],
                        const u32 (&ext)[F5_MF_FUNC_EXT_CFG_WORDS]);

// Link speed, multi-function mode, offload addresses and permanent_mac_addr of a family 5
// record. 0, 36, 58, 98 or the code of the NVRAM read.
[[nodiscard]] u32 Get83620PermMacAddr(ADAPTER* adapter);
