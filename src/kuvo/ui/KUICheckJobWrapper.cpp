// The checkjob request (KUICheckJobWrapper) and the feasible nodes of a job specification
// (KUIJobSpecGetNL), include/KUICheckJob.h.
#include "KUICheckJob.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "KCred.h"
#include "KJob.h"
#include "KJobCL.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KLogArg.h"
#include "KMessages.h"
#include "KNode.h"
#include "KQOS.h"
#include "KReqConst.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUIJobXML.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the Where clauses and the flags of one request ask for.
struct KUICJWReq {
  std::vector<std::string> Names; // job names in request order
  KPolicyTypeEnum PLevel = kptHard;
  std::string RsvList, QOSList, NodeName;
  kbitmap_t IgnBM, Flags;
};

// A policy level by its name, any case; an unknown name is the soft level.
KPolicyTypeEnum KUICJWPolicy(const char *Name)
{
  for (int I = 0; I < kptModeLAST; I++)
    if (strcasecmp(Name, KPolicyMode[I]) == 0)
      return static_cast<KPolicyTypeEnum>(I);
  return kptSoft;
}

// The first comma-separated name of List that Exists does not find; "" when all exist.
template <typename F> std::string KUICJWMissing(const std::string &List, F Exists)
{
  if (List.empty() || List == "[NONE]")
    return "";
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    std::string Name = List.substr(Pos, End - Pos);
    if (!Name.empty() && !Exists(Name.c_str()))
      return Name;
    Pos = End + 1;
  }
  return "";
}

// Reads the reject reasons of Text into BM; FAILURE at an unknown or missing name.
int KUICJWIgnList(const char *Text, kbitmap_t *BM)
{
  std::string Tok;
  int Count = 0;
  bool Bad = false;
  auto Flush = [&]() {
    if (Tok.empty())
      return;
    int Found = 0;
    for (int I = 1; I < karLAST && KAllocRejType[I] != nullptr; I++)
      if (strcasecmp(Tok.c_str(), KAllocRejType[I]) == 0)
        Found = I;
    if (Found == 0)
      Bad = true;
    else
      bmset(BM, Found);
    Count++;
    Tok.clear();
  };
  for (const char *P = Text; *P != '\0'; P++) {
    if (strchr(" \t\n,:|", *P) != nullptr)
      Flush();
    else
      Tok += *P;
  }
  Flush();
  return (Bad || Count == 0) ? FAILURE : SUCCESS;
}

// Fails the request with Msg as the reply.
int KUICJWFail(ksocket_t *S, const std::string &Msg)
{
  KUISAddData(S, Msg.c_str());
  return FAILURE;
}

