// The NVRAM byte transport against the simulated drivers: chunks by family and NVRAM kind,
// retries and waits, the "p" name, failures, and the write to a write-protected part through
// its peer port.
#include <linux/ethtool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "access/request.h"
#include "nvram/eeprom.h"
#include "frame/locks_helpers.h"
#include "request_fixture.h"

namespace {

// Builds the text that the tests compare with what Bench::Chunks() returns: request, interface,
// offset and length, the numbers in lowercase hex without padding, so Chunk("GEEPROM", "eth0",
// 0x100, 16) gives "GEEPROM eth0 0x100 0x10". A refused request carries its errno name behind this
// text, which the callers append themselves. Whole strings are compared, so a change of format
// here must match the trace of the simulated drivers.
std::string Chunk(const char* op, const char* dev, u32 offset, u32 length) {
    char b[80];
    std::snprintf(b, sizeof b, "%s %s 0x%x 0x%x", op, dev, offset, length);
    return b;
}

// The chunk requests of a transfer, as the driver sees them.
std::vector<std::string> Chunks(const char* op, std::initializer_list<std::pair<u32, u32>> c) {
    std::vector<std::string> out;
    // The interface name is fixed, so this serves tests whose port is called eth0; a test with a
    // second port calls Chunk with the name instead. The order of the pairs is kept, because the
    // comparison also proves the order in which the chunks went out.
    for (auto [offset, length] : c) out.push_back(Chunk(op, "eth0", offset, length));
    return out;
}

// The ethtool requests among the requests sent, with the name each carried.
std::vector<std::string> EthtoolRequests(const Bench& b) {
    std::vector<std::string> out;
    for (const std::string& d : b.m.trace_of("ioctl")) {
        // rfind with position 0 can match at the start alone, which makes it a prefix test: a
        // request with another name drops out, and so would a text that has "ETHTOOL_" further in.
        if (d.rfind("ETHTOOL_", 0) == 0) out.push_back(d);
    }
    return out;
}

// One transfer and the split expected of it. The same row drives a read and then a write, because
// both directions must cut a range in the same way; the two expected traces differ just in GEEPROM
// against SEEPROM.
struct ChunkCase {
    const char* name;
    Path path;
    // Without a value, AddNvram gets no chip and the port falls back to kYdral through value_or.
    // The family 4 and family 5 rows use this.
    std::optional<u32> chip_rev_id;  // the chip the straps are set for
    sim::NvramKind kind;
    u32 offset;
    u32 length;
    // Pairs of offset and length. The list refers to an array that lives as long as the cases
    // table, since it is initialized in place within the table's braces; a copy of a row must not
    // outlive that table.
    std::initializer_list<std::pair<u32, u32>> chunks;
};

TEST(EepromTransport, ChunksFollowTheFamilyAndTheNvramKind) {
    using K = sim::NvramKind;
    // On the ethtool and private paths a chunk holds up to 16 bytes for EEPROM and up to 1024 for
    // flash; the long family 4 row also splits at 1024. Chunks are counted from the start of the
    // range, not from an aligned address: 33 bytes at offset 3 go as 16 at 0x3, 16 at 0x13 and 1
    // at 0x23. The last chunk carries the exact remainder, as in 2500 - 2 * 1024 = 452 = 0x1C4. A
    // length of 0 succeeds without a chunk.
    const ChunkCase cases[] = {
        {"ethtool EEPROM",
         Path::Kr3,
         kYdral,
         K::Eeprom,
         0x100,
         40,
         {{0x100, 0x10}, {0x110, 0x10}, {0x120, 0x8}}},
        {"ethtool flash",
         Path::Kr3,
         kYdral,
         K::Flash,
         0,
         2500,
         {{0, 0x400}, {0x400, 0x400}, {0x800, 0x1C4}}},
        {"ethtool buffered flash",
         Path::Kr3,
         kYdral,
         K::BufferedFlash,
         0x1000,
         1024,
         {{0x1000, 0x400}}},
        {"private EEPROM",
         Path::Legacy,
         kAsic7,
         K::Eeprom,
         3,
         33,
         {{0x3, 0x10}, {0x13, 0x10}, {0x23, 0x1}}},
        {"private flash by strap bit 0",
         Path::Legacy,
         0x2100,
         K::Flash,
         0,
         1500,
         {{0, 0x400}, {0x400, 0x1DC}}},
        {"family 4, 16 bytes", Path::Family4, std::nullopt, K::Flash, 0, 16, {{0, 0x10}}},
        {"family 4, 17 bytes", Path::Family4, std::nullopt, K::Flash, 0, 17, {{0, 0x11}}},
        {"family 4, long",
         Path::Family4,
         std::nullopt,
         K::Flash,
         0x10,
         2053,
         {{0x10, 0x400}, {0x410, 0x400}, {0x810, 0x5}}},
        {"family 5", Path::Family5, std::nullopt, K::Flash, 0x20, 40, {{0x20, 0x28}}},
        {"ethtool, nothing", Path::Kr3, kYdral, K::Eeprom, 0x40, 0, {}},
        {"private, nothing", Path::Legacy, kAsic7, K::Eeprom, 0x40, 0, {}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        sim::Nvram& nv = b.AddNvram(c.kind, c.chip_rev_id);
        nv.load(0, Pattern(0x3000, 1));
        ADAPTER* a = b.Port(c.path, 0, "eth0", c.chip_rev_id.value_or(kYdral));
        // Setting up the port may leave requests of its own in the trace, so it is emptied just
        // before the transfer whose chunks are compared in full.
        b.m.clear_trace();

        // One byte more than the transfer asks for. It guards against a read that runs over, and
        // it keeps the buffer from being empty in the rows with length 0.
        std::vector<u8> got(c.length + 1, 0xAB);
        EXPECT_EQ(K3ReadEeprom(a, c.offset, got.data(), c.length), TARVI_OK);
        EXPECT_EQ(b.Chunks(), Chunks("GEEPROM", c.chunks));
        EXPECT_EQ(std::vector<u8>(got.begin(), got.end() - 1), nv.read(c.offset, c.length));
        EXPECT_EQ(got.back(), 0xAB);                         // nothing past the length
        EXPECT_EQ(b.m.slept_us(), 1000u * c.chunks.size());  // 1 ms after every chunk

        b.m.clear_trace();
        const std::vector<u8> fresh = Pattern(c.length, 0x80);
        EXPECT_EQ(K3WriteEeprom(a, c.offset, fresh.data(), c.length), TARVI_OK);
        EXPECT_EQ(b.Chunks(), Chunks("SEEPROM", c.chunks));
        // The family 5 driver stores each whole word of a request with its bytes reversed.
        std::vector<u8> stored = fresh;
        // The read above was compared with the NVRAM bytes as they are; the reversal applies to
        // what a write leaves in the NVRAM.
        if (c.path == Path::Family5) {
            // The bound i + 4 <= size takes whole words and leaves a tail of one to three bytes in
            // its order. The family 5 row has 40 bytes, so ten words are turned, bytes 0 to 3
            // becoming 3 to 0.
            for (size_t i = 0; i + 4 <= stored.size(); i += 4) {
                std::reverse(stored.begin() + static_cast<std::ptrdiff_t>(i),
                             stored.begin() + static_cast<std::ptrdiff_t>(i + 4));
            }
        }
        EXPECT_EQ(nv.read(c.offset, c.length), stored);
        // The first byte behind the range must still be the one loaded at the start. In the rows
        // with length 0 this is the byte at the start offset itself, so it also shows that nothing
        // was written there.
        EXPECT_EQ(nv.read(c.offset + c.length, 1)[0], Pattern(0x3000, 1)[c.offset + c.length]);

        // Only the private path keeps a socket: the record's, once a request went out.
        const bool sent = c.path == Path::Legacy && c.chunks.size() != 0;
        EXPECT_EQ(b.m.open_descriptors(), sent ? 1 : 0);
    }
}

// The legacy driver fills a read that runs past its NVRAM only as far as the NVRAM goes; the
// rest of each chunk is what the library put there before the request: 0xFF, as erased NVRAM.
TEST(EepromTransport, APrivateReadPastTheNvramEndReadsAsErased) {
    Bench b;
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kAsic7, 0x4000);
    nv.load(0, Pattern(0x4000, 1));
    ADAPTER* a = b.Port(Path::Legacy, 0, "eth0", kAsic7);
    b.m.clear_trace();
    // The buffer starts as zeros, so the 0xFF bytes expected at its end cannot be left over from
    // the caller; they have to come out of the transfer.
    std::vector<u8> one(0x10, 0x00);
    // The NVRAM is 0x4000 bytes long and 0x4000 - 0x3FF4 = 0xC, so the driver fills 12 of the 16
    // bytes. The call still reports success, and the last 4 bytes read as 0xFF.
    ASSERT_EQ(K3ReadEeprom(a, 0x3FF4, one.data(), 0x10), TARVI_OK);
    EXPECT_EQ(b.Chunks(), std::vector<std::string>{"GEEPROM eth0 0x3ff4 0x10 short 0xc"});
    std::vector<u8> want = nv.read(0x3FF4, 0xC);
    want.resize(0x10, 0xFF);
    EXPECT_EQ(one, want);
    // A chunk that starts past the end is refused, which ends the transfer.
    b.m.clear_trace();
    // 32 bytes make two chunks. The first is short as before and accepted; the second would begin
    // at 0x3FF4 + 0x10 = 0x4004, 4 bytes past the end, and gets EINVAL.
    std::vector<u8> two(0x20, 0x00);
    EXPECT_EQ(K3ReadEeprom(a, 0x3FF4, two.data(), 0x20), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.Chunks(), (std::vector<std::string>{"GEEPROM eth0 0x3ff4 0x10 short 0xc",
                                                    "GEEPROM eth0 0x4004 0x10 EINVAL"}));
}

TEST(EepromTransport, TheChunkSizeIsLoggedWithTheNvramDecision) {
    Bench b;
    LogCapture log;
    b.AddNvram(sim::NvramKind::Flash, kYdral);
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    // The answer is the limit for a chunk of this NVRAM, not the smaller of limit and request:
    // asking about 4 bytes still gives 1024. The decision is logged by the same call.
    EXPECT_EQ(GetEepromMaxAccessSize(a, 4), 1024u);
    EXPECT_TRUE(
        log.has("GetEepromMaxAccessSize: bFlashDetected = 0x1, eeprom_type = 0x20000000\n"));
}

TEST(EepromTransport, WritesCarryTheCallersMagicOnTheEthtoolPathAndZeroOnThePrivatePath) {
    Bench b;
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
    ADAPTER* kr3 = b.Port(Path::Kr3, 0, "eth0", kAsic7);
    ADAPTER* legacy = b.Port(Path::Legacy, 1, "eth1", kAsic7);
    // With this setting a write on the private path succeeds if its magic is 0 and fails
    // otherwise, so the plain TARVI_OK further down is the proof of the value sent.
    b.m.drivers().port("eth1").write_magic = 0;  // a driver that wants exactly 0
    const u8 data[4] = {1, 2, 3, 4};
    // kr3 takes only the bootstrap magic, which K3WriteEeprom gives.
    EXPECT_EQ(EthtoolSetEeprom(kr3, 0, data, 4, 0x12345678), TARVI_DRIVER_IO_FAILED);
    // The same bytes at the same offset as in the refused call, so the magic is the one thing that
    // differs between failure and success.
    EXPECT_EQ(EthtoolSetEeprom(kr3, 0, data, 4, 0x669955AA), TARVI_OK);
    EXPECT_EQ(K3WriteEeprom(kr3, 4, data, 4), TARVI_OK);
    EXPECT_EQ(K3WriteEeprom(legacy, 8, data, 4), TARVI_OK);
    // The refused request is in the trace as well, marked EINVAL: the library passes the caller's
    // magic on and leaves the judgement to the driver. The three requests after it carry no mark.
    EXPECT_EQ(b.Chunks(),
              (std::vector<std::string>{
                  Chunk("SEEPROM", "eth0", 0, 4) + " EINVAL", Chunk("SEEPROM", "eth0", 0, 4),
                  Chunk("SEEPROM", "eth0", 4, 4), Chunk("SEEPROM", "eth1", 8, 4)}));
    // The write went out through eth1 and is found in the one NVRAM that was added, which both
    // ports share.
    EXPECT_EQ(nv.read(8, 4), (std::vector<u8>{1, 2, 3, 4}));
}

// Two kinds of refusal, each tried on both paths: a family the transport does not serve, and a
// range whose end does not fit 32 bits. In both, the status is TARVI_INVALID_PARAMETER and the
// check has to come before a socket is opened or a chunk is sent.
TEST(EepromTransport, TransfersTheTransportCannotCarryAreRefusedBeforeAnyRequest) {
    Bench b;
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kYdral);
    ADAPTER* kr3 = b.Port(Path::Kr3, 0, "eth0");
    ADAPTER* legacy = b.Port(Path::Legacy, 1, "eth1");
    u8 buf[32] = {};
    for (ADAPTER* a : {kr3, legacy}) {
        SCOPED_TRACE(a->service_name);
        for (u32 family : {NIC_TYPE_UNSUPPORTED, NIC_TYPE_ISCSI}) {
            // The family is overwritten in a finished record, so the path and the port stay valid
            // and the family alone causes the refusal. A chunk size of 0 is the sign for it.
            a->adapter.nic_type = family;
            EXPECT_EQ(GetEepromMaxAccessSize(a, 16), 0u);
            EXPECT_EQ(K3ReadEeprom(a, 0, buf, 16), TARVI_INVALID_PARAMETER);
            EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_INVALID_PARAMETER);
        }
        // The supported family is put back first, or the range check below would be hidden by the
        // family check. 0xFFFFFFF0 + 32 is 0x100000010, which 32 bits would cut to 0x10.
        a->adapter.nic_type = NIC_TYPE_8311;
        // A range past the 32-bit offsets would wrap round to the first bytes.
        EXPECT_EQ(K3ReadEeprom(a, 0xFFFFFFF0, buf, 32), TARVI_INVALID_PARAMETER);
        EXPECT_EQ(K3WriteEeprom(a, 0xFFFFFFF0, buf, 32), TARVI_INVALID_PARAMETER);
    }
    // Three witnesses for "before any request": the trace, the counters of the NVRAM itself, and
    // the descriptors. The last one matters for the private path, which would keep its socket open
    // once a request had gone out.
    EXPECT_TRUE(b.Chunks().empty());
    EXPECT_EQ(nv.chunks_read() + nv.chunks_written(), 0u);
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

