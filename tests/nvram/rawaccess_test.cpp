// Raw access for service tools: the access codes, the session it needs, raw NVRAM reads and
// verified writes, register, memory and PHY access by type and family, the PHY firmware
// download and the two entry points without an implementation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "frame/config.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

constexpr u32 kHandle = 1;
constexpr const char* kGrant = "{5A7F2E19-C64D-4B83-9E2A-7D15F06C8B42}";
constexpr const char* kWithdraw = "{92C4D8E1-3F7A-4E56-B0C9-28A6E4F31D75}";

// Folds ASCII letters only and works on its own copy. The tests use it twice over: to build
// lower-case spellings of the codes, and to fold the log text so that one lower-case search finds
// a code in either case.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// A kr3 port of a Ydral chip listed with the handle; the caller holds its session.
class RawAccess : public ::testing::Test {
protected:
    // The image covers the whole NVRAM: the legacy header at the front and 0xFF, the erased state,
    // behind it. Reads at any offset inside the NVRAM therefore have known contents before a test
    // writes.
    RawAccess() : nv(b.AddNvram(sim::NvramKind::Flash, kYdral)), a(b.Port(Path::Kr3, 0, "eth0", kYdral, kHandle)) {
        std::vector<u8> image = sim::LegacyNvramHeader();
        image.resize(nv.size(), 0xFF);
        nv.load(0, image);
    }
    // The session has to be open before the raw calls, which answer TARVI_NO_DIAG_SESSION without
    // it. Opening it can leave requests and log lines of its own, so both records are cleared last
    // and a test sees just what it caused.
    void SetUp() override {
        ASSERT_EQ(TarviInitDiag(kHandle), TARVI_OK);
        b.m.clear_trace();
        log.clear();
    }
    // The status is dropped on purpose: a test may have ended or changed the session state itself,
    // and the cleanup must not turn that into a failure.
    void TearDown() override { (void)TarviUnInitDiag(kHandle); }

    // Has to stay the first member. Members are initialised in the order of their declaration, and
    // both nv and a are obtained from b in the constructor's initialiser list.
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a;
    LogCapture log;
};

TEST_F(RawAccess, OnlyTheGrantCodeInAnyCasePermits) {
    struct Case {
        const char* name;
        const char* code;
        bool granted;
        bool withdraw;
    };
    const std::string lower = Lower(kGrant);
    const std::string withdraw_lower = Lower(kWithdraw);
    // The grant code with one blank behind it. A comparison that stopped at the length of the
    // known code would accept this text, so the case pins an exact match of the whole string.
    const std::string longer = std::string(kGrant) + " ";
    const Case cases[] = {
        {"grant", kGrant, true, false},
        {"grant in lower case", lower.c_str(), true, false},
        {"withdraw", kWithdraw, false, true},
        {"withdraw in lower case", withdraw_lower.c_str(), false, true},
        {"NULL", nullptr, false, false},
        {"another text", "{00000000-0000-0000-0000-000000000000}", false, false},
        {"the grant code and more", longer.c_str(), false, false},
        {"empty", "", false, false},
    };
    u8 buffer[8] = {};
    u32 value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The count is in 32-bit words, so 2 fills the 8 bytes of buffer. When the code is
        // granted, the write on the next line puts these same bytes at 0x300, which leaves the
        // header at offset 0 untouched.
        EXPECT_EQ(TarviReadFirmware(kHandle, 0, buffer, 2, c.code), c.granted ? TARVI_OK : TARVI_NO_READ_PRIVILEGE);
        EXPECT_EQ(TarviWriteFirmware(kHandle, 0x300, buffer, 2, c.code),
                  c.granted ? TARVI_OK : TARVI_NO_WRITE_PRIVILEGE);
        EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, &value, c.code),
                  c.granted ? TARVI_OK : TARVI_NO_MEM_READ_PRIVILEGE);
        EXPECT_EQ(TarviWriteNicMem(kHandle, 0, 0x6838, 1, c.code),
                  c.granted ? TARVI_OK : TARVI_NO_MEM_WRITE_PRIVILEGE);
        if (!c.granted) {
            EXPECT_TRUE(log.has("TarviReadFirmware(): No read priviledge to EEPROM"));
            EXPECT_TRUE(log.has("TarviWriteFirmware(): No write priviledge to EEPROM"));
            // The memory functions name the EEPROM only for the withdraw code.
            const char* what = c.withdraw ? "EEPROM" : "NIC memory";
            EXPECT_TRUE(log.has(std::string("TarviReadNicMem(): No read priviledge to ") + what)) << log.text();
            EXPECT_TRUE(log.has(std::string("TarviWriteNicMem(): No read priviledge to ") + what));
        }
    }
    // No code, passed or known, reaches the log.
    const std::string all = Lower(log.text());
    EXPECT_EQ(all.find("5a7f2e19"), std::string::npos);
    EXPECT_EQ(all.find("92c4d8e1"), std::string::npos);
}