// Reads the Where clauses and the flags; FAILURE (replied) at the first bad clause.
int KUICJWRead(ksocket_t *S, KUICJWReq &R)
{
  const kxml_t *RE = S->RDE;
  // Values are taken whole from the element: a long job name or list is never cut.
  char Name[64];
  int Tok = -1;
  kxml_t *C = nullptr;
  while (KS3GetWhere(RE, &C, &Tok, Name, sizeof(Name), nullptr, 0) == SUCCESS) {
    std::string ValueText = (C != nullptr && C->Val != nullptr) ? C->Val : "";
    const char *Value = ValueText.c_str();
    if (strcmp(Name, "JobID") == 0) {
      R.Names.push_back(Value);
    } else if (strcmp(Name, KJobAttr[kjaEnv]) == 0) {
      R.PLevel = KUICJWPolicy(Value);
    } else if (strcmp(Name, KJobAttr[kjaRsvAccess]) == 0) {
      R.RsvList = Value;
      std::string Bad = KUICJWMissing(R.RsvList, [](const char *N) { return KRsvFind(N, nullptr) == SUCCESS; });
      if (!Bad.empty())
        return KUICJWFail(S, "ERROR:  invalid reservation specified: " + Bad + "\n");
    } else if (strcmp(Name, KJobAttr[kjaQOSReq]) == 0) {
      R.QOSList = Value;
      std::string Bad = KUICJWMissing(R.QOSList, [](const char *N) { return KQOSFind(N, nullptr) == SUCCESS; });
      if (!Bad.empty())
        return KUICJWFail(S, "ERROR:  invalid qos specified: " + Bad + "\n");
    } else if (strcmp(Name, KJobAttr[kjaReqHostList]) == 0) {
      knode_t *N = nullptr;
      if (KNodeFind(Value, &N) == FAILURE)
        return KUICJWFail(S, std::string("ERROR:  invalid node specified: ") + Value + "\n");
      R.NodeName = N->Name;
    } else if (strcmp(Name, "ignlist") == 0) {
      if (KUICJWIgnList(Value, &R.IgnBM) == FAILURE) {
        std::string Valid;
        for (int I = 1; I < karLAST && KAllocRejType[I] != nullptr; I++)
          Valid += (I > 1 ? "," : "") + std::string(KAllocRejType[I]);
        return KUICJWFail(S, "ERROR:  cannot process ignlist, use one or more of the following: '" + Valid + "'\n");
      }
    }
  }
  if (R.Names.empty())
    return KUICJWFail(S, "ERROR:  no jobs specified\n");
  std::string Flags;
  if (KXMLGetAttrKString(RE, "flags", nullptr, Flags) == SUCCESS && !Flags.empty())
    bmfromstring(Flags.c_str(), KClientMode, &R.Flags, nullptr);
  return SUCCESS;
}

bool KUICJWHasPrefix(const std::string &S, const char *P)
{
  return strncasecmp(S.c_str(), P, strlen(P)) == 0;
}

// The job a name of the request stands for, by its form; null when none.
kjob_t *KUICJWLookup(const std::string &Name)
{
  kjob_t *J = nullptr;
  if (KUICJWHasPrefix(Name, "template:")) {
    KTJobFind(Name.c_str() + 9, &J);
  } else if (KUICJWHasPrefix(Name, "jobname:")) {
    KJobFind(Name.c_str() + 8, &J, kjsmJobName);
  } else if (KUICJWHasPrefix(Name, "exact:")) {
    const char *ID = Name.c_str() + 6;
    if (KJobFindHTLookup(ID, &J, FALSE) == FAILURE && KJobCFind(ID, &J, kjsmBasic) == FAILURE)
      KTJobFind(ID, &J);
  } else if (KJobFind(Name.c_str(), &J, kjsmExtended) == FAILURE &&
             KJobCFind(Name.c_str(), &J, kjsmBasic) == FAILURE) {
    KTJobFind(Name.c_str(), &J);
  }
  return J;
}

bool KUICJWIsSubJob(const kjob_t *J)
{
  return bmisset(&J->Flags, kjfArrayJob) && !bmisset(&J->Flags, kjfArrayMaster);
}

// Whether Auth (user record U) may see J: the authorisation check, else its own job, a job
// without user, or a job of an account or class Auth manages.
bool KUICJWMaySee(kjob_t *J, const char *Auth, kgcred_t *U, bool *Checked, bool *IsAdmin)
{
  kbool_t Admin = FALSE;
  *Checked = false;
  if (KUICheckAuthorization(U, nullptr, J, kxoJob, kcsCheckJob, kjcmQuery, &Admin, nullptr, 0) == TRUE) {
    *Checked = true;
    *IsAdmin = Admin == TRUE;
    return true;
  }
  const kcred_t &C = J->Credential;
  if (C.U == nullptr || strcmp(C.U->Name, Auth) == 0)
    return true;
  if (C.A != nullptr && KCredFindManager(Auth, C.A->F.ManagerU, nullptr) == TRUE)
    return true;
  if (C.C != nullptr && KCredFindManager(Auth, C.C->F.ManagerU, nullptr) == TRUE)
    return true;
  return false;
}

} // namespace

