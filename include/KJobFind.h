// Job lookup: every search over the job tables and the job templates. Every search runs on
// the main thread, returns the first match in the order stated and changes no table. A job
// handed back is borrowed from its table.
#pragma once

#include <cstdint>

#include "kuvo-jobenum.h"

struct knode_t;
struct kreq_t;

// The live job filed under Name, else the live job whose destination-RM id is Name; or, with
// Completed TRUE, the completed job filed under Name. FAILURE for a null name, no match or a
// match that is not a valid record. *JP (may be null) is cleared first.
int KJobFindHTLookup(const char *Name, kjob_t **JP, unsigned char Completed);

// A live job by Name, its short and its full form (KJobGetName for the default resource
// manager) or its destination-RM id; in kjsmJobName mode also by alternate name (case
// ignored). *JP (may be null) is cleared first. FAILURE for an empty name or no match.
int KJobFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode);

// The hashes (std::hash of the text, as KJobTableFiledSince gives them) of the names KJobFind
// looks up in the live and destination-RM id tables for Name in a mode other than
// kjsmJobName: Name as given, its short and its full form (a form that does not fit repeats
// Name's). So when none of them was filed since KJobFind missed, it would miss again (unless
// a record filed then became valid meanwhile). FAILURE for an empty name.
int KJobFindFormHashes(const char *Name, uint64_t Hashes[3]);

// A completed job filed under Name; in kjsmExtended mode also by destination-RM id or its
// short form, and in kjsmExtended and kjsmJobName modes by alternate name (exact). *JP (may
// be null) is cleared first. FAILURE for a null name or no match.
int KJobCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode);

// The first live job whose alternate name (resp. source-RM id) equals Name without regard
// to case; array members (ARRAYJOB without ARRAYMASTER) are passed over. FAILURE for a null
// name or JP, or no match.
int KJobFindAName(const char *Name, kjob_t **JP);
int KJobFindSRMJID(const char *Name, kjob_t **JP);

// The first completed (Completed TRUE) or live job whose system job id is ID exactly.
// FAILURE for a null ID or no match; *JP may be null.
int KJobFindSystemJID(const char *ID, kjob_t **JP, unsigned char Completed);

// The next job that depends on SJ: live jobs first, then completed jobs, resuming from the
// two iterators, which the caller positions once (KJobIterInit, KCJobIterInit). FAILURE for
// a null SJ or iterator, and when both walks are done. *DJP may be null.
int KJobFindDependent(const kjob_t *SJ, kjob_t **DJP, job_iter *LiveIt, job_iter *DoneIt);

// The job a dependency names: "none" (any case) gives SUCCESS with no job; else KJobFind in
// kjsmJobName mode, then KJobCFind in kjsmExtended mode. Otherwise Msg (may be null, at
// least 1024 bytes) gets "ERROR:  specified job '%s' does not exist/is invalid" and the
// result is FAILURE. FAILURE for a null JP (untouched) or ID; *JP is cleared first.
int KJobFindDepend(const char *ID, kjob_t **JP, char *Msg);

// The first requirement of J whose allocated node list holds N; null for an invalid job or
// a null node.
kreq_t *KJobFindReqOnNode(const kjob_t *J, const knode_t *N);