// ---- EFAULT on the private path ---------------------------------------------------------------

TEST(EepromTransport, ThePrivatePathRetriesAChunkTenTimesOnEfault) {
    // Nine failures are the most a chunk survives and ten the fewest that end the transfer, so the
    // rows sit on both sides of the limit, for reads and for writes.
    struct Case {
        bool write;
        int efaults;
        u32 status;
        const char* text;
        u64 slept_us;  // 1 ms after each chunk sent, 1 ms between attempts
    };
    // 48 bytes make three chunks of 16. With nine failures all three are sent in the end, 3 *
    // 1000, and nine waits lie between the ten attempts, 9 * 1000, together 12000. With ten
    // failures only the first chunk earns its 1000, and there is still no wait after the last
    // attempt, so the sum is 10000.
    const Case cases[] = {
        {false, 9, TARVI_OK, nullptr, 3 * 1000 + 9 * 1000},
        {false, 10, TARVI_LOCK_NIC_FAILED, "K3ReadEeprom() return TARVI_LOCK_NIC_FAILED",
         1000 + 9 * 1000},
        {true, 9, TARVI_OK, nullptr, 3 * 1000 + 9 * 1000},
        {true, 10, TARVI_LOCK_NIC_FAILED, "K3WriteEeprom() return TARVI_LOCK_NIC_FAILED",
         1000 + 9 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.efaults));
        Bench b;
        LogCapture log;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
        const std::vector<u8> old = Pattern(48, 1);
        nv.load(0, old);
        ADAPTER* a = b.Port(Path::Legacy, 0, "eth0", kAsic7);
        // The fault sits on the second chunk, so that there is a finished chunk before it and an
        // untouched one after it. It is limited to the direction under test.
        nv.fail_at(0x10, EFAULT, c.efaults, c.write ? sim::Access::Write : sim::Access::Read);
        b.m.clear_trace();

        // 0xAB marks the bytes that no read has filled. The comparison of the rest at the end of
        // the loop looks for exactly this value.
        std::vector<u8> buf(48, 0xAB);
        const std::vector<u8> fresh = Pattern(48, 0x80);
        const u32 status =
            c.write ? K3WriteEeprom(a, 0, fresh.data(), 48) : K3ReadEeprom(a, 0, buf.data(), 48);
        EXPECT_EQ(status, c.status);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.has(c.text));
        }
        EXPECT_EQ(b.m.slept_us(), c.slept_us);

        // The failing chunk is sent up to ten times, then the transfer goes on or stops.
        std::vector<std::string> want = {Chunk(c.write ? "SEEPROM" : "GEEPROM", "eth0", 0, 16)};
        for (int i = 0; i < std::min(c.efaults, 10); ++i) {
            want.push_back(Chunk(c.write ? "SEEPROM" : "GEEPROM", "eth0", 0x10, 16) + " EFAULT");
        }
        if (c.status == TARVI_OK) {
            want.push_back(Chunk(c.write ? "SEEPROM" : "GEEPROM", "eth0", 0x10, 16));
            want.push_back(Chunk(c.write ? "SEEPROM" : "GEEPROM", "eth0", 0x20, 16));
        }
        EXPECT_EQ(b.Chunks(), want);

        // What arrived stays; the failing chunk and those after it do not.
        const size_t kept = c.status == TARVI_OK ? 48 : 16;
        const std::vector<u8>& source = c.write ? fresh : old;
        const std::vector<u8> result = c.write ? nv.read(0, 48) : buf;
        EXPECT_EQ(std::vector<u8>(result.begin(), result.begin() + kept),
                  std::vector<u8>(source.begin(), source.begin() + kept));
        // One branch names an existing vector and the other makes a new one, so the expression
        // yields a temporary in both cases. Binding it to a const reference keeps it alive to the
        // end of the scope.
        const std::vector<u8>& rest = c.write ? old : std::vector<u8>(48, 0xAB);
        EXPECT_EQ(std::vector<u8>(result.begin() + kept, result.end()),
                  std::vector<u8>(rest.begin() + kept, rest.end()));
    }
}

