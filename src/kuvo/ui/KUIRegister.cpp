// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUICheckJob.h"
#include "KUICred.h"
#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobCtl.h"
#include "KUIJobDiagnoseThreadSafe.h"
#include "KUIJobSetAttr.h"
#include "KUIJobSubmit.h"
#include "KUIJobSubmitThreadSafe.h"
#include "KUIQueueShow.h"
#include "KUIDiag.h"
#include "KUIRsvCtl.h"
#include "KUIRsvDiag.h"
#include "KUIShowQueueThreadSafe.h"
#include "KUINode.h"
#include "KUISched.h"
#include "KUIShow.h"
#include "KUIRMCtl.h"
#include "KUIStat.h"
#include "KUIStatEvents.h"
#include "KUIPeer.h"

// Connects this library's commands to the lower libraries, which reach them through registered
// function pointers instead of calling upwards. It first hands over a table of direct entry points
// with KUIDirSet, then binds each command code to its handler and two service codes to theirs. A
// command added to the library needs its line here before it can be reached by its code.
void KUIRegister()
{
  // Value-initialised, so that an entry of the table not assigned below is null instead of
  // indeterminate.
  kuidir_t D{};
  D.CheckJob = KUICheckJob;
  D.JobSetAttr = __KUIJobSetAttr;
  D.RefreshShowqState = KUIShowqStateRefresh;
  D.JobSubmit = KUIJobSubmit;
  D.JobCancelFromQueue = KUIJobCancelFromQueue;
  D.RsvList = KUIRsvList;
  // Comes after the assignments, since the table is handed over as it stands at this call.
  KUIDirSet(&D);

  // kjobctl and blocking submissions share the job-control handler.
  KUISetHandler(kccJobCtl, KUIJobCtl);
  KUISetHandler(kccSubmit, KUIJobCtl);
  KUISetHandler(kccCheckJob, KUICheckJobWrapper);
  KUISetHandler(kccShow, KUIShow);
  KUISetHandler(kccShowThreadSafe, KUIShowQueueThreadSafe);
  KUISetHandler(kccJobDiagnoseThreadSafe, KUIJobDiagnoseThreadSafe);
  KUISetHandler(kccJobSubmitThreadSafe, KUIJobSubmitThreadSafe);
  KUISetHandler(kccJobCancelThreadSafe, KUIJobCancelThreadSafe);
  KUISetHandler(kccSchedCtl, KUISchedCtl);
  KUISetHandler(kccNodeCtl, KUINodeCtl);
  KUISetHandler(kccNodeCtlThreadSafe, KUINodeCtlThreadSafe);
  KUISetHandler(kccCheckNode, KUICheckNode);
  KUISetHandler(kccShowState, KUIShowState);
  // Services are registered under kcs codes through KUISetService, whereas command handlers use
  // kcc codes; the two calls are not interchangeable.
  KUISetService(kcsShowResAvail, KUIOClusterShowARes);
  // The reservation commands.
  KUISetHandler(kccRsvCtl, KUIRsvCtl);
  KUISetHandler(kccRsvShow, KUIShowRes);
  KUISetHandler(kccRsvDiagnoseThreadSafe, KUIRsvDiagnoseThreadSafe);
  KUISetHandler(kccDiagnose, KUIDiagnose);
  // Balance, resource-manager control, statistics, events, triggers and peer queries.
  KUISetHandler(kccBal, KUIBal);
  KUISetHandler(kccRMCtl, KUIRMCtl);
  KUISetHandler(kccStat, KUIShowStats);
  KUISetHandler(kccShowStatsThreadSafe, KUIShowStatsThreadSafe);
  KUISetHandler(kccEventThreadSafe, KUIEventQueryThreadSafe);
  KUISetHandler(kccTrigDiagnoseThreadSafe, KUITrigDiagnoseThreadSafe);
  KUISetHandler(kccPeerResourcesQuery, KUIPeerResourcesQueryThreadSafe);
  KUISetService(kcsShowEstimatedStartTime, KUIShowEstStartTime);
  KUISetHandler(kccCredCtl, KUICredCtl);
}
