// The host's iSCSI iface files of an adapter: which files give records and how their values
// read, the iscsiadm runs that create, change and delete them, what their complaints mean, and
// the helpers of a session listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "offload/iscsi_env.h"
#include "offload/iscsi_iface.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "support/registry.h"
#include "tarvi.h"

namespace {

using Argv = std::vector<std::string>;

// On this release the probe finds both the prefix form and the extended keys. The fixture starts
// with it, so a test that needs less calls Env again.
constexpr const char* kRedHat65 = "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n";
// This release has the prefix form but no extended keys, so subnet mask, VLAN, number and
// initiator name are neither read nor set.
constexpr const char* kRedHat62 = "Red Hat Enterprise Linux Server release 6.2 (Santiago)\n";
constexpr const char* kDir = "/var/lib/iscsi/ifaces";
// Lower case is the form a create passes to iscsiadm. Ours writes the same address in upper case,
// so reading those files also depends on a comparison that ignores case.
constexpr const char* kMac = "00:10:18:ab:cd:ef";

// A simulated host on Red Hat with the library's environment probed, and an adapter record
// whose iSCSI MAC is kMac.
class IscsiIfaceTest : public ::testing::Test {
protected:
    IscsiIfaceTest() : adapter(AllocateAdapter()) {
        // The six MAC bytes sit at offsets 2 to 7 of the eight-byte field, after two zero bytes.
        const u8 mac[8] = {0, 0, 0x00, 0x10, 0x18, 0xAB, 0xCD, 0xEF};
        std::memcpy(adapter->iscsi_mac_addr, mac, sizeof mac);
        Env(kRedHat65);
    }
    // Both globals outlive the fixture. Clearing them keeps a later test from finding an
    // environment that its own machine does not have.
    ~IscsiIfaceTest() override {
        s_PlatformInfo = {};
        s_initISISCEvn = 0;
    }
    // Get and Set look at s_initISISCEvn, not at the release file, so the file and the stored
    // answer must change together. Tests call this again midway to switch the release.
    void Env(const char* release) {
        machine.write_file("/etc/redhat-release", release);
        s_initISISCEvn = InitISCSIEnv();
    }
    void Iface(const std::string& name, const std::string& body) {
        machine.write_file(std::string(kDir) + "/" + name, body);
    }
    // The body holds the three keys a file needs to give a record: transport, MAC and address.
    // Lines in more follow the address line and must bring their own line ends.
    static std::string Ours(const std::string& address, const std::string& more = "") {
        return "iface.transport_name = vfx2i\niface.hwaddress = 00:10:18:AB:CD:EF\n"
               "iface.ipaddress = " + address + "\n" + more;
    }
    // The defaults ask for nothing: mode 3 is no address, and all ones mark an unset VLAN and
    // number. The 7 in done is a value the library is not expected to write, so a later 0 shows
    // that the record was processed.
    static TV_ISCSI_CONFIG2 Record(const char* name, u32 operation) {
        TV_ISCSI_CONFIG2 r{};
        std::snprintf(r.iface_name, sizeof r.iface_name, "%s", name);
        r.operation = operation;
        r.ip_mode = 3;
        r.vlan_id = 0xFFFFFFFF;
        r.iface_num = 0xFFFFFFFF;
        r.done = 7;
        return r;
    }
    // The one record of the only iface file.
    TV_ISCSI_CONFIG2 ReadOne() {
        // There is room for two records, so an unexpected second match shows up as a wrong count
        // and not just as a short buffer.
        TV_ISCSI_CONFIG2 r[2]{};
        u32 count = 2;
        EXPECT_EQ(GetISCSIConfig2(adapter.get(), r, &count), TARVI_OK);
        EXPECT_EQ(count, 1u);
        return r[0];
    }
    // The list grows over the whole test. Tests that make several calls compare its last entry or
    // its size before and after.
    const std::vector<Argv>& runs() { return machine.iscsi().runs(); }

