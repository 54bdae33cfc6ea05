// The exported boot configuration functions: boot-agent settings, the iSCSI boot configuration
// and the extended VPD image, each handed by family to the family's own routine in frame A.
#include "access/interface.h"
#include "config/family_pending.h"
#include "config/iscsi_extvpd.h"
#include "config/xbl.h"
#include "frame/frames.h"
#include "multifunction/family_routines.h"

namespace {

// Each exported function logs its entry, checks its arguments before any adapter is looked up, and
// gives RunFrame a lambda that picks the family routine by nic_type. RunFrame works on a stack
// copy of the adapter and takes its steps in a fixed order: lookup, interface test where asked,
// pre-check, session, dispatch. The first step that fails ends the call with its own code. The
// boot-agent and iSCSI functions demand an interface that is up, the extended VPD functions do
// not. Results travel straight between the family routine and the caller's buffers.
enum class NeedsUp : bool { No = false, Yes = true };

// A family routine's answer, logged "<fn>() <routine>() failed (<code>)" when it failed.
u32 Logged(const char* fn, const char* routine, u32 status) {
    // The status passes through unchanged, so a switch case can wrap its call and return in one
    // expression.
    if (status != TARVI_OK) LogMsg(TARVI_LOG_DEBUG, "%s() %s() failed (%lu)\r\n", fn, routine, Ul(status));
    return status;
}

u32 NotSupportedNic(const char* fn) {
    LogMsg(TARVI_LOG_DEBUG, "%s() not supported NIC card\r\n", fn);
    return TARVI_NOT_SUPPORTED_NIC;
}

// Frame A of these functions after their argument checks: the copy, the interface-up test where
// the NVRAM is reached through the driver, the check before a session (0 to go on), a session
// opened unless the caller holds one, then the dispatch on the copy. The session opened here is
// closed when the frame ends, whatever the dispatch answered.
template <class Before, class Dispatch>
u32 RunFrame(const char* fn, u32 handle, NeedsUp needs_up, Before before, Dispatch dispatch) {
    // The copy must be declared before the frame: the frame keeps a pointer to it, and locals are
    // destroyed in reverse order, so the frame ends while the copy still exists.
    ADAPTER copy;
    FrameA frame(&copy);
    if (const u32 status = frame.Lookup(handle); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() CanDoDiag() failed, return %u\r\n", fn, status);
        return status;
    }
    if (needs_up == NeedsUp::Yes) {
        // The query's own result is dropped. With up starting at 0, a query that fails without
        // setting it counts as an interface that is down.
        u32 up = 0;
        (void)GetIfconfigInfo(copy.service_name, &up);
        if (up == 0) {
            LogMsg(TARVI_LOG_DEBUG,
                   "%s: The device is not up and running, can't access NVRAM through Ethtool.\r\n", fn);
            return TARVI_DEVICE_NOT_UP;
        }
    }
    // The pre-check sees the filled copy, so it can test nic_type, and it refuses before a session
    // is opened.
    if (const u32 status = before(&copy); status != TARVI_OK) return status;
    if (const u32 status = frame.OpenSession(); status != TARVI_OK) {
        LogMsg(TARVI_LOG_DEBUG, "%s() TarviInitDiag() failed (%lu)\r\n", fn, Ul(status));
        return status;
    }
    // The status is taken while the frame is still alive, so the routine runs inside the session.
    // Only success is logged here, because the lambdas choose their own failure texts.
    const u32 status = dispatch(&copy);
    if (status == TARVI_OK) LogMsg(TARVI_LOG_INFO, "%s() return TARVI_OK\r\n", fn);
    return status;
}

// For functions with no pre-check; its TARVI_OK lets RunFrame go straight on to the session.
constexpr auto kNothingBefore = [](ADAPTER*) { return TARVI_OK; };

}  // namespace

extern "C" TARVI_API uint32_t TarviGetXBLParams(uint32_t handle, TV_XBL_PARAMS* params) {
    const ExportedCall call;
    const char* fn = "TarviGetXBLParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetXBLParams()\r\n");
    if (params == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetXBLParams() pXblParams=NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // Capturing by reference is sound because RunFrame calls the lambda before it returns and does
    // not keep it.
    return RunFrame(fn, handle, NeedsUp::Yes, kNothingBefore, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Logged(fn, "Get8311XblCfg", Get8311XblCfg(a, params));
            // This gives the same code as the default case, so a caller cannot tell the two apart;
            // only the log line differs.
            case NIC_TYPE_8364: return FamilyRoutineMissing(fn, "Get8364XblCfg");
            case NIC_TYPE_83620: return Logged(fn, "Get83620XblCfg", Get83620XblCfg(a, params));
            default: return NotSupportedNic(fn);
        }
    });
}

