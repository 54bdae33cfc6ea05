// The legacy driver's information file: the record it fills, the adapter fields it refreshes,
// the media type from the driver's ethtool settings, and the VLAN and Wake-on-LAN flags.
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/locks_helpers.h"
#include "frame/drvinfo.h"
#include "sim/machine.h"
#include "sim/net.h"

namespace {

// The reader builds this path from the record's service name, so the name given in SetUp has to
// stay eth1 for the file to be found.
constexpr const char* kInfoPath = "/proc/net/nicinfo/eth1.info";

// The file as the driver writes it: key, tab, value.
constexpr const char* kFullFile =
    "Description\tFluxline 8311 Gigabit Ethernet\n"
    "PCI_Vendor\t0x1d5b\n"
    "PCI_Device_ID\t0x1648\n"
    "PCI_Subsystem_Vendor\t0x1D5B\n"
    "PCI_Subsystem_ID\t0x0302\n"
    "PCI_Bus\t3\n"
    "PCI_Slot\t014\n"  // octal: 12
    "PCI_Function\t0\n"
    "PCI_Bus_Speed\t64-bit PCIX 133MHz\n"
    "Driver_Version\t3.10.2\n"
    "Memory\t0xfe9f0000\n"
    "IRQ\t40\n"
    "Current_HWaddr\t00:10:18:5a:0:c1\n"
    "Permanent_HWaddr\t00:10:18:5A:00:C0\n"
    "Link\tup\n"
    "Auto_Negotiate\toff\n"
    "Speed_Advertisement\t10half 100full 1000full\n"
    "Speed\t1000\n"
    "Duplex\tfull\n"
    "State\tsuspended\n"
    "VLAN\ton\n"
    "Wake_On_LAN\toff\n";

// A legacy-driver adapter on a simulated machine. Tests write the driver's text file with Info,
// then call GetDrvInfo, which spreads the items over the caller's DRV_INFO and the adapter record
// and afterwards asks the driver for its port to set the adapter's media type. Values known from
// two sources are set differently here, so a check shows which one was used.
class DrvInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "eth1");
        std::snprintf(a->driver_name, sizeof a->driver_name, "vtc8311");
        // The full file says function 0. The 1 expected in the filled record can therefore have
        // come from the adapter alone.
        a->pci_function = 1;
        // Media type 1 is the value before the call, while the fibre port below turns it into 4.
        // The record must show the first and the adapter the second.
        a->media_type = 1;
        sim::Interface eth1 = sim::Legacy8311("eth1", "00:10:18:5a:00:c0");
        eth1.ethtool.port = PORT_FIBRE;
        machine.net().add(eth1);
    }
    void TearDown() override { FreeAdapter(a); }

    // Replaces the whole file, so items from an earlier call do not leak into the next case.
    void Info(const std::string& text) { machine.write_file(kInfoPath, text); }
    // A record whose every byte is fill, so that untouched fields show.
    static DRV_INFO Filled(u8 fill) {
        // The fill covers padding bytes too, which lets two records filled alike be compared as
        // plain bytes.
        DRV_INFO r;
        std::memset(&r, fill, sizeof r);
        return r;
    }
    // Copies the record as raw bytes. Comparing these catches a write to a field the test does not
    // name.
    static std::vector<u8> Bytes(const DRV_INFO& r) {
        const auto* p = reinterpret_cast<const u8*>(&r);
        return std::vector<u8>(p, p + sizeof r);
    }

    sim::Machine machine;
    LogCapture log;
    ADAPTER* a = nullptr;
};

