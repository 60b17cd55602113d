// Configuration constraints: limit reconciliation, job-id range and the server host check.
#include "KCfgConstraint.h"

#include <climits>
#include <cstdio>

#include "KCfgParam.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The limit records of credentials and partitions (KPar.h) are reconciled when the partition
// header is present, as it is in the tree.
#if __has_include("KPar.h")
#define KCFG_HAVE_LIMITS 1
#else
#define KCFG_HAVE_LIMITS 0
#endif

#if KCFG_HAVE_LIMITS
// Soft limits of 0 take the hard limit; a positive soft limit raises an unset or smaller hard
// limit. Only the global partition's column is reconciled.
static void __ReconcilePolicy(kpu_t *P)
{
  if (P == nullptr)
    return;
  for (int T = 0; T < kptLAST; T++) {
    long &Soft = P->SLimit[T][0];
    long &Hard = P->HLimit[T][0];
    if (Soft == 0)
      Soft = Hard;
    else if (Soft > 0 && (Hard < Soft || Hard < 1))
      Hard = Soft;
  }
}

static void __ReconcileCred(kgcred_t *C)
{
  if (C == nullptr)
    return;
  __ReconcilePolicy(&C->L.ActivePolicy);
  __ReconcilePolicy(C->L.IdlePolicy);
}
#endif

// The name of the server attribute and of the scheduler line, as the messages print them.
static const char *__ServerAttrName() { return KSchedAttr[ksaServer]; }
static const char *__SchedCfgName()
{
  return KParam[kcoSchedCfg] != nullptr ? KParam[kcoSchedCfg] : "SCHEDCFG";
}

int KCfgEnforceConstraints(bool DoCheckPolicy)
{
  KLOG(3, fCONFIG, klTRACE1, "%s(%s)\n", "KCfgEnforceConstraints", DoCheckPolicy ? "TRUE" : "FALSE");

  if (DoCheckPolicy) {
#if KCFG_HAVE_LIMITS
    __ReconcileCred(KSched.DefaultU);
    __ReconcileCred(KSched.DefaultG);
    __ReconcileCred(KSched.DefaultA);
    __ReconcilePolicy(KPar[0].L.JobPolicy);
#endif
  } else if (KSched.MaxJobCounter < KSched.MinJobCounter) {
    char Min[32], Max[32];
    snprintf(Min, sizeof(Min), "%d", KSched.MinJobCounter);
    snprintf(Max, sizeof(Max), "%d", KSched.MaxJobCounter);
    KLOGEVENT(KWM_INVALID_JOBID_COUNTER, Min, Max);
    KSched.MinJobCounter = 0;
    KSched.MaxJobCounter = INT_MAX;
  }

  if (KSched.IsServer == TRUE && KSched.ServerHost[0] == '\0') {
    char Host[KMAX_NAME] = "";
    if (KOSGetHostName(nullptr, Host, nullptr, FALSE) == FAILURE || Host[0] == '\0') {
      KLOGEVENT(KWM_CANNOT_GET_SERVER_HOSTNAME, __ServerAttrName(), __SchedCfgName());
      fprintf(stderr,
              "ERROR:    cannot determine hostname and attribute '%s' of parameter %s is not "
              "specified\n",
              __ServerAttrName(), __SchedCfgName());
      return FAILURE;
    }
    KUStrCpy(KSched.ServerHost, Host, sizeof(KSched.ServerHost));
  }

  // The check runs at each configuration pass, the first ones before the log file is open or
  // its level is set; the start is announced once per process, the first time the line
  // reaches the log file.
  static bool Announced = false;
  auto Written = [] {
    return klog.State.load() == klsOpen && LogFile[0] != '\0' &&
           klog.Threshold.load() >=
               static_cast<int>(KLogGetMessageVisibility(KWM_KUVO_STARTED_ON_CORRECT_HOST));
  };
  if (KSched.ServerHost[0] != '\0' && KOSHostIsLocal(KSched.ServerHost, FALSE) == TRUE) {
    if (!Announced)
      KLOGEVENT(KWM_KUVO_STARTED_ON_CORRECT_HOST, KSched.ServerHost, "Primary Server");
    Announced = Announced || Written();
    return SUCCESS;
  }
  if (KSched.AltServerHost[0] != '\0' && KOSHostIsLocal(KSched.AltServerHost, FALSE) == TRUE) {
    if (!Announced)
      KLOGEVENT(KWM_KUVO_STARTED_ON_CORRECT_HOST, KSched.AltServerHost, "Fallback Server");
    Announced = Announced || Written();
    return SUCCESS;
  }
  if (KSched.IsServer != TRUE)
    return SUCCESS;

  if (KSched.AltServerHost[0] != '\0') {
    KLOGEVENT(KWM_HA_KUVO_NOT_STARTED_ON_CORRECT_HOSTS, KSched.ServerHost, KSched.AltServerHost,
              KSched.LocalHost);
    fprintf(stderr,
            "ERROR:    server must be started on host '%s' or '%s' (currently on '%s') - see "
            "SCHEDCFG parameter\n",
            KSched.ServerHost, KSched.AltServerHost, KSched.LocalHost);
  } else {
    KLOGEVENT(KWM_KUVO_NOT_STARTED_ON_CORRECT_HOST, KSched.ServerHost, KSched.LocalHost);
    fprintf(stderr,
            "ERROR:    server must be started on host '%s' (currently on '%s') - see SCHEDCFG "
            "parameter\n",
            KSched.ServerHost, KSched.LocalHost);
  }
  return FAILURE;
}