    // Declared before the adapter, so the machine is built first and destroyed last.
    sim::Machine machine;
    support::AdapterPtr adapter;
};

// Each element is one argument as iscsiadm receives it, so an empty or odd value stays visible as
// an element of its own.
Argv Cmd(const std::string& name, std::initializer_list<std::string> rest) {
    Argv a{"iscsiadm", "-m", "iface", "-I", name, "-o"};
    a.insert(a.end(), rest);
    return a;
}

Argv Set(const std::string& name, const std::string& key, const std::string& value) {
    return Cmd(name, {"update", "-n", key, "-v", value});
}

// File a meets every condition, with its transport in upper case and no spaces around one equals
// sign. Each of the other four files breaks exactly one condition, so a record from any of them
// points to the check that failed.
TEST_F(IscsiIfaceTest, OnlyFilesOfTheTransportAndTheAdaptersMacWithAnAddressGiveRecords) {
    Iface("a", "iface.transport_name = VFX2I\niface.hwaddress=00:10:18:ab:cd:ef\n"
               "iface.ipaddress = 10.0.0.1\n");
    Iface("tcp", "iface.transport_name = tcp\niface.hwaddress = 00:10:18:ab:cd:ef\n"
                 "iface.ipaddress = 10.0.0.2\n");
    Iface("other-mac", "iface.transport_name = vfx2i\niface.hwaddress = 00:10:18:ab:cd:e0\n"
                       "iface.ipaddress = 10.0.0.3\n");
    Iface("no-address", "iface.transport_name = vfx2i\niface.hwaddress = 00:10:18:AB:CD:EF\n");
    Iface("no-transport", "iface.hwaddress = 00:10:18:ab:cd:ef\niface.ipaddress = 10.0.0.4\n");
    machine.make_dir(std::string(kDir) + "/subdir");

    // A null buffer asks how much room to provide. The answer is an upper bound: five files are
    // counted and the subdirectory is not, though only one file will give a record.
    u32 count = 0;
    ASSERT_EQ(GetISCSIConfig2(adapter.get(), nullptr, &count), TARVI_OK);
    EXPECT_EQ(count, 5u);  // every regular file, before any is read

    TV_ISCSI_CONFIG2 r[5];
    // The pattern makes untouched records recognisable, which zeroed memory would not.
    std::memset(r, 0xA5, sizeof r);
    count = 5;
    ASSERT_EQ(GetISCSIConfig2(adapter.get(), r, &count), TARVI_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(r[0].iface_name, "a");
    EXPECT_EQ(r[0].valid, 1u);
    EXPECT_EQ(r[0].operation, 1u);
    EXPECT_EQ(r[0].ip_mode, 2u);
    EXPECT_EQ(r[0].ipv4_addr[3], 1u);
    EXPECT_EQ(r[1].valid, 0xA5A5A5A5u);  // nothing written past the records filled
    EXPECT_TRUE(runs().empty());
}

// When the room runs out, the records that fit are still filled and the count goes on to the full
// number of matches. With room for one and three matches, r[0] is written, r[1] is not, and the
// count is 3.
TEST_F(IscsiIfaceTest, MoreMatchingFilesThanRoomFillTheRoomAndCountThemAll) {
    for (const char* name : {"a", "b", "c"}) Iface(name, Ours("0.0.0.0"));
    TV_ISCSI_CONFIG2 r[2];
    std::memset(r, 0xA5, sizeof r);
    u32 count = 1;
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), r, &count), TARVI_BUFSHORT);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(r[0].valid, 1u);
    EXPECT_EQ(r[1].valid, 0xA5A5A5A5u);

    // A count of 0 with a real buffer is not the size query that a null buffer makes: the files
    // are read, the matches counted, and the answer is a short buffer.
    count = 0;
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), r, &count), TARVI_BUFSHORT);
    EXPECT_EQ(count, 3u);
}