TEST_F(DrvInfoTest, FullFileFillsTheRecordAndRefreshesTheAdapter) {
    Info(kFullFile);
    DRV_INFO r{};
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    EXPECT_EQ(r.pci_bus, 3u);
    EXPECT_EQ(r.pci_slot, 12u);
    EXPECT_EQ(r.pci_function, 1u);  // the adapter's, not the file's
    EXPECT_EQ(r.vendor_id, 0x1D5Bu);
    EXPECT_EQ(r.device_id, 0x1648u);
    EXPECT_EQ(r.subsys_vendor_id, 0x1D5Bu);
    EXPECT_EQ(r.subsys_id, 0x0302u);
    EXPECT_EQ(r.mem_base_low, 0xFE9F0000u);
    // "64-bit PCIX 133MHz" is split into separate codes: width 2 for 64-bit, mode 2 for PCIX, and
    // the clock twice, as 3 in Clock and as 0x87 in ClockEx.
    EXPECT_EQ(r.Width, 2u);
    EXPECT_EQ(r.Mode, 2u);
    EXPECT_EQ(r.Clock, 3u);
    EXPECT_EQ(r.ClockEx, 0x87u);
    EXPECT_EQ(r.irq, 40u);
    EXPECT_EQ(std::vector<u8>(r.permanent_mac, r.permanent_mac + 6),
              (std::vector<u8>{0x00, 0x10, 0x18, 0x5A, 0x00, 0xC0}));
    // The file writes this address as 00:10:18:5a:0:c1. The single digit is read as a number,
    // giving the byte 0x00, so two digits per group are not required.
    EXPECT_EQ(std::vector<u8>(r.current_mac, r.current_mac + 6),
              (std::vector<u8>{0x00, 0x10, 0x18, 0x5A, 0x00, 0xC1}));
    EXPECT_EQ(r.link_status, 4u);
    EXPECT_EQ(r.autoneg_off, 1u);
    // The advertisement line lists three modes, but the field holds one code. The last mode,
    // 1000full, decides and gives 8.
    EXPECT_EQ(r.speed_advert, 8u);
    EXPECT_EQ(r.line_speed, 3u);
    EXPECT_EQ(r.duplex_mode, 2u);
    EXPECT_EQ(r.state, 5u);
    EXPECT_EQ(r.driver_major, 3u);
    EXPECT_EQ(r.driver_minor, 10u);
    EXPECT_EQ(r.media_type, 1u);  // as the adapter had it before the driver was asked
    EXPECT_EQ(r.mem_base_high, 0u);
    EXPECT_EQ(r.reserved1, 0u);
    EXPECT_EQ(r.reserved2, 0u);

    EXPECT_STREQ(a->adapter.driver_version, "3.10.2");
    EXPECT_EQ(a->driver_major, 3u);
    EXPECT_EQ(a->driver_minor, 10u);
    EXPECT_EQ(a->driver_build, 2u);
    // "suspended" counts as a loaded driver, which is also why the driver was asked and the media
    // type below could change.
    EXPECT_EQ(a->adapter.driver_loaded, 1u);
    EXPECT_EQ(a->media_type, 4);  // fibre port
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(DrvInfoTest, BusSpeedWords) {
    // Fields expected as 0xEE were not written at all, which differs from 0, meaning an item was
    // seen but not recognized. Clock has codes for 33, 66 and 133 alone, so 100MHz gives Clock 0
    // but ClockEx 0x86, and 200MHz gives Clock 0 and leaves ClockEx untouched.
    struct Case {
        const char* value;
        u8 width, mode, clock, clock_ex;
    } cases[] = {
        {"64-bit PCIX 133MHz", 2, 2, 3, 0x87},
        {"32-bit PCI 33MHz", 1, 1, 1, 0x80},
        {"32-bit pci 66mhz", 1, 1, 2, 0x84},
        {"64-bit PCIX 100MHz", 2, 2, 0, 0x86},
        {"64-bit PCIX 50MHz", 2, 2, 0, 0x82},
        {"64-bit PCIX 200MHz", 2, 2, 0, 0xEE},
        {"32-bit", 1, 0xEE, 0xEE, 0xEE},
        {"16-bit PCI-E 66MHz", 0, 0, 0xEE, 0xEE},  // no bus type, no clock
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The State line is needed for the result of 1: the adapter starts with no loaded driver,
        // and without this line nothing would mark it as loaded.
        Info(std::string("PCI_Bus_Speed\t") + c.value + "\nState\tup\n");
        DRV_INFO r = Filled(0xEE);
        EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
        EXPECT_EQ(r.Width, c.width);
        EXPECT_EQ(r.Mode, c.mode);
        EXPECT_EQ(r.Clock, c.clock);
        EXPECT_EQ(r.ClockEx, c.clock_ex);
    }
}

TEST_F(DrvInfoTest, LinkModeItems) {
    // With negotiation on, the advertised mode ends as 0 whichever line comes first. Otherwise the
    // last known word counts: "1000full 10half" gives 3, and "100half fast" gives 5 because "fast"
    // is ignored. Any word but "on" tried here, even "forced", sets autoneg_off. Speeds without a
    // code, such as 2500 or n/a, give 0.
    struct Case {
        const char* lines;
        u32 speed_advert, autoneg_off, line_speed, duplex;
    } cases[] = {
        {"Auto_Negotiate\ton\nSpeed_Advertisement\t100full 1000full\n", 0, 0, 0xEEEEEEEE, 0xEEEEEEEE},
        {"Auto_Negotiate\toff\nSpeed_Advertisement\t100full 1000full\n", 8, 1, 0xEEEEEEEE, 0xEEEEEEEE},
        {"Auto_Negotiate\tforced\nSpeed_Advertisement\t1000full 10half\n", 3, 1, 0xEEEEEEEE, 0xEEEEEEEE},
        {"Auto_Negotiate\toff\nSpeed_Advertisement\t100half fast\n", 5, 1, 0xEEEEEEEE, 0xEEEEEEEE},
        {"Speed_Advertisement\t10full\nAuto_Negotiate\ton\n", 0, 0, 0xEEEEEEEE, 0xEEEEEEEE},
        {"Speed\t10\nDuplex\thalf\n", 0xEEEEEEEE, 0xEEEEEEEE, 1, 1},
        {"Speed\t100\nDuplex\tFull\n", 0xEEEEEEEE, 0xEEEEEEEE, 2, 2},
        {"Speed\t1000\nDuplex\tunknown\n", 0xEEEEEEEE, 0xEEEEEEEE, 3, 0},
        {"Speed\t10000\n", 0xEEEEEEEE, 0xEEEEEEEE, 5, 0xEEEEEEEE},
        {"Speed\t2500\n", 0xEEEEEEEE, 0xEEEEEEEE, 0, 0xEEEEEEEE},
        {"Speed\tn/a\n", 0xEEEEEEEE, 0xEEEEEEEE, 0, 0xEEEEEEEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Info(std::string(c.lines) + "State\tup\n");
        // The fill byte makes an item missing from the lines read as 0xEEEEEEEE, so a field left
        // alone cannot be mistaken for one set to 0.
        DRV_INFO r = Filled(0xEE);
        EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
        EXPECT_EQ(r.speed_advert, c.speed_advert);
        EXPECT_EQ(r.autoneg_off, c.autoneg_off);
        EXPECT_EQ(r.line_speed, c.line_speed);
        EXPECT_EQ(r.duplex_mode, c.duplex);
    }
}

TEST_F(DrvInfoTest, DriverStateDecidesTheResult) {
    // "up" and "suspended" mark the driver as loaded and "down" as not loaded. An unknown word
    // such as "resetting" changes neither the state field nor the loaded flag, so the result
    // follows what the flag was before: 1 gives 1 and 0 gives 0.
    struct Case {
        const char* state;
        u32 loaded_before;
        int result;
        u32 state_field, loaded;
    } cases[] = {
        {"up", 0, 1, 0, 1},
        {"suspended", 0, 1, 5, 1},
        {"SUSPENDED", 0, 1, 5, 1},
        {"down", 1, 0, 0, 0},
        {"resetting", 1, 1, 0xEEEEEEEE, 1},
        {"resetting", 0, 0, 0xEEEEEEEE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Info(std::string("Speed\t100\nState\t") + c.state + "\n");
        // Starting from the opposite value for up, suspended and down shows that the state word
        // really sets the flag.
        a->adapter.driver_loaded = c.loaded_before;
        machine.clear_trace();
        DRV_INFO r = Filled(0xEE);
        EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), c.result);
        EXPECT_EQ(r.state, c.state_field);
        EXPECT_EQ(r.line_speed, 2u);  // filled before the state decides
        EXPECT_EQ(a->adapter.driver_loaded, c.loaded);
        // A driver that is down is not asked.
        EXPECT_EQ(machine.trace_of("socket").size(), c.loaded != 0 ? 1u : 0u);
    }
}

TEST_F(DrvInfoTest, LinesThatAreNotWholeItemsChangeNothing) {
    Info("Current_HWaddr\t00:10:18:5a:00\n"   // five numbers
         "Permanent_HWaddr\t00:10:18:5a:00:zz\n"
         "Link\n"                             // no value
         "Speed 100\n"                        // no tab
         "Driver_Version\t3.10\n"             // only two numbers
         "State\tup\n");
    // A value the file does not contain, so the check below can show that a version of two numbers
    // leaves the adapter's own numbers alone.
    a->driver_major = 9;
    DRV_INFO r = Filled(0xEE);
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    EXPECT_EQ(std::vector<u8>(r.current_mac, r.current_mac + 6), std::vector<u8>(6, 0xEE));
    EXPECT_EQ(std::vector<u8>(r.permanent_mac, r.permanent_mac + 6), std::vector<u8>(6, 0xEE));
    EXPECT_EQ(r.link_status, 0xEEEEEEEEu);
    EXPECT_EQ(r.line_speed, 0xEEEEEEEEu);
    // The version text is copied as it stands even though "3.10" lacks the third number. Splitting
    // it into major, minor and build needs all three, so the numeric fields stay unset.
    EXPECT_STREQ(a->adapter.driver_version, "3.10");
    EXPECT_EQ(a->driver_major, 9u);
    EXPECT_EQ(r.driver_major, 0xEEEEu);

    // Tabs around and after the value; the low byte of each address number.
    Info("\tLink\t\tdown\tsince boot\nCurrent_HWaddr\t100:10:18:5a:00:1c1\nState\tup\n");
    // Several tabs count as one separator and the text after the value is dropped, so Link reads
    // as "down". In the address, 0x100 is cut to 0x00 and 0x1c1 to 0xC1.
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    EXPECT_EQ(r.link_status, 5u);
    EXPECT_EQ(std::vector<u8>(r.current_mac, r.current_mac + 6),
              (std::vector<u8>{0x00, 0x10, 0x18, 0x5A, 0x00, 0xC1}));
}

TEST_F(DrvInfoTest, PartialFileKeepsTheRestOfTheRecord) {
    Info("Speed\t100\nLink\tdown\nState\tup\n");
    DRV_INFO r = Filled(0x5A);
    // The expected record starts from the same fill and changes just the named fields. The
    // function and media type are among them because they come from the adapter, whatever the file
    // contains.
    DRV_INFO expected = Filled(0x5A);
    expected.line_speed = 2;
    expected.link_status = 5;
    expected.state = 0;
    expected.pci_function = 1;
    expected.media_type = 1;
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    // Comparing every byte proves that a short file clears nothing that it does not mention.
    EXPECT_EQ(Bytes(r), Bytes(expected));
}

TEST_F(DrvInfoTest, MissingFileAndOtherDriversGiveNothing) {
    DRV_INFO r = Filled(0x5A);
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 0);
    EXPECT_EQ(Bytes(r), Bytes(Filled(0x5A)));
    // The 2 at the end is the errno value ENOENT. The record is untouched and the driver is not
    // asked, because the file comes first.
    EXPECT_TRUE(log.has("GetDrvInfo() fopen() /proc/net/nicinfo/eth1.info failed! 2"))
        << log.text();
    EXPECT_TRUE(machine.trace_of("socket").empty());

    // The file now exists, so the refusals below are due to the driver name and not to a missing
    // file.
    Info(kFullFile);
    for (const char* driver : {"kr3", "vfx2x"}) {
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", driver);
        machine.clear_trace();
        EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 0) << driver;
        // Filling with 13 also puts 13 in the first word, the version, which GetVtrlInfo accepts
        // for the legacy driver. The version is therefore not what makes it return 0 here.
        std::vector<u32> ex(64, 13);
        EXPECT_EQ(GetVtrlInfo(a, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(ex.data())), 0) << driver;
        EXPECT_TRUE(machine.trace_of("fopen").empty()) << driver;
        EXPECT_EQ(ex[36], 13u);
    }
    EXPECT_EQ(Bytes(r), Bytes(Filled(0x5A)));
}

