// The job attribute writer: environment, files, resource-manager texts, messages,
// notification, variables, dependencies, job groups and template attributes
// (include/KJobSetAttr.h), and the resource-manager output path.
#include "KJobSetAttr.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KJob.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobReport.h"
#include "KJobTemplate.h"
#include "KJobTemplateMatch.h"
#include "KJobTrans.h"
#include "KJobSetAttrInt.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRM.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUVar.h"
#include "KVar.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __JSAE_RS '\x1e'                 // separates the settings of an environment text
#define __JSAE_MSG_LIFETIME 31536000L    // seconds a message given as text stays: 365 days
#define __JSAE_VAR_PASSUP 2              // variable flag: passed up to the group master job
#define __JSAE_MAX_TFLAGS 1024           // characters of a template flag list read
#define __JSAE_MAX_TSETS 4096            // characters of a template set list read
#define __JSAE_MAX_DEPEND 64             // characters of a dependency type, value or second value
#define __JSAE_MAX_PATH 65536            // bytes of an expanded output path

// -- helpers

static kjtx_t *__JSAETX(kjob_t *J)
{
  return (KJobCheckAllocTX(J) == SUCCESS) ? J->TemplateExtensions : nullptr;
}

// Appends Text to *Dst after a record separator (just Text when *Dst is empty).
static int __JSAEAppend(char **Dst, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return SUCCESS;
  std::string S = (*Dst != nullptr) ? *Dst : "";
  if (!S.empty())
    S += __JSAE_RS;
  S += Text;
  return KUStrDup(Dst, S.c_str());
}

static int __JSAEAppend(kjob_t *J, kjtext_t &Dst, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return SUCCESS;
  std::string S = (Dst != nullptr) ? Dst.c_str() : "";
  if (!S.empty())
    S += __JSAE_RS;
  S += Text;
  return KJobSetText(J, Dst, S.c_str());
}

static void __JSAESplitWords(const char *Text, const char *Delim, size_t Max,
                             std::vector<std::string> &Out)
{
  std::string Copy(Text);
  if (Copy.size() > Max)
    Copy.resize(Max);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), Delim, &Save); W != nullptr; W = strtok_r(nullptr, Delim, &Save))
    Out.emplace_back(W);
}

// The variable names of the environment Env (entries "NAME=value" apart by record separators),
// comma-separated: what the log may say of a job's environment.
static std::string __JSAEEnvNames(const char *Env)
{
  std::string Names;
  if (Env == nullptr)
    return Names;
  const char *P = Env;
  while (*P != '\0') {
    const char RS[2] = {__JSAE_RS, '\0'};
    const size_t Len = strcspn(P, RS);
    const size_t NameLen = std::min(Len, strcspn(P, "="));
    if (NameLen > 0) {
      if (!Names.empty())
        Names += ',';
      Names.append(P, NameLen);
    }
    P += Len;
    if (*P != '\0')
      P++;
  }
  return Names;
}

// -- rows

static int __JSAEEnv(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Mode == kAdd) {
    __JSAEAppend(J, J->Env.BaseEnv, Text);
  } else {
    std::string Unpacked;
    if (Text != nullptr)
      KUStringUnpackToKString(Text, Unpacked);
    for (size_t P = Unpacked.find("~rs;"); P != std::string::npos; P = Unpacked.find("~rs;", P + 1))
      Unpacked.replace(P, 4, 1, __JSAE_RS);
    KJobSetText(J, J->Env.BaseEnv, Unpacked.c_str());
  }
  // The values may be secrets of the job's user: only the names go to the log.
  KLOG(7, fSTRUCT, klTRACE3, "job %s environment set to variables %s using mode %d\n", J->Name,
       __JSAEEnvNames(J->Env.BaseEnv).c_str(), static_cast<int>(Mode));
  bmset(&J->IFlags, kjifEnvSpecified);
  return SUCCESS;
}

static int __JSAERMXString(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Mode != kAdd) {
    KUStrDup(&J->RMXString, Text);
    return SUCCESS;
  }
  if (Text == nullptr)
    return SUCCESS;
  if (J->RMXString == nullptr || J->RMXString[0] == '\0')
    return KUStrDup(&J->RMXString, Text);
  if (strstr(J->RMXString, Text) != nullptr)
    return SUCCESS;
  const std::string S = std::string(J->RMXString) + ";" + Text;
  return KUStrDup(&J->RMXString, S.c_str());
}

