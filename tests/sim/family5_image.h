// Builders of family 5 NVRAM images (and of the family 4 header), so that a test starts from a
// good image and damages what it tests. Every word is big-endian; a region's checksum is the
// standard CRC-32 (IEEE 802.3) of the region, stored after it least significant byte first.
//
//   sim::F5Image image;                                   // bootstrap, directory, both paths
//   image.set_port_mac(1, 0, {0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C});
//   image.add_image(3, sim::kF5TypeL2X, 0x2000, {0x00, 0x33, 0x02, 0x07, 0, 0, 0, 1});
//   image.add_extended_directory(0x1000);
//   image.add_ext_image(0, 0x30000003, 0x3000, sim::F5RawTextImage("MFW2 1.2.3"));
//   image.damage(sim::F5Region::Feature1);
//   m.add(sim::Vfx2xAdapter{.name = "eth0", .image = image.bytes(), .nvram = ...});
//
// Layout (byte offsets): bootstrap 0-19 (magic, boot-code load address, length in words, start,
// checksum of 0-15), main directory of 16 twelve-byte entries at 20 with the checksum of 20-251
// at 252; per path a "manuf" region (path 0 at 256, 844 bytes, checksum after it) and a feature
// region (path 0 at 1104, 236 bytes: the shared feature word and two port blocks of 116 bytes);
// path 1's regions lie 1768 bytes further on, from 2024. An entry's code word holds the type
// (bits 31-28, 23, 1, 0), a processor class (27-24) and the length in bytes (22-2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint32_t kF5Magic = 0x669955AA;
constexpr std::size_t kF5BootstrapCrc = 16;
constexpr std::size_t kF5Dir = 20;
constexpr std::size_t kF5DirCrc = 252;
constexpr std::size_t kF5Manuf0 = 256;
constexpr std::size_t kF5ManufSize = 844;
constexpr std::size_t kF5Feature0 = 1104;
constexpr std::size_t kF5FeatureSize = 236;
constexpr std::size_t kF5PortBlock0 = 1108;
constexpr std::size_t kF5PortBlockSize = 116;
constexpr std::size_t kF5CfgBlock = 1344;
constexpr std::size_t kF5BackupMac = 692;
constexpr std::size_t kF5PathDelta = 1768;
constexpr std::size_t kF5HeaderSize = 3112;  // through path 1's feature checksum
constexpr std::size_t kF5ExtDirSize = 780;
constexpr std::uint32_t kF5ExtDirCode = 0xE100030C;

// Image types.
constexpr std::uint32_t kF5TypeBC1 = 0xF0000000, kF5TypeBC2 = 0x00000000,
                        kF5TypeXBL = 0x10000000, kF5TypeNcsiCmn = 0x20000000,
                        kF5TypeModulesPn = 0x30000000, kF5TypeIpmi = 0x40000000,
                        kF5TypeIBCfg2 = 0x50000000, kF5TypeNcsiElib = 0x60000000,
                        kF5TypeL2T = 0x70000000, kF5TypeL2C = 0x80000000,
                        kF5TypeL2X = 0x90000000, kF5TypeL2U = 0xA0000000,
                        kF5TypeIBCprg = 0xB0000000, kF5TypeIBCfg = 0xC0000000,
                        kF5TypeIscsiB = 0xD0000000, kF5TypeFebCfg = 0x10000001,
                        kF5TypeFcoeB = 0x20000001, kF5TypeFebCfg2 = 0x30000001,
                        kF5TypeFebCprg = 0x40000001, kF5TypeFebCfg3 = 0x60000001,
                        kF5TypeFebCfg4 = 0x70000001, kF5TypeIBCfg3 = 0x80000001,
                        kF5TypeIBCfg4 = 0x90000001, kF5TypeVpd = 0xA0000001,
                        kF5TypeM3Qx = 0xB0000001, kF5TypeMfw2 = 0x30000003,
                        kF5TypePlnvm = 0xA0000003, kF5Type90800003 = 0x90800003,
                        kF5TypeExtDir = 0xE0000000;
// The partitioning block (512 bytes), the virtualisation block (1128) and its port profile
// tables (10244): configuration images whose checksum (see F5Sealed) ends them.
constexpr std::uint32_t kF5TypeNicPart = 0x50000001, kF5TypeNiv = 0xD0000001,
                        kF5TypeNivProfiles = 0xD0000003;

enum class F5Region { Bootstrap, Directory, Manuf0, Feature0, Manuf1, Feature1, ExtendedDirectory };

class F5Image {
public:
    // A sealed image of `size` bytes (zeros past the header); without path 1 (M1 and M1_5)
    // the bytes from 2024 on are left zero and unsealed.
    explicit F5Image(bool two_paths = true, std::size_t size = 0x8000);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    std::uint32_t word(std::size_t at) const;
    // A big-endian word, then every checksum made right again.
    void set_word(std::size_t at, std::uint32_t value);
    void set_bytes(std::size_t at, const std::vector<std::uint8_t>& bytes);

