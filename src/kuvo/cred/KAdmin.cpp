// Administrator levels from ADMINCFG lines.
#include "KAdmin.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "KCfg.h"
#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedLock.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Turns ADMINCFG lines into the administrator records of KSched.Admin and the per-command access
// levels in KUI. KAdminLoadConfig picks the record for a line, KAdminProcessConfig applies its
// attributes from left to right, and user and group lists both end in KAdminProcessConfigUserList,
// which also gives the named users their role. A record's level is its position in KSched.Admin,
// so a record held elsewhere gets no service access and no role. Changes to a user list are made
// under KSchedAdminLock, which callers must not already hold. KAdminAttr is searched by position,
// so its order must match the kadma constants.
const char *KAdminAttr[] = {"[NONE]",   "CANCELJOBS", "ENABLEPROXY", "INDEX",
                            "NAME",     "SERVICES",   "USERS",       "GROUPS", nullptr};

namespace {

const char *const KListDelims = ", \t";

// The level index of record A within KSched.Admin; 0 for a record outside it.
int __Level(const kadmin_t *A)
{
  for (int L = 1; L < KMAX_ADMINROLE; L++) {
    if (&KSched.Admin[L] == A)
      return L;
  }
  return 0;
}

// The list is packed: the first empty name ends it, so the count is also the next free slot. A
// full list gives KMAX_ADMINUSERS.
int __CountUsers(const kadmin_t *A)
{
  int N = 0;
  while (N < KMAX_ADMINUSERS && A->UName[N][0] != '\0')
    N++;
  return N;
}

// Applies a SERVICES value with operator Cmp (kcmpSet for "=").
void __SetServices(int Level, const char *Value, bool Plain)
{
  // __Level gives 0 for a record outside the table, and AdminAccess is indexed by the level.
  if (Level < 1 || Level > 5)
    return;
  std::string Copy(Value);
  std::vector<std::string> Items;
  char *Save = nullptr;
  for (char *T = strtok_r(Copy.data(), KListDelims, &Save); T != nullptr;
       T = strtok_r(nullptr, KListDelims, &Save)) {
    std::string S(T);
    // The part from the first "." or ":" is dropped, so "showbf:x" counts as "showbf".
    S = S.substr(0, S.find_first_of(".:"));
    if (S == "kdiag")
      S = "diagnose";
    Items.push_back(S);
  }
  // ALL grants the whole KUI table from slot 1 and returns before the reset below, even with "=".
  if (!Items.empty() && Items[0] == "ALL") {
    for (int I = 1; KUI[I].SName != nullptr; I++)
      KUI[I].AdminAccess[Level] = 1;
    return;
  }
  // Only "=" starts afresh; other operators leave earlier grants in place. The two kept commands
  // get 2 instead of 0, so even "=NONE" leaves them nonzero, and KAdminAToString still lists them.
  if (Plain) {
    for (int I = 1; KUI[I].SName != nullptr; I++) {
      const bool Kept = !strcmp(KUI[I].SName, "showbf") || !strcmp(KUI[I].SName, "checkjob");
      KUI[I].AdminAccess[Level] = Kept ? 2 : 0;
    }
  }
  if (!Items.empty() && Items[0] == "NONE")
    return;
  for (const std::string &S : Items) {
    for (int I = 1; KUI[I].SName != nullptr; I++) {
      if (strcasecmp(KUI[I].SName, S.c_str()) == 0)
        KUI[I].AdminAccess[Level] = 1;
    }
  }
}

// The member list of the OS group GName (the group name itself first when a user of that
// name has it as primary group), bounded at 1024 bytes. Not reentrant: enumerates the group
// database on the main thread.
std::string __GroupMembers(const char *GName)
{
  std::string Out;
  auto Append = [&Out](const char *Name) {
    size_t Need = strlen(Name) + (Out.empty() ? 0 : 1);
    // The total stays below KMAX_LINE, which leaves room for a terminator. A name that does not
    // fit is left out whole, and a shorter one after it may still go in.
    if (Out.size() + Need >= KMAX_LINE)
      return;
    if (!Out.empty())
      Out += ",";
    Out += Name;
  };
  setgrent();
  for (group *G = getgrent(); G != nullptr; G = getgrent()) {
    if (strcmp(G->gr_name, GName) != 0)
      continue;
    passwd Pw;
    passwd *Found = nullptr;
    std::vector<char> Buf(16384);
    // A user's primary group is normally not repeated in gr_mem, so the user named like the group
    // is looked up separately. getpwnam_r returns 0 with Found null when there is no such user,
    // hence both tests.
    if (getpwnam_r(GName, &Pw, Buf.data(), Buf.size(), &Found) == 0 && Found != nullptr &&
        Pw.pw_gid == G->gr_gid)
      Append(GName);
    for (char **M = G->gr_mem; M != nullptr && *M != nullptr; M++)
      Append(*M);
  }
  endgrent();
  return Out;
}

} // namespace

