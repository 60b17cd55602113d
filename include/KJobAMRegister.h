// The accounting manager's registration as the job library and the libraries below the
// accounting library reach it. The accounting library installs its registration here once
// at start-up (KAMRegister, include/KAMInvoke.h), so job and reservation events reach the
// accounting manager without linking upward; tests install recorders the same way. Main
// thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo.h"

// Registers Action for object O of type OType with the accounting manager (the registration
// installed with KAMSetRegisterAction), waiting for the answer when Blocking. Overrides (may
// be null) adds request attributes; *Cost (may be null) receives a quote. SUCCESS when
// registered or ignored by policy; FAILURE with EMsg (may be null, KMAX_LINE bytes),
// *FailureAction (what to do with a job) and *Code (SSS status). With none installed the
// server has no accounting manager: SUCCESS, with EMsg saying the request was ignored.
int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                      const std::map<std::string, std::string> *Overrides, double *Cost,
                      KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code);

// Installs the registration that KAMRegisterAction hands every call to (null: none).
// Start-up, tests.
typedef int (*kamobjregisterfn_t)(void *O, KXMLOTypeEnum OType, KAMActionEnum Action,
                               bool Blocking, const std::map<std::string, std::string> *Overrides,
                               double *Cost, KAMJFActionEnum *FailureAction, char *EMsg,
                               KS3CodeDecadeEnum *Code);
void KAMSetRegisterAction(kamobjregisterfn_t Fn);
