// Backfill window search and backfill algorithms that the backfill pass calls before their
// own units exist (src/kuvo/rsv/KBFPending.cpp). Main thread only.
#pragma once

#include "KBFFirstFit.h"
#include "KBFGreedy.h"
#include "kuvo.h"

// Finds the nodes that can take template TJ now for strictly longer than SMinTime seconds
// (below 2140000000): ANL receives them with their task counts from index 0, *ANC (may be
// null) their number, *ATC (may be null) the sum of their task counts and *ADuration (may
// be null) the shortest of their availabilities (2140000000 = unbounded). SeekLong goes to
// the per-node range search; Msg (may be null, 65536 bytes) receives explanation lines.
// SUCCESS when a node and a non-zero duration were found. The search is still to come:
// FAILURE, nothing written.
int KBFGetWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                 long *ADuration, kbool_t SeekLong, char *Msg);