TEST_F(RawAccess, ConfiguredCodesReplaceTheDefaults) {
    // The file has to exist before InitializeParams() runs, since that call is what brings the
    // configured codes into force. Until then the built-in pair decides.
    b.m.write_file("/etc/tarvi.conf",
                   "RawAccessGrantCode={11111111-2222-3333-4444-555555555555}\n"
                   "RawAccessWithdrawCode={66666666-7777-8888-9999-AAAAAAAAAAAA}\n");
    InitializeParams();
    u32 value = 0;
    u8 buffer[4] = {};
    EXPECT_EQ(TarviReadFirmware(kHandle, 0, buffer, 1, kGrant), TARVI_NO_READ_PRIVILEGE);
    EXPECT_EQ(TarviReadFirmware(kHandle, 0, buffer, 1, "{11111111-2222-3333-4444-555555555555}"), TARVI_OK);
    // The same call a second time: a grant is judged per call and is not used up by the first
    // success.
    EXPECT_EQ(TarviReadFirmware(kHandle, 0, buffer, 1, "{11111111-2222-3333-4444-555555555555}"), TARVI_OK);
    log.clear();
    // The default withdraw code is now any other text; the configured one is known.
    EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, &value, kWithdraw), TARVI_NO_MEM_READ_PRIVILEGE);
    EXPECT_TRUE(log.has("TarviReadNicMem(): No read priviledge to NIC memory"));
    EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, &value, "{66666666-7777-8888-9999-aaaaaaaaaaaa}"),
              TARVI_NO_MEM_READ_PRIVILEGE);
    EXPECT_TRUE(log.has("TarviReadNicMem(): No read priviledge to EEPROM"));
    EXPECT_EQ(Lower(log.text()).find("11111111"), std::string::npos);
    EXPECT_EQ(Lower(log.text()).find("66666666"), std::string::npos);
    // The checks above are EXPECTs, which carry on after a failure, so this line is reached and
    // the configured codes do not stay in force for the tests that follow.
    UnInitializeParams();
}

