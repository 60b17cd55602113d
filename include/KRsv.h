// A reservation's life: creation of a non-job reservation, placing it on its nodes, and its
// release with everything that hangs off it. Main thread only.
#pragma once

#include "kuvo.h"

// Creates the reservation RBaseName (cut to 64 characters) of Type for [StartTime, EndTime)
// and inserts it into KRsvHT. ACL, CL (may be null) are united into the record's lists; A
// and U (may be null) become its accountable account and user and set krfCharge; Charge is
// stored unless it is 2 (not set). Flags (required) is copied into the record after
// krfIsClosed (a single access entry) and krfIsGlobal (HostExp exactly "ALL") were set in it.
// With DoAlloc and a non-empty NodeList the record is placed on those nodes. NC > 0 sets
// ReqNC; PC is the processor count named in messages. DRes null gives whole-node-unknown
// resources (-1). On SUCCESS *RsvP (may be null) is the record, borrowed: owned by KRsvHT
// until KRsvDestroy. On FAILURE EMsg (may be null, KMAX_LINE bytes) says why, *RsvP is null
// and no trace remains: no table entry, no node event, no event line.
int KRsvCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A, kgcred_t *U,
               unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList, long StartTime,
               long EndTime, int NC, int PC, const char *RBaseName, krsv_t **RsvP,
               const char *HostExp, const kcres_t *DRes, char *EMsg, kbool_t DoAlloc);

// Places R's start and end events on every node of NodeList and counts AllocNC, AllocTC
// (a task count below 1 counts as 1) and AllocPC; PtIndex becomes 0 when the nodes' partitions
// differ from it. FAILURE for a null R or an empty list, or when a node refuses: then R's
// events are taken off every node of the list again.
int KRsvAllocate(krsv_t *R, const knl_t *NodeList);

// Releases *RP and everything hanging off it, and sets *RP to null. IsReal is TRUE for every
// record in KRsvHT: it is erased from the table and freed. FALSE is for a scratch record
// outside the table: only its owned contents are released and its name marked released
// (0x01); it keeps its memory. A null record, or the value 1, only logs. Always SUCCESS.
int KRsvDestroy(krsv_t **RP, kbool_t IsReal);
