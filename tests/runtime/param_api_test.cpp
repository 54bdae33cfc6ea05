// The parameter API: the key list, one parameter's value, description and choices, and setting
// one, with the texts' short-buffer rule and the values computed from the driver.
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/param_api.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "support/registry.h"

namespace {

using Strings = std::vector<std::string>;

// The directory is named after the permanent address that Add() gives the adapter; the two must
// stay the same or the tests read and write another file.
constexpr const char* kAdv = "/opt/Vantrel/tarvilnx/001018AABBCC/advParam";
// Fill byte for output buffers. It is not an ASCII character, so finding it means the library did
// not write there.
constexpr u32 kSentinel = 0xA5;

// The pieces of a text of the given length in a buffer of room bytes: each up to its NUL. When
// the text did not fit, the pieces that were written, up to the first unwritten byte.
Strings PiecesOf(const std::vector<char>& text, u32 length, u32 room) {
    Strings out;
    // A length counts the NUL that ends the whole list, so that byte is left out: for 23 bytes the
    // pieces take 22. A length above room means the text was cut, and the whole buffer is scanned.
    const size_t used = length <= room ? (length == 0 ? 0 : length - 1) : room;
    size_t at = 0;
    while (at < used) {
        size_t nul = at;
        while (nul < used && text[nul] != '\0') ++nul;
        // No NUL before the end means the piece is incomplete, so it is dropped.
        if (nul == used) break;
        const std::string piece(&text[at], nul - at);
        // A piece that runs into fill bytes was never written, which ends the scan of a short
        // buffer.
        if (piece.find(static_cast<char>(kSentinel)) != std::string::npos) break;
        out.push_back(piece);
        at = nul + 1;
    }
    return out;
}

// Fixture that puts an adapter straight into the registry instead of initializing the library.
// Tests change the simulated driver through eth0 and the registered adapter through
// tarvi.phy_list.head, and both changes are seen by the next API call. Info() and List() wrap the
// two queries and turn their buffers into strings.
class ParamApi : public RegistryTest {
protected:
    // One adapter, handle 1, on interface eth0 of the given kind.
    void Add(sim::Interface iface, u32 family, u32 chip_rev_id) {
        // Keeps a pointer to the interface inside the machine, so a test can alter its ethtool
        // state or make single requests fail later.
        eth0 = &machine.net().add(std::move(iface));
        AddTo(tarvi.phy_list, {{"eth0", 1}});
        ADAPTER* a = tarvi.phy_list.head;
        a->adapter.nic_type = family;
        a->chip_rev_id = chip_rev_id;
        std::snprintf(a->adapter.permanent_mac_addr, sizeof a->adapter.permanent_mac_addr,
                      "001018AABBCC");
    }
    void AddKr3() { Add(sim::Kr3("eth0", "00:10:18:aa:bb:cc"), NIC_TYPE_8311, 0x08395000); }

    // What one TarviGetVtrlNicParamInfo call gave back. The lengths are the ones left after the
    // call, which may be larger than the buffers when a text did not fit.
    struct Answer {
        u32 result = 0;
        std::string value;
        u32 value_len = 0;
        Strings info;
        u32 info_len = 0;
        Strings choices;
        u32 choices_len = 0;
    };
    // Asks with buffers of the given sizes (0: no buffer, its length still given).
    Answer Info(const char* key, u32 value_room = 64, u32 info_room = 512, u32 choices_room = 512) {
        std::vector<char> value(value_room + 1, static_cast<char>(kSentinel));
        std::vector<char> info(info_room + 1, static_cast<char>(kSentinel));
        std::vector<char> choices(choices_room + 1, static_cast<char>(kSentinel));
        Answer a;
        a.value_len = value_room;
        a.info_len = info_room;
        a.choices_len = choices_room;
        // A size of 0 passes a null buffer but still a valid length pointer, which is how a caller
        // asks only for the size.
        a.result = TarviGetVtrlNicParamInfo(1, key, value_room ? value.data() : nullptr,
                                            &a.value_len, info_room ? info.data() : nullptr,
                                            &a.info_len, choices_room ? choices.data() : nullptr,
                                            &a.choices_len);
        // A first byte that is still the fill means no value was written, and value stays empty.
        // Reading it as a C string then would run on through fill bytes.
        if (value_room != 0 && value[0] != static_cast<char>(kSentinel)) a.value = value.data();
        if (info_room != 0) a.info = PiecesOf(info, a.info_len, info_room);
        if (choices_room != 0) a.choices = PiecesOf(choices, a.choices_len, choices_room);
        return a;
    }
    std::vector<char> List(u32 room, u32& length, u32& result) {
        // Eight spare bytes follow the room the call is told about, so a test can look just past
        // the end for a stray write.
        std::vector<char> list(room + 8, static_cast<char>(kSentinel));
        length = room;
        result = TarviGetVtrlNicParamList(1, room ? list.data() : nullptr, &length);
        return list;
    }

