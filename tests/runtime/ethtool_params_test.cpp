// The nine driver parameters: what each setter refuses, the requests it sends with their blocks
// and the line it stores, the driver refusing, the getters answering from the file, and the
// "p"+name retry of every ethtool request.
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/ethtool_params.h"
#include "sim/chip.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace {

using Strings = std::vector<std::string>;

// The directory name is the adapter's permanent address as Bench writes it, so this path and that
// address must change together or Stored() finds no file.
constexpr const char* kAdv = "/opt/Vantrel/tarvilnx/001018AABBCC/advParam";

// A machine with one kr3 interface and the adapter record of it, of the family asked for.
struct Bench {
    // The permanent address is the interface's own address in capitals without colons. The tests
    // reach the parameter file through that text, not through the name eth0.
    explicit Bench(u32 family = NIC_TYPE_8311) {
        eth0 = &machine.net().add(sim::Kr3("eth0", "00:10:18:aa:bb:cc"));
        std::snprintf(adapter->adapter.permanent_mac_addr,
                      sizeof adapter->adapter.permanent_mac_addr, "001018AABBCC");
        // The family decides which SpeedDuplex codes are taken and which set of moderation values
        // is sent, so it has to be in place before the first Set.
        adapter->adapter.nic_type = family;
    }
    // A missing file reads as the empty text, so comparing with "" covers the case where nothing
    // has ever been written.
    std::string Stored() const { return machine.exists(kAdv) ? machine.read_file(kAdv) : ""; }
    // Every attempt is listed here, reads and refused requests included, in the order they were
    // made.
    Strings Requests() const { return machine.trace_of("ioctl"); }
    // Only sets that reached the simulated driver show here, with the values they carried. A
    // request failed through the fail map leaves no line, while a ring size above the maximum does
    // leave one although the driver then refuses it.
    Strings Sets() const { return machine.trace_of("ethtool"); }
    // Results seen below: 0 for done, 16 for refused before storing, 201 for stored but not
    // applied by the driver, and -1 for an unknown key or a family without moderation values.
    int Set(const char* key, const char* value) {
        return SetCurrentVal(adapter.get(), key, value);
    }
    // The getter's text, or "error <result>".
    std::string Get(const char* key) {
        char value[64] = {};
        u32 len = sizeof value;
        const int ret = GetCurrentVal(adapter.get(), key, value, &len);
        return ret < 0 ? "error " + std::to_string(ret) : value;
    }

    // The machine is declared before the adapter record, so it is built first and destroyed last.
    // The eth0 pointer refers to an interface held by the machine and must not outlive it.
    sim::Machine machine;
    sim::Interface* eth0 = nullptr;
    support::AdapterPtr adapter{MakeAdapter({"eth0", 1})};
};

// Builds a request line as Requests() shows it: "GSET" gives "ETHTOOL_GSET eth0".
std::string Ethtool(const char* name) { return std::string("ETHTOOL_") + name + " eth0"; }

