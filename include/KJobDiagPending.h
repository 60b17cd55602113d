// Single-job selection of the scheduling cycle and job node selection (later subsystems)
// that the eligibility diagnosis calls already (KJobDiagPending.cpp). Each is a weak definition with
// the least behaviour its callers need; the real one replaces it when its unit is linked.
// Main thread only.
#pragma once

#include "kuvo.h"

class kmap_t;


// SUCCESS when J can start now in P (on the nodes of FNL when given); AMNL (may be null;
// KMAX_REQ_PER_JOB lists) receives the allocation. EMsg (may be null, KMAX_LINE bytes) the
// reason of a failure.
int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                  kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                  int *SC);
