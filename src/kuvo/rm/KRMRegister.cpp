// Hands the resource-manager library's functions to the lower libraries' call table.
#include "KRMRegister.h"

#include "KS3Queue.h"
#include "KJRMX.h"
#include "KRMAttr.h"
#include "KRMCP.h"
#include "KRMConfig.h"
#include "KMI.h"
#include "KNat.h"
#include "KRM.h"
#include "KNat.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMInitialize.h"
#include "KRMJob.h"
#include "KRMJobUpdate.h"
#include "KRMJobLoad.h"
#include "KRMNodeSetPowerState.h"
#include "KRMQuery.h"
#include "KRMRecord.h"
#include "KRMUpdate.h"
#include "KS3JobLoad.h"
#include "KSchedProcessJobs.h"
#include "KWikiJobAttr.h"

void KRMRegister()
{
  ks3jobreqfns_t SF{};
  SF.ReqPreLoad = KRMReqPreLoad;
  KS3JobSetReqFns(&SF);
  krmdir_t D{};
  D.Add = KRMAdd;
  D.AddInternal = KRMAddInternal;
  D.GetInternal = KRMGetInternal;
  D.InitializeLocalQueue = KRMInitializeLocalQueue;
  D.SetDefaults = KRMSetDefaults;
  D.JobCounterIncrement = KRMJobCounterIncrement;
  D.UpdateInternalJobCounter = KRMUpdateInternalJobCounter;
  D.ModuleLoad = KRMModuleLoad;
  D.NodeModify = KRMNodeModify;
  D.SystemModify = KRMSystemModify;
  D.NodeSetPowerState = KRMNodeSetPowerState;
  // -- generic job actions
  D.JobStart = KRMJobStart;
  D.JobCancel = KRMJobCancel;
  D.JobModify = KRMJobModify;
  D.JobResume = KRMJobResume;
  D.JobSignal = KRMJobSignal;
  // -- per-iteration queries
  D.InfoQueryRegister = KRMInfoQueryRegister;
  // -- initialising the managers
  D.Initialize = KRMInitialize;
  // -- resource-manager configuration and attributes
  D.SetAttr = KRMSetAttr;
  D.LoadConfig = KRMLoadConfig;
  D.StoreCP = KRMStoreCP;
  D.LoadCP = KRMLoadCP;
  // -- preemption execution
  D.JobSuspend = KRMJobSuspend;
  D.JobCheckpoint = KRMJobCheckpoint;
  D.JobRequeue = KRMJobRequeue;
  D.JobActionBatchBegin = KNatCancelBatchBegin;
  D.JobActionBatchEnd = KNatCancelBatchEnd;
  // -- the job extension string
  D.ProcessExtensionString = KJobProcessExtensionString;
  D.XToString = KRMXToString;
  // -- job updates from a manager's report
  // -- Wiki job attributes
  D.WikiJobUpdateAttr = KWikiJobUpdateAttr;
  D.JobPreUpdate = KRMJobPreUpdate;
  D.JobPostUpdate = KRMJobPostUpdate;
  // -- the query cycle
  D.Update = KRMUpdate;
  D.GetData = KRMGetData;
  D.ThreadedQueriesAreDone = KRMThreadedQueriesAreDone;
  D.CheckEvents = KRMCheckEvents;
  D.FinalizeCycle = KRMFinalizeCycle;
  // -- jl: loading a job a manager reports for the first time
  D.JobPreLoad = KRMJobPreLoad;
  D.JobPostLoad = KRMJobPostLoad;
  // -- sp
  D.SchedProcessJobs = KSchedProcessJobs;
  D.S3JobSubmit = KS3JobSubmit;
  D.DropJobFiles = KNatJobDropScriptCopy;
  D.S3AddLocalJob = KS3AddLocalJob;
  D.S3RemoveLocalJob = KS3RemoveLocalJob;
  D.S3ProcessSubmitQueue = KS3ProcessSubmitQueue;
  D.JobSubmit = KRMJobSubmit;
  D.JobHeldByManager = KRMJobHeldByManager;
  KRMDirSet(&D);
  // Every slot may hold server sockets, and a peer scheduler its last reply.
  KRMSetSlotRelease(KMFree);
}