TEST_F(RawAccess, NvramReadAndVerifiedWrite) {
    std::vector<u8> data = Pattern(0x40, 0x11);
    // A count of 0x10 words moves 0x40 bytes. The comparison with the NVRAM contents below shows
    // that the raw write keeps the byte order of the buffer, unlike the word-wise self-boot
    // writer, which swaps.
    ASSERT_EQ(TarviWriteFirmware(kHandle, 0x400, data.data(), 0x10, kGrant), TARVI_OK);
    EXPECT_EQ(nv.read(0x400, 0x40), data);
    EXPECT_TRUE(log.has("TarviWriteFirmware() return TARVI_OK"));
    std::vector<u8> back(0x40, 0);
    ASSERT_EQ(TarviReadFirmware(kHandle, 0x400, back.data(), 0x10, kGrant), TARVI_OK);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(log.has("TarviReadFirmware() return TARVI_OK"));

    // Interrupted: no answer of 0 for bytes that are not there.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // The argument differs per round, 0x40 to 0x42, so that the NVRAM does not already hold
        // the bytes to be written. If it did, a lost write would read back correctly and the
        // verification would have nothing to find.
        std::vector<u8> other = Pattern(0x40, static_cast<u8>(0x40 + kind));
        if (kind == 0) nv.fail_write_request(1, EIO);
        if (kind == 1) nv.lose_write_request(1);
        if (kind == 2) nv.clip_write_request(1);
        log.clear();
        const u32 status = TarviWriteFirmware(kHandle, 0x400, other.data(), 0x10, kGrant);
        EXPECT_EQ(status, TARVI_DRIVER_IO_FAILED);
        EXPECT_TRUE(log.has("TarviWriteFirmware(): write EEPROM failed 28")) << log.text();
    }

    // A count of 0 with no buffer passes the buffer check and moves nothing.
    b.m.clear_trace();
    EXPECT_EQ(TarviReadFirmware(kHandle, 0x400, nullptr, 0, kGrant), TARVI_OK);
    EXPECT_EQ(TarviWriteFirmware(kHandle, 0x400, nullptr, 0, kGrant), TARVI_OK);
    EXPECT_TRUE(b.Chunks().empty());
}

