// Vendor and product names from the ids files: where the files are looked for, which file names
// which device, how the numbered grep output is read (the device hit after the vendor line, the
// subsystem lines that follow it), and that the search runs without a shell.
#include "inventory/pci_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inventory/pci.h"
#include "inventory_helpers.h"
#include "support/ids_reading.h"

using inv::LogCapture;

namespace {

constexpr const char* kSystemIds = "/usr/share/hwdata/pci.ids";
constexpr const char* kMakerIds = "/opt/Vantrel/tarvilnx/vtrl_pci.ids";

// The maker's file: its devices, one with subsystem lines that a device line and a comment
// end.
constexpr const char* kMakerFile =
    "# Vantrel Fluxline adapters\n"
    "1d5b  Vantrel Corporation\n"
    "\t1359  Fluxline KR3-S Gigabit Ethernet\n"
    "\t1681  Fluxline KR3 Gigabit Ethernet\n"
    "\t\t1d5b 0001  Fluxline KR3 Dual Port Server Adapter\n"
    "\t\t1d5b 0021  Fluxline KR3 Quad Port Server Adapter\n"
    "\t1682  Fluxline KR3 Gigabit Ethernet (second port)\n"
    "\t\t1d5b 0031  Fluxline KR3 Port B Adapter\n"
    "\t1697  Fluxline KR5 Gigabit Ethernet\n"
    "\t\t1d5b 0041  Fluxline KR5 Mezzanine\n"
    "# the next block is reserved\n"
    "\t\t1d5b 0042  Fluxline KR5 Blade\n"
    "\t13f0  Fluxline Management Bridge\n"
    "\t\t1d5b 0e21  Fluxline KR3 OCP Adapter";  // last line, no line end

// An excerpt in the public database's layout. 0e11 sorts below 0x1000; 10ec has no 10d3.
constexpr const char* kSystemFile =
    "#\tList of PCI IDs\n"
    "0e11  Compaq Computer Corporation\n"
    "\t0100  Compaq Netelligent 10/100\n"
    "10ec  Realtek Semiconductor Co., Ltd.\n"
    "\t1681  Realtek device with the maker's digits\n"
    "1d5b  Vantrel Corp. (public list)\n"
    "\t1681  KR3 (public name)\n"
    "\t16a0  KR7 (public name)\n"
    "8086  Intel Corporation\n"
    "\t0100  Intel device 100\n"
    "\t10d3  82574L Gigabit Network Connection\n"
    "\t\t8086 0001  82574L Gigabit Network Connection (OEM)\n"
    "\t\t8086 a01f  Gigabit CT Desktop Adapter\n"
    "\t1681  Intel device with the maker's digits\n";

std::string Hex4(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04x", v);
    return t;
}

PCI_DEV_INFO Device(u16 vendor, u16 device, u16 subvendor, u16 subdevice) {
    PCI_DEV_INFO d{};
    d.vendor_id = vendor;
    d.device_id = device;
    d.config[0x2C] = static_cast<u8>(subvendor);
    d.config[0x2D] = static_cast<u8>(subvendor >> 8);
    d.config[0x2E] = static_cast<u8>(subdevice);
    d.config[0x2F] = static_cast<u8>(subdevice >> 8);
    d.config_len = vendor == TARVI_VENDOR_ID ? 256 : 64;
    return d;
}

struct Names {
    int answer;
    std::string vendor;
    std::string product;
};

class PciNames : public ::testing::Test {
protected:
    void SetUp() override {
        m.write_file(kSystemIds, kSystemFile);
        m.write_file(kMakerIds, kMakerFile);
    }
    // Looks the device up with outputs that start as "-" so that untouched ones show.
    Names Lookup(const PCI_DEV_INFO& d, const char* system = kSystemIds, const char* maker = kMakerIds) {
        char vendor[80] = "-";
        char product[PCI_PRODUCT_TEXT_SIZE] = "-";
        const int answer = GetProdInfo(&d, system, maker, vendor, product, 0);
        return {answer, vendor, product};
    }
    std::vector<std::string> Execs() const {
        std::vector<std::string> out;
        for (const std::string& c : m.commands()) {
            if (c.rfind("exec ", 0) == 0) out.push_back(c);
        }
        return out;
    }
    sim::Machine m;
};

}  // namespace

