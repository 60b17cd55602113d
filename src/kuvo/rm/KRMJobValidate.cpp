// Job validation by the resource manager's external command.
#include "KRMJobValidate.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobAttrText.h"
#include "KJobClass.h"
#include "KJobDefaults.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNat.h"
#include "KNodeFeature.h"
#include "KQOS.h"
#include "KReqAttr.h"
#include "KRMJob.h"
#include "KSNL.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KWikiAVP.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Asks a resource manager's external command whether a job is acceptable and applies the job
// changes it answers with. KRMJobValidate turns the job into one line of NAME=value items, passes
// it to the command through a replaceable call table, and then reads either a rejection text or a
// list of attributes. A rejection may name a job-control action for the caller. An acceptance is
// split into items that are applied in turn, some through the resource manager and some on the job
// record alone. The call table is shared by all validations in the process, so replacements must
// be in place before a validation runs.
#define KRMJV_MAX_REQUEST 65536 // characters of one request line

static const krmjobvalidatecalls_t __KRMJVDefaults = {KNatDoCommand, KRMJobModify};
static krmjobvalidatecalls_t __KRMJVCalls = __KRMJVDefaults;

void KRMJobValidateSetCalls(const krmjobvalidatecalls_t *C)
{
  // Resetting first means a null C restores both calls, and a null member selects the default
  // rather than an earlier replacement.
  __KRMJVCalls = __KRMJVDefaults;
  if (C == nullptr)
    return;
  if (C->DoCommand != nullptr)
    __KRMJVCalls.DoCommand = C->DoCommand;
  if (C->JobModify != nullptr)
    __KRMJVCalls.JobModify = C->JobModify;
}

// TRUE when byte C could end an item of the request line, start a new one or be read as
// quoting or packing by the command.
static bool __KRMJVUnsafe(unsigned char C)
{
  // C is unsigned so that bytes from 0x80 up compare as large values. A zero byte is caught by the
  // first test, before strchr could match its own terminator.
  return C <= ' ' || C >= 0x7f || strchr("=;\"'\\<>#", C) != nullptr;
}

// Value as sent: unchanged when every byte is safe, else packed with "=" and single quotes
// escaped as well (the usual unpacking restores every escaped byte).
static std::string __KRMJVValue(const char *V)
{
  bool Safe = true;
  for (const unsigned char *S = reinterpret_cast<const unsigned char *>(V); *S != '\0'; S++)
    if (__KRMJVUnsafe(*S)) {
      Safe = false;
      break;
    }
  if (Safe)
    return V;
  std::string Packed;
  KUKStringPack(V, Packed);
  std::string Out;
  Out.reserve(Packed.size());
  for (char C : Packed) {
    // Items are split at "=", so one left in the packed text is written as the three characters
    // \3d.
    if (C == '=')
      Out += "\\3d";
    else if (C == '\'')
      Out += "\\27";
    else
      Out += C;
  }
  return Out;
}

static void __KRMJVItem(std::string &Line, const char *Name, const char *Value)
{
  // Name is written unescaped and must be a plain word. The closing space separates this item from
  // the next.
  Line += Name;
  Line += '=';
  Line += __KRMJVValue(Value);
  Line += ' ';
}

// Attributes the job lacks are left out, except the user, which is sent with an empty value. A
// null job gives an empty line.
std::string KRMJobValidateRequest(const kjob_t *J)
{
  std::string Line;
  if (J == nullptr)
    return Line;
  const kcred_t &Cr = J->Credential;
  __KRMJVItem(Line, KWikiJobAttr[kwjaUName], (Cr.U != nullptr) ? Cr.U->Name : "");
  if (J->EUser != nullptr && J->EUser[0] != '\0')
    __KRMJVItem(Line, "EUSER", J->EUser);
  if (Cr.G != nullptr)
    __KRMJVItem(Line, KWikiJobAttr[kwjaGName], Cr.G->Name);
  // A limit of 0 counts as unset. Digits need no escaping, so the number is appended directly.
  if (J->SpecWCLimit[0] != 0) {
    Line += KWikiJobAttr[kwjaWCLimit];
    Line += '=' + std::to_string(J->SpecWCLimit[0]) + ' ';
  }
  if (Cr.C != nullptr)
    __KRMJVItem(Line, KWikiJobAttr[kwjaRClass], Cr.C->Name);
  if (J->QOSRequested != nullptr)
    __KRMJVItem(Line, KWikiJobAttr[kwjaQOS], J->QOSRequested->Name);
  if (J->Env.Cmd != nullptr) {
    // The first word of the command, without trailing white space.
    std::string Exec(J->Env.Cmd);
    const size_t Start = Exec.find_first_not_of(" \t\n");
    // A blank command has no start position, and substr would throw on it, so it becomes empty and
    // no item is sent. "  /bin/app -v" starts at 2 and ends up as "/bin/app".
    Exec = (Start == std::string::npos) ? "" : Exec.substr(Start);
    Exec = Exec.substr(0, Exec.find_first_of(" \t\n"));
    if (!Exec.empty())
      __KRMJVItem(Line, KWikiJobAttr[kwjaExec], Exec.c_str());
  }
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && !bmisclear(&RQ->ReqFBM)) {
    std::string Features;
    KNodeFeaturesToString(',', &RQ->ReqFBM, Features);
    if (!Features.empty())
      __KRMJVItem(Line, KWikiJobAttr[kwjaRFeatures], Features.c_str());
  }
  std::string Vars;
  if (KJobAToString(J, kjaVariables, Vars) == SUCCESS && !Vars.empty())
    __KRMJVItem(Line, KWikiJobAttr[kwjaVariables], Vars.c_str());
  if (RQ != nullptr) {
    bool First = true;
    // The index must stay within both the name table and the configured limit, so the smaller one
    // bounds the loop. Entry 0 is skipped.
    const int Max = (KGRes.Size < KSched.M[kxoxGRes]) ? KGRes.Size : KSched.M[kxoxGRes];
    for (int I = 1; I < Max; I++) {
      const int Count = KSNLGetIndexCount(&RQ->DRes.GenericRes, I);
      if (Count == 0 || KGRes.Name == nullptr || KGRes.Name[I][0] == '\0')
        continue;
      // The prefix is written once, before the first resource with a nonzero count and a name.
      // Counts of 2 for "gpu" and 1 for "lic" give GRES=gpu:2,lic:1.
      Line += First ? "GRES=" : ",";
      Line += __KRMJVValue(KGRes.Name[I]) + ":" + std::to_string(Count);
      First = false;
    }
  }
  if (Line.size() > KRMJV_MAX_REQUEST)
    Line.resize(KRMJV_MAX_REQUEST);
  return Line;
}

