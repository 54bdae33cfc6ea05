// NVRAM geometry: the CRC-32 and byte swaps shared by every NVRAM user, the strap codes, the
// flash / EEPROM and buffered-flash decisions with their cache, page sizes and stored-address
// translation, OTP parts and the NVRAM size word.
#include "nvram/geometry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/chip.h"
#include "nvram/eeprom.h"
#include "sim/adapter.h"
#include "sim/chip.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

// ---------------------------------------------------------------------------------------------
// CRC-32 and byte order

struct CrcVector {
    std::string bytes;
    u32 crc;  // the standard CRC-32 of the bytes
};

std::string Iota256() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

TEST(Crc32, ComplementFromAllOnesIsTheStandardCrc) {
    const CrcVector vectors[] = {
        {"123456789", 0xCBF43926},  // the standard check value
        // `printf 'The quick brown fox jumps over the lazy dog' | gzip -c | tail -c8`
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {Iota256(), 0x29058C73},                 // python3 zlib.crc32(bytes(range(256)))
        {std::string(32, '\0'), 0x190A55AD},     // python3 zlib.crc32(b'\x00' * 32)
        {std::string(32, '\xFF'), 0xFF6CAB0B},   // python3 zlib.crc32(b'\xff' * 32)
        {"\x66\x99\x55\xAA", 0x3C04175B},        // python3 zlib.crc32(b'\x66\x99\x55\xaa')
    };
    for (const CrcVector& v : vectors) {
        SCOPED_TRACE(v.bytes.size());
        EXPECT_EQ(~K3ComputeCrc32(Bytes(v.bytes), static_cast<u32>(v.bytes.size()), 0xFFFFFFFF), v.crc);
    }
}