TEST(EepromTransport, TheEthtoolPathEndsATransferAtTheFirstFailedChunk) {
    Bench b;
    LogCapture log;
    sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kYdral);
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0");
    // A single EFAULT is armed, so a second attempt at this chunk would succeed. The failure below
    // therefore shows that this path, unlike the private one, makes no second attempt.
    nv.fail_at(0x10, EFAULT, 1, sim::Access::Read);
    b.m.clear_trace();
    u8 buf[48];
    EXPECT_EQ(K3ReadEeprom(a, 0, buf, sizeof buf), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.Chunks(),
              (std::vector<std::string>{Chunk("GEEPROM", "eth0", 0, 16),
                                        Chunk("GEEPROM", "eth0", 0x10, 16) + " EFAULT"}));
    // The offset is printed in hex without a prefix, so offset=10 is the second 16-byte chunk. The
    // socket of the call is closed on this way out too, as the descriptor count below shows.
    EXPECT_TRUE(
        log.has("EthtoolGetEeprom() ioctl() eth0 failed to readat StartAddr=0 offset=10! Bad "
                "address (-1) "));
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

TEST(EepromTransport, OtherFailuresEndTheTransferWithTheirText) {
    struct Case {
        const char* name;
        Path path;
        bool write;
        bool not_installed;  // else the second chunk fails with EIO
        u32 status;
        const char* text;
    };
    // A missing driver gives different results on the private path: a read passes
    // TARVI_DRIVER_NOT_INSTALLED up, while a write turns it into TARVI_DRIVER_IO_FAILED. The log
    // line comes from DoNicIOCTL in both, so the status is what tells them apart.
    const Case cases[] = {
        {"private read", Path::Legacy, false, false, TARVI_DRIVER_IO_FAILED,
         "K3ReadEeprom() ioctl() eth0 ETHTOOL_GEEPROM failed! Input/output error"},
        {"private write", Path::Legacy, true, false, TARVI_DRIVER_IO_FAILED,
         "K3WriteEeprom() ioctl() eth0 ETHTOOL_SEEPROM failed! Input/output error"},
        {"private read, driver not installed", Path::Legacy, false, true,
         TARVI_DRIVER_NOT_INSTALLED, "DoNicIOCTL(): eth0 miniport driver is not installed"},
        {"private write, driver not installed", Path::Legacy, true, true, TARVI_DRIVER_IO_FAILED,
         "DoNicIOCTL(): eth0 miniport driver is not installed"},
        {"ethtool write", Path::Kr3, true, false, TARVI_DRIVER_IO_FAILED,
         "EthtoolSetEeprom() ioctl() eth0 failed to writeto StartAddr=0 offset=10! Input/output "
         "error (-1) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        LogCapture log;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
        ADAPTER* a = b.Port(c.path, 0, "eth0", kAsic7);
        if (c.not_installed) a->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
        nv.fail_at(0x10, EIO);
        b.m.clear_trace();
        u8 buf[48] = {};
        EXPECT_EQ(c.write ? K3WriteEeprom(a, 0, buf, 48) : K3ReadEeprom(a, 0, buf, 48), c.status);
        EXPECT_TRUE(log.has(c.text));
        // With EIO there are two requests, the first chunk and the one that fails; the ten
        // attempts on the private path are for EFAULT. With the driver marked as not installed
        // nothing goes out at all, not even the opening of a socket.
        EXPECT_EQ(b.Chunks().size(), c.not_installed ? 0u : 2u);
        if (c.not_installed) {
            EXPECT_TRUE(b.m.trace_of("socket").empty());
        }
    }
}

// ---- The "p" name -----------------------------------------------------------------------------

TEST(EepromTransport, EveryChunkIsAskedAgainUnderThePName) {
    for (Path path : {Path::Kr3, Path::Legacy}) {
        SCOPED_TRACE(path == Path::Kr3 ? "ethtool" : "private");
        Bench b;
        sim::Nvram& nv = b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
        nv.load(0, Pattern(32, 5));
        ADAPTER* a = b.Port(path, 0, "eth0", kAsic7);
        // The simulated interface now answers requests made under peth0 and not those under eth0.
        b.m.net().find("eth0")->answers_on_p_name = true;
        b.m.clear_trace();
        u8 buf[20];
        ASSERT_EQ(K3ReadEeprom(a, 0, buf, 20), TARVI_OK);
        EXPECT_EQ(std::vector<u8>(buf, buf + 20), nv.read(0, 20));
        const u8 fresh[20] = {9, 8, 7};
        ASSERT_EQ(K3WriteEeprom(a, 0, fresh, 20), TARVI_OK);
        EXPECT_EQ(nv.read(0, 3), (std::vector<u8>{9, 8, 7}));
        // 20 bytes make two chunks of 16 and 4. Each is asked under eth0 first and then under
        // peth0, which gives 2 transfers * 2 chunks * 2 names = 8 requests. The name that worked
        // is not remembered from one chunk to the next.
        EXPECT_EQ(EthtoolRequests(b),
                  (std::vector<std::string>{"ETHTOOL_GEEPROM eth0", "ETHTOOL_GEEPROM peth0",
                                            "ETHTOOL_GEEPROM eth0", "ETHTOOL_GEEPROM peth0",
                                            "ETHTOOL_SEEPROM eth0", "ETHTOOL_SEEPROM peth0",
                                            "ETHTOOL_SEEPROM eth0", "ETHTOOL_SEEPROM peth0"}));
    }
}

TEST(EepromTransport, NoRetryGoesOutWhenThePNameDoesNotFit) {
    // With the terminating zero the name takes up all 16 bytes of the kernel's interface name
    // field; a "p" in front would need a 17th.
    const char* name = "enp129s0f1np01x";  // 15 characters fill the name field
    for (Path path : {Path::Kr3, Path::Legacy}) {
        Bench b;
        b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
        ADAPTER* a = b.Port(path, 0, name, kAsic7);
        // The interface would answer under the longer name, so the failure below comes from not
        // asking. A name cut to fit would show up as a second request in the trace.
        b.m.net().find(name)->answers_on_p_name = true;
        b.m.clear_trace();
        u8 buf[16];
        EXPECT_EQ(K3ReadEeprom(a, 0, buf, 16), TARVI_DRIVER_IO_FAILED);
        EXPECT_EQ(EthtoolRequests(b),
                  (std::vector<std::string>{std::string("ETHTOOL_GEEPROM ") + name}));
    }
}

// ---- Device state, sockets --------------------------------------------------------------------

TEST(EepromTransport, AWriteNeedsTheDeviceUpOrPoweredAndAReadIsAttempted) {
    Bench b;
    LogCapture log;
    b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
    ADAPTER* a = b.Port(Path::Kr3, 0, "eth0", kAsic7);
    b.m.net().find("eth0")->flags &= ~static_cast<unsigned>(IFF_UP);
    b.m.net().publish();
    // Both conditions are needed for the refusal, interface down and device out of D0. The end of
    // the test puts back the power state alone, and the write passes.
    b.fn[0]->set_power_state(sim::PowerState::D3hot);
    b.m.clear_trace();
    u8 buf[16] = {};
    // The state is tested before a chunk is sent, so the NVRAM is not left half written. A read
    // has no such test and gets its error from the driver instead, which is why its status further
    // down is a different one.
    EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_DEVICE_NOT_UP);
    EXPECT_TRUE(
        log.has("EthtoolSetEeprom: The device is not up and running, can't access NVRAM "
                "through Ethtool.\r\n"));
    EXPECT_TRUE(b.Chunks().empty());
    EXPECT_EQ(b.m.open_descriptors(), 0);
    // The read goes out, and the driver of a powered-down device refuses it.
    EXPECT_EQ(K3ReadEeprom(a, 0, buf, 16), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(b.Chunks(), (std::vector<std::string>{Chunk("GEEPROM", "eth0", 0, 16) + " EAGAIN"}));

    // Down but in D0: the write goes through.
    b.fn[0]->set_power_state(sim::PowerState::D0);
    EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_OK);
}

