// The ASF configuration table through TarviGetASFTable and TarviSetASFTable: the conversions
// between every record version and table version, the community text, the gates and their
// order, the firmware flags and the IPMI byte, damaged tables, and ports 2 and 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/asf_table.h"
#include "mgmt_fixture.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"

namespace {

constexpr u8 kFill = 0xCC;  // what a record holds where the library writes nothing
// Its major number, 6, is the reason why the version 8 records in the round trip carry
// TV_ASF_FLAG_FW_ABOVE_5.
constexpr const char* kText = "ASF 6.12";

// One piece of a record as the getter lays it out: record bytes [at, at + length) from table
// bytes from, or zero, or the table's last four bytes (its checksum).
struct Piece {
    enum Kind { Table, Zero, Tail } kind;
    u32 at;
    u32 length;
    u32 from = 0;
};

// Where the parts of a record version lie. From size on, the structure belongs to later versions
// and must keep its fill, because a caller with an older record may own no more than size bytes.
struct Layout {
    std::vector<Piece> pieces;
    u32 text;
    u32 table_version;  // 0: none
    u32 length_at;      // 0: none
    u32 size;
};

// The getter's layout of record version rv from table version tv of length l, as the record
// and table formats define it.
Layout GetterLayout(u8 rv, u8 tv, u32 l) {
    using K = Piece::Kind;
    // The formats differ by an extension of 32 bytes at 232 to 263, which version 4 tables lack,
    // and by growing space before the checksum. A table with the extension loses most of it in a
    // version 4 record: record byte 237 comes from table byte 264, so bytes 237 to 263 are left
    // out.
    switch (rv) {
        case 4:
            if (tv == 4) return {{{K::Table, 0, 436, 0}}, 436, 0, 0, 452};
            if (tv == 5) return {{{K::Table, 0, 237, 0}, {K::Table, 237, 204, 264}}, 441, 0, 0, 457};
            return {{{K::Table, 0, 237, 0}, {K::Table, 237, 200, 264}, {K::Tail, 437, 4}},
                    441, 0, 0, 457};
        case 5:
            // The missing extension is given as zeros, and all after it moves up by 32: table byte
            // 232 becomes record byte 264. The 204 bytes copied there end at table byte 435 and so
            // include the checksum.
            if (tv == 4) {
                return {{{K::Table, 0, 232, 0}, {K::Zero, 232, 32}, {K::Table, 264, 204, 232}},
                        468, 484, 0, 488};
            }
            if (tv == 5) return {{{K::Table, 0, 468, 0}}, 468, 484, 0, 488};
            return {{{K::Table, 0, 464, 0}, {K::Tail, 464, 4}}, 468, 484, 0, 488};
        case 6:
            // The checksum always goes to the end of the record's table area, not behind the
            // copied data. Here it comes from table byte 432, the last four of 436, and lands at
            // 544, after 80 bytes of zeros.
            if (tv == 4) {
                return {{{K::Table, 0, 232, 0}, {K::Zero, 232, 32}, {K::Table, 264, 200, 232},
                         {K::Zero, 464, 80}, {K::Table, 544, 4, 432}},
                        548, 564, 0, 568};
            }
            if (tv == 5) {
                return {{{K::Table, 0, 464, 0}, {K::Zero, 464, 80}, {K::Table, 544, 4, 464}},
                        548, 564, 0, 568};
            }
            return {{{K::Table, 0, 544, 0}, {K::Tail, 544, 4}}, 548, 564, 0, 568};
        default: {
            // Versions 7 and 8 share one layout; version 8 is 4 bytes longer and is the one with
            // the flags word.
            const u32 size = rv == 7 ? 1600 : 1604;
            if (tv == 4) {
                return {{{K::Table, 0, 232, 0}, {K::Zero, 232, 32}, {K::Table, 264, 200, 232},
                         {K::Zero, 464, 1108}, {K::Table, 1572, 4, 432}},
                        1576, 1592, 1596, size};
            }
            if (tv == 5) {
                return {{{K::Table, 0, 464, 0}, {K::Zero, 464, 1108}, {K::Table, 1572, 4, 464}},
                        1576, 1592, 1596, size};
            }
            // A table longer than the 1576 bytes of the area would be cut. For a length of 600,
            // bytes 0 to 595 are copied, 596 to 1571 are zero, and the checksum goes to 1572.
            const u32 n = std::min<u32>(l, 1576);
            return {{{K::Table, 0, n - 4, 0}, {K::Zero, n - 4, 1572 - (n - 4)}, {K::Tail, 1572, 4}},
                    1576, 1592, 1596, size};
        }
    }
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The version and length fields that the library adds are in host order, unlike the length inside
// a version 6 table, whose high byte comes first.
u32 Host32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

TV_ASF_TABLE Filled(u8 version) {
    TV_ASF_TABLE t;
    std::memset(&t, kFill, sizeof t);
    t.head.version = version;
    return t;
}

const u8* Bytes(const TV_ASF_TABLE& t) { return reinterpret_cast<const u8*>(&t); }

class AsfTable : public MgmtTest {
protected:
    // An ASF part (with a running processor, so that a commit of the state it has resets
    // nothing) at device 3 + index as eth<index>, its port 0 enabled.
    void Put(const std::vector<u8>& table, int index = 0, NvramPlan plan = {},
             const sim::CataloguePart& part = sim::kVigilo8395) {
        plan.asf_table = table;
        // The enable bit of port 0 lives in the NVRAM header and not in the table. The getter
        // merges it into bit 0 of record byte 188, which is why the tests treat that byte
        // separately.
        plan.header.port_feature[0] |= sim::kPortMgmtEnabled;
        Add(part, BuildNvram(plan), Driver::Kr3, "eth" + std::to_string(index),
            {0, static_cast<u8>(3 + index), 0, 0});
    }
    // Every table form, eth<i> holding form i, and the library started over them.
    struct Form {
        u8 version;
        u32 length;
    };
    // Version 6 appears twice because it stores its own length, in bytes 2 and 3, so a short and a
    // longer table must both work. The forms of versions 4 and 5 are used with one length each.
    static constexpr Form kForms[] = {{4, 436}, {5, 468}, {6, 548}, {6, 600}};
    void PutEveryForm() {
        int index = 0;
        for (const Form& f : kForms) Put(sim::AsfTable(f.version, f.length), index++);
        (void)Start();
    }
    std::vector<u8> Table(int index, size_t length) {
        return Nvram(kAsfCfgAt, length, static_cast<u8>(3 + index));
    }
    // The semaphore sets asked for: a session's (the library lock exists already).
    std::vector<std::string> SessionSets() const { return m.trace_of("semget"); }
};

}  // namespace

TEST_F(AsfTable, EveryRecordVersionRoundTripsThroughEveryTableVersion) {
    PutEveryForm();
    int index = 0;
    for (const Form& f : kForms) {
        const std::string name = "eth" + std::to_string(index);
        for (u8 rv = 4; rv <= 8; ++rv) {
            SCOPED_TRACE(name + " table " + std::to_string(f.version) + "/" +
                         std::to_string(f.length) + " record " + std::to_string(rv));
            // Read anew in each round, because the setter at the end of the previous round has
            // written to the same table.
            const std::vector<u8> before = Table(index, f.length);
            TV_ASF_TABLE record = Filled(rv);
            ASSERT_EQ(TarviGetASFTable(Handle(name), &record), TARVI_OK);
            const u8* r = Bytes(record);
            const Layout lay = GetterLayout(rv, f.version, f.length);
            for (const Piece& p : lay.pieces) {
                for (u32 i = 0; i < p.length; ++i) {
                    const u32 at = p.at + i;
                    // These bytes do not come straight from the table: 0 holds the record's
                    // version, 188 takes in the enable bit, and 2 and 3 hold the length in records
                    // 7 and 8. They are checked on their own below.
                    if (at == 0 || at == 188 || (rv >= 7 && f.version == 6 && (at == 2 || at == 3)))
                        continue;
                    const u8 want = p.kind == Piece::Zero   ? 0
                                    : p.kind == Piece::Tail ? before[f.length - 4 + i]
                                                            : before[p.from + i];
                    ASSERT_EQ(r[at], want) << "record byte " << at;
                }
            }
            EXPECT_EQ(r[0], rv);
            EXPECT_EQ(r[188], before[188] | 1) << "the port's enable bit in bit 0";
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + lay.text)), kText);
            if (lay.table_version != 0) {
                EXPECT_EQ(Host32(r + lay.table_version), f.version);
            }
            if (lay.length_at != 0) {
                EXPECT_EQ(Host32(r + lay.length_at), f.length);
            }
            if (rv >= 7 && f.version == 6) {
                // High byte first: a length of 600 is 0x0258, so byte 2 is 0x02 and byte 3 is
                // 0x58.
                EXPECT_EQ(r[2] << 8 | r[3], static_cast<int>(std::min<u32>(f.length, 1576)));
            }
            if (rv == 8) {
                EXPECT_EQ(record.flags, TV_ASF_FLAG_FW_ABOVE_5);
            }
            for (u32 at = lay.size; at < sizeof record; ++at) {
                ASSERT_EQ(r[at], kFill) << "written past the version's size at " << at;
            }