    sim::Interface* eth0 = nullptr;
};

// The keys in the order the library lists them. Their names have 123 characters; with nine NULs
// and the end NUL the list takes 123 + 9 + 1 = 133 bytes.
const Strings kKr3Keys = {"FlowControl",      "InterruptModeration", "JumboPacket",
                          "SpeedDuplex",      "ReceiveBuffer",       "TransmitBuffer",
                          "WakeUpCapability", "ChecksumOffload",     "TcpSegOffload"};

TEST_F(ParamApi, TheTextsHaveTheSizesOfTheWorkedExamples) {
    AddKr3();
    Answer wake = Info("WakeUpCapability");
    ASSERT_EQ(wake.result, TARVI_OK);
    // "0", "None", "1" and "Magic Packet" take 2 + 5 + 2 + 13 = 22 bytes with their NULs, and the
    // end NUL makes 23.
    EXPECT_EQ(wake.choices_len, 23u);
    EXPECT_EQ(wake.choices, (Strings{"0", "None", "1", "Magic Packet"}));
    // The six pieces take 10 + 19 + 5 + 5 + 8 + 2 = 49 bytes, plus the end NUL.
    EXPECT_EQ(wake.info_len, 50u);
    EXPECT_EQ(wake.info,
              (Strings{"ParamDesc", "Wake Up Capability", "Type", "enum", "Default", "1"}));
    EXPECT_EQ(wake.value, "0");
    EXPECT_EQ(wake.value_len, 64u) << "a given buffer keeps its size";

    Answer jumbo = Info("JumboPacket");
    ASSERT_EQ(jumbo.result, TARVI_OK);
    EXPECT_EQ(jumbo.info_len, 81u);
    EXPECT_EQ(jumbo.info, (Strings{"ParamDesc", "Jumbo Packet", "Type", "int", "Default", "1500",
                                   "Min", "1500", "Max", "9000", "Step", "500", "Base", "10"}));
    // A parameter without choices reports 0, not 1: there is no list, so no end NUL is counted
    // either.
    EXPECT_EQ(jumbo.choices_len, 0u);
    EXPECT_EQ(jumbo.choices, Strings{}) << "untouched";

    u32 length = 0, result = 0;
    std::vector<char> list = List(200, length, result);
    EXPECT_EQ(result, TARVI_OK);
    EXPECT_EQ(length, 133u);
    EXPECT_EQ(PiecesOf(list, length, 200), kKr3Keys);
    EXPECT_EQ(list[132], '\0');

    eth0->ethtool.wol_supported = 0;
    list = List(200, length, result);
    // "WakeUpCapability" and its NUL take 17 bytes, and 133 - 17 = 116.
    EXPECT_EQ(length, 116u);
    Strings without = kKr3Keys;
    // Index 6 is "WakeUpCapability" in kKr3Keys; this must follow if the key order changes.
    without.erase(without.begin() + 6);
    EXPECT_EQ(PiecesOf(list, length, 200), without);

    // wol_supported is still 0 here, so the key comes back only because the query fails: an error
    // is not taken as lack of support.
    eth0->fail["ETHTOOL_GWOL"] = EIO;
    list = List(200, length, result);
    EXPECT_EQ(length, 133u) << "a failed wake query lists the key";
}

TEST_F(ParamApi, AShortBufferHoldsWhatFittedAndTheSizeItNeeds) {
    AddKr3();
    // result starts at 9 so that the TARVI_OK below must come from the call.
    u32 length = 0, result = 9;
    (void)List(0, length, result);
    EXPECT_EQ(result, TARVI_OK);
    EXPECT_EQ(length, 133u);

    std::vector<char> exact = List(133, length, result);
    EXPECT_EQ(result, TARVI_OK);
    EXPECT_EQ(length, 133u);
    EXPECT_EQ(exact[132], '\0');

    // 132 bytes hold the nine names with their NULs but not the end NUL, so the call reports a
    // short buffer although no name is lost.
    std::vector<char> short_by_one = List(132, length, result);
    EXPECT_EQ(result, TARVI_BUFSHORT);
    EXPECT_EQ(length, 133u);
    EXPECT_EQ(PiecesOf(short_by_one, length, 132), kKr3Keys) << "every key fitted";
    EXPECT_EQ(short_by_one[132], static_cast<char>(kSentinel)) << "the end NUL is not written";

    // Eleven bytes would hold the letters of "FlowControl" without its NUL. A name is written
    // whole or not at all, so the buffer stays untouched.
    std::vector<char> tiny = List(11, length, result);
    EXPECT_EQ(result, TARVI_BUFSHORT);
    EXPECT_EQ(length, 133u);
    EXPECT_EQ(tiny[0], static_cast<char>(kSentinel)) << "\"FlowControl\" needs 12 bytes";

    // Each size is one byte less than the 50 and 23 the texts need, and each length comes back
    // with the full size.
    Answer a = Info("WakeUpCapability", 64, 49, 22);
    EXPECT_EQ(a.result, TARVI_BUFSHORT);
    EXPECT_EQ(a.info_len, 50u);
    EXPECT_EQ(a.choices_len, 23u);
}

TEST_F(ParamApi, KeyListsFollowTheFamilyAndTheChip) {
    Add(sim::Vfx2x("eth0", "00:10:18:aa:bb:cc"), NIC_TYPE_83620, 0x16A10000);
    u32 length = 0, result = 0;
    std::vector<char> list = List(200, length, result);
    ASSERT_EQ(result, TARVI_OK);
    EXPECT_EQ(PiecesOf(list, length, 200),
              (Strings{"FlowControl", "JumboPacket", "SpeedDuplex", "ReceiveBuffer",
                       "TransmitBuffer", "WakeUpCapability", "ChecksumOffload", "TcpSegOffload"}));

    // The registered adapter is altered in place, so the next call decides its key list from the
    // new family and chip.
    ADAPTER* a = tarvi.phy_list.head;
    a->adapter.nic_type = NIC_TYPE_8364;
    a->chip_rev_id = 0x83960000;
    list = List(200, length, result);
    ASSERT_EQ(result, TARVI_OK);
    EXPECT_EQ(PiecesOf(list, length, 200), kKr3Keys);

    // The first two rows pair a known family with a chip it does not cover. The last two use chips
    // that work under another family, so a valid chip alone is not enough.
    const struct {
        u32 family;
        u32 chip;
    } unsupported[] = {{NIC_TYPE_8364, 0x12340000}, {NIC_TYPE_8311, 0x08397000},
                       {NIC_TYPE_UNSUPPORTED, 0x08395000}, {NIC_TYPE_ISCSI, 0x16A10000}};
    for (const auto& u : unsupported) {
        a->adapter.nic_type = u.family;
        a->chip_rev_id = u.chip;
        (void)List(200, length, result);
        EXPECT_EQ(result, TARVI_NOT_SUPPORTED_NIC) << std::hex << u.chip;
        EXPECT_EQ(Info("FlowControl").result, TARVI_NOT_SUPPORTED_NIC);
    }
    a->adapter.nic_type = NIC_TYPE_8311;
    a->chip_rev_id = 0x0000C000;  // revision 0xC
    EXPECT_EQ(TarviGetVtrlNicParamList(1, nullptr, nullptr), TARVI_INVALID_PARAMETER);

    // Set to 1 first, so that the 0 checked below can only come from the call that found the
    // interface down.
    a->adapter.driver_loaded = 1;
    machine.net().find("eth0")->flags &= ~IFF_UP;
    machine.net().publish();
    (void)List(200, length, result);
    EXPECT_EQ(result, TARVI_DEVICE_NOT_UP);
    EXPECT_EQ(a->adapter.driver_loaded, 0u) << "the live record learns it";

    EXPECT_EQ(TarviGetVtrlNicParamList(2, nullptr, &length), TARVI_INVALID_HANDLE);
    // A reference count of 0 is what the API takes as not initialized. It is put back to 1 below
    // so the rest of the fixture sees an initialized library.
    tarvi.refcnt = 0;
    EXPECT_EQ(TarviGetVtrlNicParamList(1, nullptr, &length), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "FlowControl", "1"), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(Info("FlowControl").result, TARVI_TARVI_NOT_INITIALIZED);
    tarvi.refcnt = 1;
}

TEST_F(ParamApi, SpeedAndFlowChoicesAndTheirDefaultsComeFromTheDriversModes) {
    AddKr3();
    eth0->ethtool.supported = 0x107F;  // every mode, 10 Mb/s to 10 Gb/s, and autonegotiation
    Answer speed = Info("SpeedDuplex");
    ASSERT_EQ(speed.result, TARVI_OK);
    // The choice numbers are the bit positions in the driver's supported mask: 0x107F has bits 0
    // to 6 and 12 set. Bits 4 and 5 are the gigabit modes, which this family leaves out.
    EXPECT_EQ(speed.choices,
              (Strings{"0", "10BaseT/Half", "1", "10BaseT/Full", "2", "100BaseT/Half", "3",
                       "100BaseT/Full", "6", "AutoNeg", "12", "10000BaseT/Full"}))
        << "family 2 is offered no forced gigabit";
    EXPECT_EQ(speed.info, (Strings{"ParamDesc", "Speed & Duplex", "Type", "enum", "Default", "6"}));

    // A length query without an information buffer reserves the longest default.
    Answer query = Info("SpeedDuplex", 64, 0, 512);
    // The longest default is "12", one character longer than the "6" used here, so the reserved
    // size is one byte more.
    EXPECT_EQ(query.info_len, speed.info_len + 1);
    // Without a choices buffer the table's default.
    Answer bare = Info("SpeedDuplex", 64, 512, 0);
    EXPECT_EQ(bare.info.back(), "6");

    Answer flow = Info("FlowControl");
    // Eight choices, each a number and a text.
    EXPECT_EQ(flow.choices.size(), 16u);
    EXPECT_EQ(flow.info.back(), "0");
    // Bits 0 to 3 and 5, without bit 6. Flow control then offers just the forced settings, and its
    // default moves from 0 to 4, the first one left.
    eth0->ethtool.supported = 0x2F;  // no autonegotiation
    flow = Info("FlowControl");
    EXPECT_EQ(flow.choices, (Strings{"4", "Forced Tx/Rx Enable", "5", "Forced Tx Enable", "6",
                                     "Forced Rx Enable", "7", "Forced Tx/Rx Disable"}));
    EXPECT_EQ(flow.info.back(), "4");
    // A choices buffer too short for the list: the default still comes from all of it.
    flow = Info("FlowControl", 64, 512, 4);
    EXPECT_EQ(flow.result, TARVI_BUFSHORT);
    EXPECT_EQ(flow.info.back(), "4");
    speed = Info("SpeedDuplex", 64, 512, 4);
    EXPECT_EQ(speed.result, TARVI_BUFSHORT);
    // The mask has bit 5, forced gigabit, but this family does not offer it, so the default falls
    // to 3.
    EXPECT_EQ(speed.info.back(), "3") << "the largest forced mode without autonegotiation";

    ADAPTER* a = tarvi.phy_list.head;
    a->adapter.nic_type = NIC_TYPE_8364;
    a->chip_rev_id = 0x83640000;
    // Bits 0 to 5: six forced modes give twelve pieces, and without autonegotiation the highest,
    // 5, is the default.
    eth0->ethtool.supported = 0x3F;
    speed = Info("SpeedDuplex");
    EXPECT_EQ(speed.choices.size(), 12u) << "families 4 and 5 get the gigabit modes";
    EXPECT_EQ(speed.info.back(), "5");

    // The driver's modes cannot be read: 8, the choices length untouched, the table's default.
    machine.write_file(kAdv, "SpeedDuplex=2\nFlowControl=1\n");
    eth0->fail["ETHTOOL_GSET"] = EIO;
    speed = Info("SpeedDuplex", 64, 512, 300);
    EXPECT_EQ(speed.result, TARVI_VALUE_UNAVAILABLE) << "the speed is always the driver's";
    // 300 differs from the size Info() uses by default, so finding it again in choices_len shows
    // that the length was not written.
    flow = Info("FlowControl", 64, 512, 300);
    EXPECT_EQ(flow.result, TARVI_QUERY_FAILED);
    EXPECT_EQ(flow.choices_len, 300u);
    EXPECT_EQ(flow.value, "1");
    EXPECT_EQ(flow.info.back(), "0");
}

TEST_F(ParamApi, AnAdapterOfferingOnlyTenGigabitsDefaultsToIt) {
    Add(sim::Vfx2x("eth0", "00:10:18:aa:bb:cc"), NIC_TYPE_83620, 0x16B40000);
    Answer speed = Info("SpeedDuplex");
    ASSERT_EQ(speed.result, TARVI_OK);
    // With a single mode on offer and no autonegotiation, the choice, the default and the current
    // value agree on 12.
    EXPECT_EQ(speed.choices, (Strings{"12", "10000BaseT/Full"}));
    EXPECT_EQ(speed.info.back(), "12");
    EXPECT_EQ(speed.value, "12");
}

TEST_F(ParamApi, RingMaximaAreTheDriversAskedEachTime) {
    AddKr3();
    eth0->ethtool.tx_max_pending = 1023;
    eth0->ethtool.rx_max_pending = 2047;
    Answer tx = Info("TransmitBuffer");
    ASSERT_EQ(tx.result, TARVI_OK);
    EXPECT_EQ(tx.info, (Strings{"ParamDesc", "Transmit Buffers", "Type", "int", "Default", "511",
                                "Min", "16", "Max", "1023", "Step", "1", "Base", "10"}));
    Answer rx = Info("ReceiveBuffer");
    // The information is a flat list of name and value pairs, so index 9 is the value after "Max"
    // at index 8.
    EXPECT_EQ(rx.info[9], "2047");

    eth0->fail["ETHTOOL_GRINGPARAM"] = EIO;
    Answer failed = Info("TransmitBuffer");
    EXPECT_EQ(failed.result, TARVI_OK) << "the value comes from the file now";
    Strings expected = tx.info;
    // When the driver's maximum cannot be read, "Max" stays with an empty value. A reader must go
    // by the length, because two NULs in a row do not end the list here.
    expected[9] = "";
    EXPECT_EQ(failed.info, expected);
    // The four characters of "1023" are gone, but the NUL of the empty piece still counts.
    EXPECT_EQ(failed.info_len, tx.info_len - 4);
}

TEST_F(ParamApi, CurrentValuesAndKeysOutsideTheList) {
    AddKr3();
    // A current value that does not fit: 3 with its size, the other texts still written.
    Answer a = Info("JumboPacket", 4);
    EXPECT_EQ(a.result, TARVI_BUFSHORT);
    EXPECT_EQ(a.value_len, 5u);
    EXPECT_EQ(a.value, "");
    EXPECT_EQ(a.info.size(), 14u);
    // Without a value buffer the size comes back.
    u32 len = 0;
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "JumboPacket", nullptr, &len, nullptr, nullptr, nullptr,
                                       nullptr),
              TARVI_OK);
    EXPECT_EQ(len, 5u);

    EXPECT_EQ(Info("NoSuchKey").result, TARVI_VALUE_UNAVAILABLE);
    eth0->fail["ETHTOOL_GPAUSEPARAM"] = EIO;
    // No advParam file was written in this test, so there is no stored value to fall back on when
    // the pause query fails.
    EXPECT_EQ(Info("FlowControl").result, TARVI_VALUE_UNAVAILABLE);
    // The fault has to go, or the flow control calls below would meet it too.
    eth0->fail.clear();

    char value[8];
    u32 info_len = 100;
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "FlowControl", value, &len, nullptr, &info_len, nullptr,
                                       nullptr),
              TARVI_INVALID_PARAMETER)
        << "an information length needs a choices length";
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, nullptr, value, &len, nullptr, nullptr, nullptr, nullptr),
              TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "", value, &len, nullptr, nullptr, nullptr, nullptr),
              TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "FlowControl", value, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
              TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviGetVtrlNicParamInfo(7, "FlowControl", value, &len, nullptr, nullptr, nullptr,
                                       nullptr),
              TARVI_INVALID_HANDLE);

    // One of the nine keys that a family 5 list lacks.
    ADAPTER* ad = tarvi.phy_list.head;
    ad->adapter.nic_type = NIC_TYPE_83620;
    ad->chip_rev_id = 0x16A10000;
    // The value is found, but the information texts are asked for as well and this family's list
    // has no entry for the key, so the result is a failure. The call below asks for the value
    // alone and succeeds.
    Answer moderation = Info("InterruptModeration");
    EXPECT_EQ(moderation.result, TARVI_VALUE_UNAVAILABLE);
    EXPECT_EQ(moderation.value, "1") << "the current value is still given";
    EXPECT_EQ(moderation.info, Strings{});
    len = 64;
    char room[64];
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "InterruptModeration", room, &len, nullptr, nullptr,
                                       nullptr, nullptr),
              TARVI_OK);
    EXPECT_STREQ(room, "1");
    // "1" needs two bytes with its NUL, so a length of 1 is one short.
    len = 1;
    EXPECT_EQ(TarviGetVtrlNicParamInfo(1, "InterruptModeration", room, &len, nullptr, nullptr,
                                       nullptr, nullptr),
              TARVI_BUFSHORT);
}

