// Chip identification of family 2 adapters: the chip predicates, the bond identifier and the
// revision fix-ups, internal memory sizes, the PCI Express test and the ASF test.
#include "access/chip.h"

#include <array>
#include <initializer_list>

#include "access/device_ids.h"
#include "access/pci_config.h"
#include "access/regs.h"
#include "frame/bytes.h"
#include "frame/driver.h"

namespace {

// Classifies a network adapter from its record, mostly by reducing chip_rev_id to an ASIC revision
// and comparing it with fixed lists, with vendor, device and bond identifiers settling the cases
// the revision leaves open. HandleChipBondId reads the bond from a chip register, stores it, and
// may then rewrite chip_rev_id, so it has to run before predicates that depend on either field.
// GetInternalMemSize and IsASFPossible branch on the same corrected revision. IsPCIE stands apart:
// it goes by adapter type or walks the capability list in a copy of PCI configuration space.
bool Family2(const ADAPTER* a) { return a->adapter.nic_type == NIC_TYPE_8311; }
bool Maker(const ADAPTER* a) { return a->vendor_id == TARVI_VENDOR_ID; }
u32 Asic(const ADAPTER* a) { return AsicRev(a->chip_rev_id); }

bool AsicIn(const ADAPTER* a, std::initializer_list<u32> revisions) {
    const u32 asic = Asic(a);
    for (u32 r : revisions) {
        if (r == asic) return true;
    }
    return false;
}

// A family 2 record of one of the given ASIC revisions.
int Family2Asic(const ADAPTER* a, std::initializer_list<u32> revisions) {
    return (Family2(a) && AsicIn(a, revisions)) ? 1 : 0;
}

// The chips that the family 2 register layout covers, beside the small revisions 0 to 12.
constexpr std::array<u32, 11> kNewerK3 = {0x8371, 0x8365, 0x8305,  0x8395,  0x8336, 0x8359,
                                          0x8381, 0x8302, 0x83664, 0x83686, 0x83697};

// The caller picks the lower bound: IsKorrin3 passes 0, while NeedsFlashUnlock passes 1 and so
// leaves out revision 0. Revision 0x83608 is in neither range nor list, so it gets false here
// although Is8327 accepts it.
bool AsicBelow13OrNewerK3(const ADAPTER* a, u32 lowest) {
    const u32 asic = Asic(a);
    if (asic >= lowest && asic <= 12) return true;
    for (u32 r : kNewerK3) {
        if (r == asic) return true;
    }
    return false;
}

constexpr u32 kFlashUnlockRegister = 0x7020;

const char* TrueFalse(int answer) { return answer ? "TRUE" : "FALSE"; }

// A PCI capability header holds its identifier in bits 7-0 and the next pointer in bits 15-8.
constexpr u32 PCI_CAPABILITIES_POINTER = 0x34;
constexpr u32 PCI_CAP_ID_EXP = 0x10;
// At most this many capabilities fit behind the 64-byte header; a chain that visits more loops.
constexpr u32 PCI_MAX_CAPABILITIES = 48;

}  // namespace

// Decided by vendor and device identifier, not by ASIC revision. Such an adapter can therefore
// carry a revision that the lists also accept, which is why IsKorrin3, NeedsFlashUnlock,
// GetInternalMemSize and IsASFPossible rule it out separately.
int Is8316(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    return (Maker(adapter) && DeviceIdIn(DEVICE_IDS_10_100, adapter->device_id)) ? 1 : 0;
}

int IsKorrin3(const ADAPTER* adapter) {
    if (!Family2(adapter) || !Maker(adapter) || Is8316(adapter)) return 0;
    return AsicBelow13OrNewerK3(adapter, 0) ? 1 : 0;
}

int IsNICfe(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    return DeviceIdIn(DEVICE_IDS_FAST_ETHERNET, adapter->device_id) ? 1 : 0;
}

// The ASIC revision starts at bit 12 of chip_rev_id, so a value below 0x1000 is revision 0 with
// any stepping and metal.
int Is8356(const ADAPTER* adapter) {
    return (Family2(adapter) && adapter->chip_rev_id < 0x1000) ? 1 : 0;
}

int Is8362(const ADAPTER* adapter) {
    if (!Family2(adapter) || adapter->device_id == DEVICE_ID_8316) return 0;
    return Asic(adapter) == 2 ? 1 : 0;
}

int Is8327Only(const ADAPTER* adapter) { return Family2Asic(adapter, {3}); }

