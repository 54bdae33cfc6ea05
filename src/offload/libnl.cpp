// The run-time loader of libnl 1 and its function table.
#include "offload/libnl.h"

#include <dlfcn.h>

#include "platform/platform.h"
#include "tarvi.h"

// Opens libnl 1 at run time, binds its functions by name into a table and closes it again. The
// NlLibrary constructor tries the candidate paths with LoadLibrary and hands the first handle it
// gets to LoadNLFunctions, which fills api_. The two outcomes are kept apart: a library that opens
// but lacks a function leaves loaded() true and bound() false, and api() then gives null. close()
// ends both states and also runs from the destructor.
int LoadLibrary(const char* path, void** handle) {
    *handle = plat::dlopen(path, RTLD_NOW);
    if (*handle != nullptr) {
        (void)plat::dlerror();
        return 1;
    }
    const char* error = plat::dlerror();
    LogMsg(TARVI_LOG_DEBUG, "%s: dlopen failed error: %s\n", "LoadLibrary",
           error != nullptr ? error : "");
    return 0;
}

void FreeLibrary(void* handle) {
    if (handle != nullptr) (void)plat::dlclose(handle);
}

namespace {

// F is deduced from the table slot, so the cast follows the prototype in NL_API; dlsym gives only
// an untyped address, and that prototype has to agree with the library.
template <class F>
bool Bind(void* handle, const char* name, F& slot) {
    void* address = plat::dlsym(handle, name);
    if (address == nullptr) {
        LogMsg(TARVI_LOG_DEBUG, "%s: Unable to get the address of %s()\n", "LoadNLFunctions", name);
        return false;
    }
    slot = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

int LoadNLFunctions(void* handle, NL_API* api) {
    // Each look-up runs only when the ones before it succeeded.
    const bool all = Bind(handle, "nl_close", api->nl_close) &&
                     Bind(handle, "nl_handle_destroy", api->nl_handle_destroy) &&
                     Bind(handle, "nl_handle_alloc", api->nl_handle_alloc) &&
                     Bind(handle, "nl_socket_set_local_port", api->nl_socket_set_local_port) &&
                     Bind(handle, "nl_socket_add_membership", api->nl_socket_add_membership) &&
                     Bind(handle, "nlmsg_set_dst", api->nlmsg_set_dst) &&
                     Bind(handle, "nlmsg_alloc_simple", api->nlmsg_alloc_simple) &&
                     Bind(handle, "nlmsg_append", api->nlmsg_append) &&
                     Bind(handle, "nlmsg_free", api->nlmsg_free) &&
                     Bind(handle, "nlmsg_data", api->nlmsg_data) &&
                     Bind(handle, "nlmsg_find_attr", api->nlmsg_find_attr) &&
                     Bind(handle, "nl_connect", api->nl_connect) &&
                     Bind(handle, "nl_send_auto_complete", api->nl_send_auto_complete) &&
                     Bind(handle, "nl_recv", api->nl_recv) &&
                     Bind(handle, "nl_wait_for_ack", api->nl_wait_for_ack) &&
                     Bind(handle, "nla_put", api->nla_put) &&
                     Bind(handle, "nla_put_nested", api->nla_put_nested) &&
                     Bind(handle, "nla_data", api->nla_data) &&
                     Bind(handle, "nla_nest_start", api->nla_nest_start) &&
                     Bind(handle, "nla_nest_end", api->nla_nest_end) &&
                     Bind(handle, "nla_next", api->nla_next) &&
                     Bind(handle, "nla_ok", api->nla_ok) &&
                     Bind(handle, "nla_len", api->nla_len) &&
                     Bind(handle, "nla_parse_nested", api->nla_parse_nested) &&
                     Bind(handle, "nla_type", api->nla_type) &&
                     Bind(handle, "nl_geterror", api->nl_geterror);
    return all ? 1 : 0;
}

NlLibrary::NlLibrary() {
    for (const char* path : LIBNL_PATHS) {
        // Stops at the first path that opens. If that library then fails to bind, the second path
        // is not tried.
        if (LoadLibrary(path, &handle_) != 0) break;
    }
    if (handle_ != nullptr) bound_ = LoadNLFunctions(handle_, &api_) != 0;
}

void NlLibrary::close() {
    FreeLibrary(handle_);
    // With the handle null a second close(), such as the destructor's, does nothing; clearing
    // bound_ makes api() return null, since the pointers still in api_ lead into a closed library.
    handle_ = nullptr;
    bound_ = false;
}