            ASSERT_EQ(TarviSetASFTable(Handle(name), &record), TARVI_OK);
            // The setter puts these two lengths into the caller's record as well as into the
            // table, where they are bytes 19 and 117.
            EXPECT_EQ(record.head.alert_length, 12);
            EXPECT_EQ(record.head.control_length, 4);
            const std::vector<u8> after = Table(index, f.length);
            for (size_t at : Differences(before, after)) {
                // A full round trip may change just the two fixed lengths, the enable byte and the
                // checksum. A version 4 record has no room for the whole extension of a version 5
                // table, so there the setter fills bytes 232 to 263 with the community text
                // instead.
                const bool allowed = at == 19 || at == 117 || at == 188 ||
                                     at >= f.length - 4 ||
                                     (rv == 4 && f.version == 5 && at >= 232 && at < 264);
                EXPECT_TRUE(allowed) << "table byte " << at << " changed";
            }
            EXPECT_EQ(after[19], 12);
            EXPECT_EQ(after[117], 4);
            EXPECT_EQ(after[188], before[188] | 1);
            EXPECT_EQ(sim::StoredChecksum(after, f.length - 4), sim::Crc32(after.data(), f.length - 4));
        }
        ++index;
    }
}

// The setter's layout of a table of version tv and length l from record version rv: table bytes
// [at, at + length) from record bytes from. Bytes of the table not named keep their NVRAM value,
// except byte 0 (the table version) and the checksum.
std::vector<Piece> SetterLayout(u8 rv, u8 tv, u32 l) {
    using K = Piece::Kind;
    // The reverse of the getter: a version 4 table has no extension, so record bytes 232 to 263
    // are skipped and table byte 232 comes from record byte 264. The 200 bytes end at 431, just
    // before the checksum.
    if (tv == 4) {
        if (rv == 4) return {{K::Table, 0, 436, 0}};
        return {{K::Table, 0, 232, 0}, {K::Table, 232, 200, 264}};
    }
    if (tv == 5) {
        if (rv == 4) return {{K::Table, 0, 232, 0}, {K::Table, 264, 200, 237}};
        return {{K::Table, 0, rv == 5 ? 468u : 464u, 0}};
    }
    // A version 4 record brings table bytes 0 to 236, and the rest of the extension, 237 to 263,
    // keeps its NVRAM value. Records 7 and 8 bring at most 548 bytes: a table of 600 keeps its
    // bytes 548 to 595, while one of 548 takes 544.
    switch (rv) {
        case 4: return {{K::Table, 0, 237, 0}, {K::Table, 264, 200, 237}};
        case 5: return {{K::Table, 0, 464, 0}};
        case 6: return {{K::Table, 0, 544, 0}};
        default: return {{K::Table, 0, std::min<u32>(552, l) - 4, 0}};
    }
}