extern "C" TARVI_API uint32_t TarviSetXBLParams(uint32_t handle, TV_XBL_PARAMS* params) {
    const ExportedCall call;
    const char* fn = "TarviSetXBLParams";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetXBLParams()\r\n");
    if (params == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetXBLParams() pXblParams=NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // Boot protocol 5 exists on family 5 only.
    auto before = [&](ADAPTER* a) {
        // The && binds tighter than the ?:, so both tests together form the condition. boot_prot 5
        // on NIC_TYPE_8311 is refused, 5 on NIC_TYPE_83620 passes, and a value such as 4 passes on
        // any type.
        return params->boot_prot == 5 && a->adapter.nic_type != NIC_TYPE_83620 ? TARVI_NOT_SUPPORTED
                                                                                 : TARVI_OK;
    };
    return RunFrame(fn, handle, NeedsUp::Yes, before, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Set8311XblCfg(a, params);
            case NIC_TYPE_8364: return FamilyRoutineMissing(fn, "Set8364XblCfg");
            case NIC_TYPE_83620: return Logged(fn, "Set83620XblCfg", Set83620XblCfg(a, params));
            default: return NotSupportedNic(fn);
        }
    });
}

extern "C" TARVI_API uint32_t TarviGetIscsiCfg(uint32_t handle, uint8_t* buf, uint32_t* len) {
    const ExportedCall call;
    const char* fn = "TarviGetIscsiCfg";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetIscsiCfg()\r\n");
    // Only len is required. A null buf goes through to the family routine, where Get8311IscsiCfg
    // takes it as a question for the image's length.
    if (len == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetIscsiCfg() pLen == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    return RunFrame(fn, handle, NeedsUp::Yes, kNothingBefore, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Logged(fn, "Get8311IscsiCfg", Get8311IscsiCfg(a, buf, len));
            case NIC_TYPE_8364: return FamilyRoutineMissing(fn, "Get8364IscsiCfg");
            case NIC_TYPE_83620: return Logged(fn, "Get83620IscsiCfg", Get83620IscsiCfg(a, buf, len));
            default: return NotSupportedNic(fn);
        }
    });
}

extern "C" TARVI_API uint32_t TarviSetIscsiCfg(uint32_t handle, const uint8_t* buf, uint32_t len) {
    const ExportedCall call;
    const char* fn = "TarviSetIscsiCfg";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetIscsiCfg()\r\n");
    // The length is not judged here, since the right value is known only once the image is
    // located: Set8311IscsiCfg demands an exact match.
    if (buf == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetIscsiCfg() pBuf == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    return RunFrame(fn, handle, NeedsUp::Yes, kNothingBefore, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Logged(fn, "Set8311IscsiCfg", Set8311IscsiCfg(a, buf, len));
            case NIC_TYPE_8364: return FamilyRoutineMissing(fn, "Set8364IscsiCfg");
            case NIC_TYPE_83620: return Logged(fn, "Set83620IscsiCfg", Set83620IscsiCfg(a, buf, len));
            default: return NotSupportedNic(fn);
        }
    });
}

extern "C" TARVI_API uint32_t TarviGetExtVPD(uint32_t handle, uint8_t* buf, uint32_t* len) {
    const ExportedCall call;
    const char* fn = "TarviGetExtVPD";
    LogMsg(TARVI_LOG_INFO, "Enter TarviGetExtVPD()\r\n");
    if (len == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviGetExtVPD() pLen == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // NeedsUp::No skips the interface test, so this works on an adapter whose interface is down.
    return RunFrame(fn, handle, NeedsUp::No, kNothingBefore, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Logged(fn, "Get8311ExtVpd", Get8311ExtVpd(a, buf, len));
            case NIC_TYPE_83620: return FamilyRoutineMissing(fn, "Get83620ExtVpd");
            // NIC_TYPE_8364 has no case of its own in the extended VPD functions and ends here.
            default: return NotSupportedNic(fn);
        }
    });
}

extern "C" TARVI_API uint32_t TarviSetExtVPD(uint32_t handle, const uint8_t* buf, uint32_t len) {
    const ExportedCall call;
    const char* fn = "TarviSetExtVPD";
    LogMsg(TARVI_LOG_INFO, "Enter TarviSetExtVPD()\r\n");
    if (buf == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetExtVPD() pBuf == NULL\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // Zero needs its own test because it would pass the multiple-of-4 test that follows.
    if (len == 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetExtVPD() uLen == 0\r\n");
        return TARVI_INVALID_PARAMETER;
    }
    // A length of 10 leaves 2 and is refused, 12 goes on.
    if (len % 4 != 0) {
        LogMsg(TARVI_LOG_DEBUG, "TarviSetExtVPD() invalid 'uLen' %lu\r\n", Ul(len));
        return TARVI_INVALID_PARAMETER;
    }
    return RunFrame(fn, handle, NeedsUp::No, kNothingBefore, [&](ADAPTER* a) {
        switch (a->adapter.nic_type) {
            case NIC_TYPE_8311: return Logged(fn, "Set8311ExtVpd", Set8311ExtVpd(a, buf, len));
            case NIC_TYPE_83620: return FamilyRoutineMissing(fn, "Set83620ExtVpd");
            default: return NotSupportedNic(fn);
        }
    });
}
