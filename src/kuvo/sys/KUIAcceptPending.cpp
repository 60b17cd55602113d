// Stand-ins for functions of neighbouring units (see include/KUIAcceptPending.h). Each
// comment says what is still to come.
#include "KUIAcceptPending.h"

#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KUStr.h"

// Threaded resource-manager queries are still to come: there is nothing to start.
int KRMGetData(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}

// Threaded resource-manager queries are still to come: none is running.
kbool_t KRMThreadedQueriesAreDone() { return TRUE; }

