// The exported LLDP and DCBX functions: their gates, the two sources of the DCBX state, the
// driver's buffers as the records take them, the settings file and the commit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dcb_bench.h"
#include "offload/dcbx.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// Words that still hold this after a call were not written by it.
constexpr u32 kSentinel = 0xEEEEEEEEu;
// The directory is the permanent MAC address the bench puts into the adapter record; the two must
// agree or the settings are not found.
const char* const kSettings = "/opt/Vantrel/tarvilnx/0010185A0000/dcbxParam";

// A record of the version in a heap buffer of exactly that version's size, every word after the
// version set to kSentinel.
class SizedRecord {
public:
    // In words the sizes are 564 for version 1, 571 for versions 2 and 3, and 572 for version 4.
    // So words 564 to 570 exist from version 2 on, and word 571 in version 4 alone. size_ must
    // stay declared before words_, whose initialiser reads it.
    explicit SizedRecord(u32 version)
        : size_(version == 1 ? 2256 : version <= 3 ? 2284 : version == 4 ? 2288 : 2256),
          words_(static_cast<u32*>(std::malloc(size_))) {
        words_[0] = version;
        for (size_t i = 1; i < size_ / 4; ++i) words_[i] = kSentinel;
    }
    ~SizedRecord() { std::free(words_); }
    SizedRecord(const SizedRecord&) = delete;
    SizedRecord& operator=(const SizedRecord&) = delete;
    // The buffer can be shorter than the structure it is viewed as, so nothing may copy or clear
    // sizeof(TV_DCBX_PARAMS) through this pointer.
    TV_DCBX_PARAMS* get() { return reinterpret_cast<TV_DCBX_PARAMS*>(words_); }
    size_t words() const { return size_ / 4; }
    u32 operator[](size_t i) const { return words_[i]; }

private:
    size_t size_;
    u32* words_;
};

bool DriverAsked(const sim::Machine& m, const char* request) {
    for (const std::string& d : m.trace_of("driver")) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "GIO" finds any of the driver requests, a longer text one of them.
        if (d.rfind(request, 0) == 0) return true;
    }
    return false;
}

// The driver's DCBX buffer word that each record word takes, as the record's layout gives it.
std::map<size_t, size_t> DriverSources(u32 version) {
    std::map<size_t, size_t> m;
    for (size_t n = 1; n <= 48; ++n) m[n] = n;
    for (size_t t = 0; t < 4; ++t) {
        // Four entries lie 12 words apart in the record but 4 apart in the driver's buffer, and
        // only their first four words are filled. Entry 1 is record words 61 to 64 from driver
        // words 53 to 56.
        for (size_t k = 0; k < 4; ++k) m[49 + 12 * t + k] = 49 + 4 * t + k;
    }
    m[97] = 65;
    for (size_t n = 118; n <= 158; ++n) m[n] = n - 32;  // 86 .. 126
    // Two tables of 16 entries with the same spacing. In the last entry, i = 15, record words 339
    // to 342 come from 187 to 190 and 550 to 553 from 270 to 273, so the driver words that follow
    // begin at 191 and 274.
    for (size_t i = 0; i < 16; ++i) {
        for (size_t k = 0; k < 4; ++k) {
            m[159 + 12 * i + k] = 127 + 4 * i + k;
            m[370 + 12 * i + k] = 210 + 4 * i + k;
        }
    }
    for (size_t n = 351; n <= 369; ++n) m[n] = n - 160;  // 191 .. 209
    m[562] = 274;
    m[563] = 275;
    if (version >= 2) {
        m[564] = 276;
        m[565] = 277;
        // Out of sequence: this late record word comes from a driver word that lies before the
        // block starting at 86.
        m[570] = 85;
    }
    // Words 566 to 569 and 571 are left out on purpose, because they are not plain copies; the
    // test that uses this map checks them by rules of its own.
    return m;
}

}  // namespace

