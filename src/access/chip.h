// Chip identification of family 2 adapters: which chip a record describes, and the steps that
// make its chip revision reliable before anything asks. Every predicate answers 1 or 0 and
// changes nothing; unless it says "any family", a record of another family answers 0 at once.
#pragma once

#include "frame/adapter.h"

constexpr u32 GRC_MISC_CONFIG = 0x6804;

// Fields of chip_rev_id: ASIC revision in bits 31-12, stepping in 11-8, metal in 7-0.
constexpr u32 AsicRev(u32 chip_rev_id) { return chip_rev_id >> 12; }
constexpr u32 ChipStepping(u32 chip_rev_id) { return (chip_rev_id >> 8) & 0xF; }
constexpr u32 ChipMetal(u32 chip_rev_id) { return chip_rev_id & 0xFF; }

int IsKorrin3(const ADAPTER* adapter);
int Is8316(const ADAPTER* adapter);
int IsNICfe(const ADAPTER* adapter);
int Is8356(const ADAPTER* adapter);
int Is8362(const ADAPTER* adapter);
int Is8327Only(const ADAPTER* adapter);
int Is8327(const ADAPTER* adapter);
int Is8362OrLater(const ADAPTER* adapter);
int Is8349(const ADAPTER* adapter);
int IsQRNE(const ADAPTER* adapter);
int Is8367(const ADAPTER* adapter);
int Is8311(const ADAPTER* adapter);
int Is8313(const ADAPTER* adapter);
int Is8347(const ADAPTER* adapter);
int IsHwSelfbootChip(const ADAPTER* adapter);
int IsYdral(const ADAPTER* adapter);
int IsUlmara(const ADAPTER* adapter);
int IsWessik(const ADAPTER* adapter);
int IsQuarin(const ADAPTER* adapter);
int IsZorvan(const ADAPTER* adapter);
int IsOrvik(const ADAPTER* adapter);
int IsPelund(const ADAPTER* adapter);
int IsTelvoC0(const ADAPTER* adapter);
int IsDuMor(const ADAPTER* adapter);
int IsTelvo(const ADAPTER* adapter);
int Is8322(const ADAPTER* adapter);
int Is8336(const ADAPTER* adapter);
int IsVigilo(const ADAPTER* adapter);
int Is8381M(const ADAPTER* adapter);
int Is8359M(const ADAPTER* adapter);
// Reads GRC_MISC_CONFIG for every family 2 record; a failed read answers 0.
int Is8376(ADAPTER* adapter);
int IsOV_C2_76_Only(ADAPTER* adapter);
int IsOV_C2_76(ADAPTER* adapter);
int IsK3DualPort(const ADAPTER* adapter);
int IsK3MultiPort(const ADAPTER* adapter);
int NeedsFlashUnlock(const ADAPTER* adapter);
// Writes value to the flash unlock register of a chip that needs it; 1 (nothing written) for
// any other, else the register write's 1 or 0.
int UnlockFlash(ADAPTER* adapter, u32 value);
// Any family.
int HasAPE(const ADAPTER* adapter);
int IsYdralOrLater(const ADAPTER* adapter);
int IsUTP(const ADAPTER* adapter);
int IsAx(const ADAPTER* adapter);
int IsBx(const ADAPTER* adapter);

// The mask of the bond register bits that mean something on the record's chip.
u32 util_get_bond_mask(const ADAPTER* adapter);
// Reads and masks the bond identifier into bond_id and fixes chip_rev_id; once per adapter,
// after the PCI completion has filled chip_rev_id. A failed read changes neither field.
void HandleChipBondId(ADAPTER* adapter);
// The chip revision the information records report; rewrites chip_rev_id in one case.
u32 MapChipRev(ADAPTER* adapter);
// Sets internal_mem_size from the chip (0 when unknown); always answers 1.
int GetInternalMemSize(ADAPTER* adapter);
// Whether the adapter sits on PCI Express: by family, else by the capability chain of its
// configuration-space copy.
int IsPCIE(const ADAPTER* adapter);
// Whether the adapter can run ASF management firmware.
int IsASFPossible(const ADAPTER* adapter);