TEST_F(IscsiIfaceTest, AddressesAndPrefixesAsTheEnvironmentReadsThem) {
    const u8 ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const u8 slash24[4] = {255, 255, 255, 0};
    const u8 slash20[4] = {255, 255, 240, 0};
    const u8 zero[4] = {};
    const u8 v6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* release;  // with_prefix / ext_keys: 6.5 both, 6.2 prefix only, 6.0 none
        std::string value;
        std::string more;
        // Mode 1 is the all-zero address, 2 a usable address and 3 a value that is missing or does
        // not parse. Family is 1 for IPv4 and 0 otherwise, so in mode 3 the 0 does not mean IPv6.
        u32 mode, family;
        const u8* mask;           // IPv4: word 134
        u32 v6_prefix;            // IPv6: word 140
    } cases[] = {
        {kRedHat65, "10.1.2.3/24", "", 2, 1, slash24, 0},
        {kRedHat62, "10.1.2.3/24", "", 2, 1, slash24, 0},
        {"Red Hat Enterprise Linux Server release 6.0\n", "10.1.2.3/24", "", 2, 1, ones, 0},
        {kRedHat65, "10.1.2.3", "", 2, 1, ones, 0},
        {kRedHat65, "10.1.2.3", "iface.subnet_mask = 255.255.240.0\n", 2, 1, slash20, 0},
        {kRedHat62, "10.1.2.3", "iface.subnet_mask = 255.255.240.0\n", 2, 1, ones, 0},
        {kRedHat65, "10.1.2.3", "iface.subnet_mask = 255.0.255.0\n", 2, 1, ones, 0},
        {kRedHat65, "10.1.2.3/0", "", 2, 1, zero, 0},
        {kRedHat65, "10.1.2.3/x", "", 2, 1, ones, 0},
        {kRedHat65, "0.0.0.0", "", 1, 1, zero, 0},
        {kRedHat65, "::", "", 1, 0, zero, 0},
        {kRedHat65, "0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0", "", 1, 0, zero, 0},
        {kRedHat65, "fe80::1/64", "", 2, 0, zero, 64},
        {kRedHat65, "fe80::1", "", 2, 0, zero, 0xFFFFFFFF},
        {kRedHat65, "fe80::1", "iface.subnet_mask = ffff:ffff:ffff:ff00::\n", 2, 0, zero, 56},
        {kRedHat65, "10.1.2", "", 3, 0, zero, 0},
        {kRedHat65, "garbage/24", "", 3, 0, zero, 0},
        {kRedHat65, "", "", 3, 0, zero, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.release) + c.value + " " + c.more);
        Env(c.release);
        // Every case reuses the same file name, because ReadOne expects a single file in the
        // directory.
        Iface("one", Ours(c.value, c.more));
        const TV_ISCSI_CONFIG2 r = ReadOne();
        EXPECT_EQ(r.ip_mode, c.mode);
        EXPECT_EQ(r.family, c.family);
        if (c.mode == 2 && c.family == 1) {
            const u8 addr[4] = {10, 1, 2, 3};
            EXPECT_EQ(std::memcmp(r.ipv4_addr, addr, 4), 0);
            EXPECT_EQ(std::memcmp(r.ipv4_mask, c.mask, 4), 0);
            EXPECT_EQ(r.reserved2, 0xFFFFFFFFu);
        } else if (c.mode == 2) {
            EXPECT_EQ(std::memcmp(r.ipv6_addr, v6, 16), 0);
            EXPECT_EQ(r.ipv6_prefix, c.v6_prefix);
        } else {
            // Modes 1 and 3 leave the mask zero, unlike a usable IPv4 address without a mask,
            // which gets all ones.
            EXPECT_EQ(std::memcmp(r.ipv4_mask, zero, 4), 0);
        }
    }
}

// Numbers follow the C prefixes: 0x10 is 16 and 010 is 8. Trailing letters, or a value past 32
// bits such as 4294967296, leave the field unset. The largest value, 4294967295, equals the unset
// marker and cannot be told from it.
TEST_F(IscsiIfaceTest, VlanNumberAndInitiatorValues) {
    struct Case {
        const char* vlan;
        const char* num;
        const char* initiator;
        u32 want_vlan, want_num;
        std::string want_initiator;
    } cases[] = {
        {"<empty>", "<empty>", "<empty>", 0xFFFFFFFF, 0xFFFFFFFF, ""},
        {"0x10", "010", "iqn.2001-04.com.example:host", 16, 8, "iqn.2001-04.com.example:host"},
        {"12abc", "7", "x", 0xFFFFFFFF, 7, "x"},
        {"4294967296", "4294967295", "", 0xFFFFFFFF, 0xFFFFFFFF, ""},
        {nullptr, nullptr, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vlan != nullptr ? c.vlan : "(none)");
        std::string more;
        // A null VLAN stands for the whole row: none of the three keys is written, which must read
        // the same as the value <empty>.
        if (c.vlan != nullptr) {
            more = std::string("iface.vlan_id = ") + c.vlan + "\niface.iface_num = " + c.num +
                   "\niface.initiatorname = " + c.initiator + "\n";
        }
        Iface("one", Ours("10.0.0.9", more));
        const TV_ISCSI_CONFIG2 r = ReadOne();
        EXPECT_EQ(r.vlan_id, c.want_vlan);
        EXPECT_EQ(r.iface_num, c.want_num);
        // The field may be full and then has no terminator, so the length is bounded before a
        // string is built.
        EXPECT_EQ(std::string(r.initiator_name, strnlen(r.initiator_name, 255)),
                  c.want_initiator);
    }

    // Without the extended keys, and for an empty address, the keys are not read.
    Iface("one", Ours("", "iface.vlan_id = 5\n"));
    EXPECT_EQ(ReadOne().vlan_id, 0xFFFFFFFFu);
    Env(kRedHat62);
    Iface("one", Ours("10.0.0.9", "iface.vlan_id = 5\n"));
    EXPECT_EQ(ReadOne().vlan_id, 0xFFFFFFFFu);
}