// Revision 7 is left out of the run from 3 to 12, so Is8362OrLater is also 0 for it.
int Is8327(const ADAPTER* adapter) {
    return Family2Asic(adapter, {3, 4, 5, 6, 8, 9, 10, 11, 12, 0x8371, 0x8365, 0x8305, 0x8395,
                                 0x8336, 0x8359, 0x8381, 0x8302, 0x83664, 0x83686, 0x83697,
                                 0x83608});
}

int Is8362OrLater(const ADAPTER* adapter) {
    return (Is8362(adapter) || Is8327(adapter)) ? 1 : 0;
}

// HandleChipBondId turns some revision 5 chips into revision 6. Those satisfy this test before
// that call and Is8367 after it.
int Is8349(const ADAPTER* adapter) { return Family2Asic(adapter, {5, 8, 9}); }
int IsQRNE(const ADAPTER* adapter) { return Family2Asic(adapter, {8}); }
int Is8367(const ADAPTER* adapter) { return Family2Asic(adapter, {6}); }
int Is8311(const ADAPTER* adapter) { return Family2Asic(adapter, {7}); }
int Is8313(const ADAPTER* adapter) { return Family2Asic(adapter, {0xA}); }

int Is8347(const ADAPTER* adapter) {
    return Family2Asic(adapter, {0xB, 0x8359, 0x8381, 0x8302, 0x83686});
}

int IsHwSelfbootChip(const ADAPTER* adapter) { return Family2Asic(adapter, {0xC}); }

int IsYdral(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    const int answer = Asic(adapter) == 0x8371 ? 1 : 0;
    LogMsg(TARVI_LOG_INFO, "IsYdral: return %s\n", TrueFalse(answer));
    return answer;
}

int IsUlmara(const ADAPTER* adapter) { return Family2Asic(adapter, {0x8365}); }
int IsWessik(const ADAPTER* adapter) { return Family2Asic(adapter, {0x8305}); }
int IsQuarin(const ADAPTER* adapter) { return Family2Asic(adapter, {0x8395}); }

int IsZorvan(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    const int answer = Asic(adapter) == 0x8336 ? 1 : 0;
    LogMsg(TARVI_LOG_INFO, "IsZorvan: return %s\n", TrueFalse(answer));
    return answer;
}

int IsOrvik(const ADAPTER* adapter) { return Family2Asic(adapter, {0x8359, 0x8381}); }
int IsPelund(const ADAPTER* adapter) { return Family2Asic(adapter, {0x8302}); }
int IsTelvoC0(const ADAPTER* adapter) { return Family2Asic(adapter, {0x83664}); }

int IsDuMor(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    const int answer = Asic(adapter) == 0x83686 ? 1 : 0;
    LogMsg(TARVI_LOG_WARN, "IsDuMor: return bRet = %d\n", answer);
    return answer;
}

int IsTelvo(const ADAPTER* adapter) { return Family2Asic(adapter, {0x83697}); }

// Needs the bond stored by HandleChipBondId: bit 31 set and bits 30, 29 and 17 clear. Is8336 takes
// the same chip with all four bits clear, and each also insists on its own device identifier.
int Is8322(const ADAPTER* adapter) {
    if (!IsZorvan(adapter)) return 0;
    return (adapter->bond_id == 0x80000000u && adapter->device_id == DEVICE_ID_8322) ? 1 : 0;
}

int Is8336(const ADAPTER* adapter) {
    if (!IsZorvan(adapter)) return 0;
    return (adapter->bond_id == 0 && adapter->device_id == DEVICE_ID_8336) ? 1 : 0;
}

int IsVigilo(const ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    if (Asic(adapter) == 0x8395) return 1;
    // Leaving here for other chips also avoids the log line that IsZorvan writes on each call for
    // a family 2 adapter.
    if (Asic(adapter) != 0x8336) return 0;
    return (Is8322(adapter) || Is8336(adapter)) ? 1 : 0;
}

// The whole masked bond must equal 0x4000, so bit 14 alone is set. Is8359M wants bits 15 and 14
// together on the same ASIC revision.
int Is8381M(const ADAPTER* adapter) {
    return (Family2Asic(adapter, {0x8381}) && adapter->bond_id == 0x4000) ? 1 : 0;
}

int Is8359M(const ADAPTER* adapter) {
    return (Family2Asic(adapter, {0x8381}) && adapter->bond_id == 0xC000) ? 1 : 0;
}