TEST(Crc32, RunsOnFromAnyStartValue) {
    // python3: ~zlib.crc32(b'123456789', ~start) & 0xFFFFFFFF (zlib inverts before and after).
    EXPECT_EQ(K3ComputeCrc32(Bytes("123456789"), 9, 0x00000000), 0x2DFD2D88u);
    EXPECT_EQ(K3ComputeCrc32(Bytes("123456789"), 9, 0x12345678), 0xE7FD94D5u);
    // Zero bytes leave the start value alone.
    EXPECT_EQ(K3ComputeCrc32(nullptr, 0, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(K3ComputeCrc32(Bytes("x"), 0, 0x12345678), 0x12345678u);
    // A region checksummed in pieces gives the same CRC as in one pass.
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (u32 split = 0; split <= text.size(); ++split) {
        u32 crc = K3ComputeCrc32(Bytes(text), split, 0xFFFFFFFF);
        crc = K3ComputeCrc32(Bytes(text) + split, static_cast<u32>(text.size()) - split, crc);
        EXPECT_EQ(~crc, 0x414FA339u) << split;
    }
}

TEST(ByteOrder, SwapsTurnNvramWordsIntoHostValues) {
    EXPECT_EQ(SwapByteU32(0x669955AA), 0xAA559966u);
    EXPECT_EQ(SwapByteU32(0x00000001), 0x01000000u);
    EXPECT_EQ(SwapByteU32(0xFF000000), 0x000000FFu);

    // The first bytes of a legacy NVRAM, as a read delivers them.
    const u8 nvram[12] = {0x66, 0x99, 0x55, 0xAA, 0x01, 0x02, 0x03, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
    u32 words[3];
    std::memcpy(words, nvram, sizeof words);
    Swap_Buffer(words, 2);
    EXPECT_EQ(words[0], 0x669955AAu);
    EXPECT_EQ(words[1], 0x01020304u);
    EXPECT_EQ(std::memcmp(&words[2], nvram + 8, 4), 0) << "only the counted words change";
    Swap_Buffer(words, 0);
    EXPECT_EQ(words[0], 0x669955AAu);
    // Swapping back gives the NVRAM bytes for a write.
    Swap_Buffer(words, 2);
    EXPECT_EQ(std::memcmp(words, nvram, sizeof nvram), 0);
}

// ---------------------------------------------------------------------------------------------
// Strap codes

// NVRAM_CONFIG1_REG bits that give each strap code bit: code bit 0 from register bit 1, 1 from
// 0, 2 from 24, 3 from 25, 4 from 22, 5 from 23.
constexpr int kStrapBit[6] = {1, 0, 24, 25, 22, 23};

// A register value carrying the strap code, with bits outside the strap field set as well.
u32 RegFor(u32 code, u32 other = 0) {
    u32 v = other & ~(0x3u | 0x3u << 22 | 0x3u << 24);
    for (int i = 0; i < 6; ++i)
        if (code & (1u << i)) v |= 1u << kStrapBit[i];
    return v;
}

TEST(StrapCode, BuiltFromTheStrapBitsOnly) {
    const std::pair<u32, u32> singles[] = {
        {0x00000002, 1}, {0x00000001, 2}, {0x01000000, 4}, {0x02000000, 8}, {0x00400000, 16}, {0x00800000, 32},
    };
    for (const auto& [reg, code] : singles) {
        EXPECT_EQ(NvramCfgTableEnc(reg), code) << std::hex << reg;
        EXPECT_EQ(NvramCfgTableEnc4(reg), code & 0xF) << std::hex << reg;
    }
    EXPECT_EQ(NvramCfgTableEnc(0xFC3FFFFC), 0u) << "bits outside the strap field";
    EXPECT_EQ(NvramCfgTableEnc(0xFFFFFFFF), 63u);
    EXPECT_EQ(NvramCfgTableEnc4(0xFFFFFFFF), 15u);
    EXPECT_EQ(NvramCfgTableEnc4(0x00C00000), 0u) << "the 4-bit form ignores bits 22 and 23";
}

// ---------------------------------------------------------------------------------------------
// Register-driven decisions on a simulated chip

using support::AdapterPtr;

// chip_rev_id values: ASIC revision in bits 31-12, stepping in 11-8.
constexpr u32 Rev(u32 asic, u32 stepping = 0) { return asic << 12 | stepping << 8; }

struct LogLine {
    std::string label;  // "DEBUG", "WARNING", ...
    std::string text;   // the message as the library formed it, with its own line ends
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.label << " [" << l.text << "]"; }

// One family 2 adapter on an ethtool-capable driver whose registers live on a simulated chip.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Port& port = machine.add(sim::Kr3Adapter{.name = "", .device_id = 0x1600});
        const sim::PciFunction& fn = port.function();
        chip = &port.chip();
        adapter.reset(AllocateAdapter());
        std::snprintf(adapter->service_name, sizeof adapter->service_name, "eth0");
        std::snprintf(adapter->driver_name, sizeof adapter->driver_name, "kr3");
        adapter->driver_major = 3;
        adapter->driver_minor = 37;
        adapter->adapter.nic_type = NIC_TYPE_8311;
        adapter->vendor_id = TARVI_VENDOR_ID;
        adapter->device_id = 0x1600;
        adapter->pci_base_addr = fn.bar(0).address;
        adapter->pci_domain = 0;
        adapter->pci_bus = 3;
        adapter->pci_device = 0;
        adapter->pci_function = 0;
    }

    // A fresh record state for the chip: revision, straps, empty cache, empty log.
    void Chip(u32 chip_rev_id, u32 config1) {
        adapter->chip_rev_id = chip_rev_id;
        adapter->eeprom_type = 0;
        chip->set_reg(NVRAM_CONFIG1_REG, config1);
        config1_reads_ = chip->regs().reads(NVRAM_CONFIG1_REG);
        ClearLog();
    }
    // Reads of the strap register since Chip().
    std::uint64_t Config1Reads() const { return chip->regs().reads(NVRAM_CONFIG1_REG) - config1_reads_; }
    // The register access that follows the next read of `after` fails (/dev/mem cannot be
    // opened); with after = 0 the next one does.
    void FailRegisterReadAfter(u32 after) {
        if (after == 0) {
            machine.inject("open:/dev/mem", EACCES);
            return;
        }
        auto armed = std::make_shared<bool>(true);
        chip->regs().on_read(after, [this, armed](u32 stored) {
            if (*armed) machine.inject("open:/dev/mem", EACCES);
            *armed = false;
            return stored;
        });
    }

    // The log lines of NVRAM geometry, without those of the register access and the chip
    // predicates below it.
    static bool OwnLine(const std::string& text) {
        static const char* const kOwn[] = {
            "IsFlashNVRM()", "Nvram_AT_BufferedFlash()", "nvram_BufferedFlashPageSize()", "GetSeepromSize()",
            "value in Reg. 0x70", "uType = ", "OTP configuration", "Microchip EEPROM", "ATmel ",
            "EEPROM - large", "ST or ATMEL", "bit5 of 0x7038", "K3RegRd() failed in reading 0x7038",
            "No NVRAM detected", "failed to get value in Reg. 0x7014",
        };
        for (const char* own : kOwn)
            if (text.rfind(own, 0) == 0) return true;
        return false;
    }
    std::vector<LogLine> Log() {
        const std::string all = log_.text();
        std::vector<LogLine> lines;
        // Each entry: "TARVI[pid]: " label(11) ' ' "XXXXXXXX:XXXXXXXX" ' ' message '\n'.
        size_t at = all.find("TARVI[");
        while (at != std::string::npos) {
            size_t next = all.find("TARVI[", at + 1);
            std::string entry = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
            size_t head = entry.find("]: ") + 3;
            std::string label = entry.substr(head, 11);
            label.erase(label.find_last_not_of(' ') + 1);
            std::string text = entry.substr(head + 11 + 1 + 17 + 1);
            text.pop_back();  // the line end LogMsg adds
            if (OwnLine(text)) lines.push_back({label, text});
            at = next;
        }
        return lines;
    }
    void ClearLog() { log_.clear(); }

    sim::Machine machine;
    sim::Chip* chip = nullptr;
    AdapterPtr adapter;
    LogCapture log_;
    std::uint64_t config1_reads_ = 0;
};

using Codes = std::set<u32>;

Codes Span(u32 first, u32 last) {
    Codes c;
    for (u32 i = first; i <= last; ++i) c.insert(i);
    return c;
}
Codes operator+(Codes a, const Codes& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct FlashCase {
    const char* name;
    u32 chip_rev_id;
    Codes flash;
    Codes eeprom;
    const char* word;  // chip name in the invalid-mode line, nullptr for none
};

TEST_F(Geometry, FlashOrEepromByStrapCodeForEachChipClass) {
    const FlashCase cases[] = {
        {"Zorvan B", Rev(0x8336, 1), Codes{0, 1, 4, 5, 8, 12, 45} + Span(32, 43) + Span(52, 62), {13, 15}, "Zorvan Bx"},
        {"Zorvan A", Rev(0x8336, 0), Codes{4, 5, 8, 9, 12, 13} + Span(32, 38) + Span(40, 43) + Span(52, 62), {6, 7},
         "Zorvan Ax"},
        {"Ydral", Rev(0x8371), Codes{2, 3, 6, 7, 8, 9} + Span(20, 30), {10, 11}, "Ydral"},
        {"Ulmara", Rev(0x8365), Codes{2, 3, 6, 7, 8, 9} + Span(20, 30), {10, 11}, "Ulmara"},
        {"Wessik", Rev(0x8305), Span(4, 15) + Span(36, 38) + Span(40, 43) + Span(52, 62), {2, 3}, nullptr},
        {"Telvo", Rev(0x83697), Codes{16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 13}, "Telvo"},
        {"Telvo C0", Rev(0x83664), Codes{16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 13}, "Telvo"},
        {"8367", Rev(6), Codes{2, 3, 6, 10, 11, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26}, {0, 8}, "Fennic"},
        {"8313", Rev(0xA), Codes{3, 6, 11, 14, 16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 61, 63}, "GARLOCH"},
        {"8347", Rev(0xB), Codes{2, 3, 6, 11, 14, 16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 13, 15}, "MIRA"},
        {"8347 (0x8359)", Rev(0x8359), Codes{2, 3, 6, 11, 14, 16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 13, 15},
         "MIRA"},
        {"DuMor", Rev(0x83686), Codes{2, 3, 6, 11, 14, 16, 17, 18, 24, 25, 26, 28, 29, 30}, {8, 12, 13, 15}, "MIRA"},
    };
    for (const FlashCase& c : cases) {
        for (u32 code = 0; code < 64; ++code) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            const u32 reg = RegFor(code, 0x5C3C0F0C);
            Chip(c.chip_rev_id, reg);
            const int answer = IsFlashNVRM(adapter.get());
            if (c.flash.count(code)) {
                EXPECT_EQ(answer, 1);
                EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_FLASH);
                EXPECT_EQ(Log(), std::vector<LogLine>{});
            } else if (c.eeprom.count(code)) {
                EXPECT_EQ(answer, 0);
                EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_EEPROM);
                EXPECT_EQ(Log(), std::vector<LogLine>{});
            } else {
                EXPECT_EQ(answer, 0);
                EXPECT_EQ(adapter->eeprom_type, 0u) << "an unknown code is not cached";
                std::vector<LogLine> want;
                if (c.word != nullptr) {
                    char text[160];
                    std::snprintf(text, sizeof text, "IsFlashNVRM() Invalid %s nvram mode (0x7014=%x, Table Enc=%x)\n",
                                  c.word, reg, code);
                    want.push_back({"DEBUG", text});
                }
                EXPECT_EQ(Log(), want);
            }
        }
    }
}

