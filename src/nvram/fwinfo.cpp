// The firmware information and raw access functions of the exported interface: the checked NVRAM
// header with the version of every program in NVRAM, the manufacturing block written back, and,
// for service tools holding a session and the grant code, raw NVRAM, register, memory and PHY
// access.
#include <cstring>

#include "access/chip.h"
#include "access/interface.h"
#include "access/regs.h"
#include "frame/adapter.h"
#include "frame/bytes.h"
#include "frame/driver.h"
#include "frame/frames.h"
#include "nvram/access_code.h"
#include "nvram/directory.h"
#include "nvram/eeprom.h"
#include "nvram/fwversion.h"
#include "nvram/geometry.h"
#include "nvram/selfboot.h"
#include "tarvi.h"

namespace {

// LegacyFirmwareInfo reads this many bytes and copies them whole into info->nvram, so the two
// sizes must agree, and the magic, both checksums and the manufacturing block must all lie inside
// it.
constexpr u32 kHeaderBytes = 512;
// The largest count is 0x3FFFFFFF, which times 4 gives 0xFFFFFFFC. One word more would wrap the
// u32 byte length to 0.
constexpr u32 kMaxWords = 0x3FFFFFFF;  // word counts whose byte length fits 32 bits

// The record's bytes 4 to 531 (the NVRAM copy and the boot-code text).
void ClearNvramPart(TV_FW_INFO* info) {
    // One memset covers two neighbouring members: 512 + 16 = 528 bytes from byte 4. It relies on
    // bootcode_version following nvram without a gap, so a member put between them would be
    // cleared in place of the end of the text. The version in front is kept, since the callers
    // still read it afterwards.
    std::memset(info->nvram, 0, sizeof info->nvram + sizeof info->bootcode_version);
}

// Seeds the CRC with all ones and inverts the result. LegacyFirmwareInfo checks stored checksums
// with it and TarviWriteFirmwareInfo creates them with it, so a change here would make existing
// NVRAM contents fail the check.
u32 RegionChecksum(const u8* region, u32 length) {
    return ~K3ComputeCrc32(region, length, 0xFFFFFFFF);
}

// The copy of a frame B call: a socket the operation opens on it (the session normally gives
// one) belongs to no session and is closed at the end of the call.
class FrameBCopy {
public:
    FrameBCopy() = default;
    ~FrameBCopy() {
        // Closes the copy's socket when it differs from the one noted by Validate. With session
        // socket 7 still in place nothing is closed; if the session had -1 and the operation
        // opened 9, 9 is closed. Without a successful Validate there is no session socket to
        // compare with, so nothing is touched.
        if (validated_ && copy.sock_fd != session_sock_) CloseAdapterSocket(&copy);
    }
    // Copying is forbidden because two objects holding the same socket would both close it.
    FrameBCopy(const FrameBCopy&) = delete;
    FrameBCopy& operator=(const FrameBCopy&) = delete;