static int __JSAEJoin(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return FAILURE;
  if (strcmp(Text, "oe") == 0)
    bmset(&J->SpecFlags, kjfJoinStdErrToStdOut);
  else if (strcmp(Text, "eo") == 0)
    bmset(&J->SpecFlags, kjfJoinStdOutToStdErr);
  else if (strcmp(Text, "n") != 0) {
    KLOG(7, fSTRUCT, klTRACE1,
         "job %s invalid argument \"%s\" specified for joining output files using \"-j\".  See "
         "ksub documentation for \"-j\" flag\n",
         J->Name, Text);
    return FAILURE;
  }
  return SUCCESS;
}

static int __JSAEMessages(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  if (Format == kdfString)
    return KMBAdd(&J->MessageBuffer, reinterpret_cast<const char *>(Value), nullptr, kmbtNONE,
                  KSched.Time + __JSAE_MSG_LIFETIME, 0, nullptr);
  if (Format == kdfOther) {
    const kmb_t *M = reinterpret_cast<const kmb_t *>(Value);
    return KMBAdd(&J->MessageBuffer, M->Data, M->Owner, M->Type, M->ExpireTime, M->Priority,
                  nullptr);
  }
  return SUCCESS;
}

static int __JSAENotification(kjob_t *J, const char *Text)
{
  KUStrDup(&J->SpecNotification, Text);
  J->NotifyBM.clear();
  if (Text == nullptr)
    return SUCCESS;
  std::vector<std::string> Words;
  __JSAESplitWords(Text, ",[] \t\n", std::string::npos, Words);
  for (const std::string &W : Words) {
    const int N = KUGetIndexCI(W.c_str(), KNotifyType, FALSE, kntNONE);
    if (N != kntNONE)
      bmset(&J->NotifyBM, N);
  }
  return SUCCESS;
}

static int __JSAEJobGroupIndex(kjob_t *J, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return SUCCESS;
  int64_t I = 0;
  if (KUParseInt64(Text, 10, -1, INT_MAX, &I, nullptr, nullptr) != kunOK) {
    KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s\n", Text,
         KJobAttr[kjaJobGroupArrayIndex], J->Name);
    return FAILURE;
  }
  if (J->JGroup != nullptr) {
    J->JGroup->ArrayIndex = static_cast<int>(I);
    return SUCCESS;
  }
  return KJGroupInit(J, nullptr, static_cast<int>(I), nullptr);
}

static int __JSAETemplateFlags(kjob_t *J, const char *Text)
{
  kjtx_t *TX = __JSAETX(J);
  if (TX == nullptr)
    return FAILURE;
  const bool HadSelect = bmisset(&TX->TemplateFlags, ktjfSelect) == TRUE;
  TX->TemplateFlags.clear();
  if (Text != nullptr) {
    std::vector<std::string> Words;
    __JSAESplitWords(Text, ",", __JSAE_MAX_TFLAGS, Words);
    for (const std::string &W : Words) {
      const int F = KUGetIndexCI(W.c_str(), KTJobFlags, FALSE, ktjfNONE);
      if (F != ktjfNONE)
        bmset(&TX->TemplateFlags, F);
    }
  }
  if (HadSelect)
    bmset(&TX->TemplateFlags, ktjfSelect);
  return SUCCESS;
}

static int __JSAETemplateSets(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  const char *Text = KJSAText(Value, Format);
  if (Text == nullptr)
    return FAILURE;
  std::vector<std::string> Names;
  __JSAESplitWords(Text, ",", __JSAE_MAX_TSETS, Names);
  for (const std::string &N : Names) {
    kjob_t *TJ = nullptr;
    if (KTJobFind(N.c_str(), &TJ) == SUCCESS && TJ != nullptr)
      KJobAddTemplateSet(J, N.c_str(), TJ);
  }
  return SUCCESS;
}

static int __JSAEWorkloadRMID(kjob_t *J, const char *Text)
{
  kjtx_t *TX = __JSAETX(J);
  if (TX == nullptr)
    return FAILURE;
  KUStrDup(&TX->WorkloadRMID, Text);
  krm_t *R = nullptr;
  TX->WorkloadRM = (Text != nullptr && KRMFind(Text, &R) == SUCCESS) ? R : nullptr;
  return SUCCESS;
}