TEST_F(PciNames, NamesComeFromTheFileThatServesTheVendor) {
    struct Case {
        const char* what;
        PCI_DEV_INFO dev;
        std::string vendor;
        std::string product;
    };
    const Case cases[] = {
        {"subsystem line of the maker's device", Device(0x1D5B, 0x1681, 0x1D5B, 0x0001),
         "Vantrel Corporation", "Fluxline KR3 Dual Port Server Adapter"},
        {"device with subsystem lines, none for the pair", Device(0x1D5B, 0x1681, 0x1D5B, 0x0099),
         "Vantrel Corporation", "Fluxline KR3 Gigabit Ethernet"},
        {"device without subsystem lines", Device(0x1D5B, 0x1359, 0x1D5B, 0x0001),
         "Vantrel Corporation", "Fluxline KR3-S Gigabit Ethernet"},
        // The subsystem lines of 1681 end at the next device line, so 1682's pair is not found.
        {"subsystem search ends at the next device", Device(0x1D5B, 0x1681, 0x1D5B, 0x0031),
         "Vantrel Corporation", "Fluxline KR3 Gigabit Ethernet"},
        {"a comment inside the subsystem lines is passed over",
         Device(0x1D5B, 0x1697, 0x1D5B, 0x0042), "Vantrel Corporation", "Fluxline KR5 Blade"},
        {"subsystem before the comment", Device(0x1D5B, 0x1697, 0x1D5B, 0x0041),
         "Vantrel Corporation", "Fluxline KR5 Mezzanine"},
        // The last line has no line end, and loses no character for it.
        {"subsystem name on the last line", Device(0x1D5B, 0x13F0, 0x1D5B, 0x0E21),
         "Vantrel Corporation", "Fluxline KR3 OCP Adapter"},
        // Listed only in the system file: the maker's file alone names the maker's devices.
        {"maker's device missing from the maker's file", Device(0x1D5B, 0x16A0, 0x1D5B, 0x0001),
         "Vantrel Corporation", "Unknown device 16a0 "},
        {"foreign subsystem", Device(0x8086, 0x10D3, 0x8086, 0xA01F), "Intel Corporation",
         "Gigabit CT Desktop Adapter"},
        {"foreign device", Device(0x8086, 0x10D3, 0x1028, 0x0002), "Intel Corporation",
         "82574L Gigabit Network Connection"},
        // 1681 also occurs under 10ec and 1d5b, before the Intel block; only later hits count.
        {"hit after the vendor line", Device(0x8086, 0x1681, 0x8086, 0x0000), "Intel Corporation",
         "Intel device with the maker's digits"},
        // 10ec has no 10d3: Intel's 10d3, further down, is not the Realtek device.
        {"hit in a later vendor's block", Device(0x10EC, 0x10D3, 0x10EC, 0x0000),
         "Realtek Semiconductor Co., Ltd.", "Unknown device 10d3 "},
        {"vendor without the device", Device(0x10EC, 0x8168, 0x10EC, 0x0000),
         "Realtek Semiconductor Co., Ltd.", "Unknown device 8168 "},
        {"vendor below 0x1000", Device(0x0E11, 0x0100, 0x0E11, 0x0000),
         "Compaq Computer Corporation", "Compaq Netelligent 10/100"},
        {"vendor not listed", Device(0x14E4, 0x1639, 0x14E4, 0x0000), "-", "-"},
        {"device below 0x1000", Device(0x8086, 0x0100, 0x8086, 0x0000), "Intel Corporation",
         "Intel device 100"},
    };
    for (const Case& c : cases) {
        Names n = Lookup(c.dev);
        EXPECT_EQ(n.answer, 0) << c.what;
        EXPECT_EQ(n.vendor, c.vendor) << c.what;
        EXPECT_EQ(n.product, c.product) << c.what;
    }
    // A maker's device is named from the system file when there is no maker's file.
    Names n = Lookup(Device(0x1D5B, 0x16A0, 0x1D5B, 0x0001), kSystemIds, "");
    EXPECT_EQ(n.vendor, "Vantrel Corp. (public list)");
    EXPECT_EQ(n.product, "KR7 (public name)");
}

