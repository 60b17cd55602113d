// One element of an SSS job document applied to a job: job attributes, requirement
// attributes, generic resources and the containers that set the context of their children.
#include "KS3JobLoad.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KClass.h"
#include "KFU.h"
#include "KJobGRes.h"
#include "KJobPar.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTask.h"
#include "KLog.h"
#include "KMessages.h"
#include "KTrigDir.h"
#include "KUMem.h"
#include "KNPrio.h"
#include "KNode.h"
#include "KS3JobXML.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Sorts an element by its name: __KS3JobSetAttr looks among job attributes, then among requirement
// attributes, and treats the rest as containers whose children come back through the same
// function. The utilized and consumable marks travel down by value, so a container changes them
// for its descendants and not for its siblings. Many values end in KJobSetAttr or in a requirement
// setter registered at start-up; until it is registered, setting through it fails. Errors come
// back as FAILURE with a text in EMsg, and changes made before the error are not rolled back.
#define KS3JA_MAX_HOSTLIST 65535 // bytes of a joined "Nodes" list

static ks3jobreqfns_t __S3JAFns{}; // registered at start-up; main thread

// Null members keep what was registered before, so separate calls can each supply some of the
// functions. Clearing them takes KS3JobResetReqFns.
void KS3JobSetReqFns(const ks3jobreqfns_t *F)
{
  if (F == nullptr)
    return;
  if (F->ReqSetAttr != nullptr)
    __S3JAFns.ReqSetAttr = F->ReqSetAttr;
  if (F->ReqAttrFromXML != nullptr)
    __S3JAFns.ReqAttrFromXML = F->ReqAttrFromXML;
  if (F->ReqPreLoad != nullptr)
    __S3JAFns.ReqPreLoad = F->ReqPreLoad;
}

void KS3JobResetReqFns()
{
  __S3JAFns = ks3jobreqfns_t{};
}

// The reader's way to the requirement setter; FAILURE while unregistered.
int __KS3JobReqSet(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, const char *Text,
                   KObjectSetModeEnum Mode);
int __KS3JobReqSetInt(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, int Val);
int __KS3JobReqPreLoad(kreq_t *RQ, krm_t *R);

int __KS3JobReqSet(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, const char *Text,
                   KObjectSetModeEnum Mode)
{
  if (__S3JAFns.ReqSetAttr == nullptr || RQ == nullptr)
    return FAILURE;
  // The setter takes a non-const pointer, so it works on a private copy that lives until the call
  // returns. A null Text is passed on as null.
  std::vector<char> Buf;
  char *P = nullptr;
  if (Text != nullptr) {
    Buf.assign(Text, Text + strlen(Text) + 1);
    P = Buf.data();
  }
  // The text pointer itself travels as void **, not the address of a pointer; kdfString tells the
  // setter how to read it.
  return __S3JAFns.ReqSetAttr(J, RQ, A, reinterpret_cast<void **>(P), kdfString, Mode);
}

// The integer form passes the address of the by-value parameter, which is valid just for the
// duration of the call.
int __KS3JobReqSetInt(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, int Val)
{
  if (__S3JAFns.ReqSetAttr == nullptr || RQ == nullptr)
    return FAILURE;
  return __S3JAFns.ReqSetAttr(J, RQ, A, reinterpret_cast<void **>(&Val), kdfInt, kSet);
}

// Uses the registered preload if there is one. The fallback gives an empty node list, "at least"
// comparators, one processor and no memory, disk or swap demand.
int __KS3JobReqPreLoad(kreq_t *RQ, krm_t *R)
{
  if (RQ == nullptr)
    return FAILURE;
  if (__S3JAFns.ReqPreLoad != nullptr)
    return __S3JAFns.ReqPreLoad(RQ, R);
  RQ->NodeList = knl_t{};
  for (char &C : RQ->ReqNRC)
    C = kcmpGE;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = RQ->DRes.Disk = RQ->DRes.Swap = 0;
  if (R != nullptr)
    RQ->RMIndex = R->Index;
  return SUCCESS;
}

// -- small helpers

static int __S3JAFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
// Returns FAILURE in every case, so callers can write the message and leave in one statement. EMsg
// may be null; otherwise it must hold KMAX_LINE bytes.
static int __S3JAFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Ap);
    va_end(Ap);
  }
  return FAILURE;
}

// Sets job attribute A from Text (string form); the text is copied since the setter may
// split it in place.
static int __S3JASet(kjob_t *J, KJobAttrEnum A, const char *Text, KObjectSetModeEnum Mode)
{
  std::vector<char> Buf;
  char *P = nullptr;
  if (Text != nullptr) {
    Buf.assign(Text, Text + strlen(Text) + 1);
    P = Buf.data();
  }
  return KJobSetAttr(J, A, reinterpret_cast<void **>(P), kdfString, Mode);
}

