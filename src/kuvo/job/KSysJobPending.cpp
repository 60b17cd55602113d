// Services of later subsystems that generating system jobs needs, until they arrive
// (include/KSysJobPending.h).
#include "KSysJobPending.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSetAttrPending.h"
#include "KNL.h"
#include "KReq.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

static int __SJNextID = 0; // the internal queue's next job number; main thread

// A new live job Name owned by user UName (may be null), with the given limit and flags.
static kjob_t *__SJMake(const char *Name, const char *UName, long WCLimit, const kbitmap_t *F)
{
  kjob_t *J = nullptr;
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return nullptr;
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    KReqCreate(J, &RQ);
  }
  if (!KUStrIsEmpty(UName)) {
    kgcred_t *U = nullptr;
    if (KUserAdd(UName, &U) == SUCCESS)
      J->Credential.U = U;
  }
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = WCLimit;
  if (F != nullptr) {
    bmor(&J->SpecFlags, F);
    bmor(&J->Flags, F);
  }
  return J;
}

int KVCAddObject(kvc_t *, void *, KXMLOTypeEnum)
{
  // Container membership comes with virtual containers.
  return SUCCESS;
}

static void __SJName(char *Buf, const char *Name)
{
  snprintf(Buf, KMAX_NAME, "%s-%d", Name, ++__SJNextID);
}

int KUNLCreateJobs(const char *Auth, const knl_t *NL, KSystemJobTypeEnum, long WCLimit,
                   const char *Name, const kbitmap_t *JFlags, kbool_t OnePerNode,
                   karray_t *JList)
{
  if (NL == nullptr || Name == nullptr || JList == nullptr)
    return FAILURE;
  const int N = KNLCount(NL);
  const int Jobs = (OnePerNode == TRUE) ? N : (N > 0 ? 1 : 0);
  for (int I = 0; I < Jobs; I++) {
    char JName[KMAX_NAME];
    __SJName(JName, Name);
    kjob_t *J = __SJMake(JName, Auth, WCLimit, JFlags);
    if (J == nullptr)
      return FAILURE;
    // The job's required hosts: its node, or every node of the list.
    for (int K = (OnePerNode == TRUE) ? I : 0; K < ((OnePerNode == TRUE) ? I + 1 : N); K++) {
      knode_t *Node = nullptr;
      if (KNLGetNodeAtIndex(NL, K, &Node) == SUCCESS)
        KNLAdd(&J->ReqHList, Node, 1);
    }
    KUArrayListAppendPtr(JList, J);
  }
  return SUCCESS;
}

int KUTCCreateJobs(const char *Auth, int TC, KSystemJobTypeEnum, long WCLimit, const char *Name,
                   const kbitmap_t *JFlags, karray_t *JList)
{
  if (Name == nullptr || JList == nullptr || TC <= 0)
    return FAILURE;
  char JName[KMAX_NAME];
  __SJName(JName, Name);
  kjob_t *J = __SJMake(JName, Auth, WCLimit, JFlags);
  if (J == nullptr)
    return FAILURE;
  J->Request.TC = TC;
  if (J->Req[0] != nullptr)
    J->Req[0]->TaskCount = TC;
  return KUArrayListAppendPtr(JList, J);
}

int KJobCreateSystemData(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->System == nullptr)
    J->System = new (std::nothrow) ksysjob_t{};
  return (J->System != nullptr) ? SUCCESS : FAILURE;
}

// The system-job document is read with the system-job subsystem, still to come.
int KJobSystemFromXML(ksysjob_t *S, const kxml_t *E)
{
  return (S != nullptr && E != nullptr) ? SUCCESS : FAILURE;
}

int KJobPopulateSystemJobData(kjob_t *J, kvm_t *V)
{
  // The VM's configured resources are copied by the VM subsystem, still to come; a record
  // without an id names no machine.
  return (J == nullptr || V == nullptr || V->VMID[0] == '\0') ? FAILURE : SUCCESS;
}

int KSysJobAddQOSCredForProvision(kjob_t *)
{
  return SUCCESS;
}