// One dependency word: at most 64 characters; "NULL" is no value.
static std::string __JSAEDependWord(const char *W)
{
  if (W == nullptr || strcmp(W, "NULL") == 0)
    return "";
  std::string S(W);
  if (S.size() > __JSAE_MAX_DEPEND)
    S.resize(__JSAE_MAX_DEPEND);
  return S;
}

static int __JSAEDepend(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  const char *Text = KJSAText(Value, Format);
  if (Text == nullptr)
    return FAILURE;
  std::vector<std::string> Entries;
  __JSAESplitWords(Text, ",", std::string::npos, Entries);
  for (std::string &E : Entries) {
    std::vector<std::string> W;
    __JSAESplitWords(E.c_str(), " \t\n", std::string::npos, W);
    if (W.empty())
      continue;
    int Type = kdJobCompletion;
    std::string V, SV;
    if (W.size() == 1) {
      V = SV = __JSAEDependWord(W[0].c_str());
    } else {
      const std::string T = W[0].substr(0, __JSAE_MAX_DEPEND);
      if (isdigit(static_cast<unsigned char>(T[0]))) {
        int64_t N = 0;
        Type = (KUParseInt64(T.c_str(), 10, kdNONE, kdLAST - 1, &N, nullptr, nullptr) == kunOK)
                   ? static_cast<int>(N)
                   : kdNONE;
      } else {
        Type = KUGetIndexCI(T.c_str(), KDependType, FALSE, kdNONE);
      }
      V = __JSAEDependWord(W[1].c_str());
      SV = (W.size() > 2) ? __JSAEDependWord(W[2].c_str()) : V;
    }
    KJobSetDependency(J, static_cast<KDependEnum>(Type), V.empty() ? nullptr : V.c_str(),
                      SV.empty() ? nullptr : SV.c_str(), nullptr, false, nullptr);
  }
  return SUCCESS;
}

static int __JSAEImmediateDepend(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::vector<std::string> Entries;
  __JSAESplitWords(Text, ",", std::string::npos, Entries);
  for (const std::string &E : Entries) {
    std::vector<std::string> W;
    __JSAESplitWords(E.c_str(), " \t\n", std::string::npos, W);
    if (W.empty())
      continue;
    std::string Type = "jobcomplete", Target = W[0];
    if (E.find_first_of(" \t\n") != std::string::npos) {
      if (W.size() < 2)
        continue; // a type without a job names nothing
      Type = W[0].substr(0, KMAX_NAME - 1);
      Target = W[1];
    }
    char *T = nullptr;
    if (KUStrDup(&T, Type.c_str()) == FAILURE)
      return FAILURE;
    if (KULLAdd(&J->ImmediateDepend, Target.c_str(), T, nullptr, KUFree) == FAILURE)
      KUFree(&T);
  }
  return SUCCESS;
}

// Stores variable Name=Value (Value null: no value) with the flags in BM united into those the
// variable has, and records the setting.
static int __JSAEPutVar(kjob_t *J, const char *Name, const char *Value, const kbitmap_t *BM)
{
  kbitmap_t Flags;
  void *Old = nullptr;
  KUHTGet(&J->Variables, Name, &Old, &Flags);
  bmor(&Flags, BM);
  if (Value == nullptr) {
    KUHTRemove(&J->Variables, Name, KUFree);
    return KUHTAdd(&J->Variables, Name, nullptr, &Flags, KUFree);
  }
  char *Copy = nullptr;
  if (KUStrDup(&Copy, Value) == FAILURE || Copy == nullptr)
    return FAILURE;
  if (KUHTAdd(&J->Variables, Name, Copy, &Flags, KUFree) == FAILURE) {
    KUFree(&Copy);
    return FAILURE;
  }
  KJobWriteVarStats(J, kSet, Name, Value, nullptr);
  return SUCCESS;
}

// A variable marked for passing up goes to the job's group master job too, but only when that
// job has the same owner: a job never writes into another user's job.
static void __JSAEPassUp(kjob_t *J, const char *Name, const char *Value, const kbitmap_t *BM)
{
  if (J->IsInteractive == TRUE && J->DestinationRM == nullptr)
    return;
  if (J->JGroup == nullptr || J->JGroup->Name[0] == '\0')
    return;
  kjob_t *MJ = nullptr;
  if (KJobFind(J->JGroup->Name, &MJ, kjsmExtended) == FAILURE || MJ == nullptr || MJ == J)
    return;
  if (J->Credential.U == nullptr || MJ->Credential.U != J->Credential.U) {
    KLOG(3, fSTRUCT, klWARNING,
         "variable %s of job %s not passed to job %s (not the same owner)\n", Name, J->Name,
         MJ->Name);
    return;
  }
  __JSAEPutVar(MJ, Name, Value, BM);
  // Set on the job only: the job's parent containers do not receive it.
}