// Of 300 characters the first 255 are kept, and they use the whole field. Code that reads
// initiator_name must therefore stop at the field's size and not rely on a closing zero.
TEST_F(IscsiIfaceTest, AnInitiatorNameFillsItsFieldWithoutATerminator) {
    const std::string long_name(300, 'n');
    Iface("one", Ours("10.0.0.9", "iface.initiatorname = " + long_name + "\n"));
    const TV_ISCSI_CONFIG2 r = ReadOne();
    EXPECT_EQ(std::string(r.initiator_name, sizeof r.initiator_name), long_name.substr(0, 255));
    EXPECT_EQ(r.reserved1, 0u);
}

TEST_F(IscsiIfaceTest, AVlanReadWhosePathExceeds254CharactersIsRefused) {
    // kDir and '/' take 22 characters: 232 more make 254, 233 make 255.
    for (size_t length : {232u, 233u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'v');
        Iface(name, "iface.vlan_id = 9\niface.iface_num = 3\niface.initiatorname = iqn.x\n");
        // The record starts as zeros, so the all ones expected for the longer name show that a
        // refused read still writes the unset markers. The helpers are called directly and do not
        // need the transport, MAC or address that GetISCSIConfig2 asks for.
        TV_ISCSI_CONFIG2 r{};
        GetIfaceVLANInfo(name.c_str(), &r);
        GetInitiatorName(name.c_str(), &r);
        EXPECT_EQ(r.vlan_id, length == 232 ? 9u : 0xFFFFFFFFu);
        EXPECT_EQ(r.iface_num, length == 232 ? 3u : 0xFFFFFFFFu);
        EXPECT_STREQ(r.initiator_name, length == 232 ? "iqn.x" : "");
    }
}

TEST_F(IscsiIfaceTest, CreateRunsTheseArgumentVectorsAndLeavesTheFileAsIscsiadmKeepsIt) {
    TV_ISCSI_CONFIG2 r = Record("if0", 3);
    r.ip_mode = 2;
    r.family = 1;
    const u8 addr[4] = {192, 168, 7, 20};
    const u8 mask[4] = {255, 255, 255, 128};
    std::memcpy(r.ipv4_addr, addr, 4);
    std::memcpy(r.ipv4_mask, mask, 4);
    r.vlan_id = 12;
    r.iface_num = 2;
    std::snprintf(r.initiator_name, sizeof r.initiator_name, "iqn.2001-04.com.example:h");
    ASSERT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_OK);
    EXPECT_EQ(r.done, 0u);

    const std::vector<Argv> want = {
        Cmd("if0", {"new"}),
        Set("if0", "iface.transport_name", "vfx2i"),
        Set("if0", "iface.hwaddress", kMac),
        Set("if0", "iface.ipaddress", "192.168.7.20/25"),
        Set("if0", "iface.ipaddress", "192.168.7.20/25"),
        Set("if0", "iface.vlan_id", "12"),
        Set("if0", "iface.iface_num", "2"),
        Set("if0", "iface.initiatorname", "iqn.2001-04.com.example:h"),
    };
    EXPECT_EQ(runs(), want);

    // The file iscsiadm wrote reads back as the record that made it.
    const TV_ISCSI_CONFIG2 back = ReadOne();
    EXPECT_STREQ(back.iface_name, "if0");
    EXPECT_EQ(back.ip_mode, 2u);
    EXPECT_EQ(std::memcmp(back.ipv4_addr, addr, 4), 0);
    EXPECT_EQ(std::memcmp(back.ipv4_mask, mask, 4), 0);
    EXPECT_EQ(back.vlan_id, 12u);
    EXPECT_EQ(back.iface_num, 2u);
    EXPECT_STREQ(back.initiator_name, "iqn.2001-04.com.example:h");
}