TEST(EepromTransport, SocketsAreTheCallsOwnOrTheRecordsAndNoneIsLeftBehind) {
    Bench b;
    LogCapture log;
    b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
    ADAPTER* kr3 = b.Port(Path::Kr3, 0, "eth0", kAsic7);
    ADAPTER* legacy = b.Port(Path::Legacy, 1, "eth1", kAsic7);
    b.m.clear_trace();
    u8 buf[40] = {};
    // The ethtool path opens and closes a socket of its own, even for nothing to read.
    ASSERT_EQ(K3ReadEeprom(kr3, 0, buf, 0), TARVI_OK);
    EXPECT_EQ(b.m.trace_of("socket").size(), 1u);
    EXPECT_EQ(b.m.trace_of("close-socket").size(), 1u);
    ASSERT_EQ(K3ReadEeprom(kr3, 0, buf, 40), TARVI_OK);
    ASSERT_EQ(K3WriteEeprom(kr3, 0, buf, 40), TARVI_OK);
    EXPECT_EQ(b.m.open_descriptors(), 0);
    // The private path opens the record's socket once and keeps it until the record goes.
    b.m.clear_trace();
    ASSERT_EQ(K3ReadEeprom(legacy, 0, buf, 40), TARVI_OK);
    ASSERT_EQ(K3WriteEeprom(legacy, 0, buf, 40), TARVI_OK);
    // The read and the write after it together open one socket: the first request on the record
    // opens it and the later ones reuse it. Its number stays in sock_fd until the record is freed,
    // which closes it.
    EXPECT_EQ(b.m.trace_of("socket").size(), 1u);
    EXPECT_EQ(b.m.open_descriptors(), 1);
    EXPECT_NE(legacy->sock_fd, -1);
    b.Free(legacy);
    EXPECT_EQ(b.m.open_descriptors(), 0);

    b.m.inject("socket", EMFILE);
    EXPECT_EQ(K3ReadEeprom(kr3, 0, buf, 16), TARVI_DRIVER_IO_FAILED);
    b.m.inject("socket", EMFILE, 2);  // the device-up test's socket too, which counts as down
    // The write opens two sockets, one to test whether the interface is up and one for its
    // requests. If the first fails, the interface counts as down, but the device still has power,
    // so the write goes on and meets the second failure. With one injected error it would not
    // reach its own socket() message.
    EXPECT_EQ(K3WriteEeprom(kr3, 0, buf, 16), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(log.has("EthtoolGetEeprom() socket() failed! Too many open files"));
    EXPECT_TRUE(log.has("EthtoolSetEeprom() socket() failed! Too many open files"));
    EXPECT_EQ(b.m.open_descriptors(), 0);
}

// ---- The write-protected write ----------------------------------------------------------------

constexpr u32 kPeerLocalCtrl = 0x0000A0C8;  // bit 15 set, bit 12 clear
// The value above with bit 15 cleared and bit 12 set: 0xA0C8 without 0x8000 is 0x20C8, and with
// 0x1000 it is 0x30C8. The other bits must come through unchanged.
constexpr u32 kLiftedLocalCtrl = 0x000030C8;

// The trace text of an access to register 0x6808 of function 1, the peer's chip, through its
// memory window. A read shows the value after an equals sign; an access name other than "rd32"
// gives the form of a write. The value has eight hex digits here, unlike the numbers in Chunk.
std::string PeerReg(const char* access, u32 value) {
    char b[80];
    if (std::string(access) == "rd32") {
        std::snprintf(b, sizeof b, "phys rd32 0x%llx = 0x%08x",
                      static_cast<unsigned long long>(kBenchBar0[1] + 0x6808), value);
    } else {
        std::snprintf(b, sizeof b, "phys wr32 0x%llx 0x%08x",
                      static_cast<unsigned long long>(kBenchBar0[1] + 0x6808), value);
    }
    return b;
}

// eth0 is write-protected; its peer port eth1 (listed, handle 2) lifts the protection.
class WriteProtected : public ::testing::Test {
protected:
    // The protection state and the links in both directions are set by hand, so these tests do not
    // depend on how the library finds them out. The trace is emptied last, which leaves Steps()
    // with nothing but what the write does.
    WriteProtected() {
        nv = &b.AddNvram(sim::NvramKind::Eeprom, kAsic7);
        a = b.Port(Path::Kr3, 0, "eth0", kAsic7, 1);
        peer = b.Port(Path::Kr3, 1, "eth1", kAsic7, 2);
        a->write_protect = WRITE_PROTECT_ON;
        peer->write_protect = WRITE_PROTECT_ON;
        a->peer_port = peer;
        peer->peer_port = a;
        b.chip[1]->set_reg(0x6808, kPeerLocalCtrl);
        b.m.clear_trace();
    }
    // Register accesses, chunks and waits in one list, in the order they happened, so a comparison
    // also fixes which wait follows which access.
    std::vector<std::string> Steps() const { return b.Events({"phys", "nvram", "sleep"}); }
    // Whether the peer's session was opened before the first and closed after the last of
    // the events of kinds.
    void ExpectSessionAround(std::initializer_list<const char*> kinds) const {
        const auto& t = b.m.trace();
        // The start values make a missing event fail the test: without a semget opened stays at
        // the trace size, which cannot be less than first, and without a semop closed stays 0,
        // which cannot be greater than last.
        size_t first = t.size(), last = 0, opened = t.size(), closed = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            for (const char* k : kinds) {
                if (t[i].kind == k) {
                    first = std::min(first, i);
                    last = std::max(last, i);
                }
            }
            // A semget marks the opening of the session, and its earliest place counts. Of the
            // semop events the last one counts, since closing the session is the last use of the
            // semaphore.
            if (t[i].kind == "semget") opened = std::min(opened, i);
            if (t[i].kind == "semop") closed = i;
        }
        EXPECT_LT(opened, first);
        EXPECT_GT(closed, last);
        EXPECT_EQ(peer->hMutex, -1);
        EXPECT_EQ(peer->sock_fd, -1);
        EXPECT_EQ(b.m.open_descriptors(), 0);
    }

    Bench b;
    LogCapture log;
    sim::Nvram* nv = nullptr;
    ADAPTER* a = nullptr;
    ADAPTER* peer = nullptr;
};

