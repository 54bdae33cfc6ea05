// The driver's identity, the supported-driver check, the link settings and the name retry.
#include "inventory/ethtool.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/request.h"
#include "frame/driver.h"
#include "inventory_helpers.h"

using inv::LogCapture;
using inv::NewAdapter;
using inv::RequestsOn;

namespace {

using Record = inv::AdapterPtr;

// The first byte 02 marks a locally administered address, one that belongs to no manufacturer's
// range.
constexpr const char* kMac = "02:1a:2b:3c:4d:5e";

// One driver identity as the library sees it after the driver-information request.
struct DriverCase {
    const char* driver;
    const char* version;
    int supported;   // IsNicSupported
    int ethtool;     // CanDoEthtool
    int kr3_capable; // IsKr3EthtoolCapable
    // The family expected in the record once the request and the three checks have run.
    u32 nic_type;
};

}  // namespace

// Driver names must match exactly, including case and trailing spaces. For kr3 the version is
// compared number by number with 3.37: 3.100 passes because 100 is above 37, and 3.4 fails because
// 4 is below it, where a text comparison would get both wrong. The columns are independent:
// vtc8311 is supported without the ethtool path, while vfx2 and vfx2x have that path without being
// supported.
TEST(SupportedDriver, NamesAndVersionsDecideSupportPathAndFamily) {
    const DriverCase cases[] = {
        {"kr3", "3.37", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "3.37.0", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "3.36.9", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"kr3", "3.137", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "3.100", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "10.0", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "4.0", 1, 1, 1, NIC_TYPE_8311},
        {"kr3", "3.4", 0, 0, 0, NIC_TYPE_UNSUPPORTED},  // minor 4, older than 37
        {"kr3", "2.99", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"vtc8311", "3.10.2", 1, 0, 0, NIC_TYPE_8311},
        {"vfx2", "7.2.1", 0, 1, 0, NIC_TYPE_UNSUPPORTED},
        {"vfx2x", "7.2.1", 0, 1, 0, NIC_TYPE_UNSUPPORTED},
        {"kr3 ", "3.37", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"KR3", "3.37", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"VTC8311", "3.10.2", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"vfx2 ", "7.2.1", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"Vfx2x", "7.2.1", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
        {"e1000e", "3.37", 0, 0, 0, NIC_TYPE_UNSUPPORTED},
    };
    sim::Machine m;
    // One interface serves all rows; only its driver name and version change between them.
    sim::Interface& eth0 = m.net().add(sim::Foreign("eth0", kMac));
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.driver + "' '" + c.version + "'");
        eth0.ethtool.driver = c.driver;
        eth0.ethtool.version = c.version;
        Record a(NewAdapter("eth0"));
        // The request has to come first, because the checks below receive nothing but the record
        // it fills.
        ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
        EXPECT_STREQ(a->driver_name, c.driver);
        // At this stage the product name is simply the driver's name.
        EXPECT_STREQ(a->adapter.product_name, c.driver);
        EXPECT_STREQ(a->adapter.driver_version, c.version);
        EXPECT_EQ(IsNicSupported(a.get()), c.supported);
        EXPECT_EQ(CanDoEthtool(a.get()), c.ethtool);
        EXPECT_EQ(IsKr3EthtoolCapable(a.get()), c.kr3_capable);
        EXPECT_EQ(a->adapter.nic_type, c.nic_type);
    }
    EXPECT_EQ(m.open_descriptors(), 0);
}

// Reading stops at the first character that does not fit, and parts not reached become 0:
// "7.4.12-k" gives 7, 4, 12 and "10" gives 10, 0, 0. A fourth number is ignored. Text without a
// leading digit gives three zeros, and so does 99999999999.1, whose first number exceeds 32 bits;
// its minor 1 is dropped as well.
TEST(DriverIdentity, VersionNumbersAreReadAsThreeDecimalNumbers) {
    struct Case {
        const char* version;
        u32 major, minor, build;
    };
    const Case cases[] = {
        {"3.36.9", 3, 36, 9}, {"3.37", 3, 37, 0},     {"7.4.12-k", 7, 4, 12},
        {"10", 10, 0, 0},     {"v3.37", 0, 0, 0},     {"-", 0, 0, 0},
        {"1.2.3.4", 1, 2, 3}, {"99999999999.1", 0, 0, 0},
    };
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        eth0.ethtool.version = c.version;
        Record a(NewAdapter("eth0"));
        // With 77 in place beforehand, an expected 0 proves that the field was written and not
        // merely left at its starting value.
        a->driver_major = a->driver_minor = a->driver_build = 77;
        ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
        EXPECT_EQ(a->driver_major, c.major);
        EXPECT_EQ(a->driver_minor, c.minor);
        EXPECT_EQ(a->driver_build, c.build);
    }
}

