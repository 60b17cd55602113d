// Generic-resource count vectors (ksnl_t): operations through pointers, the text form read
// back, registry-wide sums and the NUMA role test. The vector's own members are declared
// with the record in kuvo.h.
//
// Text forms written by ksnl_t::ToString (String emptied first; the walk stops at the first
// slot without a registered name):
//   with a second vector    "[gpu 2:4]"  name, TC x this count, second count (not multiplied)
//   with a delimiter        "gpu=2,mic=1"
//   with neither            "[gpu 2][mic 1]"
// Null pointers and bad indexes are reported through KAssert and give 0 / FAILURE.
#pragma once

struct ksnl_t;

int KSNLInit(ksnl_t *S);
int KSNLSetCount(ksnl_t *NumL, int Index, int Count);
// 0 for an absent array; the cached sum for Index 0; else the slot's count.
int KSNLGetIndexCount(const ksnl_t *NumL, int Index);
bool KSNLIsEmpty(const ksnl_t *N);
int KSNLCopy(ksnl_t *DstN, const ksnl_t *SrcN);
// How many times per-task vector Req fits into Avail; *CPtr (may be null) receives it.
// FAILURE with 0 when Avail is empty or too small.
int KSNLGetCount(const ksnl_t *Req, const ksnl_t *Avail, int *CPtr);

// Reads "[gpu 2][mic 1]", "gpu:2,mic:1", "gpu=2;mic=1" or "gpu" into NumList (cleared first).
// Delim null picks "," then ";" then the brackets. Unknown names are registered. FAILURE for
// text holding "[NONE]" (vector left empty), a full registry (counts of earlier tokens stay)
// or a count that is not a number in range.
int KSNLFromString(ksnl_t *NumList, const char *String, const char *Delim);

// A[g] += B[g] for every registered generic resource; SUCCESS.
int KGResPlus(ksnl_t *A, const ksnl_t *B);

// True when all four NUMA roles are registered and Res holds a positive count of one of them.
bool KSNLHasNUMAResources(const ksnl_t *Res);
