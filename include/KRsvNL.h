// Which nodes a reservation holds: releasing and emptying its node list, administrators'
// node changes, the overlap test between reservations on nodes, resource totals and the
// node-list dump. Main thread.
#pragma once

#include <string>
#include <vector>

#include "kuvo-node.h"

// Markers for KRsvHasOverlap's R2: any job reservation, any maintenance reservation.
#define KRSV_ANY_JOB reinterpret_cast<const krsv_t *>(1)
#define KRSV_ANY_MAINT reinterpret_cast<const krsv_t *>(2)

// Joins node N to the classes whose host expression or node list names it (UpdateClasses)
// and to the reservations whose host expression names it and that still want tasks
// (UpdateRsv). FAILURE for a null N.
int KNodeUpdateResExpression(knode_t *N, kbool_t UpdateRsv, kbool_t UpdateClasses);

// Fills the NL of a restored reservation (not a job reservation, with a host expression) from
// its requested nodes, or else from its host expression; NL ends holding exactly the nodes
// that could be reserved. FAILURE when not applicable or the expression names no node.
int KRsvPopulateNL(krsv_t *R);

// Removes R's events from every node of NL and rebuilds each node's event summary; R's
// allocation counters become 0 (its own NL stays). FAILURE for a null R.
int KRsvDeallocateResources(krsv_t *R, const knl_t *NL);

// Releases every node of R's NL and drops it from NL and ReqNL; a node that cannot be
// released is logged and dropped from both lists too, so nothing is retried for ever.
// AllocTC and AllocPC end at 0. SUCCESS (FAILURE for a null R).
int KRsvClearNL(krsv_t *R);

// Adds (kAdd: whole nodes) or removes (kDecr) the nodes named by the host expressions of
// Text to or from R, optionally keeping R's host expression in step (names written there as
// "^name$" have their regular-expression characters escaped). The report goes to Msg
// (KMAX_LINE bytes). FAILURE for a null R, Text or Msg, or another mode.
int KRsvModifyNodeList(krsv_t *R, KObjectSetModeEnum Mode, const char *Text,
                       kbool_t ModifyHostExp, char *Msg);

// Sets R's task count to TC (any mode but kAdd and kDecr), or raises (kAdd) or lowers (kDecr)
// it by TC: a smaller count gives tasks back from the end of NL, a larger one reconfigures R
// (on failure the requested count returns to RestoreTC). The report goes to Msg (KMAX_LINE
// bytes). FAILURE for a null R or Msg, a TC of 0, a resulting count below 1 or a failed
// reconfiguration.
int KRsvModifyTaskCount(krsv_t *R, KObjectSetModeEnum Mode, int TC, int RestoreTC, char *Msg);

// The most processors of N that reservations other than Except (may be null; matched by
// record or name) hold together at any moment of [Start, End); job reservations are not
// counted (the scheduler makes those again around the others). *Holder (may be null)
// receives the name of one holding reservation, null when none holds any.
int KRsvNodeProcsReserved(const knode_t *N, long Start, long End, const krsv_t *Except,
                          const char **Holder);

// Whether placed reservation New takes processors on one of its nodes (those of Skip, when
// given, aside) that other reservations (not jobs': the scheduler makes those again around
// it) hold in its time: the most they hold together at any moment of [start, end), plus what
// New holds there, is more than the node has. Why then names the node, the processors and a
// reservation holding them. A node placement ignores those reservations (a host list is
// placed by force): creation and modification refuse such an overlap unless IGNRSV asks for
// it, instead of leaving the node overcommitted.
bool KRsvTakesReservedProcs(const krsv_t *New, const std::vector<knode_t *> *Skip,
                            std::string &Why);

// TRUE when R2 (a reservation, KRSV_ANY_JOB or KRSV_ANY_MAINT) holds the nodes of NL (or N
// alone when given) while R1 does; with AllowPartial some nodes suffice and *IsPartial
// (optional) tells that not all did.
kbool_t KRsvHasOverlap(const krsv_t *R1, const krsv_t *R2, kbool_t AllowPartial,
                       const knl_t *NL, const knode_t *N, kbool_t *IsPartial);

// Chooses, on the single node of R, resources of generic-resource type Type that are free
// for one task throughout R's remaining window: as many as R asks per task under the
// resource named like the type (at least one). On SUCCESS each gets a per-task count of 1 in
// R's DRes and Msg (KMAX_LINE bytes) holds their names joined by ','. FAILURE with an error
// text in Msg (when given) for a null Msg, a reservation without exactly one node, an empty
// type or too few free resources of the type; R is unchanged then.
int KRsvAllocateGResType(krsv_t *R, const char *Type, char *Msg);

// Fills Res with R's totals: processors allocated, memory and disk and generic resources per
// task times the larger of ReqTC and AllocTC.
int KRsvSumResources(const krsv_t *R, kcres_t *Res);

// Adds the task count of every node of NL to *(int *)Value for processors in kdfInt format;
// other types and formats leave it. FAILURE for a type or format of none.
int KNLGetAttr(const knl_t *NL, KResourceTypeEnum Type, void *Value, KDataFormatEnum Format);

// Logs the allocated node list of R (every reservation when R is null) at log level 8 or
// higher. SUCCESS.
int KRsvDumpNL(krsv_t *R);

// "^name$" with every regular-expression character of Name escaped, appended to Out.
void KRsvAppendAnchoredName(const char *Name, std::string &Out);