// The parts are hexadecimal, so "81:1f.7" is bus 129, device 31, function 7. Text that is not a
// complete location is rejected as a whole: "03:00" lacks the function, and its bus 3 is not kept
// either.
TEST(DriverIdentity, BusTextGivesThePciLocation) {
    struct Case {
        const char* bus_info;
        u32 domain, bus, device, function;
    };
    // Bus and device take this value when the text gives no location. The function becomes 0
    // instead, so it cannot be used to tell whether a location is known.
    constexpr u32 kNone = 0xFFFFFFFFu;
    constexpr u32 kPreset = 9;  // a domain set before the request
    const Case cases[] = {
        {"0000:03:00.1", 0, 3, 0, 1},
        {"0001:81:1f.7", 1, 0x81, 0x1f, 7},
        {"03:00.1", kPreset, 3, 0, 1},  // no domain in the text: the domain stays
        {"", kPreset, kNone, kNone, 0},
        {"usb-0000:00:14.0-2", kPreset, kNone, kNone, 0},
        {"03:00", kPreset, kNone, kNone, 0},
        {"0000:03:00", kPreset, kNone, kNone, 0},
    };
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus_info);
        eth0.ethtool.bus_info = c.bus_info;
        Record a(NewAdapter("eth0"));
        // The preset tells a domain that was read from one that was left alone: "0000:" turns 9
        // into 0, while "03:00.1" keeps the 9.
        a->pci_domain = kPreset;
        ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
        EXPECT_EQ(a->pci_domain, c.domain);
        EXPECT_EQ(a->pci_bus, c.bus);
        EXPECT_EQ(a->pci_device, c.device);
        EXPECT_EQ(a->pci_function, c.function);
    }
}

// The whole firmware text is kept in one field, and whatever follows the PHY marker is copied into
// the other. The marker "phy " is used when "PHY:" does not occur, even if it stands earlier in
// the text.
TEST(DriverIdentity, FirmwareTextAndExternalPhyFirmware) {
    struct Case {
        const char* fw_version;
        const char* firmware;  // firmware_ver_desc
        const char* ext_phy;   // ext_phy_fw_ver
    };
    // The external PHY version keeps at most 15 characters, so the 20 after "PHY:" in the long row
    // are cut after "e".
    const Case cases[] = {
        {"5719-v1.46 PHY:1.2.3", "5719-v1.46 PHY:1.2.3", "1.2.3"},
        {"bc 1.0 phy 2.1", "bc 1.0 phy 2.1", "2.1"},
        {"phy 9.9 PHY:1.0", "phy 9.9 PHY:1.0", "1.0"},  // "PHY:" is looked for first
        {"bc 5.1.0", "bc 5.1.0", ""},
        {"PHY:0123456789abcdefghij", "PHY:0123456789abcdefghij", "0123456789abcde"},
        {"", "", ""},
    };
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw_version);
        eth0.ethtool.fw_version = c.fw_version;
        Record a(NewAdapter("eth0"));
        // This fill leaves no terminator, so the string comparison below relies on the library
        // writing one.
        std::memset(a->ext_phy_fw_ver, 'x', sizeof a->ext_phy_fw_ver);
        ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
        EXPECT_STREQ(a->firmware_ver_desc, c.firmware);
        EXPECT_STREQ(a->ext_phy_fw_ver, c.ext_phy);
        // Without a marker the whole array must be zero; an empty string followed by leftover x
        // characters would not pass.
        if (c.ext_phy[0] == '\0') {
            const char zero[sizeof a->ext_phy_fw_ver] = {};
            EXPECT_EQ(std::memcmp(a->ext_phy_fw_ver, zero, sizeof zero), 0);
        }
    }
}

TEST(DriverIdentity, NvramSizeIsTheDriversFigure) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac));
    // 0x80000 is 524288 bytes, or 512 KiB, and is expected in the record unchanged.
    eth0.ethtool.eedump_len = 0x80000;
    Record a(NewAdapter("eth0"));
    ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
    EXPECT_EQ(a->eedump_len, 0x80000u);
}