TEST(DcbxApi, BeforeInitialisation) {
    // A bare machine instead of the bench, whose LibraryInitialised member would open the very
    // gate tested here.
    sim::Machine m;
    TV_LLDP_PARAMS lldp{};
    TV_DCBX_PARAMS dcbx{};
    lldp.version = 2;
    dcbx.version = 4;
    LogCapture log;
    // The null check comes before the initialisation check: without a record the answer is invalid
    // parameter even though the library is not initialised.
    EXPECT_EQ(TarviGetLldpParams(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviGetLldpParams() pLldpParams=NULL\r\n"));
    EXPECT_EQ(TarviCommitDcbxCfgParams(1, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("TarviCommitDcbxCfgParams() pDcbxParams=NULL\r\n"));
    EXPECT_EQ(TarviGetLldpParams(1, &lldp), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_TRUE(log.has("TarviGetLldpParams() return TARVI_TARVI_NOT_INITIALIZED\r\n"));
    EXPECT_EQ(TarviGetDcbxParams(1, &dcbx), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviGetDcbxCfgParams(1, &dcbx), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviSetDcbxCfgParams(1, &dcbx), TARVI_TARVI_NOT_INITIALIZED);
    EXPECT_EQ(TarviCommitDcbxCfgParams(1, &dcbx), TARVI_TARVI_NOT_INITIALIZED);
}

TEST(DcbxApi, GatesOnTheRecordsOfTheRegistry) {
    DcbBench b;
    AddTo(tarvi.phy_list, {{"eth5", 2}, {"eth6", 3, "vfx2"}, {"eth7", 4, "e1000e"}});
    ADAPTER* a = tarvi.phy_list.head;
    // AddTo is given names, handles and drivers, so the NIC types that make handles 3 and 4
    // unsupported are set afterwards.
    for (; a != nullptr; a = a->next) {
        if (a->handle == 3) a->adapter.nic_type = NIC_TYPE_8364;
        if (a->handle == 4) a->adapter.nic_type = NIC_TYPE_UNSUPPORTED;
    }
    AddTo(tarvi.iscsi_list, {{"eth0i", 7, "vfx2i"}});
    tarvi.iscsi_list.head->adapter.nic_type = NIC_TYPE_ISCSI;
    TV_LLDP_PARAMS lldp{};
    lldp.version = 2;
    Dcbx rec;
    using Call = std::function<u32(u32)>;
    // The five functions share the same gates, so one table of calls runs them all; a further
    // exported function with these gates belongs in it.
    const std::pair<const char*, Call> calls[] = {
        {"TarviGetLldpParams", [&](u32 h) { return TarviGetLldpParams(h, &lldp); }},
        {"TarviGetDcbxParams", [&](u32 h) { return TarviGetDcbxParams(h, &rec.record); }},
        {"TarviGetDcbxCfgParams", [&](u32 h) { return TarviGetDcbxCfgParams(h, &rec.record); }},
        {"TarviSetDcbxCfgParams", [&](u32 h) { return TarviSetDcbxCfgParams(h, &rec.record); }},
        {"TarviCommitDcbxCfgParams", [&](u32 h) { return TarviCommitDcbxCfgParams(h, &rec.record); }},
    };
    for (const auto& [name, call] : calls) {
        LogCapture log;
        // Handle 9 is in neither list. Handle 7 exists, but only among the iSCSI records, and must
        // be refused in the same way.
        EXPECT_EQ(call(9), TARVI_INVALID_HANDLE) << name;
        EXPECT_TRUE(log.has(std::string(name) + "() invald adapter handle\r\n")) << name;
        EXPECT_EQ(call(7), TARVI_INVALID_HANDLE) << name << ": a child is no physical adapter";
        for (u32 h : {2u, 3u, 4u}) EXPECT_EQ(call(h), TARVI_NOT_SUPPORTED_NIC) << name << " " << h;
        EXPECT_TRUE(log.has(std::string(name) + "() not supported NIC card\r\n")) << name;
    }
    // The gates come first: a refused handle causes neither a netlink request nor a driver
    // request.
    EXPECT_TRUE(b.m.dcbnl().requests().empty());
    EXPECT_FALSE(DriverAsked(b.m, "GIO"));
    b.ExpectNothingLeft();
}

TEST(DcbxApi, TheDcbxStateComesOverNetlinkOrFromTheDriver) {
    struct Case {
        const char* name;
        std::function<void(DcbBench&)> arrange;
        u32 source;
    };
    // Source 1 is netlink and 2 the driver's ioctl. The ioctl is used when libnl cannot be opened,
    // when it lacks a name, or when the state request answers EOPNOTSUPP.
    const Case cases[] = {
        {"netlink", [](DcbBench&) {}, 1},
        {"the driver has no DCB netlink",
         [](DcbBench& b) { b.m.dcbnl().fault(DCB_CMD_GSTATE, sim::DcbFault::Error, EOPNOTSUPP); }, 2},
        {"libnl absent", [](DcbBench& b) { b.m.loader().remove(LIBNL_PATHS[0]); }, 2},
        {"libnl incomplete", [](DcbBench& b) { b.m.loader().install_libnl(LIBNL_PATHS[0], {"nl_recv"}); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcbBench b;
        c.arrange(b);
        // The netlink device reports DCB on, so the two sources now disagree and the enable word
        // shows which one really filled the record.
        b.driver().dcbx[1] = 0;  // DCB off as the driver says
        Dcbx rec;
        rec[dcbx::SOURCE] = kSentinel;
        LogCapture log;
        EXPECT_EQ(TarviGetDcbxParams(kPort, &rec.record), TARVI_OK);
        EXPECT_EQ(rec[dcbx::SOURCE], c.source);
        EXPECT_EQ(DriverAsked(b.m, "GIODCBXPARAM eth0 version 3"), c.source == 2);
        EXPECT_EQ(rec[dcbx::DCB_ENABLE], c.source == 1 ? 1u : 0u);
        EXPECT_TRUE(log.has(c.source == 1 ? "Use DCBNL to retrieve information from driver\n"
                                          : "Use IOCTL to retrieve information from driver\n"));
        EXPECT_TRUE(log.has("TarviGetDcbxParams() return TARVI_OK\r\n"));
        b.ExpectNothingLeft();
    }
}

TEST(DcbxApi, AFailedNetlinkReadIsAFailure) {
    DcbBench b;
    // The same EOPNOTSUPP as in the test above, but on a later step than the state request. There
    // it has become -5, so the read fails and the driver is not asked instead.
    b.m.dcbnl().fault(DCB_CMD_CEE_GET, sim::DcbFault::Error, EOPNOTSUPP);
    Dcbx rec;
    LogCapture log;
    EXPECT_EQ(TarviGetDcbxParams(kPort, &rec.record), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetDcbxParams:GetDCBXFromDCBNL(): failed error: -5\r\n"));
    EXPECT_TRUE(log.has("TarviGetDcbxParams() GetDcbxParams() failed 28\r\n"));
    EXPECT_FALSE(DriverAsked(b.m, "GIODCBXPARAM"));
    EXPECT_EQ(rec[dcbx::SOURCE], 0u);

    b.m.loader().remove(LIBNL_PATHS[0]);
    // Without libnl the read goes to the ioctl, and this is the number of the DCBX request; the
    // LLDP request uses SIOCDEVPRIVATE+1.
    b.port->interface().fail["SIOCDEVPRIVATE+2"] = EIO;
    EXPECT_EQ(TarviGetDcbxParams(kPort, &rec.record), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetDcbxParams(): failed in IOCTL, errno = 5, errmsg = "));
    b.ExpectNothingLeft();
}

TEST(DcbxApi, TheDriverBufferAsTheRecordTakesIt) {
    for (u32 version : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(version);
        // Without libnl the ioctl is the only source left.
        DcbBench b(false);
        for (size_t i = 1; i < b.driver().dcbx.size(); ++i) {
            // Each driver word carries its own index, 0x10000 + i, so a value found in the record
            // tells which word it was taken from.
            b.driver().dcbx[i] = 0x10000u + static_cast<u32>(i);
        }
        SizedRecord rec(version);
        ASSERT_EQ(TarviGetDcbxParams(kPort, rec.get()), TARVI_OK);
        // The driver is asked for version 3 whatever version the caller's record has.
        EXPECT_EQ(b.driver().dcbx_word0, 3u);
        const std::map<size_t, size_t> sources = DriverSources(version);
        for (size_t w = 1; w < rec.words(); ++w) {
            if (auto it = sources.find(w); it != sources.end()) {
                EXPECT_EQ(rec[w], 0x10000u + it->second) << "word " << w;
            } else if (w >= 566 && w <= 569) {
                // Two 64-bit counters, each a high and a low driver word.
                u64 counter;
                // Rounding down to an even word finds the start of the counter: 566 and 567 both
                // read the one at 566, 568 and 569 the one at 568.
                std::memcpy(&counter, &reinterpret_cast<const u32*>(rec.get())[w & ~size_t{1}], 8);
                // The division drops the odd word, so 566 and 567 give 278, and 568 and 569 give
                // 280. The driver puts the high half first, so a straight copy of the two words
                // would swap the halves on a little-endian host.
                const size_t high = 278 + (w - 566) / 2 * 2;
                EXPECT_EQ(counter, (u64{0x10000u + high} << 32) | (0x10000u + high + 1)) << w;
            } else if (w == 571) {
                // The source word, 2 for the ioctl. Shorter records end before it, so this branch
                // runs for version 4 only.
                EXPECT_EQ(rec[w], 2u);
            } else {
                // Words the driver does not supply keep what the caller had there; the read does
                // not clear the record.
                EXPECT_EQ(rec[w], kSentinel) << "word " << w << " is not the driver's";
            }
        }
    }
}

TEST(DcbxApi, RecordsOfEveryVersionInBuffersOfTheirSizeOverNetlink) {
    for (u32 version : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(version);
        DcbBench b;
        SizedRecord rec(version);
        ASSERT_EQ(TarviGetDcbxParams(kPort, rec.get()), TARVI_OK);
        EXPECT_EQ(rec[dcbx::DCB_ENABLE], 1u);
        // A version 1 record ends at word 563, so even reading these words would run past its
        // buffer.
        if (version >= 2) {
            EXPECT_EQ(rec[564], 0xFFFFFFFFu);
            EXPECT_EQ(rec[570], 1u);
        }
        if (version == 4) {
            EXPECT_EQ(rec[571], 1u);
        }
        // A record with nothing but markers: its overwrite word is nonzero, so the commit goes
        // ahead, and its application entries count as valid and carry an idtype that is refused.
        SizedRecord commit(version);
        EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, commit.get()), TARVI_DRIVER_IO_FAILED)
            << "the sentinel words name an idtype the kernel refuses";
        ASSERT_EQ(TarviSetDcbxCfgParams(kPort, rec.get()), TARVI_OK);
        SizedRecord stored(version);
        ASSERT_EQ(TarviGetDcbxCfgParams(kPort, stored.get()), TARVI_OK);
        EXPECT_EQ(stored[dcbx::DCB_ENABLE], 1u);
    }
}

TEST(DcbxApi, VersionsOutsideTheRange) {
    DcbBench b;
    // The values next to the accepted range of 1 to 4 on either side.
    for (u32 version : {0u, 5u}) {
        Dcbx rec(version);
        LogCapture log;
        EXPECT_EQ(TarviGetDcbxParams(kPort, &rec.record), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("GetDcbxParams() unsupported version\r\n"));
        EXPECT_EQ(TarviGetDcbxCfgParams(kPort, &rec.record), TARVI_UNSUPPORTED_VERSION);
        EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, &rec.record), TARVI_UNSUPPORTED_VERSION);
        EXPECT_TRUE(log.has("CommitDcbxCfgParams() unsupported version\r\n"));
    }
    EXPECT_TRUE(b.m.dcbnl().requests().empty()) << "no netlink request for a bad version";
    // Without libnl the driver is still asked first.
    b.m.loader().remove(LIBNL_PATHS[0]);
    Dcbx rec(5);
    EXPECT_EQ(TarviGetDcbxParams(kPort, &rec.record), TARVI_UNSUPPORTED_VERSION);
    EXPECT_TRUE(DriverAsked(b.m, "GIODCBXPARAM"));
    // The driver's answer is dropped when the version is refused, so the record stays as it was.
    EXPECT_EQ(rec[1], 0u) << "nothing copied";
    b.ExpectNothingLeft();
}

TEST(LldpApi, CopiesExactlyItsRanges) {
    DcbBench b;
    for (size_t i = 1; i < 40; ++i) b.driver().lldp[i] = 0x01020300u + static_cast<u32>(i);
    TV_LLDP_PARAMS rec;
    // Fills every byte, gaps included, so the comparison at the end also finds writes outside the
    // expected ranges.
    std::memset(&rec, 0xEE, sizeof rec);
    rec.version = 2;
    ASSERT_EQ(TarviGetLldpParams(kPort, &rec), TARVI_OK);
    EXPECT_EQ(b.driver().lldp_word0, 2u);
    std::vector<u8> expected(sizeof rec, 0xEE);
    auto put = [&](size_t at, u32 v) { std::memcpy(&expected[at], &v, 4); };
    put(0, 2);
    for (size_t w = 1; w <= 6; ++w) put(4 * w, 0x01020300u + static_cast<u32>(w));
    put(4 * 27, 0x01020300u + 27);
    // The record's three blocks start 65 words apart, at 28, 93 and 158, while the driver packs
    // them 4 words apart, at 28, 32 and 36. Only the first four words of each block are written.
    for (size_t k = 0; k < 4; ++k) {
        put(4 * 28 + 4 * k, 0x01020300u + 28 + static_cast<u32>(k));  // driver bytes 112-127
        put(4 * 93 + 4 * k, 0x01020300u + 32 + static_cast<u32>(k));  // driver bytes 128-143
        put(4 * (158 + k), 0x01020300u + 36 + static_cast<u32>(k));
    }
    std::vector<u8> got(sizeof rec);
    std::memcpy(got.data(), &rec, sizeof rec);
    EXPECT_EQ(got, expected);
    b.ExpectNothingLeft();
}

TEST(LldpApi, TheDriverIsAskedBeforeTheVersionAndOnlyByItsWholeName) {
    DcbBench b;
    TV_LLDP_PARAMS rec{};
    rec.version = 1;
    LogCapture log;
    EXPECT_EQ(TarviGetLldpParams(kPort, &rec), TARVI_UNSUPPORTED_VERSION);
    EXPECT_TRUE(DriverAsked(b.m, "GIOLLDPPARAM eth0 version 2"));
    EXPECT_TRUE(log.has("GetLldpParams() unsupported version\r\n"));
    EXPECT_TRUE(log.has("TarviGetLldpParams() GetLldpParams() failed 54\r\n"));
    // The driver did answer, but for an unsupported version nothing is copied into the record.
    EXPECT_EQ(rec.word27, 0u);

    rec.version = 2;
    b.port->interface().fail["SIOCDEVPRIVATE+1"] = EIO;
    EXPECT_EQ(TarviGetLldpParams(kPort, &rec), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetLldpParams(): failed in IOCTL\r\n"));

    // A name the request cannot carry whole: refused before any request, for both requests.
    std::snprintf(b.adapter->service_name, sizeof b.adapter->service_name, "eth0-with-a-long-name");
    b.m.loader().remove(LIBNL_PATHS[0]);
    // Forgets the ioctls of the calls above, so the empty trace below speaks for the two long-name
    // calls alone.
    b.m.clear_trace();
    Dcbx dcbx;
    EXPECT_EQ(TarviGetLldpParams(kPort, &rec), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(TarviGetDcbxParams(kPort, &dcbx.record), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(b.m.trace_of("ioctl").empty());
    b.ExpectNothingLeft();
}

TEST(DcbxSettingsFile, TheStoredConfigurationFillsTheWordsItNames) {
    DcbBench b;
    b.m.write_file(kSettings, "AdminPfcBitmap=41\n");
    SizedRecord rec(4);
    ASSERT_EQ(TarviGetDcbxCfgParams(kPort, rec.get()), TARVI_OK);
    for (size_t w = 1; w < rec.words(); ++w) {
        // Only the bitmap comes from the file. The source word is 1 because the function also
        // reads the current state over netlink; settings the file does not name keep the caller's
        // values and get no defaults.
        const u32 expected = w == dcbx::PFC_BITMAP ? 41u : w == dcbx::SOURCE ? 1u : kSentinel;
        EXPECT_EQ(rec[w], expected) << "word " << w;
    }
    // The state must be had, though the file reads.
    b.m.loader().remove(LIBNL_PATHS[0]);
    // With libnl gone and the ioctl failing, neither source of the state is left.
    b.port->interface().fail["SIOCDEVPRIVATE+2"] = EOPNOTSUPP;
    LogCapture log;
    EXPECT_EQ(TarviGetDcbxCfgParams(kPort, rec.get()), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("GetDcbxCfgParams(): GetDcbxParams() error: 28\r\n"));
    // No file: 2.
    b.port->interface().fail.clear();
    b.m.remove(kSettings);
    EXPECT_EQ(TarviGetDcbxCfgParams(kPort, rec.get()), TARVI_VALUE_UNAVAILABLE);
    EXPECT_TRUE(log.has("Failed to read DCBX Cfg parameters from persistent file\n"));
}

TEST(DcbxSettingsFile, StoringKeepsTheEarlierFileOnAnyFailure) {
    DcbBench b;
    Dcbx rec;
    rec[dcbx::DCB_ENABLE] = 1;
    // Stored as signed decimal: all bits set is written as -1.
    rec[dcbx::PFC_BITMAP] = static_cast<u32>(-1);
    ASSERT_EQ(TarviSetDcbxCfgParams(kPort, &rec.record), TARVI_OK);
    const std::string stored = b.m.read_file(kSettings);
    EXPECT_NE(stored.find("DcbEnable=1\n"), std::string::npos);
    EXPECT_NE(stored.find("AdminPfcBitmap=-1\n"), std::string::npos);
    EXPECT_TRUE(b.m.dcbnl().requests().empty()) << "the driver is not touched";

    Dcbx other;
    // Version 5 is refused before the stored file is changed.
    other.record.version = 5;
    EXPECT_EQ(TarviSetDcbxCfgParams(kPort, &other.record), TARVI_UNSUPPORTED_VERSION);
    EXPECT_EQ(b.m.read_file(kSettings), stored);

    other.record.version = 1;
    // The new settings reach their path by a rename, so a failure at that last step leaves the
    // earlier file whole.
    b.m.inject(std::string("rename:") + kSettings, EIO);
    LogCapture log;
    EXPECT_EQ(TarviSetDcbxCfgParams(kPort, &other.record), TARVI_VALUE_REJECTED);
    EXPECT_TRUE(log.has("TarviSetDcbxCfgParams() SetDcbxParams() failed 16\r\n"));
    EXPECT_EQ(b.m.read_file(kSettings), stored);
}

TEST(DcbxCommitApi, CommitsOverNetlinkOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::function<void(DcbBench&, Dcbx&)> arrange;
        u32 status;
        const char* log;
    };
    // A commit has no second way through the driver's ioctl: without a usable libnl it fails, and
    // EOPNOTSUPP from the state step is a failure too, where a read would turn to the ioctl.
    const Case cases[] = {
        {"committed", [](DcbBench&, Dcbx&) {}, TARVI_OK, "TarviCommitDcbxCfgParams() return TARVI_OK\r\n"},
        {"overwrite off", [](DcbBench&, Dcbx& r) { r[dcbx::OVERWRITE_SETTINGS] = 0; },
         TARVI_REBOOT_REQUIRED, "SetDCBNLCfgParams: overwrite_settings is 0(NO)\r\n"},
        {"libnl absent", [](DcbBench& b, Dcbx&) { b.m.loader().remove(LIBNL_PATHS[0]); },
         TARVI_DRIVER_IO_FAILED, "CommitDcbxCfgParams: libnl could not be loaded, nothing committed\r\n"},
        {"libnl incomplete", [](DcbBench& b, Dcbx&) { b.m.loader().install_libnl(LIBNL_PATHS[0], {"nla_type"}); },
         TARVI_DRIVER_IO_FAILED, "CommitDcbxCfgParams:LoadNLFunctions(): Failed to lolad NetLink Api's\r\n"},
        {"a step fails", [](DcbBench& b, Dcbx&) { b.m.dcbnl().fault(DCB_CMD_SET_ALL, sim::DcbFault::Error, EIO); },
         TARVI_DRIVER_IO_FAILED, "CommitDcbxCfgParams:SetDCBNLCfgParams(): failed error: -5\r\n"},
        {"no DCB netlink", [](DcbBench& b, Dcbx&) { b.m.dcbnl().fault(DCB_CMD_SSTATE, sim::DcbFault::Error, EOPNOTSUPP); },
         TARVI_DRIVER_IO_FAILED, "CommitDcbxCfgParams:SetDCBNLCfgParams(): failed error: -95\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcbBench b;
        Dcbx rec;
        rec[dcbx::DCB_ENABLE] = 1;
        // Both words are set before arrange runs, so that a case can take them back; the overwrite
        // case depends on it.
        rec[dcbx::OVERWRITE_SETTINGS] = 1;
        c.arrange(b, rec);
        LogCapture log;
        EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, &rec.record), c.status);
        EXPECT_TRUE(log.has(c.log));
        if (c.status != TARVI_OK) {
            EXPECT_TRUE(log.has("TarviCommitDcbxCfgParams: CommitDcbxCfgParams() failed " +
                                std::to_string(c.status) + "\r\n"));
        }
        EXPECT_EQ(b.m.loader().closes(), b.m.loader().opens());
        b.ExpectNothingLeft();
    }
}

TEST(DcbxCommitApi, TheUpCheckGoesIntoTheListedRecord) {
    DcbBench b;
    Dcbx rec;
    // With overwrite off a commit that gets past the up check ends in reboot required, so that
    // status marks the check as passed without changing the device's settings.
    rec[dcbx::OVERWRITE_SETTINGS] = 0;
    b.m.net().find("eth0")->flags &= ~IFF_UP;
    b.m.net().publish();
    // Preset to the opposite of what the check will find, so the 0 below must have been written by
    // the commit into the listed record itself and not into a copy.
    b.adapter->adapter.driver_loaded = 1;
    // Down but in D0: the commit goes on.
    EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, &rec.record), TARVI_REBOOT_REQUIRED);
    EXPECT_EQ(b.adapter->adapter.driver_loaded, 0u);
    // Down and not in D0: 255, nothing loaded.
    b.port->function().set_power_state(sim::PowerState::D3hot);
    LogCapture log;
    EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, &rec.record), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(log.has("TarviCommitDcbxCfgParams: The device is not up and running, can't set DCBX "
                        "params.\r\n"));
    EXPECT_EQ(b.m.loader().opens(), 1u) << "only the first commit loaded libnl";
    // Up again: the listed record says so.
    b.m.net().find("eth0")->flags |= IFF_UP;
    b.m.net().publish();
    EXPECT_EQ(TarviCommitDcbxCfgParams(kPort, &rec.record), TARVI_REBOOT_REQUIRED);
    // The check writes the field in both directions: it was 0 after the first commit and is 1
    // again now that the interface is up.
    EXPECT_EQ(b.adapter->adapter.driver_loaded, 1u);
}