// Most rows break one rule, and some break two at once, where the status shows which check runs
// first. The order is: buffer pointer, access code, 32-bit alignment, byte length, and last the
// range, which is left to the driver.
TEST_F(RawAccess, NvramChecksInTheirOrder) {
    u8 buffer[8] = {};
    struct Case {
        const char* name;
        u32 offset;
        u8* buffer;
        u32 count;
        const char* code;
        // Two columns are needed because a refused code has its own status per direction, 93 for
        // the read and 91 for the write. In the other rows both directions answer alike.
        u32 read, write;
        const char* line;  // of the read
    };
    // The two large counts are 0x40000000 words, or 0x100000000 bytes, which would become 0 in 32
    // bits and look like an empty request. In the last row 2 words from 0x1FFFC end at 0x20004.
    const Case cases[] = {
        {"buffer NULL before the code", 0, nullptr, 1, nullptr, 5, 5, "TarviReadFirmware(): data buffer is NULL"},
        {"the code before the alignment", 2, buffer, 1, nullptr, 93, 91, "TarviReadFirmware(): No read priviledge to EEPROM"},
        {"alignment", 2, buffer, 1, kGrant, 97, 97,
         "TarviReadFirmware(): offset or length must be at 32-bit boundary"},
        // A byte length beyond 32 bits: refused after the alignment, before any request.
        {"alignment before the length", 6, buffer, 0x40000000, kGrant, 97, 97, ""},
        {"too many words", 0, buffer, 0x40000000, kGrant, 5, 5, ""},
        {"past the NVRAM", 0x1FFFC, buffer, 2, kGrant, 28, 28, "TarviReadFirmware(): read EEPROM failed 28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(TarviReadFirmware(kHandle, c.offset, c.buffer, c.count, c.code), c.read);
        EXPECT_EQ(TarviWriteFirmware(kHandle, c.offset, c.buffer, c.count, c.code), c.write);
        if (*c.line != '\0') {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
    }
    // Only the write past the end went to the driver, which refused it.
    for (const std::string& chunk : b.Chunks()) {
        // rfind with position 0 tests for a prefix, so read requests are passed over. The 0x8 in
        // the expected text is the count of 2 words turned into bytes.
        if (chunk.rfind("SEEPROM", 0) == 0) {
            EXPECT_EQ(chunk, "SEEPROM eth0 0x1fffc 0x8 EINVAL");
        }
    }
}

TEST_F(RawAccess, TypesFamiliesAndAlignmentInTheirOrder) {
    // Seeds the values the successful rows expect. Memory offset 0x0100 is seeded with set_reg()
    // as well, because the simulated chip answers the memory types from the same store.
    b.chip[0]->set_reg(0x6804, 0x11223344);
    b.chip[0]->set_reg(0x0100, 0x55667788);
    b.chip[0]->phy().regs[3] = 0x5C01;
    struct Case {
        const char* name;
        u32 nic_type;
        u32 type;
        u32 offset;
        u32 read;   // status of the read (value checked on 0)
        u32 write;  // status of the write
        u32 value;
        const char* read_line;
        const char* write_line;
    };
    constexpr u32 f2 = NIC_TYPE_8311, f4 = NIC_TYPE_8364, f5 = NIC_TYPE_83620;
    // Type 0 is a register, 1 memory, 2 the PHY, 3 a window register and 4 window memory. Family 2
    // takes 0 and 1 and refuses 3 and 4; the rows for families 4 and 5 show the reverse. The PHY
    // needs no alignment, and for the other types a misaligned offset answers 97 before the type
    // is judged.
    const Case cases[] = {
        {"register", f2, 0, 0x6804, 0, 0, 0x11223344, "", ""},
        {"memory", f2, 1, 0x0100, 0, 0, 0x55667788, "", ""},
        {"PHY at any offset", f2, 2, 3, 0, 0, 0x5C01, "", ""},
        {"register misaligned", f2, 0, 0x6806, 97, 97, 0,
         "TarviReadNicMem(): offset or length must be at 32-bit boundary\r\n",
         "TarviWriteNicMem(): offset or length must be at 32-bit boundary\r\n"},
        {"window register on family 2", f2, 3, 0x6804, 5, 5, 0,
         "TarviReadNicMem() invalid type for 83xx\r\n", "TarviWriteNicMem() invalid type for 83xx\r\n"},
        {"window memory on family 2", f2, 4, 0x100, 5, 5, 0, "TarviReadNicMem() invalid type for 83xx\r\n",
         "TarviWriteNicMem() invalid type for 83xx\r\n"},
        {"misaligned before the type", f2, 3, 0x6805, 97, 97, 0, "", ""},
        {"another type", f2, 5, 0, 5, 5, 0, "TarviReadNicMem() invalid type\r\n",
         "TarviWriteNicMem(): invalid type \r\n"},
        {"another type misaligned", f2, 9, 1, 97, 97, 0, "", ""},
        {"register on family 4", f4, 0, 0x6804, 5, 5, 0, "TarviReadNicMem() invalid type for 8364\r\n",
         "TarviWriteNicMem() invalid type for 8364 and 83620 NICs\r\n"},
        {"memory on family 5", f5, 1, 0x100, 5, 5, 0, "TarviReadNicMem() invalid type for 8364\r\n",
         "TarviWriteNicMem() invalid type for 8364 and 83620 NICs\r\n"},
        {"window register on family 4", f4, 3, 0x6804, 0, 0, 0x11223344, "", ""},
        {"window memory on family 5", f5, 4, 0x100, 0, 0, 0x55667788, "", ""},
        {"PHY on family 5", f5, 2, 3, 0, 0, 0x5C01, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The family is taken from the adapter record at each call, so changing the field in the
        // middle of a session is enough to switch the rules.
        a->adapter.nic_type = c.nic_type;
        log.clear();
        // A marker that no row expects to read. A refused read must leave the caller's variable
        // alone, so the marker has to be there still when the status is not 0.
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(TarviReadNicMem(kHandle, c.type, c.offset, &value, kGrant), c.read) << log.text();
        EXPECT_EQ(value, c.read == 0 ? c.value : 0xDEADBEEF);
        if (*c.read_line != '\0') {
            EXPECT_TRUE(log.has(c.read_line)) << log.text();
        }
        // Successful rows write back the value they just read, which keeps the seeds intact for
        // later rows. Refused rows pass 0: had such a write landed at 0x6804 or 0x100, the window
        // rows further down would read 0 instead of the seed.
        EXPECT_EQ(TarviWriteNicMem(kHandle, c.type, c.offset, c.value, kGrant), c.write) << log.text();
        if (*c.write_line != '\0') {
            EXPECT_TRUE(log.has(c.write_line)) << log.text();
        }
    }
    a->adapter.nic_type = f2;
    // The writes landed.
    ASSERT_EQ(TarviWriteNicMem(kHandle, 0, 0x6838, 0xCAFE0001, kGrant), TARVI_OK);
    EXPECT_EQ(b.chip[0]->reg(0x6838), 0xCAFE0001u);
    ASSERT_EQ(TarviWriteNicMem(kHandle, 2, 0x11, 0x0A0B, kGrant), TARVI_OK);
    EXPECT_EQ(b.chip[0]->phy().regs[0x11], 0x0A0B);
    // The read refreshes driver_loaded of its copy only and logs it.
    log.clear();
    u32 value = 0;
    ASSERT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, &value, kGrant), TARVI_OK);
    EXPECT_TRUE(log.has("TarviReadNicMem(): driver_loaded = 1\n")) << log.text();
    EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, nullptr, kGrant), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviReadNicMem(): data buffer is NULL"));
}

