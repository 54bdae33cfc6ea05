// The exported management functions: their checks in order by chip class, the processors mask,
// the bounds of the image and shared-memory accesses, the key words and the log, events, and
// writes that did not land.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/ape.h"
#include "mgmt_fixture.h"
#include "support/log_capture.h"

namespace {

using State = sim::MgmtProcessorSetup::State;

// The two images differ in seed and in length, so a call that mixes them up fails on the data or
// on the size.
const std::vector<u8> kData = sim::MgmtImage(64, 0x70);
const std::vector<u8> kWebData = sim::MgmtImage(128, 0x90);

// The machine of these tests, one port of each kind, by interface name.
class MgmtApi : public MgmtTest {
protected:
    void SetUp() override {
        // The complete set of images for a part that has both ASF and a processor. eth0, eth4 and
        // eth5 share one chip, so the interface state or the NVRAM content alone explains their
        // different answers.
        const std::vector<u8> full = BuildNvram({.asf_table = sim::AsfTable(5),
                                                 .ape_cfg = sim::MgmtImage(32, 0x21),
                                                 .ape_data = kData,
                                                 .ape_web_data = kWebData});
        Put("eth0", sim::kVigilo8395, full);
        Put("eth1", sim::kApe8371, BuildNvram({}));
        Put("eth2", sim::kAsfOnly, BuildNvram({.asf_table = sim::AsfTable(5)}));
        Put("eth3", sim::kNeither, BuildNvram({}), {}, Driver::Kr3, sim::NvramKind::Eeprom);
        Put("eth4", sim::kVigilo8395, full);  // its interface goes down
        Put("eth5", sim::kVigilo8395, std::vector<u8>(0x400, 0xFF));  // not the legacy format
        Put("eth6", sim::kVigilo8395, BuildNvram({}), {.ape = {.state = State::Halted}});
        Put("eth7", sim::kAsic1, BuildNvram({}), {}, Driver::Legacy);
        Put("eth8", sim::kAsic2, BuildNvram({}));
        std::vector<u8> past = BuildNvram({});
        // The entry describes 16 words, that is 64 bytes, but starts 32 bytes before the end of
        // the NVRAM, so its second half lies outside.
        sim::PutDirEntry(past, 3, 0, sim::DirCode(sim::kDirApeData, 16), kBenchNvramSize - 0x20);
        Put("eth9", sim::kVigilo8395, past);
        m.add(sim::ForeignAdapter{.name = "eth10", .at = {0, 20, 0, 0}});
        (void)Start();
        // eth4 is taken down after Start, so a TARVI_DEVICE_NOT_UP answer reflects the state of
        // the interface at the time of the call. The flag is changed first and published after it.
        m.net().find("eth4")->flags &= ~IFF_UP;
        m.net().publish();
    }
    void Put(const std::string& name, const sim::CataloguePart& part, const std::vector<u8>& nv,
             sim::Family2Chip::Setup chip = {}, Driver driver = Driver::Kr3,
             sim::NvramKind kind = sim::NvramKind::Flash) {
        // The device number is derived from the name, so a test can later find the port from its
        // name alone.
        Add(part, nv, driver, name, {0, Device(name), 0, 0}, chip, kind);
    }
    static u8 Device(const std::string& name) {
        // "eth0" becomes device 3 and "eth9" device 12. The name must have a number after its
        // first three characters, or std::stoi throws.
        return static_cast<u8>(3 + std::stoi(name.substr(3)));
    }
    // The result of find is dereferenced at once, so this is for ports added with Put. eth10 was
    // placed by hand at device 20, where this mapping would look at 13.
    sim::Port& PortOf(const std::string& name) { return *m.adapters().find({0, Device(name), 0, 0}); }
    sim::MgmtProcessor& Processor(const std::string& name) {
        // Also for parts with a management processor alone, since the pointer is dereferenced
        // without a test.
        return *PortOf(name).model<sim::Family2Chip>().processor();
    }
};

}  // namespace