// Both ways to fail are covered, a refused request and a socket that cannot be opened. Each
// answers -1 and logs the system's own error text, and the refused request is checked to leave the
// record as it was.
TEST(DriverIdentity, AFailedRequestChangesNothing) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac, "3.37"));
    eth0.fail["ETHTOOL_GDRVINFO"] = EIO;
    LogCapture log;
    Record a(NewAdapter("eth0"));
    // The snapshot is compared as raw memory, so a change to any field is noticed, not just to
    // those named in this test.
    ADAPTER before = *a;
    EXPECT_EQ(EthtoolGetDrvInfo(a.get()), -1);
    EXPECT_EQ(std::memcmp(&before, a.get(), sizeof before), 0);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_INITIAL);
    EXPECT_TRUE(log.has("EthtoolGetDrvInfo: ioctl() eth0 ETHTOOL_GDRVINFO failed! 5, Input/output error "));
    EXPECT_EQ(m.open_descriptors(), 0);

    // The record is used again, but this time the call ends before a request can be sent.
    m.inject("socket", EMFILE);
    EXPECT_EQ(EthtoolGetDrvInfo(a.get()), -1);
    EXPECT_TRUE(log.has("EthtoolGetDrvInfo: socket() failed! Too many open files"));
    EXPECT_EQ(EthtoolGetDrvInfo(nullptr), -1);
}

// The name retry: a request refused with EOPNOTSUPP goes once more under "p" + name.
TEST(NameRetry, RefusedRequestGoesOnceMoreUnderThePName) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac, "3.37"));
    // With this setting the interface refuses its plain name and answers as peth0, which is why
    // the trace below holds two requests for one call.
    eth0.answers_on_p_name = true;
    Record a(NewAdapter("eth0"));
    ASSERT_EQ(EthtoolGetDrvInfo(a.get()), 0);
    EXPECT_STREQ(a->driver_name, "kr3");
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO peth0"}));
}

// The retry depends on the error code alone. The four codes in the loop leave a single request in
// the trace, whereas EOPNOTSUPP adds a second one for peth0.
TEST(NameRetry, OtherErrorsAreNotRetriedAndAFailedRetryIsLoggedWithItsName) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac, "3.37"));
    LogCapture log;
    for (int err : {EIO, ENODEV, EPERM, EINVAL}) {
        eth0.fail["ETHTOOL_GDRVINFO"] = err;
        m.clear_trace();
        Record a(NewAdapter("eth0"));
        EXPECT_LT(EthtoolGetDrvInfo(a.get()), 0);
        EXPECT_EQ(m.trace_of("ioctl"), (std::vector<std::string>{"ETHTOOL_GDRVINFO eth0"})) << err;
    }

    // Refused on the plain name by a driver that has no "p" name either: the retry finds no
    // device, and its failure is logged under the name it carried.
    eth0.fail["ETHTOOL_GDRVINFO"] = EOPNOTSUPP;
    // The requests of the loop are dropped so that the trace shows this one call.
    m.clear_trace();
    Record a(NewAdapter("eth0"));
    EXPECT_EQ(EthtoolGetDrvInfo(a.get()), -1);
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO peth0"}));
    // Error 19 is ENODEV, the result of the retry. The first refusal, 95 or EOPNOTSUPP, must not
    // be logged, as it is only the reason for trying again.
    EXPECT_TRUE(log.has("EthtoolGetDrvInfo: ioctl() peth0 ETHTOOL_GDRVINFO failed! 19 "));
    EXPECT_FALSE(log.has("ETHTOOL_GDRVINFO failed! 95"));
}