// Reads the register afresh instead of using bond_id, which is why the adapter is not const here
// or in the callers. A failed read gives 0, the same answer as a chip that does not match.
int Is8376(ADAPTER* adapter) {
    if (!Family2(adapter)) return 0;
    u32 value = 0;
    if (!K3RegRd(adapter, GRC_MISC_CONFIG, &value)) {
        LogMsg(TARVI_LOG_DEBUG, "Is8376() K3RegRd() failed\r\n");
        return 0;
    }
    // For 0x8381 the mask 0x0801E000 without 0xC000 leaves 0x08012000. Bit 27 must then be set and
    // bits 16 and 13 clear, while bits 15 and 14, which tell Is8381M and Is8359M apart, are
    // ignored.
    value &= util_get_bond_mask(adapter) & ~0xC000u;
    return (Asic(adapter) == 0x8381 && value == 0x08000000u) ? 1 : 0;
}

// The tests on the stored bond come first, so a match there saves the register read in Is8376.
int IsOV_C2_76_Only(ADAPTER* adapter) {
    return (Is8381M(adapter) || Is8359M(adapter) || Is8376(adapter)) ? 1 : 0;
}

int IsOV_C2_76(ADAPTER* adapter) {
    return (IsOV_C2_76_Only(adapter) || IsPelund(adapter) || IsDuMor(adapter)) ? 1 : 0;
}

int IsK3DualPort(const ADAPTER* adapter) {
    return (Is8362(adapter) || Is8349(adapter) || IsYdral(adapter) || IsWessik(adapter)) ? 1 : 0;
}

int IsK3MultiPort(const ADAPTER* adapter) {
    return (IsK3DualPort(adapter) || IsUlmara(adapter)) ? 1 : 0;
}

// With the lower bound of 1 and the exclusion of 7, the small revisions that need the unlock are 1
// to 6 and 8 to 12.
int NeedsFlashUnlock(const ADAPTER* adapter) {
    if (!Family2(adapter) || Is8316(adapter) || Asic(adapter) == 7) return 0;
    return AsicBelow13OrNewerK3(adapter, 1) ? 1 : 0;
}

// A return of 1 can also mean that the chip needs no unlock and no register was written.
int UnlockFlash(ADAPTER* adapter, u32 value) {
    if (!NeedsFlashUnlock(adapter)) return 1;
    return K3RegWr(adapter, kFlashUnlockRegister, value);
}

// There is no family test here or in IsYdralOrLater, so the caller must already know that the
// record is family 2.
int HasAPE(const ADAPTER* adapter) {
    return AsicIn(adapter, {0x8371, 0x8365, 0x8305, 0x8395, 0x8336}) ? 1 : 0;
}

// Works by exclusion: a revision above 12 counts unless it is listed, so a newly added chip
// answers 1 until it is put in the list.
int IsYdralOrLater(const ADAPTER* adapter) {
    if (Asic(adapter) <= 12) return 0;
    return AsicIn(adapter, {0x8395, 0x8359, 0x8381, 0x8302, 0x83664, 0x83686, 0x83697}) ? 0 : 1;
}

int IsUTP(const ADAPTER* adapter) { return adapter->media_type == 1 ? 1 : 0; }
int IsAx(const ADAPTER* adapter) { return ChipStepping(adapter->chip_rev_id) == 0 ? 1 : 0; }
int IsBx(const ADAPTER* adapter) { return ChipStepping(adapter->chip_rev_id) == 1 ? 1 : 0; }

// Selects the register bits that count as the bond; the default keeps bits 16 to 13. The mask for
// 0x8336 is all ones because HandleChipBondId has already picked the bits out of two registers.
u32 util_get_bond_mask(const ADAPTER* adapter) {
    switch (Asic(adapter)) {
        case 0x8336: return 0xFFFFFFFFu;
        case 0x83664:
        case 0x83697:
        case 0x83608: return 0x0000FFFFu;
        case 0x8381:
        case 0x8302:
        case 0x83686: return 0x0801E000u;
        case 0xA: return 0xC8018000u;
        case 0x8395: return 0xD801E000u;
        default: return 0x0001E000u;
    }
}

