// sibling stand-in
#include "KSib_nodestat.h"



// These calls report SUCCESS without touching the node or its jobs.
int KNodePreemptJobs(knode_t *, const char *, KPreemptPolicyEnum, kbool_t) { return SUCCESS; }

int KNodeUpdateStateFromVMs(knode_t *) { return SUCCESS; }

int KNodeUpdateAvailableGRes(knode_t *) { return SUCCESS; }