// An update compares the VLAN, number and initiator name with the file and runs a command only
// where they differ. Here the number goes from 0 to 5, while the VLAN is equal and the name
// differs only in case. The old separate mask is then cleared, with the empty string as a real
// argument.
TEST_F(IscsiIfaceTest, UpdateAndDeleteArgumentVectorsWithTheMaskClearedAsAnEmptyArgument) {
    Iface("if1", Ours("10.0.0.1", "iface.subnet_mask = 255.255.0.0\niface.vlan_id = 12\n"
                                  "iface.iface_num = 0\niface.initiatorname = IQN.A\n"));
    // Both records name the same iface and are handled in array order: the update needs the file
    // that the delete then removes.
    TV_ISCSI_CONFIG2 r[2] = {Record("if1", 2), Record("if1", 4)};
    r[0].ip_mode = 1;
    // Mode 1 with family 0 is written as the IPv6 form of the all-zero address, two colons, and
    // without a prefix.
    r[0].family = 0;
    r[0].vlan_id = 12;  // as in the file: no command
    r[0].iface_num = 5;
    std::snprintf(r[0].initiator_name, sizeof r[0].initiator_name, "iqn.a");  // same, case aside
    ASSERT_EQ(SetISCSIConfig2(adapter.get(), r, 2), TARVI_OK);

    const std::vector<Argv> want = {
        Set("if1", "iface.ipaddress", "::"),
        Set("if1", "iface.iface_num", "5"),
        Set("if1", "iface.subnet_mask", ""),
        Cmd("if1", {"delete"}),
    };
    EXPECT_EQ(runs(), want);
    EXPECT_FALSE(machine.exists(std::string(kDir) + "/if1"));
    EXPECT_EQ(r[0].done, 0u);
    EXPECT_EQ(r[1].done, 0u);
}

// The VLAN, number and initiator name are filled in but ignored, and the mask in the file is not
// cleared either, since all four keys belong to the extended set. The address keeps its /48
// because 6.2 has the prefix form.
TEST_F(IscsiIfaceTest, WithoutTheExtendedKeysAnUpdateSetsOnlyTheAddress) {
    Env(kRedHat62);
    Iface("if1", Ours("10.0.0.1", "iface.subnet_mask = 255.255.0.0\n"));
    TV_ISCSI_CONFIG2 r = Record("if1", 2);
    r.ip_mode = 2;
    r.family = 0;
    // Bytes 0x20, 0x01 and a final 0x05, with zeros between, print in the short form as 2001::5.
    r.ipv6_addr[0] = 0x20;
    r.ipv6_addr[1] = 0x01;
    r.ipv6_addr[15] = 0x05;
    r.ipv6_prefix = 48;
    r.vlan_id = 3;
    r.iface_num = 1;
    std::snprintf(r.initiator_name, sizeof r.initiator_name, "iqn.b");
    ASSERT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_OK);
    EXPECT_EQ(runs(), std::vector<Argv>{Set("if1", "iface.ipaddress", "2001::5/48")});

    // Without the prefix form, no prefix follows the address.
    Env("Red Hat Enterprise Linux Server release 6.0\n");
    ASSERT_EQ(UpdateIFaceFile("if1", &r), 0);
    EXPECT_EQ(runs().back(), Set("if1", "iface.ipaddress", "2001::5"));
}

// Neither record counts as an error: the call still answers OK, and the unknown operation 9 has
// its done field set to 0 although no command ran.
TEST_F(IscsiIfaceTest, ARecordInModeNoneAndAnUnknownOperationRunNothing) {
    Iface("if1", Ours("10.0.0.1"));
    TV_ISCSI_CONFIG2 r[2] = {Record("if1", 2), Record("if1", 9)};
    r[0].vlan_id = 4;  // mode 3 ends an update before its keys
    ASSERT_EQ(SetISCSIConfig2(adapter.get(), r, 2), TARVI_OK);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(r[1].done, 0u);
}

// The first command of a create is new, and its failure must end the sequence. If the updates
// followed, they would overwrite the keys of an iface that was already there.
TEST_F(IscsiIfaceTest, ACreateOfAnExistingNameLeavesItsFileAndGoesNoFurther) {
    const std::string body = Ours("10.0.0.1", "iface.vlan_id = 3\n");
    Iface("if0", body);
    LogCapture log;
    TV_ISCSI_CONFIG2 r = Record("if0", 3);
    r.ip_mode = 1;
    r.family = 1;
    EXPECT_EQ(CreateIFaceFile("if0", &r, kMac), 1);
    EXPECT_EQ(runs(), std::vector<Argv>{Cmd("if0", {"new"})});
    EXPECT_EQ(machine.read_file(std::string(kDir) + "/if0"), body);
    // The logged text is the shell form of the command. Its 2>&1 joins error output to the output
    // that is read back, which is how the complaint reaches the log; the recorded arguments do not
    // contain it.
    EXPECT_TRUE(log.has("ExecShellCmd() call in TvISCSIDeviceImp::CreateIFaceFile() Failed to "
                        "execute the cmd: [iscsiadm -m iface -I if0 -o new 2>&1], Error: "
                        "[iscsiadm: Could not create new interface if0."));

    // Through SetISCSIConfig2 the failure is logged, the answer stays 0.
    EXPECT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_OK);
    EXPECT_TRUE(log.has("CreateIFaceFile() call in TvISCSIDeviceImp::SetGeneralCfgInfo() Failed "
                        "to create the IFACE FILE: [if0]"));
}