// The name field holds 16 bytes including the terminator. A 14-character name with "p" in front
// needs exactly 16 and is retried; a 15-character one would need 17 and stays at its first
// refusal.
TEST(NameRetry, NoRetryWhenPAndTheNameDoNotFitTheNameField) {
    sim::Machine m;
    const std::string fifteen = "enp129s0f1abcde";  // 15 characters: "p" + name needs 17 bytes
    const std::string fourteen = "enp129s0f1abcd";
    // Both interfaces would answer under their "p" name, so the length is the only thing that
    // separates the two outcomes.
    for (const std::string& name : {fifteen, fourteen}) {
        sim::Interface& i = m.net().add(sim::Kr3(name, kMac, "3.37"));
        i.answers_on_p_name = true;
    }
    Record fits(NewAdapter(fourteen.c_str()));
    EXPECT_EQ(EthtoolGetDrvInfo(fits.get()), 0);
    EXPECT_EQ(RequestsOn(m, fourteen).size(), 1u);
    EXPECT_EQ(RequestsOn(m, "p" + fourteen), (std::vector<std::string>{"ETHTOOL_GDRVINFO p" + fourteen}));

    m.clear_trace();
    Record full(NewAdapter(fifteen.c_str()));
    EXPECT_EQ(EthtoolGetDrvInfo(full.get()), -1);
    EXPECT_EQ(m.trace_of("ioctl"), (std::vector<std::string>{"ETHTOOL_GDRVINFO " + fifteen}));
    // A refusal that could not be retried leaves the record's family at its starting value, like
    // any other failed request.
    EXPECT_EQ(full->adapter.nic_type, NIC_TYPE_INITIAL);
}

TEST(NameRetry, TheHelperNamesTheBlockAndReportsTheRetry) {
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac, "3.37"));
    eth0.answers_on_p_name = true;
    UniqueFd sock = OpenRequestSocket();
    ASSERT_TRUE(sock.valid());
    ethtool_value link {};
    link.cmd = ETHTOOL_GLINK;
    struct ifreq ifr {};
    // The field is filled without a terminator to show that the helper writes the name itself and
    // does not depend on what the caller left there.
    std::memset(ifr.ifr_name, 'z', sizeof ifr.ifr_name);
    ifr.ifr_data = reinterpret_cast<char*>(&link);
    bool retried = false;
    EXPECT_EQ(IoctlNameRetry(sock.get(), SIOCETHTOOL, &ifr, "eth0", &retried), 0);
    EXPECT_TRUE(retried);
    EXPECT_STREQ(ifr.ifr_name, "peth0");
    EXPECT_EQ(link.data, 1u);

    // Interface requests never meet the refusal; the helper sends them once.
    retried = true;
    EXPECT_EQ(IoctlNameRetry(sock.get(), SIOCGIFMTU, &ifr, "eth0", &retried), 0);
    EXPECT_FALSE(retried);
    // The MTU shares its storage with the data pointer, so after this answer the block no longer
    // points at link.
    EXPECT_EQ(ifr.ifr_mtu, 1500);

    // A name longer than the field would be cut into another interface's name: not sent.
    m.clear_trace();
    EXPECT_EQ(IoctlNameRetry(sock.get(), SIOCGIFMTU, &ifr, "enp129s0f1abcdef", &retried), -1);
    // No request was sent, so this errno comes from the helper and not from the system call. The
    // 16 characters of the name would fill the field and leave no room for a terminator.
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(retried);
    EXPECT_TRUE(m.trace_of("ioctl").empty());
    // The flag argument may be left out. A null block or a null name is answered with -1.
    EXPECT_EQ(IoctlNameRetry(sock.get(), SIOCGIFMTU, nullptr, "eth0"), -1);
    EXPECT_EQ(IoctlNameRetry(sock.get(), SIOCGIFMTU, &ifr, nullptr), -1);
}

namespace {

// The settings that the driver reports for one case; the rest are the builder's defaults.
struct Settings {
    // 0x2F sets bits 0 to 3 and bit 5: 10 and 100 Mb/s in half and full duplex, and 1000 Mb/s in
    // full duplex.
    u32 supported = 0x2F;
    u32 advertising = 0x2F;
    u32 speed = 1000;
    u8 duplex = 1;
    u8 port = 0;
    u8 autoneg = 1;
};

// All six values are written each time, so nothing from an earlier case stays on the shared
// interface.
void Apply(sim::Interface& i, const Settings& s) {
    i.ethtool.supported = s.supported;
    i.ethtool.advertising = s.advertising;
    i.ethtool.speed = s.speed;
    i.ethtool.duplex = s.duplex;
    i.ethtool.port = s.port;
    i.ethtool.autoneg = s.autoneg;
}

// The tests change what the simulated driver reports and then look at the codes the library
// stores. Ask covers the plain case; a test that must preset a field in the record makes the same
// calls itself, because Ask creates the record and sends the requests in one step.
class LinkSettings : public ::testing::Test {
protected:
    // Asks the driver with the given settings; the record answers what the library made of them.
    Record Ask(const Settings& s) {
        Apply(eth0, s);
        Record a(NewAdapter("eth0"));
        // The answer 1 means that at least one of the requests succeeded.
        EXPECT_EQ(GetInfoFromEthtool(a.get()), 1);
        return a;
    }
    // The machine must be declared before the reference, since members are initialised in this
    // order and eth0 refers to an interface inside m.
    sim::Machine m;
    sim::Interface& eth0 = m.net().add(sim::Kr3("eth0", kMac, "3.37"));
};

}  // namespace