TEST_F(RawAccess, FailedAccessesAnswerTheirCodes) {
    u32 value = 0;
    // Two failures are armed, one for the register read and one for the memory write below. They
    // take effect although the session is already open, so the mapping is made during the access
    // itself.
    b.m.inject("mmap:/dev/mem", ENOMEM, 2);
    EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0x6804, &value, kGrant), TARVI_MEM_READ_FAILED);
    EXPECT_TRUE(log.has("TarviReadNicMem() indirect register read failed\r\n"));
    EXPECT_EQ(TarviWriteNicMem(kHandle, 1, 0x100, 1, kGrant), TARVI_MEM_WRITE_FAILED);
    EXPECT_TRUE(log.has("TarviWriteNicMem() indirect memory write failed\r\n"));
    b.chip[0]->phy().inject_fault(3, EIO, 4);
    EXPECT_EQ(TarviReadNicMem(kHandle, 2, 3, &value, kGrant), TARVI_MEM_READ_FAILED);
    EXPECT_TRUE(log.has("TarviReadNicMem() phy register read failed.\r\n"));
    EXPECT_EQ(TarviWriteNicMem(kHandle, 2, 3, 1, kGrant), TARVI_MEM_WRITE_FAILED);
    // Types 3 and 4 need family 4 or 5. Their failures return the same statuses as types 0 and 1
    // but log other texts, "mac register" and "memory" in place of "indirect", so the line names
    // the path that failed.
    a->adapter.nic_type = NIC_TYPE_8364;
    b.m.inject("mmap:/dev/mem", ENOMEM, 2);
    EXPECT_EQ(TarviReadNicMem(kHandle, 3, 0x6804, &value, kGrant), TARVI_MEM_READ_FAILED);
    EXPECT_TRUE(log.has("TarviReadNicMem() mac register read failed.\r\n"));
    EXPECT_EQ(TarviWriteNicMem(kHandle, 4, 0x100, 1, kGrant), TARVI_MEM_WRITE_FAILED);
    EXPECT_TRUE(log.has("TarviWriteNicMem() memory write failed.\r\n"));
}

