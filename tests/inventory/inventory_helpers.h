// Small helpers shared by the inventory suites: log capture, trace filters and a registry that
// a test fills through discovery and that is emptied at its end (support/registry.h).
#pragma once

#include <sys/ipc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "frame/adapter.h"
#include "frame/registry.h"
#include "inventory/ifi.h"
#include "sim/machine.h"
#include "sim/net.h"
#include "tarvi.h"
#include "support/log_capture.h"
#include "support/registry.h"

namespace inv {

using ::LogCapture;

// The requests of the trace whose detail ends in the interface name (" <name>").
inline std::vector<std::string> RequestsOn(const sim::Machine& m, const std::string& name) {
    std::vector<std::string> out;
    const std::string tail = " " + name;
    for (const std::string& d : m.trace_of("ioctl")) {
        if (d.size() > tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0) {
            out.push_back(d);
        }
    }
    return out;
}

inline size_t CountRequests(const sim::Machine& m, std::string_view request) {
    size_t n = 0;
    for (const std::string& d : m.trace_of("ioctl")) {
        if (d.compare(0, request.size(), request) == 0 && d.size() > request.size() &&
            d[request.size()] == ' ') {
            ++n;
        }
    }
    return n;
}

// A record as discovery makes it, named after the interface.
inline ADAPTER* NewAdapter(const char* name) {
    ADAPTER* a = AllocateAdapter();
    std::snprintf(a->service_name, sizeof a->service_name, "%s", name);
    return a;
}

using support::AdapterPtr;

// The registry state that discovery writes, cleared again at the end of the test.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        tarvi.handle_count = 1;
        tarvi.phy_list = {};
        tarvi.ifi_list = nullptr;
    }
    sim::Machine m;
    support::ScopedRegistry registry;
};

}  // namespace inv