    void set_boot_code(std::uint32_t start, std::uint32_t length_words);
    void put_entry(std::size_t i, std::uint32_t load, std::uint32_t code, std::uint32_t offset);
    // The bytes at offset (padded to whole words) in main entry i, code = type | length.
    void add_image(std::size_t i, std::uint32_t type, std::uint32_t offset,
                   const std::vector<std::uint8_t>& bytes);
    // An empty extended directory at offset, listed in main entry 15.
    void add_extended_directory(std::uint32_t offset);
    void put_ext_entry(std::size_t j, std::uint32_t load, std::uint32_t code, std::uint32_t offset);
    // Bytes in extended entry j; the count covers entries 0 to j at least, and the total length
    // is the sum of the listed entries' lengths.
    void add_ext_image(std::size_t j, std::uint32_t type, std::uint32_t offset,
                       const std::vector<std::uint8_t>& bytes);
    void set_ext_count(std::uint32_t count);

    // Fields of the regions.
    void set_port_mac(unsigned path, unsigned port, const std::array<std::uint8_t, 6>& mac);
    void set_shared_feature(unsigned path, std::uint32_t word);
    // Word +0, +8, +16, ... of the port block of a path and slot.
    void set_port_feature(unsigned path, unsigned slot, std::size_t word_offset,
                          std::uint32_t value);
    std::uint32_t port_feature(unsigned path, unsigned slot, std::size_t word_offset) const;
    void set_backup_mac(const std::array<std::uint8_t, 8>& bytes);
    // Eight bytes (a MAC in the last six) at the port's iSCSI MAC field, 8 bytes past its MAC.
    void set_port_iscsi_mac(unsigned path, unsigned port, const std::array<std::uint8_t, 8>& bytes);
    // Bit 30 of the manufacturing word +20 of a path: SR-IOV enabled.
    void set_sriov_enable(unsigned path, bool enabled);
    // The low byte of the manufacturing word +384 + 400 * slot of a path: the VF count.
    void set_vf_count(unsigned path, unsigned slot, std::uint8_t count);
    // Bits 11-8 of the manufacturing word +28 of a path: the partitioning subtype.
    void set_part_subtype(unsigned path, std::uint8_t subtype);

    // Every checksum right again; the extended directory's too when there is one.
    void seal();
    // A byte under the region's checksum changed, the checksum left as it was.
    void damage(F5Region region);

private:
    std::vector<std::uint8_t> bytes_;
    bool two_paths_;
    std::uint32_t ext_dir_ = 0;  // 0: none
};

// The bytes with their checksum behind them (least significant byte first), as the
// configuration images keep it.
std::vector<std::uint8_t> F5Sealed(std::vector<std::uint8_t> bytes);

// Whether a region's stored checksum matches its bytes.
bool F5RegionSealed(const std::vector<std::uint8_t>& bytes, F5Region region,
                    std::uint32_t ext_dir = 0);

// Images for the version-text rules.
// Big-endian words.
std::vector<std::uint8_t> F5Words(const std::vector<std::uint32_t>& words);
// 16 bytes of zeros, then the text's bytes (for the types whose text is raw bytes at 16).
std::vector<std::uint8_t> F5RawTextImage(const std::string& text, std::size_t size = 32);
// W(4) pointing at `at`, the text stored there with every four-byte group reversed, starting
// (at & 3) bytes into its group.
std::vector<std::uint8_t> F5EmbeddedTextImage(const std::string& text, std::uint32_t at = 0x20,
                                              std::uint16_t w12_low = 0);

// One PCI expansion-ROM image of a boot-agent chain.
struct RomImageLayout {
    std::uint8_t code_type = 0;         // 0 legacy, 1 the second kind, 3 EFI
    std::uint16_t machine = 0;          // EFI machine type
    std::uint16_t revision = 0;         // code revision: bits 15-12, 11-8, 7-0
    std::uint8_t structure = 0;         // PCI data structure revision: 0, or 3 (PCI 3.0)
    std::uint16_t clp = 0;              // DMTF CLP entry (PCI 3.0)
    bool last = false;                  // the indicator's last-image bit
    std::uint16_t blocks = 1;           // length in 512-byte units
    std::uint16_t data_offset = 0x1C;   // of the PCI data structure
    std::uint16_t vendor = 0x1D5B;      // of the PCI data structure
    std::uint16_t device = 0x16A1;
};
// The chain as a tool hands it over: standard ROM images back to back, fields little-endian.
std::vector<std::uint8_t> PciRomChain(const std::vector<RomImageLayout>& images,
                                      std::uint16_t word_at = 0, std::uint16_t rom_word = 0);
