// Offload child adapters: the iSCSI and FCoE offload functions of family 4 and 5 adapters,
// found in sysfs during the registry build and listed in iscsi_list and fcoe_list.
#pragma once

#include "frame/adapter.h"
#include "frame/types.h"
#include "offload/child_state.h"

// iscsi_mode: which offload iSCSI transport the host offers.
constexpr u32 ISCSI_MODE_NONE = 0;
constexpr u32 ISCSI_MODE_VTC831X = 1;  // a transport whose name contains "vtc831x"
constexpr u32 ISCSI_MODE_VFX2I = 2;    // the transport "vfx2i"; the only one with children

// The offload transport from the entries of /sys/class/iscsi_transport in directory order.
u32 FindIscsi();

// Adds at most one iSCSI and one FCoE child of a family 4 or 5 record of phy_list; answers 0.
// Runs inside the registry build, with the library lock held.
int GetChildInfo(ADAPTER* parent);
// 1 when the child was made, described, listed and linked from its parent; 0 otherwise.
int AddIscsiChild(ADAPTER* parent);
int AddFcoeChild(ADAPTER* parent, const char* net_dev);
// Names, texts, PCI identity and offload driver version of a child whose nic_type and
// pL2Adapter are set; 0 for any other kind of record.
int GetDevInfoFromEnum(ADAPTER* child);

int updateFcoeHost(ADAPTER* child, const char* host, const char* path);

// The first line of dir/file, at most size - 2 characters, without its line feed. Answers the
// close result when the file opened, else 0 with the buffer untouched.
int ReadFileContent(const char* dir, const char* file, char* buffer, u32 size);
// 1 when dir holds an entry of exactly that name.
int FileFoundInDir(const char* dir, const char* name);
// Logs the entries of a directory (a debugging aid).
void GetFileList(const char* dir);