static int __JSAEUnsetVars(kjob_t *J, const char *Text)
{
  if (strcasecmp(Text, "all") == 0) {
    KUHTClear(&J->Variables, TRUE, KUFree);
    KJobWriteVarStats(J, kUnset, "ALL", nullptr, nullptr);
    return SUCCESS;
  }
  std::vector<std::string> Names;
  __JSAESplitWords(Text, ",;", std::string::npos, Names);
  for (const std::string &N : Names) {
    if (KUHTRemove(&J->Variables, N.c_str(), KUFree) == FAILURE) {
      KLOG(7, fSTRUCT, klTRACE1, "cannot remove variable for job %s (variable not found)\n",
           J->Name);
      return FAILURE;
    }
    KJobWriteVarStats(J, kUnset, N.c_str(), nullptr, nullptr);
  }
  return SUCCESS;
}

static int __JSAEVariables(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr)
    return SUCCESS;
  if (Mode == kUnset || Mode == kDecr)
    return __JSAEUnsetVars(J, Text);
  std::vector<std::string> Entries;
  __JSAESplitWords(Text, "+,;", std::string::npos, Entries);
  for (const std::string &E : Entries) {
    const size_t Sep = E.find_first_of("=:");
    const std::string NamePart = E.substr(0, Sep);
    std::vector<std::string> Words;
    __JSAESplitWords(NamePart.c_str(), "^ \t\n", std::string::npos, Words);
    if (Sep == 0 || Words.empty()) {
      KLOGEVENT(KWM_ADD_VARIABLE_TO_JOB_FAILURE, J->Name);
      return FAILURE;
    }
    kbitmap_t BM;
    if (NamePart.find('^') != std::string::npos)
      bmset(&BM, __JSAE_VAR_PASSUP);
    std::string Value = (Sep == std::string::npos) ? "" : E.substr(Sep + 1);
    if (Value.empty()) {
      __JSAEPutVar(J, Words[0].c_str(), nullptr, &BM);
      continue;
    }
    if (Value.compare(0, 2, "$$") == 0) {
      char Buf[KMAX_LINE];
      if (KVariableGetValue(J, Value.c_str(), Buf, sizeof(Buf)) == SUCCESS)
        Value = Buf;
    }
    if (__JSAEPutVar(J, Words[0].c_str(), Value.c_str(), &BM) == FAILURE)
      return FAILURE;
    if (bmisset(&BM, __JSAE_VAR_PASSUP) == TRUE)
      __JSAEPassUp(J, Words[0].c_str(), Value.c_str(), &BM);
  }
  return SUCCESS;
}

// -- the rows of this area