TEST_F(AsfTable, EveryRecordVersionIsStoredInTheLayoutOfTheTableThere) {
    PutEveryForm();
    int index = 0;
    for (const Form& f : kForms) {
        const std::string name = "eth" + std::to_string(index);
        for (u8 rv = 4; rv <= 8; ++rv) {
            SCOPED_TRACE(name + " table " + std::to_string(f.version) + "/" +
                         std::to_string(f.length) + " record " + std::to_string(rv));
            const std::vector<u8> before = Table(index, f.length);
            // A record whose every byte differs from the table's.
            TV_ASF_TABLE record;
            u8* r = reinterpret_cast<u8*>(&record);
            // The factor 3 is odd, so the values repeat only after 256 bytes. A block copied 27 or
            // 32 bytes out of place therefore cannot match by chance, and adding rv makes the
            // pattern differ between rounds.
            for (u32 i = 0; i < sizeof record; ++i) r[i] = static_cast<u8>(0x80 ^ (3 * i + rv));
            r[0] = rv;
            ASSERT_EQ(TarviSetASFTable(Handle(name), &record), TARVI_OK);
            // Built after the call on purpose. The setter has by then put its fixed lengths into
            // the record, so copying from the record brings the expected 12 and 4 along at bytes
            // 19 and 117.
            std::vector<u8> expected = before;
            for (const Piece& p : SetterLayout(rv, f.version, f.length)) {
                std::copy(r + p.from, r + p.from + p.length, expected.begin() + p.at);
            }
            if (rv == 4 && f.version == 5) {
                const std::string community = "tundra";
                std::fill(expected.begin() + 232, expected.begin() + 264, 0);
                std::copy(community.begin(), community.end(), expected.begin() + 232);
            }
            expected[0] = f.version;
            if (f.version == 6) {
                // The length of a version 6 table describes the space it has in the NVRAM, so the
                // setter keeps the stored bytes whatever the record holds there.
                expected[2] = before[2];
                expected[3] = before[3];
            }
            const std::vector<u8> after = Table(index, f.length);
            for (u32 at = 0; at < f.length - 4; ++at) {
                ASSERT_EQ(after[at], expected[at]) << "table byte " << at;
            }
            EXPECT_EQ(after[19], 12);
            EXPECT_EQ(after[117], 4);
            EXPECT_EQ(sim::StoredChecksum(after, f.length - 4),
                      sim::Crc32(after.data(), f.length - 4));
        }
        ++index;
    }
}

