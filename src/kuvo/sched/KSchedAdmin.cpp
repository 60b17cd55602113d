// Administrator role members, the test-mode journal, configured memory sizes and the virtual
// host address list of the scheduler record.
#include "KSchedAdmin.h"
#include "KCredDir.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCredConst.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedLock.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const int KAddrListStep = 25;    // address list entries allocated at a time
const int KMaxTestOpNodeList = 512; // characters of a start's node list shown in the journal

// The task list of job J's allocation: node names joined by ",", each repeated once per task.
// Empty until jobs carry their allocated node lists.
std::string __JobTaskList(const kjob_t * /* J */)
{
  return std::string();
}

// The configured memory (MB) of node N; -1 until nodes carry their configured resources.
int __NodeCfgMem(const knode_t * /* N */)
{
  return -1;
}

} // namespace

int KSchedAddAdmin(const char *Name, KRoleEnum Role)
{
  if (KUStrIsEmpty(Name) == TRUE || strcasecmp(Name, "PEER:") == 0)
    return FAILURE;
  if (Role < kcalAdmin1 || Role > kcalAdmin5)
    return FAILURE;
  // A name cut to fit could stand for another user: refuse it whole.
  if (strlen(Name) >= KMAX_NAME)
    return FAILURE;

  kadmin_t *A = &KSched.Admin[Role];
  bool Added = false;
  {
    std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
    for (int I = 0; I < KMAX_ADMINUSERS; I++) {
      if (A->UName[I][0] == '\0') {
        KUStrCpy(A->UName[I], Name, KMAX_NAME);
        A->UName[I + 1][0] = '\0';
        Added = true;
        break;
      }
      if (strcmp(A->UName[I], Name) == 0)
        return SUCCESS;
    }
  }
  if (!Added) {
    KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, "admin users", KMAX_ADMINUSERS);
    return FAILURE;
  }
  if (strstr(Name, "PEER:") != nullptr) {
    // The peer's user record carries the role once user records exist.
    kgcred_t *U = nullptr;
    KCredDirUserAdd(Name, &U);
  }
  KLOG(3, fSCHED, klTRACE1, "%s '%s' added\n", KRoleType[Role], Name);
  return SUCCESS;
}

int KSchedTestOpToString(KRMFuncEnum Action, const char *OName, const char *Msg,
                         const char *NodeList, char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  Line[0] = '\0';
  if (OName == nullptr)
    return FAILURE;

  const bool HasMsg = (KUStrIsEmpty(Msg) == FALSE);
  const int Size = KMAX_LINE;

  switch (Action) {
  case krmJobCancel:
    if (HasMsg)
      snprintf(Line, Size, "Command:  terminate job %s (%s)\n", OName, Msg);
    else
      snprintf(Line, Size, "Command:  terminate job %s\n", OName);
    break;

  case krmJobModify:
  case krmJobResume:
  case krmJobSuspend:
  case krmXJobSignal:
    if (HasMsg)
      snprintf(Line, Size, "Command:  %s on job %s (%s)\n", KRMFuncType[Action], OName, Msg);
    else
      snprintf(Line, Size, "Command:  %s on job %s - operation details not available\n",
               KRMFuncType[Action], OName);
    break;

  case krmJobRequeue:
    if (HasMsg)
      snprintf(Line, Size, "Command:  requeue job %s (%s)\n", OName, Msg);
    else
      snprintf(Line, Size, "Command:  requeue job %s\n", OName);
    break;

  case krmJobStart: {
    const char *NL = (NodeList != nullptr) ? NodeList : "";
    if (strlen(NL) > static_cast<std::size_t>(KMaxTestOpNodeList))
      snprintf(Line, Size, "Command:  start job %s on node list %.512s...\n", OName, NL);
    else
      snprintf(Line, Size, "Command:  start job %s on node list %s\n", OName, NL);
  } break;

  case krmNodeModify:
    if (HasMsg)
      snprintf(Line, Size, "Command:  modify node %s (%s)\n", OName, Msg);
    else
      snprintf(Line, Size, "Command:  modify node %s - operation details not available\n",
               OName);
    break;

  default:
    return FAILURE;
  }
  return SUCCESS;
}

int KSchedAddTestOp(KRMFuncEnum Action, void *O, const char *Msg)
{
  if (O == nullptr)
    return FAILURE;

  if (KSched.TestModeBuffer == nullptr) {
    KSched.TestModeBuffer = static_cast<char *>(KUMalloc(KMAX_TESTBUFFER));
    if (KSched.TestModeBuffer == nullptr)
      return FAILURE;
    KSched.TestModeBufferSize = KMAX_TESTBUFFER;
    KUSNInit(&KSched.TBPtr, &KSched.TBSpace, KSched.TestModeBuffer, KSched.TestModeBufferSize);
  }

  const char *OName;
  std::string NodeList;
  if (Action == krmNodeModify) {
    OName = static_cast<const knode_t *>(O)->Name;
  } else {
    const kjob_t *J = static_cast<const kjob_t *>(O);
    OName = J->Name;
    if (Action == krmJobStart)
      NodeList = __JobTaskList(J);
  }

  char Line[KMAX_LINE];
  if (KSchedTestOpToString(Action, OName, Msg, NodeList.c_str(), Line) == SUCCESS)
    KUSNCat(&KSched.TBPtr, &KSched.TBSpace, Line);
  return SUCCESS;
}