TEST_F(Geometry, ChipsOutsideTheClassesGoByStrapBitZero) {
    for (u32 rev : {Rev(1), Rev(2), Rev(3), Rev(4), Rev(0x8336, 2)}) {
        SCOPED_TRACE(rev);
        Chip(rev, 0xFFFFFFFE);
        EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
        EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_EEPROM);
        Chip(rev, 0x00000001);
        EXPECT_EQ(IsFlashNVRM(adapter.get()), 1);
        EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_FLASH);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
    }
}

TEST_F(Geometry, SomeChipsAreDecidedWithoutReadingTheStraps) {
    const std::pair<u32, int> cases[] = {
        {Rev(7), 0}, {Rev(0), 0}, {Rev(0xC), 0} /* hardware self-boot */, {Rev(0x8395), 1} /* Quarin */,
        {Rev(5), 1}, {Rev(8), 1}, {Rev(9), 1} /* 8349 */,
    };
    for (const auto& [rev, flash] : cases) {
        SCOPED_TRACE(rev);
        Chip(rev, flash ? 0 : 0xFFFFFFFF);  // straps that would say the opposite
        EXPECT_EQ(IsFlashNVRM(adapter.get()), flash);
        EXPECT_EQ(adapter->eeprom_type, flash ? EEPROM_TYPE_FLASH : EEPROM_TYPE_EEPROM);
        EXPECT_EQ(Config1Reads(), 0u);
    }
    // An ASIC revision 7 part: EEPROM without any register access, and the buffered-flash
    // question is answered from the cache.
    Chip(Rev(7), 0);
    machine.clear_trace();
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
    EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_EEPROM);
    EXPECT_EQ(machine.trace_of("map"), std::vector<std::string>{});
}