    // Must run before any operation on the copy: the socket noted here is the session's own, and
    // the destructor takes any other value for one that the operation opened.
    [[nodiscard]] u32 Validate(u32 handle) {
        const u32 status = ValidateDiag(handle, &copy);
        if (status == TARVI_OK) {
            validated_ = true;
            session_sock_ = copy.sock_fd;
        }
        return status;
    }
    ADAPTER copy;

private:
    // Set once ValidateDiag has succeeded; until then session_sock_ says nothing about the copy.
    bool validated_ = false;
    int session_sock_ = -1;
};

// Neither the ethtool path nor a part of the Korrin3 line: no raw access.
bool RawAccessible(const ADAPTER* a) { return CanDoEthtool(a) || IsKorrin3(a); }

// Families 4 and 5, whose registers and memory NicMemAccess reaches through the window (types 3
// and 4) instead of types 0 and 1.
bool Family45(const ADAPTER* a) {
    return a->adapter.nic_type == NIC_TYPE_8364 || a->adapter.nic_type == NIC_TYPE_83620;
}

// The firmware information of a legacy NVRAM: the first 512 bytes, checked, then the texts.
u32 LegacyFirmwareInfo(ADAPTER* a, TV_FW_INFO* info, int selfboot2) {
    u8 header[kHeaderBytes] = {};
    // Read into a local buffer, so a failed read leaves the caller's nvram bytes as ClearNvramPart
    // set them, all zero.
    u32 status = K3ReadEeprom(a, 0, header, sizeof header);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() K3ReadEeprom() failed %lu", Ul(status));
        return status;
    }
    // Copied before the checks, so a caller that gets TARVI_EEPROM_CORRUPTED still holds the 512
    // bytes that failed them.
    std::memcpy(info->nvram, header, sizeof header);
    const char* bad = nullptr;
    // The first failing check names the fault. The magic is stored big-endian but the checksums
    // little-endian. The bootstrap checksum covers bytes 0 to 15 and sits right behind them at
    // 0x10; the manufacturing block keeps its own in its last 4 bytes, which are therefore left
    // out of the sum.
    if (LoadBe32(header) != NVM_BOOTSTRAP_MAGIC) {
        bad = "TarviGetFirmwareInfo() bad bootstrap magic value.";
    } else if (RegionChecksum(header, 16) != LoadLe32(header + 0x10)) {
        bad = "TarviGetFirmwareInfo() bad bootstrap checksum.";
    } else if (RegionChecksum(header + NVM_MANUF_OFFSET, NVM_MANUF_SIZE - 4) !=
               LoadLe32(header + NVM_MANUF_OFFSET + NVM_MANUF_SIZE - 4)) {
        bad = "TarviGetFirmwareInfo() bad manufact checksum.";
    }
    if (bad != nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s", bad);
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo(): return %lu", Ul(TARVI_EEPROM_CORRUPTED));
        return TARVI_EEPROM_CORRUPTED;
    }
    const u32 v = info->version;
    // A field is written when the caller's record version reaches its number. With version 5,
    // hw_selfboot and sw_selfboot are zeroed and the PXE text is fetched, while selfboot2, ext_vpd
    // and ip_mode are passed over. Both self-boot flags can be plain zeros because this function
    // is called when neither kind of self-boot image was found.
    if (v >= 10) info->ip_mode = 0;
    if (v >= 8) info->ext_vpd = 0;
    if (v >= 7) info->selfboot2 = static_cast<u32>(selfboot2);
    if (v >= 5) info->hw_selfboot = 0;
    if (v >= 3) info->sw_selfboot = 0;
    if (v >= 2) {
        // Records of version 1 skip this step. A failure here ends the call before the boot-code
        // text is fetched, although the NVRAM bytes are already in the record.
        status = GetPXEVerDesc(a, info);
        if (status != TARVI_OK) {
            LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() GetPXEVerDesc() failed! %lu",
                   Ul(status));
            return status;
        }
    }
    status = GetFWVerDesc(a, info);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() GetFWVerDesc() failed! %lu", Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetFirmwareInfo() return() TARVI_OK");
    return TARVI_OK;
}

