// The configuration file: key=value lines read in pieces, two passes, one block of texts.
#include "fuzz.h"

#include "frame/config.h"
#include "tarvi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    m.unset_env("HOME");
    m.write_file("/etc/tarvi.conf", fuzz::Text(data, size));
    InitializeParams();
    // Every stored key finds a value, and the names a host asks for are looked up.
    for (u32 i = 0; i < tarvi.param_count; ++i) {
        if (GetTarviParameter(tarvi.params[i].key) == nullptr) __builtin_trap();
    }
    (void)GetTarviParameter("LogLevel");
    UnInitializeParams();
    return 0;
}
