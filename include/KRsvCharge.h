// Accounting charges of reservations, cost quotes and the grid-sandbox marks of resource
// managers. Main thread only.
#pragma once

#include <vector>

#include "kuvo-base.h"

struct kcres_t;
struct knode_t;
struct krsv_t;

// Once per iteration: registers the creation of charged reservations with the accounting
// manager and charges each charged reservation once per flush period (counted from its
// start), moving its current processor-seconds into its totals; uncharged reservations that
// have started move theirs at every pass. A reservation whose account lacks funds is
// destroyed. Nothing happens without an accounting manager, a charge policy or a flush
// period between 1 and 2139999999, or while the server shuts down. EMsg (may be null) is
// emptied. SUCCESS.
int KRsvChargeAllocation(char *EMsg);

// *Cost = the accounting manager's quote for R when Quote is TRUE (its result is returned);
// without Quote nothing is asked and *Cost is 0 (SUCCESS). FAILURE for a null R or Cost.
int KRsvGetAllocCost(krsv_t *R, double *Cost, kbool_t Quote);

// The cost of R (a quote; its transition record is exported) or, without R, of TC tasks of
// DRes (PC processors) from StartTime for Duration seconds: a "Native" accounting manager
// quotes a temporary reservation "cost" carrying Variables ("name=value;..." may be null;
// FAILURE without DRes); otherwise the charge rate of N (or of the default node when N is
// null) times Duration times TC, when that rate is positive. FAILURE for a null Cost.
int KRsvGetCost(krsv_t *R, long StartTime, long Duration, int TC, int PC, const kcres_t *DRes,
                knode_t *N, const char *Variables, double *Cost);

// Marks the resource managers named by the access lists of reservations that carry
// "ALLOWGRID", stopping at the first whose sandbox is global; *IsGlobal (may be null) tells
// whether one was. SUCCESS.
int KRsvUpdateGridSandboxes(kbool_t *IsGlobal);
// The same, and *Met (may be null) = the valid reservations of the table in table order, all
// of them (the walk goes on past a global sandbox only to list them).
int KRsvUpdateGridSandboxesMet(kbool_t *IsGlobal, std::vector<krsv_t *> *Met);