// Names are matched with case. Val is cleared first, so after false the caller holds an empty
// string rather than the value of an earlier lookup; true with an empty Val means the attribute is
// there without text.
static bool __S3JAAttr(const kxml_t *E, const char *Name, std::string &Val)
{
  Val.clear();
  if (E == nullptr)
    return false;
  for (int I = 0; I < E->ACount; I++)
    if (E->AName[I] != nullptr && strcmp(E->AName[I], Name) == 0) {
      Val = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
      return true;
    }
  return false;
}

static bool __S3JAEq(const std::string &A, const char *B)
{
  return strcasecmp(A.c_str(), B) == 0;
}

// A whole decimal number within int, blanks around it aside; false otherwise.
static bool __S3JAInt(const char *Text, int *Out)
{
  if (Text == nullptr)
    return false;
  // strtoll reports overflow through errno and does not reset it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char *End = nullptr;
  const long long V = strtoll(Text, &End, 10);
  // End == Text catches a text without digits. "12 " gives 12, while "12x" fails at the test for
  // the end of the string further down.
  if (End == Text || errno != 0 || V < INT_MIN || V > INT_MAX)
    return false;
  while (isspace(static_cast<unsigned char>(*End)))
    End++;
  if (*End != '\0')
    return false;
  *Out = static_cast<int>(V);
  return true;
}

// The requirements an attribute goes to: RQ, or every requirement of J.
static int __S3JATargets(kjob_t *J, kreq_t *RQ, kreq_t **Out)
{
  if (RQ != nullptr) {
    Out[0] = RQ;
    return 1;
  }
  // Out needs room for KMAX_REQ_PER_JOB entries. A job without requirements gives 0, and the
  // callers' loops then do nothing.
  int N = 0;
  for (; N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr; N++)
    Out[N] = J->Req[N];
  return N;
}

// -- job attributes

static int __S3JANodes(kjob_t *J, kreq_t *RQ, unsigned char IsUtilized, const kxml_t *E,
                       char *EMsg)
{
  std::string List;
  int Count = 0;
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChildCI(E, "Node", &CTok, &C) == SUCCESS;) {
    // Nodes without text are neither listed nor counted.
    if (C == nullptr || C->Val == nullptr)
      continue;
    // The 1 stands for the comma, so the limit is tested before the list grows.
    if (List.size() + 1 + strlen(C->Val) > KS3JA_MAX_HOSTLIST)
      return __S3JAFail(EMsg, "cannot set job hostlist - list exceeds %d bytes",
                        KS3JA_MAX_HOSTLIST);
    if (!List.empty())
      List += ',';
    List += C->Val;
    Count++;
  }
  if (!List.empty()) {
    int RC;
    // The context decides what the list means: delivered nodes become the job's allocation, others
    // become the hosts it asks for.
    if (IsUtilized == 1) {
      RC = __S3JASet(J, kjaAllocNodeList, List.c_str(), kSet);
    } else {
      // KJobSetReqHostList gets a writable, null-terminated copy instead of the string's own
      // buffer.
      std::vector<char> Buf(List.begin(), List.end());
      Buf.push_back('\0');
      char *P = Buf.data();
      RC = KJobSetReqHostList(J, reinterpret_cast<void **>(P), kdfString, kSet, FALSE);
    }
    if (RC == FAILURE)
      return __S3JAFail(EMsg, "cannot set job hostlist - node does not exist");
  }
  kreq_t *NQ = (RQ != nullptr) ? RQ : J->Req[0];
  if (NQ != nullptr)
    NQ->NodeCount = Count;
  return SUCCESS;
}

// Builds the dependency text from the inside out: a designator goes in front with a dot, then the
// condition as a type word. Value "12" with designator "Peer" and condition "OnSuccess" gives
// "jobsuccessfulcomplete peer.12". Delivered dependencies are ignored.
static int __S3JADepend(kjob_t *J, const char *AVal, unsigned char IsUtilized, const kxml_t *E)
{
  if (IsUtilized == 1)
    return SUCCESS;
  std::string Value = AVal, A;
  if (__S3JAAttr(E, "designator", A) && !A.empty()) {
    for (char &Ch : A)
      Ch = static_cast<char>(tolower(static_cast<unsigned char>(Ch)));
    Value = A + "." + Value;
  }
  // Without a condition no type word is added; a condition not listed here counts as
  // "jobcomplete".
  if (__S3JAAttr(E, "condition", A)) {
    const char *Type = __S3JAEq(A, "OnSuccess")   ? "jobsuccessfulcomplete"
                       : __S3JAEq(A, "OnFailure") ? "jobfailedcomplete"
                       : __S3JAEq(A, "OnStarted") ? "jobstart"
                                                  : "jobcomplete";
    Value = std::string(Type) + " " + Value;
  }
  __S3JASet(J, kjaDepend, Value.c_str(), kSet); // a dependency that cannot be read is dropped
  return SUCCESS;
}

