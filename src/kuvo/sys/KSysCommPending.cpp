// Stand-ins for the neighbours of the listener and the request delegation (see
// include/KSysCommPending.h). Each comment says what is still to come.
#include "KSysCommPending.h"

#include <cstring>
#include <pthread.h>
#include <string>

#include "KUMem.h"
#include "KXML.h"

// The handler table is still to come: no command has a handler.
int KDispatchKCRequestFunction(long, ksocket_t *, kbitmap_t *, const char *)
{
  return FAILURE;
}

int KUISAddData(ksocket_t *S, const char *Msg)
{
  // The keyword and XML reply forms are still to come; SSS text goes into the data element.
  if (S == nullptr)
    return FALSE;
  if (Msg == nullptr || Msg[0] == '\0')
    return TRUE;
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return TRUE;
  std::string Val = (S->SDE->Val != nullptr) ? S->SDE->Val : "";
  Val += Msg;
  KXMLSetVal(S->SDE, Val.c_str(), kdfString);
  return TRUE;
}

int KUISSetStatus(ksocket_t *S, int SC, const char *SMsg)
{
  // The keyword and XML reply forms are still to come; the SSS status is kept on the socket.
  if (S == nullptr)
    return SUCCESS;
  S->StatusCode = SC;
  if (SMsg != nullptr)
    KUStrDup(&S->SMsg, SMsg);
  return SUCCESS;
}

int KCCToKCS(KClientCmdEnum CIndex, KSvcEnum *Service)
{
  if (Service == nullptr)
    return FAILURE;
  switch (CIndex) {
  case kccBal: *Service = kcsKBal; break;
  case kccDiagnose:
  case kccJobDiagnoseThreadSafe:
  case kccNodeCtlThreadSafe:
  case kccRsvDiagnoseThreadSafe:
  case kccTrigDiagnoseThreadSafe: *Service = kcsKDiagnose; break;
  case kccJobCtl:
  case kccJobCancelThreadSafe: *Service = kcsKJobCtl; break;
  case kccNodeCtl: *Service = kcsKNodeCtl; break;
  case kccVCCtl:
  case kccVCCtlThreadSafe: *Service = kcsKVCCtl; break;
  case kccVMCtl:
  case kccVMCtlThreadSafe: *Service = kcsKVMCtl; break;
  case kccRsvCtl: *Service = kcsKRsvCtl; break;
  case kccSchedCtl: *Service = kcsKSchedCtl; break;
  case kccShow:
  case kccShowThreadSafe: *Service = kcsKShow; break;
  case kccStat: *Service = kcsKStat; break;
  case kccSubmit:
  case kccJobSubmitThreadSafe: *Service = kcsKSubmit; break;
  case kccCredCtl: *Service = kcsCredCtl; break;
  case kccRMCtl: *Service = kcsRMCtl; break;
  default: *Service = kcsNONE; break;
  }
  return SUCCESS;
}

// Peer schedulers as resource managers are still to come: no peer has one.
int KRMFindByPeer(const char *, krm_t **R, kbool_t)
{
  if (R != nullptr)
    *R = nullptr;
  return FAILURE;
}

// The object cache is still to come: the cache thread ends at once.
void *KOCacheThread(void *)
{
  pthread_detach(pthread_self());
  return nullptr;
}
