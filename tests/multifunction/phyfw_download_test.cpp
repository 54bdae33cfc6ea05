// The download as a whole: its socket and context, the port identity, the PHY match, the access
// test and the driver signals around the loader, and the firmware API that hands family 5
// ports to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "phyfw_fixture.h"
#include "tarvi.h"

namespace {

// Runs complete downloads against a simulated chip, PHY and driver, and checks the status, the
// log, the requests sent and what is left open. Control passes through the socket, the port
// identity, the PHY match, the access test, the prepare signal, the loader and the restore signal,
// and a failure before prepare ends it with no signal delivered. Tests set the chip's port words
// and add a PHY before they call Write. The last test enters through the firmware API instead,
// which also takes kGrant.
constexpr const char* kGrant = "{5A7F2E19-C64D-4B83-9E2A-7D15F06C8B42}";

class PhyDownload : public PhyFwTest {
public:
    // Unlike the fixture's Download, this goes in through the entry point, which opens its own
    // socket and sets up and removes the MDIO context itself.
    u32 Write(const std::vector<u8>& image) {
        return Write83620PhyFirmware(a, image.data(), static_cast<u32>(image.size()));
    }
    // Must stay declared before image, which is built from it: members are initialised in order of
    // declaration. 64 bytes are whole words, which a 9341 image needs.
    std::vector<u8> data = sim::PhyData(64);
    std::vector<u8> image = sim::PhyImage({.tag = "9341"}, data);
};

TEST_F(PhyDownload, AGoodDownloadSignalsAroundTheLoaderAndLeavesNothingOpen) {
    sim::WindowPhy& phy = bus.add<sim::WindowPhy>(0x11, sim::WindowPhy::Kind::Phy9341);
    // 0x0711 is type code 0x700, the 9341, with PHY address 0x11. It is set on the chip only, not
    // in the adapter copy as Configure would do, so the values checked below must have been read
    // from the chip.
    f5.chip().set_port_config(0, 0x00000010, 0x0711, 0);
    ASSERT_EQ(Write(image), TARVI_OK) << log.text();
    // The port identity came from the chip, not from what the copy held.
    EXPECT_EQ(a->ext_phy_config, 0x0711u);
    EXPECT_EQ(a->port_cfg_word, 0x10u);
    EXPECT_EQ(phy.memory_bytes(64), data);
    EXPECT_EQ(Commands(), (std::vector<std::string>{SignalLine("eth0", sim::kSignalPrepare),
                                                    SignalLine("eth0", sim::kSignalRestore)}));
    // The access test comes first, then the loader.
    EXPECT_EQ(Mdio().front(), "eth0 0x11 rd 1.0x0001 = 0x0006");
    EXPECT_TRUE(log.has("phyfw_get_phy_addr() matching PHY 0x00000711\r\n"));
    EXPECT_TRUE(log.has("phyfw_flash_download: return uRet = 0x0\n"));
    // The context belongs to one download; a pointer left behind would refer to something that is
    // gone.
    EXPECT_EQ(a->phyfw_mdio_ctx, nullptr);
    EXPECT_EQ(m.open_descriptors(), 0);
}

// Every way the dispatcher can end, with what it sent.
TEST_F(PhyDownload, EachStepThatFailsEndsTheDownloadAsItShould) {
    const struct {
        const char* what;
        // Runs after the row's defaults are in place, so it can override the port words, the
        // driver's refusals or the new PHY's behaviour.
        std::function<void(PhyDownload&, sim::WindowPhy&)> arrange;
        u32 status;
        const char* line;
        std::vector<u32> signals;  // that reached the driver
        // Judged by whether the PHY saw any sequence writes. It tells a failure before the loader
        // from one in it or after it, which the status alone cannot: TARVI_PHY_DOWNLOAD_FAILED
        // stands for both.
        bool loader_ran;
    } cases[] = {
        {"no socket", [](PhyDownload& t, sim::WindowPhy&) { t.m.inject("socket", EMFILE); },
         TARVI_OPEN_FAILED, " Error opening socket\n", {}, false},
        {"port identity", [](PhyDownload& t, sim::WindowPhy&) { t.f5.FailRead(0); },
         TARVI_REG_READ_FAILED, "Write83620PhyFw() Identify83620Port() failed(98)\r\n", {}, false},
        {"no PHY of the kind",
         [](PhyDownload& t, sim::WindowPhy&) {
             // Type codes 0x800 and 0x900, neither of which is the image's 0x700.
             t.f5.chip().set_port_config(0, 0, 0x0811, 0x0911);
         },
         TARVI_NOT_SUPPORTED_NIC, "phyfw_flash_download() no matching PHY 0x00000700\r\n", {},
         false},
        {"access test",
         [](PhyDownload&, sim::WindowPhy& phy) { phy.fail(1, 0x0001, EIO, sim::Access::Read); },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed accessing phy register\n", {}, false},
        {"prepare refused",
         [](PhyDownload& t, sim::WindowPhy&) { t.bus.refuse[sim::kSignalPrepare] = 1; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed preparing for upgrade\n", {}, false},
        {"loader fails", [](PhyDownload&, sim::WindowPhy& phy) { phy.never_ready = true; },
         TARVI_PHY_ACCESS_FAILED,
         "phyfw_flash_download() phyfw_9341_flash_download() failed 228\r\n",
         {sim::kSignalPrepare, sim::kSignalRestore}, true},
        {"restore refused",
         [](PhyDownload& t, sim::WindowPhy&) { t.bus.refuse[sim::kSignalRestore] = 1; },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed restoring link\n", {sim::kSignalPrepare}, true},
        {"loader fails, restore refused",
         [](PhyDownload& t, sim::WindowPhy& phy) {
             // When both fail, the restore decides the answer: TARVI_PHY_DOWNLOAD_FAILED, not the
             // TARVI_PHY_ACCESS_FAILED that the loader's failure gives in the row before last.
             phy.never_ready = true;
             t.bus.refuse[sim::kSignalRestore] = 1;
         },
         TARVI_PHY_DOWNLOAD_FAILED, "Failed restoring link\n", {sim::kSignalPrepare}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new PHY at the same address for each row, so that a fault set by an earlier row, such
        // as never_ready, does not carry over.
        sim::WindowPhy& phy = bus.add<sim::WindowPhy>(0x11, sim::WindowPhy::Kind::Phy9341);
        f5.chip().set_port_config(0, 0, 0x0711, 0);
        // Refusals belong to the bus and not to the PHY, so the new PHY does not remove them. The
        // port words are set again for the same reason.
        bus.refuse.clear();
        c.arrange(*this, phy);
        m.clear_trace();
        log.clear();
        // The list of signals grows over all rows, so a row compares only what was added after
        // this point. A refused signal is not in it: "restore refused" expects prepare alone.
        const size_t signals_before = bus.signals().size();
        EXPECT_EQ(Write(image), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(std::vector<u32>(bus.signals().begin() + static_cast<long>(signals_before),
                                   bus.signals().end()),
                  c.signals);
        EXPECT_EQ(phy.sequence_writes().empty(), !c.loader_ran);
        // These three end before the access test, so there must be no MDIO request at all and no
        // command.
        if (c.status == TARVI_OPEN_FAILED || c.status == TARVI_REG_READ_FAILED ||
            c.status == TARVI_NOT_SUPPORTED_NIC) {
            EXPECT_EQ(m.trace_of("mdio"), std::vector<std::string>{});
            EXPECT_EQ(Commands(), std::vector<std::string>{});
        }
        if (c.status == TARVI_OPEN_FAILED) {
            EXPECT_EQ(m.trace_of("phys"), std::vector<std::string>{});  // no register read
        }
        EXPECT_EQ(a->phyfw_mdio_ctx, nullptr);
        EXPECT_EQ(m.open_descriptors(), 0);
    }
}

TEST_F(PhyDownload, ANameThatDoesNotFitARequestIsRefusedBeforeAnyRequest) {
    bus.add<sim::WindowPhy>(0x11, sim::WindowPhy::Kind::Phy9341);
    f5.chip().set_port_config(0, 0, 0x0711, 0);
    // An interface name in a request has IFNAMSIZ = 16 bytes with its terminator, so 15 letters
    // are the most that fit. Cutting the name could address another interface; the download must
    // refuse it before the first ioctl.
    std::snprintf(a->service_name, sizeof a->service_name, "eth0-with-a-long");  // 16 letters
    EXPECT_EQ(Write(image), TARVI_PHY_DOWNLOAD_FAILED);
    EXPECT_TRUE(log.has("Write83620PhyFw() the interface name does not fit a request\r\n"));
    EXPECT_EQ(m.trace_of("ioctl"), std::vector<std::string>{});
    EXPECT_EQ(Commands(), std::vector<std::string>{});
    EXPECT_EQ(m.open_descriptors(), 0);
}

TEST_F(PhyDownload, ARefusedImageReachesNeitherDriverNorPhyAfterThePortIdentity) {
    bus.add<sim::WindowPhy>(0x11, sim::WindowPhy::Kind::Phy9341);
    f5.chip().set_port_config(0, 0, 0x0711, 0);
    EXPECT_EQ(Write83620PhyFirmware(a, nullptr, 0), TARVI_PHY_IMAGE_INVALID);
    // Six bytes are not whole words, so the image is refused for its data although tag and header
    // are good.
    EXPECT_EQ(Write(sim::PhyImage({.tag = "9341"}, sim::PhyData(6))), TARVI_PHY_IMAGE_INVALID);
    EXPECT_EQ(m.trace_of("mdio"), std::vector<std::string>{});
    EXPECT_EQ(Commands(), std::vector<std::string>{});
    EXPECT_EQ(m.open_descriptors(), 0);
}

// The firmware API's download for a family 5 record that passes frame B (this build admits no
// family 5 driver, so the record is listed as the registry would list an admitted one).
TEST_F(PhyDownload, TheFirmwareApiHandsItsCopyToTheDownload) {
    // Both ports have a 9341 at address 2 and the same port word. A download to the wrong port
    // would therefore succeed as well; only the PHY's memory, its access count and the name in the
    // signals tell them apart.
    sim::WindowPhy& phy = bus.add<sim::WindowPhy>(0x02, sim::WindowPhy::Kind::Phy9341);
    f5.chip().set_port_config(0, 0, 0x0702, 0);
    ADAPTER* live = f5.Port(1, "eth1", std::nullopt, 7);
    sim::WindowPhy& other = f5.port(1).mdio().add<sim::WindowPhy>(0x02,
                                                                  sim::WindowPhy::Kind::Phy9341);
    f5.chip().set_port_config(1, 0, 0x0702, 0);
    std::snprintf(live->driver_name, sizeof live->driver_name, "kr3");
    live->driver_major = 3;
    live->driver_minor = 137;
    ASSERT_EQ(TarviInitDiag(7), TARVI_OK);
    log.clear();
    EXPECT_EQ(TarviWritePhyFirmware(7, image.data(), static_cast<u32>(image.size()), kGrant),
              TARVI_OK)
        << log.text();
    EXPECT_TRUE(log.has("TarviWritePhyFirmware() return TARVI_OK"));
    EXPECT_EQ(other.memory_bytes(64), data);  // eth1's PHY, not eth0's
    EXPECT_EQ(phy.accesses(), 0u);
    // The download works on the API's copy, so the live record never keeps a context.
    EXPECT_EQ(live->phyfw_mdio_ctx, nullptr);
    EXPECT_EQ(Commands(), (std::vector<std::string>{SignalLine("eth1", sim::kSignalPrepare),
                                                    SignalLine("eth1", sim::kSignalRestore)}));
    // A failed download is the API's answer.
    other.never_ready = true;
    EXPECT_EQ(TarviWritePhyFirmware(7, image.data(), static_cast<u32>(image.size()), kGrant),
              TARVI_PHY_ACCESS_FAILED);
    // 228 is TARVI_PHY_ACCESS_FAILED, passed on from the loader unchanged.
    EXPECT_TRUE(log.has("TarviWritePhyFirmware(): write external PHY failed 228"));
    EXPECT_EQ(TarviUnInitDiag(7), TARVI_OK);
}

}  // namespace
