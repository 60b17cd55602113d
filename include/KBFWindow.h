// The backfill window search: the nodes free now for a template job, how many tasks they
// offer and for how long all of them stay free (src/kuvo/sched/cycle/KBFWindow.cpp). Main thread
// only; reads the live node, job and reservation tables.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct knl_t;

#define KBF_WINDOW_MSG_SIZE 65536 // bytes of the explanation buffer KBFGetWindow writes

// Finds every node that can take one task of template TJ (not null) now and stays available
// for strictly longer than SMinTime seconds (below 2140000000). ANL receives those nodes
// with their task counts from index 0 and is ended after each one added (left untouched
// when none qualifies). *ANC the number of nodes, *ATC the sum of their task counts
// (saturating at 2147483647) and *ADuration the shortest of their availabilities, cut to
// the smallest duration limit above SMinTime that the access list of a non-job reservation
// carries (2140000000 = unbounded); each may be null and is written whenever the scan ran.
// SeekLong goes to the per-node range search. Msg (may be null; KBF_WINDOW_MSG_SIZE bytes)
// is emptied and receives one explanation line per node refused or taken.
// SUCCESS when a node qualified and the duration is not 0. FAILURE, nothing written, for a
// null TJ, SMinTime 2140000000 or more, a partition index outside the table, or when the
// pseudo-job the search measures with cannot be made or given credentials.
// Calling it again with the previous *ADuration as SMinTime gives the next, narrower and
// longer, window.
int KBFGetWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                 long *ADuration, kbool_t SeekLong, char *Msg);