// Keeps the whole text in SpecNotification and also sets a bit in NotifyBM for every word found in
// KNotifyType. Without text the word is "JobFail". Unknown words set no bit, and bits set earlier
// stay.
static int __S3JANotification(kjob_t *J, const char *AVal, const kxml_t *E)
{
  std::string URI;
  if (__S3JAAttr(E, "uri", URI) || __S3JAAttr(E, "URI", URI))
    KJobSetText(J, J->NotifyAddress, URI.c_str());
  const std::string Text = (AVal != nullptr && AVal[0] != '\0') ? AVal : "JobFail";
  KUStrDup(&J->SpecNotification, Text.c_str());
  size_t P = 0;
  while (P < Text.size()) {
    // Every separator ends an item, so ", " yields an empty item between its two characters, which
    // the next test skips.
    const size_t End = Text.find_first_of(", \t\n", P);
    const std::string Item = Text.substr(P, (End == std::string::npos) ? std::string::npos : End - P);
    if (!Item.empty()) {
      for (int I = 1; I < kntLAST; I++)
        if (strcasecmp(Item.c_str(), KNotifyType[I]) == 0)
          bmset(&J->NotifyBM, I);
    }
    if (End == std::string::npos)
      break;
    P = End + 1;
  }
  return SUCCESS;
}

// The "name" attribute picks the meaning. Without it the text is added to the resource manager
// extension string; "exemptionlist" is accepted without effect, and an unknown name fails whatever
// the strictness.
static int __S3JAExtension(kjob_t *J, const char *Name, const char *AVal, const kxml_t *E,
                           char *EMsg)
{
  std::string Type;
  if (!__S3JAAttr(E, "name", Type))
    return (__S3JASet(J, kjaRMXString, AVal, kAdd) == SUCCESS)
               ? SUCCESS
               : __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
  if (__S3JAEq(Type, "exemptionlist"))
    return SUCCESS;
  if (__S3JAEq(Type, "nokill")) {
    // Just a true value changes the policy; a false one leaves an earlier setting in place.
    if (KUBoolFromString(AVal, FALSE) == TRUE)
      J->ResFailPolicy = karfIgnore;
    return SUCCESS;
  }
  if (__S3JAEq(Type, "variable"))
    return (__S3JASet(J, kjaVariables, AVal, kAdd) == SUCCESS)
               ? SUCCESS
               : __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
  return __S3JAFail(EMsg, "cannot set job attribute '%s' - unknown attribute type '%s'", Name,
                    Type.c_str());
}

