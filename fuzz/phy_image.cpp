// The image checks of an external PHY firmware download, on arbitrary bytes: the input is the
// image as a host passes it, its length the input's. The download runs up to the PHY match on
// a family 5 port whose PHYs are of no kind an image names, so that an accepted image ends there
// (36); a refused one ends at the checks (229). Neither may read past the bytes or reach the
// driver or a PHY.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/adapter.h"
#include "frame/ioctl.h"
#include "fuzz.h"
#include "multifunction/phyfw.h"
#include "sim/adapter.h"
#include "sim/ext_phy.h"
#include "sim/machine.h"
#include "tarvi.h"

namespace {

// On the run's machine: a family 5 port with a PHY on its bus, and the copy of its record.
struct Bench {
    Bench() {
        port.mdio().add<sim::Spi8051Phy>(0x01);
        std::snprintf(a->service_name, sizeof a->service_name, "eth0");
        a->adapter.nic_type = NIC_TYPE_83620;
        a->ext_phy_config = 0xF001;   // a type no tag selects
        a->ext_phy2_config = 0xFF00;  // no second PHY
    }
    ~Bench() { FreeAdapter(a); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    sim::Machine& m = fuzz::Machine();
    sim::Port& port = m.add(sim::Vfx2xAdapter{.name = "eth0"});
    ADAPTER* a = AllocateAdapter();
};

Bench& Run() {
    static Bench bench;
    return bench;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x100000) return 0;
    Bench& b = Run();
    b.m.clear_trace();
    // Exactly the input's bytes on the heap, so that a read past them is caught.
    std::unique_ptr<std::uint8_t[]> image;
    if (size != 0) {
        image = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(image.get(), data, size);
    }
    const u32 length = static_cast<u32>(size);

    u32 type = 0;
    const u32 checked = phyfw_check_image(image.get(), length, &type);

    UniqueFd sock = OpenRequestSocket();
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, "eth0", 4);
    PHYFW_MDIO_CTX ctx{sock.get(), 0, &ifr};
    b.a->phyfw_mdio_ctx = &ctx;
    const u32 status = phyfw_flash_download(b.a, image.get(), length);
    b.a->phyfw_mdio_ctx = nullptr;

    const bool refused = checked != TARVI_OK;
    if (refused != (type == 0)) std::abort();
    if (status != (refused ? TARVI_PHY_IMAGE_INVALID : TARVI_NOT_SUPPORTED_NIC)) std::abort();
    if (!b.m.trace_of("mdio").empty() || !b.m.commands().empty()) std::abort();
    return 0;
}
