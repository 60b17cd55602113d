// The peer table KPeer (include/kuvo-global.h): the parties the server talks to with their
// own key: requestors and hosts, peer schedulers, resource-manager and accounting-manager
// services. KMAX_PEER records used from slot 0 upward; the first record with an empty Name
// ends the table; entries are never removed, so a pointer to an entry stays valid.
//
// Threads: the main thread and the listener read and add. The table has a reader/writer
// lock: adding, and changing an entry's fields through KPeerUpdate, hold it exclusively;
// the lookups hold it shared, and a new entry is written completely before its name makes
// it visible. The main thread may read an entry's fields without the lock (it is the only
// thread that changes them); other threads read the key and algorithm only through
// KPeerFindKey, and an entry's Name, which never changes once published.
#pragma once

#include "kuvo-global.h"
#include "kuvo.h"

// Finds the entry for Name into *P (borrowed from KPeer; null on FAILURE). A name beginning
// with "PEER:" (any case) is a peer search for the rest of it. A plain search (no prefix,
// FindByHost FALSE) sees only plain client entries, and resource-manager entries (kpstNM)
// when AllowRM is TRUE; other searches see every entry. Entries match by Name ignoring case,
// except in a peer search with FindByHost TRUE: there by HostName ignoring case, or by the
// address the name resolves to. An entry marked IsBogus is not found. A peer search that
// finds nothing asks the private configuration already held for a line "RM:<name>" and adds
// what it finds as a new entry (KOLoadPvtPeer: no scheduler value or administrator list
// changes, so it is safe on the listener thread). FAILURE also for a null Name or P.
int KPeerFind(const char *Name, kbool_t AllowRM, kpsi_t **P, kbool_t FindByHost);

// The entry of the peer named Name (a peer search for "PEER:<Name>", or by host with ByHost
// TRUE) when it has a key that fits KeySize bytes: SUCCESS with *P, the key copied into Key
// and the entry's algorithm in *Algo, read under the lock. FAILURE, *P null and Key empty,
// otherwise. Any thread.
int KPeerFindKey(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
                 KChecksumAlgoEnum *Algo);

// The entry named exactly Name (case matters), created in the first free slot when there is
// none (names are cut to 63 characters). SUCCESS with *P set; FAILURE with *P null for null
// arguments or a full table.
int KPeerAdd(const char *Name, kpsi_t **P);

// A new entry named Name, filled with a copy of Src (its own strings); it is complete before
// it becomes visible. An entry the table holds is never replaced: FAILURE, *P null, when
// the table has an entry of that name (case ignored), for null arguments or a full table.
int KPeerAddCopy(const char *Name, const kpsi_t *Src, kpsi_t **P);

// Runs Fill(P, Ctx) with the table locked exclusively: the way to change the fields of an
// entry other threads may look up. FAILURE for a null P or Fill. Fill must not call the
// table's functions.
int KPeerUpdate(kpsi_t *P, void (*Fill)(kpsi_t *, void *), void *Ctx);

// The first entry that belongs to resource manager R (its R field), not marked bogus; null
// when none. Any thread.
kpsi_t *KPeerOfRM(const krm_t *R);

// Copies every field of Src into *Dst (a new record when *Dst is null, allocated with new:
// the caller releases it with delete). The copy's texts (HostName, BackupHost, IPAddr, CSKey,
// RID, Version) are its own; the socket, resource manager, data path and fall-back peer are
// shared as pointers. FAILURE for null arguments or no memory.
int KPeerDup(kpsi_t **Dst, const kpsi_t *Src);

// Empties the texts of P (HostName, BackupHost, IPAddr, CSKey, RID, Version); not the record.
// FAILURE for a null P.
int KPeerFree(kpsi_t *P);

// Makes this table the one the socket layer and the configuration loader use
// (include/KPeerDir.h). Server start-up, before other threads run.
void KPeerRegister();

// Releases every entry's strings and empties the table, and registers it (KPeerRegister).
// For tests and shutdown.
void KPeerReset();

// Around a fork whose child goes on serving (the user-interface child), which looks peers
// up: KPeerForkPrepare takes the table's lock exclusively (no writer is half way through an
// entry), KPeerForkParent lets it go, KPeerForkChild gives the child a free lock (the thread
// that holds it does not exist there). Forking thread only.
void KPeerForkPrepare();
void KPeerForkParent();
void KPeerForkChild();