TEST_F(MgmtApi, EachFunctionChecksItsArgumentsAndTheAdapterInItsOrder) {
    u32 value = 0;
    u8 buffer[64] = {};
    const u8 message[8] = {};
    // The rows name their port through this helper inside the lambdas, so a handle is looked up
    // when its row runs and not when the table is built.
    auto h = [](const char* name) { return Handle(name); };
    // The rows fix which check wins when several would fail. Handle 999 with a null pointer is an
    // invalid parameter for the enable state but an invalid handle for the keys. An empty
    // configuration write succeeds even on eth3, which has no management. Shared memory at offset
    // 0xFFFFFFFC with length 8 adds up to 4 in 32 bits, so a plain test of the sum against 4096
    // would let it pass.
    struct Row {
        const char* what;
        std::function<u32()> call;
        u32 status;
        bool in_session = false;  // the failure comes from the operation
    } rows[] = {
        {"enable state: no pointer, checked before the handle",
         [&] { return TarviGetMgmtEnableState(999, nullptr); }, TARVI_INVALID_PARAMETER},
        {"enable state: unknown handle", [&] { return TarviGetMgmtEnableState(999, &value); },
         TARVI_INVALID_HANDLE},
        {"enable state: neither ASF nor a processor",
         [&] { return TarviGetMgmtEnableState(h("eth3"), &value); }, TARVI_NOT_SUPPORTED_NIC},
        {"enable state: NVRAM not legacy",
         [&] { return TarviGetMgmtEnableState(h("eth5"), &value); }, TARVI_NOT_SUPPORTED_NIC},
        {"enable state: down", [&] { return TarviGetMgmtEnableState(h("eth4"), &value); },
         TARVI_DEVICE_NOT_UP},
        {"set enable state: another maker's part",
         [&] { return TarviSetMgmtEnableState(h("eth10"), 1); }, TARVI_NOT_SUPPORTED_NIC},
        {"set enable state: neither", [&] { return TarviSetMgmtEnableState(h("eth3"), 1); },
         TARVI_NOT_SUPPORTED_NIC},
        {"set enable state: NVRAM not legacy", [&] { return TarviSetMgmtEnableState(h("eth5"), 1); },
         TARVI_NOT_SUPPORTED_NIC},
        {"set enable state: down", [&] { return TarviSetMgmtEnableState(h("eth4"), 1); },
         TARVI_DEVICE_NOT_UP},
        {"event: a length without a message",
         [&] { return TarviAssertMgmtEvent(h("eth0"), 5, 0, 0, nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"event: a processor without Vigilo",
         [&] { return TarviAssertMgmtEvent(h("eth1"), 5, 0, 0, nullptr, 0); },
         TARVI_NOT_SUPPORTED_NIC},
        {"event: firmware halted, before any session",
         [&] { return TarviAssertMgmtEvent(h("eth6"), 5, 0, 0, nullptr, 0); },
         TARVI_MGMT_FW_NOT_RUNNING},
        {"event: down", [&] { return TarviAssertMgmtEvent(h("eth4"), 5, 0, 0, nullptr, 0); },
         TARVI_DEVICE_NOT_UP},
        {"data length: no pointer", [&] { return TarviGetMgmtDataLength(h("eth0"), nullptr); },
         TARVI_INVALID_PARAMETER},
        {"data length: not Vigilo", [&] { return TarviGetMgmtDataLength(h("eth1"), &value); },
         TARVI_NOT_SUPPORTED_NIC},
        {"data length: no up test", [&] { return TarviGetMgmtDataLength(h("eth4"), &value); },
         TARVI_OK},
        {"data: no buffer", [&] { return TarviGetMgmtData(h("eth0"), 0, nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"data: offset not aligned", [&] { return TarviGetMgmtData(h("eth0"), 2, buffer, 4); },
         TARVI_INVALID_PARAMETER},
        {"data: not Vigilo", [&] { return TarviGetMgmtData(h("eth1"), 0, buffer, 4); },
         TARVI_NOT_SUPPORTED_NIC},
        {"data: no up test", [&] { return TarviGetMgmtData(h("eth4"), 0, buffer, 4); }, TARVI_OK},
        {"set data: offset not aligned", [&] { return TarviSetMgmtData(h("eth0"), 2, buffer, 4); },
         TARVI_INVALID_PARAMETER},
        {"set data: no data", [&] { return TarviSetMgmtData(h("eth0"), 0, nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"config length: no pointer", [&] { return TarviGetMgmtConfigLength(h("eth0"), nullptr); },
         TARVI_INVALID_PARAMETER},
        {"config length: neither", [&] { return TarviGetMgmtConfigLength(h("eth3"), &value); },
         TARVI_NOT_SUPPORTED_NIC},
        {"config length: no APECFG", [&] { return TarviGetMgmtConfigLength(h("eth1"), &value); },
         TARVI_IMAGE_NOT_FOUND, true},
        {"config: no buffer", [&] { return TarviGetMgmtConfig(h("eth0"), nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"config: neither", [&] { return TarviGetMgmtConfig(h("eth3"), buffer, 64); },
         TARVI_NOT_SUPPORTED_NIC},
        {"set config: no data", [&] { return TarviSetMgmtConfig(h("eth0"), nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"set config: nothing to write, not even on a part without management",
         [&] { return TarviSetMgmtConfig(h("eth3"), buffer, 0); }, TARVI_OK},
        {"set config: neither", [&] { return TarviSetMgmtConfig(h("eth3"), buffer, 4); },
         TARVI_NOT_SUPPORTED_NIC},
        {"set config: down", [&] { return TarviSetMgmtConfig(h("eth4"), buffer, 4); },
         TARVI_DEVICE_NOT_UP},
        {"shared memory: no buffer", [&] { return TarviGetMgmtSharedMem(h("eth0"), 0, nullptr, 4); },
         TARVI_INVALID_PARAMETER},
        {"shared memory: offset not aligned",
         [&] { return TarviGetMgmtSharedMem(h("eth0"), 2, buffer, 4); }, TARVI_INVALID_PARAMETER},
        {"shared memory: length not aligned",
         [&] { return TarviGetMgmtSharedMem(h("eth0"), 0, buffer, 6); }, TARVI_INVALID_PARAMETER},
        {"shared memory: past 4096", [&] { return TarviGetMgmtSharedMem(h("eth0"), 4092, buffer, 8); },
         TARVI_INVALID_PARAMETER},
        {"shared memory: a sum that wraps",
         [&] { return TarviGetMgmtSharedMem(h("eth0"), 0xFFFFFFFCu, buffer, 8); },
         TARVI_INVALID_PARAMETER},
        {"shared memory: no processor", [&] { return TarviGetMgmtSharedMem(h("eth2"), 0, buffer, 4); },
         TARVI_NOT_SUPPORTED_NIC},
        {"shared memory: no up test", [&] { return TarviGetMgmtSharedMem(h("eth4"), 0, buffer, 4); },
         TARVI_OK},
        {"web data length: no pointer", [&] { return TarviGetMgmtWebDataLength(h("eth0"), nullptr); },
         TARVI_INVALID_PARAMETER},
        {"web data length: down", [&] { return TarviGetMgmtWebDataLength(h("eth4"), &value); },
         TARVI_DEVICE_NOT_UP},
        {"web data: down", [&] { return TarviGetMgmtWebData(h("eth4"), 0, buffer, 4); },
         TARVI_DEVICE_NOT_UP},
        {"set web data: down", [&] { return TarviSetMgmtWebData(h("eth4"), 0, buffer, 4); },
         TARVI_DEVICE_NOT_UP},
        {"set web data: not Vigilo", [&] { return TarviSetMgmtWebData(h("eth1"), 0, buffer, 4); },
         TARVI_NOT_SUPPORTED_NIC},
        {"processors: no pointer", [&] { return TarviGetMgmtProcessors(h("eth0"), nullptr); },
         TARVI_INVALID_PARAMETER},
        {"processors: unknown handle", [&] { return TarviGetMgmtProcessors(999, &value); },
         TARVI_INVALID_HANDLE},
        {"keys: an unknown handle comes before the pointers",
         [&] { return TarviGetMgmtOTPKeys(999, nullptr, nullptr); }, TARVI_INVALID_HANDLE},
        {"keys: no pointer", [&] { return TarviGetMgmtOTPKeys(h("eth0"), &value, nullptr); },
         TARVI_INVALID_PARAMETER},
        {"keys: not Vigilo", [&] { return TarviGetMgmtOTPKeys(h("eth1"), &value, &value); },
         TARVI_NOT_SUPPORTED_NIC},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The trace has to start empty for each row, or a session opened by an earlier row would
        // be blamed on this one.
        m.clear_trace();
        EXPECT_EQ(r.call(), r.status);
        if (r.status != TARVI_OK && !r.in_session) {
            // A session takes a semaphore, so a trace without semget shows that the call was
            // refused before it asked for one. Rows that succeed, or that fail inside the
            // operation, are left out of this test.
            EXPECT_TRUE(m.trace_of("semget").empty()) << "a session was asked for";
            EXPECT_TRUE(Writes().empty());
        }
    }
    (void)message;

    // Every function answers 39 once the library is uninitialised.
    const u32 handle = Handle("eth0");
    ASSERT_EQ(TarviUninitialize(), TARVI_OK);
    const std::function<u32()> all[] = {
        [&] { return TarviGetMgmtProcessors(handle, &value); },
        [&] { return TarviGetMgmtEnableState(handle, &value); },
        [&] { return TarviSetMgmtEnableState(handle, 1); },
        [&] { return TarviAssertMgmtEvent(handle, 1, 0, 0, nullptr, 0); },
        [&] { return TarviGetMgmtOTPKeys(handle, &value, &value); },
        [&] { return TarviGetMgmtDataLength(handle, &value); },
        [&] { return TarviGetMgmtData(handle, 0, buffer, 4); },
        [&] { return TarviSetMgmtData(handle, 0, buffer, 4); },
        [&] { return TarviGetMgmtConfigLength(handle, &value); },
        [&] { return TarviGetMgmtConfig(handle, buffer, 64); },
        [&] { return TarviSetMgmtConfig(handle, buffer, 4); },
        [&] { return TarviGetMgmtSharedMem(handle, 0, buffer, 4); },
        [&] { return TarviGetMgmtWebDataLength(handle, &value); },
        [&] { return TarviGetMgmtWebData(handle, 0, buffer, 4); },
        [&] { return TarviSetMgmtWebData(handle, 0, buffer, 4); },
    };
    for (const auto& call : all) EXPECT_EQ(call(), TARVI_TARVI_NOT_INITIALIZED);
}

TEST_F(MgmtApi, TheProcessorsMaskFollowsTheChipAndItsNvram) {
    struct Case {
        const char* name;
        u32 mask;
    } cases[] = {
        {"eth0", TV_MGMT_PROC_ASF | TV_MGMT_PROC_APE},
        {"eth1", TV_MGMT_PROC_APE},
        {"eth2", TV_MGMT_PROC_ASF},
        {"eth3", 0},
        {"eth5", 0},  // ASF capable on a NVRAM of another format: 0 at once
        {"eth7", TV_MGMT_PROC_ASF | TV_MGMT_PROC_EARLY_ASIC},
        {"eth8", TV_MGMT_PROC_ASF | TV_MGMT_PROC_EARLY_ASIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All bits are set beforehand, so an expected mask of 0 proves that the call wrote it.
        uint32_t mask = 0xFFFFFFFF;
        m.clear_trace();
        EXPECT_EQ(TarviGetMgmtProcessors(Handle(c.name), &mask), TARVI_OK);
        EXPECT_EQ(mask, c.mask);
        EXPECT_TRUE(m.trace_of("semget").empty()) << "no session";
    }
    // On a failure the mask is still cleared: the 7 must be gone even though the status is an
    // error.
    uint32_t mask = 7;
    EXPECT_EQ(TarviGetMgmtProcessors(Handle("eth10"), &mask), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(mask, 0u) << "another maker's part";
}

// The listed record's socket is closed by whoever starts or ends a session on the adapter,
// perhaps another thread of the host while the call runs: the call's requests go out on a
// socket of its own, closed at its end (here the legacy driver's record, which keeps the socket
// of its requests).
TEST_F(MgmtApi, TheProcessorsAreAskedOnASocketOfTheCallNotTheListedRecords) {
    const u32 handle = Handle("eth7");
    // The descriptor is noted before the call, to be compared with what the call closes and with
    // what the record holds afterwards.
    const int listed = Live(handle)->sock_fd;
    ASSERT_TRUE(m.is_socket(listed));
    m.clear_trace();
    uint32_t mask = 0;
    EXPECT_EQ(TarviGetMgmtProcessors(handle, &mask), TARVI_OK);
    EXPECT_EQ(mask, TV_MGMT_PROC_ASF | TV_MGMT_PROC_EARLY_ASIC);
    const std::vector<std::string> opened = m.trace_of("socket");
    const std::vector<std::string> closed = m.trace_of("close-socket");
    EXPECT_EQ(opened.size(), 1u) << "the call's own socket";
    ASSERT_EQ(closed.size(), 1u);
    // The listed socket stays open during the call, so a socket of the call's own must have
    // another number. Closing the same number would mean that the record's socket was used and
    // lost.
    EXPECT_NE(closed[0], std::to_string(listed));
    EXPECT_TRUE(m.is_socket(listed));
    EXPECT_EQ(Live(handle)->sock_fd, listed);
}

TEST_F(MgmtApi, ImageAccessStaysInsideTheImage) {
    std::vector<u8> buffer(64, 0xEE);
    struct Case {
        u32 offset;
        u32 length;
        u32 get;
        u32 set;
    } cases[] = {
        {4, 60, TARVI_OK, TARVI_OK},
        {4, 61, TARVI_LENGTH_EXCEEDED, TARVI_BUFSHORT},
        {64, 0, TARVI_OK, TARVI_OK},
        {0xFFFFFFFCu, 8, TARVI_LENGTH_EXCEEDED, TARVI_BUFSHORT},  // a sum that would wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Filled again for each case, so that bytes left by an earlier read cannot pass for the
        // result of this one.
        buffer.assign(64, 0xEE);
        EXPECT_EQ(TarviGetMgmtData(Handle("eth0"), c.offset, buffer.data(), c.length), c.get);
        if (c.get == TARVI_OK && c.length != 0) {
            EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + c.length),
                      std::vector<u8>(kData.begin() + c.offset, kData.begin() + c.offset + c.length));
        }
        // Cleared between the two calls, so that the writes counted below are those of the set
        // call.
        m.clear_trace();
        const std::vector<u8> data(64, 0x3C);
        EXPECT_EQ(TarviSetMgmtData(Handle("eth0"), c.offset, data.data(), c.length), c.set);
        if (c.set != TARVI_OK) {
            EXPECT_TRUE(Writes().empty());
        }
    }
    std::vector<u8> expected = kData;
    // Of the cases above, just the one at offset 4 with 60 bytes changes anything: the first four
    // bytes keep their old values and the other 60 become 0x3C.
    std::fill(expected.begin() + 4, expected.end(), 0x3C);
    EXPECT_EQ(Nvram(kApeDataAt, 64), expected) << "written in place";

    // Web data: the other image.
    const std::vector<u8> web(8, 0x5D);
    // 120 + 8 = 128, the last eight bytes of the web data image. At 64 bytes the data image would
    // be too short for this offset, so the bound must come from the right image.
    EXPECT_EQ(TarviSetMgmtWebData(Handle("eth0"), 120, web.data(), 8), TARVI_OK);
    EXPECT_EQ(Nvram(kApeWebDataAt + 120, 8), web);
    uint32_t length = 0;
    EXPECT_EQ(TarviGetMgmtWebDataLength(Handle("eth0"), &length), TARVI_OK);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(TarviGetMgmtDataLength(Handle("eth0"), &length), TARVI_OK);
    EXPECT_EQ(length, 64u);

    // Without the images: the gets answer 0 with nothing read, the sets 235.
    buffer.assign(64, 0xEE);
    EXPECT_EQ(TarviGetMgmtDataLength(Handle("eth6"), &length), TARVI_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(TarviGetMgmtData(Handle("eth6"), 0, buffer.data(), 4), TARVI_OK);
    EXPECT_EQ(TarviGetMgmtWebData(Handle("eth6"), 0, buffer.data(), 4), TARVI_OK);
    // Success does not mean that data was delivered here. The buffer keeps its fill, so a caller
    // has to ask for the length to tell a missing image from a read one.
    EXPECT_EQ(buffer, std::vector<u8>(64, 0xEE));
    EXPECT_EQ(TarviSetMgmtData(Handle("eth6"), 0, buffer.data(), 4), TARVI_IMAGE_NOT_FOUND);
    EXPECT_EQ(TarviSetMgmtWebData(Handle("eth6"), 0, buffer.data(), 4), TARVI_IMAGE_NOT_FOUND);

    // An image the directory places past the NVRAM moves no byte; its length is still told.
    m.clear_trace();
    // The four bytes asked for lie inside the NVRAM, as the image starts 32 bytes before its end.
    // The call is refused all the same, because the image as a whole does not fit.
    EXPECT_EQ(TarviGetMgmtData(Handle("eth9"), 0, buffer.data(), 4), TARVI_EEPROM_CORRUPTED);
    EXPECT_EQ(TarviSetMgmtData(Handle("eth9"), 0, buffer.data(), 4), TARVI_EEPROM_CORRUPTED);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(TarviGetMgmtDataLength(Handle("eth9"), &length), TARVI_OK);
    // The 16 words of the directory entry, which the length call reports without testing where the
    // image lies.
    EXPECT_EQ(length, 64u);
}

TEST_F(MgmtApi, SharedMemoryIsReadFromTheWindow) {
    sim::RegisterFile& window = PortOf("eth0").chip().bar2();
    // Each word holds its own offset within the area, so a value read back tells where it came
    // from.
    for (u32 at = 0; at < 4096; at += 4) window.set(0x4000 + at, 0xA0000000u | at);
    u32 words[1024] = {};
    // 4092 + 4 = 4096 just reaches the limit. The same offset with 8 bytes is refused in the
    // argument table above.
    EXPECT_EQ(TarviGetMgmtSharedMem(Handle("eth0"), 4092, words, 4), TARVI_OK);
    EXPECT_EQ(words[0], 0xA0000FFCu) << "the last word of the area";
    // Into a buffer that is not word-aligned.
    u8 bytes[4100] = {};
    // The words at 0x20 and 0x24 go to bytes + 1 and bytes + 5. The second is checked, because it
    // also shows that the copy moves on by four bytes from an odd address.
    EXPECT_EQ(TarviGetMgmtSharedMem(Handle("eth0"), 0x20, bytes + 1, 8), TARVI_OK);
    u32 second = 0;
    // memcpy is needed because bytes + 5 may not be aligned for a u32, and reading it through a
    // cast pointer would be undefined.
    std::memcpy(&second, bytes + 5, 4);
    EXPECT_EQ(second, 0xA0000024u);
    // The window is reached by mapping /dev/mem, so a failed mapping must come back as a read
    // failure of the shared memory.
    m.inject("mmap:/dev/mem", ENOMEM);
    EXPECT_EQ(TarviGetMgmtSharedMem(Handle("eth0"), 0, words, 16), TARVI_SHARED_MEM_READ_FAILED);
}

TEST_F(MgmtApi, TheKeyWordsReachTheCallerAndNeverTheLog) {
    Processor("eth0").reads_zero(APE_OTP_KEY0_REG, 2);
    // Single level bits and then all of them at once, since a message may be tied to one bit. Each
    // level gets its own capture.
    for (u32 level : {1u, 2u, 4u, 16u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(level);
        LogCapture log;
        tarvi.debug_level = level;
        uint32_t key0 = 0;
        uint32_t key1 = 0;
        ASSERT_EQ(TarviGetMgmtOTPKeys(Handle("eth0"), &key0, &key1), TARVI_OK);
        EXPECT_EQ(key0, 0x6B3F19A7u);
        EXPECT_EQ(key1, 0x0D52E4C1u);
        std::string text = log.text();
        // The log is lowered first, so that hexadecimal digits printed in capitals are found too.
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Both keys in hexadecimal and in decimal. The second key's hexadecimal form leaves out
        // the leading zero, so it matches with or without zero padding.
        for (const char* secret : {"6b3f19a7", "d52e4c1", "1799297447", "223536321"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log";
        }
        if (level == 0xFFFFFFFFu) {
            // With every level on, the masked value must appear. This shows that the log was
            // really being written and that the search above did not pass on an empty text.
            EXPECT_TRUE(log.has("uData=********"));
        }
    }
    uint32_t key0 = 1;
    uint32_t key1 = 2;
    m.inject("mmap:/dev/mem", ENOMEM, 1, 1);  // the second key's read
    EXPECT_EQ(TarviGetMgmtOTPKeys(Handle("eth0"), &key0, &key1), TARVI_QUERY_FAILED);
    // The caller's second value is untouched when its read fails. The test makes no claim about
    // key0, whose read came first.
    EXPECT_EQ(key1, 2u);
}

TEST_F(MgmtApi, AnEventReachesRunningFirmwareWithItsMessage) {
    const u8 message[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(TarviAssertMgmtEvent(Handle("eth0"), 0x21, 1, 2, message, 8), TARVI_OK);
    // The simulated firmware takes an event as time passes, so the clock is moved on before
    // taken() is looked at.
    m.advance_us(1000);
    ASSERT_EQ(Processor("eth0").taken().size(), 1u);
    EXPECT_EQ(Processor("eth0").taken()[0].word, 0x82012112u);
    EXPECT_EQ(Processor("eth0").taken()[0].message, std::vector<u8>(message, message + 8));

    m.clear_trace();
    // Six bytes are not a whole number of 4-byte words. The argument checks in the table above
    // refuse before any session, whereas this one is made after the session is open.
    EXPECT_EQ(TarviAssertMgmtEvent(Handle("eth0"), 0x21, 0, 0, message, 6),
              TARVI_NOT_DWORD_ALIGNED);
    EXPECT_FALSE(m.trace_of("semget").empty()) << "refused in the session it opened";
    EXPECT_EQ(TarviAssertMgmtEvent(Handle("eth0"), 0x22, 0, 0, nullptr, 0), TARVI_OK);
    m.advance_us(1000);
    // Two and not three: the refused event in between did not reach the firmware.
    ASSERT_EQ(Processor("eth0").taken().size(), 2u);
    EXPECT_TRUE(Processor("eth0").taken()[1].message.empty());

    // A message longer than the firmware's area, and a caller's own session.
    ASSERT_EQ(TarviInitDiag(Handle("eth0")), TARVI_OK);
    // 0x44 is 68, a multiple of 4, so the length check for whole words passes and the size of the
    // message is what gets it refused.
    const std::vector<u8> long_message(0x44, 1);
    EXPECT_EQ(TarviAssertMgmtEvent(Handle("eth0"), 1, 0, 0, long_message.data(), 0x44),
              TARVI_APE_MSG_TOO_LONG);
    // A call that finds a session already open must not close it, even when it fails. An hMutex of
    // -1 would mean that the session was closed.
    EXPECT_NE(Live(Handle("eth0"))->hMutex, -1) << "the caller's session stays open";
    ASSERT_EQ(TarviUnInitDiag(Handle("eth0")), TARVI_OK);
}

TEST_F(MgmtApi, AnImageWriteThatDidNotLandFailsAndCommitsNothing) {
    // Static storage lets the lambdas below use it without a capture. The bytes must differ from
    // the stored ones, or a lost write would leave the expected content and could not be noticed.
    static const std::vector<u8> kNew(8, 0x3C);  // bytes the images do not hold yet
    struct Case {
        const char* what;
        u32 at;
        std::function<u32()> call;
    } cases[] = {
        {"data", kApeDataAt, [] { return TarviSetMgmtData(Handle("eth0"), 0, kNew.data(), 8); }},
        {"web data", kApeWebDataAt,
         [] { return TarviSetMgmtWebData(Handle("eth0"), 0, kNew.data(), 8); }},
        {"configuration", kApeCfgAt,
         [] { return TarviSetMgmtConfig(Handle("eth0"), kNew.data(), 8); }},
        {"configuration without a processor", kAsfCfgAt,
         [] { return TarviSetMgmtConfig(Handle("eth2"), kNew.data(), 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ASF configuration is the one case that runs on eth2. The snapshot and the lost write
        // have to be set up on the device that the call goes to.
        const u8 device = c.at == kAsfCfgAt ? Device("eth2") : Device("eth0");
        const std::vector<u8> before = Nvram(0, 0x2100, device);
        Package(device).lose_write_at(c.at);
        m.clear_trace();
        EXPECT_EQ(c.call(), TARVI_DRIVER_IO_FAILED);
        EXPECT_EQ(Nvram(0, 0x2100, device), before);
        // One attempt and then a stop. A second write would mean that the call went on to other
        // parts of the NVRAM after its data was lost.
        EXPECT_EQ(Writes().size(), 1u) << "nothing after the lost write";
        // The driver must not be told of a change that did not happen.
        EXPECT_TRUE(m.trace_of("driver").empty());
    }
}

TEST_F(MgmtApi, ImagesAreCreatedZeroFilledThroughTheDirectoryEngine) {
    // 6 is not a multiple of 4 and is refused as a parameter, before the directory is involved.
    EXPECT_EQ(TarviCreateMgmtData(Handle("eth0"), 6), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviCreateMgmtData(Handle("eth1"), 64), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviCreateMgmtWebData(Handle("eth4"), 64), TARVI_DEVICE_NOT_UP);

    // An image that is there is replaced by the zeros of the new length.
    ASSERT_EQ(TarviCreateMgmtData(Handle("eth0"), 96), TARVI_OK);
    uint32_t length = 0;
    EXPECT_EQ(TarviGetMgmtDataLength(Handle("eth0"), &length), TARVI_OK);
    EXPECT_EQ(length, 96u);
    // Filled with 0xEE first, so that the zeros compared below must come from the NVRAM.
    std::vector<u8> buffer(96, 0xEE);
    EXPECT_EQ(TarviGetMgmtData(Handle("eth0"), 0, buffer.data(), 96), TARVI_OK);
    EXPECT_EQ(buffer, std::vector<u8>(96, 0));
    size_t entries = 0;
    // The directory starts at 0x14 and has eight slots of 12 bytes, 96 in all.
    const std::vector<u8> directory = Nvram(0x14, 96);
    for (size_t slot = 0; slot < 8; ++slot) {
        // Bytes 4 to 7 of a slot form the code, high byte first. The top 8 bits are the type and
        // the low 22 bits the length in words, so 96 bytes are stored as 24. A slot with length 0
        // is not counted as an image.
        const u32 code = static_cast<u32>(directory[12 * slot + 4]) << 24 |
                         static_cast<u32>(directory[12 * slot + 5]) << 16 |
                         static_cast<u32>(directory[12 * slot + 6]) << 8 | directory[12 * slot + 7];
        entries += (code >> 24) == sim::kDirApeData && (code & 0x3FFFFF) != 0 ? 1 : 0;
    }
    // Had the old 64-byte entry stayed beside the new one, the count would be 2.
    EXPECT_EQ(entries, 1u) << "one data image";
    // The web data image is untouched.
    EXPECT_EQ(Nvram(kApeWebDataAt, 128), kWebData);

    // A new one where there was none.
    ASSERT_EQ(TarviCreateMgmtWebData(Handle("eth6"), 32), TARVI_OK);
    // eth6 has no images and its firmware is halted, so creating an image does not depend on
    // running firmware.
    EXPECT_EQ(TarviGetMgmtWebDataLength(Handle("eth6"), &length), TARVI_OK);
    EXPECT_EQ(length, 32u);

    // A length of 0 is not refused before the directory engine has its say.
    m.clear_trace();
    // Unlike the 6 above, a length of 0 passes the parameter check. The test leaves the final
    // status open and asks just that the NVRAM was reached.
    EXPECT_NE(TarviCreateMgmtData(Handle("eth6"), 0), TARVI_INVALID_PARAMETER);
    EXPECT_FALSE(m.trace_of("nvram").empty());
}
