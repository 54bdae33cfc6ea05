// Slot numbers from the PCI IRQ routing table of PC system firmware ("$PIR", version 1.0, in the
// BIOS area), and the interrupt delivery of an adapter from its configuration-space copy and
// the kernel's interrupt list.
#include "inventory/slots.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "frame/bytes.h"
#include "frame/list.h"
#include "frame/owners.h"
#include "inventory/pci.h"
#include "platform/platform.h"
#include "tarvi.h"

namespace {

// ---- Owners ------------------------------------------------------------------------------

struct BufferFree {
    void operator()(void* p) const { FreeBuffer(p); }
};

void* AsPointer(u64 address) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// ---- PCI IRQ routing table ---------------------------------------------------------------

constexpr u64 kBiosArea = 0xF0000;
constexpr size_t kBiosAreaSize = 0x10000;  // up to 0xFFFFF
constexpr size_t kScanStep = 16;           // the table sits on a 16-byte boundary
constexpr char kPirSignature[] = "$PIR";
constexpr size_t kPirVersionAt = 4;
constexpr size_t kPirSizeAt = 6;
constexpr u16 kPirVersion = 0x0100;
constexpr size_t kPirHeaderSize = 32;
constexpr size_t kPirEntrySize = 16;
constexpr size_t kEntryBus = 0;
constexpr size_t kEntryDevFn = 1;  // device number in bits 7..3
constexpr size_t kEntrySlot = 14;  // 0: a device built into the board

// The table at offset of the area, when one starts there: signature, version 1.0, a size of
// whole entries after the header that lies inside the area, and a byte sum of 0 over it.
bool IsRoutingTable(const ByteReader& area, size_t offset, size_t& size) {
    if (!area.Fits(offset, kPirHeaderSize)) return false;
    if (std::memcmp(area.data() + offset, kPirSignature, 4) != 0) return false;
    if (area.Le16At(offset + kPirVersionAt) != kPirVersion) return false;
    const size_t declared = area.Le16At(offset + kPirSizeAt);
    if (declared < kPirHeaderSize || declared % kPirEntrySize != 0) return false;
    if (!area.Fits(offset, declared)) return false;
    u8 sum = 0;
    for (size_t i = 0; i < declared; ++i) sum = static_cast<u8>(sum + area.U8At(offset + i));
    if (sum != 0) return false;
    size = declared;
    return true;
}

bool FindRoutingTable(const ByteReader& area, size_t& offset, size_t& size) {
    for (size_t at = 0; area.Fits(at, kPirHeaderSize); at += kScanStep) {
        if (IsRoutingTable(area, at, size)) {
            offset = at;
            return true;
        }
    }
    return false;
}

// Every phy_list record takes the slot of the last entry at its bus and device; the PCI domain
// and function are not in the table.
void ApplySlots(const ByteReader& table) {
    const size_t entries = (table.size() - kPirHeaderSize) / kPirEntrySize;
    for (ADAPTER* a = tarvi.phy_list.head; a != nullptr; a = a->next) {
        a->slot = -1;
        for (size_t n = 0; n < entries; ++n) {
            const size_t e = kPirHeaderSize + n * kPirEntrySize;
            const u32 bus = table.U8At(e + kEntryBus);
            const u32 device = table.U8At(e + kEntryDevFn) >> 3;
            if (bus != a->pci_bus || device != a->pci_device) continue;
            const u8 slot = table.U8At(e + kEntrySlot);
            a->slot = slot == 0 ? -1 : static_cast<i32>(slot);
            LogMsg(TARVI_LOG_INFO, "%s: slot %d\n", a->service_name, a->slot);
        }
    }
}

void LogSlotFailure(const char* what, int err) {
    LogMsg(TARVI_LOG_DEBUG, "GetSlotNumber() %s() failed %d %s\n", what, err, std::strerror(err));
}

// Closes /dev/mem; false (logged) when the close fails.
bool CloseMemory(UniqueFd& file) {
    if (file.reset() == 0) return true;
    const int err = errno;
    LogMsg(TARVI_LOG_DEBUG, "GetSlotNumber() fclose() failed %d %s", err, std::strerror(err));
    return false;
}

// ---- Capabilities --------------------------------------------------------------------------

constexpr size_t kCapPointerAt = 0x34;
constexpr size_t kInterruptAt = 0x3C;  // line in bits 7..0, pin in bits 15..8
constexpr u32 kMaxCapabilities = 64;
constexpr u8 kCapPowerManagement = 0x01;
constexpr u8 kCapVpd = 0x03;
constexpr u8 kCapMsi = 0x05;
constexpr u8 kCapVendorSpecific = 0x09;
constexpr u8 kCapMsix = 0x11;
constexpr u32 kMsiEnable = 1u << 16;
constexpr u32 kMsixEnable = 1u << 31;

bool HasMessageInterrupts(const ADAPTER* adapter) {
    const u32 type = adapter->adapter.nic_type;
    return type == NIC_TYPE_8311 || type == NIC_TYPE_8364 || type == NIC_TYPE_83620;
}

// ---- Kernel interrupt list -----------------------------------------------------------------

using TextBuffer = std::unique_ptr<char, BufferFree>;

// Grows the buffer by `by` bytes; false when memory runs out (the buffer stays as it was).
bool Grow(TextBuffer& buffer, size_t& size, size_t by) {
    char* bigger = static_cast<char*>(std::realloc(buffer.get(), size + by));
    if (bigger == nullptr) return false;
    (void)buffer.release();
    buffer.reset(bigger);
    size += by;
    return true;
}

}  // namespace

