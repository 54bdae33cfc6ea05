// The name lookups over this machine's own PCI ids list, with the host's grep, against an
// independent reading of the same file (skipped where no list is installed).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inventory/pci.h"
#include "inventory/pci_names.h"
#include "support/ids_reading.h"

namespace {

namespace fs = std::filesystem;

// Each lookup runs grep twice over the whole list, some 10 ms: a sweep of all of its lines would
// take minutes. So every kStride-th lookup of the reading is made, from an offset that moves
// with the list's size, and besides those the first lookup of every vendor below 0x1000 and
// every name longer than the product text.
constexpr size_t kStride = 60;

PCI_DEV_INFO Device(const support::IdsLookup& l) {
    PCI_DEV_INFO d{};
    d.vendor_id = static_cast<u16>(l.vendor);
    d.device_id = static_cast<u16>(l.device);
    d.config[0x2C] = static_cast<u8>(l.subvendor);
    d.config[0x2D] = static_cast<u8>(l.subvendor >> 8);
    d.config[0x2E] = static_cast<u8>(l.subdevice);
    d.config[0x2F] = static_cast<u8>(l.subdevice >> 8);
    d.config_len = 64;
    return d;
}

bool Sampled(const std::vector<support::IdsLookup>& reading, size_t i) {
    const support::IdsLookup& l = reading[i];
    const bool first_of_vendor = i == 0 || reading[i - 1].vendor != l.vendor;
    return i % kStride == reading.size() % kStride || (l.vendor < 0x1000 && first_of_vendor) ||
           l.product_name.size() >= PCI_PRODUCT_TEXT_SIZE;
}

}  // namespace

TEST(HostPciIds, TheInstalledListGivesItsOwnNames) {
    char path[PCI_IDS_PATH_SIZE];
    if (FindPciIdsFile(path) != 1) GTEST_SKIP() << "no PCI ids list installed on this machine";
    const std::vector<support::IdsLookup> reading =
        support::IndependentIdsReading(std::string(TARVI_TEST_DATA) + "/ids_names.awk", path);
    ASSERT_GT(reading.size(), 1000u) << "the reading of " << path << " needs awk";

    // The lookup leaves its capture file in the current directory: work in a scratch one.
    const fs::path before = fs::current_path();
    char dir[] = "/tmp/tarvi-pciids-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    fs::current_path(dir);

    const auto start = std::chrono::steady_clock::now();
    size_t looked_up = 0;
    for (size_t i = 0; i < reading.size(); ++i) {
        if (!Sampled(reading, i)) continue;
        const support::IdsLookup& l = reading[i];
        ++looked_up;
        const PCI_DEV_INFO d = Device(l);
        char vendor[80] = "-";
        char product[PCI_PRODUCT_TEXT_SIZE] = "-";
        ASSERT_EQ(GetProdInfo(&d, path, "", vendor, product, 0), 0);
        EXPECT_EQ(std::string(vendor), l.vendor_name.substr(0, 79))
            << std::hex << l.vendor << ":" << l.device << " " << l.subvendor << ":" << l.subdevice;
        EXPECT_EQ(std::string(product), l.product_name.substr(0, PCI_PRODUCT_TEXT_SIZE - 1))
            << std::hex << l.vendor << ":" << l.device << " " << l.subvendor << ":" << l.subdevice;
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("lookups", static_cast<int>(looked_up));
    std::printf("%zu of %zu lookups in %.1f s\n", looked_up, reading.size(), seconds);
    EXPECT_FALSE(fs::exists("tmp_GetProdInfo_1.txt"));

    fs::current_path(before);
    fs::remove_all(dir);
}