TEST_F(WriteProtected, ThePeersLocalControlIsLiftedForTheChunksAndPutBack) {
    const std::vector<u8> fresh = Pattern(36, 3);
    ASSERT_EQ(K3WriteEeprom(a, 0, fresh.data(), 36), TARVI_OK);
    EXPECT_EQ(nv->read(0, 36), fresh);
    // 36 bytes go as 16, 16 and 4. The register is read once, and the value read is what goes back
    // at the end. The wait of 50 after a register write comes before the first chunk and again
    // after the restore, and the 1000 after the last chunk has passed before the protection
    // returns.
    EXPECT_EQ(Steps(), (std::vector<std::string>{
                           PeerReg("rd32", kPeerLocalCtrl),
                           PeerReg("wr32", kLiftedLocalCtrl),
                           "sleep 50",
                           "nvram " + Chunk("SEEPROM", "eth0", 0, 16),
                           "sleep 1000",
                           "nvram " + Chunk("SEEPROM", "eth0", 0x10, 16),
                           "sleep 1000",
                           "nvram " + Chunk("SEEPROM", "eth0", 0x20, 4),
                           "sleep 1000",
                           PeerReg("wr32", kPeerLocalCtrl),
                           "sleep 50",
                       }));
    EXPECT_EQ(b.chip[1]->reg(0x6808), kPeerLocalCtrl);
    ExpectSessionAround({"phys", "nvram"});
    EXPECT_TRUE(log.has("EthtoolSetEeprom() ioctl() eth0,  uStartAddr=0, len=36\n"));
    // Offsets are printed in hex and sizes in decimal: offset=20 is the third chunk at 0x20, while
    // uWriteSize=16 is a full chunk.
    EXPECT_TRUE(log.has("EthtoolSetEeprom() ioctl() eth0 offset=0, uStartAddr=0, uWriteSize=16\n"));
    EXPECT_TRUE(log.has("EthtoolSetEeprom() ioctl() eth0 offset=20, uStartAddr=0, uWriteSize=4\n"));
    EXPECT_FALSE(log.has("offset=10, uStartAddr"));  // only the first and the last chunk
}

