// The call frames shared by the exported functions.
#include "frame/frames.h"

#include <cstring>

#include "frame/driver.h"
#include "frame/locks.h"
#include "frame/registry.h"

namespace {

ADAPTER* FindInLists(u32 handle, u32 lists, ADAPTER* room) {
    ADAPTER* const firsts[] = {tarvi.phy_list.head, tarvi.aux_list.head, tarvi.iscsi_list.head,
                               tarvi.fcoe_list.head};
    const u32 bits[] = {LIST_PHY, LIST_AUX, LIST_ISCSI, LIST_FCOE};
    ADAPTER* found = nullptr;
    for (size_t i = 0; i < 4 && found == nullptr; ++i) {
        if (lists & bits[i]) found = FindAdapter(handle, firsts[i], room);
    }
    return found;
}

}  // namespace

u32 FrameLCheck(ApiLock& lock, const char* fn) {
    if (TarviIsInitialized() == TARVI_OK) return TARVI_OK;
    lock.release();
    LogMsg(TARVI_LOG_INFO, "%s() return TARVI_TARVI_NOT_INITIALIZED", fn);
    return TARVI_TARVI_NOT_INITIALIZED;
}

u32 FrameCLookup(const char* fn, u32 handle, u32 lists, ADAPTER* copy, ADAPTER** live) {
    ApiLock lock;
    if (u32 status = FrameLCheck(lock, fn); status != TARVI_OK) return status;
    ADAPTER* found = FindInLists(handle, lists, copy);
    lock.release();
    if (found == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s(): invalid adapter handle", fn);
        return TARVI_INVALID_HANDLE;
    }
    if (live != nullptr) *live = found;
    return TARVI_OK;
}

u32 CanDoDiag(u32 handle, u32* in_session, ADAPTER* copy) {
    *in_session = 0;
    ApiLock lock;
    if (TarviIsInitialized() != TARVI_OK) {
        lock.release();
        LogMsg(TARVI_LOG_DEBUG, "CanDoDiag() return TARVI_TARVI_NOT_INITIALIZED");
        return TARVI_TARVI_NOT_INITIALIZED;
    }
    ADAPTER* live = FindAdapter(handle, tarvi.phy_list.head, copy);
    if (live != nullptr) {
        if (live->hMutex != -1) *in_session = 1;
        lock.release();
        LogMsg(TARVI_LOG_INFO, "CanDoDiag() return TARVI_OK");
        return TARVI_OK;
    }
    lock.release();
    LogMsg(TARVI_LOG_DEBUG, "CanDoDiag(): invalid adapter handle");
    return TARVI_INVALID_HANDLE;
}

u32 ValidateDiag(u32 handle, ADAPTER* copy) {
    u32 in_session = 0;
    u32 status = CanDoDiag(handle, &in_session, copy);
    if (status != TARVI_OK) return status;
    if (in_session == 0) return TARVI_NO_DIAG_SESSION;
    if (copy->vendor_id != TARVI_VENDOR_ID) return TARVI_NOT_SUPPORTED_NIC;
    if (!IsNicSupported(copy)) {
        LogMsg(TARVI_LOG_DEBUG, "ValidateDiag() return TARVI_NOT_SUPPORTED_DRV");
        return TARVI_NOT_SUPPORTED_DRV;
    }
    return TARVI_OK;
}

u32 FrameA::Lookup(u32 handle) {
    handle_ = handle;
    u32 status = CanDoDiag(handle, &in_session_, copy_);
    if (status == TARVI_OK) {
        found_ = true;
        // The copy's requests go out on a socket of the frame's own, which it closes at its end:
        // the session's socket is closed by whoever closes the session, perhaps while this
        // frame still runs (its operation, or another thread of the host), and its number may
        // then name another descriptor.
        copy_->sock_fd = -1;
    }
    return status;
}

u32 FrameA::OpenSession() {
    if (in_session_ != 0) return TARVI_OK;
    u32 status = TarviInitDiag(handle_);
    if (status != TARVI_OK) return status;
    opened_ = true;
    // The copy was taken before the session existed: it takes the session's set.
    ApiLock lock;
    ADAPTER room;
    if (ADAPTER* live = FindAdapter(handle_, tarvi.phy_list.head, &room)) {
        copy_->hMutex = live->hMutex;
    }
    return TARVI_OK;
}

void FrameA::EndSession() {
    if (!opened_) return;
    (void)TarviUnInitDiag(handle_);
    opened_ = false;
    // The copy's requests go on over the frame's own socket; only the set goes.
    copy_->hMutex = -1;
}

FrameA::~FrameA() {
    // Until a lookup filled it, the copy's descriptor field is whatever the caller left there.
    if (!found_) return;
    CloseAdapterSocket(copy_);
    if (opened_) (void)TarviUnInitDiag(handle_);
}

bool CallCopy::Find(u32 handle, u32 lists) {
    lists_ = lists;
    found_ = FindInLists(handle, lists, &copy_) != nullptr;
    copy_.sock_fd = -1;
    return found_;
}

void CallCopy::WriteBack() {
    if (!found_) return;
    ApiLock lock;
    ADAPTER room;
    ADAPTER* live = FindInLists(copy_.handle, lists_, &room);
    if (live == nullptr) return;
    const ADAPTER kept = *live;
    std::memcpy(live, &copy_, sizeof *live);
    live->next = kept.next;
    live->prev = kept.prev;
    live->pL2Adapter = kept.pL2Adapter;
    live->iscsi_child = kept.iscsi_child;
    live->fcoe_child = kept.fcoe_child;
    live->hMutex = kept.hMutex;
    live->sock_fd = kept.sock_fd;
    live->nm_state = kept.nm_state;
    std::memcpy(live->nm_con_uuid, kept.nm_con_uuid, sizeof live->nm_con_uuid);
}

CallCopy::~CallCopy() {
    if (found_) CloseAdapterSocket(&copy_);
}
