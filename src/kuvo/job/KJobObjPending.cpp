// Functions of later subsystems that the dependency evaluator and the generic-event actions
// call already, with the least behaviour their callers need (see include/KJobObjPending.h).
#include "KJobObjPending.h"

#include "KMB.h"
#include "KUBitmap.h"

// Containers hold no variables yet: nothing is found.
int KVCSearchForVar(kvc_t *, const char *, kln_t **, kbool_t, kbool_t)
{
  return FAILURE;
}

