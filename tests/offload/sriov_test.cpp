// SR-IOV of family 5 adapters: the support test, the NVRAM settings with their limits by device
// class, the host's view of the VFs, and the exported functions on listed records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/device_ids.h"
#include "frame/bytes.h"
#include "multifunction/f5_bench.h"
#include "multifunction/f5_identity.h"
#include "offload/sriov.h"
#include "sim/family5_image.h"
#include "sim/nvram_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// The tests run the SR-IOV routines against a simulated chip, its NVRAM image and the host's tools
// and sysfs, checking status codes, output records and log text. A bench lists a PCI function and
// then sets the firmware version and options, so a test that wants other firmware changes it after
// the listing. The NVRAM tests pair a reader and a writer over two manufacturing regions, where
// the low bit of the function number picks both path and slot. The host tests give the chip a VF
// list, which the code under test meets twice, as lspci output and as virtfn links. The parser
// tests call the text parsers directly, without a bench.
constexpr u32 kRev10G = u32{DEVICE_ID_SRIOV_10G} << 16;
constexpr u32 kRev10G1G = u32{DEVICE_ID_SRIOV_10G_1G} << 16;
constexpr u32 kRevFourPort = u32{DEVICE_IDS_SRIOV_FOUR_PORT[0]} << 16;
constexpr u32 kRevNoClass = u32{DEVICE_IDS_M2[2]} << 16;  // M2, but no VF limits known
constexpr u32 kSupportedMfw = 0x07040000;

// A chip whose firmware offers SR-IOV, and the record of PCI function `function` (listed with
// a handle when one is given).
struct SriovBench {
    // The bus number becomes part of the lspci address and of the sysfs path. With the default 4
    // the function is 0000:04:00.0, which is the path the fault injections below spell out.
    explicit SriovBench(u32 rev = kRev10G, const sim::F5Image& image = sim::F5Image(),
                        u8 bus = 4)
        : b(rev, image) {
        b.bus = bus;
    }
    // Listing comes first and the firmware settings follow, so each call resets the version and
    // both option words. Call it before any change of the firmware version, or the change is
    // overwritten.
    ADAPTER* Function(u8 function, const char* name, u32 handle = 0) {
        ADAPTER* a = b.Port(function, name, std::nullopt, handle);
        b.chip().set_mfw_version(kSupportedMfw);
        b.chip().set_sriov_options(0, 0, false);
        b.chip().set_sriov_options(1, 0, false);
        return a;
    }
    // Sets the mode in a chip register. The tests call it after the function is listed, and the
    // limits still follow it, so the mode need not be known when the record is made.
    void FourPortMode() { b.chip().chip().set_reg(sim::Family5Chip::kPort4ModeRegister, 1); }
    F5Bench b;
};

// Builds n VFs named eth0v0, eth0v1 and so on. Their addresses are derived from 0000:04:00.0, so
// the list fits a bench on the default bus; a bench on another bus needs its own list.
std::vector<sim::Family5Chip::Vf> Vfs(unsigned n) {
    std::vector<sim::Family5Chip::Vf> vfs;
    for (unsigned i = 0; i < n; ++i) {
        vfs.push_back({sim::Family5Chip::VfAt({0, 4, 0, 0}, i), "eth0v" + std::to_string(i)});
    }
    return vfs;
}

// Reads four bytes at a byte offset, most significant first. A VF count is therefore the last byte
// of its word and is found with & 0xFF.
u32 Word(F5Bench& b, u32 at) { return LoadBe32(b.Nvram(at, 4).data()); }

// Reads the NVRAM header back from the chip, so the checksum tested is the one that was stored and
// not one held in the image object.
bool Sealed(F5Bench& b, sim::F5Region region) {
    return sim::F5RegionSealed(b.Nvram(0, sim::kF5HeaderSize), region);
}

}  // namespace

