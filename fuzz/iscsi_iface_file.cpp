// An iface file of the host's iSCSI directory as GetISCSIConfig2 reads it into a record (its
// address, prefix, mask, VLAN, number and initiator values). The first byte chooses the
// distribution release: which keys the environment reads.
#include <cstring>

#include "fuzz.h"
#include "offload/iscsi_env.h"
#include "offload/iscsi_iface.h"
#include "tarvi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr const char* kReleases[] = {
        "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n",
        "Red Hat Enterprise Linux Server release 6.2 (Santiago)\n",
        "Red Hat Enterprise Linux Server release 6.0 (Santiago)\n",
        "Red Hat Enterprise Linux Server release 5.9 (Tikanga)\n",
    };
    sim::Machine& m = fuzz::Machine();
    m.write_file("/etc/redhat-release", kReleases[data[0] % 4]);
    s_initISISCEvn = InitISCSIEnv();
    m.write_file("/var/lib/iscsi/ifaces/if0", fuzz::Text(data + 1, size - 1));

    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        const u8 mac[8] = {0, 0, 0x00, 0x10, 0x18, 0xAB, 0xCD, 0xEF};
        std::memcpy(a->iscsi_mac_addr, mac, sizeof mac);
        return a;
    }();
    TV_ISCSI_CONFIG2 records[2];
    u32 count = 2;
    (void)GetIscsiConfig(adapter, records, &count);
    count = 0;
    (void)GetIscsiConfig(adapter, records, &count);
    return 0;
}