TEST_F(PciNames, EachLookupRunsTwoNumberedSearchesWithoutAShell) {
    LogCapture log;
    Names n = Lookup(Device(0x1D5B, 0x1681, 0x1D5B, 0x0001));
    EXPECT_EQ(n.product, "Fluxline KR3 Dual Port Server Adapter");
    EXPECT_EQ(Execs(), (std::vector<std::string>{
                           "exec grep -n -e ^1d5b   -- /opt/Vantrel/tarvilnx/vtrl_pci.ids",
                           "exec grep -n -e 1681   -- /opt/Vantrel/tarvilnx/vtrl_pci.ids"}));
    EXPECT_EQ(m.trace_of("cmd"), std::vector<std::string>{});  // nothing through the shell
    EXPECT_TRUE(log.has("GetProdInfo: vendor 1d5b   at 2.\n"));
    // Both outputs are read from pipes: nothing is made in the work directory.
    EXPECT_TRUE(m.trace_of("open").empty());
    EXPECT_TRUE(m.trace_of("unlink").empty());
    EXPECT_EQ(m.open_descriptors(), 0);

    // A device found by its line, not by a subsystem line, logs the text taken.
    Names device = Lookup(Device(0x8086, 0x10D3, 0x1028, 0x0002));
    EXPECT_TRUE(log.has("GetProdInfo: pProd = 82574L Gigabit Network Connection.\n"));
    (void)device;
}

TEST_F(PciNames, AHostilePathStaysOneFileArgument) {
    // A directory from the environment that looks like an option and holds shell syntax.
    const std::string dir = "-r $(touch pwned);x";
    m.write_file(std::string(sim::Machine::kWorkDir) + "/" + dir + "/vtrl_pci.ids", kMakerFile);
    m.set_env("TARVI_PCI_LOCATION", dir);
    char path[PCI_IDS_PATH_SIZE];
    ASSERT_EQ(FindVendorPciIdsFile(path), 1);
    EXPECT_EQ(std::string(path), dir + "/vtrl_pci.ids");
    Names n = Lookup(Device(0x1D5B, 0x1359, 0, 0), kSystemIds, path);
    EXPECT_EQ(n.vendor, "Vantrel Corporation");
    EXPECT_EQ(n.product, "Fluxline KR3-S Gigabit Ethernet");
    EXPECT_EQ(Execs().front(), "exec grep -n -e ^1d5b   -- " + dir + "/vtrl_pci.ids");
}

TEST_F(PciNames, AnEntryWhereOutputOnceWentIsNeitherFollowedNorRead) {
    const std::string old_capture = std::string(sim::Machine::kWorkDir) + "/tmp_GetProdInfo_1.txt";
    m.write_file("/etc/victim", "1:8086  Not the answer\n");
    m.make_symlink(m.host_path("/etc/victim"), old_capture);
    Names n = Lookup(Device(0x8086, 0x10D3, 0x8086, 0xA01F));
    EXPECT_EQ(n.vendor, "Intel Corporation");
    EXPECT_EQ(n.product, "Gigabit CT Desktop Adapter");
    EXPECT_EQ(m.read_file("/etc/victim"), "1:8086  Not the answer\n");
    EXPECT_TRUE(m.exists(old_capture));
}

TEST_F(PciNames, WithoutAnIdsFileTheIdentifiersAreShown) {
    LogCapture log;
    Names n = Lookup(Device(0x1D5B, 0x1681, 0, 0), "", "");
    EXPECT_EQ(n.answer, -1);
    EXPECT_EQ(n.vendor, "Unknown vendor 1d5b");
    EXPECT_EQ(n.product, "Unknown device 1681");  // no trailing blank here
    EXPECT_TRUE(log.has("PCI_IDS_FILE is NULL\n"));
    // A foreign device is not looked up in the maker's file.
    n = Lookup(Device(0x8086, 0x10D3, 0, 0), "", kMakerIds);
    EXPECT_EQ(n.answer, -1);
    EXPECT_EQ(n.vendor, "Unknown vendor 8086");
    EXPECT_TRUE(Execs().empty());
}