TEST_F(RawAccess, WithoutASessionOrOffTheLine) {
    struct Case {
        const char* name;
        bool session;
        const char* driver;
        u32 chip;
        u32 status;
        const char* line;  // each function's name, then this
    };
    // The order matters: the first row closes the session and opens it again at its end, so that
    // the second row is refused for its driver and chip and not for a missing session.
    const Case cases[] = {
        {"no session", false, "kr3", kYdral, TARVI_NO_DIAG_SESSION, "() return 79"},
        // On the legacy driver a chip outside the Korrin3 line has no raw access.
        {"off the line", true, "vtc8311", 0x0000D000, TARVI_NOT_SUPPORTED_NIC,
         "(): the NIC is not supported."},
    };
    u8 buffer[4] = {};
    u32 value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.session) {
            ASSERT_EQ(TarviUnInitDiag(kHandle), TARVI_OK);
        }
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", c.driver);
        a->chip_rev_id = c.chip;
        log.clear();
        b.m.clear_trace();
        EXPECT_EQ(TarviReadFirmware(kHandle, 0, buffer, 1, kGrant), c.status);
        EXPECT_EQ(TarviWriteFirmware(kHandle, 0, buffer, 1, kGrant), c.status);
        EXPECT_EQ(TarviReadNicMem(kHandle, 0, 0, &value, kGrant), c.status);
        EXPECT_EQ(TarviWriteNicMem(kHandle, 0, 0, 0, kGrant), c.status);
        for (const char* fn : {"TarviReadFirmware", "TarviWriteFirmware", "TarviReadNicMem", "TarviWriteNicMem"}) {
            EXPECT_TRUE(log.has(std::string(fn) + c.line)) << log.text();
        }
        EXPECT_TRUE(b.Chunks().empty());
        if (!c.session) {
            EXPECT_EQ(TarviWritePhyFirmware(kHandle, buffer, 4, kGrant), TARVI_NO_DIAG_SESSION);
            // Handle 2 belongs to no adapter here. It answers TARVI_INVALID_HANDLE although no
            // session is open either, so the handle is looked up before the session is checked.
            EXPECT_EQ(TarviReadFirmware(kHandle + 1, 0, buffer, 1, kGrant), TARVI_INVALID_HANDLE);
            ASSERT_EQ(TarviInitDiag(kHandle), TARVI_OK);
        }
    }
    // Puts the record back to what the fixture created, so that TearDown() closes the session on
    // the same driver and chip it was opened with.
    std::snprintf(a->driver_name, sizeof a->driver_name, "kr3");
    a->chip_rev_id = kYdral;
}

// Two different refusals: TARVI_NOT_SUPPORTED_NIC comes from the family check at the very start,
// TARVI_NOT_SUPPORTED from the download itself after buffer and code have passed. The log prints
// the second one as 200.
TEST_F(RawAccess, PhyFirmwareDownloadIsOnlyForFamily5AndNotInThisBuild) {
    u8 image[8] = {};
    EXPECT_EQ(TarviWritePhyFirmware(kHandle, image, 8, kGrant), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("TarviWritePhyFirmware(): the NIC is not supported."));
    // A family 5 record on a supported driver, which the registry of this build never holds,
    // reaches the checks behind.
    a->adapter.nic_type = NIC_TYPE_83620;
    EXPECT_EQ(TarviWritePhyFirmware(kHandle, nullptr, 8, kGrant), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviWritePhyFirmware(): data buffer is NULL"));
    EXPECT_EQ(TarviWritePhyFirmware(kHandle, image, 8, kWithdraw), TARVI_NO_WRITE_PRIVILEGE);
    EXPECT_TRUE(log.has("TarviWritePhyFirmware(): No write priviledge to external PHY"));
    EXPECT_EQ(TarviWritePhyFirmware(kHandle, image, 8, kGrant), TARVI_NOT_SUPPORTED);
    EXPECT_TRUE(log.has("TarviWritePhyFirmware(): write external PHY failed 200"));
    a->adapter.nic_type = NIC_TYPE_8311;
}

TEST_F(RawAccess, TheTwoEntryPointsWithoutImplementationLogNothing) {
    // The arguments are a mix of null pointers and arbitrary numbers, with and without a known
    // handle, and the answer stays the same. SetUp() emptied log and trace, so anything found in
    // them below would come from these two calls.
    EXPECT_EQ(TarviReadFirmware2(1, 2, nullptr, 3, nullptr, 4), TARVI_NOT_SUPPORTED);
    u8 room[4];
    EXPECT_EQ(TarviWriteFirmware2(0, 0, room, 0, room, 0), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(b.m.trace().empty());
}

}  // namespace
