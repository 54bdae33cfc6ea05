// The legacy driver's information file, /proc/net/nicinfo/<name>.info: "key: value" lines that
// fill the driver information record and the two flags of the extended record.
#include "fuzz.h"

#include <cstring>

#include "frame/drvinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    m.write_file("/proc/net/nicinfo/eth0.info", fuzz::Text(data, size));
    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", "eth0");
        std::snprintf(a->driver_name, sizeof a->driver_name, "%s", "vtc8311");
        return a;  // driver_loaded 0: the file alone, no request afterwards
    }();
    adapter->adapter.driver_loaded = 0;  // a "State" line may have set it
    DRV_INFO record{};
    (void)GetDrvInfo(adapter, &record, sizeof record);
    // The extended record as the library knows it here: its version word and the two flags at
    // 144 and 148, in room enough for the whole record.
    alignas(8) unsigned char extended[512] = {};
    const u32 version = 4;
    std::memcpy(extended, &version, sizeof version);
    (void)GetVtrlInfo(adapter, reinterpret_cast<TV_VTRL_NIC_INFO_EX*>(extended));
    return 0;
}