TEST_F(WriteProtected, AFailedChunkStillPutsThePeerBack) {
    nv->fail_at(0x10, EIO, 1, sim::Access::Write);
    const std::vector<u8> fresh = Pattern(36, 3);
    EXPECT_EQ(K3WriteEeprom(a, 0, fresh.data(), 36), TARVI_DRIVER_IO_FAILED);
    // The chunk that fails is not followed by the 1 ms pause and the third chunk is not sent, but
    // the restore and its wait are the same as after a success.
    EXPECT_EQ(Steps(), (std::vector<std::string>{
                           PeerReg("rd32", kPeerLocalCtrl),
                           PeerReg("wr32", kLiftedLocalCtrl),
                           "sleep 50",
                           "nvram " + Chunk("SEEPROM", "eth0", 0, 16),
                           "sleep 1000",
                           "nvram " + Chunk("SEEPROM", "eth0", 0x10, 16) + " EIO",
                           PeerReg("wr32", kPeerLocalCtrl),
                           "sleep 50",
                       }));
    EXPECT_EQ(b.chip[1]->reg(0x6808), kPeerLocalCtrl);
    ExpectSessionAround({"phys", "nvram"});
}

TEST_F(WriteProtected, NothingIsWrittenWhenThePeerCannotBeTakenOrRead) {
    // The peer's session is held elsewhere.
    ASSERT_EQ(TarviInitDiag(peer->handle), TARVI_OK);
    b.m.clear_trace();
    u8 buf[16] = {};
    EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_LOCK_NIC_FAILED);
    EXPECT_TRUE(log.has("EthtoolSetEeprom(): TarviInitDiag() failed 63."));
    EXPECT_TRUE(b.Events({"phys", "nvram"}).empty());
    // The session has to be given back here, or the next call would fail at the lock again and not
    // reach the register read.
    ASSERT_EQ(TarviUnInitDiag(peer->handle), TARVI_OK);

    // The peer's register cannot be reached: down and powered off.
    b.m.net().find("eth1")->flags &= ~static_cast<unsigned>(IFF_UP);
    b.m.net().publish();
    b.fn[1]->set_power_state(sim::PowerState::D3hot);
    b.m.clear_trace();
    // This time the session is opened and the read of the register fails after it, so the call has
    // to close the session on its way out. Without a value to put back, it must not write the
    // register either.
    EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_REG_READ_FAILED);
    EXPECT_TRUE(log.has("EthtoolSetEeprom() read GRC_MISC_LOCAL_CTRL failed."));
    EXPECT_TRUE(b.Events({"phys", "nvram"}).empty());
    EXPECT_EQ(peer->hMutex, -1);  // the session was closed again
    EXPECT_EQ(b.m.open_descriptors(), 0);

    // No peer known: refused before anything.
    a->peer_port = nullptr;
    b.m.clear_trace();
    EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), TARVI_DRIVER_IO_FAILED);
    EXPECT_TRUE(
        log.has("EthtoolSetEeprom(): eth0 is write-protected and its peer port is not known.\n"));
    EXPECT_TRUE(b.m.trace_of("semget").empty());
    EXPECT_TRUE(b.Events({"phys", "nvram"}).empty());
    EXPECT_EQ(nv->chunks_written(), 0u);
}

