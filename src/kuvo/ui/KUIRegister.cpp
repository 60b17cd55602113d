// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobDiagnoseThreadSafe.h"
#include "KUIQueueShow.h"
#include "KUIQueueShowPending.h"
#include "KUIShowQueueThreadSafe.h"

void KUIRegister()
{
  kuidir_t D{};
  D.RefreshShowqState = KUIShowqStateRefresh;
  KUIDirSet(&D);

  KUISetHandler(kccShow, KUIShow);
  KUISetHandler(kccShowThreadSafe, KUIShowQueueThreadSafe);
  KUISetHandler(kccJobDiagnoseThreadSafe, KUIJobDiagnoseThreadSafe);
}
