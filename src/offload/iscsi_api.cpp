// The exported iSCSI iface entry points on the host's adapter record, and the handle-based
// forms that this build does not offer.
#include <cstdint>

#include "frame/frames.h"
#include "offload/iscsi_iface.h"

// Answers iSCSI iface requests by checking the caller's pointers and handing the adapter's work to
// GetIscsiConfig and SetIscsiConfig, whose status goes back unchanged. Each entry point first
// constructs an ExportedCall that lives until the return, so the argument checks and their log
// lines run inside it too. The read form lets a null records pointer through, because
// GetIscsiConfig takes it as a question for the size. The handle-based and runtime address forms
// ignore their arguments and return TARVI_NOT_SUPPORTED.
extern "C" TARVI_API uint32_t GetISCSIConfig2(ADAPTER* adapter, TV_ISCSI_CONFIG2* records,
                                              uint32_t* count) {
    const ExportedCall call;
    if (adapter == nullptr || count == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "GetISCSIConfig2() %s=NULL\r\n",
               adapter == nullptr ? "adapter" : "count");
        return TARVI_INVALID_PARAMETER;
    }
    return GetIscsiConfig(adapter, records, count);
}

extern "C" TARVI_API uint32_t SetISCSIConfig2(ADAPTER* adapter, TV_ISCSI_CONFIG2* records,
                                              uint32_t count) {
    const ExportedCall call;
    // A null array is accepted together with a count of zero, since the loop in SetIscsiConfig
    // then never touches it.
    if (adapter == nullptr || (records == nullptr && count != 0)) {
        LogMsg(TARVI_LOG_DEBUG, "SetISCSIConfig2() %s=NULL\r\n",
               adapter == nullptr ? "adapter" : "records");
        return TARVI_INVALID_PARAMETER;
    }
    return SetIscsiConfig(adapter, records, count);
}

extern "C" TARVI_API uint32_t TarviGetISCSIConfig2(uint32_t /*handle*/,
                                                   TV_ISCSI_CONFIG2* /*records*/,
                                                   uint32_t* /*count*/) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}

extern "C" TARVI_API uint32_t TarviSetISCSIConfig2(uint32_t /*handle*/,
                                                   TV_ISCSI_CONFIG2* /*records*/,
                                                   uint32_t /*count*/) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}

extern "C" TARVI_API uint32_t TarviGetISCSIRuntimeIPCount(void* /*adapter*/, uint32_t /*count*/) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}

extern "C" TARVI_API uint32_t TarviGetISCSIRuntimeIP(void* /*adapter*/, uint32_t /*count*/,
                                                     void* /*records*/, uint32_t /*length*/) {
    const ExportedCall call;
    return TARVI_NOT_SUPPORTED;
}