TEST_F(Geometry, TheCacheAnswersFirstAndBitsAreOnlyAdded) {
    // A Ydral part strapped for a buffered flash (code 6).
    Chip(Rev(0x8371), RegFor(6));
    adapter->eeprom_type = 0x5;  // bits of no meaning here stay as they are
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 1);
    EXPECT_EQ(adapter->eeprom_type, 0x5 | EEPROM_TYPE_FLASH);
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 1);
    EXPECT_EQ(adapter->eeprom_type, 0x5 | EEPROM_TYPE_FLASH | EEPROM_TYPE_BUFFERED);
    const auto reads = Config1Reads();
    EXPECT_EQ(reads, 2u);

    // Straps that now say EEPROM change nothing: both answers come from the cache.
    chip->set_reg(NVRAM_CONFIG1_REG, RegFor(10));
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 1);
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 1);
    EXPECT_EQ(Config1Reads(), reads);

    // Each cached bit on its own short-cuts its question.
    const std::pair<u32, std::pair<int, int>> cached[] = {
        {EEPROM_TYPE_FLASH, {1, 1}},            // flash cached; buffered asked of the straps (code 6)
        {EEPROM_TYPE_EEPROM, {0, 0}},           // an EEPROM is never a buffered flash
        {EEPROM_TYPE_NOT_BUFFERED, {1, 0}},     // flash asked of the straps (code 6)
        {EEPROM_TYPE_BUFFERED, {1, 1}},
    };
    chip->set_reg(NVRAM_CONFIG1_REG, RegFor(6));
    for (const auto& [bits, answers] : cached) {
        SCOPED_TRACE(bits);
        adapter->eeprom_type = bits;
        EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), answers.second);
        EXPECT_EQ(IsFlashNVRM(adapter.get()), answers.first);
    }
    adapter->eeprom_type = EEPROM_TYPE_EEPROM;
    const auto before = Config1Reads();
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
    EXPECT_EQ(Config1Reads(), before) << "no register read for a cached EEPROM";
}