TEST_F(ParamApi, SettingGoesThroughTheParameterSetters) {
    AddKr3();
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "FlowControl", "5"), TARVI_OK);
    EXPECT_EQ(machine.read_file(kAdv), "FlowControl=5\n");
    EXPECT_FALSE(eth0->ethtool.pause_autoneg);
    // The rejected 9 does not reach the file either: the last file check in this test still finds
    // FlowControl=5.
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "FlowControl", "9"), TARVI_VALUE_REJECTED);
    // The driver refuses the wake setting, but the value is stored all the same, as the file check
    // below shows; the result says that a reboot is needed.
    eth0->fail["ETHTOOL_SWOL"] = EIO;
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "WakeUpCapability", "1"), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "NoSuchKey", "1"), 0xFFFFFFFFu);

    // Leaves only the next call in the trace. A null value succeeds without asking the driver
    // anything or changing the file.
    machine.clear_trace();
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "FlowControl", nullptr), TARVI_OK);
    EXPECT_EQ(machine.trace_of("ioctl"), Strings{});
    EXPECT_EQ(machine.read_file(kAdv), "FlowControl=5\nWakeUpCapability=1\n");
    EXPECT_EQ(TarviSetVtrlNicParam2(1, nullptr, "1"), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "", "1"), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetVtrlNicParam2(3, "FlowControl", "1"), TARVI_INVALID_HANDLE);
    // Kept last, because from here on the adapter is refused as unsupported.
    tarvi.phy_list.head->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
    EXPECT_EQ(TarviSetVtrlNicParam2(1, "FlowControl", "1"), TARVI_NOT_SUPPORTED_NIC);
}

}  // namespace
