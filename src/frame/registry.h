// The adapter registry: lists, lookups and handle keeping.
#pragma once

#include "frame/adapter.h"

// The four lists in the order in which they are searched, numbered and freed.
inline ADAPTER_LIST* const kRegistryLists[] = {&tarvi.phy_list, &tarvi.aux_list,
                                               &tarvi.iscsi_list, &tarvi.fcoe_list};

// Looks a handle up from first along next; copies the record into room and answers the live
// record, or nullptr (and copies nothing) when none matches or room is nullptr.
ADAPTER* FindAdapter(u32 handle, ADAPTER* first, ADAPTER* room);
int AppendAdapterList(ADAPTER* adapter, ADAPTER** head, ADAPTER** tail);
ADAPTER* PopAdapterList(ADAPTER** head, ADAPTER** tail);
ADAPTER* RemoveAdapterFromList(u32 handle, ADAPTER** head, ADAPTER** tail);
int FreeAdapterList(ADAPTER* first);
// The next handle for a physical adapter; 0 is never issued.
u32 TakePhysicalHandle();
void ReAssignHandle(ADAPTER* old_phy, ADAPTER* old_aux, ADAPTER* old_iscsi, ADAPTER* old_fcoe);
// After ReAssignHandle: a diagnostic session open on an old record moves, with its socket, to
// the new record that kept its handle, when that record is the same adapter (the same
// permanent address, so the same session key) and has no session of its own. What stays on an
// old record is given back when the registry frees it (FreeRegistryList).
void CarrySessions(ADAPTER* old_phy, ADAPTER* old_aux, ADAPTER* old_iscsi, ADAPTER* old_fcoe);
