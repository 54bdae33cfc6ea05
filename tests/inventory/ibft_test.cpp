// The iSCSI boot firmware table: its search in a firmware image and the boot bits it gives the
// adapter whose iSCSI MAC one of its NIC structures carries. Tables are built by the published
// layout: a 48-byte header (signature, length, revision, checksum byte), the control structure
// at 48 with the NIC offsets at 58 and 62, and the MAC at 90 in each NIC structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "frame/list.h"
#include "frame/locks_helpers.h"
#include "inventory/ibft.h"
#include "sim/machine.h"

namespace {

using Mac = std::array<u8, 6>;

constexpr Mac kMacA = {0x00, 0x10, 0x18, 0x5A, 0x00, 0x01};
constexpr Mac kMacB = {0x00, 0x10, 0x18, 0x5A, 0x00, 0x02};
constexpr Mac kZero = {};
constexpr u32 kNic0 = 80;
constexpr u32 kNic1 = 184;
constexpr u32 kTableLength = 288;

// Little-endian fields.
void PutLe(std::vector<u8>& t, size_t at, u32 v, size_t width) {
    ASSERT_LE(at + width, t.size());
    u8 bytes[4];
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(v >> (8 * i));
    std::memcpy(t.data() + at, bytes, width);
}
void Put16(std::vector<u8>& t, size_t at, u32 v) { PutLe(t, at, v, 2); }
void Put32(std::vector<u8>& t, size_t at, u32 v) { PutLe(t, at, v, 4); }

// Sets the checksum byte (9) so that the first length bytes sum to 0.
void Seal(std::vector<u8>& t, u32 length) {
    t[9] = 0;
    u8 sum = 0;
    for (u32 i = 0; i < length; ++i) sum = static_cast<u8>(sum + t[i]);
    t[9] = static_cast<u8>(0x100 - sum);
}

std::vector<u8> Table(const char* sig, const Mac& nic0, const Mac& nic1, u32 nic0_at = kNic0,
                      u32 nic1_at = kNic1, u32 length = kTableLength) {
    std::vector<u8> t(std::max(kTableLength, length), 0);
    std::memcpy(t.data(), sig, 4);
    Put32(t, 4, length);
    t[8] = 1;
    t[48] = 1;  // control structure: id, version, length, index
    t[49] = 1;
    Put16(t, 50, 18);
    Put16(t, 58, nic0_at);
    Put16(t, 62, nic1_at);
    std::memcpy(&t[kNic0 + 90], nic0.data(), 6);
    std::memcpy(&t[kNic1 + 90], nic1.data(), 6);
    Seal(t, length);
    t.resize(length);
    return t;
}

class IbftTest : public ::testing::Test {
protected:
    void TearDown() override {
        FreeBuffer(tarvi.ibft_loc);
        tarvi.ibft_loc = nullptr;
    }
    // Keeps a copy of the table as the search would.
    static void Keep(const std::vector<u8>& table) {
        FreeBuffer(tarvi.ibft_loc);
        tarvi.ibft_loc = AllocBuffer(static_cast<u32>(table.size()));
        std::memcpy(tarvi.ibft_loc, table.data(), table.size());
    }
    static std::vector<u8> Kept(size_t n) {
        const auto* p = static_cast<const u8*>(tarvi.ibft_loc);
        return std::vector<u8>(p, p + n);
    }
    sim::Machine machine;
    LogCapture log;
};

TEST_F(IbftTest, BootBitsFollowTheNicThatCarriesTheAdaptersIscsiMac) {
    struct Case {
        const char* what;
        std::vector<u8> table;
        Mac adapter_mac;
        u32 bits;
    } cases[] = {
        {"iBFT, NIC 0", Table("iBFT", kMacA, kMacB), kMacA, 0x808},
        {"BIFT, NIC 1", Table("BIFT", kMacB, kMacA), kMacA, 0x408},
        {"fBFT, NIC 1 only", Table("fBFT", kZero, kMacA, 0), kMacA, 0x4008},
        {"no NIC matches", Table("iBFT", kMacB, kMacB), kMacA, 0},
        {"no NIC structures", Table("iBFT", kMacA, kMacA, 0, 0), kMacA, 0},
        {"zero MAC against zero NICs", Table("iBFT", kZero, kZero), kZero, 0},
        {"zero MAC against set NICs", Table("iBFT", kMacA, kMacB), kZero, 0},
        // NIC 1's MAC field would end 2 bytes past the table: only NIC 0 is compared.
        {"MAC field past the end", Table("iBFT", kMacB, kMacA, kNic0, kNic1, kNic1 + 94), kMacA, 0},
        {"NIC offset past the end", Table("iBFT", kMacB, kMacA, kNic0, 0xFFFF), kMacA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Keep(c.table);
        ADAPTER a{};
        std::memcpy(a.iscsi_mac_addr + 2, c.adapter_mac.data(), 6);
        a.supported_flag = 0x1 | 0x8 | 0x400 | 0x800 | 0x4000;
        SetIscsiBootFlagsForDevice(&a);
        EXPECT_EQ(a.supported_flag, 0x1 | c.bits);
    }
}

TEST_F(IbftTest, WithoutATableTheBootBitsAreCleared) {
    ADAPTER a{};
    std::memcpy(a.iscsi_mac_addr + 2, kMacA.data(), 6);
    a.supported_flag = 0x80000000u | 0x4808;
    SetIscsiBootFlagsForDevice(&a);
    EXPECT_EQ(a.supported_flag, 0x80000000u);
    EXPECT_TRUE(log.has("Unable to locate iBFT region\n"));
}

TEST_F(IbftTest, SearchKeepsACopyOfTheFirstValidTable) {
    std::vector<u8> image(4096, 0xA5);
    std::vector<u8> bad = Table("iBFT", kMacA, kMacB);
    bad[100] ^= 1;  // checksum no longer holds
    std::vector<u8> old = Table("BIFT", kMacA, kMacB);
    old[8] = 2;  // revision 2
    Seal(old, kTableLength);
    std::vector<u8> good = Table("fBFT", kMacA, kMacB);
    std::memcpy(&image[512], bad.data(), bad.size());
    std::memcpy(&image[1024], old.data(), old.size());
    std::memcpy(&image[2048 + 4], good.data(), good.size());

    ASSERT_EQ(search_ibft(image.data(), static_cast<u32>(image.size())), 0);
    ASSERT_NE(tarvi.ibft_loc, nullptr);
    EXPECT_EQ(Kept(good.size()), good);

    ADAPTER a{};
    std::memcpy(a.iscsi_mac_addr + 2, kMacB.data(), 6);
    SetIscsiBootFlagsForDevice(&a);
    EXPECT_EQ(a.supported_flag, 0x4008u);

    // A later search without a table leaves none.
    std::vector<u8> empty(4096, 0);
    ASSERT_EQ(search_ibft(empty.data(), static_cast<u32>(empty.size())), 0);
    EXPECT_EQ(tarvi.ibft_loc, nullptr);
}

TEST_F(IbftTest, SearchRefusesTablesThatDoNotFitTheImage) {
    std::vector<u8> good = Table("iBFT", kMacA, kMacB);
    // A 12-byte "table": it sums to 0 but is shorter than its own header.
    std::vector<u8> tiny(12, 0);
    std::memcpy(tiny.data(), "iBFT", 4);
    tiny[4] = 12;
    tiny[8] = 1;
    Seal(tiny, 12);
    // Declared lengths reaching past the image, also by unsigned wrap.
    std::vector<u8> huge = good;
    Put32(huge, 4, 0xFFFFFFF0u);
    std::vector<u8> longer = good;
    Put32(longer, 4, kTableLength + 64);

    struct Case {
        const char* what;
        std::vector<u8> bytes;
        size_t image_size;  // the table sits at offset 0
        bool found;
    } cases[] = {
        {"table with room after it", good, kTableLength + 4, true},
        {"table ending at the image end", good, kTableLength, false},
        {"shorter than its header", tiny, 64, false},
        {"length past the image", longer, kTableLength + 32, false},
        {"length that wraps", huge, kTableLength + 32, false},
        {"image shorter than a header", good, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image(c.image_size, 0);
        std::memcpy(image.data(), c.bytes.data(), std::min(c.bytes.size(), image.size()));
        ASSERT_EQ(search_ibft(image.data(), static_cast<u32>(image.size())), 0);
        EXPECT_EQ(tarvi.ibft_loc != nullptr, c.found);
    }
    for (u32 n : {0u, 1u, 3u, 4u, 5u}) {
        std::vector<u8> image(8, 0);
        std::memcpy(image.data(), "iBFT", 4);
        EXPECT_EQ(search_ibft(image.data(), n), 0) << n;
        EXPECT_EQ(tarvi.ibft_loc, nullptr) << n;
    }
}

}  // namespace