TEST(ParamSetters, RefuseWhatTheKeyDoesNotTakeWithoutStoringOrSending) {
    struct Case {
        const char* key;
        const char* value;
        u32 family;
    };
    // Signs, blanks and trailing letters are refused, and so are numbers beyond 32 bits, which
    // must not be cut down to a legal value: 4294967302 is 2^32 + 6, and 6 is a valid SpeedDuplex
    // code. JumboPacket is more than a range check, since 1600 is refused although 1500 and 9000
    // are taken.
    const Case refused[] = {
        {"FlowControl", "+1", NIC_TYPE_8311},
        {"FlowControl", " 1", NIC_TYPE_8311},
        {"FlowControl", "-1", NIC_TYPE_8311},
        {"FlowControl", "1a", NIC_TYPE_8311},
        {"FlowControl", "8", NIC_TYPE_8311},
        {"FlowControl", "4294967300", NIC_TYPE_8311},  // would be 4 in 32 bits
        {"InterruptModeration", "2", NIC_TYPE_8311},
        {"JumboPacket", "1600", NIC_TYPE_8311},
        {"JumboPacket", "1000", NIC_TYPE_8311},
        {"JumboPacket", "9500", NIC_TYPE_8311},
        {"JumboPacket", "4294968796", NIC_TYPE_8311},  // 1500 in 32 bits
        {"SpeedDuplex", "4", NIC_TYPE_8311},
        {"SpeedDuplex", "5", NIC_TYPE_8311},
        {"SpeedDuplex", "12", NIC_TYPE_8311},
        {"SpeedDuplex", "12", NIC_TYPE_8364},
        {"SpeedDuplex", "7", NIC_TYPE_83620},
        {"SpeedDuplex", "4294967302", NIC_TYPE_83620},
        {"ReceiveBuffer", "4294967297", NIC_TYPE_8311},
        {"TransmitBuffer", "99999999999999999999999", NIC_TYPE_8311},
        {"WakeUpCapability", "2", NIC_TYPE_8311},
        {"ChecksumOffload", "4", NIC_TYPE_8311},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.value + "' family " + std::to_string(c.family));
        // A new machine for each row keeps an earlier row's file or requests from hiding a wrong
        // store or send.
        Bench b(c.family);
        // All three checks belong together: a refused value must give 16, leave the file alone and
        // not even read from the driver.
        EXPECT_EQ(b.Set(c.key, c.value), 16);
        EXPECT_EQ(b.Stored(), "");
        EXPECT_EQ(b.Requests(), Strings{});
    }

    struct Accepted {
        const char* key;
        const char* value;
        u32 family;
        const char* stored;
    };
    // The text is stored as given, not as the number it stands for, so 007 keeps its zeros and the
    // empty text leaves nothing after the equals sign. Codes 4 and 5, refused for NIC_TYPE_8311
    // above, are taken for NIC_TYPE_8364.
    const Accepted accepted[] = {
        {"FlowControl", "007", NIC_TYPE_8311, "FlowControl=007\n"},
        {"ReceiveBuffer", "", NIC_TYPE_8311, "ReceiveBuffer=\n"},
        {"JumboPacket", "9000", NIC_TYPE_8311, "JumboPacket=9000\n"},
        {"JumboPacket", "1500", NIC_TYPE_8311, "JumboPacket=1500\n"},
        {"SpeedDuplex", "4", NIC_TYPE_8364, "SpeedDuplex=4\n"},
        {"SpeedDuplex", "5", NIC_TYPE_8364, "SpeedDuplex=5\n"},
        {"SpeedDuplex", "12", NIC_TYPE_83620, "SpeedDuplex=12\n"},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.value + "'");
        Bench b(c.family);
        // Just 16 is ruled out, because this table is about the value check. Whether the driver
        // then accepts the request, giving 0 or 201, is left to the next test.
        EXPECT_NE(b.Set(c.key, c.value), 16);
        EXPECT_EQ(b.Stored(), c.stored);
        EXPECT_FALSE(b.Requests().empty());
    }
    Bench b;
    ASSERT_EQ(b.Set("FlowControl", "007"), 0);
    EXPECT_EQ(b.Sets(), Strings{"SPAUSEPARAM eth0 autoneg 0 rx 0 tx 0"}) << "007 is 7";
    ASSERT_EQ(b.Set("ReceiveBuffer", ""), 0);
    EXPECT_EQ(b.eth0->ethtool.rx_pending, 0u) << "the empty text is a ring of 0";
}

