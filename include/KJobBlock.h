// Block records of jobs: why a job cannot run in a partition. A job keeps at most one record
// per partition in its block list (kjob_t::BlockInfo, a named list keyed "<partition>_<index>",
// the global partition's key "ALL_0"); the global partition's record mirrors the most recent
// block recorded in any partition. Records in the list are owned by it and freed with the job.
// Main thread only, like the job record. Every change of a job's list or records moves its
// kjob_t::BlockInfoStamp and makes its kjob_t::BlockInfoPrint again (the list and its records
// are changed only here: readers get them read-only).
#pragma once

#include "kuvo-jobenum.h"

struct kjblockinfo_t;
struct kpar_t;

// Block reason names by KJobNonEType: KJobBlockReason (kuvo-const.h).

// Frees the message and the record *BIP and clears *BIP. SUCCESS, also for a null BIP or *BIP.
int KJobBlockInfoFree(kjblockinfo_t **BIP);

// Frees J's whole block list with its records; BlockInfo becomes null. SUCCESS; FAILURE for
// a null J.
int KJobBlockInfoListFree(kjob_t *J);

// *BIP becomes J's record for partition P (null = the global partition), borrowed read-only
// from the job's list: valid until the job's next block change or destruction. FAILURE, *BIP
// null, when there is none, or for a null J or BIP.
int KJobGetBlockInfo(const kjob_t *J, const kpar_t *P, const kjblockinfo_t **BIP);

// The reason of J's record for P (null = global); kjneNONE when there is none.
KJobNonEType KJobGetBlockReason(const kjob_t *J, const kpar_t *P);

// The message of J's record for P (null = global), borrowed like the record; null when there
// is no record or it has no message.
const char *KJobGetBlockMsg(const kjob_t *J, const kpar_t *P);

// TRUE when BI exists, has Reason and its message equals Msg (a null message on either side
// reads as ""). Each mismatch is logged at TRACE3.
kbool_t KJobCmpBlockInfo(const kjblockinfo_t *BI, KJobNonEType Reason, const char *Msg);

// Frees whatever *DstP holds and makes it a new record with Src's partition, reason and a
// copy of its message (CTime 0). FAILURE only for a null argument (then *DstP is untouched).
int KJobDupBlockInfo(kjblockinfo_t **DstP, const kjblockinfo_t *Src);

// Files BI as J's record for partition P (null = global), replacing (and freeing) the old
// one, stamps its CTime with the current time (KUGetTime) and, for a partition other than the
// global one, mirrors it into the global record unless that already has the same reason and
// message. On SUCCESS the job owns BI. FAILURE, BI not taken and the list as it was, for a
// null J or BI.
int KJobAddBlockInfo(kjob_t *J, const kpar_t *P, kjblockinfo_t *BI);

// Tests: records filed from now on are stamped with Now() instead of KUGetTime's clock (null:
// that clock again).
void KJobBlockInfoSetClock(long (*Now)());
