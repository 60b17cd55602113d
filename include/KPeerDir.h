// The peer table as the lower libraries reach it. The table itself belongs to the server
// (include/KPeer.h); it registers its functions here once at start-up (KPeerRegister), so the
// socket layer and the configuration loader find, add and fill peers without linking
// upward. Until a table is registered every call fails as for an empty table.
#pragma once

#include "kuvo-xml.h"
#include "kuvo-sys.h"

struct kpsi_t;

// The peer table's functions.
struct kpeerdir_t {
  // The entry named Name (any type, case ignored) or, with ByHost TRUE, the entry whose host
  // is Name, when it has a key: SUCCESS with *P (borrowed: entries are never removed), the
  // key copied into Key (KeySize bytes) and the entry's algorithm in *Algo, all read under
  // the table's lock. FAILURE, *P null and Key empty, otherwise.
  int (*FindKey)(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
                 KChecksumAlgoEnum *Algo);
  // KPeerAdd.
  int (*Add)(const char *Name, kpsi_t **P);
  // Runs Fill(P, Ctx) under the table's writer lock, so no other thread reads P half
  // changed. FAILURE for a null P or Fill.
  int (*Update)(kpsi_t *P, void (*Fill)(kpsi_t *, void *), void *Ctx);
  // KSysRegEvent: the server's administrator events, so a failed peer round trip reaches
  // the configured scheduler action.
  int (*RegEvent)(const char *Message, KSchedActionEnum AType, int Prio);
};

// Registers the functions of D (copied; null D or null members make those calls fail).
// Start-up, before other threads run; tests.
void KPeerDirSet(const kpeerdir_t *D);

// The registered functions; FAILURE (with *P null and Key empty where given) when none is
// registered. Any thread.
int KPeerDirFindKey(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
                    KChecksumAlgoEnum *Algo);
int KPeerDirAdd(const char *Name, kpsi_t **P);
int KPeerDirUpdate(kpsi_t *P, void (*Fill)(kpsi_t *, void *), void *Ctx);
// Reports an administrator event through the registered KSysRegEvent; unregistered, the
// message is only traced. Always SUCCESS.
int KPeerDirRegEvent(const char *Message, KSchedActionEnum AType, int Prio);
