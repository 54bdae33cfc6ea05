// The names an ids file gives, read by tests/data/ids_names.awk: a reading of the pci.ids layout
// of its own, independent of the library, that the name lookups are checked against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace support {

struct IdsLookup {
    unsigned vendor, device, subvendor, subdevice;
    std::string vendor_name;
    std::string product_name;
};

// Every device and subsystem line of the file as a lookup with its expected names; empty when
// awk cannot run.
inline std::vector<IdsLookup> IndependentIdsReading(const std::string& script,
                                                    const std::string& path) {
    std::vector<IdsLookup> out;
    const std::string command = "LC_ALL=C awk -f '" + script + "' '" + path + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ::pclose(p);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> f;
        size_t field = at;
        for (size_t tab; (tab = text.find('\t', field)) < end && f.size() < 5; field = tab + 1) {
            f.push_back(text.substr(field, tab - field));
        }
        f.push_back(text.substr(field, end - field));
        if (f.size() == 6) {
            auto hex = [](const std::string& t) {
                return static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 16));
            };
            out.push_back({hex(f[0]), hex(f[1]), hex(f[2]), hex(f[3]), f[4], f[5]});
        }
        at = end + 1;
    }
    return out;
}

}  // namespace support