TEST_F(WriteProtected, NothingToWriteStillLiftsAndRestores) {
    // A null pointer goes with the length 0. The peer is handled before the first chunk, so the
    // register is lifted and restored although no chunk lies between.
    EXPECT_EQ(K3WriteEeprom(a, 0x40, nullptr, 0), TARVI_OK);
    EXPECT_EQ(Steps(), (std::vector<std::string>{PeerReg("rd32", kPeerLocalCtrl),
                                                 PeerReg("wr32", kLiftedLocalCtrl), "sleep 50",
                                                 PeerReg("wr32", kPeerLocalCtrl), "sleep 50"}));
    ExpectSessionAround({"phys"});
}

// Two errors can meet, one from a chunk and one from closing the peer's session. The first one
// wins: the close status is returned if the chunks went well, and is otherwise just logged.
TEST_F(WriteProtected, AFailingSessionCloseIsTheResultOnlyOfAWriteThatSucceeded) {
    struct Case {
        bool chunk_fails;
        u32 status;
    };
    for (const Case c :
         {Case{false, TARVI_DRIVER_NOT_INSTALLED}, Case{true, TARVI_DRIVER_IO_FAILED}}) {
        SCOPED_TRACE(c.chunk_fails);
        // A capture for each round, so that the message of the first round cannot satisfy the
        // check in the second.
        LogCapture fresh_log;
        // The peer's driver goes away while the write runs, so its session cannot be closed.
        b.chip[1]->regs().on_write(0x6808, [this](u32, u32 written) {
            // The hook acts on the lifted value and not on the restored one. By then the session
            // is open and the register has been read, so the missing driver shows first when the
            // session is closed. The written value is returned, so it still reaches the register.
            if (written == kLiftedLocalCtrl) peer->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
            return written;
        });
        if (c.chunk_fails) nv->fail_at(0, EIO, 1, sim::Access::Write);
        u8 buf[16] = {};
        EXPECT_EQ(K3WriteEeprom(a, 0, buf, 16), c.status);
        EXPECT_TRUE(fresh_log.has("EthtoolSetEeprom(): TarviUnInitDiag() failed 15."));
        EXPECT_EQ(b.chip[1]->reg(0x6808), kPeerLocalCtrl);
        // The failed close has left the session open. The driver must be marked as present again
        // before TarviUnInitDiag can close it, and the next round needs it closed.
        peer->nic_flags &= ~NIC_FLAG_DRIVER_NOT_INSTALLED;
        ASSERT_EQ(TarviUnInitDiag(peer->handle), TARVI_OK);
    }
}

}  // namespace