// A code other than 0 needs autonegotiation off and exactly one mode bit. Bit n then gives n + 3:
// 0x8 is bit 3 and gives 6, 0x20 is bit 5 and gives 8. The same 0x8 with autonegotiation on gives
// 0, as do several bits together and 0x1000, which has no code.
TEST_F(LinkSettings, AdvertisedSpeedCodes) {
    struct Case {
        u32 advertising;
        u8 autoneg;
        u32 speed_advert;
    };
    const Case cases[] = {
        {0x1, 0, 3},  {0x2, 0, 4},  {0x4, 0, 5},    {0x8, 0, 6}, {0x10, 0, 7},
        {0x20, 0, 8}, {0x2F, 0, 0}, {0x8, 1, 0},    {0x0, 0, 0}, {0x1000, 0, 0},
        {0x48, 0, 0},  // 100 full with the autonegotiation bit is two bits: no single mode
    };
    for (const Case& c : cases) {
        Settings s;
        s.advertising = c.advertising;
        s.autoneg = c.autoneg;
        Record a = Ask(s);
        EXPECT_EQ(a->speed_advert, c.speed_advert) << std::hex << c.advertising << " " << int(c.autoneg);
        EXPECT_EQ(a->autoneg, c.autoneg);
    }
}

// A known speed sets both a code and a figure in kilobits: 1000 Mb/s gives code 3 and 1000000. For
// other speeds, such as 2500 or the unknown value 0xFFFF, the code becomes 0 but the figure keeps
// its old value, so the code has to be checked before the figure is used.
TEST_F(LinkSettings, SpeedAndDuplexCodes) {
    struct Case {
        u32 speed;
        u32 line_speed;
        u32 kbps;  // 777 is the figure set before the request
    };
    const Case speeds[] = {{10, 1, 10000},     {100, 2, 100000}, {1000, 3, 1000000},
                           {10000, 5, 10000000}, {2500, 0, 777},   {0xFFFF, 0, 777},
                           {100000, 0, 777}};
    for (const Case& c : speeds) {
        Settings s;
        s.speed = c.speed;
        Apply(eth0, s);
        Record a(NewAdapter("eth0"));
        // The preset has to be in the record before the requests run, which is why this loop does
        // not use Ask.
        a->link_speed_kbps = 777;
        ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
        EXPECT_EQ(a->line_speed, c.line_speed) << c.speed;
        EXPECT_EQ(a->link_speed_kbps, c.kbps) << c.speed;
    }
    // Half duplex, 0, becomes 1 and full duplex, 1, becomes 2. Other values become 0, so 0 stands
    // for unknown and not for half.
    const std::pair<u8, u32> duplexes[] = {{0, 1}, {1, 2}, {0xFF, 0}, {2, 0}};
    for (auto [duplex, code] : duplexes) {
        Settings s;
        s.duplex = duplex;
        EXPECT_EQ(Ask(s)->duplex_mode, code) << int(duplex);
    }
}

// The port decides the media type, with one exception: a twisted-pair port, 0, whose supported
// mask has the fibre bit 0x400 is reported as fibre. So 0x2F gives 1 and 0x42F gives 4, the same
// code as port 3. Ports without a code give -1.
TEST_F(LinkSettings, MediaTypeFromThePort) {
    struct Case {
        u8 port;
        u32 supported;
        i32 media;
    };
    const Case cases[] = {
        {0, 0x2F, 1},  {0, 0x42F, 4}, {1, 0x2F, 3},   {3, 0x2F, 4},
        {4, 0x2F, 2},  {2, 0x2F, -1}, {0xEF, 0x2F, -1}, {5, 0x2F, -1},
    };
    for (const Case& c : cases) {
        Settings s;
        s.port = c.port;
        s.supported = c.supported;
        EXPECT_EQ(Ask(s)->media_type, c.media) << int(c.port) << " " << std::hex << c.supported;
    }
}

