// Node displays: the node side of the reservation display requests, and the node debug line.
// Main thread only.
#pragma once

struct kbitmap_t;
struct knode_t;
struct kpar_t;
struct kxml_t;

// Adds to DE one element per node of the table (partition P when given with an index above
// 0) for the reservation display of requestor Auth, then a scheduler element with the present
// time. RID (may be null; "[NONE]" is none; a leading "!" is ignored in the lookup) names the
// reservation to show. DFlags (may be null) bits: kcmNonBlock shows each up node's free time
// before its first reservation instead; kcmOverlap with RID shows only reservations that
// overlap it; kcmVerbose shows every visible reservation of a node that carries RID. A node
// shows the first reservation the requestor may see, at most one element each. EMsg (at least
// KMAX_LINE bytes) is emptied first. FAILURE without DE or EMsg (no message), for an unknown
// RID or one that no node shows ("ERROR:  cannot locate reservation..."), and for a requestor
// that is no known user ("INFO:     no reservation info available\n"; none is created).
int KNodeShowRsv(const char *Auth, const char *RID, kpar_t *P, kbitmap_t *DFlags, kxml_t *DE,
                 char *EMsg);

// Logs N's one-line summary (index, name, available processors, swap, memory and disk,
// state, OS, architecture, load, classes, features) when the log threshold is 9 or more and
// the STRUCT facility is on. SUCCESS.
int KNodeShow(const knode_t *N);
