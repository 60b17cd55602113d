// The credential and balance refreshes from the accounting manager (see include/KAMState.h).
#include "KAMState.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <strings.h>
#include <vector>

#include "KAMInvoke.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

#define KAM_AUTH_HINT "cannot authenticate request - check authentication key in kuvo-private.cfg"

// The failure text of a query in KAM.MB (a refused stamp as the key hint).
static void __AMRNote(const char *EMsg, KS3CodeDecadeEnum S3C)
{
  const bool Auth = (S3C == ks3cAuthentication || strcasestr(EMsg, "timestamp") != nullptr);
  if (EMsg[0] == '\0' && !Auth)
    return;
  KMBAdd(&KAM.MB, Auth ? KAM_AUTH_HINT : EMsg, nullptr, kmbtNONE, 0, 0, nullptr);
}

// Common checks of both refreshes; -1 to go on, else the result.
static int __AMRCheck(char *EMsg)
{
  if (KSched.Mode != ksmNormal)
    return SUCCESS;
  if (KAM.State != krmsActive) {
    KUStrCpy(EMsg, "Accounting Manager is not active", KMAX_LINE);
    return FAILURE;
  }
  return -1;
}

// Parses Data into *E; FAILURE with the catalogued event and EMsg appended.
static int __AMRParse(const std::string &Data, kxml_t **E, char *EMsg)
{
  char XMsg[KMAX_LINE] = "";
  if (KXMLFromString(E, Data.c_str(), nullptr, XMsg) == SUCCESS)
    return SUCCESS;
  KLOGEVENT(KWM_UNABLE_TO_PARSE_XML, Data.c_str(), XMsg);
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "Unable to parse XML (%.400s): %.400s", Data.c_str(), XMsg);
  KUStrAppendStatic(EMsg, Text, '\n', KMAX_LINE);
  return FAILURE;
}

// The text of child Name of Row; null when it is missing.
static const char *__AMRText(const kxml_t *Row, const char *Name)
{
  kxml_t *C = nullptr;
  if (KXMLGetChild(Row, Name, nullptr, &C) == FAILURE || C == nullptr)
    return nullptr;
  return (C->Val != nullptr) ? C->Val : "";
}

int KAMUpdateCredentials(char *EMsg)
{
  char LMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LMsg;
  EMsg[0] = '\0';
  KLOG(3, fAM, klTRACE1, "%s(%p)\n", __func__, static_cast<void *>(EMsg));
  if (KAM.CreateCred != TRUE) {
    KUStrCpy(EMsg, "Create Credentials is not enabled", KMAX_LINE);
    return SUCCESS;
  }
  if (const int RC = __AMRCheck(EMsg); RC != -1)
    return RC;

  KAMRequest Req("Query", "");
  Req.addObject("Account", "");
  Req.addObject("User", "");
  Req.addObject("AccountUser", "");
  Req.addCondition("Name", "Account", "", "", "", "Account", "AccountUser");
  Req.addCondition("Name", "Name", "", "", "", "User", "AccountUser");
  Req.addSelection("Name", "", "Account", "Account");
  Req.addSelection("Name", "", "User", "User");
  Req.addSelection("DefaultAccount", "", "User", "");
  std::string Data;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  if (KAMInvokeRequest(nullptr, kxoAcct, kamactQuery, Req, true, Data, EMsg, &S3C) ==
      FAILURE) {
    KLOG(3, fAM, klTRACE1, "KAM account query command failed (%s)\n", EMsg);
    __AMRNote(EMsg, S3C);
    return FAILURE;
  }
  KLOG(3, fAM, klTRACE1, "Account query response '%s'\n", Data.empty() ? "NULL" : Data.c_str());
  if (Data.empty())
    return SUCCESS;
  kxml_t *E = nullptr;
  if (__AMRParse(Data, &E, EMsg) == FAILURE)
    return FAILURE;
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *Row = E->C[I];
    const char *Acct = __AMRText(Row, "Account");
    const char *User = __AMRText(Row, "User");
    const char *Def = __AMRText(Row, "DefaultAccount");
    if (Acct == nullptr || Acct[0] == '\0' || User == nullptr || User[0] == '\0' || Def == nullptr)
      continue;
    kgcred_t *U = nullptr;
    kgcred_t *A = nullptr;
    if (KUserAdd(User, &U) == FAILURE || U == nullptr || KAcctAdd(Acct, &A) == FAILURE ||
        A == nullptr)
      continue;
    kln_t *L = nullptr;
    KULLAdd(&U->F.AAL, A->Name, A, &L, nullptr);
    if (Def[0] != '\0' && strcmp(Def, Acct) == 0)
      U->F.ADef = A;
  }
  KXMLDestroyE(&E);
  return SUCCESS;
}