// The rows walk the conditions in turn: chip revision, then firmware version, then the hide flag.
// 0x0703FFFF is one below the lowest version accepted here, 0x07040000. The same option word
// 0x3E0000 is accepted with the flag clear and refused with it set, so the flag decides and not
// the word.
TEST(SriovSupport, TheChipAndItsFirmwareDecide) {
    struct Case {
        const char* what;
        u32 rev;
        u32 mfw;
        u32 options;  // shmem2 + 192
        bool hidden;
        int supported;
        const char* logged;
    } const cases[] = {
        {"an M1 chip", kRevM1, kSupportedMfw, 0, false, 0, "only M2 and later chips are supported"},
        {"an M1_5 chip", kRevM1_5, kSupportedMfw, 0, false, 0,
         "only M2 and later chips are supported"},
        {"older firmware", kRev10G, 0x0703FFFF, 0, false, 0,
         "IsSriovSupported() uMfwVer 0x0703FFFF does not support SRIOV"},
        {"no options", kRev10G, kSupportedMfw, 0, false, 1, nullptr},
        {"options shown", kRev10G, kSupportedMfw, 0x3E0000, false, 1, nullptr},
        {"options hidden", kRevM3, 0x08000000, 0x3E0000, true, 0,
         "IsSriovSupported() hide SRIOV menu is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image's argument is false for the two M1 revisions and true for the M2 and later
        // ones.
        F5Bench b(c.rev, sim::F5Image(c.rev != kRevM1 && c.rev != kRevM1_5));
        ADAPTER* a = b.Port(0, "eth0");
        b.chip().set_mfw_version(c.mfw);
        // The firmware's answers are put in place before the port is identified and asked.
        b.chip().set_sriov_options(0, c.options, c.hidden);
        ASSERT_EQ(Identify83620Port(a), TARVI_OK);
        LogCapture log;
        EXPECT_EQ(IsSriovSupported(a), c.supported);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
    }
}

// A stored count that is no multiple of 8, or is above the limit of the class, reads as the limit
// itself. So 12 and 72 both give 64 on a 10G device, and 40 gives 32 in four-port mode but stays
// 40 in two-port mode. The odd function of a 10G/1G device gives 0 whatever is stored.
TEST(SriovNvram, TheReaderLimitsTheStoredCountByDeviceClass) {
    struct Case {
        const char* what;
        u32 rev;
        bool four_port_mode;
        u8 function;
        u8 stored;
        u32 status;
        u32 count;
    } const cases[] = {
        {"10G, all ones", kRev10G, false, 0, 0xFF, TARVI_OK, 64},
        {"10G, 24", kRev10G, false, 0, 24, TARVI_OK, 24},
        {"10G, 12 is no multiple of 8", kRev10G, false, 0, 12, TARVI_OK, 64},
        {"10G, 72", kRev10G, false, 0, 72, TARVI_OK, 64},
        {"10G, path 1", kRev10G, false, 1, 16, TARVI_OK, 16},
        {"four-port in four-port mode, all ones", kRevFourPort, true, 0, 0xFF, TARVI_OK, 32},
        {"four-port in four-port mode, 40", kRevFourPort, true, 0, 40, TARVI_OK, 32},
        {"four-port in four-port mode, 24", kRevFourPort, true, 0, 24, TARVI_OK, 24},
        {"four-port in two-port mode, 40", kRevFourPort, false, 0, 40, TARVI_OK, 40},
        {"four-port in two-port mode, all ones", kRevFourPort, false, 0, 0xFF, TARVI_OK, 64},
        {"10G/1G even function", kRev10G1G, false, 0, 16, TARVI_OK, 16},
        {"10G/1G even function, all ones", kRev10G1G, false, 0, 0xFF, TARVI_OK, 64},
        {"10G/1G odd function", kRev10G1G, false, 1, 16, TARVI_OK, 0},
        {"a device of no class", kRevNoClass, false, 0, 16, TARVI_NOT_SUPPORTED_NIC, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::F5Image image;
        const unsigned path = c.function & 1;
        const unsigned slot = c.function & 1;
        image.set_vf_count(path, slot, c.stored);
        // The decoy 8 is expected by no row, so a reader that took the wrong slot would fail in
        // each of them.
        image.set_vf_count(path, slot ^ 1, 8);  // the other slot's count is not this one's
        // The enable flag is set for index 0 alone, while the rows for function 1 expect enable 1
        // as well.
        image.set_sriov_enable(0, true);
        SriovBench s(c.rev, image);
        ADAPTER* a = s.Function(c.function, "eth0");
        if (c.four_port_mode) s.FourPortMode();
        // 7 is a marker that no successful row expects. The row without a class must leave both
        // outputs at 7, which shows that a refusal writes neither.
        u32 enable = 7;
        u32 count = 7;
        EXPECT_EQ(GetSRIOVforSF(a, &enable, &count), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(enable, c.status == TARVI_OK ? 1u : 7u);
    }
}

TEST(SriovNvram, TheReaderRefusesWhatItCannotTrust) {
    {
        sim::F5Image image;
        // The damage is in the second region while function 0 has its count in the first. The
        // reader must still refuse, so it checks both regions before it gives a value.
        image.damage(sim::F5Region::Manuf1);
        SriovBench s(kRev10G, image);
        ADAPTER* a = s.Function(0, "eth0");
        u32 enable = 7;
        u32 count = 7;
        EXPECT_EQ(GetSRIOVforSF(a, &enable, &count), TARVI_EEPROM_CORRUPTED);
        EXPECT_EQ(count, 7u);
    }
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    // Set after Function, which would otherwise put the supported version back. 0x07000000 is
    // below 0x07040000, so the support test fails before the NVRAM is touched.
    s.b.chip().set_mfw_version(0x07000000);
    u32 enable = 7;
    u32 count = 7;
    LogCapture log;
    EXPECT_EQ(GetSRIOVforSF(a, &enable, &count), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(log.has("GetSRIOVforSF() SRIOV not supported\r\n"));
    EXPECT_TRUE(s.b.m.trace_of("nvram").empty()) << "refused before any NVRAM read";
}

// The order of the checks shows in the status codes. On a device of no class, 12 is refused as a
// parameter and 8 as an unsupported device, so the multiple of 8 is tested first. The limits by
// class come after that. A successful write answers TARVI_REBOOT_REQUIRED and not TARVI_OK, so
// callers must not treat that code as a failure.
TEST(SriovNvram, TheWriterChecksTheCountBeforeItWrites) {
    struct Case {
        const char* what;
        u32 rev;
        bool four_port_mode;
        u8 function;
        u32 count;
        u32 status;
        const char* logged;
    } const cases[] = {
        {"12 before the class test", kRevNoClass, false, 0, 12, TARVI_INVALID_PARAMETER,
         "SetSRIOVforSF() 'uNumOfVF' must be modulo 8\r\n"},
        {"a device of no class", kRevNoClass, false, 0, 8, TARVI_NOT_SUPPORTED_NIC,
         "SetSRIOVforSF() unknown devices are not supported\r\n"},
        {"8 on the gigabit function", kRev10G1G, false, 1, 8, TARVI_INVALID_PARAMETER,
         "SetSRIOVforSF() 1G port must be 0\r\n"},
        {"72 on the 10G function of a 10G/1G device", kRev10G1G, false, 0, 72,
         TARVI_INVALID_PARAMETER, "SetSRIOVforSF() 10G port exceed 64\r\n"},
        {"72 on a 10G device", kRev10G, false, 0, 72, TARVI_INVALID_PARAMETER,
         "SetSRIOVforSF() 10G port exceed 64\r\n"},
        {"40 in four-port mode", kRevFourPort, true, 0, 40, TARVI_INVALID_PARAMETER,
         "SetSRIOVforSF() 20G port exceed 32\r\n"},
        {"72 in two-port mode", kRevFourPort, false, 0, 72, TARVI_INVALID_PARAMETER,
         "SetSRIOVforSF() 10G port exceed 64\r\n"},
        {"32 in four-port mode", kRevFourPort, true, 0, 32, TARVI_REBOOT_REQUIRED, nullptr},
        {"64 in two-port mode", kRevFourPort, false, 0, 64, TARVI_REBOOT_REQUIRED, nullptr},
        {"0 on the gigabit function", kRev10G1G, false, 1, 0, TARVI_REBOOT_REQUIRED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SriovBench s(c.rev);
        ADAPTER* a = s.Function(c.function, "eth0");
        if (c.four_port_mode) s.FourPortMode();
        // Taken after the bench is complete, so that a later difference can come from the writer
        // alone.
        const std::vector<u8> before = s.b.Nvram(0, sim::kF5HeaderSize);
        LogCapture log;
        EXPECT_EQ(SetSRIOVforSF(a, 1, c.count), c.status);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
            // A refusal is checked twice: no write command was issued, and the header bytes are
            // the same as before.
            EXPECT_TRUE(s.b.Writes().empty());
            EXPECT_EQ(s.b.Nvram(0, sim::kF5HeaderSize), before);
        } else {
            const u32 path = c.function & 1;
            // The first region starts at 256 and the second 1768 bytes later; the count is 384
            // bytes into a region, plus 400 for slot 1. Function 0 gives 256 + 384 = 640, and
            // function 1 gives 256 + 1768 + 384 + 400 = 2808.
            EXPECT_EQ(Word(s.b, 256 + 1768 * path + 384 + 400 * (c.function & 1)) & 0xFF,
                      c.count);
        }
    }
}

// The call passes 64 with enable 0, and the stored count must become 0 and not 64. Both paths
// start with the bit set, so that clearing it in both can be seen from a call on function 0.
TEST(SriovNvram, EnableZeroStoresNoVfsAndClearsTheBitOfBothPaths) {
    sim::F5Image image;
    image.set_sriov_enable(0, true);
    image.set_sriov_enable(1, true);
    image.set_vf_count(0, 0, 16);
    image.set_word(640, 0x12345610);  // the count's word keeps its upper bytes
    SriovBench s(kRev10G, image);
    ADAPTER* a = s.Function(0, "eth0");
    EXPECT_EQ(SetSRIOVforSF(a, 0, 64), TARVI_REBOOT_REQUIRED);
    // The low byte 0x10, the count of 16, becomes 0, and the three bytes above it must survive. A
    // writer that stored the whole word would lose them.
    EXPECT_EQ(Word(s.b, 640), 0x12345600u);
    // The enable bit is bit 30 of the word 20 bytes into each region: 256 + 20 = 276 and 2024 + 20
    // = 2044.
    EXPECT_EQ(Word(s.b, 276) & (1u << 30), 0u);
    EXPECT_EQ(Word(s.b, 2044) & (1u << 30), 0u);
    EXPECT_TRUE(Sealed(s.b, sim::F5Region::Manuf0));
    EXPECT_TRUE(Sealed(s.b, sim::F5Region::Manuf1));
    // Both manufacturing regions, whole, path 0 first.
    EXPECT_EQ(s.b.Writes(), (std::vector<std::string>{"SEEPROM eth0 0x100 0x350",
                                                      "SEEPROM eth0 0x7e8 0x350"}));

    // Enabled again with 24 on path 1's function; unchanged values still answer 201.
    ADAPTER* f1 = s.b.Port(1, "eth1");
    EXPECT_EQ(SetSRIOVforSF(f1, 1, 24), TARVI_REBOOT_REQUIRED);
    // 2408 is the second region's start 2024 plus 384, and 400 selects slot 1.
    EXPECT_EQ(Word(s.b, 2408 + 400) & 0xFF, 24u);
    EXPECT_EQ(SetSRIOVforSF(f1, 1, 24), TARVI_REBOOT_REQUIRED);
    u32 enable = 0;
    u32 count = 0;
    ASSERT_EQ(GetSRIOVforSF(f1, &enable, &count), TARVI_OK);
    EXPECT_EQ(enable, 1u);
    EXPECT_EQ(count, 24u);
    EXPECT_TRUE(Sealed(s.b, sim::F5Region::Manuf1));
    // The regions' checksums match an independent CRC-32 of their bytes.
    const std::vector<u8> manuf1 = s.b.Nvram(2024, 848);
    // The checksum is the last four of the region's 848 bytes and covers the 844 before it. It is
    // stored least significant byte first, unlike the words that Word reads.
    EXPECT_EQ(LoadLe32(manuf1.data() + 844), sim::Crc32(manuf1.data(), 844));
}

// The logged offset 0x00000100 is that of the first region, so the writer stops at the first
// failure. The failure must be set after the listing, on the port that the bench then holds.
TEST(SriovNvram, AFailedWriteEndsTheCallWithItsCode) {
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    s.b.port().interface().fail["ETHTOOL_SEEPROM"] = EIO;
    LogCapture log;
    EXPECT_EQ(SetSRIOVforSF(a, 1, 8), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("SetSRIOVforSF() V83620WriteEeprom() return 28, offset 0x00000100\r\n"))
        << log.text();
}

// The record has one byte for each count, so larger numbers keep their low eight bits: 300 is
// stored as 44 and 260 as 4. Bus 0x1A checks that the address given to lspci is written in
// lower-case hexadecimal.
TEST(SriovHost, TheCountsComeFromThePciListingOfTheFunction) {
    SriovBench s(kRev10G, sim::F5Image(), 0x1A);
    ADAPTER* a = s.Function(0, "eth0");
    s.b.chip().set_sriov(0, {.total_vfs = 300, .number = 260, .vfs = {}});
    TV_SRIOV_SWITCH_INFO info;
    // The 0xAB fill shows which bytes the call writes. The version is set after it, because the
    // fill would otherwise overwrite it.
    std::memset(&info, 0xAB, sizeof info);
    info.version = 1;
    ASSERT_EQ(GetSRIOVSwitchInfo(a, &info), TARVI_OK);
    EXPECT_EQ(info.fixed4, 0xFF);
    EXPECT_EQ(info.total_vfs, 300 & 0xFF);
    EXPECT_EQ(info.num_vfs, 260 & 0xFF);
    EXPECT_EQ(info.fixed7, 1);
    EXPECT_EQ(info.fixed8, 0xFF);
    EXPECT_EQ(info.fixed9, 1);
    EXPECT_EQ(info.reserved[0], 0xAB) << "bytes 10 and 11 are not written";
    EXPECT_EQ(info.fixed12, 0);
    EXPECT_EQ(std::vector<u8>(info.cleared, info.cleared + 257), std::vector<u8>(257, 0));
    EXPECT_EQ(reinterpret_cast<const u8*>(&info)[271], 0xAB) << "the padding byte stays";
    const std::vector<std::string> commands = s.b.m.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "lspci -s 1a:00.0 -vv | grep -i VFs"),
              commands.end());

    TV_SRIOV_SWITCH_STATS stats;
    std::memset(&stats, 0xAB, sizeof stats);
    stats.version = 1;
    ASSERT_EQ(GetSRIOVSwitchStats(a, &stats), TARVI_OK);
    const u8* raw = reinterpret_cast<const u8*>(&stats);
    // Byte 5 holds the count, 260 & 0xFF = 4, between fixed 0xFF bytes. Bytes 10 and 11 keep the
    // fill, so a caller must not read a meaning into them.
    EXPECT_EQ(std::vector<u8>(raw + 4, raw + 12),
              (std::vector<u8>{0xFF, 260 & 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xAB}));

    // One call gets a version above 1 and the other a version below it, so the match has to be
    // exact and not a minimum.
    stats.version = 2;
    info.version = 0;
    LogCapture log;
    EXPECT_EQ(GetSRIOVSwitchStats(a, &stats), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(GetSRIOVSwitchInfo(a, &info), TARVI_UNSUPPORTED_VERSION);
    EXPECT_TRUE(log.has("GetSRIOVSwitchStats() unsupported version\r\n"));
    EXPECT_TRUE(log.has("GetSRIOVSwitchInfo() unsupported version\r\n"));
}

// No VF data was given to the chip, so the filter on the lspci output finds no line. Both calls
// answer TARVI_QUERY_FAILED, which keeps a function without the capability apart from one that has
// it with 0 VFs.
TEST(SriovHost, AFunctionWithoutTheListingAnswersQueryFailed) {
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    TV_SRIOV_SWITCH_INFO info{};
    info.version = 1;
    LogCapture log;
    EXPECT_EQ(GetSRIOVSwitchInfo(a, &info), TARVI_QUERY_FAILED);  // no SR-IOV capability shown
    EXPECT_TRUE(log.has("GetSRIOVSwitchInfo(): ExecCmdStr() failed\r\n"));
    TV_SRIOV_SWITCH_STATS stats{};
    stats.version = 1;
    TV_SRIOV_VF_STATS entries[1] = {};
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 1, entries), TARVI_QUERY_FAILED);
    EXPECT_TRUE(log.has("GetSRIOVVFStats(): ExecCmdStr() failed\r\n"));
}

// The count is passed in as the room in the array and comes back as the number of VFs, here 4 in
// and 3 out. Only the first entry carries a version, and that is enough for the whole array.
TEST(SriovHost, TheVfsOfTheFunctionInTheirListOrder) {
    SriovBench s(kRev10G, sim::F5Image(), 0x1A);
    ADAPTER* a = s.Function(0, "eth0");
    auto vfs = std::vector<sim::Family5Chip::Vf>{
        {{0, 0x1B, 0x10, 0}, "vfa0"}, {{0, 0x1B, 0x10, 1}, std::nullopt}, {{0, 0x1B, 0x11, 7}, ""}};
    // With no .number given, the listing reports as many VFs as the vector holds. Tests that want
    // the two sources to disagree set .number as well.
    s.b.chip().set_sriov(0, {.vfs = vfs});
    std::vector<TV_SRIOV_VF_INFO> entries(4);
    entries[0].version = 1;
    u32 count = 4;
    ASSERT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_OK);
    EXPECT_EQ(count, 3u);
    // The listing visits the links in the reverse of their reading order.
    struct Want {
        u8 bus, device, function;
        std::string name;
    } const want[] = {{0x1B, 0x11, 7, ""}, {0x1B, 0x10, 1, ""}, {0x1B, 0x10, 0, "vfa0"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TV_SRIOV_VF_INFO& e = entries[i];
        EXPECT_EQ(e.vf_bus, want[i].bus);
        EXPECT_EQ(e.vf_device, want[i].device);
        EXPECT_EQ(e.vf_function, want[i].function);
        // The VF's number is the function part of its own address, 7 for 1b:11.7, and not its
        // place in the list.
        EXPECT_EQ(e.vf_func_num, want[i].function);
        EXPECT_EQ(std::vector<u8>({e.fixed5, e.fixed6, e.fixed7, e.fixed40[0], e.fixed40[1],
                                   e.fixed40[2], e.fixed43}),
                  (std::vector<u8>{0xFF, 1, 2, 1, 1, 1, 0xFF}));
        EXPECT_EQ(e.if_name_len, want[i].name.size());
        std::string name;
        // The name is held in 16-bit units and ends at the first zero; if_name_len counts the
        // characters without it. The VF with no name and the one with an empty name both give
        // length 0.
        for (u16 c : e.if_name) {
            if (c == 0) break;
            name.push_back(static_cast<char>(c));
        }
        EXPECT_EQ(name, want[i].name);
    }
    const std::vector<std::string> opened = s.b.m.trace_of("opendir");
    EXPECT_NE(std::find(opened.begin(), opened.end(), "/sys/bus/pci/devices/0000:1a:00.0"),
              opened.end());
    // The directory opened to find the links must be closed again when the call returns.
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

// The steps share one bench and one array, so each gives the chip a new list and resets the count,
// which the previous call has overwritten. The version set in the first entry stays valid until
// the last step changes it.
TEST(SriovHost, TheVfInformationWhenItCannotBeHadWhole) {
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    std::vector<TV_SRIOV_VF_INFO> entries(8);
    entries[0].version = 1;

    // No VFs.
    s.b.chip().set_sriov(0, {});
    u32 count = 4;
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_OK);
    EXPECT_EQ(count, 0u);

    // Room for 4 of 8.
    s.b.chip().set_sriov(0, {.vfs = Vfs(8)});
    count = 4;
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_BUFSHORT);
    // The count needed is returned with TARVI_BUFSHORT, so a caller can make room for 8 and ask
    // again.
    EXPECT_EQ(count, 8u);

    // The links disagree with the listing.
    s.b.chip().set_sriov(0, {.number = 3, .vfs = Vfs(2)});
    count = 8;
    // The same status has another meaning here. There is room for 8, but the listing says 3 and
    // two links exist, so the count comes back as 0. A caller that sizes its array by the returned
    // count must handle that 0.
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_BUFSHORT);
    EXPECT_EQ(count, 0u);

    // The directory cannot be listed.
    s.b.chip().set_sriov(0, {.vfs = Vfs(2)});
    s.b.m.inject("opendir:/sys/bus/pci/devices/0000:04:00.0", EACCES);
    count = 8;
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_QUERY_FAILED);
    EXPECT_EQ(count, 0u);

    // The second link cannot be read: the first entry stays filled.
    s.b.chip().set_sriov(0, {.vfs = Vfs(3)});
    // The links are read as virtfn2, virtfn1, virtfn0, so a fault on virtfn1 strikes after one
    // entry has been filled. The count is 0 although that entry holds data, so the count is what
    // tells a caller how much to use.
    s.b.m.inject("readlink:/sys/bus/pci/devices/0000:04:00.0/virtfn1", EIO);
    count = 8;
    LogCapture log;
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_QUERY_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(log.has("GetVFBusDeviceFunction(): readlink failed: 5\r\n"));
    EXPECT_EQ(entries[0].vf_function, 2);  // virtfn2, read first
    // Six characters, the length of "eth0v2".
    EXPECT_EQ(entries[0].if_name_len, 6);

    // A version other than 1, after the listing.
    s.b.chip().set_sriov(0, {.vfs = Vfs(1)});
    entries[0].version = 2;
    count = 8;
    EXPECT_EQ(GetSRIOVVFInfo(a, &count, entries.data()), TARVI_UNSUPPORTED_VERSION);
    // The count has already been written when the version is refused, which fixes the order of the
    // two steps.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

