// Accounting-manager registration of objects that reservation charging and cost quotes call
// already (src/kuvo/rsv/KRsvAMPending.cpp). It has its final name and signature and the least
// behaviour its callers need until the accounting-manager interface replaces it. Main thread.
#pragma once

#include "kuvo.h"

// Registers Action of object O (type OType) with the accounting manager. Blocking waits for
// the answer; Overrides (may be null) are extra attributes. *Cost (may be null) gets a
// quote's cost; on FAILURE *FailureAction and *S3C (each may be null) say what to do and why
// (ks3cNoFunds: the account lacks funds), EMsg (may be null, 1024 bytes) the message. An
// update or end action of a reservation sets its LastChargeTime. Until the accounting
// interface arrives, with no registration installed: SUCCESS, nothing charged, cost 0.
int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, kbool_t Blocking,
                      const char *Overrides, double *Cost, KAMJFActionEnum *FailureAction,
                      char *EMsg, int *S3C);

// Installs the registration KAMRegisterAction runs instead (null: none). Tests.
typedef int (*kamobjregisterfn_t)(void *O, KXMLOTypeEnum OType, KAMActionEnum Action,
                                  kbool_t Blocking, const char *Overrides, double *Cost,
                                  KAMJFActionEnum *FailureAction, char *EMsg, int *S3C);
void KAMSetObjectRegisterAction(kamobjregisterfn_t Fn);