int KJobSetAttrEnv(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                   KObjectSetModeEnum Mode)
{
  const char *Text = KJSAText(Value, Format);
  switch (A) {
  case kjaArgs: KJobSetText(J, J->Env.Args, Text); return SUCCESS;
  case kjaCmdFile:
    if (Text != nullptr) {
      KUStrDup(&J->Env.Cmd, Text);
      J->Env.CmdCopyOwned = false; // no submission of ours wrote this one
    }
    return SUCCESS;
  case kjaSubmitCmdFile:
    if (Text != nullptr)
      KUStrDup(&J->Env.SubmitCmd, Text);
    return SUCCESS;
  case kjaIWD: KJobSetText(J, J->Env.IWD, Text); return SUCCESS;
  case kjaShell:
    if (Text != nullptr)
      KUStrDup(&J->Env.Shell, Text);
    return SUCCESS;
  case kjaUMask: {
    long V = 0;
    const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, kjsatNumber, true, false, &V);
    if (R == kjsanBad || (R == kjsanOK && (V < 0 || V > 07777)))
      return FAILURE;
    if (R == kjsanOK)
      J->Env.UMask = static_cast<int>(V);
    return SUCCESS;
  }
  case kjaStdIn: KJobSetText(J, J->Env.Input, Text); return SUCCESS;
  case kjaStdOut: KJobSetText(J, J->Env.Output, Text); return SUCCESS;
  case kjaStdErr: KJobSetText(J, J->Env.Error, Text); return SUCCESS;
  case kjaOFile:
  case kjaRMOutput: KJobSetText(J, J->Env.RMOutput, Text); return SUCCESS;
  case kjaEFile:
  case kjaRMError: KJobSetText(J, J->Env.RMError, Text); return SUCCESS;
  case kjaEnv: return __JSAEEnv(J, Text, Mode);
  case kjaEnvOverride:
    if (Mode == kAdd)
      return __JSAEAppend(&J->Env.IncrEnv, Text);
    KUStrDup(&J->Env.IncrEnv, Text);
    return SUCCESS;
  case kjaInteractiveScript: KUStrDup(&J->InteractiveScript, Text); return SUCCESS;
  case kjaSubmitHost:
    if (Text != nullptr && J->SubmitHost == nullptr)
      KJobSetText(J, J->SubmitHost, Text);
    return SUCCESS;
  case kjaSubmitString: {
    std::string Script;
    if (Text != nullptr)
      KUStringUnpackToKString(Text, Script);
    KJobSetText(J, J->RMSubmitString, Script.c_str());
    return SUCCESS;
  }
  case kjaRMSubmitFlags: KUStrDup(&J->RMSubmitFlags, Text); return SUCCESS;
  case kjaRMXString: return __JSAERMXString(J, Text, Mode);
  case kjaJoinOutputFiles: return __JSAEJoin(J, Text);

  case kjaMessages: return __JSAEMessages(J, Value, Format);
  case kjaNotification: return __JSAENotification(J, Text);
  case kjaNotificationAddress: KJobSetText(J, J->NotifyAddress, Text); return SUCCESS;
  case kjaJobGroup:
    if (Text == nullptr)
      return SUCCESS;
    KLOG(7, fSTRUCT, klTRACE3, "job '%s' setting JGroup to '%s'\n", J->Name, Text);
    return KJGroupInit(J, Text, (J->JGroup != nullptr) ? J->JGroup->ArrayIndex : -1,
                                nullptr);
  case kjaJobGroupArrayIndex: return __JSAEJobGroupIndex(J, Text);
  case kjaTemplateFailurePolicy: {
    kjtx_t *TX = __JSAETX(J);
    if (TX == nullptr)
      return FAILURE;
    TX->FailurePolicy = static_cast<KJobTemplateFailurePolicyEnum>(
        KUGetIndexCI(Text, KJobTemplateFailurePolicy, FALSE, kjtfpNONE));
    return SUCCESS;
  }
  case kjaTemplateFlags: return __JSAETemplateFlags(J, Text);
  case kjaTemplateSetList: return __JSAETemplateSets(J, Value, Format);
  case kjaTrigNamespace:
    return (Text != nullptr) ? KJobSetDynamicAttr(&J->DynAttrs, kjaTrigNamespace, Text, kdfString) : FAILURE;
  case kjaWorkloadRMID: return __JSAEWorkloadRMID(J, Text);

  case kjaDepend: return __JSAEDepend(J, Value, Format);
  case kjaImmediateDepend: return __JSAEImmediateDepend(J, Text);
  case kjaVariables: return __JSAEVariables(J, Text, Mode);
  default: return KJSA_UNHANDLED;
  }
}

// -- the output path

void KJobGetRMOutputPath(const kjob_t *J, const char *Value, char **RMOutput)
{
  if (RMOutput == nullptr)
    return;
  KUFree(RMOutput);
  if (J == nullptr || Value == nullptr)
    return;
  kln_t *VL = nullptr;
  KJobGetVarList(J, &VL);
  KULLRemove(&VL, "HOME", KUFree);
  const kgcred_t *U = J->Credential.U;
  if (U != nullptr && U->HomeDir != nullptr && U->HomeDir[0] != '\0')
    KUAddVarLL(&VL, "HOME", U->HomeDir);
  std::vector<char> Buf(__JSAE_MAX_PATH);
  KUInsertVarList(Value, VL, nullptr, nullptr, Buf.data(), static_cast<int>(Buf.size()), FALSE,
                  TRUE);
  KULLFree(&VL, KUFree);
  KUStrDup(RMOutput, Buf.data());
}