TEST_F(Geometry, ZorvanBStepUnknownCodeIsAskedAgainAndCodeZeroIsUnbufferedFlash) {
    Chip(Rev(0x8336, 1), RegFor(2));
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
    EXPECT_EQ(Config1Reads(), 2u) << "an undecided answer is not cached";
    EXPECT_EQ(adapter->eeprom_type, 0u);
    char line[128];
    std::snprintf(line, sizeof line, "IsFlashNVRM() Invalid Zorvan Bx nvram mode (0x7014=%x, Table Enc=%x)\n",
                  RegFor(2), 2u);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"DEBUG", line}, {"DEBUG", line}}));

    chip->set_reg(NVRAM_CONFIG1_REG, RegFor(13));
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
    EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_EEPROM);

    Chip(Rev(0x8336, 1), RegFor(0));
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 1);
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
    EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_FLASH | EEPROM_TYPE_NOT_BUFFERED);
}

bool HasLine(const std::vector<LogLine>& log, const LogLine& line) {
    for (const LogLine& l : log)
        if (l == line) return true;
    return false;
}

TEST_F(Geometry, AFailedStrapReadGivesTheConservativeAnswerUncached) {
    Chip(Rev(0x8371), RegFor(6, 0x30000000));  // flash, buffered, 2048-byte pages
    FailRegisterReadAfter(0);
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 0);
    EXPECT_EQ(adapter->eeprom_type, 0u);
    EXPECT_TRUE(HasLine(Log(), {"DEBUG", "IsFlashNVRM() K3RegRd() failed\r\n"}));
    EXPECT_EQ(IsFlashNVRM(adapter.get()), 1) << "the next call reads the straps again";

    ClearLog();
    FailRegisterReadAfter(0);
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
    EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_FLASH);
    EXPECT_TRUE(HasLine(Log(), {"DIAG_ERROR", "Nvram_AT_BufferedFlash() read NVRAM_CONFIG1_REG failed\r\n"}));
    EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 1);

    ClearLog();
    FailRegisterReadAfter(GRC_MISC_CONFIG);  // the 8376 test reads it first
    EXPECT_EQ(nvram_BufferedFlashPageSize(adapter.get()), 264u);
    EXPECT_TRUE(HasLine(Log(), {"DEBUG", "nvram_BufferedFlashPageSize() K3RegRd() failed\r\n"}));
    EXPECT_EQ(nvram_BufferedFlashPageSize(adapter.get()), 2048u);
}

struct BufferedCase {
    const char* name;
    u32 chip_rev_id;
    Codes buffered;
};