TEST(ParamSetters, SendTheirRequestsInOrderAndStoreTheLine) {
    struct Case {
        const char* name;
        u32 family;
        const char* key;
        const char* value;
        // Changes the interface before the setter runs, so that a row can start from settings
        // other than the defaults.
        std::function<void(sim::Interface&)> setup;
        // The full list of requests in order, reads first. An extra, missing or swapped request
        // fails the row.
        Strings requests;
        Strings sets;
        int result;
        std::function<void(const sim::Interface&)> check;
    };
    auto no_setup = [](sim::Interface&) {};
    auto no_check = [](const sim::Interface&) {};
    // Fills nine fields with 7 so that a field the setter leaves alone still shows 7 in the sent
    // line. With moderation off for NIC_TYPE_83620 the line is rx 1/7 and tx 1/7: only the two
    // delays were written and the frame counts came from the read.
    auto sevens = [](sim::Interface& i) {
        auto& c = i.ethtool.coalesce;
        c = {};
        c.rx_coalesce_usecs = c.rx_max_coalesced_frames = c.rx_coalesce_usecs_irq =
            c.rx_max_coalesced_frames_irq = c.tx_coalesce_usecs = c.tx_max_coalesced_frames =
                c.tx_coalesce_usecs_irq = c.tx_max_coalesced_frames_irq =
                    c.stats_block_coalesce_usecs = 7;
        // A different number in a field outside the sent line shows that the whole block is read,
        // changed and written back, not built from zero.
        c.rate_sample_interval = 9;
    };
    // The read has to come first, since the set carries back the fields the setter does not touch.
    const Strings coalesce = {Ethtool("GCOALESCE"), Ethtool("SCOALESCE")};
    // Both checksum states are read before any change. When they already match the wanted value
    // these two reads are all that is sent.
    const Strings offloads = {Ethtool("GRXCSUM"), Ethtool("GTXCSUM")};
    // Each pair in a SCOALESCE line is delay/frames. For NIC_TYPE_8311 the start value 7/7 becomes
    // rx 20/5, while the irq pair becomes 7/5 because only its frame count is part of that
    // family's set. The row for a family without a set expects -1 and no request, yet its line is
    // still stored.
    const Case cases[] = {
        {"forced pause", NIC_TYPE_8311, "FlowControl", "4", no_setup,
         {Ethtool("GPAUSEPARAM"), Ethtool("SPAUSEPARAM")},
         {"SPAUSEPARAM eth0 autoneg 0 rx 1 tx 1"}, 0,
         [](const sim::Interface& i) { EXPECT_FALSE(i.ethtool.pause_autoneg); }},
        {"moderation on, family 2", NIC_TYPE_8311, "InterruptModeration", "1", sevens, coalesce,
         {"SCOALESCE eth0 rx 20/5 irq 7/5 tx 72/53 irq 7/5 stats 7"}, 0,
         [](const sim::Interface& i) {
             EXPECT_EQ(i.ethtool.coalesce.rate_sample_interval, 9u) << "the rest as read";
         }},
        {"moderation on, family 4", NIC_TYPE_8364, "InterruptModeration", "1", sevens, coalesce,
         {"SCOALESCE eth0 rx 18/12 irq 18/2 tx 80/20 irq 18/2 stats 999936"}, 0, no_check},
        {"moderation on, family 5", NIC_TYPE_83620, "InterruptModeration", "1", sevens, coalesce,
         {"SCOALESCE eth0 rx 24/0 irq 0/0 tx 48/0 irq 0/0 stats 0"}, 0, no_check},
        {"moderation off, family 2", NIC_TYPE_8311, "InterruptModeration", "0", sevens, coalesce,
         {"SCOALESCE eth0 rx 0/1 irq 0/1 tx 0/1 irq 0/1 stats 7"}, 0, no_check},
        {"moderation off, family 4", NIC_TYPE_8364, "InterruptModeration", "0", sevens, coalesce,
         {"SCOALESCE eth0 rx 0/1 irq 0/1 tx 0/1 irq 0/1 stats 7"}, 0, no_check},
        {"moderation off, family 5", NIC_TYPE_83620, "InterruptModeration", "0", sevens, coalesce,
         {"SCOALESCE eth0 rx 1/7 irq 7/7 tx 1/7 irq 7/7 stats 7"}, 0, no_check},
        {"moderation on a family without a set", NIC_TYPE_UNSUPPORTED, "InterruptModeration",
         "1", no_setup, {}, {}, -1, no_check},
        {"MTU", NIC_TYPE_8311, "JumboPacket", "9000", no_setup, {"SIOCSIFMTU eth0"}, {}, 0,
         [](const sim::Interface& i) { EXPECT_EQ(i.mtu, 9000u); }},
        {"forced 10 half", NIC_TYPE_8311, "SpeedDuplex", "0", no_setup,
         {Ethtool("GSET"), Ethtool("SSET")},
         {"SSET eth0 autoneg 0 speed 10 duplex 0 advertising 0x2f"}, 0,
         [](const sim::Interface& i) { EXPECT_EQ(i.ethtool.speed, 10u); }},
        {"forced 1000 full, family 4", NIC_TYPE_8364, "SpeedDuplex", "5",
         [](sim::Interface& i) { i.ethtool.speed = 100; },
         {Ethtool("GSET"), Ethtool("SSET")},
         {"SSET eth0 autoneg 0 speed 1000 duplex 1 advertising 0x2f"}, 0,
         [](const sim::Interface& i) { EXPECT_EQ(i.ethtool.speed, 1000u); }},
        {"forced 1000 full while the link is down", NIC_TYPE_8364, "SpeedDuplex", "5",
         [](sim::Interface& i) { i.ethtool.link_up = false; },
         {Ethtool("GSET"), Ethtool("SSET")},
         {"SSET eth0 autoneg 0 speed 1000 duplex 1 advertising 0x2f"}, 0, no_check},
        {"autonegotiation adds the supported modes", NIC_TYPE_8311, "SpeedDuplex", "6",
         [](sim::Interface& i) {
             // The wanted modes are added to the old advertising value: 0x8 combined with 0x20EF
             // would be 0x20EF, but 0xef is sent, so the pause bit 0x2000 is not taken over.
             i.ethtool.supported = 0x20EF;  // 10, 100 half and full, 1000 full, autoneg, TP, pause
             i.ethtool.advertising = 0x8;
             i.ethtool.autoneg = 0;
             // The request repeats this speed as read. The change to 1000 seen afterwards comes
             // from the simulated link negotiating, not from the value sent.
             i.ethtool.speed = 100;
         },
         {Ethtool("GSET"), Ethtool("SSET")},
         {"SSET eth0 autoneg 1 speed 100 duplex 1 advertising 0xef"}, 0,
         [](const sim::Interface& i) {
             EXPECT_EQ(i.ethtool.speed, 1000u) << "the link came up at the best mode";
         }},
        {"receive ring", NIC_TYPE_8311, "ReceiveBuffer", "100", no_setup,
         {Ethtool("GRINGPARAM"), Ethtool("SRINGPARAM")}, {"SRINGPARAM eth0 rx 100 tx 511"}, 0,
         [](const sim::Interface& i) { EXPECT_EQ(i.ethtool.rx_pending, 100u); }},
        {"transmit ring", NIC_TYPE_8311, "TransmitBuffer", "300", no_setup,
         {Ethtool("GRINGPARAM"), Ethtool("SRINGPARAM")}, {"SRINGPARAM eth0 rx 200 tx 300"}, 0,
         no_check},
        {"ring above the maximum", NIC_TYPE_8311, "ReceiveBuffer", "600", no_setup,
         {Ethtool("GRINGPARAM"), Ethtool("SRINGPARAM")}, {"SRINGPARAM eth0 rx 600 tx 511"}, 201,
         [](const sim::Interface& i) { EXPECT_EQ(i.ethtool.rx_pending, 200u); }},
        {"magic packet on, other options and the password kept", NIC_TYPE_8311,
         "WakeUpCapability", "1",
         [](sim::Interface& i) {
             // Bits 0x2 and 0x20 are unicast and magic packet wake-up. Turning magic packet on
             // gives 0x2 | 0x20 = 0x22, so the option that was already set survives.
             i.ethtool.wol_supported = 0x22;
             i.ethtool.wol_opts = 0x2;
             // A password that is not zero makes it visible if the setter sends a block without
             // copying the one it read.
             i.ethtool.sopass = {1, 2, 3, 4, 5, 6};
         },
         {Ethtool("GWOL"), Ethtool("SWOL")}, {"SWOL eth0 wolopts 0x22"}, 0,
         [](const sim::Interface& i) {
             EXPECT_EQ(i.ethtool.sopass, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
         }},
        {"magic packet off", NIC_TYPE_8311, "WakeUpCapability", "0",
         [](sim::Interface& i) {
             i.ethtool.wol_supported = 0x22;
             // Clearing just 0x20 from 0x22 leaves 0x2, so switching magic packet off must not
             // switch off the other wake-up option.
             i.ethtool.wol_opts = 0x22;
         },
         {Ethtool("GWOL"), Ethtool("SWOL")}, {"SWOL eth0 wolopts 0x2"}, 0, no_check},
        {"checksums 3 to 1: only the receive change", NIC_TYPE_8311, "ChecksumOffload", "1",
         no_setup, {Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("SRXCSUM")},
         {"SRXCSUM eth0 0"}, 0,
         [](const sim::Interface& i) { EXPECT_TRUE(i.ethtool.tso()); }},
        {"checksums already as wanted", NIC_TYPE_8311, "ChecksumOffload", "3", no_setup, offloads,
         {}, 0, no_check},
        {"checksums off drop what needs them", NIC_TYPE_8311, "ChecksumOffload", "0", no_setup,
         {Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("SRXCSUM"), Ethtool("STXCSUM")},
         {"SRXCSUM eth0 0", "STXCSUM eth0 0"}, 0,
         [](const sim::Interface& i) {
             // No SSG or STSO request is in this row's list. Scatter-gather and segmentation
             // offload go off as a consequence of losing transmit checksums.
             EXPECT_FALSE(i.ethtool.sg());
             EXPECT_FALSE(i.ethtool.tso());
         }},
        {"segmentation offload switches its needs on first", NIC_TYPE_8311, "TcpSegOffload", "1",
         [](sim::Interface& i) {
             // With both needs off, three reads are followed by three sets. Transmit checksums
             // come first, then scatter-gather, then segmentation offload itself, each resting on
             // the one before.
             i.ethtool.want_tx_csum = false;
             i.ethtool.want_sg = false;
         },
         {Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("GSG"), Ethtool("STXCSUM"),
          Ethtool("SSG"), Ethtool("STSO")},
         {"STXCSUM eth0 1", "SSG eth0 1", "STSO eth0 1"}, 0,
         [](const sim::Interface& i) { EXPECT_TRUE(i.ethtool.tso()); }},
        {"and so for 0", NIC_TYPE_8311, "TcpSegOffload", "0",
         [](sim::Interface& i) {
             // The same preparation runs when the wanted value is 0, so the call ends with
             // transmit checksums and scatter-gather on and only segmentation offload off.
             i.ethtool.want_tx_csum = false;
             i.ethtool.want_sg = false;
         },
         {Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("GSG"), Ethtool("STXCSUM"),
          Ethtool("SSG"), Ethtool("STSO")},
         {"STXCSUM eth0 1", "SSG eth0 1", "STSO eth0 0"}, 0,
         [](const sim::Interface& i) {
             EXPECT_TRUE(i.ethtool.sg());
             EXPECT_FALSE(i.ethtool.tso());
         }},
        {"segmentation offload with its needs on", NIC_TYPE_8311, "TcpSegOffload", "0", no_setup,
         {Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("GSG"), Ethtool("STSO")},
         {"STSO eth0 0"}, 0, no_check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.family);
        c.setup(*b.eth0);
        // Comes after the setup so that what is published reflects the row's changes to the
        // interface.
        b.machine.net().publish();
        EXPECT_EQ(b.Set(c.key, c.value), c.result);
        EXPECT_EQ(b.Requests(), c.requests);
        EXPECT_EQ(b.Sets(), c.sets);
        // The line is expected on every row, also where the result is 201 or -1. The ring of 600
        // stays in the file although the driver still holds 200.
        EXPECT_EQ(b.Stored(), std::string(c.key) + "=" + c.value + "\n");
        c.check(*b.eth0);
    }
}

TEST(ParamSetters, FlowControlValuesMapToPauseSettingsBothWays) {
    // Each bit of the value switches one thing off: 1 is receive pause, 2 is transmit pause and 4
    // is autonegotiation. So 5 is 4 + 1 and gives autoneg 0, rx 0, tx 1.
    const struct {
        const char* value;
        const char* sent;
    } cases[] = {
        {"0", "autoneg 1 rx 1 tx 1"}, {"1", "autoneg 1 rx 0 tx 1"}, {"2", "autoneg 1 rx 1 tx 0"},
        {"3", "autoneg 1 rx 0 tx 0"}, {"4", "autoneg 0 rx 1 tx 1"}, {"5", "autoneg 0 rx 0 tx 1"},
        {"6", "autoneg 0 rx 1 tx 0"}, {"7", "autoneg 0 rx 0 tx 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bench b;
        ASSERT_EQ(b.Set("FlowControl", c.value), 0);
        EXPECT_EQ(b.Sets(), Strings{std::string("SPAUSEPARAM eth0 ") + c.sent});
        // Without removing the file the getter would answer with the line just stored, and the way
        // back from pause settings to a value would not be exercised.
        b.machine.remove(kAdv);
        EXPECT_EQ(b.Get("FlowControl"), c.value) << "the driver's settings read back";
    }
}

TEST(ParamSetters, ADriverThatRefusesLeavesTheValueStoredWith201) {
    Bench b;
    // The fail map is keyed by request name and gives the errno the driver answers with, until the
    // entry is cleared.
    b.eth0->fail["ETHTOOL_SPAUSEPARAM"] = EIO;
    EXPECT_EQ(b.Set("FlowControl", "4"), 201);
    // Drops the setter's requests so that the empty list below speaks for the getter alone.
    b.machine.clear_trace();
    EXPECT_EQ(b.Get("FlowControl"), "4");
    EXPECT_EQ(b.Requests(), Strings{}) << "the file answers";

    // The set is built from what the read returns, so a failed read also ends in 201, and by then
    // the line has been stored.
    b.eth0->fail["ETHTOOL_GSET"] = EIO;
    EXPECT_EQ(b.Set("SpeedDuplex", "3"), 201) << "the read before the set failed";
    // A second key is added after the first, and the FlowControl line is kept as it was.
    EXPECT_EQ(b.Stored(), "FlowControl=4\nSpeedDuplex=3\n");
    b.eth0->fail.clear();

    // Without privilege the MTU and ring changes are refused by the system, and this too is
    // reported as 201 with the MTU left at 1500.
    b.machine.hardware().set_privileged(false);
    EXPECT_EQ(b.Set("JumboPacket", "9000"), 201);
    EXPECT_EQ(b.eth0->mtu, 1500u);
    EXPECT_EQ(b.Set("TransmitBuffer", "100"), 201);
    b.machine.inject("socket", EMFILE);
    EXPECT_EQ(b.Set("JumboPacket", "2000"), 201) << "no socket for the MTU";
}

TEST(ParamSetters, AFailedTransmitChangeUndoesTheReceiveChange) {
    Bench b;
    // Both directions start off, so the value 3 needs two changes and the second one can fail
    // after the first has worked.
    b.eth0->ethtool.want_rx_csum = false;
    b.eth0->ethtool.want_tx_csum = false;
    b.eth0->fail["ETHTOOL_STXCSUM"] = EIO;
    LogCapture log;
    EXPECT_EQ(b.Set("ChecksumOffload", "3"), 201);
    // The last SRXCSUM is the undo: receive checksums go on, the transmit change fails, and
    // receive goes back to 0. The two directions therefore end as they started.
    EXPECT_EQ(b.Requests(), (Strings{Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("SRXCSUM"),
                                     Ethtool("STXCSUM"), Ethtool("SRXCSUM")}));
    // The refused STXCSUM is in the request list but not here, which leaves just the change and
    // its reversal.
    EXPECT_EQ(b.Sets(), (Strings{"SRXCSUM eth0 1", "SRXCSUM eth0 0"}));
    EXPECT_FALSE(b.eth0->ethtool.rx_csum());
    EXPECT_TRUE(log.has("failed to set tx_chksum = 0x1"));
    // The undo covers the driver only. The file keeps the value that was asked for.
    EXPECT_EQ(b.Stored(), "ChecksumOffload=3\n");

    b.eth0->fail.clear();
    // Receive is off again after the undo, so the value 2, receive without transmit, needs this
    // one change, and it fails at the first set.
    b.eth0->fail["ETHTOOL_SRXCSUM"] = EIO;
    EXPECT_EQ(b.Set("ChecksumOffload", "2"), 201);
    EXPECT_TRUE(log.has("failed to set rx_chksum = 0x1"));
}

TEST(ParamSetters, SegmentationOffloadFailsBeforeStoringWhenItsNeedsCannotBeMet) {
    // TcpSegOffload prepares its needs before it stores anything, so a failure there gives 16 and
    // no line, not the 201 of a driver that refuses later. GRXCSUM counts as well, because both
    // checksum states are read together.
    for (const char* failing : {"ETHTOOL_GRXCSUM", "ETHTOOL_GSG", "ETHTOOL_STXCSUM", "ETHTOOL_SSG"}) {
        SCOPED_TRACE(failing);
        Bench b;
        // Both needs must be off here, otherwise STXCSUM and SSG would not be sent and their
        // failures would not occur.
        b.eth0->ethtool.want_tx_csum = false;
        b.eth0->ethtool.want_sg = false;
        b.eth0->fail[failing] = EIO;
        EXPECT_EQ(b.Set("TcpSegOffload", "1"), 16);
        EXPECT_EQ(b.Stored(), "");
    }
    Bench b;
    // That is why this value is missing from the table of refused values, which expects no
    // requests at all. The needs are already on here, so three reads are sent and no set.
    EXPECT_EQ(b.Set("TcpSegOffload", "2"), 16) << "checked after the needs";
    EXPECT_EQ(b.Requests(), (Strings{Ethtool("GRXCSUM"), Ethtool("GTXCSUM"), Ethtool("GSG")}));
}

TEST(ParamSetters, SpeedScalingSendsThePercentageOfTheCurrentSpeed) {
    // The new speed is current speed times percentage divided by 100, with the fraction dropped.
    // For the third row 65535 * 65535 / 100 is 42948362, and its low 16 bits are 42948362 - 655 *
    // 65536 = 22282.
    const struct {
        u32 speed;
        u16 percent;
        const char* sent;
    } cases[] = {
        {10000, 25, "speed 2500"},
        {1000, 33, "speed 330"},
        {65535, 65535, "speed 22282"},  // 42948362 kept in the 16-bit field
        {100, 0, "speed 0"},
    };
    for (const auto& c : cases) {
        // The rows check the block that was sent and leave the result aside, since numbers such as
        // 330 are not ordinary link speeds.
        SCOPED_TRACE(c.sent);
        Bench b;
        // Adds the 10000 and 2500 modes to what the interface supports. The advertising value sent
        // stays 0x2f.
        b.eth0->ethtool.supported |= SUPPORTED_10000baseT_Full | SUPPORTED_2500baseX_Full;
        b.eth0->ethtool.speed = c.speed;
        b.eth0->ethtool.autoneg = 0;
        (void)EthtoolSetSpeedWithBW(b.adapter.get(), c.percent);
        EXPECT_EQ(b.Sets(), Strings{std::string("SSET eth0 autoneg 0 ") + c.sent +
                                    " duplex 1 advertising 0x2f"});
        EXPECT_EQ(b.Stored(), "") << "nothing is stored";
    }
    Bench b;
    b.eth0->ethtool.supported |= SUPPORTED_10000baseT_Full | SUPPORTED_2500baseX_Full;
    b.eth0->ethtool.speed = 10000;
    b.eth0->ethtool.autoneg = 0;
    EXPECT_EQ(EthtoolSetSpeedWithBW(b.adapter.get(), 25), 0);
    EXPECT_EQ(b.eth0->ethtool.speed, 2500u);
    // With the current speed unreadable there is nothing to take a percentage of: the call returns
    // a negative result and the count of sets stays at the one sent before.
    b.eth0->fail["ETHTOOL_GSET"] = EIO;
    EXPECT_LT(EthtoolSetSpeedWithBW(b.adapter.get(), 50), 0);
    EXPECT_EQ(b.Sets().size(), 1u);
}

TEST(ParamAccessors, ADriverThatWantsThePNameIsServedThroughItExceptForTheMtu) {
    Bench b;
    // The simulated driver now answers ethtool requests only under "peth0", so each one fails on
    // "eth0" first and has to be repeated.
    b.eth0->answers_on_p_name = true;
    // JumboPacket is left out because the MTU does not go through an ethtool request. It is
    // checked on its own at the end.
    for (const char* key : {"FlowControl", "InterruptModeration", "SpeedDuplex", "ReceiveBuffer",
                            "TransmitBuffer", "WakeUpCapability", "ChecksumOffload",
                            "TcpSegOffload"}) {
        SCOPED_TRACE(key);
        b.machine.clear_trace();
        EXPECT_NE(b.Get(key).substr(0, 5), "error");
        const Strings requests = b.Requests();
        ASSERT_FALSE(requests.empty());
        // Requests come in pairs, the plain name and then the "p" name, so the loop steps by two.
        // The plain name is tried first each time, so a success under "peth0" is not remembered
        // for the next request.
        for (size_t i = 0; i < requests.size(); i += 2) {
            // Cuts the line at the first space: "ETHTOOL_GSET eth0" leaves "ETHTOOL_GSET", which
            // both lines of the pair must share.
            const std::string command = requests[i].substr(0, requests[i].find(' '));
            EXPECT_EQ(requests[i], command + " eth0");
            // Must stay an ASSERT, as the next line reads that element.
            ASSERT_LT(i + 1, requests.size());
            EXPECT_EQ(requests[i + 1], command + " peth0");
        }
    }
    // Every setter's requests too.
    const struct {
        const char* key;
        const char* value;
        const char* set;
    } setters[] = {
        {"InterruptModeration", "0", "ETHTOOL_SCOALESCE"}, {"SpeedDuplex", "3", "ETHTOOL_SSET"},
        {"TransmitBuffer", "64", "ETHTOOL_SRINGPARAM"},    {"WakeUpCapability", "1", "ETHTOOL_SWOL"},
        {"ChecksumOffload", "1", "ETHTOOL_SRXCSUM"},       {"TcpSegOffload", "1", "ETHTOOL_STSO"},
    };
    // The same machine serves all rows, so each starts from what the earlier ones left.
    // ChecksumOffload 1 takes away receive checksums only, and the TcpSegOffload row after it
    // still finds its needs met.
    for (const auto& s : setters) {
        SCOPED_TRACE(s.key);
        b.machine.clear_trace();
        EXPECT_EQ(b.Set(s.key, s.value), 0);
        const Strings requests = b.Requests();
        ASSERT_GE(requests.size(), 2u);
        // Only the final pair is compared, since the reads before it differ in number from one key
        // to another.
        EXPECT_EQ(requests.back(), std::string(s.set) + " peth0");
        EXPECT_EQ(requests[requests.size() - 2], std::string(s.set) + " eth0");
    }
    b.machine.clear_trace();
    EXPECT_EQ(b.Set("FlowControl", "5"), 0);
    // Two attempts were made, but one block arrived, and it is listed under the interface's own
    // name.
    EXPECT_EQ(b.Sets(), Strings{"SPAUSEPARAM eth0 autoneg 0 rx 0 tx 1"});
    EXPECT_EQ(b.Requests().back(), "ETHTOOL_SPAUSEPARAM peth0");
    EXPECT_EQ(b.Set("ReceiveBuffer", "50"), 0);
    EXPECT_EQ(b.eth0->ethtool.rx_pending, 50u);

    b.machine.clear_trace();
    EXPECT_EQ(b.Get("JumboPacket"), "1500");
    EXPECT_EQ(b.Requests(), Strings{"SIOCGIFMTU eth0"});
    // The getter above has just stored 1500, so the file must go before the driver is asked again.
    b.machine.remove(kAdv);
    b.eth0->fail["SIOCGIFMTU"] = EOPNOTSUPP;
    b.machine.clear_trace();
    EXPECT_EQ(b.Get("JumboPacket"), "error -1");
    EXPECT_EQ(b.Requests(), Strings{"SIOCGIFMTU eth0"}) << "no retry for the MTU";
    // The setter behaves the same way: one SIOCSIFMTU on the plain name, no second try, and 201
    // because the value was already stored.
    b.eth0->fail["SIOCSIFMTU"] = EOPNOTSUPP;
    b.machine.clear_trace();
    EXPECT_EQ(b.Set("JumboPacket", "9000"), 201);
    EXPECT_EQ(b.Requests(), Strings{"SIOCSIFMTU eth0"});
}

TEST(ParamGetters, AskTheDriverOnceAndThenTheFile) {
    Bench b;
    EXPECT_EQ(b.Get("FlowControl"), "0");
    EXPECT_EQ(b.Requests(), Strings{Ethtool("GPAUSEPARAM")});
    EXPECT_EQ(b.Stored(), "FlowControl=0\n");
    b.machine.clear_trace();
    // Asked now, the driver would give 1, receive pause off. The stored 0 is returned instead, so
    // later driver changes stay unseen until the line is gone.
    b.eth0->ethtool.rx_pause = false;
    EXPECT_EQ(b.Get("FlowControl"), "0") << "the file answers";
    EXPECT_EQ(b.Requests(), Strings{});

    // An edit from outside shows on the next call, so the getter reads the file each time and
    // holds no copy of its own.
    b.machine.write_file(kAdv, "FlowControl=7\n");
    EXPECT_EQ(b.Get("FlowControl"), "7");

    // The driver's current values, each stored on first use.
    b.eth0->ethtool.rx_pending = 123;
    b.eth0->ethtool.tx_pending = 321;
    // The getter turns driver state into the setter's values: wake-up option 0x20 reads as 1, and
    // transmit checksums without receive also read as 1.
    b.eth0->ethtool.wol_opts = 0x20;
    b.eth0->ethtool.want_rx_csum = false;
    b.eth0->mtu = 4000;
    EXPECT_EQ(b.Get("ReceiveBuffer"), "123");
    EXPECT_EQ(b.Get("TransmitBuffer"), "321");
    EXPECT_EQ(b.Get("WakeUpCapability"), "1");
    EXPECT_EQ(b.Get("ChecksumOffload"), "1");
    EXPECT_EQ(b.Get("TcpSegOffload"), "1");
    EXPECT_EQ(b.Get("JumboPacket"), "4000");
    EXPECT_EQ(b.Get("InterruptModeration"), "1");
    // The order is that of first use, with the line already present in front. Nothing sorts the
    // keys.
    EXPECT_EQ(b.Stored(),
              "FlowControl=7\nReceiveBuffer=123\nTransmitBuffer=321\nWakeUpCapability=1\n"
              "ChecksumOffload=1\nTcpSegOffload=1\nJumboPacket=4000\nInterruptModeration=1\n");
    // An unknown key gives -1 both ways, so it can be told from the 16 of a known key with a bad
    // value.
    EXPECT_EQ(b.Get("NoSuchKey"), "error -1");
    EXPECT_EQ(b.Set("NoSuchKey", "1"), -1);
}

TEST(ParamGetters, TheDisableSetReadsAsModerationOff) {
    Bench b;
    // A reference into the interface, so the later change to c reaches the driver state directly.
    auto& c = b.eth0->ethtool.coalesce;
    c = {};
    c.rx_max_coalesced_frames = c.tx_max_coalesced_frames = 1;
    c.rx_max_coalesced_frames_irq = c.tx_max_coalesced_frames_irq = 1;
    // The disable set is delays of 0 and frame counts of 1. This statistics delay is not part of
    // the comparison, so 5 does not stop the answer from being 0.
    c.stats_block_coalesce_usecs = 5;
    EXPECT_EQ(b.Get("InterruptModeration"), "0");
    b.machine.remove(kAdv);
    // One delay that differs is enough for the settings to count as moderation on. The file had to
    // be removed first, as it held the 0 from the call before.
    c.tx_coalesce_usecs_irq = 1;
    EXPECT_EQ(b.Get("InterruptModeration"), "1");
}

TEST(ParamGetters, AFailedQueryStoresNothingAndAShortBufferGetsTheSize) {
    Bench b;
    b.eth0->fail["ETHTOOL_GRINGPARAM"] = EIO;
    char value[8] = "x";
    u32 len = sizeof value;
    EXPECT_EQ(EthtoolGetReceiveBufferCurVal(b.adapter.get(), value, &len), -1);
    // A caller can tell a failed query from a short buffer: here the length is untouched, while
    // the short buffer below gets the needed size.
    EXPECT_EQ(len, sizeof value) << "unchanged";
    // Accepts either no file at all or a file without this key.
    EXPECT_FALSE(b.machine.exists(kAdv) && b.Stored().find("ReceiveBuffer") != std::string::npos);
    b.eth0->fail.clear();

    // A null buffer with length 0 asks for the size only and counts as success, so a caller can
    // allocate and call again.
    len = 0;
    EXPECT_EQ(EthtoolGetReceiveBufferCurVal(b.adapter.get(), nullptr, &len), 0);
    EXPECT_EQ(len, 4u) << "\"200\" and its NUL";
    // Filled with letters and no NUL, so the terminator expected at small[0] must have been
    // written by the call. A caller who ignores -2 then reads an empty text.
    char small[3] = {'a', 'b', 'c'};
    len = sizeof small;
    EXPECT_EQ(EthtoolGetReceiveBufferCurVal(b.adapter.get(), small, &len), -2);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(small[0], '\0');
    // Four bytes for three digits and the NUL is just enough: the needed size itself is accepted.
    char exact[4];
    len = sizeof exact;
    EXPECT_EQ(EthtoolGetReceiveBufferCurVal(b.adapter.get(), exact, &len), 0);
    EXPECT_STREQ(exact, "200");
}

TEST(ParamGetters, SpeedAndDuplexComeFromTheLinkAndAreNeverStored) {
    // Known pairs of speed and duplex give a code, such as 1000 full as 5 and 1000 half as 4. A
    // pair without a code gives the plain speed, so 10000 half reads as "10000" while 10000 full
    // is 12. With the link down the answer is 6, whatever the speed field holds.
    const struct {
        std::uint8_t duplex;
        u32 speed;
        bool link;
        const char* text;
    } cases[] = {
        {DUPLEX_FULL, 10, true, "1"},        {DUPLEX_FULL, 100, true, "3"},
        {DUPLEX_FULL, 1000, true, "5"},      {DUPLEX_FULL, 10000, true, "12"},
        {DUPLEX_HALF, 10, true, "0"},        {DUPLEX_HALF, 100, true, "2"},
        {DUPLEX_HALF, 1000, true, "4"},      {DUPLEX_FULL, 2500, true, "2500"},
        {DUPLEX_HALF, 10000, true, "10000"}, {DUPLEX_FULL, 65535, true, "65535"},
        {DUPLEX_FULL, 1000, false, "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bench b;
        b.eth0->ethtool.duplex = c.duplex;
        b.eth0->ethtool.speed = c.speed;
        b.eth0->ethtool.link_up = c.link;
        b.machine.net().publish();
        // The stored line is there to be ignored. Other keys would be answered from it, but this
        // one must follow the link and leave the line as it was.
        b.machine.write_file(kAdv, "SpeedDuplex=3\n");
        EXPECT_EQ(b.Get("SpeedDuplex"), c.text);
        EXPECT_EQ(b.Stored(), "SpeedDuplex=3\n");
    }
    Bench b;
    b.eth0->fail["ETHTOOL_GSET"] = EIO;
    EXPECT_EQ(b.Get("SpeedDuplex"), "error -1");
}

}  // namespace