// A failed read returns before anything is stored, leaving bond_id and chip_rev_id as they were.
void HandleChipBondId(ADAPTER* adapter) {
    if (!IsNicSupported(adapter) || !Family2(adapter)) return;
    u32 value = 0;
    if (IsZorvan(adapter)) {
        u32 high = 0;
        u32 low = 0;
        if (!K3RegRd(adapter, 0x3638, &high) || !K3RegRd(adapter, 0x363C, &low)) {
            LogMsg(TARVI_LOG_DEBUG, "HandleChipBondId(): K3RegRd() failed\r\n");
            return;
        }
        // Bits 31 to 29 come from one register and bit 17 from the other. They do not overlap, so
        // the OR keeps both parts intact.
        value = (high & 0xE0000000u) | (low & 0x00020000u);
    } else if (AsicIn(adapter, {0x83697, 0x83664})) {
        if (!K3RegRd(adapter, 0x6888, &value)) {
            LogMsg(TARVI_LOG_DEBUG, "HandleChipBondId(): failed to read Bond ID register\r\n");
            return;
        }
    } else if (!K3RegRd(adapter, GRC_MISC_CONFIG, &value)) {
        LogMsg(TARVI_LOG_DEBUG, "HandleChipBondId() GRC_MISC_CONFIG failed\r\n");
        return;
    }
    // Must precede the revision change below, because the mask is chosen by the current ASIC
    // revision.
    adapter->bond_id = value & util_get_bond_mask(adapter);
    if (Asic(adapter) == 5) {
        // These bond-outs of the 5 chip are the 6 chip; stepping and metal stay.
        if (adapter->bond_id == 0 || adapter->bond_id == 0x8000) {
            // For example, 0x5102 with bond 0x8000 becomes 0x6102. Revision 5 chips with another
            // bond keep their revision, and none of them goes through MapChipRev.
            adapter->chip_rev_id = (adapter->chip_rev_id & ~0xF000u) | 0x6000u;
        }
        return;
    }
    adapter->chip_rev_id = MapChipRev(adapter);
}

u32 MapChipRev(ADAPTER* adapter) {
    const u32 type = adapter->adapter.nic_type;
    if (type == NIC_TYPE_8364 || type == NIC_TYPE_83620 || type == NIC_TYPE_ISCSI ||
        type == NIC_TYPE_FCOE) {
        // The result is shifted but not stored, so a caller that saves it must not map the record
        // again, or four more bits are lost.
        return adapter->chip_rev_id >> 4;
    }
    if (type != NIC_TYPE_8311) return adapter->chip_rev_id;

    // Every test looks at the record's revision, not at the answer built so far.
    u32 r = adapter->chip_rev_id;
    const bool maker = Maker(adapter);
    // The lambdas read the record at the time of each call, so a test placed after the 0x9002
    // write below sees the new value.
    auto stepping = [&] { return ChipStepping(adapter->chip_rev_id); };
    auto metal = [&] { return ChipMetal(adapter->chip_rev_id); };
    if (maker && adapter->device_id == DEVICE_ID_FIXUP_D1 && stepping() == 1) r &= 0xF0FFu;
    if (maker && adapter->device_id == DEVICE_ID_FIXUP_D0 && stepping() == 1 && metal() == 4) {
        r = (r & 0xFF00u) | 3;
    }
    // This can follow the first fix-up for the same device: 0xA105 becomes 0xA005 there and 0xA003
    // here. The test still passes because the record itself keeps stepping 1.
    if (maker && adapter->device_id == DEVICE_ID_FIXUP_D1 && stepping() == 1 && metal() == 5) {
        r = (r & 0xFF00u) | 3;
    }
    if (Asic(adapter) == 9 && metal() == 1 && adapter->revision_id == 0xA2) {
        // Unlike the other fix-ups, this one changes the record itself, even if the caller drops
        // the return value.
        adapter->chip_rev_id = 0x9002;
        r = 0x9002;
    }
    if (maker && adapter->device_id == DEVICE_ID_FIXUP_D2 && Asic(adapter) == 0xA &&
        stepping() == 2) {
        r &= 0xF0FFu;
    }
    return r;
}

// The return value is 1 in all cases; an adapter without a known size is shown only by
// internal_mem_size being 0. Run HandleChipBondId first, since a chip moved from revision 5 to 6
// gets 0x110E00 instead of 0x111E14.
int GetInternalMemSize(ADAPTER* adapter) {
    u32 size = 0;
    if (Maker(adapter) && Family2(adapter) && !Is8316(adapter)) {
        switch (Asic(adapter)) {
            case 0:
            case 1:
            case 2:
            case 7: size = 0x26F50; break;
            case 3: size = 0x101A14; break;
            case 4: size = 0x113E00; break;
            case 5:
            case 8:
            case 9: size = 0x111E14; break;
            case 6: size = 0x110E00; break;
            case 0xA:
            case 0x8395: size = 0x10F22C; break;
            case 0xB:
            case 0x8359:
            case 0x8381:
            case 0x8302: size = 0x10F220; break;
            case 0xC: size = 0x102820; break;
            case 0x8371: size = 0x12E610; break;
            case 0x8365:
            case 0x8305: size = 0x12D610; break;
            case 0x8336: size = 0x14BF38; break;
            case 0x83664:
            case 0x83697: size = 0x147338; break;
            case 0x83686: size = 0x11F32C; break;
            default: size = 0; break;
        }
    }
    adapter->internal_mem_size = size;
    return 1;
}