TEST_F(Geometry, BufferedFlashByStrapCodeForEachChipClass) {
    const Codes zorvan = Codes{4, 5, 36, 37, 38, 52, 53, 54, 55, 60};
    const Codes ydral = Codes{6, 7, 20, 21, 22, 23, 28};
    const Codes telvo = Codes{16, 17, 18, 28, 29, 30};
    const Codes mira = Codes{3, 11, 28, 29, 30};
    const BufferedCase cases[] = {
        {"Zorvan A", Rev(0x8336, 0), zorvan},
        {"Zorvan B", Rev(0x8336, 1), zorvan},
        {"Zorvan C", Rev(0x8336, 2), zorvan},
        {"Wessik", Rev(0x8305), Codes{4, 5, 6, 7, 36, 37, 38, 52, 53, 54, 55, 60}},
        {"Ulmara", Rev(0x8365), ydral},
        {"Ydral", Rev(0x8371), ydral},
        {"Quarin", Rev(0x8395), Codes{4, 16, 17, 36}},
        {"8313", Rev(0xA), Codes{3, 11, 28, 29, 30}},
        {"Telvo", Rev(0x83697), telvo},
        {"Telvo C0", Rev(0x83664), telvo},
        {"DuMor", Rev(0x83686), Codes{3, 11, 16, 17, 18, 28, 29, 30}},
        {"8347", Rev(0xB), mira},
        {"8347 (0x8359)", Rev(0x8359), mira},
        {"8347 (0x8381)", Rev(0x8381), mira},
        {"8347 (0x8302)", Rev(0x8302), mira},
        {"hardware self-boot", Rev(0xC), Codes{}},
        {"8349 (4-bit code 11)", Rev(5), Codes{11, 27, 43, 59}},
        {"8349 (rev 9)", Rev(9), Codes{11, 27, 43, 59}},
    };
    for (const BufferedCase& c : cases) {
        for (u32 code = 0; code < 64; ++code) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            Chip(c.chip_rev_id, RegFor(code, 0x3C3C0F0C));
            const bool buffered = c.buffered.count(code) != 0;
            EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), buffered ? 1 : 0);
            EXPECT_EQ(adapter->eeprom_type, buffered ? EEPROM_TYPE_BUFFERED : EEPROM_TYPE_NOT_BUFFERED);
            EXPECT_EQ(Log(), std::vector<LogLine>{});
        }
    }
}

TEST_F(Geometry, OtherChipsAreNotBufferedAndCacheOnlyWithStrapBit31) {
    for (u32 rev : {Rev(1), Rev(2), Rev(3), Rev(4), Rev(6)}) {
        for (u32 code : {0u, 4u, 6u, 11u, 28u}) {
            SCOPED_TRACE(std::to_string(rev) + " code " + std::to_string(code));
            Chip(rev, RegFor(code));
            EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
            EXPECT_EQ(adapter->eeprom_type, 0u);
            Chip(rev, RegFor(code, 0x80000000));
            EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
            EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_NOT_BUFFERED);
        }
    }
    // The oldest parts are decided without a register read.
    for (u32 rev : {Rev(0), Rev(7)}) {
        Chip(rev, RegFor(4));
        EXPECT_EQ(Nvram_AT_BufferedFlash(adapter.get()), 0);
        EXPECT_EQ(adapter->eeprom_type, EEPROM_TYPE_NOT_BUFFERED);
        EXPECT_EQ(Config1Reads(), 0u);
    }
}

TEST_F(Geometry, PageSizeOfTheNewerPartsComesFromStrapBits30To28) {
    const u32 sizes[8] = {256, 512, 1024, 2048, 4096, 264, 264, 264};
    const std::pair<const char*, u32> listed[] = {
        {"Pelund", Rev(0x8302)}, {"DuMor", Rev(0x83686)},  {"Quarin", Rev(0x8395)}, {"Ydral", Rev(0x8371)},
        {"Ulmara", Rev(0x8365)}, {"Telvo", Rev(0x83697)},  {"Telvo C0", Rev(0x83664)}, {"Wessik", Rev(0x8305)},
        {"Zorvan", Rev(0x8336, 1)},
    };
    for (const auto& [name, rev] : listed) {
        for (u32 field = 0; field < 8; ++field) {
            SCOPED_TRACE(std::string(name) + " field " + std::to_string(field));
            Chip(rev, field << 28 | RegFor(63));
            EXPECT_EQ(nvram_BufferedFlashPageSize(adapter.get()), sizes[field]);
        }
    }
    // An 8376 is recognised by its GRC_MISC_CONFIG value and counts among the newer parts.
    Chip(Rev(0x8381), 3u << 28);
    chip->set_reg(GRC_MISC_CONFIG, 0x08000000);
    EXPECT_EQ(nvram_BufferedFlashPageSize(adapter.get()), 2048u);
    chip->set_reg(GRC_MISC_CONFIG, 0);

    // Every other part uses 264-byte pages, whatever its straps say.
    for (u32 rev : {Rev(0xB), Rev(0x8359), Rev(0x8381), Rev(0xA), Rev(5), Rev(0xC), Rev(3)}) {
        SCOPED_TRACE(rev);
        Chip(rev, 0);
        EXPECT_EQ(nvram_BufferedFlashPageSize(adapter.get()), 264u);
        EXPECT_EQ(Config1Reads(), 0u);
    }
}

