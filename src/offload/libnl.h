// libnl version 1, loaded at run time for the DCB netlink requests: the library is never linked
// against it. Each DCBX call opens it by path, binds the functions it uses into a table of its
// own, and closes it again before it returns. The prototypes are libnl 1's (nl_geterror takes no
// argument there); its objects are used only through pointers.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

#include "frame/types.h"

struct nl_handle;
struct nl_msg;
struct nla_policy;
struct ucred;

// The libnl 1 functions the DCB client uses, in the order in which they are bound.
struct NL_API {
    void (*nl_close)(nl_handle*);
    void (*nl_handle_destroy)(nl_handle*);
    nl_handle* (*nl_handle_alloc)(void);
    void (*nl_socket_set_local_port)(nl_handle*, std::uint32_t);
    int (*nl_socket_add_membership)(nl_handle*, int);
    void (*nlmsg_set_dst)(nl_msg*, sockaddr_nl*);
    nl_msg* (*nlmsg_alloc_simple)(int, int);
    int (*nlmsg_append)(nl_msg*, void*, std::size_t, int);
    void (*nlmsg_free)(nl_msg*);
    void* (*nlmsg_data)(const nlmsghdr*);
    nlattr* (*nlmsg_find_attr)(nlmsghdr*, int, int);
    int (*nl_connect)(nl_handle*, int);
    int (*nl_send_auto_complete)(nl_handle*, nl_msg*);
    int (*nl_recv)(nl_handle*, sockaddr_nl*, unsigned char**, ucred**);
    int (*nl_wait_for_ack)(nl_handle*);
    int (*nla_put)(nl_msg*, int, int, const void*);
    int (*nla_put_nested)(nl_msg*, int, nl_msg*);
    void* (*nla_data)(const nlattr*);
    nlattr* (*nla_nest_start)(nl_msg*, int);
    int (*nla_nest_end)(nl_msg*, nlattr*);
    nlattr* (*nla_next)(const nlattr*, int*);
    int (*nla_ok)(const nlattr*, int);
    int (*nla_len)(const nlattr*);
    int (*nla_parse_nested)(nlattr**, int, nlattr*, nla_policy*);
    int (*nla_type)(const nlattr*);
    char* (*nl_geterror)(void);
};

// The two places libnl 1 is looked for, in this order. Only absolute paths: a bare name would be
// searched where the environment says.
inline constexpr const char* LIBNL_PATHS[2] = {"/lib64/libnl.so.1", "/usr/lib64/libnl.so.1"};

// Opens the shared object (RTLD_NOW) into *handle: 1, or 0 with *handle null and the loader's
// error logged.
[[nodiscard]] int LoadLibrary(const char* path, void** handle);
// Closes a handle that is not null.
void FreeLibrary(void* handle);
// Binds the table's functions by name in table order: 1 when all were found; at the first one
// missing, logs its name and binds nothing further (0).
[[nodiscard]] int LoadNLFunctions(void* handle, NL_API* api);

// libnl 1 for one DCBX call: opened from the first of LIBNL_PATHS that loads and bound; closed
// when it goes out of scope (or at close()).
class NlLibrary {
public:
    NlLibrary();
    ~NlLibrary() { close(); }
    NlLibrary(const NlLibrary&) = delete;
    NlLibrary& operator=(const NlLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    bool bound() const { return bound_; }
    const NL_API* api() const { return bound_ ? &api_ : nullptr; }
    void close();

private:
    void* handle_ = nullptr;
    bool bound_ = false;
    NL_API api_{};
};