int KUICheckJobWrapper(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  (void)AFlags;
  if (S == nullptr || S->RDE == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  KLOG(3, fUI, klTRACE1, "%s(S,%s)\n", __func__, Auth);

  KUICJWReq R;
  if (KUICJWRead(S, R) == FAILURE)
    return FAILURE;

  bool All = R.Names.size() == 1 && strcasecmp(R.Names[0].c_str(), "ALL") == 0;
  std::vector<kjob_t *> Jobs;
  if (!All) {
    for (const std::string &Name : R.Names) {
      kjob_t *J = KUICJWLookup(Name);
      if (J == nullptr) {
        KLOG(3, fUI, klTRACE1, "cannot locate job '%s' in %s()\n", Name.c_str(), __func__);
        return KUICJWFail(S, "ERROR:  invalid job specified: " + Name + "\n");
      }
      Jobs.push_back(J);
    }
  }

  bool XML = bmisset(&R.Flags, kcmXML);
  if (XML && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return KUICJWFail(S, "ERROR:    cannot create response\n");

  bool Many = All || Jobs.size() > 1;
  bool Complete = bmisset(&R.Flags, kcmComplete);
  // The requestor's user record is looked up, never made (a query must not grow the user
  // table); a requestor without one is checked under its name through a scratch record.
  kgcred_t *U = nullptr;
  std::unique_ptr<kgcred_t> Scratch;
  if (KUserFind(Auth, &U) == FAILURE || U == nullptr) {
    Scratch = std::make_unique<kgcred_t>();
    KUStrCpy(Scratch->Name, Auth, sizeof(Scratch->Name));
    U = Scratch.get();
  }
  const char *Rsv = R.RsvList.empty() ? nullptr : R.RsvList.c_str();
  const char *QOS = R.QOSList.empty() ? nullptr : R.QOSList.c_str();
  const char *Node = R.NodeName.empty() ? nullptr : R.NodeName.c_str();
  kbitmap_t *Ign = bmisclear(&R.IgnBM) ? nullptr : &R.IgnBM;

  std::string Text;
  int Reports = 0;
  job_iter It;
  if (All) {
    if (Complete)
      KCJobIterInit(&It);
    else
      KJobIterInit(&It);
  }
  for (size_t Next = 0;;) {
    kjob_t *J = nullptr;
    if (All) {
      int RC = Complete ? KCJobTableIterate(&It, &J) : KJobTableIterate(&It, &J);
      if (RC == FAILURE || J == nullptr)
        break;
      if (KUICJWIsSubJob(J))
        continue;
    } else {
      if (Next >= Jobs.size())
        break;
      J = Jobs[Next++];
    }

    bool Checked = false, IsAdmin = false;
    if (!KUICJWMaySee(J, Auth, U, &Checked, &IsAdmin)) {
      if (Many)
        continue;
      KLOGEVENT(KWM_USER_NOT_AUTHORIZED, Auth, "check the status of this job", KLogExtra(J));
      KStringAppendF(Text, "user %s is not authorized to check status of job '%s'\n", Auth, J->Name);
      return KUICJWFail(S, Text);
    }
    if (Checked && Many && !IsAdmin &&
        (J->Credential.U == nullptr || strcmp(J->Credential.U->Name, Auth) != 0))
      continue;

    if (XML) {
      kxml_t *JE = nullptr;
      if (__KUIJobToXML(J, &R.Flags, &JE) == SUCCESS)
        KXMLAddE(S->SDE, JE);
      if (!Many) {
        KUISAddData(S, "");
        return SUCCESS;
      }
      continue;
    }
    if (Reports++ > 0)
      Text += "\n\n============================\n\n";
    KUICheckJob(J, Text, R.PLevel, Ign, Rsv, QOS, Node, &R.Flags);
    if (bmisset(&J->Flags, kjfArrayMaster) && !All) {
      KUISAddData(S, Text.c_str());
      return SUCCESS;
    }
  }

  if (S->SDE == nullptr || S->SDE->CCount == 0)
    KUISAddData(S, Text.empty() ? "No jobs found" : Text.c_str());
  return SUCCESS;
}