TEST_F(Geometry, StoredAddressesAreTranslatedOnlyOn264BytePages) {
    // Stored address page << 9 | offset; byte offset page * 264 + offset.
    const std::pair<u32, u32> translated[] = {
        {0x000, 0},     {0x1FF, 511}, {0x200, 264}, {0x3FF, 775},
        {0x600, 792},   {0x12345, 38605}, {0xFFFFFFFF, 2214592759u},
    };
    Chip(Rev(0xB), 0);  // an 8347: always 264-byte pages
    for (const auto& [stored, offset] : translated) EXPECT_EQ(NvramPhysToLinear(adapter.get(), stored), offset);
    Chip(Rev(0x8371), 5u << 28);  // a Ydral strapped for 264-byte pages
    EXPECT_EQ(NvramPhysToLinear(adapter.get(), 0x3FF), 775u);

    for (u32 field : {0u, 1u, 4u}) {
        Chip(Rev(0x8371), field << 28);  // 256, 512, 4096: addresses are byte offsets
        for (const auto& [stored, offset] : translated) EXPECT_EQ(NvramPhysToLinear(adapter.get(), stored), stored);
        for (u32 offset : {0u, 264u, 775u, 0x7FFFFu}) EXPECT_EQ(NvramLinearToPhys(adapter.get(), offset), offset);
    }
}

TEST_F(Geometry, TheTwoTranslationsRoundTripOn264BytePages) {
    Chip(Rev(0x8371), 5u << 28);
    // Byte offset page * 264 + offset in page, stored as page << 9 | offset in page.
    const std::pair<u32, u32> known[] = {{0, 0}, {263, 0x107}, {264, 0x200}, {652, 0x47C},
                                         {775, 0x4F7}, {38605, 0x1243D}};
    for (const auto& [offset, stored] : known) {
        EXPECT_EQ(NvramLinearToPhys(adapter.get(), offset), stored) << offset;
        EXPECT_EQ(NvramPhysToLinear(adapter.get(), stored), offset);
    }
    // Every offset of a 512 KiB part comes back; the stored form never has an offset in page
    // of 264 or more.
    for (u32 offset = 0; offset < 0x80000; offset += 1021) {
        const u32 stored = NvramLinearToPhys(adapter.get(), offset);
        ASSERT_LT(stored & 0x1FF, 264u);
        ASSERT_EQ(NvramPhysToLinear(adapter.get(), stored), offset);
    }
}

struct OtpCase {
    u32 code;
    const char* line;  // after the register and code lines
    int answer;
};

TEST_F(Geometry, OnlyDuMorPartsStrappedForOtpUseNoNvram) {
    // Other parts answer 1 without reading anything.
    for (u32 rev : {Rev(0x83697), Rev(0xB), Rev(0x8336, 1), Rev(7)}) {
        Chip(rev, RegFor(0));
        EXPECT_EQ(NicUseNVRAM(adapter.get()), 1);
        EXPECT_EQ(Config1Reads(), 0u);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
    }

    const OtpCase cases[] = {
        {0, "OTP configuration\n", 0},
        {8, "Microchip EEPROM - small\n", 1},
        {11, "ATmel AT45DB011B legach strap\n", 1},
        {13, "EEPROM - large\n", 1},
        {1, "No NVRAM detected\n", 1},
        {12, "No NVRAM detected\n", 1},
        {19, "No NVRAM detected\n", 1},
        {63, "No NVRAM detected\n", 1},
    };
    for (const OtpCase& c : cases) {
        SCOPED_TRACE(c.code);
        const u32 reg = RegFor(c.code, 0x30000000);
        Chip(Rev(0x83686), reg);
        EXPECT_EQ(NicUseNVRAM(adapter.get()), c.answer);
        char value[64], code[32];
        std::snprintf(value, sizeof value, "value in Reg. 0x7014 = 0x%x\n", reg);
        std::snprintf(code, sizeof code, "uType = 0x%x\n", c.code);
        EXPECT_EQ(Log(), (std::vector<LogLine>{{"WARNING", value}, {"WARNING", code}, {"WARNING", c.line}}));
    }

    Chip(Rev(0x83686), 0);
    FailRegisterReadAfter(0);
    EXPECT_EQ(NicUseNVRAM(adapter.get()), 1);
    EXPECT_TRUE(HasLine(Log(), {"WARNING", "failed to get value in Reg. 0x7014\n"}));
}

