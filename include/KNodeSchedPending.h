// Job preemption belongs to the scheduling cycle, which the node runtime calls before that
// subsystem exists (KNodeSchedPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// Preempts J (suspend, requeue, cancel, checkpoint or migrate by Policy; kppNONE: the job's
// QoS policy, else KSched.PreemptPolicy) for PreemptorJ / PreemptorList (may be null) with
// Message. SUCCESS when J was preempted; FAILURE with the reason in EMsg (may be null).
int KJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **PreemptorList, const char *Message,
                KPreemptPolicyEnum Policy, kbool_t IsAdminRequest, const char *Args,
                char *EMsg, int *SC);
