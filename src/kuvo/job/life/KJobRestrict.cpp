// Restricted job attributes at submission (include/KJobRestrict.h).
#include "KJobRestrict.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KJobArray.h"
#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobSetAttr.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KMB.h"
#include "KSysAuth.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUVar.h"
#include "kuvo-global.h"

#define KJR_TRIG_BUF 65536     // bytes a trigger text may take once variables are substituted
#define KJR_MB_LIFETIME 86400  // seconds the QoS refusals stay on the job
#define KJR_NEVER 2140000000L  // expiry of a message that stays

static void __KJRNote(kjob_t *J, const char *Text, KMBTypeEnum Type, long Expire)
{
  KMBAdd(&J->MessageBuffer, Text, nullptr, Type, Expire, 0, nullptr);
}

static void __KJRCreateEvent(kjob_t *J)
{
  KTrigDirReportEvent(J, J->Name, kxoJob, ktetCreate, static_cast<unsigned long>(J->CTime), FALSE);
}

// The variables of J and, for a job of a group whose own job exists, of that job too.
static void __KJRVarTables(kjob_t *J, khash_t **HT)
{
  int N = 0;
  HT[N++] = &J->Variables;
  kjob_t *G = nullptr;
  if (J->JGroup != nullptr && J->JGroup->Name[0] != '\0' &&
      KJobFind(J->JGroup->Name, &G, kjsmExtended) == SUCCESS && G != nullptr && G != J)
    HT[N++] = &G->Variables;
  HT[N] = nullptr;
}

// Marks the triggers NT that a submission added to J as its user's (unless that user is an
// administrator of one of the two highest levels) and refuses the submission when one of them
// asks for what the user could not do by command: the trigger is taken out of J and EMsg says
// which and why.
static int __KJRTriggerRights(kjob_t *J, karray_t *NT, int Index, char *EMsg)
{
  kbitmap_t Auth;
  const bool Admin = J->Credential.U != nullptr &&
                     KSysGetAuth(J->Credential.U->Name, kcsKSchedCtl, &Auth) == SUCCESS &&
                     bmisset(&Auth, kcalGranted) == TRUE;
  for (int N = 0; N < NT->NumItems; N++) {
    ktrig_t *T = KTListGet(NT, N);
    if (T == nullptr)
      continue;
    if (!Admin)
      T->Origin = ktoUser;
    // The owner only for the check: the triggers are linked to J once all are taken, and a
    // refused one must not reach back to a job the refusal then discards.
    void *Loaded = T->O;
    T->O = J;
    char Why[1024] = "";
    const int RC = KTrigDirUserMayAct(T, Why);
    T->O = Loaded;
    if (RC == SUCCESS)
      continue;
    for (int K = 0; J->Triggers != nullptr && K < J->Triggers->NumItems; K++)
      if (KTListGet(J->Triggers, K) == T)
        reinterpret_cast<ktrig_t **>(J->Triggers->Array)[K] = nullptr;
    KTrigDirRemove(T, nullptr, FALSE);
    return KUEMsgFail(EMsg, "trigger %d of job %s refused: %s", Index + 1, J->Name, Why);
  }
  return SUCCESS;
}

static int __KJRTriggers(kjob_t *J, kjtx_t *TX, char *EMsg)
{
  if (bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE || TX->SpecTrig[0] == nullptr)
    return SUCCESS;
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || bmisset(&Q->Flags, kqfTrigger) == FALSE) {
    __KJRNote(J, "trigger specified but not allowed by QOS", kmbtOther,
              KSched.Time + KJR_MB_LIFETIME);
    for (int I = 0; I < KMAX_SPECTRIG; I++)
      KUFree(&TX->SpecTrig[I]);
    return SUCCESS;
  }
  khash_t *HT[3];
  __KJRVarTables(J, HT);
  std::unique_ptr<char[]> Buf(new char[KJR_TRIG_BUF]);
  for (int I = 0; I < KMAX_SPECTRIG && TX->SpecTrig[I] != nullptr; I++) {
    // A cut trigger text would load and run a different action than the one asked for.
    if (KUInsertVarList(TX->SpecTrig[I], nullptr, HT, nullptr, Buf.get(), KJR_TRIG_BUF, FALSE,
                        TRUE) == FAILURE)
      return KUEMsgFail(EMsg, "trigger %d of job %s is longer than %d bytes once its "
                        "variables are substituted", I + 1, J->Name, KJR_TRIG_BUF - 1);
    karray_t NT{};
    if (KTrigDirLoadString(&J->Triggers, Buf.get(), true, false, kxoJob, J->Name, &NT, EMsg) ==
        FAILURE) {
      KUArrayListFree(&NT);
      return FAILURE;
    }
    const int RC = __KJRTriggerRights(J, &NT, I, EMsg);
    KUArrayListFree(&NT);
    if (RC == FAILURE)
      return FAILURE;
    KUFree(&TX->SpecTrig[I]);
  }
  const char *User = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  if (J->Triggers != nullptr) {
    ktrig_t **T = static_cast<ktrig_t **>(static_cast<void *>(J->Triggers->Array));
    for (int I = 0; I < J->Triggers->NumItems; I++) {
      if (T[I] == nullptr || KTrigIsValid(T[I]) == FALSE)
        continue;
      if (T[I]->O == nullptr && T[I]->OType == kxoJob)
        T[I]->O = J;
      KTrigDirInitialize(T[I], TRUE);
      KUStrDup(&T[I]->UserName, User);
      bmset(&T[I]->SFlags, ktfUser);
    }
  }
  if (KSched.ForceTrigJobsIdle == TRUE)
    bmset(&J->IFlags, kjifWaitForTrigLaunch);
  __KJRCreateEvent(J);
  return SUCCESS;
}

