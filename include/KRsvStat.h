// Per-iteration reservation statistics: start and end notices, processor samples from the
// nodes, processor-seconds and the fairshare charge of idle reserved processors. Main thread.
#pragma once

// Once per iteration (the scheduler statistics call it through KRsvDirUpdateStats): marks reservations that have just started or
// ended, charges each non-job reservation's idle reserved processors of the last sample to
// its account, group and user (current fairshare window), samples busy and reserved
// processors from the node events, adds processor-seconds to CBPS and CRPS and stamps
// LastStatUpdateTime. SUCCESS.
int KRsvUpdateStats();
// A job reservation whose transition copy the cache holds unchanged (same fingerprint and
// cache epoch, exported by an earlier pass) is not copied again.
// Forgets what the passes exported (tests).
void KRsvUpdateStatsReset();
// On (the default): a node's events are walked once for the clean-up, and the rebuild and the
// sample run only where that walk saw something they act on; off: each runs in full on every
// node (tests compare the two).
void KRsvUpdateStatsOneWalk(bool On);
// On (the default, with the single walk on): a node whose last walk found only job
// reservations' start events and nothing to drop is not walked again while its events, the
// reservation table and those reservations' kinds stay as they were (the walk would find the
// same and act on nothing); off: every node is walked (tests compare the two).
void KRsvUpdateStatsNodeMemo(bool On);
// On (the default, with the memo on): a pass looks only at the nodes whose memo may not hold
// (their events changed, their memo did not hold after their last sample, or a reservation
// it holds left the table or is no longer a job reservation), in slot order; off: it looks
// at every node (tests compare the two).
void KRsvUpdateStatsWatch(bool On);
// Nodes the passes that knew where to look looked at so far (tests).
unsigned long KRsvUpdateStatsWatchLooks();
// Node walks left out by the memo so far (tests).
unsigned long KRsvUpdateStatsNodeSkips();
// On (the default): a pass takes the reservations of its first walk again for the second
// while the table's entries stand, compares the node table's slots only when its generation
// moved, and finds a job reservation's mark by hash; off: it walks the table twice, compares
// every slot and looks through every mark (tests compare the two).
void KRsvUpdateStatsShortcuts(bool On);
