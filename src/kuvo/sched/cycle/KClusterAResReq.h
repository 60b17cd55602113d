// Reading an available-resource request into its working state (KClusterAResInt.h): the
// entry state, the option list, the requirement sets and their attributes, the closing of
// each set, the package count, partition count and co-allocation groups; and the release of
// everything a request made. Main thread only.
#pragma once

#include "KClusterAResInt.h"

// Fills C from the request: C's Auth, FlagBM and RRange must be set by the caller (RRange
// holds one entry per set). SFormat kwpXML: SReq is the request element; kwpAVP: SReq is
// the attribute-value text (read, never written). SUCCESS with C.SetCount sets, their
// pseudo-jobs made and the co-allocation tables filled. FAILURE with EMsg (1024 bytes) set
// as the request's failure says; what was made so far stays in C for __KClusterAResFree.
// EMsg may hold a note ("starttime" in the past, refused "gmetric") after SUCCESS.
int __KClusterAResPrepare(kclusterares_t &C, KWireProtocolEnum SFormat, void *SReq, char *EMsg);

// Applies attribute Name (compared without case against KRAAttr) with comparison Cmp and
// value Value to set R of C. FAILURE with EMsg set when the attribute fails the request; a
// note may be left in EMsg after SUCCESS.
int __KClusterAResApplyAttr(kclusterares_t &C, int R, const char *Name, KCompEnum Cmp,
                            const char *Value, char *EMsg);

// Opens set R: a fresh pseudo-job when it has none, the set's per-request fields reset and
// the requested range R unbounded. FAILURE when the pseudo-job cannot be made.
int __KClusterAResOpenSet(kclusterares_t &C, int R);

// TRUE when the requester of C may use the reservation named Name: an administrator of
// reservations, or one whose own credentials the reservation's access list admits.
kbool_t __KClusterAResMayUseRsv(kclusterares_t &C, const char *Name);

// The requester's own record: *U the user named by C.Auth, or *P the peer of a "peer:<name>"
// requester; both null when none is known. Looked up only, never created.
void __KClusterAResRequester(kclusterares_t &C, kgcred_t **U, kpsi_t **P);

// J's reservation access list from Text (names cut at ":", blanks, tabs and line feeds), from
// slot 0 on, keeping only reservations C's requester may use and the list's null end slot.
// FAILURE when memory runs out.
int __KClusterAResSetRsvAList(kclusterares_t &C, kjob_t *J, const char *Text);

// Frees what the request made: the optional requirements and nested node sets of every
// set, the pseudo-jobs, the ACL, variables and geometry strings. Safe to call twice.
void __KClusterAResFree(kclusterares_t &C);

// The steps after the request is read (test seam): the response head, the per-partition
// search and the result.
struct kclusterarescalls_t {
  void (*Head)(kclusterares_t &);          // __KClusterAResHead
  int (*Search)(kclusterares_t &, char *); // __KClusterAResSearch
  int (*Result)(kclusterares_t &, char *); // __KClusterAResResult
};

// Points the report at C's calls (a null entry keeps the default); null C restores all.
void KClusterAResSetCalls(const kclusterarescalls_t *C);