int KSchedAddCfgMem(int MemMB)
{
  if (MemMB < 0)
    return SUCCESS; // -1 ends the list; no node has negative memory

  int *C = KSched.CfgMem;
  int End = 0;
  while (End < KMAX_CFGMEM && C[End] != -1)
    End++;

  for (int I = 0; I <= End && I < KMAX_CFGMEM; I++) {
    if (I == End) {
      C[I] = MemMB;
      C[I + 1] = -1;
      break;
    }
    if (C[I] == MemMB)
      break;
    if (C[I] > MemMB) {
      if (End >= KMAX_CFGMEM)
        break; // full: the list keeps its 1024 values
      for (int J = End + 1; J > I; J--)
        C[J] = C[J - 1];
      C[I] = MemMB;
      break;
    }
  }

  if (MemMB > KSched.MaxCfgMem)
    KSched.MaxCfgMem = MemMB;
  return SUCCESS;
}

int KSchedUpdateCfgRes(const knode_t *N)
{
  if (N == nullptr)
    return SUCCESS;
  int Mem = __NodeCfgMem(N);
  if (Mem >= 0)
    KSchedAddCfgMem(Mem);
  return SUCCESS;
}

int KSchedAddToAddressList(const char *HName, const char *Address, kvaddress_t **List,
                           int *ListSize)
{
  if (HName == nullptr || Address == nullptr || List == nullptr || ListSize == nullptr)
    return FAILURE;
  if (HName[0] == '\0')
    return FAILURE; // an empty host name marks a free entry

  if (*List == nullptr) {
    *List = static_cast<kvaddress_t *>(
      kucalloc(__FILE__, __LINE__, KAddrListStep, sizeof(kvaddress_t)));
    if (*List == nullptr)
      return FAILURE;
    *ListSize = KAddrListStep;
  }

  int Size = (*ListSize > 0) ? *ListSize : 0;
  int Free = 0;
  while (Free < Size && (*List)[Free].HName[0] != '\0')
    Free++;

  if (Free == Size) {
    kvaddress_t *Grown = static_cast<kvaddress_t *>(
      kucalloc(__FILE__, __LINE__, Size + KAddrListStep, sizeof(kvaddress_t)));
    if (Grown == nullptr)
      return FAILURE;
    memcpy(Grown, *List, sizeof(kvaddress_t) * static_cast<std::size_t>(Size));
    KUFree(List);
    *List = Grown;
    *ListSize = Size + KAddrListStep;
  }

  kvaddress_t *E = &(*List)[Free];
  KUStrCpy(E->HName, HName, KMAX_NAME);
  KUStrCpy(E->Address, Address, KMAX_NAME);
  E->IsAvail = true;
  return SUCCESS;
}

// TRUE when the list entry Entry names the requestor Name; IsPeer tells a peer requestor
// from a user.
static bool __KSchedAdminEntryMatches(const char *Entry, const char *Name, bool IsPeer)
{
  if (strcasecmp(Entry, "ALL") == 0)
    return true;
  bool EntryIsPeer = (strncasecmp(Entry, "PEER:", 5) == 0);
  if (EntryIsPeer != IsPeer)
    return false;
  if (EntryIsPeer)
    Entry += 5;
  return strcasecmp(Entry, Name) == 0 || strcasecmp(Entry, "ALL") == 0;
}

int KSchedAdminLevels(const char *Auth, kbitmap_t *Levels)
{
  if (Levels != nullptr)
    bmclear(Levels);
  if (Auth == nullptr || Auth[0] == '\0' || Levels == nullptr)
    return FAILURE;

  // The name is compared whole: cut to the length of a list entry, a longer name could
  // pass for the administrator whose name it begins with.
  std::string Copy(Auth);
  bool IsPeer = false;
  std::string::size_type Colon = Copy.find(':');
  std::string Name = Copy.substr(0, Colon);
  if (strcasecmp(Name.c_str(), "PEER") == 0) {
    if (Colon == std::string::npos)
      return FAILURE;
    IsPeer = true;
    // The peer's name ends at a further ":" as a user's does.
    Name = Copy.substr(Colon + 1);
    Name = Name.substr(0, Name.find(':'));
  }
  if (Name.empty())
    return FAILURE;

  std::shared_lock<std::shared_mutex> Lock(KSchedAdminLock());
  for (int L = kcalAdmin1; L <= kcalAdmin4; L++) {
    const kadmin_t *A = &KSched.Admin[L];
    for (int U = 0; U < KMAX_ADMINUSERS && A->UName[U][0] != '\0'; U++) {
      if (__KSchedAdminEntryMatches(A->UName[U], Name.c_str(), IsPeer)) {
        bmset(Levels, L);
        break;
      }
    }
  }
  return SUCCESS;
}