// The download of an external PHY's firmware belongs to the family 5 code, which this build
// does not have yet; until it comes, the step answers "not supported".
u32 DownloadPhyFirmware(ADAPTER* adapter, const u8* /*image*/, u32 length) {
    LogMsg(TARVI_LOG_DEBUG,
           "TarviWritePhyFirmware(): %s: no external PHY download in this build (%lu bytes)\n",
           adapter->service_name, Ul(length));
    return TARVI_NOT_SUPPORTED;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviGetFirmwareInfo(uint32_t handle, TV_FW_INFO* info) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetFirmwareInfo()");
    if (info == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() return TARVI_INVALID_PARAMETER");
        return TARVI_INVALID_PARAMETER;
    }
    // The copy is declared before the frame that points to it, so the frame is destroyed first,
    // while the copy still exists. Swapping the two would leave the frame's destructor with a dead
    // object.
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = frame.Lookup(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() return %u", status);
        return status;
    }
    // Both conditions must hold: the family 2 type and a part of the Korrin3 line.
    if (copy.adapter.nic_type != NIC_TYPE_8311 || !IsKorrin3(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() return TARVI_NOT_SUPPORTED_NIC");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Refused before the record is cleared, so on this answer, as on the earlier ones, the
    // caller's record is unchanged.
    if (!NicUseNVRAM(&copy)) {
        LogMsg(TARVI_LOG_WARN, "NIC is using OTP, firmware information can't be accessed\n");
        return TARVI_NVRAM_IS_OTP;
    }
    // Runs ahead of the version check, so a record with an unsupported version also comes back
    // with this part zeroed, and every record passed in must have room for it whatever its version
    // says. Later failures then cannot leave bytes of an earlier call that look like fresh ones.
    ClearNvramPart(info);
    if (info->version < 1 || info->version > 11) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() return TARVI_UNSUPPORTED_VERSION");
        return TARVI_UNSUPPORTED_VERSION;
    }
    // Opened after the refusals above, so a call that fails one of them starts no session.
    status = frame.OpenSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo(): TarviInitDiag() failed (%lu)",
               Ul(status));
        return status;
    }
    // All three are asked before the paths part. The legacy path is taken when both hw and sw are
    // 0; sb2 has no say in that choice and is handed on to be reported.
    const int hw = HW_SB_NvramIsSelfboot(&copy);
    const int sw = SB_NvramIsSelfboot(&copy);
    const int sb2 = SB2_OTPIsSelfbootII(&copy);
    if (!hw && !sw) return LegacyFirmwareInfo(&copy, info, sb2);

    // A self-boot image: its flags and the boot-code text; no NVRAM bytes are copied.
    const u32 v = info->version;
    // The same version gates as on the legacy path, but with the real flags: a version 4 record
    // gets sw_selfboot and not hw_selfboot, which needs 5. The nvram bytes stay zero from
    // ClearNvramPart, and no PXE text is asked for.
    if (v >= 10) info->ip_mode = 0;
    if (v >= 8) info->ext_vpd = 0;
    if (v >= 5) info->hw_selfboot = static_cast<u32>(hw);
    if (v >= 3) info->sw_selfboot = static_cast<u32>(sw);
    status = GetFWVerDesc(&copy, info);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetFirmwareInfo() GetFWVerDesc() failed! %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviGetFirmwareInfo() return() TARVI_OK\r\n");
    return TARVI_OK;
}