static void __KRMJVFail(char *EMsg, const char *Text)
{
  // A non-null EMsg must have room for KMAX_LINE characters.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// The job-control command named by the word after "ACTION=" in Text; kjcmNONE when none.
static KJobCtlCmdEnum __KRMJVAction(const char *Text)
{
  // The marker is case-sensitive and its first occurrence counts, while the word after it is
  // compared in any case. "denied ACTION=hold now" looks up "hold".
  const char *A = strstr(Text, "ACTION=");
  if (A == nullptr)
    return kjcmNONE;
  A += strlen("ACTION=");
  const std::string Word(A, strcspn(A, " \n\t"));
  for (int I = 1; I < kjcmLAST; I++)
    if (strcasecmp(Word.c_str(), KJobCtlCmds[I]) == 0)
      return static_cast<KJobCtlCmdEnum>(I);
  return kjcmNONE;
}

// Applies one answer of the validation command to J; FAILURE with EMsg set when it cannot.
static int __KRMJVApply(kjob_t *J, KWJobAttrEnum A, const char *V, char *EMsg)
{
  char Msg[KMAX_LINE] = "";
  int SC = 0;
  switch (A) {
  case kwjaWCLimit:
    // The change goes through the resource manager. Its detailed reason is logged, and the caller
    // gets a short fixed text.
    if (__KRMJVCalls.JobModify(J, "Resource_List", "walltime", V, kSet,
                               "walltime modified by jobvalidate interface", Msg,
                               &SC) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "walltime", J->Name, Msg);
      __KRMJVFail(EMsg, "cannot modify walltime");
      return FAILURE;
    }
    return SUCCESS;
  case kwjaAccount: {
    // An unchanged account needs no request to the resource manager and does not set the lock
    // flag.
    if (J->Credential.A != nullptr && strcmp(J->Credential.A->Name, V) == 0)
      return SUCCESS;
    kgcred_t *Acct = nullptr;
    if (__KRMJVCalls.JobModify(J, "Account_Name", nullptr, V, kSet,
                               "account modified by jobvalidate interface", Msg,
                               &SC) == FAILURE) {
      KLOGEVENT(KWM_JOB_INVALID_ACCOUNT, J->Name, V, Msg);
      __KRMJVFail(EMsg, "cannot set account");
      return FAILURE;
    }
    // Reached only once the resource manager has accepted the account, so a refusal leaves the
    // local credential untouched.
    if (KAcctAdd(V, &Acct) == FAILURE || Acct == nullptr) {
      KLOGEVENT(KWM_JOB_INVALID_ACCOUNT, J->Name, V, "cannot add account");
      __KRMJVFail(EMsg, "cannot set account");
      return FAILURE;
    }
    J->Credential.A = Acct;
    bmset(&J->IFlags, kjifAccountLocked);
    return SUCCESS;
  }
  case kwjaRFeatures:
    if (J->Req[0] != nullptr)
      KReqSetAttr(J, J->Req[0], krqaReqNodeFeature, (void **)V, kdfString, kSet);
    return SUCCESS;
  case kwjaRClass: {
    // As with the account, naming the current class changes nothing and sets no lock flag.
    if (J->Credential.C != nullptr && strcmp(J->Credential.C->Name, V) == 0)
      return SUCCESS;
    kclass_t *C = nullptr;
    if (KClassFind(V, &C) == FAILURE || C == nullptr) {
      KLOGEVENT(KWM_CANNOT_SET_JOB_CLASS, J->Name, V, "invalid class");
      __KRMJVFail(EMsg, "cannot locate class");
      return FAILURE;
    }
    if (KJobSetClass(J, C, FALSE, Msg) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_SET_JOB_CLASS, J->Name, V, Msg);
      __KRMJVFail(EMsg, "cannot set class");
      return FAILURE;
    }
    bmset(&J->IFlags, kjifClassLocked);
    return SUCCESS;
  }
  case kwjaQOS: {
    J->QOSRequested = nullptr;
    kqos_t *Q = nullptr;
    if (KQOSFind(V, &Q) == FAILURE || Q == nullptr || KJobSetQOS(J, Q) == FAILURE) {
      KLOGEVENT(KWM_JOB_INVALID_QOS, J->Name, V);
      __KRMJVFail(EMsg, "cannot locate qos");
      return FAILURE;
    }
    bmset(&J->IFlags, kjifQOSLocked);
    return SUCCESS;
  }
  case kwjaVariables:
    // kAdd is used here, where the features above use kSet.
    KJobSetAttr(J, kjaVariables, (void **)V, kdfString, kAdd);
    return SUCCESS;
  default:
    return SUCCESS; // other names are not acted on
  }
}

