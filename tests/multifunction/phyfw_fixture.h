// A family 5 port with external PHYs on a simulated machine (function 0 of the bench's chip),
// the adapter copy a download works on, and the download's MDIO context as the entry point sets
// it up.
//
//   class MyTest : public PhyFwTest {};
//   TEST_F(MyTest, ...) {
//       auto& phy = bus.add<sim::Sfx7101Phy>(0x01);
//       Configure(0x0801);
//       EXPECT_EQ(Download(sim::PhyImage({.tag = "sfph"}, data)), TARVI_OK);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/adapter.h"
#include "f5_bench.h"
#include "frame/ioctl.h"
#include "multifunction/family_routines.h"
#include "multifunction/phyfw.h"
#include "sim/adapter.h"
#include "sim/ext_phy.h"
#include "sim/machine.h"
#include "support/log_capture.h"
#include "support/registry.h"

// The line of the command log that a driver signal leaves.
inline std::string SignalLine(const char* name, u32 magic) {
    char line[96];
    std::snprintf(line, sizeof line, "exec ethtool -E %s magic 0x%x offset 0 value 0", name,
                  magic);
    return line;
}

class PhyFwTest : public ::testing::Test {
public:
    // The port's PHY configuration words: in the shared memory of the port's slot, and in the
    // copy as the port identity leaves them.
    void Configure(u32 first, u32 second = 0) {
        f5.chip().set_port_config(0, 0, first, second);
        a->ext_phy_config = first;
        a->ext_phy2_config = second;
    }

    // Runs f with the download's context in place (a socket, the request named after the
    // copy's interface, the port address given) and takes it away again.
    template <typename F>
    u32 WithContext(F f, u16 prtad = 0) {
        UniqueFd sock = OpenRequestSocket();
        EXPECT_TRUE(sock.valid());
        struct ifreq ifr {};
        std::memcpy(ifr.ifr_name, a->service_name, strnlen(a->service_name, IFNAMSIZ - 1));
        PHYFW_MDIO_CTX ctx{sock.get(), prtad, &ifr};
        a->phyfw_mdio_ctx = &ctx;
        const u32 status = f();
        a->phyfw_mdio_ctx = nullptr;
        return status;
    }

    // The download past the entry point: header check, match, signals and loader.
    u32 Download(const std::vector<u8>& image) {
        return WithContext([&] {
            return phyfw_flash_download(a, image.data(), static_cast<u32>(image.size()));
        });
    }

    // The requests of the download, by the MDIO trace lines that hold text.
    std::vector<std::string> Mdio(const std::string& text = "") const {
        std::vector<std::string> out;
        for (const std::string& line : m.trace_of("mdio")) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    // Commands run, in order.
    const std::vector<std::string>& Commands() const { return m.commands(); }

    F5Bench f5;
    sim::Machine& m = f5.m;
    ADAPTER* a = f5.Port(0, "eth0");
    sim::ExtMdio& bus = f5.port().mdio();
    LogCapture log;
};