int IsPCIE(const ADAPTER* adapter) {
    const u32 type = adapter->adapter.nic_type;
    if (type == NIC_TYPE_83620) return 1;
    if (type == NIC_TYPE_8364) {
        if (!Maker(adapter)) return 1;
        return DeviceIdIn(DEVICE_IDS_NON_PCIE_FAMILY4, adapter->device_id) ? 0 : 1;
    }
    const PCI_DEV_INFO* dev = GetPciCfgInfo(adapter);
    // Without a configuration copy the answer is 0, the same as for an adapter that has no PCI
    // Express capability.
    if (dev == nullptr) return 0;
    const u32 len = dev->config_len < PCI_CONFIG_SIZE ? dev->config_len : PCI_CONFIG_SIZE;
    // Bytes past what was read count as zero, as the rest of the copy does, so a word that
    // starts inside but runs past the end still holds its identifier and next pointer.
    const ByteReader config(dev->config, len);
    u32 p = config.Le32OrZeros(PCI_CAPABILITIES_POINTER);
    LogMsg(TARVI_LOG_INFO, "IsPCIE: uVal of 0x%x = 0x%x\r\n", PCI_CAPABILITIES_POINTER, p);
    // A broken chain that loops or points outside the copy ends the walk.
    for (u32 visited = 0; p != 0 && p < len && visited < PCI_MAX_CAPABILITIES; ++visited) {
        const u32 w = config.Le32OrZeros(p);
        LogMsg(TARVI_LOG_INFO, "IsPCIE: uVal of 0x%x = 0x%x\r\n", p, w);
        if ((w & 0xFF) == PCI_CAP_ID_EXP) return 1;
        // If the word at 0x34 is 0x48 and the word at 0x48 is 0x5001, identifier 0x01 does not
        // match and the walk moves to 0x50. A word there ending in 0x10 gives 1.
        p = (w >> 8) & 0xFF;
    }
    return 0;
}

int IsASFPossible(const ADAPTER* adapter) {
    if (!Family2(adapter) || !Maker(adapter)) return 0;
    if (!IsNicSupported(adapter)) {
        LogMsg(TARVI_LOG_DEBUG, "IsASFPossible() return TARVI_NOT_SUPPORTED_DRV");
        return 0;
    }
    if (Is8316(adapter)) return 0;

    // Where a chip enters the chain of identifier groups; each group that does not hold the
    // identifier passes on to the next.
    enum Entry { GroupA, GroupB, GroupC, GroupD, Bond };
    Entry entry;
    const u32 asic = Asic(adapter);
    // These revisions qualify whatever their device identifier. Revisions 0, 7 and 12 are not
    // among them and end in the default case below.
    if ((asic >= 1 && asic <= 6) || (asic >= 8 && asic <= 11) || asic == 0x8395) return 1;
    switch (asic) {
        case 0x8359:
        case 0x8381: entry = GroupA; break;
        case 0x83686: entry = GroupB; break;
        case 0x83697: entry = GroupC; break;
        case 0x83664: entry = GroupD; break;
        case 0x8336: entry = Bond; break;
        default: return 0;
    }
    const u32 id = adapter->device_id;
    // The comparisons rely on the order of the enumerators. A 0x83697 enters at GroupC, so groups
    // A and B are skipped and C and D are searched.
    if (entry <= GroupA && DeviceIdIn(DEVICE_IDS_ASF_GROUP_A, id)) return 1;
    if (entry <= GroupB && DeviceIdIn(DEVICE_IDS_ASF_GROUP_B, id)) return 1;
    if (entry <= GroupC && DeviceIdIn(DEVICE_IDS_ASF_GROUP_C, id)) return 1;
    if (entry <= GroupD && DeviceIdIn(DEVICE_IDS_ASF_GROUP_D, id)) return 1;
    // Only 0x8336 can still get 1 here, since both predicates require that revision; chips that
    // came through the groups without a match get 0.
    return (Is8322(adapter) || Is8336(adapter)) ? 1 : 0;
}
