// The peer table KPeer (include/kuvo-global.h): the parties the server talks to with their
// own key: requestors and hosts, peer schedulers, resource-manager and accounting-manager
// services. KMAX_PEER records used from slot 0 upward; the first record with an empty Name
// ends the table; entries are never removed.
//
// Threads: the main thread and the listener read and add. Adding is serialised, and a new
// entry is written completely before its name makes it visible, so a reader never sees a
// half-written entry. Changing an entry's fields after it was added is the caller's business
// (main thread).
#pragma once

#include "kuvo-global.h"
#include "kuvo.h"

// Finds the entry for Name into *P (borrowed from KPeer; null on FAILURE). A name beginning
// with "PEER:" (any case) is a peer search for the rest of it. A plain search (no prefix,
// FindByHost FALSE) sees only plain client entries, and resource-manager entries (kpstNM)
// when AllowRM is TRUE; other searches see every entry. Entries match by Name ignoring case,
// except in a peer search with FindByHost TRUE: there by HostName ignoring case, or by the
// address the name resolves to. An entry marked IsBogus is not found. A peer search that
// finds nothing asks the private configuration. FAILURE also for a null Name or P.
int KPeerFind(const char *Name, kbool_t AllowRM, kpsi_t **P, kbool_t FindByHost);

// The entry named exactly Name (case matters), created in the first free slot when there is
// none (names are cut to 63 characters). SUCCESS with *P set; FAILURE with *P null for null
// arguments or a full table.
int KPeerAdd(const char *Name, kpsi_t **P);

// The entry named exactly Name as KPeerAdd, filled with a copy of Src (its own strings) and
// named Name; a new entry is complete before it becomes visible. FAILURE, *P null, for null
// arguments or a full table.
int KPeerAddCopy(const char *Name, const kpsi_t *Src, kpsi_t **P);

// Copies every field of Src into *Dst (a new record when *Dst is null, allocated with new:
// the caller releases it with delete). The copy's texts (HostName, BackupHost, IPAddr, CSKey,
// RID, Version) are its own; the socket, resource manager, data path and fall-back peer are
// shared as pointers. FAILURE for null arguments or no memory.
int KPeerDup(kpsi_t **Dst, const kpsi_t *Src);

// Empties the texts of P (HostName, BackupHost, IPAddr, CSKey, RID, Version); not the record.
// FAILURE for a null P.
int KPeerFree(kpsi_t *P);

// Releases every entry's strings and empties the table. For tests and shutdown.
void KPeerReset();
