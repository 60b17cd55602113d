// Entry points of subsystems that are not built yet, with the least behaviour their callers
// in the configuration layer need: the peer-service table of the server process, and the
// attribute setters of resource managers and the accounting manager.
#pragma once

#include "kuvo.h"

struct kam_t;
struct kpsi_t;
struct krm_t;

#define KMAX_PEER 20 // entries of the peer-service table KPeer

// The peer-service table; an entry with an empty Name is free. Main thread.
extern kpsi_t KPeer[KMAX_PEER];
void KPeerReset(); // every entry free

// The record named Name in *P: found (exact name) or taken from the first free entry.
// FAILURE for a null or empty name, a null P or a full table.
int KPeerAdd(const char *Name, kpsi_t **P);

// Sets attribute AIndex of resource manager R from Value (Format, Mode).
int KRMSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);

// Sets attribute AIndex of the accounting manager A from Value (Format, Mode).
int KAMSetAttr(kam_t *A, KAMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
