// The web-services driver's row of the driver table, its initialisation and its ping.
#include "KWS.h"
#include "KSchedPath.h"

#include <atomic>
#include <mutex>

#include "KLog.h"
#include "KMB.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KWSCommunication.h"
#include "KWSINode.h"
#include "kuvo-global.h"

// The tools directory joins the server's search path once per process.
static std::atomic<bool> __KWSPathExtended{false};

// Pings the server: any successful answer to the authentication probe proves that the server
// is up and accepts the configured user. A failure's reason goes to R's messages.
static int __KWSPing(krm_t *R, KStatusCodeEnum *SC)
{
  if (R == nullptr)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;
  std::string Response;
  std::string Msg(65536, '\0');
  if (KWSGet(R, KWSURLV3[kwsuPing], &Response, nullptr, Msg.data()) == SUCCESS)
    return SUCCESS;
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  if (Msg[0] != '\0')
    KMBAdd(&R->MB, Msg.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
  return FAILURE;
}

static int __KWSInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);

  bool Expected = false;
  if (KSched.ToolsDir[0] != '\0' && __KWSPathExtended.compare_exchange_strong(Expected, true)) {
    KSchedExtendServerPath(KSched.ToolsDir);
  }

  R->ND.ResourceQueryData.clear();
  R->ND.WorkloadQueryData.clear();
  R->ND.R = R;
  R->P[0].R = R;
  R->IsVirtual = TRUE;

  if (!bmisset(&R->SpecFlags, krmfExecutionServer))
    bmunset(&R->Flags, krmfExecutionServer);
  bmset(&R->RTypes, krmrtCompute);
  bmset(&R->RTypes, krmrtStorage);
  bmset(&R->RTypes, krmrtProvisioning);
  if (KSched.DefStorageRM == nullptr)
    KSched.DefStorageRM = R;
  if (KSched.ProvRM == nullptr)
    KSched.ProvRM = R;
  for (KRMFuncEnum F : {krmClusterQuery, krmWorkloadQuery, krmNodeModify, krmPing,
                        krmRMInitialize, krmXNodePower, krmJobSubmit, krmJobStart, krmJobCancel,
                        krmJobRequeue, krmJobSuspend, krmJobResume, krmJobModify})
    bmset(&R->FnList, F);

  // Plain http to another host carries the password and every reply in clear.
  if (KWSURLIsPlainRemote(R->P[0].BaseURL))
    KLOG(1, fWS, klWARNING,
         "RM '%s' reaches its web-services server over plain http on a non-loopback host; "
         "credentials travel unencrypted, use https\n",
         R->Name);

  // The transport is loaded only for a server with a web-services manager; without its
  // module the manager stays down and says why.
  char Why[KMAX_LINE] = "";
  if (KWSGlobalInit(Why) == FAILURE) {
    KMBAdd(&R->MB, Why, nullptr, kmbtNONE, 0, 0, nullptr);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Why, KMAX_LINE);
    if (SC != nullptr)
      *SC = kscNoFile;
    KRMSetState(R, krmsDown);
    return FAILURE;
  }
  if (__KWSPing(R, SC) == SUCCESS) {
    KRMSetState(R, krmsActive);
    return SUCCESS;
  }
  KRMSetState(R, krmsDown);
  return FAILURE;
}

void KWSReset() { __KWSPathExtended = false; }

int KWSLoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  F->ClusterQuery = KWSClusterQuery;
  F->GetData = nullptr;
  F->InfoQuery = nullptr;
  F->JobCancel = KWSJobCancel;
  F->JobCheckpoint = nullptr;
  F->JobModify = KWSJobModify;
  F->JobRequeue = KWSJobRequeue;
  F->JobResume = KWSJobResume;
  F->JobStart = KWSJobStart;
  F->JobSubmit = KWSJobSubmit;
  F->JobSuspend = KWSJobSuspend;
  F->NodeMigrate = nullptr;
  F->NodeVirtualize = nullptr;
  F->QueueQuery = nullptr;
  F->Ping = __KWSPing;
  F->ResourceModify = KWSNodeModify;
  F->ResourceQuery = nullptr;
  F->RMEventQuery = nullptr;
  F->RMStart = nullptr;
  F->RMStop = nullptr;
  F->RMInitialize = __KWSInitialize;
  F->RMQuery = nullptr;
  F->SystemModify = nullptr;
  F->SystemQuery = nullptr;
  F->WorkloadQuery = KWSWorkloadQuery;
  F->ResourceCreate = nullptr;
  F->IsInitialized = TRUE;
  return SUCCESS;
}
