// Registration of every library's tables (include/KRegisterAll.h).
#include "KRegisterAll.h"

#include "Cray3DTorusNodeAlloc.h"
#include "KAMRegister.h"
#include "KBus.h"
#include "KClientRegister.h"
#include "KCred.h"
#include "KDoc.h"
#include "KJobEStart.h"
#include "KJobLife.h"
#include "KJobTemplateApply.h"
#include "KJobWorkflow.h"
#include "KJobSpool.h"
#include "KMongo.h"
#include "PluginManager.h"
#include "KNode.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KRsvRegister.h"
#include "KSecLib.h"
#include "KSim.h"
#include "KStatRegister.h"
#include "KSysJobLife.h"
#include "KSysRegister.h"
#include "KTrig.h"
#include "KUIJobQuery.h"
#include "KUIRegister.h"
#include "KVM.h"
#include "KVC.h"

// The jobs of the workflow around J, as the workflow query walks it.
static int __KRegWorkflowWalk(kjob_t *J, std::vector<kjob_t *> &Jobs)
{
  std::vector<kjworkflow_t> WList(KMAX_WORKFLOW);
  if (__KUIJobQueryWorkflowRecursive(J, 0, WList.data(), nullptr, KMAX_WORKFLOW, nullptr) == 0)
    return FAILURE;
  for (const kjworkflow_t &W : WList) {
    if (W.J == nullptr)
      break;
    Jobs.push_back(W.J);
  }
  return SUCCESS;
}

void KRegisterAll()
{
  // Each library only fills the tables of those below it: the order is the libraries' order.
  KSysRegister();
  KCredRegister();
  KNodeRegister();
  KJobRegister();
  KReqRegister();
  KRsvRegister();
  KRMRegister();
  KStatRegister();
  KJobSpoolRegister();
  KClientRegister();
  KUIRegister();
  KTrigRegister();
  KDocRegister();
  KAMRegister();
  KBusRegister();
  KTorusRegister();
  KPluginRegister();
  KSimRegister();
  KVMRegister();
  KVCRegister();
  KSysJobSetInternalAction(KTrigLaunchInternalAction);
  KJobWorkflowSetWalk(__KRegWorkflowWalk);
  KJobWorkflowSetEStart(KJobGetEStartTime);
  KJobTemplateSetImageFn(KReqSetImage);
  // The document-store writer's library: only the server (and what registers as it) loads it.
  KMongoSetDefaultDriver(&KMongoLegacyDriver);
  // The cipher library hashes for the server (the client programs keep the own code and so
  // do not load the library at start).
  KSecUseCipherLibrary();
}
