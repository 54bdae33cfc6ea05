// The output of "uname -r" as GetKernelVersion reads it: three or four numbers.
#include "fuzz.h"

#include "frame/hostcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Machine();
    fuzz::Answer("uname -r", std::string(fuzz::Text(data, size)));
    (void)GetKernelVersion();
    return 0;
}