// Cases that return have done their own work. Those that break reach the shared kSet at the end,
// some after setting a flag, checking the value or replacing A. A new attribute that needs no
// special handling belongs in the plain list above default. The caller turns a null value into an
// empty string.
static int __S3JAJob(kjob_t *J, kreq_t *RQ, const char *Name, KJobAttrEnum A, const char *AVal,
                     unsigned char IsUtilized, kbool_t Strict, const kxml_t *E, char *EMsg)
{
  std::string Op;
  switch (A) {
  case kjaAllocNodeList: return __S3JANodes(J, RQ, IsUtilized, E, EMsg);
  // The duration goes to the used or the requested attribute by context, and a value the setter
  // refuses does not fail the element.
  case kjaAWDuration:
  case kjaReqAWDuration:
    __S3JASet(J, (IsUtilized == 1) ? kjaAWDuration : kjaReqAWDuration, AVal, kSet);
    return SUCCESS;
  case kjaDepend: return __S3JADepend(J, AVal, IsUtilized, E);
  case kjaPrologueScript:
  case kjaEpilogueScript: {
    char **Dst = (A == kjaPrologueScript) ? &J->PrologueScript : &J->EpilogueScript;
    if (KUStrDup(Dst, AVal) == FAILURE)
      return __S3JAFail(EMsg, "could not set job attribute: %s script",
                        (A == kjaPrologueScript) ? "prologue" : "epilogue");
    return SUCCESS;
  }
  case kjaFlags:
    if (__S3JASet(J, kjaFlags, AVal, kAdd) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
    return SUCCESS;
  case kjaHold: {
    // The setter takes the address of a long, so the scheduler time is copied to a local. The time
    // is set before the hold itself.
    long Now = KSched.Time;
    if (KJobSetAttr(J, kjaHoldTime, reinterpret_cast<void **>(&Now), kdfLong, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set hold time - attempt failed");
    if (__S3JASet(J, kjaHold, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set hold on job - attempt failed");
    return SUCCESS;
  }
  case kjaMaxJobMem:
    if (__S3JASet(J, kjaMaxJobMem, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "could not set job maxmem to '%s' - attempt failed", AVal);
    return SUCCESS;
  case kjaNodeSelection: {
    std::string Type;
    const bool Has = __S3JAAttr(E, "type", Type);
    if (!Has || Type != "PriorityFunction")
      return __S3JAFail(EMsg, "could not process %s element - unsupported %s type '%s'", Name,
                        Name, Has ? Type.c_str() : "[NONE]");
    // The new function is parsed into P before the old one is freed, so a text that cannot be read
    // leaves the job's priority function intact.
    knprio_t *P = nullptr;
    if (KProcessNAPrioF(&P, AVal) == FAILURE || P == nullptr)
      return __S3JAFail(EMsg, "could not set process priority function '%s' - attempt failed",
                        AVal);
    KNPrioFree(&J->NodePriority);
    J->NodePriority = P;
    return SUCCESS;
  }
  case kjaNotification: return __S3JANotification(J, AVal, E);
  case kjaPAL:
    if (IsUtilized == 1)
      return SUCCESS;
    break;
  case kjaReqReservation:
  case kjaReqReservationPeer: __S3JASet(J, A, AVal, kSet); return SUCCESS;
  case kjaRMXString: return __S3JAExtension(J, Name, AVal, E, EMsg);
  case kjaState: {
    int State = 0;
    // Entry 0 is skipped and the match respects case; a name not in the table stores state 0.
    for (int I = 1; AVal != nullptr && KS3JobState[I] != nullptr; I++)
      if (strcmp(AVal, KS3JobState[I]) == 0) {
        State = I;
        break;
      }
    KJobStoreState(J, static_cast<KJobStateEnum>(State));
    return SUCCESS;
  }
  case kjaStdOut:
    // Merging just adds a flag; the output path itself still goes through the shared setter.
    if (__S3JAAttr(E, "redirectList", Op) && __S3JAEq(Op, "merge"))
      bmset(&J->IFlags, kjifMergeJobOutput);
    break;
  case kjaVMUsagePolicy:
    if (__S3JASet(J, A, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "could not set VM usage policy '%s' - attempt failed", AVal);
    return SUCCESS;
  case kjaClass: {
    // "ours/theirs" from a peer: the class must exist under our name.
    std::string Local = AVal;
    // Without a slash find returns npos and min keeps the full length; "batch/peer" is cut to
    // "batch". Just the lookup uses the short name, the shared setter receives the whole text.
    Local.resize(std::min(Local.find('/'), Local.size()));
    kclass_t *C = nullptr;
    if (KClassFind(Local.c_str(), &C) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
    break;
  }
  case kjaJobName: {
    std::string Text = AVal;
    // Cuts an index suffix, so "sweep[3]" is stored as "sweep".
    const size_t B = Text.find('[');
    if (B != std::string::npos)
      Text.erase(B);
    if (__S3JASet(J, kjaJobName, Text.c_str(), kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
    return SUCCESS;
  }
  case kjaStartTime:
    // "GE" makes the time a lower bound, so it is stored as the earliest requested start instead
    // of the start itself.
    if (__S3JAAttr(E, "op", Op) && __S3JAEq(Op, "GE"))
      A = kjaReqSMinTime;
    break;
  case kjaEnv:
    // The first test fills Op even when it is not "add", and the else branch relies on that.
    // Without the attribute Op is empty and neither branch applies.
    if (__S3JAAttr(E, "op", Op) && __S3JAEq(Op, "add"))
      A = kjaEnvOverride;
    else if (__S3JAEq(Op, "set"))
      bmset(&J->IFlags, kjifEnvSpecified);
    if (__S3JASet(J, A, AVal, kAdd) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
    return SUCCESS;
  case kjaJobID:
    // The id names the job's spool file: one that could not is refused here.
    if (KFUIsValidObjectName(AVal) == FALSE || KFUIsSafeFileName(AVal) == FALSE)
      return __S3JAFail(EMsg, "invalid job id");
    break;
  case kjaOwner:
    // An owner already on the record is the authenticated requestor: a document cannot
    // replace it.
    if (J->Owner != nullptr && J->Owner[0] != '\0')
      return SUCCESS;
    break;
  case kjaAccount: // without account enforcement the account is still the job's
  case kjaArgs: case kjaCmdFile: case kjaCompletionTime: case kjaCPULimit: case kjaGAttr:
  case kjaGroup: case kjaHopCount: case kjaInteractiveScript: case kjaIsInteractive:
  case kjaIsRestartable: case kjaIsSuspendable: case kjaIWD: case kjaNewTaskDefinition:
  case kjaQOSReq: case kjaReqRMType: case kjaReqSMinTime: case kjaResFailPolicy:
  case kjaRMSubmitFlags: case kjaRsvAccess: case kjaShell: case kjaStdErr: case kjaStdIn:
  case kjaSubmitCmdFile: case kjaSubmitHost: case kjaSubmitLanguage: case kjaSubmitString:
  case kjaSubmitTime: case kjaTTC: case kjaUser: case kjaUserPrio: case kjaJoinOutputFiles:
    break;
  default:
    // The message is written in both modes, so in lenient mode EMsg can hold text although the
    // result is SUCCESS. Callers have to go by the return code.
    __S3JAFail(EMsg, "cannot set job attribute '%s' - not supported", Name);
    return (Strict == TRUE) ? FAILURE : SUCCESS;
  }
  if (__S3JASet(J, A, AVal, kSet) == FAILURE)
    return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
  return SUCCESS;
}

// -- requirement attributes

// A generic-resource name that can stand inside a trigger action unchanged.
static bool __S3JAIsPlainName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  // Quotes, colons, blanks and '=' have a meaning in the trigger text built by __S3JAGRes, so a
  // name containing them is refused.
  for (const char *P = Name; *P != '\0'; P++)
    if (!isalnum(static_cast<unsigned char>(*P)) && *P != '_' && *P != '-' && *P != '.')
      return false;
  return true;
}

// Adds a counted resource to the job and, when the element carries a duration, a trigger that
// takes it off again that long after the start. "configured" selects kxaCGRes; "available" or no
// type selects kxaGRes, and just these two accept a duration.
static int __S3JAGRes(kjob_t *J, kreq_t *RQ, const char *AVal, const kxml_t *E, char *EMsg)
{
  if (RQ == nullptr && J->Req[0] == nullptr)
    return SUCCESS;
  int Count = 0;
  std::string Name, Type, Dur;
  // An unreadable or zero count, or a missing name, is skipped without an error.
  if (!__S3JAInt(AVal, &Count) || Count == 0 || !__S3JAAttr(E, "name", Name) || Name.empty())
    return SUCCESS;
  const bool HasType = __S3JAAttr(E, "type", Type);
  if (HasType && !__S3JAEq(Type, "configured") && !__S3JAEq(Type, "available"))
    return __S3JAFail(EMsg, "unknown requirement type '%s' - attempt to add resource '%s' failed",
                      Type.c_str(), Name.c_str());
  long Duration = 0;
  const bool HasDur = __S3JAAttr(E, "wallDuration", Dur);
  if (HasDur) {
    if (HasType && !__S3JAEq(Type, "available"))
      return __S3JAFail(EMsg,
                        "durations are not supported on attribute type '%s' - attempt to add "
                        "resource '%s' failed",
                        Type.c_str(), Name.c_str());
    Duration = KUTimeFromString(Dur.c_str());
    // On an active job the release time must still lie ahead. With StartTime 1000 and a duration
    // of 600, the request is refused from time 1600 on and accepted at 1599.
    if ((J->State == kjsStarting || J->State == kjsRunning) && J->StartTime > 0 &&
        static_cast<long>(J->StartTime) + Duration <= KSched.Time)
      return __S3JAFail(EMsg, "cannot set resource duration on active job - time has already expired");
  }
  const KXAttrType Kind = (HasType && __S3JAEq(Type, "configured")) ? kxaCGRes : kxaGRes;
  if (KJobAddRequiredGRes(J, Name.c_str(), Count, Kind, FALSE, FALSE, nullptr) == FAILURE)
    return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name.c_str());
  if (!HasDur)
    return SUCCESS;
  // The trigger names the resource as registered, never as the document spelled it.
  const int GIndex = KUGenericGetIndex(keGRes, Name.c_str(), kVerify);
  // The index is checked against the table before use, and the null left otherwise is refused by
  // __S3JAIsPlainName.
  const char *RegName = (GIndex > 0 && GIndex < KGRes.Size) ? KGRes.Name[GIndex] : nullptr;
  if (!__S3JAIsPlainName(RegName))
    return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name.c_str());
  char Trig[KMAX_LINE];
  // A duration of 600 and a resource named lic give offset=600 and the action
  // job:-:modify:gres-=lic.
  snprintf(Trig, sizeof(Trig),
           "atype=internal,etype=start,offset=%ld,action=\"job:-:modify:gres-=%s\"", Duration,
           RegName);
  char TMsg[KMAX_LINE] = "";
  // The server builds the text from checked values.
  if (KTrigDirLoadLive(&J->Triggers, Trig, kxoJob, J->Name, J, ktoAdmin, TMsg, nullptr) == FAILURE)
    return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name.c_str());
  return SUCCESS;
}

// The generic steps of a requirement attribute: context, node-property forms, comparison.
static int __S3JAReqGeneric(kjob_t *J, kreq_t *RQ, const char *Name, KReqAttrEnum RA,
                            const char *AVal, unsigned char IsUtilized,
                            unsigned char IsConsumable, kbool_t Strict, const kxml_t *E,
                            char *EMsg)
{
  std::string Ctx;
  if (__S3JAAttr(E, "context", Ctx)) {
    // An overlong context is cut before it is compared and printed; it matches neither known word,
    // so strict mode refuses it and lenient mode ignores it.
    if (Ctx.size() > KMAX_NAME - 1)
      Ctx.resize(KMAX_NAME - 1);
    if (Ctx == "configured")
      IsUtilized = IsConsumable = 0;
    else if (Ctx == "available")
      IsConsumable = 0;
    else if (Strict == TRUE)
      return __S3JAFail(EMsg, "cannot set req attribute '%s' - unknown context '%s'", Name,
                        Ctx.c_str());
  }
  // Per-task memory and swap that are not consumable become properties of the node. "available" in
  // a delivered context turns memory into krqaReqNodeAMem; "configured" clears IsUtilized above,
  // so there it becomes krqaReqNodeMem.
  if (IsConsumable == 0) {
    if (RA == krqaReqMemPerTask)
      RA = (IsUtilized == 1) ? krqaReqNodeAMem : krqaReqNodeMem;
    else if (RA == krqaReqSwapPerTask)
      RA = (IsUtilized == 1) ? krqaReqNodeASwap : krqaReqNodeSwap;
  }
  // Res is the position in ReqNRC and is chosen after the remapping above. It stays -1 for
  // attributes without a comparator, whose "op" is then not read.
  int Res = -1;
  switch (RA) {
  case krqaReqNodeMem: Res = krMem; break;
  case krqaReqNodeAMem: Res = krAMem; break;
  case krqaReqNodeProc: Res = krProc; break;
  case krqaReqNodeSwap: Res = krSwap; break;
  case krqaReqNodeASwap: Res = krASwap; break;
  default: break;
  }
  std::string Op;
  const bool HasOp = Res >= 0 && __S3JAAttr(E, "op", Op);
  KCompEnum Cmp = kcmpNONE;
  if (HasOp) {
    Cmp = KUCmpFromStringAlpha(Op.c_str());
    // The parsed comparator is range-checked before any requirement is touched.
    if (Cmp < kcmpLT || Cmp > kcmpNE2)
      return __S3JAFail(EMsg, "cannot set resource comparator '%s' on '%s' - attempt failed",
                        KComp[Cmp], KReqAttr[RA]);
  }
  kreq_t *T[KMAX_REQ_PER_JOB];
  const int N = __S3JATargets(J, RQ, T);
  // A failure stops the loop, and requirements handled before it keep their new value.
  for (int I = 0; I < N; I++) {
    if (HasOp)
      T[I]->ReqNRC[Res] = static_cast<char>(Cmp);
    if (__KS3JobReqSet(J, T[I], RA, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
  }
  return SUCCESS;
}

// Handles the attributes with rules of their own and passes the rest to __S3JAReqGeneric. AVal is
// not empty here, since __KS3JobSetAttr returns earlier for an empty requirement element.
static int __S3JAReq(kjob_t *J, kreq_t *RQ, const char *Name, KReqAttrEnum RA, const char *AVal,
                     unsigned char IsUtilized, unsigned char IsConsumable, kbool_t Strict,
                     const kxml_t *E, char *EMsg)
{
  std::string Op;
  switch (RA) {
  case krqaGPUS:
  case krqaMICS: {
    int Count = 0;
    // These counts become generic resources named GPUS or MICS, added through the job and not
    // through RQ.
    if (!__S3JAInt(AVal, &Count) ||
        KJobAddRequiredGRes(J, (RA == krqaGPUS) ? "GPUS" : "MICS", Count, kxaGRes, FALSE, FALSE,
                            nullptr) == FAILURE)
      return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
    return SUCCESS;
  }
  case krqaGRes: return __S3JAGRes(J, RQ, AVal, E, EMsg);
  case krqaReqNodeFeature: {
    // The exclusion belongs to this element only.
    const bool Exclude = __S3JAAttr(E, "op", Op) && __S3JAEq(Op, "NE");
    kreq_t *T[KMAX_REQ_PER_JOB];
    const int N = __S3JATargets(J, RQ, T);
    for (int I = 0; I < N; I++) {
      // Node features have no use for a requirement made up of global resources, so it is passed
      // over.
      if (KReqIsGlobalOnly(T[I]) == TRUE)
        continue;
      if (__KS3JobReqSet(J, T[I], Exclude ? krqaExclNodeFeature : krqaReqNodeFeature, AVal,
                         kAdd) == FAILURE)
        return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
    }
    return SUCCESS;
  }
  case krqaReqSoftware:
    if (__KS3JobReqSet(J, (RQ != nullptr) ? RQ : J->Req[0], RA, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
    return SUCCESS;
  case krqaNCReqMin:
    if (IsUtilized == 1)
      return SUCCESS;
    // With "LE" the value is the upper end of a range whose lower end is the node count of the
    // first requirement: 2 nodes and "8" give "TRL:2-8". That count must therefore be set by an
    // earlier element; without it, or with another operator, the element is skipped.
    if (__S3JAAttr(E, "op", Op)) {
      if (!__S3JAEq(Op, "LE") || J->Req[0] == nullptr || J->Req[0]->NodeCount < 1)
        return SUCCESS;
      const std::string TRL = "TRL:" + std::to_string(J->Req[0]->NodeCount) + "-" + AVal;
      if (__S3JASet(J, kjaRMXString, TRL.c_str(), kAdd) == FAILURE)
        return __S3JAFail(EMsg, "cannot set TRL flag - attempt failed");
      return SUCCESS;
    }
    bmset(&J->IFlags, kjifTasksSpecified);
    break;
  case krqaTCReqMin:
    if (IsUtilized == 1)
      return SUCCESS;
    // A task count needs at least one processor per task to mean anything, so zero is raised to 1
    // before the count is set.
    if (RQ != nullptr && RQ->DRes.Procs == 0)
      RQ->DRes.Procs = 1;
    bmset(&J->IFlags, kjifTasksSpecified);
    break;
  case krqaTPN: {
    // Values that do not begin with a digit, negative ones included, are skipped without an error.
    if (!isdigit(static_cast<unsigned char>(AVal[0])))
      return SUCCESS;
    if (RQ != nullptr && J->NewTaskDefinition == TRUE) {
      errno = 0;
      // Base 0 reads prefixes, so "0x10" is 16 and "010" is 8. This branch writes the field
      // itself, hence its own range check before the cast to int.
      const long V = strtol(AVal, nullptr, 0);
      if (errno != 0 || V < 0 || V > INT_MAX)
        return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
      RQ->TasksPerNode = static_cast<int>(V);
      bmset(&J->IFlags, kjifMaxTPN);
      KLOG(3, fS3, klTRACE1, "tasks per node set to %d\n", RQ->TasksPerNode);
      return SUCCESS;
    }
    if (__KS3JobReqSet(J, (RQ != nullptr) ? RQ : J->Req[0], krqaTPN, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", Name);
    return SUCCESS;
  }
  case krqaFlags: case krqaNodeAccess: case krqaReqArch: case krqaReqAttr:
  case krqaReqDiskPerTask: case krqaReqMemPerTask: case krqaReqNodeDisk: case krqaReqNodeMem:
  case krqaReqNodeProc: case krqaReqNodeSwap: case krqaReqProcPerTask: case krqaReqSwapPerTask:
  case krqaCPUClock:
    break;
  default:
    // As with job attributes, lenient mode leaves the message in EMsg but returns SUCCESS.
    __S3JAFail(EMsg, "cannot set req attribute '%s' - not supported", Name);
    KLOGEVENT(KWM_UNSUPPORTED_REQ_ATTR, Name);
    return (Strict == TRUE) ? FAILURE : SUCCESS;
  }
  return __S3JAReqGeneric(J, RQ, Name, RA, AVal, IsUtilized, IsConsumable, Strict, E, EMsg);
}

// -- containers

// The job's task map from the "Task" children of a task group, each naming its node.
static int __S3JATaskMap(kjob_t *J, const kxml_t *E)
{
  std::vector<int> Map;
  const int Max = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 0;
  kxml_t *T = nullptr;
  for (int CTok = -1; KXMLGetChildCI(E, "Task", &CTok, &T) == SUCCESS;) {
    // One place is kept for the -1 at the end: a maximum of 4 takes three tasks. With a maximum of
    // 0 the map is just the terminator.
    if (static_cast<int>(Map.size()) >= Max - 1)
      break;
    kxml_t *NE = nullptr;
    int NTok = -1;
    knode_t *N = nullptr;
    // A task whose node is missing or unknown still takes a place, with index 0, so the positions
    // of later tasks do not shift.
    int Index = 0;
    if (KXMLGetChild(T, "Node", &NTok, &NE) == SUCCESS && NE != nullptr && NE->Val != nullptr &&
        KNodeFind(NE->Val, &N) == SUCCESS && N != nullptr)
      Index = N->Index;
    Map.push_back(Index);
  }
  // Appended before the sizes are compared, so the growth below makes room for the terminator too.
  Map.push_back(-1);
  // Asks for the exact shortfall and repeats until the map fits; a larger existing map is not
  // shrunk.
  while (J->TaskMapSize < static_cast<int>(Map.size()))
    if (KJobGrowTaskMap(J, static_cast<int>(Map.size()) - J->TaskMapSize) == FAILURE)
      return FAILURE;
  if (J->TaskMap == nullptr)
    return FAILURE;
  memcpy(J->TaskMap, Map.data(), Map.size() * sizeof(int));
  return SUCCESS;
}

// Sets the context for the children, or applies one of the few plain values, then walks the
// children through __KS3JobSetAttr. Names are compared with case, and an unknown one fails in
// strict mode; in lenient mode its children are skipped as well.
static int __S3JAContainer(kjob_t *J, kreq_t *RQ, const char *Name, const char *AVal,
                           unsigned char IsUtilized, unsigned char IsConsumable, kbool_t Strict,
                           const kxml_t *E, char *EMsg)
{
  int V = 0;
  if (strcmp(Name, "Requested") == 0) {
    IsUtilized = 0;
  } else if (strcmp(Name, "Delivered") == 0) {
    IsUtilized = 1;
  } else if (strcmp(Name, "NodeProperties") == 0) {
    IsUtilized = IsConsumable = 0;
  } else if (strcmp(Name, "TaskGroup") == 0) {
    // The map is built from the "Task" children before the general walk. The context then becomes
    // a requested one for the rest of the group.
    if (E != nullptr && __S3JATaskMap(J, E) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job task map - attempt failed");
    IsUtilized = 0;
  } else if (strcmp(Name, "CommandFile") == 0) {
    if (AVal != nullptr && AVal[0] != '\0' && __S3JASet(J, kjaCmdFile, AVal, kSet) == FAILURE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - attempt failed", Name);
  } else if (strcmp(Name, "UMask") == 0) {
    // An unreadable or zero mask leaves the job's mask unchanged.
    if (__S3JAInt(AVal, &V) && V != 0) {
      KJobSetAttr(J, kjaUMask, reinterpret_cast<void **>(&V), kdfInt, kSet);
    }
  } else if (strcmp(Name, "Ctime") == 0) {
    long L = (AVal != nullptr) ? strtol(AVal, nullptr, 10) : 0;
    if (L > 0) {
      KJobSetAttr(J, kjaCTime, reinterpret_cast<void **>(&L), kdfLong, kSet);
    }
  } else {
    __S3JAFail(EMsg, "unrecognized general attribute '%s'", Name);
    KLOGEVENT(KWM_UNSUPPORTED_GENERAL_ATTR, Name);
    return (Strict == TRUE) ? FAILURE : SUCCESS;
  }
  if (E == nullptr)
    return SUCCESS;
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChildCI(E, nullptr, &CTok, &C) == SUCCESS;) {
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (strcasecmp(C->Name, "WorkloadProximityRules") == 0) {
      // Proximity rules have a reader of their own that gets the whole element; without a
      // registered one the element fails, even in lenient mode.
      if (__S3JAFns.ReqAttrFromXML == nullptr || __S3JAFns.ReqAttrFromXML(J, RQ, C, EMsg) == FAILURE) {
        // A message written by the reader is kept; the general one just fills the gap.
        if (EMsg != nullptr && EMsg[0] == '\0')
          __S3JAFail(EMsg, "cannot set req attribute '%s' - attempt failed", C->Name);
        return FAILURE;
      }
      continue;
    }
    // The recursion hands on the context chosen above. The first failing child ends the walk, and
    // children before it stay applied.
    if (__KS3JobSetAttr(J, RQ, C->Name, C->Val, IsUtilized, IsConsumable, Strict, C, EMsg) ==
        FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// Entry point for one element, also called back for the children of a container. EMsg is cleared
// on every call, so it describes the last element handled and a message from an earlier sibling is
// lost.
int __KS3JobSetAttr(kjob_t *J, kreq_t *RQ, const char *AName, const char *AVal,
                    unsigned char IsUtilized, unsigned char IsConsumable, kbool_t StrictCheck,
                    const kxml_t *E, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || AName == nullptr || AName[0] == '\0')
    return __S3JAFail(EMsg, "invalid attribute - no name");

  // Job attributes are looked up first, so a name present in both tables is taken as a job
  // attribute.
  const int JIndex = KUGetIndex(AName, KS3JobAttr, FALSE, 0);
  if (JIndex > ks3jaNONE) {
    const KJobAttrEnum A = KS3JAttrToKuvoJAttr(JIndex);
    if (A == kjaNONE)
      return __S3JAFail(EMsg, "cannot set job attribute '%s' - not supported", AName);
    // An empty value is skipped, except for the two attributes that find their data elsewhere:
    // node lists in child elements, notifications in XML attributes or the default word.
    if ((AVal == nullptr || AVal[0] == '\0') && A != kjaAllocNodeList && A != kjaNotification)
      return SUCCESS;
    return __S3JAJob(J, RQ, AName, A, (AVal != nullptr) ? AVal : "", IsUtilized, StrictCheck, E,
                     EMsg);
  }
  const int RIndex = KUGetIndex(AName, KS3ReqAttr, FALSE, 0);
  if (RIndex > ks3rqaNONE) {
    if (AVal == nullptr || AVal[0] == '\0')
      return SUCCESS; // nothing to set from an empty requirement element
    return __S3JAReq(J, RQ, AName, KS3ReqAttrToKuvoReqAttr(RIndex), AVal, IsUtilized,
                     IsConsumable, StrictCheck, E, EMsg);
  }
  // A name in neither table is a container or a general value, and an empty value is allowed here
  // because the content can lie in the children.
  return __S3JAContainer(J, RQ, AName, AVal, IsUtilized, IsConsumable, StrictCheck, E, EMsg);
}
