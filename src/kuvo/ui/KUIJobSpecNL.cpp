// The feasible nodes of a job specification (KUIJobSpecGetNL, include/KUICheckJob.h). The
// specification comes from a client, so it is evaluated as a query: only Wiki attributes that
// create nothing are accepted, and every name it gives must already exist.
#include "KUICheckJob.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobCL.h"
#include "KJobEnv.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KWikiJob.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Splits Text on any byte of Delims and tests every non-empty piece with Exists.
template <typename F> bool KUIJSAllExist(const char *Text, const char *Delims, F Exists)
{
  std::string Tok;
  for (const char *P = Text;; P++) {
    if (*P == '\0' || strchr(Delims, *P) != nullptr) {
      if (!Tok.empty() && !Exists(Tok.c_str()))
        return false;
      Tok.clear();
      if (*P == '\0')
        return true;
    } else {
      Tok += *P;
    }
  }
}

bool KUIJSFeatureExists(const char *Name)
{
  return KNodeFeatureGetIndex(Name, kVerify) > 0;
}

// Whether one KEY=VALUE attribute may be loaded on a query path: plain numbers and policies
// pass; names must exist; anything else (which could add credentials, resources, features or
// nodes, or run triggers) is refused.
bool KUIJSAttrAllowed(const std::string &Key, const char *V)
{
  static const char *const Plain[] = {
    "WCLIMIT", "TASKS", "NODES", "RMEM", "RAMEM", "RMEMCMP", "RAMEMCMP", "DMEM", "RDISK",
    "RDISKCMP", "DDISK", "RSWAP", "RASWAP", "RSWAPCMP", "RASWAPCMP", "DSWAP", "CPROCS",
    "CPROCSCMP", "DPROCS", "TASKPERNODE", "NODEALLOCATIONPOLICY", nullptr};
  for (int I = 0; Plain[I] != nullptr; I++)
    if (strcasecmp(Key.c_str(), Plain[I]) == 0)
      return true;
  const char *K = Key.c_str();
  if (strcasecmp(K, "UNAME") == 0)
    return KUserFind(V, nullptr) == SUCCESS;
  if (strcasecmp(K, "GNAME") == 0)
    return KGroupFind(V, nullptr) == SUCCESS;
  if (strcasecmp(K, "ACCOUNT") == 0)
    return KAcctFind(V, nullptr) == SUCCESS;
  if (strcasecmp(K, "RCLASS") == 0)
    return KClassFind(V, nullptr) == SUCCESS;
  if (strcasecmp(K, "QOS") == 0)
    return KQOSFind(V, nullptr) == SUCCESS;
  if (strcasecmp(K, "ROPSYS") == 0)
    return strcmp(V, "NONE") == 0 || KUMAGetIndex(keOpsys, V, kVerify) > 0;
  if (strcasecmp(K, "RARCH") == 0)
    return strcmp(V, "NONE") == 0 || KUMAGetIndex(keArch, V, kVerify) > 0;
  if (strcasecmp(K, "RFEATURES") == 0 || strcasecmp(K, "XFEATURES") == 0)
    return KUIJSAllExist(V, ":,|&![] ", KUIJSFeatureExists);
  if (strcasecmp(K, "PARTITIONMASK") == 0)
    return KUIJSAllExist(V, ":,[] ", [](const char *N) { return KParFind(N, nullptr) == SUCCESS; });
  return false;
}

// Tests every attribute of a Wiki job record (KEY=VALUE items split on ";" and line feeds
// outside double quotes). FAILURE at the first attribute that may not be loaded.
int KUIJSCheckWiki(const char *AList)
{
  std::string Item;
  bool Quoted = false;
  for (const char *P = AList;; P++) {
    bool End = *P == '\0' || (!Quoted && (*P == ';' || *P == '\n'));
    if (!End) {
      if (*P == '"')
        Quoted = !Quoted;
      Item += *P;
      continue;
    }
    size_t B = Item.find_first_not_of(" \t");
    if (B != std::string::npos) {
      Item = Item.substr(B);
      size_t Eq = Item.find('=');
      if (Eq == std::string::npos)
        return FAILURE;
      std::string Value = Item.substr(Eq + 1);
      if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
        Value = Value.substr(1, Value.size() - 2);
      if (!KUIJSAttrAllowed(Item.substr(0, Eq), Value.c_str()))
        return FAILURE;
    }
    Item.clear();
    if (*P == '\0')
      return SUCCESS;
  }
}

} // namespace

int KUIJobSpecGetNL(const char *JobSpec, kgcred_t *U, kpar_t *P, knl_t *NL)
{
  if (JobSpec == nullptr || NL == nullptr)
    return FAILURE;
  bool Wiki = strncasecmp(JobSpec, "wiki:", 5) == 0;
  if (Wiki && KUIJSCheckWiki(JobSpec + 5) == FAILURE)
    return FAILURE;

  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE)
    return FAILURE;
  bmset(&J->IFlags, kjifIsTemplate);
  J->Credential.U = U;
  KJobBuildCL(J);

  int RC = SUCCESS;
  if (Wiki && KWikiJobLoad("select_template", JobSpec + 5, J, J->Req[0], nullptr, nullptr, nullptr) == FAILURE)
    RC = FAILURE;
  if (RC == SUCCESS && (J->Req[0] == nullptr ||
                        KReqGetFNL(J, J->Req[0], P, nullptr, NL, nullptr, nullptr, 2140000000L, nullptr,
                                   nullptr) == FAILURE))
    RC = FAILURE;
  if (RC == SUCCESS && J->NodePriority != nullptr)
    KNLSort(NL, J, KSched.Time, knalMachinePrio, nullptr, false);
  KJobFreeTemp(&J);
  return RC;
}