// Stores just the manufacturing block out of info->nvram; changes that the caller made elsewhere
// in those 512 bytes are not written. Apart from its checksum the block is taken as it stands, so
// the caller must supply it complete, for example from a successful TarviGetFirmwareInfo.
extern "C" TARVI_API uint32_t TarviWriteFirmwareInfo(uint32_t handle, TV_FW_INFO* info,
                                                     uint32_t options) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviWriteFirmwareInfo()\r\n");
    if (info == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() return TARVI_INVALID_PARAMETER\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    ADAPTER copy;
    FrameA frame(&copy);
    u32 status = frame.Lookup(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() return %u\r\n", status);
        return status;
    }
    if (copy.adapter.nic_type != NIC_TYPE_8311) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() return TARVI_NOT_SUPPORTED_NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // The version is tested between the two NIC checks, which decides the answer when several
    // fail: version 12 on a family 2 part outside the Korrin3 line gives TARVI_UNSUPPORTED_VERSION
    // here, while TarviGetFirmwareInfo answers TARVI_NOT_SUPPORTED_NIC.
    if (info->version < 1 || info->version > 11) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() return TARVI_UNSUPPORTED_VERSION\r\n");
        return TARVI_UNSUPPORTED_VERSION;
    }
    if (!IsKorrin3(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() return TARVI_NOT_SUPPORTED_NIC\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Both self-boot kinds are refused because the block written below has its fixed place in the
    // legacy layout, the one that LegacyFirmwareInfo checks.
    if (HW_SB_NvramIsSelfboot(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() does not support HW selfboot\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (SB_NvramIsSelfboot(&copy)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() does not support selfboot\r\n");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Bit 0 must be set and the other bits are ignored: options 3 goes ahead, options 2 is
    // refused.
    if ((options & 1) == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() unsupported option\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // Starts at 0 and the query's status is dropped, so a query that stores nothing counts as an
    // interface that is down, and the write is refused.
    u32 up = 0;
    (void)GetIfconfigInfo(copy.service_name, &up);
    if (up == 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviWriteFirmwareInfo: The device is not up and running, can't access NVRAM "
               "through Ethtool.\r\n");
        return TARVI_DEVICE_NOT_UP;
    }
    status = frame.OpenSession();
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo(): TarviInitDiag() failed (%lu)\r\n",
               Ul(status));
        return status;
    }
    // The caller's record takes the fresh checksum; the directory byte goes as it supplies it.
    u8* block = info->nvram + NVM_MANUF_OFFSET;
    // The sum covers all but the last 4 bytes of the block and is stored in those 4, little-endian
    // as LegacyFirmwareInfo loads it. It goes into the caller's own record, which is therefore
    // changed even when the write below fails.
    StoreLe32(block + NVM_MANUF_SIZE - 4, RegionChecksum(block, NVM_MANUF_SIZE - 4));
    // The status can also come from the read-back: 28 when the bytes differ, or 1 when there was
    // no room for the copy. The log text below names K3WriteEeprom for those cases too.
    status = WriteEepromVerified(&copy, NVM_MANUF_OFFSET, block, NVM_MANUF_SIZE);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmwareInfo() K3WriteEeprom() failed %lu\r\n",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviWriteFirmwareInfo() return() TARVI_OK\r\n");
    return TARVI_OK;
}

namespace {

// The checks that the raw NVRAM read and write share, in their order; 0 when the transfer may
// go ahead.
u32 RawNvramChecks(const char* fn, const ADAPTER* copy, u32 offset, const void* buffer,
                   u32 count, const char* code, bool write) {
    // The order of the checks settles which code a caller sees when several fail; a missing grant,
    // for instance, is reported before a misaligned offset.
    if (!RawAccessible(copy)) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): the NIC is not supported.", fn);
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // A null buffer is accepted with a count of 0, since no byte would be moved.
    if (count != 0 && buffer == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): data buffer is NULL", fn);
        return TARVI_INVALID_PARAMETER;
    }
    // Reading and writing need the same grant code and differ just in the refusal they return. The
    // withdraw code is refused here like any other that does not grant.
    if (MatchAccessCode(code) != AccessCode::Grant) {
        if (write) {
            LogMsg(TARVI_LOG_DEBUG, "TarviWriteFirmware(): No write priviledge to EEPROM");
            return TARVI_NO_WRITE_PRIVILEGE;
        }
        LogMsg(TARVI_LOG_DEBUG, "TarviReadFirmware(): No read priviledge to EEPROM");
        return TARVI_NO_READ_PRIVILEGE;
    }
    // Testing the offset is enough: count is in words, so the byte length is a multiple of 4 by
    // itself. Offset 8 passes, offset 6 leaves 2 and is refused.
    if (offset % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): offset or length must be at 32-bit boundary", fn);
        return TARVI_NOT_DWORD_ALIGNED;
    }
    // Keeps count * 4 in RawNvram from wrapping: 0x40000000 words would become a length of 0 and
    // look like an empty transfer. Whether offset plus length stays in the 32-bit space is left to
    // the transport.
    if (count > kMaxWords) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): %lu words do not fit one transfer", fn, Ul(count));
        return TARVI_INVALID_PARAMETER;
    }
    return TARVI_OK;
}

}  // namespace