// The result is in bits per second and follows the fastest mode in the mask: 0x100F holds 10 and
// 100 Mb/s modes plus bit 12 for 10 Gb/s, and gives 10000000000. A mask without a speed bit, such
// as 0x0 or the fibre bit 0x400 alone, leaves the earlier figure in place.
TEST_F(LinkSettings, HighestSupportedSpeed) {
    struct Case {
        u32 supported;
        u64 max_speed;  // 5 is the figure set before the request
    };
    const Case cases[] = {
        {0x1, 10000000ull},           {0x2, 10000000ull},    {0xC, 100000000ull},
        {0x4, 100000000ull},          {0x20, 1000000000ull}, {0x2F, 1000000000ull},
        {0x100F, 10000000000ull},     {0x1000, 10000000000ull}, {0x0, 5},
        {0x400, 5},
    };
    for (const Case& c : cases) {
        Settings s;
        s.supported = c.supported;
        Apply(eth0, s);
        Record a(NewAdapter("eth0"));
        a->max_speed = 5;
        ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
        EXPECT_EQ(a->max_speed, c.max_speed) << std::hex << c.supported;
    }
}

// Flow control is a set of bits: receive pause is 0x1, transmit pause 0x2 and autonegotiation
// 0x80000000, so all three give 0x80000003.
TEST_F(LinkSettings, PhyAddressLinkAndFlowControl) {
    eth0.ethtool.phy_address = 3;
    struct Case {
        bool autoneg, rx, tx;
        u32 flow;
    };
    const Case cases[] = {{true, true, true, 0x80000003u}, {false, true, false, 0x1},
                          {false, false, true, 0x2},       {true, false, false, 0x80000000u},
                          {false, false, false, 0}};
    for (const Case& c : cases) {
        eth0.ethtool.pause_autoneg = c.autoneg;
        eth0.ethtool.rx_pause = c.rx;
        eth0.ethtool.tx_pause = c.tx;
        Record a(NewAdapter("eth0"));
        // The preset has every bit set except those three, so a call that merged its result into
        // the old value would fail.
        a->flow_control = 0x7FFFFFFC;
        ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
        EXPECT_EQ(a->flow_control, c.flow);
        EXPECT_EQ(a->phy_addr, 3u);
    }
    for (bool up : {true, false}) {
        eth0.ethtool.link_up = up;
        Record a(NewAdapter("eth0"));
        ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
        // Link up is stored as 4 and link down as 5. A link that was never asked about stays 0, as
        // the test of the old kr3 shows.
        EXPECT_EQ(a->link_status, up ? 4u : 5u);
    }
}

// The driver information comes before the link request because its name and version decide whether
// the link may be asked for at all. It opens its own socket in EthtoolGetDrvInfo, and the other
// three requests share one, which makes two.
TEST_F(LinkSettings, RequestsInOrderOnOneSocketPlusTheDriverInformationSocket) {
    Record a(NewAdapter("eth0"));
    ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GSET eth0", "ETHTOOL_GDRVINFO eth0",
                                        "ETHTOOL_GLINK eth0", "ETHTOOL_GPAUSEPARAM eth0"}));
    EXPECT_EQ(m.trace_of("socket").size(), 2u);
    EXPECT_EQ(m.open_descriptors(), 0);
    EXPECT_EQ(a->adapter.nic_type, NIC_TYPE_8311);
}

// The name that worked is not remembered: each of the four requests tries eth0 first and then
// peth0, which makes eight in all.
TEST_F(LinkSettings, EveryRequestIsRetriedUnderThePName) {
    eth0.answers_on_p_name = true;
    Record a(NewAdapter("eth0"));
    ASSERT_EQ(GetInfoFromEthtool(a.get()), 1);
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GSET eth0", "ETHTOOL_GSET peth0",
                                        "ETHTOOL_GDRVINFO eth0", "ETHTOOL_GDRVINFO peth0",
                                        "ETHTOOL_GLINK eth0", "ETHTOOL_GLINK peth0",
                                        "ETHTOOL_GPAUSEPARAM eth0", "ETHTOOL_GPAUSEPARAM peth0"}));
    EXPECT_STREQ(a->driver_name, "kr3");
    EXPECT_EQ(a->line_speed, 3u);
}

