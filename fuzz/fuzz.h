// What the fuzz targets share: one simulated machine for the whole run (a machine per input
// would cost more than the parsers), the input as text, and the input cut into the parts that a
// target hands to several files or commands.
//
// A target is a file <name>.cpp with LLVMFuzzerTestOneInput and a seed corpus in corpus/<name>/;
// fuzz/CMakeLists.txt lists it with tarvi_fuzz_target(<name>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/adapter.h"
#include "sim/machine.h"

namespace fuzz {

// The machine of the run, made on first use; its trace is emptied before each input so that a
// long run keeps a bounded memory.
sim::Machine& Machine();

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The parts of an input separated by lines of "%%" (the last part runs to the end); missing
// parts are empty. Seeds stay readable text files.
std::vector<std::string> Parts(std::string_view input, std::size_t count);

// The library's record of the machine's first port, eth0, a kr3 port at 0000:03:00.0 with its
// windows and an NVRAM of the kind and size given, its chip of the given revision. Made once;
// the NVRAM is reloaded for each input with Load.
struct Port {
    ADAPTER* adapter = nullptr;
    void Load(const std::vector<std::uint8_t>& image);  // erased (0xFF) behind the image
    std::uint32_t nvram_size = 0;
};
Port& Kr3Port(std::uint32_t chip_rev_id);

// Answers the exact command line with the text, status 0.
void Answer(const std::string& line, std::string text);

}  // namespace fuzz
