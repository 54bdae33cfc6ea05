// What iscsiadm prints when it changes an iface (its output and errors in one pipe): whether a
// run failed and what its complaint means, through an update of every key and a delete.
#include <cstring>

#include "fuzz.h"
#include "offload/iscsi_env.h"
#include "offload/iscsi_iface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& m = fuzz::Machine();
    static const bool ready = [&m] {
        m.write_file("/etc/redhat-release",
                     "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n");
        s_initISISCEvn = InitISCSIEnv();
        return true;
    }();
    (void)ready;
    const std::string output(fuzz::Text(data, size));
    m.on_program("iscsiadm", [output](sim::Machine&, const std::vector<std::string>&,
                                      std::string& out) {
        out = output;
        return 0;
    });
    (void)ClassifyIscsiadmError(output, 0);
    (void)ClassifyIscsiadmError(output, 1);
    TV_ISCSI_CONFIG2 r{};
    std::strcpy(r.iface_name, "if0");
    std::strcpy(r.initiator_name, "iqn.2001-04.com.example:h");
    r.operation = 3;
    r.ip_mode = 2;
    r.family = 1;
    r.vlan_id = 5;
    r.iface_num = 1;
    (void)CreateIFaceFile("if0", &r, "00:10:18:ab:cd:ef");
    r.operation = 2;
    (void)UpdateIFaceFile("if0", &r);
    (void)DeleteIFaceFile("if0");
    return 0;
}