TEST_F(DrvInfoTest, MediaTypeFromTheDriversPort) {
    // Ports without a media code of their own, here MII and direct attach, give -1 rather than
    // keeping the old value.
    struct Case {
        u8 port;
        i32 media;
    } cases[] = {{PORT_TP, 1}, {PORT_AUI, 3}, {PORT_FIBRE, 4}, {PORT_BNC, 2}, {PORT_MII, -1},
                 {PORT_DA, -1}};
    Info("State\tup\n");
    for (const auto& c : cases) {
        machine.net().find("eth1")->ethtool.port = c.port;
        // 7 is not among the expected results, so an adapter field left unchanged would be
        // noticed. The record still receives this 7, as it is filled before the driver's answer
        // arrives.
        a->media_type = 7;
        DRV_INFO r{};
        EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
        EXPECT_EQ(a->media_type, c.media) << int{c.port};
        EXPECT_EQ(r.media_type, 7u);
    }
}

TEST_F(DrvInfoTest, DriverRequestFailures) {
    Info("State\tup\n");
    DRV_INFO r{};

    // The driver answers only on the "p" name: asked twice.
    machine.net().find("eth1")->answers_on_p_name = true;
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    EXPECT_EQ(a->media_type, 4);

    // The file still says the driver is up, but the settings request now has no interface to
    // reach. That failure alone turns the result into 0.
    machine.net().remove("eth1");
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 0);
    EXPECT_TRUE(log.has("GetDrvInfo() ioctl() eth1 ETHTOOL_GSET failed! No such device "))
        << log.text();

    // Here the step before the request fails, and the log names socket() instead of the ioctl.
    machine.inject("socket", EMFILE);
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 0);
    EXPECT_TRUE(log.has("GetDrvInfo() socket() failed! Too many open files"));
    EXPECT_EQ(machine.open_descriptors(), 0);
}