TEST_F(AsfTable, AVersion4RecordBringsTheCommunityTextIntoAVersion5Table) {
    struct Case {
        const char* name;
        const char* configured;  // nullptr: no setting
        std::vector<u8> extension;
    } cases[] = {
        {"the default", nullptr, {'t', 'u', 'n', 'd', 'r', 'a'}},
        {"a configured text", "pub", {'p', 'u', 'b'}},
        {"six characters", "secret", {'s', 'e', 'c', 'r', 'e', 't'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.configured != nullptr) {
            m.write_file("/etc/tarvi.conf", std::string("ASF_COMMUNITY=") + c.configured + "\n");
        } else {
            m.remove("/etc/tarvi.conf");
        }
        // The first round builds the port and starts the library. Later rounds keep the port and
        // its NVRAM and restart the library, so that the setting just written to the file takes
        // effect.
        if (TarviIsInitialized() != TARVI_OK) {
            Put(sim::AsfTable(5));
            (void)Start();
        } else {
            ASSERT_EQ(TarviUninitialize(), TARVI_OK);
            ASSERT_EQ(TarviInitialize(), TARVI_OK);
        }
        LogCapture log;
        TV_ASF_TABLE record = Filled(4);
        ASSERT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
        ASSERT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_OK);
        std::vector<u8> expected = c.extension;
        // The padding is checked as well because each round writes over the text of the one
        // before: pub over tundra must also clear the three letters left behind it.
        expected.resize(32, 0);  // zeros up to byte 263
        const std::vector<u8> table = Table(0, 264);
        EXPECT_EQ(std::vector<u8>(table.begin() + 232, table.end()), expected);
        const std::string text(c.extension.begin(), c.extension.end());
        EXPECT_FALSE(log.has(text)) << "the community text is logged";
    }
}

