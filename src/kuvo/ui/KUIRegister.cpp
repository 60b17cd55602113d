// Registration of the job- and object-command library with the lower libraries.
#include "KUIRegister.h"

#include "KUIDir.h"
#include "KUIHandler.h"

void KUIRegister()
{
  kuidir_t D{};
  KUIDirSet(&D);
}
