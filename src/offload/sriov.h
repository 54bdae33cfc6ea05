// SR-IOV of family 5 adapters: whether a chip supports it, the enable bit and the VF count of
// each function kept in NVRAM with their limits by device class, and the host's run-time view of
// the VFs (the PCI listing's counts, the VF links of sysfs and each VF interface's counters).
#pragma once

#include <string_view>

#include "frame/adapter.h"
#include "tarvi.h"

// The VF limits of a device, by its PCI device identifier.
enum class SriovClass { None, TenGigOneGig, FourPort, TenGig };
SriovClass SriovClassOf(const ADAPTER* adapter);

// 1 when the chip and its management firmware offer SR-IOV, else 0 (the reason logged).
int IsSriovSupported(ADAPTER* adapter);

// The family routines behind the exported functions, on the caller's copy of the record.
[[nodiscard]] u32 GetSRIOVforSF(ADAPTER* adapter, u32* enable, u32* num_vf);
[[nodiscard]] u32 SetSRIOVforSF(ADAPTER* adapter, u32 enable, u32 num_vf);
[[nodiscard]] u32 GetSRIOVSwitchInfo(ADAPTER* adapter, TV_SRIOV_SWITCH_INFO* info);
[[nodiscard]] u32 GetSRIOVSwitchStats(ADAPTER* adapter, TV_SRIOV_SWITCH_STATS* stats);
// count: the room of entries on entry, the number of VFs on return.
[[nodiscard]] u32 GetSRIOVVFInfo(ADAPTER* adapter, u32* count, TV_SRIOV_VF_INFO* entries);
[[nodiscard]] u32 GetSRIOVVFStats(ADAPTER* adapter, TV_SRIOV_SWITCH_STATS* stats, u32 count,
                                  TV_SRIOV_VF_STATS* entries);

// The PCI address of the VF a "virtfn" link leads to ("../dddd:bb:dd.f"); the outputs start
// at 0xFF. 0, or 8 when the link cannot be read or its target has another form.
[[nodiscard]] u32 GetVFBusDeviceFunction(const char* link, u8* bus, u8* device, u8* function);
// The sent and received bytes and packets of an interface through ip(8). 0, or 8 when a command
// fails or prints nothing (a name that cannot be put in a command is not asked about).
[[nodiscard]] u32 ReadVfStats(const char* name, u64* sent_bytes, u64* sent_pkts, u64* recv_bytes,
                              u64* recv_pkts);

// The readers of the tools' output, on what was read.
struct VfCounts {
    u32 total = 0;   // "Total VFs"
    u32 number = 0;  // "Number of VFs"
};
// The counts of the PCI listing's "VFs" line: the number after the first ':' of the second and
// third comma-separated texts (each at most 63 characters), 0 without one.
VfCounts ParseVfCounts(std::string_view lspci);
// Bus, device and function of a link target "../dddd:bb:dd.f"; false for another form.
bool ParseVfLinkTarget(std::string_view target, u8* bus, u8* device, u8* function);
// The first two numbers of the counter line after ip's "TX:" or "RX:" header (after the first
// decimal digit of the output when it has no such header); false when there is no digit, the
// values then untouched.
bool ParseIpCounters(std::string_view output, std::string_view header, u64* bytes, u64* packets);