TEST(SriovHost, ALinkOfAnotherFormIsNoVfAddress) {
    SriovBench s;
    s.Function(0, "eth0");
    // The target has one "../" more than the links the parser accepts, though the address at its
    // end is well formed.
    s.b.m.make_symlink("../../0000:05:10.0", "/sys/bus/pci/devices/0000:04:00.0/virtfn9");
    // The outputs start at 0 so that the 0xFF written on failure can be seen.
    u8 bus = 0, device = 0, function = 0;
    EXPECT_EQ(GetVFBusDeviceFunction("/sys/bus/pci/devices/0000:04:00.0/virtfn9", &bus, &device,
                                     &function),
              TARVI_QUERY_FAILED);
    EXPECT_EQ(bus, 0xFF);
    EXPECT_EQ(device, 0xFF);
    EXPECT_EQ(function, 0xFF);
}

// The four VFs cover a usable name, no name, an empty name, and one with shell characters that
// must not reach a command line. The last three get all ones in their counters and the call still
// succeeds.
TEST(SriovHost, TheTrafficOfEachVf) {
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    s.b.chip().set_sriov(0, {.vfs = {{sim::Family5Chip::VfAt({0, 4, 0, 0}, 0), "eth0v0"},
                                     {sim::Family5Chip::VfAt({0, 4, 0, 0}, 1), std::nullopt},
                                     {sim::Family5Chip::VfAt({0, 4, 0, 0}, 2), ""},
                                     {sim::Family5Chip::VfAt({0, 4, 0, 0}, 3), "v$(x)"}}});
    sim::Interface vf_iface;
    vf_iface.name = "eth0v0";
    sim::Interface& vf = s.b.m.net().add(vf_iface);
    // The value is above 2^32 (4294967296), so a 32-bit step anywhere in the parsing would show.
    vf.stats.tx_bytes = 123456789012ull;
    vf.stats.tx_packets = 4242;
    vf.stats.rx_bytes = 5555;
    vf.stats.rx_packets = 55;
    s.b.m.net().publish();

    TV_SRIOV_SWITCH_STATS stats{};
    stats.version = 1;
    std::vector<TV_SRIOV_VF_STATS> entries(4);
    entries[0].version = 1;
    // Drops what the set-up ran, so that the count of ip commands below covers the two calls
    // alone.
    s.b.m.clear_trace();
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 3, entries.data()), TARVI_BUFSHORT);
    // The number of VFs is written even when the array is too short, so the caller learns that it
    // needs 4 entries.
    EXPECT_EQ(stats.num_vfs, 4);
    ASSERT_EQ(GetSRIOVVFStats(a, &stats, 4, entries.data()), TARVI_OK);
    // In list order: virtfn3 (a name no command may carry), virtfn2 (an empty "net"), virtfn1
    // (given to a virtual machine), virtfn0.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].total_sent_bytes, ~u64{0}) << i;
        EXPECT_EQ(entries[i].total_recv_pkts, ~u64{0}) << i;
    }
    EXPECT_EQ(entries[3].vf_func_num, 0);
    EXPECT_EQ(entries[3].fixed5, 0xFF);
    EXPECT_EQ(entries[3].total_sent_bytes, 123456789012ull);
    EXPECT_EQ(entries[3].total_sent_pkts, 4242u);
    EXPECT_EQ(entries[3].total_recv_bytes, 5555u);
    EXPECT_EQ(entries[3].total_recv_pkts, 55u);
    int ip_commands = 0;
    for (const std::string& c : s.b.m.commands()) {
        if (c.rfind("ip ", 0) == 0) {
            ++ip_commands;
            EXPECT_TRUE(c == "ip -s link show eth0v0 | grep -A 1 -i TX" ||
                        c == "ip -s link show eth0v0 | grep -A 1 -i RX")
                << c;
        }
    }
    // One command for TX and one for RX, both for eth0v0. The call that was too short ran none,
    // and neither did the VFs without a usable name.
    EXPECT_EQ(ip_commands, 2);

    // An interface that ip does not know fails the call.
    s.b.m.net().remove("eth0v0");
    LogCapture log;
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 4, entries.data()), TARVI_QUERY_FAILED);
    EXPECT_TRUE(log.has("GetSRIOVVFStats() ReadVfStats Failed for device: eth0v0\r\n"));

    // Without VFs only the count is written.
    s.b.chip().set_sriov(0, {});
    // Version 9 is accepted here because a function without VFs returns before the version is
    // looked at.
    stats.version = 9;
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 0, entries.data()), TARVI_OK);
    EXPECT_EQ(stats.num_vfs, 0);
}

