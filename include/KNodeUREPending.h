// A function of the core that the node library calls already: the expansion of an object
// expression into a list of nodes. It has its final name and the least behaviour its callers
// need until the core's expression language replaces it. Main thread only.
#pragma once

#include "kuvo.h"

struct karray_t;

// Appends to List (knode_t pointers) the objects of type OType (nodes only) that Exp names
// within partition P (null or index 0: every node), skipping those already in it: "ALL",
// comma-separated exact names, else an extended regular expression searched in the names.
// The expression language of the core (ranges and more) is still to come. FAILURE, with a
// reason in Buffer (may be null; BufSize bytes), when Exp names nothing.
int KUREToList(const char *Exp, KXMLOTypeEnum OType, const kpar_t *P, karray_t *List,
               kbool_t SortList, char *Buffer, int BufSize);
