// The whole DCBX state of an interface read over DCB netlink into a DCBX record, and the commit
// of a record's administrative configuration followed by a read-back, on the DCB client.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"
#include "offload/dcb_netlink.h"
#include "tarvi.h"

// Fills the record's operational and peer words (and word 2, the DCBX mode) from a CEE_GET
// reply on which DcbReplyFits held: 0, or -5 when the reply lacks the interface name, the CEE
// nest or the DCBX mode, or holds an attribute of an unknown type (words met before stay).
[[nodiscard]] int translate_cee_cfg_info(const unsigned char* reply, TV_DCBX_PARAMS* record);

// CEE_GET read and translated into the record.
[[nodiscard]] int GetGetCeeInfo(nl_handle* handle, const char* ifname, TV_DCBX_PARAMS* record,
                                const NL_API* api);

// The DCB state, CEE state and traffic classes of the adapter's interface into the record. 0; 5
// without a table; -1 for an interface the kernel does not know or no socket; -95 when the state
// cannot be read for want of DCB netlink (-22, 95 or -95); else the failing step's value.
[[nodiscard]] int GetDCBXFromDCBNL(const ADAPTER* adapter, TV_DCBX_PARAMS* record,
                                   const NL_API* api);

// Commits the record's administrative configuration, then reads the state back into it one
// second later. 0; 201 when "OverwriteSettings" is 0 (nothing is sent); 5, -1, -95 as above;
// else the failing step's value (what was sent before it stays).
[[nodiscard]] int SetDCBNLCfgParams(const ADAPTER* adapter, TV_DCBX_PARAMS* record,
                                    const NL_API* api);