// The text has seven characters, one more than allowed. Reading is not affected; the refusal comes
// from the setter, and only for a record that needs the text.
TEST_F(AsfTable, ACommunityTextOverSixCharactersIsRefusedWithNothingWritten) {
    m.write_file("/etc/tarvi.conf", "ASF_COMMUNITY=seventh\n");
    Put(sim::AsfTable(5));
    (void)Start();
    TV_ASF_TABLE record = Filled(4);
    ASSERT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
    m.clear_trace();
    EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(Writes().empty());
    // A version 5 record brings no community text, so the setting does not matter.
    record = Filled(5);
    ASSERT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
    EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_OK);
}

TEST_F(AsfTable, RecordVersionsOutsideFourToEightAreRefusedWhereEachFunctionChecks) {
    Put(sim::AsfTable(5));
    (void)Start();
    // The nearest versions on either side of the accepted range. The setter needs the version
    // before it can do anything, while the getter opens its session and reads the NVRAM first;
    // both leave the record as it was.
    for (u8 rv : {3, 9}) {
        SCOPED_TRACE(static_cast<int>(rv));
        TV_ASF_TABLE record = Filled(rv);
        m.clear_trace();
        EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(SessionSets().empty()) << "the setter refuses before any session";
        EXPECT_EQ(record.head.alert_length, kFill);

        m.clear_trace();
        EXPECT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_UNSUPPORTED_VERSION);
        EXPECT_FALSE(m.trace_of("nvram").empty()) << "the getter refuses after the read";
        EXPECT_FALSE(SessionSets().empty());
        const TV_ASF_TABLE untouched = Filled(rv);
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << "the record was written";
    }
}

TEST_F(AsfTable, AChecksumOneBitOffIsRefusedByTheGetterAndMadeRightByTheSetter) {
    std::vector<u8> table = sim::AsfTable(6, 600);
    // The checksum of a 600-byte table is in its last four bytes, 596 to 599, and one bit of it is
    // flipped. The setter does not demand a valid checksum but computes a new one, so storing a
    // record makes the table readable again.
    table[596] ^= 0x08;
    Put(table);
    (void)Start();
    TV_ASF_TABLE record = Filled(6);
    EXPECT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_ASF_TABLE_CORRUPTED);
    EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_OK);
    const std::vector<u8> after = Table(0, 600);
    EXPECT_EQ(sim::StoredChecksum(after, 596), sim::Crc32(after.data(), 596));
    EXPECT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
}

// Such an image holds no ASF table, and the flags word of a version 8 record is what can tell a
// caller so. Older records have no such field and are refused. The text, version and length are
// still filled in; of the table area just byte 0 and the enable bit are touched.
TEST_F(AsfTable, AYcfgImageAnswersAVersion8RecordOnlyAndIsNeverWritten) {
    Put(sim::YcfgImage("yCfG", 0x0A0B0C0D, 64));
    (void)Start();
    TV_ASF_TABLE record = Filled(8);
    ASSERT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
    EXPECT_EQ(record.flags, TV_ASF_FLAG_YCFG);
    const u8* r = Bytes(record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + TV_ASF_TEXT_V7)), kText);
    EXPECT_EQ(Host32(r + TV_ASF_TABLE_VERSION_V7), 0x0A0B0C0Du);
    EXPECT_EQ(Host32(r + TV_ASF_TABLE_LENGTH_V7), 64u);
    for (u32 at = 0; at < 1572; ++at) {
        if (at == 188) continue;
        ASSERT_EQ(r[at], at == 0 ? 8 : kFill) << "table area byte " << at;
    }
    EXPECT_EQ(r[188], kFill | 1) << "only the enable bit";

    m.clear_trace();
    EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_UNSUPPORTED_FW_VERSION);
    EXPECT_TRUE(Writes().empty());
    record = Filled(5);
    EXPECT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_UNSUPPORTED_FW_VERSION)
        << "no ASF table for other records";
}