static void __KJRMinPreempt(kjob_t *J, kjtx_t *TX)
{
  if (TX->SpecMinPreemptTime == nullptr)
    return;
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && bmisset(&Q->Flags, kqfPreemptCfg) == TRUE)
    KJobSetAttr(J, kjaMinPreemptTime, reinterpret_cast<void **>(TX->SpecMinPreemptTime),
                kdfString, kSet);
  else
    __KJRNote(J, "minpreempttime specified but not allowed by QOS", kmbtOther,
              KSched.Time + KJR_MB_LIFETIME);
  KUFree(&TX->SpecMinPreemptTime);
}

static int __KJRTemplates(kjob_t *J, char *EMsg)
{
  kjtx_t *TX = J->TemplateExtensions;
  if (TX->SpecTemplates == nullptr || TX->SpecTemplates[0] == '\0' ||
      bmisset(&J->Flags, kjfTemplatesApplied) == TRUE)
    return SUCCESS;
  const bool Staging = KJobIsDataStagingComputeJob(J);
  std::string List = TX->SpecTemplates;
  size_t At = 0;
  if (List[0] == '^') {
    bmset(&J->IFlags, kjifNoTemplates);
    At = 1;
  }
  while (At < List.size()) {
    size_t End = List.find_first_of(":,", At);
    if (End == std::string::npos)
      End = List.size();
    const std::string Name = List.substr(At, End - At);
    At = End + 1;
    if (Name.empty())
      continue;
    kjob_t *TJ = nullptr;
    if (KTJobFind(Name.c_str(), &TJ) == SUCCESS && TJ != nullptr &&
        TJ->TemplateExtensions != nullptr &&
        bmisset(&TJ->TemplateExtensions->TemplateFlags, ktjfSelect) == TRUE) {
      if (KJobApplySetTemplate(J, TJ, EMsg) == FAILURE)
        return FAILURE;
    } else if (Staging) {
      return KUEMsgFail(EMsg, "invalid data staging template supplied: '%s'", Name.c_str());
    } else {
      const std::string W = "WARNING:  cannot apply template '" + Name + "'";
      __KJRNote(J, W.c_str(), kmbtNONE, KJR_NEVER);
    }
    // The set template may have made the extensions anew.
    TX = J->TemplateExtensions;
    if (TX->ReqSetTemplates == nullptr)
      TX->ReqSetTemplates = new std::string;
    if (!TX->ReqSetTemplates->empty())
      *TX->ReqSetTemplates += ",";
    *TX->ReqSetTemplates += Name;
  }
  bmset(&J->Flags, kjfTemplatesApplied);
  bmset(&J->SysFlags, kjfTemplatesApplied);
  KUFree(&J->TemplateExtensions->SpecTemplates);
  return SUCCESS;
}

// The array record of J's array description, made once (not for a job loaded from its
// record: its members are loaded from theirs, and the master's record is rebuilt then).
static int __KJRArray(kjob_t *J, kjtx_t *TX, char *EMsg)
{
  if (TX->SpecArray == nullptr || TX->SpecArray[0] == '\0' || J->Array != nullptr ||
      bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE)
    return SUCCESS;
  return KJobArrayFromSpec(TX->SpecArray, &J->Array, EMsg);
}

int KJobProcessRestrictedAttrs(kjob_t *J, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  const bool HasTriggers = J->Triggers != nullptr && J->Triggers->NumItems > 0;
  kjtx_t *TX = J->TemplateExtensions;
  if (HasTriggers)
    __KJRCreateEvent(J);
  if (KJobTX(J) == nullptr) {
    if (!HasTriggers && KJobIsDataStagingComputeJob(J))
      return KUEMsgFail(EMsg, "no template for data staging supplied");
    return SUCCESS;
  }
  // Empty extensions a template left (no record) ask for nothing here, but the job is
  // checked as one with a record.
  if (TX != nullptr) {
    if (__KJRTriggers(J, TX, EMsg) == FAILURE)
      return FAILURE;
    __KJRMinPreempt(J, TX);
    if (__KJRTemplates(J, EMsg) == FAILURE)
      return FAILURE;
  }
  if (J->WCLimit == KJR_NEVER && bmisset(&KSched.Flags, kschedfAllowInfWallTimeJobs) == FALSE)
    return KUEMsgFail(EMsg, "infinite walltime jobs not allowed\n");
  TX = J->TemplateExtensions; // a set template may have made it
  return (TX != nullptr) ? __KJRArray(J, TX, EMsg) : SUCCESS;
}

bool KJobIsDataStagingComputeJob(const kjob_t *J)
{
  if (J == nullptr)
    return false;
  for (KJobAttrEnum A : {kjaStageIn, kjaStageOut}) {
    std::vector<std::string> Items;
    if (KJobGetDynamicAttr(&J->DynAttrs, A, &Items, kdfStringArray) == SUCCESS)
      return true;
  }
  return false;
}
