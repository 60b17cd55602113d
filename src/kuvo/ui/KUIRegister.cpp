// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUIDir.h"
#include "KUIHandler.h"
#include "KUIJobSetAttr.h"

void KUIRegister()
{
  kuidir_t D{};
  D.JobSetAttr = __KUIJobSetAttr;
  KUIDirSet(&D);
}
