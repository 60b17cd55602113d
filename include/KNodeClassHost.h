// The nodes of a class's host expression (HOSTLIST): expanded against the node table once
// the nodes are known. Main thread only.
#pragma once

struct kclass_t;

// Sets C's NodeList to the nodes HostExp names (object expression, as KUREToList reads it),
// one task each, and sets C's bit in each matched node's Classes. Nodes that matched an
// earlier expression keep the bit. FAILURE for null arguments, or when the expression names
// no node (the catalogued KWM_INVALID_CLASS_HOST_EXPRESSION is logged and NodeList is left
// as it was).
int KClassUpdateHostListRE(kclass_t *C, const char *HostExp);
