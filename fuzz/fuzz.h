// What the fuzz targets share: one simulated machine for the whole run (a machine per input
// would cost more than the parsers), the input as text, and the input cut into the parts that a
// target hands to several files or commands.
//
// A target is a file <name>.cpp with LLVMFuzzerTestOneInput and a seed corpus in corpus/<name>/;
// fuzz/CMakeLists.txt lists it with tarvi_fuzz_target(<name>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A record of the machine's kr3 port eth0 at 0000:03:00.0 (its windows, a 32 KiB flash NVRAM)
// for a chip of the given revision: the port is made on first use, with the NVRAM straps of
// strap_rev when given; a record per revision, made once. Load puts an input into the NVRAM.
struct Port {
    ADAPTER* adapter = nullptr;
    std::uint32_t nvram_size = 0;
    void Load(const std::vector<std::uint8_t>& image) const;  // erased (0xFF) behind the image
};
const Port& Kr3Port(std::uint32_t chip_rev_id,
                    std::optional<std::uint32_t> strap_rev = std::nullopt);

// Answers the exact command line with the text, status 0.
void Answer(const std::string& line, std::string text);

}  // namespace fuzz