namespace {

// The raw NVRAM read (into) or verified write (from) of count words at offset.
u32 RawNvram(u32 handle, u32 offset, u8* into, const u8* from, u32 count, const char* code,
             bool write) {
    const char* fn = write ? "TarviWriteFirmware" : "TarviReadFirmware";
    // Lives to the end of the function, so a socket that the transfer opens is closed on each
    // return path.
    FrameBCopy frame;
    u32 status = frame.Validate(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() return %lu", fn, Ul(status));
        return status;
    }
    // The buffer of the chosen direction is the one tested for null; the exported functions pass
    // nullptr for the other. The cast gives both arms of the choice a common type.
    status = RawNvramChecks(fn, &frame.copy, offset, write ? static_cast<const void*>(from) : into,
                            count, code, write);
    if (status != TARVI_OK) return status;
    // Turns words into bytes, so 3 words are 12 bytes; the product fits because RawNvramChecks has
    // bounded count. Writes take the verified path, so bytes that the driver dropped show up as an
    // error instead of TARVI_OK.
    status = write ? WriteEepromVerified(&frame.copy, offset, from, count * 4)
                   : K3ReadEeprom(&frame.copy, offset, into, count * 4);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): %s EEPROM failed %lu", fn, write ? "write" : "read",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK", fn);
    return TARVI_OK;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviReadFirmware(uint32_t handle, uint32_t offset, uint8_t* buffer,
                                                uint32_t count, const char* access_code) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviReadFirmware()");
    return RawNvram(handle, offset, buffer, nullptr, count, access_code, false);
}

extern "C" TARVI_API uint32_t TarviWriteFirmware(uint32_t handle, uint32_t offset,
                                                 const uint8_t* buffer, uint32_t count,
                                                 const char* access_code) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviWriteFirmware()");
    return RawNvram(handle, offset, nullptr, buffer, count, access_code, true);
}