// The command line passes through a shell, so names with spaces, shell characters, a slash or a
// leading dash are refused, as are the two dot names. A bad initiator name stops a create before
// its first command, so no half-made iface is left behind.
TEST_F(IscsiIfaceTest, NamesThatMayNotReachACommandRunNothing) {
    struct Case {
        std::string iface;
        std::string initiator;
        bool runs;
    } cases[] = {
        {"if0", "", true},  // an empty initiator name makes no command
        {"if0", "iqn.2001-04.com.example:h", true},
        {"-x", "", false},
        {"..", "", false},
        {".", "", false},
        {"a b", "", false},
        {"a;reboot", "", false},
        {"a/b", "", false},
        {"if0", "iqn x", false},
        {"if0", "-iqn", false},
        {"if0", "$(id)", false},
    };
    for (const auto& c : cases) {
        // The same names go through update, create and delete, because each builds its commands
        // from the record.
        for (u32 op : {2u, 3u, 4u}) {
            SCOPED_TRACE(c.iface + " / " + c.initiator + " op " + std::to_string(op));
            const size_t before = runs().size();
            LogCapture log;
            TV_ISCSI_CONFIG2 r = Record(c.iface.c_str(), op);
            r.ip_mode = 1;
            r.family = 1;
            std::snprintf(r.initiator_name, sizeof r.initiator_name, "%s", c.initiator.c_str());
            EXPECT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_OK);
            EXPECT_EQ(r.done, 0u);
            // A delete carries no initiator name.
            const bool ran = c.runs || (op == 4 && IsSafeIfaceName(c.iface));
            // This counts attempts, not successes. An update or delete of if0 runs although no
            // such file exists, and its failure does not change the OK answer.
            EXPECT_EQ(runs().size() > before, ran);
            if (!ran) {
                EXPECT_TRUE(log.has("Failed to")) << log.text();
            }
            // A create leaves if0 behind, and the next pass must start without it.
            machine.remove(std::string(kDir) + "/if0");
        }
    }

    // An iface name that fills its 256 bytes has no end: it is refused.
    TV_ISCSI_CONFIG2 r = Record("", 4);
    // Record always ends the name with a zero, so the field has to be filled directly to get a
    // name without an end.
    std::memset(r.iface_name, 'a', sizeof r.iface_name);
    const size_t before = runs().size();
    EXPECT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_OK);
    EXPECT_EQ(runs().size(), before);
}

// The codes are 0 for success, 1 for a general failure, 2 when a session holds the iface and 3
// when the command only warns that sessions must log in again.
TEST_F(IscsiIfaceTest, SessionsThatUseAnIfaceGiveTheirCodes) {
    Iface("if0", Ours("10.0.0.1"));
    machine.iscsi().use_iface("if0", sim::IscsiHost::IfaceUse::Warns);
    EXPECT_EQ(IScsiAdmUpdateIpAddr("if0", "10.0.0.2", 8), 3);
    TV_ISCSI_CONFIG2 r = Record("if0", 2);
    r.ip_mode = 1;
    r.family = 1;
    // The update hands on the code of its address command, so a caller sees 3 and not a general
    // failure.
    EXPECT_EQ(UpdateIFaceFile("if0", &r), 3);

    machine.iscsi().use_iface("if0", sim::IscsiHost::IfaceUse::Holds);
    EXPECT_EQ(IScsiAdmUpdateIpAddr("if0", "10.0.0.2", 8), 2);
    EXPECT_EQ(DeleteIFaceFile("if0"), 2);
    EXPECT_TRUE(machine.exists(std::string(kDir) + "/if0"));

    machine.iscsi().use_iface("if0", sim::IscsiHost::IfaceUse::Free);
    EXPECT_EQ(DeleteIFaceFile("if0"), 0);
    EXPECT_EQ(DeleteIFaceFile("if0"), 1);  // gone now
}

// When the program cannot be started there is no complaint to classify. Each of the three calls
// gives the general code 1, and the files stay as they were.
TEST_F(IscsiIfaceTest, AProgramThatCannotBeRunIsAFailedCommand) {
    Iface("if0", Ours("10.0.0.1"));
    const TV_ISCSI_CONFIG2 r = Record("if1", 3);
    machine.inject("popen", ENOENT, 3);
    EXPECT_EQ(DeleteIFaceFile("if0"), 1);
    EXPECT_EQ(IScsiAdmUpdateIpAddr("if0", "0.0.0.0", 0), 1);
    EXPECT_EQ(CreateIFaceFile("if1", &r, kMac), 1);
    EXPECT_TRUE(machine.exists(std::string(kDir) + "/if0"));
    EXPECT_FALSE(machine.exists(std::string(kDir) + "/if1"));
}

