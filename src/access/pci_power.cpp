// The power state of an adapter's PCI function: the power-management capability's control and
// status register, from the function's sysfs configuration file. The cached copy of the PCI
// device list is not used, since the state changes while the library runs.
#include "access/pci_power.h"

#include <cstdio>

#include "frame/bytes.h"
#include "frame/owners.h"
#include "platform/platform.h"

namespace {

constexpr size_t kConfigBytes = 256;
constexpr u8 kCapabilityPointer = 0x34;
constexpr u8 kCapPowerManagement = 0x01;
constexpr u32 kPowerStateMask = 0x3;  // bits 1..0 of the control and status register; 0 is D0
constexpr int kMaxCapabilities = 64;

}  // namespace

int IsDeviceInD0State(const ADAPTER* adapter) {
    const u32 family = adapter->adapter.nic_type;
    if (family != NIC_TYPE_8311 && family != NIC_TYPE_8364 && family != NIC_TYPE_83620) return 0;

    char path[128];
    std::snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%u/config", "/sys/bus/pci/devices",
                  adapter->pci_domain, adapter->pci_bus, adapter->pci_device,
                  adapter->pci_function);
    UniqueFile file(plat::fopen(path, "rb"));
    if (file.get() == nullptr) return 0;
    u8 config[kConfigBytes] = {};
    // An unprivileged reader gets only the first 64 bytes, where no capability lies.
    if (std::fread(config, 1, sizeof config, file.get()) < sizeof config) return 0;

    const ByteReader bytes(config, sizeof config);
    size_t at = config[kCapabilityPointer];
    for (int visited = 0; visited < kMaxCapabilities && at != 0; ++visited) {
        u32 header = 0;
        if (!bytes.Le32(at, &header)) return 0;
        if ((header & 0xFF) == kCapPowerManagement) {
            u32 control = 0;
            if (!bytes.Le32(at + 4, &control)) return 0;
            return (control & kPowerStateMask) == 0 ? 1 : 0;
        }
        at = (header >> 8) & 0xFF;
    }
    return 0;
}
