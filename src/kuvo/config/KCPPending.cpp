// Stand-ins for the entry points of later subsystems that the checkpoint calls.
//
// KCJobFind stays here until the client request library owns it.
#include "KCPPending.h"

#include <cstdio>

#include "KJobDir.h"
#include "KCPSpoolPending.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


int KCJobFind(const char *Name, kjob_t **JP)
{
  return KJobDirCFind(Name, JP, kjsmBasic);
}