namespace {
struct fundAccountPool {
  long fund;
  std::string account;
  double available;
};
} // namespace

// A decimal number of a reply; false for text that is not one whole finite number.
static bool __AMRNumber(const char *T, double *V)
{
  if (T == nullptr || T[0] == '\0')
    return false;
  char *End = nullptr;
  errno = 0;
  *V = strtod(T, &End);
  return End != T && *End == '\0' && errno != ERANGE && std::isfinite(*V);
}

int KAMUpdateAccountBalanceCache(char *EMsg)
{
  char LMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LMsg;
  EMsg[0] = '\0';
  KLOG(3, fAM, klTRACE1, "%s(%p)\n", __func__, static_cast<void *>(EMsg));
  if (KAM.Mode != kammFastAllocation) {
    KUStrCpy(EMsg, "Accounting Mode is not fast-allocation", KMAX_LINE);
    return SUCCESS;
  }
  if (const int RC = __AMRCheck(EMsg); RC != -1)
    return RC;

  KAMRequest Req("Query", "");
  Req.addObject("Fund", "");
  Req.addObject("Constraint", "");
  Req.addObject("Allocation", "");
  Req.addCondition("Id", "Fund", "", "", "", "Fund", "Constraint");
  Req.addCondition("Id", "Fund", "", "", "", "Fund", "Allocation");
  Req.addCondition("Active", "True", "", "", "", "Allocation", "");
  Req.addSelection("Id", "GroupBy", "Fund", "");
  Req.addSelection("Name", "GroupBy", "Constraint", "");
  Req.addSelection("Value", "GroupBy", "Constraint", "");
  Req.addSelection("Amount", "Sum", "Allocation", "");
  Req.addSelection("CreditLimit", "Sum", "Allocation", "");
  std::string Data;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  if (KAMInvokeRequest(nullptr, kxoAcct, kamactQuery, Req, true, Data, EMsg, &S3C) ==
      FAILURE) {
    KLOG(3, fAM, klTRACE1, "KAM balance query command failed (%s)\n", EMsg);
    __AMRNote(EMsg, S3C);
    return FAILURE;
  }
  KLOG(3, fAM, klTRACE1, "Balance query response '%s'\n", Data.empty() ? "NULL" : Data.c_str());
  KAM.AccountBalanceCache.clear();
  if (Data.empty())
    return SUCCESS;
  kxml_t *E = nullptr;
  if (__AMRParse(Data, &E, EMsg) == FAILURE)
    return FAILURE;
  std::vector<fundAccountPool> Pools;
  std::set<long> Excluded;
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *Row = E->C[I];
    const char *Id = __AMRText(Row, "Id"), *Name = __AMRText(Row, "Name"),
               *Value = __AMRText(Row, "Value");
    double Amount = 0.0, Credit = 0.0, FundId = 0.0;
    if (Name == nullptr || Name[0] == '\0' || Value == nullptr || Value[0] == '\0' ||
        !__AMRNumber(Id, &FundId) || !__AMRNumber(__AMRText(Row, "Amount"), &Amount) ||
        !__AMRNumber(__AMRText(Row, "CreditLimit"), &Credit))
      continue;
    char *End = nullptr;
    const long Fund = strtol(Id, &End, 10);
    if (End == Id || *End != '\0')
      continue;
    if (strcmp(Name, "Account") != 0)
      Excluded.insert(Fund);
    else
      Pools.push_back({Fund, Value, Amount + Credit});
  }
  for (long F : Excluded) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text),
             "Warning: Fund %ld is not being considered for charging because it has a "
             "non-account constraint.",
             F);
    KLOG(7, fAM, klTRACE3, "%s\n", Text);
    KMBAdd(&KAM.MB, Text, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  for (const fundAccountPool &P : Pools) {
    if (Excluded.count(P.fund) != 0)
      continue;
    KAM.AccountBalanceCache[P.account] += P.available;
  }
  KXMLDestroyE(&E);
  return SUCCESS;
}