TEST_F(Geometry, DuMorFlashStrapsAlsoReportWhetherTheNvramIsPopulated) {
    for (u32 code : {16u, 17u, 18u, 24u, 25u, 26u, 28u, 29u, 30u}) {
        SCOPED_TRACE(code);
        Chip(Rev(0x83686), RegFor(code));
        chip->set_reg(NVRAM_POPULATED_REG, 0x00000020);
        EXPECT_EQ(NicUseNVRAM(adapter.get()), 1);
        const std::vector<LogLine> log = Log();
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[2], (LogLine{"WARNING", "ST or ATMEL Flash chip\n"}));
        EXPECT_EQ(log[3], (LogLine{"INFORMATION", "value in Reg. 0x7038 = 0x20\n"}));
        EXPECT_EQ(log[4], (LogLine{"WARNING", "bit5 of 0x7038 is set, NVRAM is populated\n"}));
    }

    Chip(Rev(0x83686), RegFor(16));
    chip->set_reg(NVRAM_POPULATED_REG, 0xFFFFFFDF);
    EXPECT_EQ(NicUseNVRAM(adapter.get()), 1);
    std::vector<LogLine> log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], (LogLine{"INFORMATION", "value in Reg. 0x7038 = 0xffffffdf\n"}));
    EXPECT_EQ(log[4], (LogLine{"WARNING", "bit5 of 0x7038 is not set, check if NVRAM is populated\n"}));

    // The strap read succeeds, the populated-register read fails.
    Chip(Rev(0x83686), RegFor(16));
    FailRegisterReadAfter(NVRAM_CONFIG1_REG);
    EXPECT_EQ(NicUseNVRAM(adapter.get()), 1);
    log = Log();
    EXPECT_EQ(log.at(2), (LogLine{"WARNING", "ST or ATMEL Flash chip\n"}));
    EXPECT_TRUE(HasLine(log, {"WARNING", "K3RegRd() failed in reading 0x7038\r\n"}));
    EXPECT_EQ(log.back(), (LogLine{"WARNING", "K3RegRd() failed in reading 0x7038\r\n"}));
}

TEST_F(Geometry, NvramSizeIsTheLittleEndianKibWordAt0xF2) {
    Chip(Rev(0x8371), RegFor(10));  // an EEPROM part
    sim::Interface eth0 = sim::Kr3("eth0", "00:10:18:0a:0b:0c");
    eth0.ethtool.bus_info = "0000:03:00.0";
    machine.net().add(eth0);
    sim::NvramSetup setup;
    setup.kind = sim::NvramKind::Eeprom;
    sim::Nvram& nvram = machine.drivers().add_nvram({0, 3, 0, 0}, setup);

    const std::pair<std::vector<u8>, u32> cases[] = {
        {{0xAA, 0xBB, 0x00, 0x02}, 524288},  // 0x0200 KiB
        {{0xAA, 0xBB, 0x02, 0x00}, 2048},
        {{0xAA, 0xBB, 0x00, 0x00}, 0},  // the directory engine rejects it, not this
        {{0x00, 0x00, 0xFF, 0xFF}, 0xFFFFu * 1024},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(want);
        nvram.load(0xF0, bytes);
        machine.clear_trace();
        u32 size = 0x12345678;
        EXPECT_EQ(GetNvramSize(adapter.get(), &size), 0u);
        EXPECT_EQ(size, want);
        EXPECT_EQ(machine.trace_of("nvram"), std::vector<std::string>{"GEEPROM eth0 0xf0 0x4"});
    }

    // A failed read answers its status and leaves the output alone.
    nvram.fail_next(EIO);
    ClearLog();
    u32 size = 0x12345678;
    EXPECT_EQ(GetNvramSize(adapter.get(), &size), static_cast<u32>(TARVI_DRIVER_IO_FAILED));
    EXPECT_EQ(size, 0x12345678u);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"DEBUG", "GetSeepromSize() K3ReadEeprom() failed 28\r\n"}}));
}

}  // namespace