namespace {

// Whether a word of the kernel's interrupt list names the interface: the name itself, or the
// name as one '-'-separated part of a vector's name ("eth1-TxRx-0", "vfx2-eth1-1"). eth10's
// vectors do not name eth1.
bool NamesInterface(std::string_view word, std::string_view name) {
    for (size_t at = word.find(name); at != std::string_view::npos; at = word.find(name, at + 1)) {
        const size_t end = at + name.size();
        const bool starts = at == 0 || word[at - 1] == '-';
        const bool ends = end == word.size() || word[end] == '-';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

// Lines of the kernel's interrupt list for the adapter's MSI-X vectors: those naming both the
// MSI-X interrupt type and the interface.
u32 CountMsixLines(const char* text, const char* service_name) {
    u32 count = 0;
    const std::string_view name(service_name);
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || name.empty()) continue;
        if (line.find("PCI-MSI-X") == std::string_view::npos) continue;
        bool named = false;
        // The names of a line are blank- or comma-separated ("eth1, eth2" on a shared line).
        for (size_t at = 0; at < line.size() && !named;) {
            const size_t stop = line.find_first_of(" \t,", at);
            const size_t word_end = stop == std::string_view::npos ? line.size() : stop;
            named = NamesInterface(line.substr(at, word_end - at), name);
            at = word_end + 1;
        }
        if (!named) continue;
        ++count;
        LogMsg(TARVI_LOG_INFO, "GetMsiInfo: pStr = %.*s, NumOfEnabledMsgs = %d",
               static_cast<int>(line.size()), line.data(), static_cast<int>(count));
    }
    return count;
}


int GetSlotNumber() {
    const int fd = plat::open("/dev/mem", O_RDONLY);
    if (fd < 0) {
        LogSlotFailure("fopen", errno);
        return 0;
    }
    UniqueFd file(fd);

    // One copy of the whole area, read through a read-only window; the scan runs on the copy.
    std::unique_ptr<u8, BufferFree> copy(static_cast<u8*>(AllocBuffer(kBiosAreaSize)));
    if (copy == nullptr) {
        LogSlotFailure("fread", ENOMEM);
        return 0;
    }
    {
        UniqueMapping window(plat::map_physical(fd, kBiosArea, kBiosAreaSize, PROT_READ));
        if (!window.valid()) {
            LogSlotFailure("mmap", errno);
            return 0;
        }
        if (!plat::copy_from(window.get(), 0, copy.get(), kBiosAreaSize)) {
            LogSlotFailure("fread", EIO);
            return 0;
        }
    }

    const ByteReader area(copy.get(), kBiosAreaSize);
    size_t offset = 0;
    size_t size = 0;
    if (!FindRoutingTable(area, offset, size)) {
        LogMsg(TARVI_LOG_DEBUG, "GetSlotNumber() Can't find the IRQ table in /proc/kcore\n");
        (void)CloseMemory(file);
        return 0;
    }
    LogMsg(TARVI_LOG_INFO, "Interrupt Routing Table found at %p\n", AsPointer(kBiosArea + offset));
    ApplySlots(area.Sub(offset, size));

    return CloseMemory(file) ? 1 : 0;
}

int readProcInterruptsFile(char** buffer_out) {
    if (buffer_out == nullptr) return 0;
    *buffer_out = nullptr;
    UniqueFile file(plat::fopen("/proc/interrupts", "r"));
    if (!file.valid()) {
        const int err = errno;
        LogMsg(TARVI_LOG_INFO,
               "GetMsiInfo: failed to open /proc/interrupts, errno = %d, errmsg = %s", err,
               std::strerror(err));
        return 0;
    }

    constexpr size_t kFirstRead = 1024;
    constexpr size_t kGrowth = 512;
    TextBuffer buffer(static_cast<char*>(std::malloc(kFirstRead)));
    if (buffer == nullptr) {
        LogMsg(TARVI_LOG_INFO, "GetMsiInfo: failed to allocate buffer");
        return 0;
    }
    size_t size = kFirstRead;
    size_t used = std::fread(buffer.get(), 1, kFirstRead, file.get());
    LogMsg(TARVI_LOG_INFO, "bufSize = %d, readCnt = %d\n", static_cast<int>(size),
           static_cast<int>(used));

    while (std::feof(file.get()) == 0 && std::ferror(file.get()) == 0) {
        if (!Grow(buffer, size, kGrowth)) {
            LogMsg(TARVI_LOG_INFO, "GetMsiInfo: failed to allocate buffer");
            return 0;
        }
        const size_t n = std::fread(buffer.get() + used, 1, kGrowth, file.get());
        used += n;
        LogMsg(TARVI_LOG_INFO, "bufSize = %d, readCnt = %d\n", static_cast<int>(size),
               static_cast<int>(n));
    }
    if (std::ferror(file.get()) != 0) {
        LogMsg(TARVI_LOG_INFO, "GetMsiInfo: read error");
        return 0;
    }
    LogMsg(TARVI_LOG_INFO, "ExecCmdString: bufSize = %d from fread()\n", static_cast<int>(used));

    if (used == size && !Grow(buffer, size, 1)) {
        LogMsg(TARVI_LOG_INFO, "GetMsiInfo: failed to allocate buffer");
        return 0;
    }
    buffer.get()[used] = '\0';
    *buffer_out = buffer.release();
    return 1;
}

u32 GetMsiInfo(const ADAPTER* adapter, MSI_INFO* record_out) {
    if (record_out == nullptr) return TARVI_INVALID_PARAMETER;
    *record_out = MSI_INFO{};
    const PCI_DEV_INFO* dev = GetPciCfgInfo(adapter);
    if (dev == nullptr) return TARVI_REG_READ_FAILED;

    const ByteReader config(dev->config, sizeof dev->config);
    const u32 interrupt = config.Le32At(kInterruptAt);
    record_out->kind = static_cast<u8>(interrupt >> 8);
    record_out->irq_line = static_cast<u8>(interrupt);
    record_out->enabled = 0;

    // Capabilities are only in a full copy of the space.
    if (dev->config_len != PCI_CONFIG_SIZE) return TARVI_OK;
    u32 pointer = config.Le32At(kCapPointerAt);
    if (pointer >= PCI_CONFIG_SIZE) return TARVI_OK;

    for (u32 visited = 0; pointer != 0 && visited < kMaxCapabilities; ++visited) {
        if (!config.Fits(pointer, 4)) break;
        const u32 d = config.Le32At(pointer);
        switch (static_cast<u8>(d)) {
            case kCapMsi:
                if (HasMessageInterrupts(adapter) && (d & kMsiEnable) != 0) {
                    record_out->enabled = 1;
                    record_out->kind = MSI_KIND_MSI;
                    record_out->enabled_vectors = 1u << ((d >> 20) & 7);
                    record_out->available_vectors = 1u << ((d >> 17) & 7);
                }
                break;
            case kCapMsix:
                if (HasMessageInterrupts(adapter) && (d & kMsixEnable) != 0) {
                    record_out->enabled = 1;
                    record_out->kind = MSI_KIND_MSIX;
                    record_out->available_vectors = ((d >> 16) & 0x7FF) + 1;
                    record_out->enabled_vectors = 0;
                    char* text = nullptr;
                    if (readProcInterruptsFile(&text) == 0) {
                        LogMsg(TARVI_LOG_INFO, "GetMsiInfo: failed to read /proc/interrupts");
                        return TARVI_REG_READ_FAILED;
                    }
                    std::unique_ptr<char, BufferFree> owned(text);
                    record_out->enabled_vectors = CountMsixLines(text, adapter->service_name);
                }
                break;
            case kCapPowerManagement:
                LogMsg(TARVI_LOG_INFO, "GetMsiInfo: Power Management Capability\r\n");
                break;
            case kCapVpd:
                LogMsg(TARVI_LOG_INFO, "GetMsiInfo: VPD Capability\r\n");
                break;
            case kCapVendorSpecific:
                LogMsg(TARVI_LOG_INFO, "GetMsiInfo: Vendor Specific Capability\r\n");
                break;
            default:
                break;
        }
        pointer = (d >> 8) & 0xFF;
    }
    return TARVI_OK;
}
