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

// The event calendar is still to come: no scheduled event is known.
int KSysGetNextEvent(long *ETime)
{
  if (ETime != nullptr)
    *ETime = 0;
  return FAILURE;
}

// Threaded resource-manager queries are still to come: there is nothing to start.
int KRMGetData(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}

// Threaded resource-manager queries are still to come: none is running.
kbool_t KRMThreadedQueriesAreDone() { return TRUE; }

int KUUIDFromName(const char *Name, char *HomeDir, char *EMsg)
{
  // The credential layer's lookup (with its UID<number> names) is still to come; a plain
  // reentrant lookup by name.
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (HomeDir != nullptr)
    HomeDir[0] = '\0';
  if (Name == nullptr || Name[0] == '\0' || !strcmp(Name, "[NONE]") || !strcmp(Name, "[ALL]") ||
      !strcmp(Name, "ALL")) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "user name '%s' is invalid", (Name != nullptr) ? Name : "");
    return -1;
  }

  std::vector<char> Buf(16384);
  passwd Pw;
  passwd *Found = nullptr;
  int RC;
  while ((RC = getpwnam_r(Name, &Pw, Buf.data(), Buf.size(), &Found)) == ERANGE &&
         Buf.size() < 1024 * 1024)
    Buf.resize(Buf.size() * 2);
  if (RC != 0 || Found == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot lookup user '%s' - errno=%d %s", Name, RC, strerror(RC));
    return -1;
  }
  if (HomeDir != nullptr && Pw.pw_dir != nullptr)
    KUStrCpy(HomeDir, Pw.pw_dir, KMAX_LINE);
  return static_cast<int>(Pw.pw_uid);
}