// Code 2 needs both the refusal and the mention of a session using the iface; the refusal alone
// gives 1. Code 3 needs both sentences of the warning, and with forced set the same text gives 2.
// In the last row both patterns are present and the refusal wins over the warning.
TEST(IscsiadmErrors, ClassifiedByWhatTheOutputHolds) {
    const std::string warn =
        "iscsiadm: Updating iface while iscsi sessions are using it. You must logout the "
        "running sessions then log back in.";
    struct Case {
        std::string output;
        int forced, want;
    } cases[] = {
        {"iscsiadm: Could not update iface x. A session is using it.", 0, 2},
        {"iscsiadm: Could not update iface x.", 0, 1},
        {"iscsiadm: Could not delete iface x, but a session is using it. Logout session then "
         "rerun.", 0, 2},
        {"iscsiadm: Could not delete iface x. Error 3", 0, 1},
        {warn, 0, 3},
        {warn, 1, 2},
        {"iscsiadm: Updating iface while iscsi sessions are using it.", 0, 1},
        {"You must logout", 1, 1},
        {"", 0, 1},
        {"iscsiadm: Could not update\nA session is using " + warn, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ClassifyIscsiadmError(c.output, c.forced), c.want);
    }
}

TEST(IscsiMasks, PrefixLengthsOfMasksBothWays) {
    struct Case {
        const char* text;
        int result, prefix;
    } cases[] = {
        {"255.255.255.0", 1, 24}, {"255.255.255.255", 1, 32}, {"0.0.0.0", 1, 0},
        {"255.255.254.0", 1, 23}, {"128.0.0.0", 1, 1},        {"255.0.255.0", 0, 0},
        {"255.255.253.0", 0, 0},  {"ffff:ffff:ffff:ffff::", 1, 64},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1, 128}, {"ffff::1", 0, 0},
        {"255.255.255", 0, 0},    {"", 0, 0},                 {"mask", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -5 shows that a failing call also writes the prefix, setting it to 0.
        int prefix = -5;
        EXPECT_EQ(SubnetMaskStrToPrefixlen(c.text, &prefix), c.result);
        EXPECT_EQ(prefix, c.prefix);
    }

    struct Back {
        u32 prefix;
        u8 mask[4];
    } backs[] = {{0, {0, 0, 0, 0}},          {1, {0x80, 0, 0, 0}},
                 {20, {255, 255, 240, 0}},   {31, {255, 255, 255, 254}},
                 {32, {255, 255, 255, 255}}, {40, {255, 255, 255, 255}}};
    for (const auto& b : backs) {
        SCOPED_TRACE(b.prefix);
        u8 mask[4];
        // A prefix of 20 gives two full bytes and four bits of the third, 0xF0 or 240. Lengths
        // above 32 are held at 32, so 40 gives all ones and reads back as 32.
        PrefixlenToIP4SubnetMask(b.prefix, mask);
        EXPECT_EQ(std::memcmp(mask, b.mask, 4), 0);
        int prefix = -1;
        EXPECT_EQ(IP4SubnetMaskToPrefixlen(mask, &prefix), 1);
        EXPECT_EQ(prefix, b.prefix > 32 ? 32 : static_cast<int>(b.prefix));
    }
    const u8 holes[4] = {255, 0, 255, 0};
    int prefix = 9;
    EXPECT_EQ(IP4SubnetMaskToPrefixlen(holes, &prefix), 0);
    EXPECT_EQ(prefix, 0);
}

