// The machine's own firmware tables through the shared object on this host: /dev/mem may be
// refused (no privileges, a restricted kernel), but every call answers one of its codes and
// leaves no descriptor or mapping behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tarvi.h"

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

size_t Mappings(const char* what) {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find(what) != std::string::npos ? 1 : 0;
    return n;
}

TEST(HostFirmwareTables, TheBiosAreaCopyAnswersOneOfItsCodes) {
    const size_t fds = OpenDescriptors();
    std::vector<uint8_t> area(0x20000);
    const uint32_t status = TarviGetBIOS(0xE0000, area.data(), static_cast<uint32_t>(area.size()));
    EXPECT_TRUE(status == TARVI_OK || status == TARVI_OPEN_FAILED || status == TARVI_MMAP_FAILED) << status;
    // An unaligned address maps the page around it.
    uint8_t word[2] = {};
    const uint32_t bda = TarviGetBIOS(0x40E, word, sizeof word);
    EXPECT_TRUE(bda == TARVI_OK || bda == TARVI_OPEN_FAILED || bda == TARVI_MMAP_FAILED) << bda;
    EXPECT_EQ(TarviGetBIOS(0xE0000, nullptr, 4), TARVI_INVALID_PARAMETER);
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(Mappings("/dev/mem"), 0u);
}

TEST(HostFirmwareTables, TheSystemAsfRecordAnswersOneOfItsCodes) {
    ASSERT_EQ(TarviInitialize(), TARVI_OK);
    const size_t fds = OpenDescriptors();
    TV_SYSTEM_ASF_TABLES rec{};
    rec.head.version = 4;
    const uint32_t status = TarviGetSystemASFTables(&rec);
    const std::set<uint32_t> codes = {TARVI_OK, TARVI_SMBIOS_NOT_FOUND, TARVI_ASF_TABLE_NOT_FOUND,
                                      TARVI_OPEN_FAILED, TARVI_MMAP_FAILED};
    EXPECT_TRUE(codes.count(status) == 1) << status;
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(Mappings("/dev/mem"), 0u);
    EXPECT_EQ(TarviUninitialize(), TARVI_OK);
}

}  // namespace
