// The probe of the host's iSCSI environment.
#include "offload/iscsi_env.h"

#include "frame/util.h"

// Derives the iface directory and the supported key forms from the distribution and its version,
// building them in a local record that replaces s_PlatformInfo in one assignment once the
// distribution is known.
PLATFORM_INFO s_PlatformInfo = {};
uint32_t s_initISISCEvn = 0;

u32 InitISCSIEnv() {
    PLATFORM_INFO info{};
    info.distro = getDistroType();
    getOSVersion(info.distro, &info.os_major, &info.os_minor);
    const u32 major = info.os_major;
    const u32 minor = info.os_minor;

    switch (info.distro) {
    case DISTRO_REDHAT:
        // Release 7.4 gets no extra keys but does get the prefix form; 5.8 likewise, while 6.3
        // gets both.
        info.iface_dir = "/var/lib/iscsi/ifaces";
        // The extra iface keys came with 5.9 and 6.3, the prefix form with 5.7 and 6.1.
        info.iface_ext_keys = ((major == 5 && minor > 8) || (major == 6 && minor > 2)) ? 1 : 0;
        info.ipaddr_with_prefix =
            ((major == 5 && minor > 6) || (major == 6 && minor != 0) || major > 6) ? 1 : 0;
        break;
    case DISTRO_SUSE:
        info.iface_dir = "/etc/iscsi/ifaces";
        info.iface_ext_keys = (major == 11 && minor > 2) ? 1 : 0;
        info.ipaddr_with_prefix = ((major == 11 && minor > 1) || major > 11) ? 1 : 0;
        break;
    default:
        s_PlatformInfo.iface_dir = nullptr;
        return 0;
    }
    s_PlatformInfo = info;
    return 1;
}