// The chain as the NVRAM stores it: standard ROM images back to back, then every four-byte
// group reversed. rom_word (when word_at is not 0) is put little-endian at word_at of the first
// image and word_at at its byte 8.
std::vector<std::uint8_t> F5BootAgentChain(const std::vector<RomImageLayout>& images,
                                           std::uint16_t word_at = 0, std::uint16_t rom_word = 0);

// A multi-section image: the magic 0x45901011, the sixth-section flag, and six descriptors
// (source offset, load address, length; little-endian) with each section's bytes after the
// header. A section of no bytes, or one whose source is given as 0, has source offset 0.
struct ImageSection {
    std::uint32_t load = 0;
    std::vector<std::uint8_t> bytes{};
    bool source_zero = false;
    std::optional<std::uint32_t> length{};  // the descriptor's length; unset: the bytes'
};
std::vector<std::uint8_t> F5MultiSectionImage(const std::vector<ImageSection>& sections,
                                              bool sixth = true);

// ---- The verifier -------------------------------------------------------------------------
// An independent reading of a family 5 NVRAM after programming: the bootstrap, directory and
// extended-directory checksums, a count of at most 64, the total length equal to the listed
// lengths, no listed blocks overlapping each other or the header (the boot code and an
// extended MFW1 entry at its start are one), every block inside the NVRAM, and, for each image
// type the test names, that every block listed under it holds the bytes the test put there and
// is listed with their length rounded up to whole words (the boot code: kF5TypeBC1, its length
// rounded down).
struct F5ListedBlock {
    enum class Kind { BootCode, Main, ExtDir, Ext } kind;
    unsigned index;
    std::uint32_t type;
    std::uint32_t start;
    std::uint32_t length;
};
struct F5Verdict {
    std::vector<std::string> problems;  // each starts with what failed: "checksum", "count",
                                        // "total", "overlap", "outside", "bytes", "length"
    std::vector<F5ListedBlock> blocks;
    bool ok() const { return problems.empty(); }
    bool has(const std::string& what) const;  // a problem that starts with what
    std::string text() const;                 // the problems, one a line
    const F5ListedBlock* find(std::uint32_t type) const;
};
F5Verdict F5Verify(const std::vector<std::uint8_t>& nvram,
                   const std::map<std::uint32_t, std::vector<std::uint8_t>>& expected = {});

// ---- Family 4 -------------------------------------------------------------------------------
// The first 768 bytes of a family 4 NVRAM: bootstrap, empty directory, the manufacturing region
// with the MAC fields of PCI functions 0 and 1 (two words, the address in the last six bytes)
// and the feature region, each with its checksum.
struct F4HeaderSetup {
    std::array<std::uint8_t, 6> mac0{0x00, 0x10, 0x18, 0x40, 0x00, 0x01};
    std::array<std::uint8_t, 6> iscsi0{0x00, 0x10, 0x18, 0x40, 0x00, 0x11};
    std::array<std::uint8_t, 6> mac1{0x00, 0x10, 0x18, 0x40, 0x00, 0x02};
    std::array<std::uint8_t, 6> iscsi1{0x00, 0x10, 0x18, 0x40, 0x00, 0x12};
};
std::vector<std::uint8_t> F4NvramHeader(const F4HeaderSetup& setup = {});

// A family 4 NVRAM of `size` bytes from that header: its directory (type under 0xF0000001,
// length under 0x00FFFFFC), the boot-agent blocks of both ports, the configuration block at 768
// and the backup MAC at 356, every checksum kept right by each setter.
enum class F4Region { Bootstrap, Directory, Manuf, Feature };
class F4Image {
public:
    explicit F4Image(std::size_t size = 0x4000, const F4HeaderSetup& setup = {});
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint32_t word(std::size_t at) const;
    void set_word(std::size_t at, std::uint32_t value);
    void set_bytes(std::size_t at, const std::vector<std::uint8_t>& bytes);
    // Bootstrap words +8 (non-zero: boot code present) and +12 (its flash address).
    void set_boot_code(std::uint32_t address, std::uint32_t present = 1);
    void put_entry(std::size_t i, std::uint32_t load, std::uint32_t code, std::uint32_t offset);
    // The bytes at offset in entry i, code = type | their length rounded up to whole words.
    void add_image(std::size_t i, std::uint32_t type, std::uint32_t offset,
                   const std::vector<std::uint8_t>& bytes);
    // Words +0, +8 and +16 of a port's boot-agent block (port 0 at 532, the other at 648).
    void set_xbl_block(unsigned port, std::uint32_t b0, std::uint32_t b8, std::uint32_t b16);
    std::uint32_t xbl_word(unsigned port, std::size_t word_offset) const;
    void seal();
    void damage(F4Region region);

private:
    std::vector<std::uint8_t> bytes_;
};
bool F4RegionSealed(const std::vector<std::uint8_t>& bytes, F4Region region);

}  // namespace sim
