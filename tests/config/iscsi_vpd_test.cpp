// The iSCSI boot configuration and extended VPD images through the exported functions, and VPD
// values by keyword from the extended image or the NVRAM VPD, with the parses' own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/request_fixture.h"
#include "config/vpd.h"
#include "nvram/directory.h"
#include "sim/firmware_image.h"
#include "sim/nvram_image.h"
#include "sim/selfboot_image.h"
#include "support/log_capture.h"
#include "tarvi.h"

namespace {

// Each bench lists one port under this handle, so the exported calls below reach the adapter
// through it. A test that wants an unknown handle passes another number, such as 99.
constexpr u32 kHandle = 1;
constexpr u32 kUlmara = 0x08365000;

using Bytes = std::vector<u8>;

// ---- VPD resources, built from the PCI layout ----------------------------------------------
// Byte by byte: GCC 12 misreads vector insertions after a braced start at -O2.
Bytes Field(const std::string& key, const std::string& value) {
    // Layout: two keyword characters, one length byte, then the value. Field("PN", "FX-2250")
    // gives 10 bytes: 'P', 'N', 7 and the seven characters. The length has one byte, so a value
    // must stay within 255 characters or the length would no longer match the bytes appended.
    Bytes f;
    for (char c : key.substr(0, 2)) f.push_back(static_cast<u8>(c));
    f.push_back(static_cast<u8>(value.size()));
    for (char c : value) f.push_back(static_cast<u8>(c));
    return f;
}
Bytes Resource(u8 tag, const Bytes& body) {
    // A three-byte header, the tag and a 16-bit length with its low byte first, then the body. The
    // offsets computed in ReadOnlyPart and in the tests count this header as 3.
    Bytes r;
    r.push_back(tag);
    r.push_back(static_cast<u8>(body.size()));
    r.push_back(static_cast<u8>(body.size() >> 8));
    for (u8 b : body) r.push_back(b);
    return r;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (u8 b : p) out.push_back(b);
    return out;
}
// The identifier and a read-only resource of the fields, ending in RV with a checksum that makes
// every byte from the 0x82 tag through it sum to 0 (bad: to 1), padded to pad bytes.
Bytes ReadOnlyPart(const std::string& id, const Bytes& fields, bool bad_sum = false, size_t pad = 0) {
    Bytes body = fields;
    // Where the RV field starts inside the body. The length and the checksum position are both
    // derived from it, so it has to be taken before RV is appended.
    const size_t rv_at = body.size();
    for (u8 b : {u8{'R'}, u8{'V'}, u8{1}, u8{0}}) body.push_back(b);
    if (body.size() < pad) body.resize(pad, 0);
    // Without padding RV holds just the checksum byte: 4 - 3 = 1. With padding its length grows to
    // cover the zeros, so that the fields still fill the resource exactly to its end.
    body[rv_at + 2] = static_cast<u8>(body.size() - rv_at - 3);
    Bytes out = Cat({Resource(0x82, Bytes(id.begin(), id.end())), Resource(0x90, body)});
    // Identifier header, identifier, read-only header, the fields, then RV's keyword and length.
    // The sum below stops right before this byte, and the padding after it has no part in the
    // checksum.
    const size_t checksum_at = 3 + id.size() + 3 + rv_at + 3;
    u8 sum = 0;
    for (size_t i = 0; i < checksum_at; ++i) sum = static_cast<u8>(sum + out[i]);
    // The two's complement of the sum brings the total to 0 modulo 256. The cast also covers a sum
    // of 0, where 0x100 becomes 0.
    out[checksum_at] = static_cast<u8>(0x100 - sum + (bad_sum ? 1 : 0));
    return out;
}
Bytes ReadWritePart(const Bytes& fields, size_t room = 0) {
    Bytes body = fields;
    for (u8 b : {u8{'R'}, u8{'W'}, u8{0}}) body.push_back(b);
    // With room asked for, the RW field is stretched over the rest of the body. Its length byte
    // leaves out its own three header bytes, so fields of 20 bytes in a room of 124 give 124 - 20
    // - 3 = 101.
    if (body.size() < room) {
        body.resize(room, 0);
        body[fields.size() + 2] = static_cast<u8>(room - fields.size() - 3);
    }
    return Resource(0x91, body);
}
// The 256-byte NVRAM VPD: the read-only part padded so that the read-write resource is at 128.
Bytes LegacyVpd(const std::string& id, const Bytes& ro_fields, const Bytes& rw_fields, bool bad_sum = false) {
    // The pad is what remains of 128 bytes after the identifier resource and the read-only header.
    // For "id" it is 128 - 3 - 2 - 3 = 120. Fields that need more than the pad would push the
    // read-write resource past 128.
    Bytes ro = ReadOnlyPart(id, ro_fields, bad_sum, 128 - 3 - id.size() - 3);
    // 128 + 3 + 124 = 255, so the read-write resource ends one byte before the end and the resize
    // adds a last zero byte.
    Bytes vpd = Cat({ro, ReadWritePart(rw_fields, 124)});
    vpd.resize(256, 0);
    return vpd;
}

// ---- Benches ---------------------------------------------------------------------------------
struct ImageBench {
    explicit ImageBench(const Bytes& image, u32 chip = kYdral)
        : nv(b.AddNvram(sim::NvramKind::Flash, chip)), a(b.Port(Path::Kr3, 0, "eth0", chip, kHandle)) {
        Load(image);
    }
    // The image is taken by value because it is fitted to the part's size first: a short image is
    // filled up with 0xFF, as erased flash reads. The trace is cleared afterwards, so that a test
    // starts from an empty one.
    void Load(Bytes image) {
        image.resize(nv.size(), 0xFF);
        nv.load(0, image);
        b.m.clear_trace();
    }
    size_t Writes() const {
        size_t n = 0;
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        for (const std::string& c : b.Chunks()) n += c.rfind("SEEPROM", 0) == 0 ? 1 : 0;
        return n;
    }
    // Members are initialised in the order of their declaration, and both nv and a are made from
    // b. Moving b below them would use it before it exists.
    Bench b;
    sim::Nvram& nv;
    ADAPTER* a;
    LogCapture log;
};

Bytes IscsiNvram() {
    Bytes nv = sim::LegacyNvramHeader();
    // The two ports get different lengths and different patterns, so an answer taken from the
    // wrong port's image shows in the length as well as in the data.
    sim::AddDirImage(nv, 0, DIR_TYPE_ISCSI_CFG_P0, 0x400, Pattern(64, 0x10));
    sim::AddDirImage(nv, 1, DIR_TYPE_ISCSI_CFG_P1, 0x500, Pattern(32, 0x40));
    return nv;
}

TEST(IscsiCfg, TheSizeQueryProtocol) {
    ImageBench s(IscsiNvram());
    struct Case {
        bool buffer;
        u32 capacity;
        u32 status;
        u32 len_after;
    };
    // A null buffer asks for the size. With a buffer, *len is the capacity on entry and the image
    // length on success, so 200 comes back as 64. A capacity of 63 is one byte short: the call
    // fails and leaves 63 in place instead of telling the size needed.
    for (const Case c : {Case{false, 0, TARVI_OK, 64}, Case{true, 64, TARVI_OK, 64},
                         Case{true, 63, TARVI_BUFSHORT, 63}, Case{true, 200, TARVI_OK, 64}}) {
        SCOPED_TRACE(c.capacity);
        Bytes buf(200, 0xEE);
        u32 len = c.capacity;
        EXPECT_EQ(TarviGetIscsiCfg(kHandle, c.buffer ? buf.data() : nullptr, &len), c.status);
        EXPECT_EQ(len, c.len_after);
        if (c.buffer && c.status == TARVI_OK) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 64), Pattern(64, 0x10));
        }
    }
    for (const Case c : {Case{false, 9, TARVI_OK, 64}, Case{true, 64, TARVI_OK, 64}, Case{true, 1, TARVI_BUFSHORT, 1}}) {
        Bytes buf(64);
        u32 len = c.capacity;
        EXPECT_EQ(TarviGetExtVPD(kHandle, c.buffer ? buf.data() : nullptr, &len),
                  TARVI_IMAGE_NOT_FOUND);  // no type 20 image: *len kept
        EXPECT_EQ(len, c.capacity);
    }
    EXPECT_EQ(TarviGetIscsiCfg(kHandle, nullptr, nullptr), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

TEST(IscsiCfg, TheWriteIsInPlaceAndKeepsTheDirectory) {
    ImageBench s(IscsiNvram());
    const Bytes before = s.nv.bytes();
    const Bytes fresh = Pattern(64, 0x77);
    // The length must equal that of the stored image, so both four bytes more and four bytes fewer
    // are refused. Since fresh holds 64 bytes, the refusal of 68 has to come before the data is
    // read.
    EXPECT_EQ(TarviSetIscsiCfg(kHandle, fresh.data(), 68), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetIscsiCfg(kHandle, fresh.data(), 60), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(s.nv.bytes(), before);
    ASSERT_EQ(TarviSetIscsiCfg(kHandle, fresh.data(), 64), TARVI_OK) << s.log.text();
    // The whole part is compared, not just the image. Any change to the directory entry, the
    // header or port 1's image would make the two differ.
    Bytes want = before;
    std::copy(fresh.begin(), fresh.end(), want.begin() + 0x400);
    EXPECT_EQ(s.nv.bytes(), want);
    // The write at the image's start is dropped. The next call brings a pattern other than the one
    // stored, so the part's bytes differ from what was asked for and the call must report it.
    s.nv.lose_write_at(0x400);
    EXPECT_EQ(TarviSetIscsiCfg(kHandle, Pattern(64, 1).data(), 64), TARVI_DRIVER_IO_FAILED);
    EXPECT_EQ(TarviSetIscsiCfg(kHandle, nullptr, 64), TARVI_INVALID_PARAMETER);
}

TEST(IscsiCfg, PortsTwoAndThreeThroughTheExtendedDirectory) {
    Bytes nv = sim::LegacyNvramHeader();
    nv.resize(0x28C, 0);
    sim::AddExtendedDirectory(nv, 0, 0x600);
    // The extended directory sits at 0x600 and its first entry names a 40-byte image for port 3 at
    // 0x700. No image for port 2 is added, which the second half of the test relies on.
    sim::AddExtDirImage(nv, 0x600, 0, DIR_TYPE_ISCSI_CFG_P3, 0x700, Pattern(40, 0x33));
    ImageBench s(nv, kUlmara);
    // The top two bits of this register select the port whose image is looked up: 3 finds the
    // image added above, and 2 finds none.
    s.b.chip[0]->set_reg(0x362C, 3u << 30);
    Bytes buf(40);
    u32 len = 40;
    ASSERT_EQ(TarviGetIscsiCfg(kHandle, buf.data(), &len), TARVI_OK) << s.log.text();
    EXPECT_EQ(buf, Pattern(40, 0x33));
    EXPECT_TRUE(s.log.has("Get8311IscsiCfgOffsetLen() iSCSI CFG in Extended_Dir offset 0x00000700, length 40\r\n"));
    s.b.chip[0]->set_reg(0x362C, 2u << 30);
    len = 40;
    EXPECT_EQ(TarviGetIscsiCfg(kHandle, buf.data(), &len), TARVI_IMAGE_NOT_FOUND);
    // Here a missing image sets the length to 0, unlike TarviGetExtVPD, which keeps the caller's
    // value when its image is missing.
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(s.log.has("Get8311IscsiCfgOffsetLen() can not find iSCSI CFG.\r\n"));
}

TEST(IscsiCfg, HeaderGatesAndImagesPastThePart) {
    struct Case {
        const char* name;
        Bytes image;
        u32 chip;
        u32 status;
    };
    Bytes old = IscsiNvram();
    old[0x96] = 2;
    old[0x97] = 5;  // boot code 2.5
    // The header is sealed again after the version bytes change. Otherwise the case could fail on
    // a checksum, with TARVI_EEPROM_CORRUPTED, before the boot code version is looked at.
    sim::SealLegacyHeader(old);
    Bytes damaged = IscsiNvram();
    sim::DamageField(damaged, sim::HeaderField::ManufacturingBody);
    Bytes past = IscsiNvram();
    // The entry's length counts 4-byte words: 16 words are 64 bytes, so the image would run from
    // 0x1FFF0 to 0x20030.
    sim::PutDirEntry(past, 0, 0, sim::DirCode(DIR_TYPE_ISCSI_CFG_P0, 16), 0x1FFF0);  // 64 bytes at the end
    sim::SwSelfbootSetup sb;
    const std::vector<Case> cases = {
        {"boot code 2.5", old, 0x00001000, TARVI_ASF_NOT_CONFIGURED},  // not of the 8327 class
        {"manufacturing checksum", damaged, kYdral, TARVI_EEPROM_CORRUPTED},
        {"image past the part", past, kYdral, TARVI_EEPROM_CORRUPTED},
        {"self-boot part", sim::SwSelfbootImage(sb), sim::chips::k8347, TARVI_NOT_SUPPORTED_NIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBench s(c.image, c.chip);
        Bytes buf(64);
        u32 len = 64;
        EXPECT_EQ(TarviGetIscsiCfg(kHandle, buf.data(), &len), c.status);
        // The set call must pass the same gates as the get call and answer with the same status.
        // Its length is the image's own 64, so the length check cannot be what refuses it.
        EXPECT_EQ(TarviSetIscsiCfg(kHandle, buf.data(), 64), c.status);
        len = 64;
        if (c.chip == sim::chips::k8347) {
            EXPECT_EQ(TarviGetExtVPD(kHandle, buf.data(), &len), c.status);
        }
        EXPECT_EQ(s.Writes(), 0u);
        if (std::string(c.name) == "image past the part") {
            // The size comes from the directory entry alone and no image byte is read, so a bad
            // position does not matter to this query. The call with a buffer, above, has to
            // refuse.
            len = 0;
            EXPECT_EQ(TarviGetIscsiCfg(kHandle, nullptr, &len), TARVI_OK);  // the size query answers
            EXPECT_EQ(len, 64u);
        }
    }
}

Bytes ExtVpdImage() {
    // The parts add up to 71 bytes: 20 for the identifier resource, 26 for the read-only one and
    // 25 for the read-write one. Users that store the image round this up.
    return Cat({ReadOnlyPart("Fluxline Dual 25G", Cat({Field("PN", "FX-2250"), Field("SN", "A1B2C3")})),
                ReadWritePart(Cat({Field("V1", "rw value"), Field("YB", "asset")}))});
}

TEST(ExtVpd, ReplacedThroughTheDirectoryWriterWithValidChecksums) {
    Bytes nv = sim::LegacyNvramHeader();
    Bytes vpd = ExtVpdImage();
    // Directory lengths count 4-byte words, so 71 bytes are padded to 72: (71 + 3) / 4 * 4.
    vpd.resize((vpd.size() + 3) / 4 * 4, 0);
    sim::AddDirImage(nv, 2, DIR_TYPE_EXTENDED_VPD, 0x800, vpd);
    ImageBench s(nv);
    u32 len = 0;
    ASSERT_EQ(TarviGetExtVPD(kHandle, nullptr, &len), TARVI_OK);
    EXPECT_EQ(len, vpd.size());
    // A plain pattern and not VPD: the set call stores the bytes without parsing them. At 120
    // bytes it also differs in length from the 72-byte image, which the iSCSI set call would
    // refuse.
    const Bytes fresh = Pattern(120, 0x21);
    EXPECT_EQ(TarviSetExtVPD(kHandle, fresh.data(), 6), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetExtVPD(kHandle, fresh.data(), 0), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviSetExtVPD(99, fresh.data(), 6), TARVI_INVALID_PARAMETER);  // before the lookup
    ASSERT_EQ(TarviSetExtVPD(kHandle, fresh.data(), 120), TARVI_OK) << s.log.text();
    // The checker returns a list of what it finds wrong, so the empty list means that the header,
    // the directory and the new image all hold together.
    EXPECT_EQ(sim::CheckLegacyNvram(s.nv.bytes(), {.images = {{DIR_TYPE_EXTENDED_VPD, fresh}}}),
              std::vector<std::string>{});
    Bytes back(120);
    len = 120;
    ASSERT_EQ(TarviGetExtVPD(kHandle, back.data(), &len), TARVI_OK);
    EXPECT_EQ(back, fresh);
}

TEST(ExtVpd, WithoutAnImageNothingIsCreated) {
    ImageBench s(IscsiNvram());
    const Bytes before = s.nv.bytes();
    const Bytes fresh = Pattern(16, 1);
    EXPECT_EQ(TarviSetExtVPD(kHandle, fresh.data(), 16), TARVI_IMAGE_NOT_FOUND);
    EXPECT_TRUE(s.log.has("Set8311ExtVpd() can not find extended VPD.\r\n"));
    EXPECT_EQ(s.nv.bytes(), before);
    // A family 4 record: 36, and the session of the call is closed.
    s.a->adapter.nic_type = NIC_TYPE_8364;
    u32 len = 0;
    EXPECT_EQ(TarviGetExtVPD(kHandle, nullptr, &len), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(TarviSetExtVPD(kHandle, fresh.data(), 16), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_EQ(s.a->hMutex, -1);
    s.a->adapter.nic_type = NIC_TYPE_83620;
    EXPECT_EQ(TarviGetExtVPD(kHandle, nullptr, &len), TARVI_NOT_SUPPORTED_NIC);
    EXPECT_TRUE(s.log.has("TarviGetExtVPD() Get83620ExtVpd() is not available in this build\r\n"));
    // The type goes back to the one that was supported, so that the driver flag set next is what
    // decides the status.
    s.a->adapter.nic_type = NIC_TYPE_8311;
    s.a->nic_flags |= NIC_FLAG_DRIVER_NOT_INSTALLED;
    EXPECT_EQ(TarviGetExtVPD(kHandle, nullptr, &len), TARVI_DRIVER_NOT_INSTALLED);
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

// ---- VPD values ------------------------------------------------------------------------------

Bytes WithLegacyVpd(const Bytes& vpd) {
    Bytes nv = sim::LegacyNvramHeader();
    // The VPD area starts at 0x100. std::copy does not grow the target, so the header image must
    // already reach 0x200 for a 256-byte VPD.
    std::copy(vpd.begin(), vpd.end(), nv.begin() + 0x100);
    return nv;
}

std::string Read(const char* tag, u32* status, u32 capacity = 64) {
    Bytes out(capacity, 0xEE);
    u32 len = capacity;
    *status = TarviReadVPDVal(kHandle, tag, out.data(), &len);
    const char* text = reinterpret_cast<const char*>(out.data());
    return std::string(text, strnlen(text, out.size()));  // a failed call leaves no NUL
}

TEST(VpdValue, LegacyFieldsTheirDefaultsAndTheLookupsRules) {
    const Bytes good = LegacyVpd("Fluxline 1G", Cat({Field("PN", "BCM-PN-1"), Field("EC", "EC42"),
                                                     Field("SN", "SER9"), Field("MN", "1d5b"), Field("V0", "v0")}),
                                 Cat({Field("YA", "tag"), Field("V1", "v1 text"), Field("YB", "yb text")}));
    struct Case {
        const char* name;
        Bytes vpd;
        std::vector<std::pair<const char*, const char*>> values;
    };
    Bytes not_vpd = good;
    not_vpd[0] = 0x83;
    Bytes long_id = LegacyVpd(std::string(49, 'I'), {}, {});
    // The value is cut to 16 characters, but the parse must still step over all 20. If it moved on
    // by 16 it would land inside the value and miss the EC field behind it.
    Bytes twenty = LegacyVpd("id", Cat({Field("PN", "ABCDEFGHIJKLMNOPQRST"), Field("EC", "after")}), {});
    Bytes rv_bad = LegacyVpd("id", Cat({Field("SN", "keep")}), {}, true);
    // V1 belongs to the read-write part. Meeting it here discards the whole parse, so PN falls
    // back to its default although it was read before V1.
    Bytes stranger = LegacyVpd("id", Cat({Field("PN", "read"), Field("V1", "x"), Field("SN", "late")}), {});
    // Offset 128 holds the read-write resource's tag. Without it the read-only values still stand
    // and the read-write ones come back empty.
    Bytes no_rw = good;
    no_rw[128] = 0x00;
    const std::vector<Case> cases = {
        {"good", good, {{"PN", "BCM-PN-1"}, {"ec", "EC42"}, {"Sn", "SER9"}, {"MN", "1d5b"},
                        {"V0", "v0"}, {"V1", "v1 text"}, {"YB", "yb text"}}},
        {"not VPD", not_vpd, {{"PN", "VTC98311C2"}, {"EC", "240817-03"}, {"SN", "0123456789"}, {"MN", "1d5b"},
                              {"V0", ""}, {"V1", ""}, {"YB", ""}}},
        {"identifier past 48", long_id, {{"PN", "VTC98311C2"}, {"YB", ""}}},
        {"a 20-byte PN", twenty, {{"PN", "ABCDEFGHIJKLMNOP"}, {"EC", "after"}}},
        {"RV wrong from both tags", rv_bad, {{"SN", "0123456789"}, {"PN", "VTC98311C2"}}},
        {"a keyword the read-only part has not", stranger, {{"PN", "VTC98311C2"}, {"SN", "0123456789"}}},
        {"no read-write resource", no_rw, {{"PN", "BCM-PN-1"}, {"V1", ""}, {"YB", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBench s(WithLegacyVpd(c.vpd));
        for (const auto& [tag, want] : c.values) {
            // 99 is not an expected status, so it shows if the call sets none. A default value
            // also counts as success: the caller cannot tell it from a stored one by the status.
            u32 status = 99;
            EXPECT_EQ(Read(tag, &status), want) << tag;
            EXPECT_EQ(status, TARVI_OK) << tag;
        }
        if (std::string(c.name) == "a 20-byte PN") {
            EXPECT_TRUE(s.log.has("vpdCheckField() Error: The max length for field PN is 16, but found 20 "
                                  "instead. Truncated\r\n"));
        }
        u32 status = 0;
        (void)Read("YA", &status);
        EXPECT_EQ(status, TARVI_INVALID_PARAMETER);  // outside the legacy lookup
        (void)Read("PI", &status);
        EXPECT_EQ(status, TARVI_INVALID_PARAMETER);
        EXPECT_EQ(s.a->hMutex, -1);
    }
}

TEST(VpdValue, AnRvSumThatHoldsFromTheReadOnlyTagIsAccepted) {
    // Sum 0 from the 0x90 tag only: the identifier's bytes make the whole sum non-zero.
    Bytes vpd = LegacyVpd("id", Cat({Field("PN", "from90")}), {});
    // Identifier header 3, "id" 2, read-only header 3, the PN field 3 + 6, RV's keyword and length
    // 3: the checksum is at offset 20.
    const size_t rv_data = 3 + 2 + 3 + 9 + 3;  // the checksum byte
    u8 sum = 0;
    // Offset 5 is the 0x90 tag. The five bytes before it add up to 0x82 + 0x02 + 0x00 + 0x69 +
    // 0x64 = 0x151, so the sum from the 0x82 tag is 0x51 and that check alone would reject the
    // data.
    for (size_t i = 5; i < rv_data; ++i) sum = static_cast<u8>(sum + vpd[i]);
    vpd[rv_data] = static_cast<u8>(0x100 - sum);
    ImageBench s(WithLegacyVpd(vpd));
    u32 status = 0;
    EXPECT_EQ(Read("PN", &status), "from90");
    EXPECT_EQ(status, TARVI_OK);
}

TEST(VpdValue, TooSmallABufferGetsTheSizeNeeded) {
    ImageBench s(WithLegacyVpd(LegacyVpd("id", Cat({Field("PN", "0123456789")}), {})));
    u8 out[3] = {0xEE, 0xEE, 0xEE};
    u32 len = 3;
    EXPECT_EQ(TarviReadVPDVal(kHandle, "PN", out, &len), TARVI_LENGTH_EXCEEDED);
    // Ten characters and the closing NUL. The buffer stays as it was, so a caller can allocate 11
    // bytes and call again.
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(TarviReadVPDVal(kHandle, nullptr, out, &len), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviReadVPDVal(kHandle, "PN", nullptr, &len), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(TarviReadVPDVal(kHandle, "PN", out, nullptr), TARVI_INVALID_PARAMETER);
    // A failed NVRAM read answers 257, the session closed all the same.
    s.nv.fail_next(EIO, 100);
    EXPECT_EQ(TarviReadVPDVal(kHandle, "PN", out, &len), TARVI_NVRAM_CFG_READ_FAILED);
    EXPECT_EQ(s.a->hMutex, -1);
    EXPECT_EQ(s.b.m.open_descriptors(), 0);
}

TEST(VpdValue, TheExtendedImageAnswersFirstWithExactKeywords) {
    Bytes nv = WithLegacyVpd(LegacyVpd("legacy", Cat({Field("PN", "LEGACY-PN")}), {}));
    Bytes vpd = ExtVpdImage();
    vpd.resize((vpd.size() + 3) / 4 * 4, 0);
    sim::AddDirImage(nv, 2, DIR_TYPE_EXTENDED_VPD, 0x800, vpd);
    ImageBench s(nv);
    u32 status = 0;
    EXPECT_EQ(Read("PN", &status), "FX-2250");
    // PI is the identifier string of the extended image, a keyword that the legacy lookup refuses.
    EXPECT_EQ(Read("PI", &status), "Fluxline Dual 25G");
    EXPECT_EQ(Read("YB", &status), "asset");
    EXPECT_EQ(Read("V1", &status), "rw value");
    EXPECT_EQ(status, TARVI_OK);
    Bytes out(8, 0xEE);
    u32 len = 8;
    EXPECT_EQ(TarviReadVPDVal(kHandle, "pn", out.data(), &len), TARVI_OK);  // absent: untouched
    EXPECT_EQ(out, Bytes(8, 0xEE));
    len = 3;
    EXPECT_EQ(TarviReadVPDVal(kHandle, "SN", out.data(), &len), TARVI_LENGTH_EXCEEDED);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(s.a->hMutex, -1);
}

TEST(VpdValue, AnExtendedImageThatIsNotVpdAnswers5WithoutAFallback) {
    Bytes nv = WithLegacyVpd(LegacyVpd("legacy", Cat({Field("PN", "LEGACY-PN")}), {}));
    // The pattern does not begin with the 0x82 identifier tag. A fallback to the VPD at 0x100
    // would succeed with LEGACY-PN, so the failing status proves that none took place.
    sim::AddDirImage(nv, 2, DIR_TYPE_EXTENDED_VPD, 0x800, Pattern(16, 0x01));
    ImageBench s(nv);
    u32 status = 0;
    (void)Read("PN", &status);
    EXPECT_EQ(status, TARVI_INVALID_PARAMETER);
    EXPECT_EQ(s.a->hMutex, -1);
}

// ---- The parses' own limits -----------------------------------------------------------------

TEST(VpdTable, FortyReadOnlyFieldsFillThirtyOneEntries) {
    Bytes fields;
    for (int i = 0; i < 40; ++i) {
        // Built from its two characters: GCC 12 at -O3 misreads "V" + std::string (-Wrestrict).
        const std::string key{'V', static_cast<char>('A' + i % 26)};
        fields = Cat({fields, Field(key, "x")});
    }
    const Bytes image = Cat({ReadOnlyPart("id", fields), ReadWritePart({})});
    u32 ro = 0, rw = 0;
    // This call measures the two regions, and the conversion below takes those lengths as its
    // bounds. The image has to pass here before it is converted.
    ASSERT_EQ(tarvi_extvpd_vpd_rw_region_max_length(image.data(), static_cast<u32>(image.size()), &ro, &rw), TARVI_OK);
    vpd_entries table;
    ASSERT_EQ(tarvi_convert_ext_vpd_block_to_vpddb(image.data(), &table, ro, rw), TARVI_OK);
    for (u32 i = 1; i < VPD_ENTRIES; ++i) EXPECT_EQ(table.entry[i].flags, 0x05) << i;
    EXPECT_EQ(table.entry[0].flags, 0x0D);
    EXPECT_EQ(table.entry[0].length, 1);  // "id": length - 1
}

TEST(VpdTable, HostileExtendedImages) {
    const Bytes good = ExtVpdImage();
    u32 ro = 0, rw = 0;
    // Identifier or read-only part past the image.
    for (Bytes bad : {Bytes{0x82, 0xFF, 0x00, 'a'}, Bytes{0x82, 0x02, 0x00, 'a', 'b', 0x90, 0xF0}, Bytes{0x82}}) {
        EXPECT_EQ(tarvi_extvpd_vpd_rw_region_max_length(bad.data(), static_cast<u32>(bad.size()), &ro, &rw),
                  TARVI_INVALID_PARAMETER);
    }
    // A field longer than an entry keeps 127 bytes, so the value ends inside its area.
    const Bytes long_field = Cat({ReadOnlyPart("id", Field("PN", std::string(200, 'p'))), ReadWritePart({})});
    ASSERT_EQ(tarvi_extvpd_vpd_rw_region_max_length(long_field.data(), static_cast<u32>(long_field.size()), &ro, &rw),
              TARVI_OK);
    vpd_entries table;
    ASSERT_EQ(tarvi_convert_ext_vpd_block_to_vpddb(long_field.data(), &table, ro, rw), TARVI_OK);
    EXPECT_EQ(table.entry[1].length, 127);
    // The 128th byte stays 0 and closes the string, so the lookup below finds an end after 127
    // characters.
    EXPECT_EQ(table.entry[1].vpd_data[127], 0);
    u8 out[200];
    u32 len = sizeof out;
    ASSERT_EQ(get_extended_vpd_value_from_tag(&table, "PN", out, &len), TARVI_OK);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(out)), 127u);
    // A field that runs past the image ends the conversion.
    Bytes cut = good;
    cut.resize(ro + 5);
    ASSERT_EQ(tarvi_convert_ext_vpd_block_to_vpddb(cut.data(), &table, ro, 5), TARVI_OK);
    EXPECT_EQ(table.entry[3].flags, 0);  // PN and SN only
}

}  // namespace