TEST_F(PciNames, AFailingSearchLeavesTheTextsAsTheyWere) {
    LogCapture log;
    // The file vanished after it was found: grep answers 2 and prints nothing.
    Names n = Lookup(Device(0x8086, 0x10D3, 0, 0), "/usr/share/pci.ids", "");
    EXPECT_EQ(n.answer, 0);
    EXPECT_EQ(n.vendor, "-");
    EXPECT_EQ(n.product, "-");
    EXPECT_TRUE(log.has("GetProdInfo: pclose() pipe_fp1 failed.\n"));

    // No grep on the host.
    m.on_program("grep", [](sim::Machine&, const std::vector<std::string>&, std::string&) { return 127; });
    n = Lookup(Device(0x8086, 0x10D3, 0, 0));
    EXPECT_EQ(n.vendor, "-");
    EXPECT_EQ(n.product, "-");

    EXPECT_TRUE(log.has("GetProdInfo: popen() pipe_fp1 failed.\n"));

    // The product search cannot be started: a grep that answers the vendor's search only.
    m.on_program("grep", [](sim::Machine&, const std::vector<std::string>& argv, std::string& out) {
        if (argv[3][0] != '^') return 127;
        out = "2:8086  Intel Corporation\n";
        return 0;
    });
    log.clear();
    n = Lookup(Device(0x8086, 0x10D3, 0, 0));
    EXPECT_EQ(n.vendor, "Intel Corporation");
    EXPECT_EQ(n.product, "-");
    EXPECT_TRUE(log.has("GetProdInfo: popen() pipe_fp2 failed.\n"));
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PciNames, AVendorLineWithAnEmptyNameGivesAnEmptyText) {
    // Bytes a fuzzer found: a vendor line of the maker's with no name after its identifier,
    // then binary junk. The empty name was copied from no text at all.
    const char bytes[] = {0x31, 0x64, 0x35, 0x62, 0x20, 0x20, 0x0a, 0x00,
                          0x56, 0x00, 0x00, 0x01, 0x35, 0x2d};
    m.write_file(kMakerIds, std::string(bytes, sizeof bytes));
    Names n = Lookup(Device(0x1D5B, 0x1681, 0x1D5B, 0x0001));
    EXPECT_EQ(n.answer, 0);
    EXPECT_EQ(n.vendor, "");
    EXPECT_EQ(n.product, "Unknown device 1681 ");
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PciNames, SubsystemNamesKeepTheirLineEnd) {
    char name[PCI_PRODUCT_TEXT_SIZE] = {};
    // Line 4 is the device line of 1681.
    ASSERT_EQ(GetPciIdsSubsysName(kMakerIds, 4, 0x1D5B, 0x0021, name), 1);
    EXPECT_STREQ(name, "Fluxline KR3 Quad Port Server Adapter\n");
    EXPECT_EQ(GetPciIdsSubsysName(kMakerIds, 4, 0x1D5B, 0x0031, name), 0);
    EXPECT_EQ(GetPciIdsSubsysName("/usr/share/none.ids", 4, 0x1D5B, 0x0021, name), 0);

    // Comment and blank lines inside the list are passed over; the next device line ends it;
    // the identifiers are four digits each.
    m.write_file("/usr/share/list.ids", "1d5b  V\n\t1681  D\n# note\n\n\t\t1d5b 00011  Five\n"
                                        "\t\t1d5b 0001  One\n\t1682  E\n\t\t1d5b 0002  Two\n");
    ASSERT_EQ(GetPciIdsSubsysName("/usr/share/list.ids", 2, 0x1D5B, 0x0001, name), 1);
    EXPECT_STREQ(name, "One\n");
    EXPECT_EQ(GetPciIdsSubsysName("/usr/share/list.ids", 2, 0x1D5B, 0x0002, name), 0);

    // A long line counts as one line, and a long name is cut to 127 characters.
    const std::string long_name(200, 'n');
    m.write_file("/usr/share/long.ids", "1d5b  V\n# " + std::string(400, 'c') +
                                            "\n\t1681  D\n\t\t1d5b 0001  " + long_name + "\n");
    ASSERT_EQ(GetPciIdsSubsysName("/usr/share/long.ids", 3, 0x1D5B, 0x0001, name), 1);
    EXPECT_EQ(std::string(name), long_name.substr(0, 127));
}