namespace {

// What a failed access of each type logs, read and write.
struct AccessTexts {
    const char* read;
    const char* write;
};
// Indexed by access type, so the rows must stay in the order of the cases in NicMemAccess, and a
// new type needs a row here as well as a higher limit there.
constexpr AccessTexts kFailed[] = {
    {"TarviReadNicMem() indirect register read failed\r\n",
     "TarviWriteNicMem() indirect register write failed\r\n"},
    {"TarviReadNicMem() indirect memory read failed\r\n",
     "TarviWriteNicMem() indirect memory write failed\r\n"},
    {"TarviReadNicMem() phy register read failed.\r\n",
     "TarviWriteNicMem() phy register write failed.\r\n"},
    {"TarviReadNicMem() mac register read failed.\r\n",
     "TarviWriteNicMem() mac register write failed.\r\n"},
    {"TarviReadNicMem() memory read failed.\r\n", "TarviWriteNicMem() memory write failed.\r\n"},
};
// Row 0 serves types 0 and 1, row 1 types 3 and 4. Type 2 needs no row because it is allowed on
// either kind of family.
constexpr AccessTexts kWrongFamily[] = {
    {"TarviReadNicMem() invalid type for 8364\r\n",
     "TarviWriteNicMem() invalid type for 8364 and 83620 NICs\r\n"},  // types 0 and 1
    {"TarviReadNicMem() invalid type for 83xx\r\n",
     "TarviWriteNicMem() invalid type for 83xx\r\n"},  // types 3 and 4
};

// One access of the raw register, memory and PHY functions, by type: 0 chip register, 1
// internal memory (both not on families 4 and 5), 2 PHY register, 3 register and 4 memory
// through the window (families 4 and 5 only). Answers 0, 5 or the failed access's code.
u32 NicMemAccess(ADAPTER* a, u32 type, u32 offset, u32* value, bool write) {
    // Must come first: type later indexes kFailed, which has rows 0 to 4, and the switch takes
    // whatever is left over as type 4.
    if (type > 4) {
        LogMsg(TARVI_LOG_DEBUG, "%s",
               write ? "TarviWriteNicMem(): invalid type \r\n" : "TarviReadNicMem() invalid type\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    const bool window = type >= 3;
    // Refuses when the kind of access and the family do not match. On an 8364, type 0 gives window
    // false against Family45 true and is refused, while type 3 gives true on both sides and goes
    // ahead. On an 8311 it is the other way round.
    if (type != 2 && window != Family45(a)) {
        const AccessTexts& t = kWrongFamily[window ? 1 : 0];
        LogMsg(TARVI_LOG_DEBUG, "%s", write ? t.write : t.read);
        return TARVI_INVALID_PARAMETER;
    }
    bool ok = false;
    switch (type) {
        // Success of these helpers is exactly 1, unlike the status codes of this interface where 0
        // is success, so the result is compared and not passed on.
        case 0: ok = (write ? K3RegWr(a, offset, *value) : K3RegRd(a, offset, value)) == 1; break;
        case 1: ok = (write ? K3MemWr(a, offset, *value) : K3MemRd(a, offset, value)) == 1; break;
        case 2:
            // Only 1 is success; 36 (a family off its path) fails like 0.
            ok = (write ? TarviPhyWr(a, offset, *value) : TarviPhyRd(a, offset, value)) == 1;
            break;
        case 3:
            ok = (write ? EthtoolRegWr(a, offset, *value) : EthtoolRegRd(a, offset, value)) == 1;
            break;
        // Type 4, the one value left after the range check at the top.
        default:
            ok = (write ? EthtoolMemWr(a, offset, *value) : EthtoolMemRd(a, offset, value)) == 1;
            break;
    }
    if (ok) return TARVI_OK;
    // The helper's own result is not handed out; the caller gets one read code or one write code
    // for all types, and the log line tells which kind of access failed.
    LogMsg(TARVI_LOG_DEBUG, "%s", write ? kFailed[type].write : kFailed[type].read);
    return write ? TARVI_MEM_WRITE_FAILED : TARVI_MEM_READ_FAILED;
}

// The refusal of an access code: the withdraw code has its own text.
u32 NicMemRefused(const char* code, bool write) {
    // The caller has already found that the code does not grant. Matching it again picks the log
    // text and nothing else: the returned code depends on the direction alone.
    const bool withdraw = MatchAccessCode(code) == AccessCode::Withdraw;
    if (write) {
        LogMsg(TARVI_LOG_DEBUG, withdraw ? "TarviWriteNicMem(): No read priviledge to EEPROM"
                                         : "TarviWriteNicMem(): No read priviledge to NIC memory");
        return TARVI_NO_MEM_WRITE_PRIVILEGE;
    }
    LogMsg(TARVI_LOG_DEBUG, withdraw ? "TarviReadNicMem(): No read priviledge to EEPROM"
                                     : "TarviReadNicMem(): No read priviledge to NIC memory");
    return TARVI_NO_MEM_READ_PRIVILEGE;
}

}  // namespace

extern "C" TARVI_API uint32_t TarviReadNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                              uint32_t* value, const char* access_code) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviReadNicMem()");
    FrameBCopy frame;
    u32 status = frame.Validate(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadNicMem() return %lu", Ul(status));
        return status;
    }
    ADAPTER* a = &frame.copy;
    if (!RawAccessible(a)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadNicMem(): the NIC is not supported.");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    if (value == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadNicMem(): data buffer is NULL");
        return TARVI_INVALID_PARAMETER;
    }
    if (MatchAccessCode(access_code) != AccessCode::Grant) return NicMemRefused(access_code, false);
    // Sets driver_loaded in this call's copy from the interface's present state before the access.
    // As up starts at 0 and the status is dropped, a query that stores nothing leaves it at 0.
    u32 up = 0;
    (void)GetIfconfigInfo(a->service_name, &up);
    a->adapter.driver_loaded = up;
    LogMsg(TARVI_LOG_DEBUG, "TarviReadNicMem(): driver_loaded = %d\n",
           static_cast<int>(a->adapter.driver_loaded));
    // PHY registers (type 2) are exempt from the 4-byte rule, so offset 1 is valid there and
    // refused for type 0. The type itself is checked later: type 7 with offset 2 is answered as
    // misaligned, with offset 4 as an invalid parameter.
    if (type != 2 && offset % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviReadNicMem(): offset or length must be at 32-bit boundary\r\n");
        return TARVI_NOT_DWORD_ALIGNED;
    }
    // The value goes through a local, so *value keeps its old content unless the read succeeded.
    u32 read = 0;
    status = NicMemAccess(a, type, offset, &read, false);
    if (status != TARVI_OK) return status;
    *value = read;
    LogMsg(TARVI_LOG_INFO, "TarviReadNicMem() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviWriteNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                               uint32_t value, const char* access_code) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviWriteNicMem()");
    FrameBCopy frame;
    u32 status = frame.Validate(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteNicMem() return %lu", Ul(status));
        return status;
    }
    ADAPTER* a = &frame.copy;
    if (!RawAccessible(a)) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWriteNicMem(): the NIC is not supported.");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // Tested ahead of alignment and type, as in TarviReadNicMem, so a caller without the grant
    // gets the privilege code whatever else is wrong.
    if (MatchAccessCode(access_code) != AccessCode::Grant) return NicMemRefused(access_code, true);
    if (type != 2 && offset % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG,
               "TarviWriteNicMem(): offset or length must be at 32-bit boundary\r\n");
        return TARVI_NOT_DWORD_ALIGNED;
    }
    // Points at the by-value parameter because NicMemAccess shares one pointer for both
    // directions; with write set it just reads through it.
    status = NicMemAccess(a, type, offset, &value, true);
    if (status != TARVI_OK) return status;
    LogMsg(TARVI_LOG_INFO, "TarviWriteNicMem() return TARVI_OK");
    return TARVI_OK;
}