// The digits are those next to the dot: one before it, and at most two after it, so 6.123 gives 6
// and 12. A missing digit counts as 0. A major number of 5 is not above 5, and a text with ASFIPMI
// gets that flag alone, even at 6.01.
TEST(AsfTextFlags, TheFirmwareTextGivesItsVersionAndFlags) {
    struct Case {
        const char* text;
        bool dotted;
        int major;
        int minor;
        u32 flags;
    } cases[] = {
        {"ASFIPMI v6.01", true, 6, 1, TV_ASF_FLAG_ASFIPMI},
        {"ASF v7.2", true, 7, 2, TV_ASF_FLAG_FW_ABOVE_5},
        {"ASF v5.99", true, 5, 99, 0},
        {"ASF 6.123", true, 6, 12, TV_ASF_FLAG_FW_ABOVE_5},
        {"ASFIPMI without", false, 0, 0, 0},
        {"ASF v.9", true, 0, 9, 0},
        {"16 characters 9.", true, 9, 0, TV_ASF_FLAG_FW_ABOVE_5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u8 text[ASF_TEXT_SIZE] = {};
        // A text of 16 characters fills the field without a terminating zero. The case that ends
        // in a dot checks that the search for minor digits stops at the end of the field.
        std::memcpy(text, c.text, std::min<size_t>(std::strlen(c.text), ASF_TEXT_SIZE));
        // Set to the opposite of the expected answer, so the check fails if the function leaves it
        // unwritten.
        bool dotted = !c.dotted;
        int major = -1;
        int minor = -1;
        EXPECT_EQ(AsfTextFlags(text, &dotted, &major, &minor), c.flags);
        EXPECT_EQ(dotted, c.dotted);
        if (c.dotted) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        }
    }
}

TEST_F(AsfTable, ASFIPMIFirmwareBringsTheIpmiByteOfThePort) {
    struct Case {
        const char* name;
        const sim::CataloguePart& part;
        u8 function;
        std::array<u8, 2> ipmi;  // at 0xAA, 0xAB
        u8 expected;             // record byte 1
    } cases[] = {
        {"port 0 takes 0xAB", sim::kAsic2, 0, {0x11, 0x22}, 0x22},
        {"port 0 keeps the table's byte for a zero", sim::kAsic2, 0, {0x11, 0}, 0},
        {"port 1 takes 0xAA, zero or not", sim::kAsic2, 1, {0, 0x22}, 0},
    };
    int device = 3;
    for (const Case& c : cases) {
        NvramPlan plan{.header = {.ipmi = c.ipmi}, .asf_text = "ASFIPMI 6.1",
                       .text_at = sim::AsfTextAt::Versioned};
        plan.asf_table = sim::AsfTable(5);
        plan.header.port_feature = {sim::kPortMgmtEnabled, sim::kPortMgmtEnabled};
        const sim::PciLocation at{0, static_cast<u8>(device), 0, c.function};
        sim::Port& p = Add(c.part, BuildNvram(plan), Driver::Kr3, "eth" + std::to_string(device),
                           at);
        // The function number goes into the register shifted left by 2, so function 1 stores 4.
        p.function().set_config32(0xB8, static_cast<u32>(c.function) << 2);  // its port
        ++device;
    }
    (void)Start("eth3");
    device = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> table = Nvram(kAsfCfgAt, 468, static_cast<u8>(device));
        TV_ASF_TABLE record = Filled(8);
        ASSERT_EQ(TarviGetASFTable(Handle("eth" + std::to_string(device)), &record), TARVI_OK);
        EXPECT_EQ(record.flags, TV_ASF_FLAG_ASFIPMI);
        // A zero means different things on the two ports: port 0 then keeps byte 1 of the table,
        // while port 1 takes the zero itself. The expected value alone cannot tell them apart,
        // hence the test of the function number.
        EXPECT_EQ(record.head.ipmi, c.expected == 0 && c.function == 0 ? table[1] : c.expected);
        ++device;
    }
}

