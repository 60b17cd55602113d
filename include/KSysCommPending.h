// Functions and the client-command numbering of neighbouring units that the listener, the
// request delegation and the pool worker call already (src/kuvo/sys/KSysCommPending.cpp).
// Each has its final name and signature and the least behaviour its callers need until its
// owner's version replaces it.
#pragma once

#include "kuvo.h"

struct ksocket_t;
struct krm_t;

// -- client commands of the XML and SSS protocols (the handler table's numbering)

enum KClientCmdEnum {
  kccNONE = 0,
  kccBal,
  kccDiagnose,
  kccJobCtl,
  kccNodeCtl,
  kccVCCtl,
  kccVMCtl,
  kccRsvCtl,
  kccSchedCtl,
  kccShow,
  kccStat,
  kccSubmit,
  kccCredCtl,
  kccRMCtl,
  kccShowStatsThreadSafe,
  kccEventThreadSafe,
  kccShowThreadSafe,
  kccJobDiagnoseThreadSafe,
  kccNodeCtlThreadSafe,
  kccRsvDiagnoseThreadSafe,
  kccTrigDiagnoseThreadSafe,
  kccVCCtlThreadSafe,
  kccVMCtlThreadSafe,
  kccJobSubmitThreadSafe,
  kccJobCancelThreadSafe,
  kccPeerResourcesQuery,
  kccCheckJob,
  kccCheckNode,
  kccRsvShow,
  kccShowState,
  kccLAST
};

// -- handler table and reply helpers

// Runs the handler of command CIndex on S with the requestor's access bits and name; the
// handler leaves its reply in S. FAILURE, without a call, when the command has no handler.
int KDispatchKCRequestFunction(long CIndex, ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Adds reply text to S (SSS: the value of the reply data element SDE). FALSE only for a
// null socket.
int KUISAddData(ksocket_t *S, const char *Msg);

// Sets the reply status of S (SSS: StatusCode and a copy of SMsg when given). SUCCESS.
int KUISSetStatus(ksocket_t *S, int SC, const char *SMsg);

// -- requestor access

// The service (row of the legacy service table) of client command CIndex into *Service.
// FAILURE for a null Service.
int KCCToKCS(KClientCmdEnum CIndex, KSvcEnum *Service);

// -- resource managers

// The resource manager that stands for peer scheduler Name into *R (null when none).
// FAILURE when there is none.
int KRMFindByPeer(const char *Name, krm_t **R, kbool_t Create);

// -- the object cache

// Body of the cache thread "Kuvo-Cache". Arg is ignored; returns null when the thread ends.
void *KOCacheThread(void *Arg);