// The attribute named Name exactly (any case); kwjaNONE when none.
static KWJobAttrEnum __KRMJVAttr(const std::string &Name)
{
  // The whole name must match, so a longer or shorter name is unknown and its item is skipped.
  for (int I = 1; I < kwjaLAST; I++)
    if (strcasecmp(Name.c_str(), KWikiJobAttr[I]) == 0)
      return static_cast<KWJobAttrEnum>(I);
  return kwjaNONE;
}

// EMsg, FailureAction and SC may each be null; the others are reset before any check, so early
// returns leave them defined. A manager without a validation URL accepts every job.
int KRMJobValidate(kjob_t *J, krm_t *R, char *EMsg, KJobCtlCmdEnum *FailureAction,
                   KStatusCodeEnum *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,EMsg,FailureAction,SC)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (FailureAction != nullptr)
    *FailureAction = kjcmNONE;
  if (J == nullptr)
    return FAILURE;
  if (R == nullptr || R->FuncURL[krmXJobValidate].empty())
    return SUCCESS;

  std::string Line = KRMJobValidateRequest(J);
  std::string Response;
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum RunSC = kscNoError;
  // The command call receives R->ND itself, so the type is saved here and put back afterwards
  // whatever the result.
  const KRMSubTypeEnum NatType = R->ND.NatType;
  const int Rc = __KRMJVCalls.DoCommand(
      &R->ND, Line.data(), krmXJobValidate,
      static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmXJobValidate]), TRUE,
      R->ND.Host[krmXJobValidate].c_str(), R->ND.Path[krmXJobValidate].c_str(), Response, Msg,
      &RunSC);
  R->ND.NatType = NatType;
  if (SC != nullptr)
    *SC = RunSC;
  // Msg serves twice: it is searched for an action word and also copied whole to the caller as the
  // reason.
  if (Rc == FAILURE) {
    if (FailureAction != nullptr)
      *FailureAction = __KRMJVAction(Msg);
    __KRMJVFail(EMsg, Msg);
    KLOG(3, fRM, klINFO, "job '%s' rejected by validation command of RM %s - '%s'\n", J->Name,
         R->Name, Msg);
    return FAILURE;
  }

  // Line breaks become spaces so that an answer spread over several lines is converted as one
  // list.
  for (char &C : Response)
    if (C == '\n')
      C = ' ';
  std::string Wiki;
  KWikiFromAVP(nullptr, Response.c_str(), Wiki);
  size_t Pos = 0;
  // Items end at ";" or at the end of the text. "A=1;B=2;" yields "A=1" and "B=2", then Pos
  // reaches 8, the length, and the loop stops.
  while (Pos < Wiki.size()) {
    size_t End = Wiki.find(';', Pos);
    if (End == std::string::npos)
      End = Wiki.size();
    const std::string Item = Wiki.substr(Pos, End - Pos);
    Pos = End + 1;
    const size_t Eq = Item.find('=');
    if (Eq == std::string::npos)
      continue;
    const KWJobAttrEnum A = __KRMJVAttr(Item.substr(0, Eq));
    if (A == kwjaNONE)
      continue;
    // Only the first "=" separates name from value, so a value may contain more of them or be
    // empty.
    std::string Value = Item.substr(Eq + 1);
    // A value the command quoted is used without its quotes.
    if (Value.size() >= 2 && (Value[0] == '"' || Value[0] == '\'') && Value.back() == Value[0])
      Value = Value.substr(1, Value.size() - 2);
    // The first item that fails ends the loop. Items applied before it stay applied, and
    // FailureAction remains kjcmNONE.
    if (__KRMJVApply(J, A, Value.c_str(), EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}
