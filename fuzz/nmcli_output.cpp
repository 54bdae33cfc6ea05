// The outputs of the NetworkManager commands as the interface control reads them. Parts: the
// version probe, the program listing, the running state, the device status, the connection
// list, the disconnect answer. The probe's answer is read once per process, as in the library.
#include "fuzz.h"

#include "inventory/ifcontrol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Machine();
    const auto parts = fuzz::Parts(fuzz::Text(data, size), 6);
    fuzz::Answer("nmcli 2>&1 | grep g.eneral\\]", parts[0]);
    fuzz::Answer("dir /usr/bin | grep nmcli", parts[1]);
    fuzz::Answer("nmcli -t -f running general status 2>/dev/null", parts[2]);
    fuzz::Answer("nmcli -t -f running nm status 2>/dev/null", parts[2]);
    fuzz::Answer("nmcli dev status | grep eth0", parts[3]);
    fuzz::Answer("nmcli -f uuid,DEVICE con show | grep eth0", parts[4]);
    fuzz::Answer("nmcli -f uuid,devices con status | grep eth0", parts[4]);
    fuzz::Answer("nmcli device disconnect eth0 2>&1", parts[5]);
    fuzz::Answer("nmcli dev disconnect iface eth0", parts[5]);

    static ADAPTER* adapter = [] {
        ADAPTER* a = AllocateAdapter();
        std::snprintf(a->service_name, sizeof a->service_name, "%s", "eth0");
        return a;
    }();
    u8 flag = 0;
    (void)IsNetworkManagerRunning(&flag);
    (void)IfaceControlledByNM(adapter, &flag);
    (void)GetConUuidFromNetworkManager(adapter);
    (void)DisconDevFromNetworkManager(adapter);
    (void)DevIsAvailForNetworkManager(adapter);
    return 0;
}
