// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobCtl.h"

void KUIRegister()
{
  KUISetHandler(kccJobCtl, KUIJobCtl);
  KUISetHandler(kccSubmit, KUIJobCtl);
  kuidir_t D{};
  KUIDirSet(&D);
}