TEST_F(DrvInfoTest, VlanAndWakeOnLanFlags) {
    Info(kFullFile);
    // 64 words of filler stand under the structure, so writes to the wrong offset show. Byte
    // offsets 144 and 148 are words 36 and 37, the VLAN and Wake-on-LAN flags.
    std::vector<u32> ex(64, 0xEEEEEEEEu);
    ex[0] = 13;
    EXPECT_EQ(GetVtrlInfo(a, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(ex.data())), 1);
    EXPECT_EQ(ex[144 / 4], 1u);
    EXPECT_EQ(ex[148 / 4], 0u);
    // Word 0 is left out because the caller puts the version there. Every other word except the
    // two flags must still hold the filler.
    for (size_t i = 1; i < ex.size(); ++i) {
        if (i != 36 && i != 37) {
            EXPECT_EQ(ex[i], 0xEEEEEEEEu) << i;
        }
    }

    // This file has no State line and the call still succeeds, so this reader does not depend on
    // the driver's state. "ON" in upper case counts as on.
    Info("VLAN\toff\nWake_On_LAN\tON\n");
    ex[0] = 4;
    EXPECT_EQ(GetVtrlInfo(a, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(ex.data())), 1);
    EXPECT_EQ(ex[36], 0u);
    EXPECT_EQ(ex[37], 1u);

    // Versions 13 and 4 were accepted above; 3 is refused, and the flags keep the 7 they were
    // given.
    ex[0] = 3;
    ex[36] = ex[37] = 7;
    EXPECT_EQ(GetVtrlInfo(a, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(ex.data())), 0);
    EXPECT_TRUE(log.has("GetVtrlInfo() version 3 not supported"));
    EXPECT_EQ(ex[36], 7u);

    machine.remove(kInfoPath);
    // An accepted version is put back, so that the missing file is the one reason left for the
    // failure.
    ex[0] = 13;
    EXPECT_EQ(GetVtrlInfo(a, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(ex.data())), 0);
    EXPECT_TRUE(log.has("GetVtrlInfo() fopen() /proc/net/nicinfo/eth1.info failed! 2"));
    EXPECT_EQ(ex[36], 7u);
}

}  // namespace

