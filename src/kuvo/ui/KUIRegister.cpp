// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUICheckJob.h"
#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobSetAttr.h"
#include "KUIJobCtl.h"
#include "KUIJobSubmit.h"
#include "KUIJobSubmitPending.h"
#include "KUIJobSubmitThreadSafe.h"
#include "KUIJobDiagnoseThreadSafe.h"
#include "KUIQueueShow.h"
#include "KUIQueueShowPending.h"
#include "KUIShowQueueThreadSafe.h"

void KUIRegister()
{
  KUISetHandler(kccJobCtl, KUIJobCtl);
  KUISetHandler(kccSubmit, KUIJobCtl);
  kuidir_t D{};
  D.JobSetAttr = __KUIJobSetAttr;
  D.CheckJob = KUICheckJob;
  KUIDirSet(&D);
  KUISetHandler(kccCheckJob, KUICheckJobWrapper);
  D.JobSubmit = KUIJobSubmit;
  D.JobCancelFromQueue = KUIJobCancelFromQueue;
  KUIDirSet(&D);
  KUISetHandler(kccJobSubmitThreadSafe, KUIJobSubmitThreadSafe);
  KUISetHandler(kccJobCancelThreadSafe, KUIJobCancelThreadSafe);
  D.RefreshShowqState = KUIShowqStateRefresh;
  KUIDirSet(&D);

  KUISetHandler(kccShow, KUIShow);
  KUISetHandler(kccShowThreadSafe, KUIShowQueueThreadSafe);
  KUISetHandler(kccJobDiagnoseThreadSafe, KUIJobDiagnoseThreadSafe);
}