TEST(PciIdsFiles, TheFirstReadableCandidateWins) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* location;  // TARVI_PCI_LOCATION, nullptr for unset
        const char* pwd;       // PWD, nullptr for unset
        std::string expected;
    };
    const std::string work = sim::Machine::kWorkDir;
    const Case cases[] = {
        {"environment first", {"/srv/ids/vtrl_pci.ids", work + "/vtrl_pci.ids", kMakerIds},
         "/srv/ids", work.c_str(), "/srv/ids/vtrl_pci.ids"},
        {"then the current directory", {work + "/vtrl_pci.ids", kMakerIds}, "/srv/ids", work.c_str(),
         work + "/vtrl_pci.ids"},
        {"then the install directory", {kMakerIds, "/usr/share/vtrl_pci.ids"}, nullptr, work.c_str(),
         kMakerIds},
        {"then /usr/share", {"/usr/share/vtrl_pci.ids"}, nullptr, nullptr, "/usr/share/vtrl_pci.ids"},
        {"an unset PWD is skipped", {work + "/vtrl_pci.ids", "/usr/share/vtrl_pci.ids"}, nullptr,
         nullptr, "/usr/share/vtrl_pci.ids"},
        {"none", {}, "/srv/ids", work.c_str(), ""},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        for (const std::string& f : c.files) m.write_file(f, kMakerFile);
        if (c.location != nullptr) m.set_env("TARVI_PCI_LOCATION", c.location);
        if (c.pwd != nullptr) {
            m.set_env("PWD", c.pwd);
        } else {
            m.unset_env("PWD");
        }
        char path[PCI_IDS_PATH_SIZE];
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(FindVendorPciIdsFile(path), c.expected.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(std::string(path), c.expected) << c.what;
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST(PciIdsFiles, UnreadableAndOverlongCandidatesAreSkipped) {
    sim::Machine m;
    const std::string deep = "/srv/" + std::string(240, 'd');  // "/vtrl_pci.ids" takes it past 255
    m.write_file(deep + "/vtrl_pci.ids", kMakerFile);
    m.write_file(std::string(sim::Machine::kWorkDir) + "/vtrl_pci.ids", kMakerFile);
    m.write_file(kMakerIds, kMakerFile);
    m.set_env("TARVI_PCI_LOCATION", deep);
    m.inject("fopen:" + std::string(sim::Machine::kWorkDir) + "/vtrl_pci.ids", EACCES);
    char path[PCI_IDS_PATH_SIZE];
    ASSERT_EQ(FindVendorPciIdsFile(path), 1);
    EXPECT_STREQ(path, kMakerIds);
    // The overlong candidate was never tried.
    for (const std::string& p : m.trace_of("fopen")) EXPECT_EQ(p.find("ddd"), std::string::npos) << p;
}

TEST(PciIdsFiles, TheSystemListIsLookedForInHwdataThenUsrShareThenMisc) {
    sim::Machine m;
    LogCapture log;
    char path[PCI_IDS_PATH_SIZE];
    EXPECT_EQ(FindPciIdsFile(path), 0);
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(log.has("FindPciIdsFile: pci.ids does not exist (2).\n"));

    m.write_file("/usr/share/misc/pci.ids", kSystemFile);  // where Debian keeps it
    EXPECT_EQ(FindPciIdsFile(path), 1);
    EXPECT_STREQ(path, "/usr/share/misc/pci.ids");
    EXPECT_TRUE(log.has("PCI_IDS_FILE(2) found at /usr/share/misc/pci.ids\n"));
    m.write_file("/usr/share/pci.ids", kSystemFile);
    EXPECT_EQ(FindPciIdsFile(path), 1);
    EXPECT_STREQ(path, "/usr/share/pci.ids");
    EXPECT_TRUE(log.has("PCI_IDS_FILE(1) found at /usr/share/pci.ids\n"));
    m.write_file(kSystemIds, kSystemFile);
    EXPECT_EQ(FindPciIdsFile(path), 1);
    EXPECT_STREQ(path, kSystemIds);
    EXPECT_TRUE(log.has("PCI_IDS_FILE(0) found at /usr/share/hwdata/pci.ids\n"));

    EXPECT_EQ(FindDriverPciIdsFile(path), 0);
    m.write_file("/usr/share/hwdata/driver.pciids.d/vfx2x.ids", kSystemFile);
    EXPECT_EQ(FindDriverPciIdsFile(path), 1);
    EXPECT_STREQ(path, "/usr/share/hwdata/driver.pciids.d/vfx2x.ids");
    EXPECT_EQ(m.open_descriptors(), 0);
}

namespace {

// An excerpt of the distribution's pci.ids, cut whole lines at a time so that every line keeps
// its vendor and device: ids below 0x1000, comment lines inside vendor and subsystem lists, a
// vendor without devices, digits that stand earlier in lines of other kinds, a subsystem name
// longer than the product text, and the class list after the last vendor.
const std::string kExcerpt = std::string(TARVI_TEST_DATA) + "/pci_ids_excerpt.ids";
const std::string kReading = std::string(TARVI_TEST_DATA) + "/ids_names.awk";
constexpr const char* kDebianIds = "/usr/share/misc/pci.ids";

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PciIdsExcerpt : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string text = FileText(kExcerpt);
        ASSERT_FALSE(text.empty()) << kExcerpt;
        m.write_file(kDebianIds, text);
    }
    Names Lookup(u16 vendor, u16 device, u16 subvendor, u16 subdevice) {
        char vendor_text[80] = "-";
        char product[PCI_PRODUCT_TEXT_SIZE] = "-";
        const PCI_DEV_INFO d = Device(vendor, device, subvendor, subdevice);
        const int answer = GetProdInfo(&d, kDebianIds, "", vendor_text, product, 0);
        return {answer, vendor_text, product};
    }
    sim::Machine m;
};

}  // namespace

