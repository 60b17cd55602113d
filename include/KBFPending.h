// Backfill window search and backfill algorithms that the backfill pass calls before their
// own units exist (src/kuvo/rsv/KBFPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

#include "KBFWindow.h" // the window search itself

// The backfill algorithms: each places and starts jobs of the null-terminated BFQueue at
// policy level PolicyLevel inside the window BFNodeList (BFNodeCount nodes, BFProcCount
// processors, Duration seconds; 2140000000 = unbounded) of partition P. The backfill pass
// ignores their results. Placement is still to come: nothing is started, SUCCESS.
int KBFBestFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
               unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);
int KBFFirstFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
                unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);
int KBFGreedy(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
              unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);
int KBFPreempt(kjob_t **JobList, KPolicyTypeEnum PolicyLevel, knl_t &NodeList,
               unsigned long MaxDuration, int NodesAvailable, int ProcsAvailable, kpar_t *P);