extern "C" TARVI_API uint32_t TarviWritePhyFirmware(uint32_t handle, const uint8_t* image,
                                                    uint32_t length, const char* access_code) {
    const ExportedCall call;
    LogMsg(TARVI_LOG_INFO, "Enter TarviWritePhyFirmware()");
    FrameBCopy frame;
    u32 status = frame.Validate(handle);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWritePhyFirmware() return %lu", Ul(status));
        return status;
    }
    // Tests for the one family with this step, in place of the RawAccessible test that the other
    // raw functions use.
    if (frame.copy.adapter.nic_type != NIC_TYPE_83620) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWritePhyFirmware(): the NIC is not supported.");
        return TARVI_NOT_SUPPORTED_NIC;
    }
    // As with raw NVRAM, a null image passes when the length is 0.
    if (length != 0 && image == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWritePhyFirmware(): data buffer is NULL");
        return TARVI_INVALID_PARAMETER;
    }
    if (MatchAccessCode(access_code) != AccessCode::Grant) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWritePhyFirmware(): No write priviledge to external PHY");
        return TARVI_NO_WRITE_PRIVILEGE;
    }
    status = DownloadPhyFirmware(&frame.copy, image, length);
    if (status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "TarviWritePhyFirmware(): write external PHY failed %lu",
               Ul(status));
        return status;
    }
    LogMsg(TARVI_LOG_INFO, "TarviWritePhyFirmware() return TARVI_OK");
    return TARVI_OK;
}

// Answers the same for any arguments: neither the handle nor the pointers are looked at, so
// nothing is validated or written. TarviWriteFirmware2 behaves alike.
extern "C" TARVI_API uint32_t TarviReadFirmware2(uint32_t, uint32_t, void*, uint32_t, void*,
                                                 uint32_t) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}

extern "C" TARVI_API uint32_t TarviWriteFirmware2(uint32_t, uint32_t, void*, uint32_t, void*,
                                                  uint32_t) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}