TEST(IscsiSessions, LinesAndTheIdsOfTheLibrarysTransport) {
    // A carriage return, a line feed or both end a line, and empty lines are skipped. The last
    // line counts without an ending, and the cursor is used up when the loop stops.
    std::string_view cursor = "\r\nfirst\r\n\nsecond\rthird";
    std::string_view line;
    std::vector<std::string> lines;
    while (GetOneLine(cursor, line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(cursor.empty());

    // A line counts when it starts with the transport name, in either case, then a colon, a space
    // and a decimal id in brackets. The second id is the largest 64-bit value and must not
    // overflow. The [x] line, the one without a space and the longer name vfx2ix are passed over.
    const char* listing =
        "tcp: [1] 192.168.10.5:3260,1 iqn.2001-05.com.example:disk1 (non-flash)\n"
        "vfx2i: [4] 192.168.10.6:3260,1 iqn.2001-05.com.example:disk2 (non-flash)\n"
        "VFX2I: [18446744073709551615] [fe80::1]:3260,1 iqn.2001-05.com.example:disk3\n"
        "vfx2i: [x] 192.168.10.8:3260,1 iqn.bad\n"
        "vfx2i:[5]\n"
        "vfx2ix: [6] 192.168.10.9:3260,1 iqn.other\n"
        "vfx2i: [7] 192.168.10.7:3260,1 iqn.2001-05.com.example:disk4\n";
    u64 ids[4] = {};
    // The count is output only, so the 99 must not matter; the capacity is the separate argument
    // before it.
    u32 count = 99;
    EXPECT_EQ(GetActiveSessionIDS(listing, ids, 4, &count), TARVI_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[0], 4u);
    EXPECT_EQ(ids[1], 18446744073709551615ull);
    EXPECT_EQ(ids[2], 7u);

    u64 two[2] = {};
    // With room for two ids the first two are stored and the count still reports all three, so the
    // caller learns the size to retry with.
    EXPECT_EQ(GetActiveSessionIDS(listing, two, 2, &count), TARVI_BUFSHORT);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(two[1], 18446744073709551615ull);
    EXPECT_EQ(GetActiveSessionIDS("", ids, 4, &count), TARVI_OK);
    EXPECT_EQ(count, 0u);
    // A null listing is an error, whereas an empty one is a valid listing with no sessions.
    EXPECT_EQ(GetActiveSessionIDS(nullptr, ids, 4, &count), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(GetISCSIRuntimeIPCount(nullptr), 0u);
}

TEST_F(IscsiIfaceTest, WithoutTheEnvironmentBothAnswerNotReadyAndRunNothing) {
    machine.remove("/etc/redhat-release");
    // The fixture has already stored a successful probe. Removing the file alone would leave that
    // answer in place, so the probe is repeated.
    s_initISISCEvn = InitISCSIEnv();
    ASSERT_EQ(s_initISISCEvn, 0u);
    Iface("if0", Ours("10.0.0.1"));
    TV_ISCSI_CONFIG2 r = Record("if0", 4);
    u32 count = 1;
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), &r, &count), TARVI_ISCSI_ENV_NOT_READY);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(SetISCSIConfig2(adapter.get(), &r, 1), TARVI_ISCSI_ENV_NOT_READY);
    // The 7 is still there, so the call returned before it touched any record; the count above is
    // likewise unchanged.
    EXPECT_EQ(r.done, 7u);
    EXPECT_TRUE(runs().empty());
}

TEST_F(IscsiIfaceTest, NullArgumentsAndAnUnlistableDirectory) {
    TV_ISCSI_CONFIG2 r{};
    u32 count = 1;
    EXPECT_EQ(GetISCSIConfig2(nullptr, &r, &count), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), &r, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(SetISCSIConfig2(nullptr, &r, 1), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(SetISCSIConfig2(adapter.get(), nullptr, 1), TARVI_INVALID_PARAMETER);
    // Null records are accepted when the count is 0, because there is nothing to read; with a
    // count of 1 they are refused.
    EXPECT_EQ(SetISCSIConfig2(adapter.get(), nullptr, 0), TARVI_OK);

    LogCapture log;
    // No directory yet: nothing was ever created.
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), nullptr, &count), TARVI_QUERY_FAILED);
    // The 2 in the text is ENOENT, for a directory that does not exist.
    EXPECT_TRUE(log.has("EnumerateDirectories() call in GetISCSIConfig2(). Unable to enumerate "
                        "IFace files, error: 2"));
    Iface("if0", Ours("10.0.0.1"));
    // The directory now exists, but reading its entries fails. That gives the same answer as a
    // missing directory and leaves the caller's count alone.
    machine.inject(std::string("readdir:") + kDir, EIO);
    count = 1;
    EXPECT_EQ(GetISCSIConfig2(adapter.get(), &r, &count), TARVI_QUERY_FAILED);
    EXPECT_EQ(count, 1u);
}

// The answer is the same for filled and for null arguments, so a caller gets no parameter error
// from these four.
TEST(IscsiStubs, AnswerNotSupported) {
    TV_ISCSI_CONFIG2 r{};
    u32 count = 1;
    EXPECT_EQ(TarviGetISCSIConfig2(1, &r, &count), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviSetISCSIConfig2(1, &r, 1), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviGetISCSIRuntimeIPCount(nullptr, 0), TARVI_NOT_SUPPORTED);
    EXPECT_EQ(TarviGetISCSIRuntimeIP(nullptr, 0, nullptr, 0), TARVI_NOT_SUPPORTED);
}

}  // namespace
