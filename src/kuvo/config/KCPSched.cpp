// The scheduler's checkpoint record "sched" and its reader.
#include "KCPSched.h"

#include <cstring>
#include <string>

#include "KLog.h"
#include "KSchedDir.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const KSchedAttrEnum CPAttrs[] = {
    ksaCPVersion,          ksaEventCounter,       ksaMessage,     ksaRsvCounter,
    ksaRsvGroupCounter,    ksaTrigCounter,        ksaLastCPTime,  ksaLastTransCommitted,
    ksaLocalQueueIsActive, ksaTransCounter,       ksaRestartState, ksaStateMAdmin,
    ksaStateMTime};

const KSchedAttrEnum DisplayAttrs[] = {
    ksaCPVersion,        ksaIterationCount, ksaLastCPTime,   ksaLastTransCommitted,
    ksaLocalQueueIsActive, ksaMessage,      ksaRsvCounter,   ksaRsvGroupCounter,
    ksaTrigCounter,      ksaTransCounter};

// One "admin" child per administrator role with a name: its name and member users. The
// role's services are not written.
void __AddAdminRoles(const ksched_t *S, kxml_t *E)
{
  for (int R = 1; R <= 5 && R < KMAX_ADMINROLE; R++) {
    const kadmin_t *A = &S->Admin[R];
    std::string Users;
    for (int U = 0; U < KMAX_ADMINUSERS && A->UName[U][0] != '\0'; U++) {
      if (!Users.empty())
        Users += ',';
      Users += A->UName[U];
    }
    if (A->Name[0] == '\0' && Users.empty())
      continue;
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "admin") == FAILURE)
      continue;
    KXMLSetAttr(C, "NAME", A->Name, kdfString);
    KXMLSetAttr(C, "USERS", Users.c_str(), kdfString);
    if (KXMLAddE(E, C) == FAILURE)
      KXMLDestroyE(&C);
  }
}

} // namespace

int KSchedToString(const ksched_t *S, KFormatModeEnum Format, bool IsCP, std::string &Buf)
{
  if (S == nullptr)
    return 0;

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoSched]) == FAILURE)
    return 0;

  const KSchedAttrEnum *List = IsCP ? CPAttrs : DisplayAttrs;
  size_t Count = IsCP ? sizeof(CPAttrs) / sizeof(CPAttrs[0])
                      : sizeof(DisplayAttrs) / sizeof(DisplayAttrs[0]);
  std::string Val;
  for (size_t I = 0; I < Count; I++) {
    if (IsCP && List[I] == ksaRestartState) {
      // The state a restart resumes (-s): the live one, so that a checkpoint written while
      // the server runs holds what an administrator last set even when the server is then
      // killed; the shutdown stamps the state it ends from into RestartState.
      const KSchedStateEnum R = (S->State == kssmShutdown) ? S->RestartState : S->State;
      if (R >= kssmNONE && R < kssmLAST)
        KXMLSetAttr(E, KSchedAttr[ksaRestartState], KSchedState[R], kdfString);
      continue;
    }
    KSchedDirAToString(S, List[I], Val, Format);
    if (!Val.empty())
      KXMLSetAttr(E, KSchedAttr[List[I]], Val.c_str(), kdfString);
  }
  if (!IsCP)
    __AddAdminRoles(S, E);

  int RC = KXMLToKString(E, Buf, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return RC;
}

int KSchedFromString(const ksched_t *S, const char *Buf)
{
  KLOG(3, fCKPT, klTRACE1, "%s(S,%s)\n", "KSchedFromString", (Buf != nullptr) ? Buf : "NULL");
  if (S == nullptr || Buf == nullptr)
    return 0;

  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, Buf) == FAILURE || E == nullptr)
    return 0;

  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    if (Name == nullptr)
      continue;
    int AIndex = KUGetIndex(Name, KSchedAttr, FALSE, 0);
    if (AIndex <= 0)
      continue;
    const char *Value = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    KSchedDirSetAttr(&KSched, static_cast<KSchedAttrEnum>(AIndex),
                  reinterpret_cast<void **>(const_cast<char *>(Value)), kdfString, kSet);
  }
  KXMLDestroyE(&E);
  return 1;
}