namespace {

TEST_F(DrvInfoTest, TheRestOfALongLineIsNoItemOfItsOwn) {
    // A line of 1039 characters is read whole; one character more and its rest, which here
    // looks like an item, is skipped to the line's end.
    const std::string pad_fits(1039 - std::strlen("Description\t"), 'x');
    // "Description" and its tab take 12 characters, so this padding is 1028 long and the line
    // reaches 1040, one more than fits in a piece. The other padding is 1027 long and fills the
    // piece exactly, leaving just the line end to skip.
    const std::string pad_long(1040 - std::strlen("Description\t"), 'x');
    Info("Description\t" + pad_fits + "\nSpeed\t10\n" +       // the next line counts
         "Description\t" + pad_long + "\tSpeed\t100\n" +      // no Speed 100 from this line
         "Description\t" + pad_long + "Link\tup\n" +          // nor a Link
         "State\tup\n");
    DRV_INFO r = Filled(0xEE);
    EXPECT_EQ(GetDrvInfo(a, &r, sizeof r), 1);
    // Code 1 stands for the 10 on the line after the one that just fits. If the skipped rest had
    // been read as an item, Speed 100 would have made it 2.
    EXPECT_EQ(r.line_speed, 1u);
    EXPECT_EQ(r.link_status, 0xEEEEEEEEu);

    TV_VTRL_NIC_INFO_EX ex{};
    ex.version = 4;
    // A starting value that is neither on nor off: the VLAN flag must keep it, since its text is
    // the tail of the long line, while Wake_On_LAN begins a new line and is read.
    ex.vlan_enabled = ex.wol_enabled = 7;
    Info("Description\t" + pad_long + "VLAN\ton\nWake_On_LAN\ton\n");
    EXPECT_EQ(GetVtrlInfo(a, &ex), 1);
    EXPECT_EQ(ex.vlan_enabled, 7u);
    EXPECT_EQ(ex.wol_enabled, 1u);
}

TEST(InfoFileItems, PiecesOfEachReader) {
    // The same long line as two readers see it: the 1040-byte pieces skip its rest, the
    // 4096-byte ones take it whole.
    const std::string value(2000, 'v');
    const std::string text = "Description\t" + value + "\tSpeed\t100\nLink\tup\n";
    for (size_t piece_size : {DRV_INFO_PIECE, PHY_NIC_INFO_PIECE}) {
        SCOPED_TRACE(piece_size);
        // Opened for reading, so the constant text behind the cast is not written to.
        FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        ASSERT_NE(f, nullptr);
        std::vector<char> piece(piece_size);
        std::vector<std::string> items;
        std::string_view key, value_read;
        while (NextInfoItem(f, piece, key, value_read)) {
            // The key is copied into a string of its own, because a string_view does not keep its
            // characters alive while the next item is read.
            items.push_back(std::string(key) + "=" + std::to_string(value_read.size()));
        }
        std::fclose(f);
        // The 1040-byte piece holds 1039 characters; less the 12 of the key and its tab, 1027
        // remain for the value. The larger piece gets all 2000, and the "Speed" after it is
        // ignored as text behind the value, so both readers find the same two items.
        const std::string first = piece_size == DRV_INFO_PIECE
                                      ? "Description=" + std::to_string(1039 - 12)
                                      : "Description=2000";
        EXPECT_EQ(items, (std::vector<std::string>{first, "Link=2"}));
    }
}

TEST(InfoFileItems, SplitAtTabs) {
    // A line is whole when a key and a non-empty value stand on either side of a tab. Leading
    // tabs, repeated tabs, text after the value and a missing line end do no harm; a blank in
    // place of the tab does.
    struct Case {
        const char* line;
        bool whole;
        const char* key;
        const char* value;
    } cases[] = {
        {"Speed\t100\n", true, "Speed", "100"},
        {"\t\tSpeed\t\t100\tMb/s\n", true, "Speed", "100"},
        {"Speed\t100", true, "Speed", "100"},
        {"Speed\t\n", false, "", ""},  // a value of the line end alone is no value
        {"Speed\n", false, "", ""},
        {"Speed 100\n", false, "", ""},
        {"\t\t\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string_view key, value;
        const bool whole = SplitInfoLine(c.line, key, value);
        EXPECT_EQ(whole, c.whole);
        // For a line that is not whole, the test asks for the false result and says nothing about
        // key and value, so callers should not rely on them.
        if (c.whole) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