TEST_F(AsfTable, TheGatesComeInTheirOrder) {
    const std::vector<u8> table = sim::AsfTable(5);
    Put(table, 0, {}, sim::kApe8371);  // a processor, but no ASF
    Put(table, 1);                     // its driver marked not installed
    Add(sim::kAsfSelfboot8381, sim::SwSelfbootImage({}), Driver::Kr3, "eth2", {0, 5, 0, 0});
    Put(table, 3);  // its interface down
    Put(table, 4, {}, sim::kAsfOnly);
    (void)Start();
    Live(Handle("eth1"))->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    // The flag is changed in the simulated network and then published, so that the library finds
    // the interface down when it asks.
    m.net().find("eth3")->flags &= ~IFF_UP;
    m.net().publish();
    struct Case {
        const char* name;
        u32 status;
    } cases[] = {{"eth0", TARVI_ASF_NOT_CAPABLE},
                 {"eth1", TARVI_DRIVER_NOT_INSTALLED},
                 {"eth2", TARVI_NOT_SUPPORTED_NIC},
                 {"eth3", TARVI_DEVICE_NOT_UP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is invalid on purpose. Both functions must still answer with the code of the
        // gate, which proves that the gates are tested before the version.
        TV_ASF_TABLE record = Filled(3);  // a version the gates come before
        m.clear_trace();
        EXPECT_EQ(TarviGetASFTable(Handle(c.name), &record), c.status);
        EXPECT_EQ(TarviSetASFTable(Handle(c.name), &record), c.status);
        EXPECT_TRUE(SessionSets().empty());
        EXPECT_TRUE(Writes().empty());
    }
    // A null record is refused on a port that would pass the gates, as the last two calls of the
    // test show. The status can therefore come from nothing but the pointer.
    EXPECT_EQ(TarviGetASFTable(Handle("eth4"), nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetASFTable(Handle("eth4"), nullptr), TARVI_INVALID_PARAMETER);
    TV_ASF_TABLE record = Filled(5);
    EXPECT_EQ(TarviGetASFTable(999, &record), TARVI_INVALID_HANDLE);
    ASSERT_EQ(TarviGetASFTable(Handle("eth4"), &record), TARVI_OK) << "an ASF part without a "
                                                                      "processor";
    EXPECT_EQ(TarviSetASFTable(Handle("eth4"), &record), TARVI_OK);
}

TEST_F(AsfTable, DamagedLengthsAreRefusedWithNothingWritten) {
    std::vector<u8> short_l = sim::AsfTable(6, 600);
    // The length L is stored with its high byte first. Below 4 it has no room even for the
    // checksum, and L - 4 would wrap around as an unsigned number. In the second image 0x02 and
    // 0xBC make 0x02BC, which is 700.
    short_l[2] = 0;
    short_l[3] = 3;  // L 3
    std::vector<u8> long_l = sim::AsfTable(6, 600);
    long_l[2] = 0x02;
    long_l[3] = 0xBC;  // L 700, beyond the 600 bytes of the image
    std::vector<u8> short_image = sim::AsfTable(4);
    short_image.resize(400);  // a version 4 table needs 436
    struct Case {
        const char* name;
        std::vector<u8> image;
        u32 status;
    } cases[] = {
        {"L below 4", short_l, TARVI_ASF_TABLE_CORRUPTED},
        {"L beyond the image", long_l, TARVI_ASF_TABLE_CORRUPTED},
        {"a version 4 table in a shorter image", short_image, TARVI_ASF_TABLE_CORRUPTED},
        {"an image over the 1064 bytes held", sim::AsfTable(6, 1068), TARVI_BUFSHORT},
    };
    int index = 0;
    for (const Case& c : cases) Put(c.image, index++);
    // An image that the directory places past the end of the NVRAM.
    std::vector<u8> past = BuildNvram({.asf_table = sim::AsfTable(5)});
    // Just 0x100 bytes, 256, are left between this address and the end of the NVRAM, while the
    // entry names 468 / 4 = 117 words. This is reported as a damaged NVRAM and not as a damaged
    // table.
    sim::PutDirEntry(past, 0, 0, sim::DirCode(sim::kDirAsfCfg, 468 / 4), kBenchNvramSize - 0x100);
    Add(sim::kVigilo8395, past, Driver::Kr3, "eth" + std::to_string(index),
        {0, static_cast<u8>(3 + index), 0, 0});
    (void)Start();
    // Runs up to and including index, because the port with the misplaced image was added after
    // those of the table.
    for (int i = 0; i <= index; ++i) {
        const std::string name = "eth" + std::to_string(i);
        SCOPED_TRACE(i < index ? cases[i].name : "past the NVRAM");
        const u32 status = i < index ? cases[i].status : TARVI_EEPROM_CORRUPTED;
        for (u8 rv : {5, 6, 8}) {
            TV_ASF_TABLE record = Filled(rv);
            m.clear_trace();
            EXPECT_EQ(TarviGetASFTable(Handle(name), &record), status);
            record = Filled(rv);
            EXPECT_EQ(TarviSetASFTable(Handle(name), &record), status);
            EXPECT_TRUE(Writes().empty());
        }
    }
}

TEST_F(AsfTable, PortsTwoAndThreeKeepTheirBitInBlockB) {
    // The four-port part runs no ASF firmware; its records are made ASF-capable by the test.
    std::vector<u8> nvram = BuildNvram(
        {.asf_table = sim::AsfTable(5), .block_b = sim::ManufacturingBSetup{}});
    for (u8 f = 0; f < 4; ++f) {
        // The four functions belong to one device, and the image is given to function 0 alone.
        sim::Port& p = Add(sim::kApe8365, f == 0 ? nvram : std::vector<u8>{}, Driver::Kr3,
                           "eth" + std::to_string(f), {0, 3, 0, f});
        // The port number is in the top two bits of this register: function 3 gives 0xC0000000.
        p.chip().set_reg(0x362C, u32{f} << 30);
        p.chip().set_reg(sim::kNvramStrapRegister,
                         sim::NvramStrap(sim::kApe8365.chip_rev_id, sim::NvramKind::Flash));
    }
    (void)Start();
    for (u8 f = 2; f < 4; ++f) {
        const std::string name = "eth" + std::to_string(f);
        SCOPED_TRACE(name);
        Live(Handle(name))->nic_flags |= NIC_FLAG_ASF_POSSIBLE;
        TV_ASF_TABLE record = Filled(5);
        ASSERT_EQ(TarviGetASFTable(Handle(name), &record), TARVI_OK);
        EXPECT_EQ(record.head.enable_flags & 1, 0u);
        // The first 0x300 bytes cover both places where an enable bit could go, block A and the
        // port bytes at 0x253 and 0x263, so a change in the wrong one is seen.
        const std::vector<u8> before = Nvram(0, 0x300);
        record.head.enable_flags |= 1;
        ASSERT_EQ(TarviSetASFTable(Handle(name), &record), TARVI_OK);
        const std::vector<u8> after = Nvram(0, 0x300);
        const size_t bit_byte = f == 2 ? 0x253 : 0x263;
        EXPECT_EQ(after[bit_byte], before[bit_byte] | 0x80);
        // 140 bytes from 0x74 reach up to 0x100, which is the whole range compared.
        EXPECT_EQ(Nvram(0x74, 140), std::vector<u8>(before.begin() + 0x74, before.begin() + 0x100))
            << "block A is not the one of ports 2 and 3";
        record = Filled(5);
        ASSERT_EQ(TarviGetASFTable(Handle(name), &record), TARVI_OK);
        EXPECT_EQ(record.head.enable_flags & 1, 1u);
    }
}

TEST_F(AsfTable, ATableWriteThatDidNotLandCommitsNothing) {
    Put(sim::AsfTable(5), 0, {}, sim::kAsfOnly);
    (void)Start();
    TV_ASF_TABLE record = Filled(5);
    ASSERT_EQ(TarviGetASFTable(Handle("eth0"), &record), TARVI_OK);
    // The enable bit is changed so that the call has more to store than the table. Its write is
    // lost without an error, and the setter must notice this and leave the port's enable bit and
    // the driver alone.
    record.head.enable_flags &= ~1u;
    const std::vector<u8> before = Nvram(0, 0x1100);
    Package().lose_write_at(kAsfCfgAt);
    m.clear_trace();
    EXPECT_EQ(TarviSetASFTable(Handle("eth0"), &record), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(Nvram(0, 0x1100), before);
    EXPECT_TRUE(m.trace_of("driver").empty()) << "no driver restart";
}
