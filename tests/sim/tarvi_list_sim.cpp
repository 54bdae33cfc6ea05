// The example host run on the default simulated machine, for a build host with no Fluxline
// adapter: the machine stands in for the host while the example's own main runs.
#include <cstdio>

#include "sim/machine.h"

extern "C" int tarvi_list_main(void);

int main() {
    sim::Machine machine;
    machine.set_kernel_release("6.1.0-18-amd64");
    std::printf("simulated machine at %s\n", machine.root().c_str());
    return tarvi_list_main();
}