TEST_F(PciIdsExcerpt, EveryLookupGivesTheFilesOwnName) {
    const std::vector<support::IdsLookup> reading =
        support::IndependentIdsReading(kReading, kExcerpt);
    ASSERT_GT(reading.size(), 100u) << "awk must run the reading";
    for (const support::IdsLookup& l : reading) {
        const Names n = Lookup(static_cast<u16>(l.vendor), static_cast<u16>(l.device),
                               static_cast<u16>(l.subvendor), static_cast<u16>(l.subdevice));
        const std::string what = Hex4(l.vendor) + ":" + Hex4(l.device) + " " + Hex4(l.subvendor) +
                                 ":" + Hex4(l.subdevice);
        EXPECT_EQ(n.vendor, l.vendor_name.substr(0, 79)) << what;
        EXPECT_EQ(n.product, l.product_name.substr(0, PCI_PRODUCT_TEXT_SIZE - 1)) << what;
    }
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PciIdsExcerpt, EachKindOfLineTheSearchMeetsIsPlaced) {
    struct Case {
        const char* what;
        u16 vendor, device, subvendor, subdevice;
        std::string vendor_name, product;
    };
    const std::string long_name =
        "ConnectX-5 EN network interface card for OCP2.0, Type 1, with host management, 25GbE "
        "dual-port SFP28, PCIe3.0 x8, no bracket Halogen free ; MCX542B-ACAN";
    const Case cases[] = {
        {"vendor and device below 0x1000, a comment before the device", 0x0010, 0x8139, 0xffff,
         0xffff, "Allied Telesis, Inc (Wrong ID)", "AT-2500TX V3 Ethernet"},
        // Without its leading zeros, "10  " stands first in "\t\t1000 1010  ..." of device 000b.
        {"device below 0x1000", 0x1000, 0x0010, 0x0e11, 0x4048, "Broadcom / LSI",
         "RAID LC2 Controller"},
        // "1000  " stands first in "\t\t1000 1000  ..." of device 0001.
        {"digits in earlier subsystem lines", 0x1000, 0x1000, 0xffff, 0xffff, "Broadcom / LSI",
         "63C815"},
        {"subsystem after a comment line", 0x1002, 0x6798, 0x1787, 0x201c,
         "Advanced Micro Devices, Inc. [AMD/ATI]", "HD 7970 IceQ X\xc2\xb2"},
        {"subsystem name longer than the product text", 0x15b3, 0x1017, 0x15b3, 0x0068,
         "Mellanox Technologies", long_name.substr(0, 127)},
        // The next vendor's devices are not this vendor's.
        {"vendor without devices", 0x0001, 0x8139, 0xffff, 0xffff, "SafeNet (wrong ID)",
         "Unknown device 8139 "},
        {"device only in a later vendor's block", 0xfffd, 0x0710, 0xffff, 0xffff,
         "XenSource, Inc.", "Unknown device 710 "},
        {"last vendor, before the class list", 0xffff, 0x0000, 0xffff, 0xffff,
         "Illegal Vendor ID", "Unknown device 0 "},
    };
    for (const Case& c : cases) {
        const Names n = Lookup(c.vendor, c.device, c.subvendor, c.subdevice);
        EXPECT_EQ(n.answer, 0) << c.what;
        EXPECT_EQ(n.vendor, c.vendor_name) << c.what;
        EXPECT_EQ(n.product, c.product) << c.what;
    }
}