// A listing of 2 against one link gives TARVI_QUERY_FAILED, where GetSRIOVVFInfo answers the same
// kind of disagreement with TARVI_BUFSHORT. The second call keeps the mismatch and also has a
// wrong version; the version's code wins, so it is checked first.
TEST(SriovHost, TheStatisticsWantTheirListingToAgree) {
    SriovBench s;
    ADAPTER* a = s.Function(0, "eth0");
    s.b.chip().set_sriov(0, {.number = 2, .vfs = Vfs(1)});
    TV_SRIOV_SWITCH_STATS stats{};
    stats.version = 1;
    std::vector<TV_SRIOV_VF_STATS> entries(2);
    entries[0].version = 1;
    LogCapture log;
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 2, entries.data()), TARVI_QUERY_FAILED);
    EXPECT_TRUE(log.has("GetSRIOVVFStats(): Node Count  and Available VFs do not match\r\n"));
    stats.version = 0;
    EXPECT_EQ(GetSRIOVVFStats(a, &stats, 2, entries.data()), TARVI_UNSUPPORTED_VERSION);
    EXPECT_TRUE(log.has("GetSRIOVSwitchStats() unsupported TV_SRIOV_SWITCH_STATS version\r\n"));
}

// The counts are found by position and not by label: the total is the number after ':' in the
// second comma-separated text, the VF number the one in the third. A text that is absent or has no
// number there gives 0 for its own value and leaves the other alone.
TEST(SriovParsers, TheToolsOutputAsTheToolsWriteIt) {
    const struct {
        const char* text;
        u32 total, number;
    } counts[] = {
        {"\t\tInitial VFs: 64, Total VFs: 64, Number of VFs: 8, Function Dependency Link: 00\n",
         64, 8},
        {"Total VFs: 64", 0, 0},                   // one text only
        {"a, b: 7, c", 7, 0},                      // no ':' in the third
        {"a, b:x, c: 300,", 0, 300},
        {"", 0, 0},
    };
    for (const auto& c : counts) {
        const VfCounts got = ParseVfCounts(c.text);
        EXPECT_EQ(got.total, c.total) << c.text;
        EXPECT_EQ(got.number, c.number) << c.text;
    }
    // A number past the 63 characters of its text is not read.
    EXPECT_EQ(ParseVfCounts("x, " + std::string(62, ' ') + ": 5, y: 1").total, 0u);

    // An accepted target is "../" and a full address, 15 characters in all. "../../0000:1a:1" is
    // also 15 long, so the length alone is not enough. The domain is parsed over and not returned:
    // 0001:ff:1f.0 gives bus 0xFF.
    const struct {
        const char* target;
        bool ok;
        u8 bus, device, function;
    } links[] = {
        {"../0000:1a:10.7", true, 0x1A, 0x10, 7},
        {"../0001:ff:1f.0", true, 0xFF, 0x1F, 0},
        {"../0000:1a:10.7/", false, 0, 0, 0},
        {"../../0000:1a:1", false, 0, 0, 0},
        {"../0000:1a:1g.0", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& l : links) {
        u8 b = 0, d = 0, f = 0;
        EXPECT_EQ(ParseVfLinkTarget(l.target, &b, &d, &f), l.ok) << l.target;
        if (l.ok) {
            EXPECT_EQ(std::vector<u8>({b, d, f}), std::vector<u8>({l.bus, l.device, l.function}));
        }
    }

    u64 bytes = 1, packets = 2;
    // The header line is found first and the two numbers are taken from the line below it. The
    // starting values 1 and 2 differ from the expected 90 and 1.
    EXPECT_TRUE(ParseIpCounters("    TX:  bytes packets errors\n        90       1      0\n", "TX:",
                                &bytes, &packets));
    EXPECT_EQ(bytes, 90u);
    EXPECT_EQ(packets, 1u);
    // The interface's own line, which grep selects for a name holding "tx", is passed over.
    EXPECT_TRUE(ParseIpCounters("7: tx0: <UP> mtu 1500\n    link/ether 02:00:00:00:00:07\n--\n"
                                "    TX:  bytes packets\n      3000      30\n",
                                "TX:", &bytes, &packets));
    EXPECT_EQ(bytes, 3000u);
    EXPECT_EQ(packets, 30u);
    // Without a header, the first digit of the output.
    EXPECT_TRUE(ParseIpCounters("x 12 13", "RX:", &bytes, &packets));
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(packets, 13u);
    // The header is present but no digit follows, so the parser reports failure and keeps the 12
    // from the call before.
    EXPECT_FALSE(ParseIpCounters("RX: none", "RX:", &bytes, &packets));
    EXPECT_EQ(bytes, 12u) << "nothing read leaves the values";
}
