// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobSubmit.h"
#include "KUIJobSubmitPending.h"
#include "KUIJobSubmitThreadSafe.h"

void KUIRegister()
{
  kuidir_t D{};
  D.JobSubmit = KUIJobSubmit;
  D.JobCancelFromQueue = KUIJobCancelFromQueue;
  KUIDirSet(&D);
  KUISetHandler(kccJobSubmitThreadSafe, KUIJobSubmitThreadSafe);
  KUISetHandler(kccJobCancelThreadSafe, KUIJobCancelThreadSafe);
}
