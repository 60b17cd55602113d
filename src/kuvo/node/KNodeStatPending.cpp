// Stand-ins for functions of later subsystems that the node status checks and the
// post-processing of resource-manager reports call (see include/KNodeStatPending.h).
#include "KNodeStatPending.h"

#include "KUStr.h"

// Job preemption is still to come: no job can be preempted yet.
int KJobPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *, KPreemptPolicyEnum, unsigned char,
                const char *, char *EMsg, int *SC)
{
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, (J == nullptr) ? "no job" : "job preemption not available", KMAX_LINE);
  return FAILURE;
}

// The analytics message store is still to come: nothing is stored.
int KSendToPellune(const char *, const Json::Value &, KXMLOTypeEnum) { return SUCCESS; }

// Simulation is still to come: the node keeps what its managers reported.
int KSimNodeUpdate(knode_t *N) { return (N == nullptr) ? FAILURE : SUCCESS; }