// One successful request is enough for the answer 1. With all four refused the answer is 0 and the
// record stays byte for byte as it was.
TEST_F(LinkSettings, AnswerIsZeroOnlyWhenEveryRequestFailed) {
    LogCapture log;
    for (const char* r : {"ETHTOOL_GSET", "ETHTOOL_GDRVINFO", "ETHTOOL_GLINK", "ETHTOOL_GPAUSEPARAM"}) {
        eth0.fail[r] = EIO;
    }
    Record a(NewAdapter("eth0"));
    ADAPTER before = *a;
    EXPECT_EQ(GetInfoFromEthtool(a.get()), 0);
    EXPECT_EQ(std::memcmp(&before, a.get(), sizeof before), 0);
    // The driver-information request is missing from this list because EthtoolGetDrvInfo logs its
    // failure in its own words.
    for (const char* r : {"ETHTOOL_GSET", "ETHTOOL_GLINK", "ETHTOOL_GPAUSEPARAM"}) {
        EXPECT_TRUE(log.has(std::string("GetInfoFromEthtool() ioctl() eth0 ") + r +
                            " failed! 5, Input/output error "))
            << r;
    }

    eth0.fail.erase("ETHTOOL_GPAUSEPARAM");  // the pause request alone succeeds
    Record b(NewAdapter("eth0"));
    EXPECT_EQ(GetInfoFromEthtool(b.get()), 1);
    EXPECT_EQ(b->flow_control, 0x80000003u);
    // Speed and media come from the settings request, which still fails, so these are the values
    // of a record that has no settings: 0 and -1.
    EXPECT_EQ(b->line_speed, 0u);
    EXPECT_EQ(b->media_type, -1);

    // Without a socket the answer is 0 even though the pause request would now succeed, since
    // nothing can be sent.
    m.inject("socket", ENFILE);
    EXPECT_EQ(GetInfoFromEthtool(b.get()), 0);
    EXPECT_TRUE(log.has("GetInfoFromEthtool() socket() failed! Too many open files in system"));
    EXPECT_EQ(GetInfoFromEthtool(nullptr), 0);
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(LinkSettings, TheOldKr3WithoutLinkRequestIsNotAsked) {
    eth0.ethtool.version = "0.97";
    // With these two refused, the driver information is the one request that succeeds, and it
    // alone carries the answer 1.
    eth0.fail["ETHTOOL_GSET"] = EIO;
    eth0.fail["ETHTOOL_GPAUSEPARAM"] = EIO;
    Record a(NewAdapter("eth0"));
    EXPECT_EQ(GetInfoFromEthtool(a.get()), 1);  // the skipped link request is not a failure
    EXPECT_EQ(m.trace_of("ioctl"),
              (std::vector<std::string>{"ETHTOOL_GSET eth0", "ETHTOOL_GDRVINFO eth0",
                                        "ETHTOOL_GPAUSEPARAM eth0"}));
    EXPECT_EQ(a->link_status, 0u);
}

// Both texts are compared exactly and not as numbers, so "0.970", "0.97.1" and " 0.97" are
// allowed, as is the driver name "kr3 " with its trailing space. Empty texts are allowed too; a
// null record is refused.
TEST(CanGetEthtoolLink, RefusesOnlyKr3AtExactly097) {
    struct Case {
        const char* driver;
        const char* version;
        int allowed;
    };
    const Case cases[] = {{"kr3", "0.97", 0},    {"kr3", "0.97.1", 1}, {"kr3", "0.970", 1},
                          {"kr3", " 0.97", 1},   {"kr3", "3.37", 1},   {"vtc8311", "0.97", 1},
                          {"kr3 ", "0.97", 1},   {"", "", 1}};
    for (const Case& c : cases) {
        // The two fields are written directly, since the check reads the record and needs no
        // simulated interface.
        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", c.driver);
        std::snprintf(a->adapter.driver_version, sizeof a->adapter.driver_version, "%s", c.version);
        // This check does not end the test when it fails, so the record is still freed on the next
        // line.
        EXPECT_EQ(CanGetEthtoolLink(a), c.allowed) << c.driver << " " << c.version;
        FreeAdapter(a);
    }
    EXPECT_EQ(CanGetEthtoolLink(nullptr), 0);
}