int KAdminLoadConfig(const char *Buf)
{
  const char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return SUCCESS;
  std::string Copy(Text);
  char *Cur = nullptr;
  for (;;) {
    char IName[KMAX_NAME] = "";
    char Value[KMAX_LINE] = "";
    // Cur carries the position from one ADMINCFG line to the next, and the loop ends when no
    // further line is found.
    if (KCfgGetSVal(Copy.data(), &Cur, "ADMINCFG", IName, nullptr, Value, sizeof(Value), 0,
                    nullptr) == FAILURE)
      break;
    // A line without an index means level 1. Index "3" gives '3' - '0' = 3, while "0", "6" and
    // "12" are skipped.
    int Level = 1;
    if (IName[0] != '\0') {
      if (KUStrIsDigit(IName) == FALSE || strlen(IName) > 1)
        continue;
      Level = IName[0] - '0';
      if (Level < 1 || Level > 5)
        continue;
    }
    KAdminProcessConfig(&KSched.Admin[Level], Value);
  }
  return SUCCESS;
}

int KAdminProcessConfig(kadmin_t *A, const char *Value)
{
  if (A == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  const int Level = __Level(A);
  std::string Copy(Value);
  char *Save = nullptr;
  // Blanks part the attributes, so the names in a list value have to be joined by commas:
  // "USERS=u1,u2 NAME=ops" is two tokens.
  for (char *Tok = strtok_r(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    int Cmp = 0;
    char Val[KMAX_LINE] = "";
    // Index 0 is the "[NONE]" placeholder and is refused like an unknown key. The rest of the line
    // still applies.
    if (KUGetPair(Tok, KAdminAttr, &AIndex, nullptr, TRUE, &Cmp, Val, sizeof(Val)) == FAILURE ||
        AIndex <= 0) {
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "admin", A->Name);
      continue;
    }
    switch (AIndex) {
    case kadmaCancelJobs:
      A->AllowCancelJobs = (KUBoolFromString(Val, FALSE) == TRUE);
      break;
    case kadmaEnableProxy:
      A->EnableProxy = (KUBoolFromString(Val, FALSE) == TRUE);
      break;
    case kadmaName:
      KUStrCpy(A->Name, Val, KMAX_NAME);
      break;
    case kadmaServiceList:
      __SetServices(Level, Val, Cmp == 0);
      break;
    case kadmaUserList:
      if (Level == 1 && KSched.Iteration < 1) {
        // At start-up the configured users replace the built-in list; names put on level 1
        // earlier in the load stay, behind them, and "root" only when listed.
        std::vector<std::string> Saved;
        {
          // The inner block releases the lock before KAdminProcessConfigUserList runs, because
          // that method takes the same lock and a std::shared_mutex must not be locked twice by
          // one thread.
          std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
          for (int I = 0; I < KMAX_ADMINUSERS && A->UName[I][0] != '\0'; I++)
            Saved.emplace_back(A->UName[I]);
          for (auto &N : A->UName)
            N[0] = '\0';
        }
        KAdminProcessConfigUserList(A, Val);
        std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
        for (const std::string &S : Saved) {
          if (strncasecmp(S.c_str(), "root", 4) == 0)
            continue;
          // Counted again on each pass, since the pass before may have filled a slot.
          int N = __CountUsers(A);
          bool Present = false;
          for (int I = 0; I < N; I++)
            Present = Present || strcasecmp(A->UName[I], S.c_str()) == 0;
          if (!Present && N < KMAX_ADMINUSERS)
            KUStrCpy(A->UName[N], S.c_str(), KMAX_NAME);
        }
      } else {
        KAdminProcessConfigUserList(A, Val);
      }
      break;
    case kadmaGroupList: {
      std::string GCopy(Val);
      char *GSave = nullptr;
      for (char *G = strtok_r(GCopy.data(), KListDelims, &GSave); G != nullptr;
           G = strtok_r(nullptr, KListDelims, &GSave)) {
        // Membership is read once and stored as plain names, so a later change to the OS group has
        // no effect until the configuration is processed again.
        std::string Members = __GroupMembers(G);
        if (!Members.empty())
          KAdminProcessConfigUserList(A, Members.c_str());
      }
    } break;
    case kadmaIndex:
    default:
      KLOGEVENT(KWM_UNKNOWN_ADMINCFG_PARAMETER, Tok);
      break;
    }
  }
  return SUCCESS;
}

int KAdminProcessConfigUserList(kadmin_t *A, const char *List)
{
  if (A == nullptr || List == nullptr)
    return FAILURE;
  const int Level = __Level(A);
  // A list that is already full is a FAILURE. One that fills up during the loop keeps the names
  // that fitted and returns SUCCESS.
  if (__CountUsers(A) >= KMAX_ADMINUSERS) {
    KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, "admin users", KMAX_ADMINUSERS);
    return FAILURE;
  }
  std::string Copy(List);
  char *Save = nullptr;
  for (char *Name = strtok_r(Copy.data(), KListDelims, &Save); Name != nullptr;
       Name = strtok_r(nullptr, KListDelims, &Save)) {
    int N = __CountUsers(A);
    bool Present = false;
    for (int I = 0; I < N; I++)
      Present = Present || strcmp(A->UName[I], Name) == 0;
    if (Present)
      continue;
    // An entry starting with "PEER:", in upper or lower case, is stored in the list but gets no
    // user record and no role.
    if (strncasecmp(Name, "PEER:", 5) != 0) {
      kgcred_t *U = nullptr;
      // Level 1 gives kcalAdmin1 and level 3 gives kcalAdmin1 + 2, so the role constants must stay
      // consecutive.
      if (KUserAdd(Name, &U) == SUCCESS && Level >= 1)
        U->Role = static_cast<KRoleEnum>(kcalAdmin1 + Level - 1);
    }
    {
      std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
      KUStrCpy(A->UName[N], Name, KMAX_NAME);
      A->UName[N + 1][0] = '\0';
    }
    if (N + 1 >= KMAX_ADMINUSERS) {
      KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, "admin users", KMAX_ADMINUSERS);
      break;
    }
  }
  return SUCCESS;
}

// String must have room for KMAX_LINE bytes. An attribute without a case here gives an empty text
// and SUCCESS.
int KAdminAToString(const kadmin_t *A, KAdminAttrEnum Attr, char *String)
{
  if (String != nullptr)
    String[0] = '\0';
  if (A == nullptr || String == nullptr)
    return FAILURE;
  std::string Out;
  const int Level = __Level(A);
  switch (Attr) {
  case kadmaIndex:
    Out = std::to_string(A->Index);
    break;
  case kadmaName:
    Out = A->Name;
    break;
  case kadmaServiceList:
    for (int I = 1; Level > 0 && KUI[I].SName != nullptr; I++) {
      if (KUI[I].AdminAccess[Level] == 0)
        continue;
      if (!Out.empty())
        Out += ",";
      Out += KUI[I].SName;
    }
    break;
  case kadmaUserList:
    for (int I = 0; I < KMAX_ADMINUSERS && A->UName[I][0] != '\0'; I++) {
      if (!Out.empty())
        Out += ",";
      Out += A->UName[I];
    }
    break;
  default:
    break;
  }
  KUStrCpy(String, Out.c_str(), KMAX_LINE);
  return SUCCESS;
}
