// The version texts of the programs in a family 2 NVRAM, as the firmware information record
// reports them: the boot code's (or the self-boot image's), and those found through the
// directory (boot agent and its option ROM images, management firmware and processor code,
// iSCSI configurations, versioned images). They work on a record that already holds NVRAM bytes
// 0-511 (header, directory and manufacturing block are read from there) and read only the images
// themselves; the caller holds the adapter's diagnostic session.
//
// Every offset and length read from NVRAM is bounded: an image place past 4 GiB is refused with
// 58, the option ROM walk ends at the NVRAM size and advances by at least 512 bytes a step, and
// every text is written with a bounded format into its field, which is NUL-padded first.
#pragma once

#include "frame/adapter.h"
#include "tarvi.h"

// The boot-code text at 516 (and for a software self-boot image its format at 552). 0 or the
// status of the first read that failed.
[[nodiscard]] u32 GetFWVerDesc(ADAPTER* adapter, TV_FW_INFO* record);
// The texts and flags from the directory, by the record's version; 532 is cleared first. 0 or the
// status of the first read (or of GetNvramSize) that failed; fields filled before it stay.
[[nodiscard]] u32 GetPXEVerDesc(ADAPTER* adapter, TV_FW_INFO* record);
