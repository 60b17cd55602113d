// Job transition records as XML and the provisional record of a submission
// (include/KJobTransXML.h).
#include "KJobTransXML.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>

#include "KJob.h"
#include "KJobTrans.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOTransition.h"
#include "KParAccess.h"
#include "KString.h"
#include "KSysAuth.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUParse.h"
#include "KUTime.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const int __JTXDefault[] = {
    kjaAccount,     kjaAllocNodeList, kjaAWDuration,     kjaClass,      kjaCmdFile,
    kjaDRM,         kjaDRMJID,        kjaEEWDuration,    kjaEState,     kjaFlags,
    kjaGAttr,       kjaGJID,          kjaHold,           kjaIWD,        kjaJobID,
    kjaJobName,     kjaJobRank,       kjaParentVCs,      kjaQOSReq,     kjaRM,
    kjaRMXString,   kjaReqAWDuration, kjaReqNodes,       kjaReqProcs,   kjaReqReservation,
    kjaSRMJID,      kjaStartCount,    kjaStartPriority,  kjaStartTime,  kjaState,
    kjaStatMSUtl,   kjaStatPSDed,     kjaStatPSUtl,      kjaSubmitTime, kjaSubmitLanguage,
    kjaSubmitString, kjaSuspendDuration, kjaSysPrio,     kjaSysSMinTime, kjaTaskMap,
    kjaUMask,       kjaUser,          kjaUserPrio,       kjaVariables,  0};

static const int __JTXDefaultRQ[] = {
    krqaAllocNodeList, krqaAllocPartition, krqaNCReqMin,       krqaNodeAccess,    krqaReqArch,
    krqaReqAttr,       krqaReqDiskPerTask, krqaReqMemPerTask,  krqaReqNodeDisk,   krqaReqNodeFeature,
    krqaReqNodeMem,    krqaReqNodeProc,    krqaReqNodeSwap,    krqaReqOpsys,      krqaReqPartition,
    krqaReqProcPerTask, krqaReqSwapPerTask, krqaTCReqMin,      krqaTPN,           krqaGRes,
    krqaCGRes,         krqaUtilSwap,       krqaCPUClock,       0};

static const char *__JTXState(KJobStateEnum S)
{
  return (S > kjsNONE && S < kjsLAST) ? KJobState[S] : KJobState[kjsNONE];
}

template <typename Text> static void __JTXSet(kxml_t *E, int A, const Text &V)
{
  if (!V.empty())
    KXMLSetAttr(E, KJobAttr[A], V.c_str(), kdfString);
}

static void __JTXSetLong(kxml_t *E, int A, long V)
{
  KXMLSetAttr(E, KJobAttr[A], &V, kdfLong);
}

// Where the queue display's summary of a record goes: a tree element or an element's text.
namespace {
struct JTXTree {
  kxml_t *E;
  void Set(int A, const char *V) { KXMLSetAttr(E, KJobAttr[A], V, kdfString); }
  void Long(int A, long V) { KXMLSetAttr(E, KJobAttr[A], &V, kdfLong); }
  void Int(int A, int V) { KXMLSetAttr(E, KJobAttr[A], &V, kdfInt); }
  void Double(int A, double V) { KXMLSetAttr(E, KJobAttr[A], &V, kdfDouble); }
  void Par(const std::string &ID, long Prio, long Start)
  {
    kxml_t *C = nullptr;
    if (KXMLAddChild(E, KXO[kxoPar], nullptr, &C) == FAILURE)
      return;
    KXMLSetAttr(C, "ID", ID.c_str(), kdfString);
    KXMLSetAttr(C, "StartPriority", &Prio, kdfLong);
    if (Start != 0)
      KXMLSetAttr(C, "RsvStartTime", &Start, kdfLong);
  }
};

struct JTXText {
  kxmltag_t &Tag;
  void Set(int A, const char *V) { Tag.Set(KJobAttr[A], V); }
  void Long(int A, long V) { Tag.SetLong(KJobAttr[A], V); }
  void Int(int A, int V) { Tag.SetInt(KJobAttr[A], V); }
  void Double(int A, double V) { Tag.SetDouble(KJobAttr[A], V); }
  void Par(const std::string &ID, long Prio, long Start)
  {
    static thread_local kxmltag_t C;
    C.Clear();
    C.Set("ID", ID);
    C.SetLong("StartPriority", Prio);
    if (Start != 0)
      C.SetLong("RsvStartTime", Start);
    C.Write(Tag.Children(), KXO[kxoPar]);
  }
};
} // namespace

// "par" children from the record's "name:priority:rsvstart" entries; an entry without its
// three fields is left out.
template <typename Sink> static void __JTXParPriorities(const ktransjob_t *T, Sink &&Out)
{
  if (KSched.PerPartitionScheduling != TRUE || T->PerPartitionPriority.empty())
    return;
  size_t At = 0;
  for (int N = 0; N < 33 && At <= T->PerPartitionPriority.size(); N++) {
    size_t Comma = T->PerPartitionPriority.find(',', At);
    const std::string Entry = T->PerPartitionPriority.substr(
        At, (Comma == std::string::npos) ? std::string::npos : Comma - At);
    At = (Comma == std::string::npos) ? T->PerPartitionPriority.size() + 1 : Comma + 1;
    const size_t C1 = Entry.find(':');
    const size_t C2 = (C1 == std::string::npos) ? C1 : Entry.find(':', C1 + 1);
    if (C1 == std::string::npos || C2 == std::string::npos || C1 == 0)
      continue;
    int64_t Prio = 0, Start = 0;
    if (KUParseInt64(Entry.substr(C1 + 1, C2 - C1 - 1).c_str(), 10, INT64_MIN, INT64_MAX, &Prio,
                     nullptr, nullptr) != kunOK ||
        KUParseInt64(Entry.substr(C2 + 1).c_str(), 10, 0, INT64_MAX, &Start, nullptr, nullptr) !=
            kunOK)
      continue;
    Out.Par(Entry.substr(0, C1), static_cast<long>(Prio), static_cast<long>(Start));
  }
}

static bool __JTXCanceling(const ktransjob_t *T)
{
  return !KJobTransitionIsFinished(T) && bmisset(&T->TFlags, ktransfWasCanceled) &&
         (!T->DestinationRM.empty() || bmisset(&T->TFlags, ktransfPurge));
}

int KJobTransitionToXML(const ktransjob_t *T, kxml_t **EP, kbool_t UI, const int *JAList,
                        const int *RQAList)
{
  if (T == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (KXMLCreateE(EP, KXO[kxoJob]) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  bool WantMessages = false;
  std::string V;
  for (const int *A = (JAList != nullptr) ? JAList : __JTXDefault; *A != 0; A++) {
    switch (*A) {
    case kjaBecameEligible:
      if (T->EligibleTime >= 1)
        __JTXSetLong(E, *A, T->EligibleTime);
      continue;
    case kjaEnv:
      if (!T->Environment.empty()) {
        std::string Env;
        for (char C : T->Environment)
          Env += (C == '\x1e') ? std::string("~rs;") : std::string(1, C);
        std::string Packed;
        KUKStringPack(Env.c_str(), Packed);
        __JTXSet(E, *A, Packed);
      }
      continue;
    case kjaMessages: WantMessages = true; continue;
    case kjaReqProcs:
      if (bmisset(&KSched.Flags, kschedfShowRequestedProcs))
        continue;
      break;
    case kjaRMXString: __JTXSet(E, *A, T->RMExtensions); continue;
    case kjaStartCount:
      if (T->StartCount >= 1)
        __JTXSetLong(E, *A, T->StartCount);
      continue;
    case kjaStartTime:
      if (T->StartTime >= 1)
        __JTXSetLong(E, *A, T->StartTime);
      continue;
    case kjaState:
      __JTXSet(E, *A, (UI == TRUE && __JTXCanceling(T) && T->State != kjsVacated)
                          ? std::string("Canceling")
                          : std::string(__JTXState(T->State)));
      continue;
    case kjaSubmitString:
      if (!T->RMSubmitString.empty()) {
        std::string Packed;
        KUKStringPack(T->RMSubmitString.c_str(), Packed);
        __JTXSet(E, *A, Packed);
      }
      continue;
    case kjaTaskMap: __JTXSet(E, *A, T->TaskMap); continue;
    case kjaVariables:
      if (T->Variables.E != nullptr) {
        kxml_t *Copy = nullptr;
        if (KXMLDupE(T->Variables.E, &Copy) == SUCCESS && KXMLAddE(E, Copy) == FAILURE)
          KXMLDestroyE(&Copy);
      }
      continue;
    default: break;
    }
    if (*A <= kjaNONE || *A >= kjaLAST)
      continue;
    if (KJobTransitionAToString(T, static_cast<KJobAttrEnum>(*A), V) == SUCCESS)
      __JTXSet(E, *A, V);
  }
  __JTXParPriorities(T, JTXTree{E});
  KJobDynAttrsToXML(T->DynAttrs.Head, E);
  const kjobreqforms_t *F = KJobReqForms();
  for (int I = 0; I < KMAX_REQ_PER_JOB && T->Requirements[I] != nullptr; I++) {
    kxml_t *RE = nullptr;
    if (F->TransitionToXML == nullptr ||
        F->TransitionToXML(T->Requirements[I], &RE, (RQAList != nullptr) ? RQAList : __JTXDefaultRQ) ==
            FAILURE ||
        KXMLAddE(E, RE) == FAILURE) {
      KXMLDestroyE(&RE);
      KLOGEVENT(KWM_JOB_TRANSITION_XML);
      return FAILURE;
    }
  }
  if (WantMessages && !T->Messages.empty()) {
    kxml_t *ME = nullptr;
    if (KXMLFromLocalString(&ME, T->Messages.c_str()) == SUCCESS && KXMLAddE(E, ME) == FAILURE) {
      KXMLDestroyE(&ME);
      KLOGEVENT(KWM_JOB_TRANSITION_XML_MESSAGE, T->Name.c_str());
    } else if (ME != nullptr && ME->Name == nullptr) {
      KXMLDestroyE(&ME);
    }
  }
  return SUCCESS;
}

// "VERBOSE" among the request's flag names.
static bool __JTXVerbose(const char *FlagString)
{
  if (FlagString == nullptr)
    return false;
  std::string F(FlagString);
  size_t At = 0;
  while (At <= F.size()) {
    size_t End = F.find_first_of(",:| \t", At);
    if (strcasecmp(F.substr(At, (End == std::string::npos) ? End : End - At).c_str(), "VERBOSE") == 0)
      return true;
    if (End == std::string::npos)
      break;
    At = End + 1;
  }
  return false;
}

int KJobTransitionViewFor(const char *FlagString, const char *Auth, kjobtransview_t *V)
{
  if (V == nullptr)
    return FAILURE;
  V->Verbose = __JTXVerbose(FlagString);
  V->Auth = Auth;
  KSvcEnum Svc = kcsNONE;
  KCCToKCS(kccShow, &Svc);
  bmclear(&V->Access);
  KSysGetAuth(Auth, Svc, &V->Access);
  // A plain view's summary reads, besides the record, the default QoS's name, whether
  // processor time stands for the wall-clock limit and per-partition scheduling: a kept text
  // is one written under the same (the name as a 64-bit FNV-1a hash, the flags as bits).
  V->Keep = 0;
  if (!V->Verbose) {
    uint64_t H = 1469598103934665603ULL;
    for (const char *C = KQOS[0].Name; C < KQOS[0].Name + sizeof(KQOS[0].Name) && *C != '\0'; C++)
      H = (H ^ static_cast<unsigned char>(*C)) * 1099511628211ULL;
    V->Keep = (H << 11) | (1ULL << 10) | (bmisset(&KPar[0].Flags, kpfUseCPUTime) ? 1ULL << 9 : 0) |
              ((KSched.PerPartitionScheduling == TRUE) ? 1ULL << 8 : 0);
  }
  return SUCCESS;
}

// The state a display section shows for T, as the live display words it (KJobSectionStateName).
static const char *__JTXSectionState(const ktransjob_t *T, KJobStateTypeEnum Section)
{
  const bool Canceling = (!T->DestinationRM.empty() || bmisset(&T->TFlags, ktransfPurge)) &&
                         bmisset(&T->TFlags, ktransfWasCanceled);
  return KJobSectionStateName(T->State, Section, Canceling, T->SubState, T->Hold);
}

// Whether the summary of T hides its credentials from the requestor of View.
static bool __JTXHides(const ktransjob_t *T, const kjobtransview_t &View)
{
  return bmisset(&KSched.DisplayFlags, kcdHideCreds) && !T->User.empty() &&
         (View.Auth == nullptr || strcasecmp(View.Auth, T->User.c_str()) != 0) &&
         !bmisset(&View.Access, kcalGranted);
}

// The queue display's summary of T for the requestor of View into Out (JTXTree or JTXText).
// Section: the display section listing T, which decides the run and completion fields as the
// live display's element does; kjstNONE decides them by T's state.
template <typename Sink>
static void __JTXBase(const ktransjob_t *T, const kjobtransview_t &View,
                      KJobStateTypeEnum Section, Sink &&Out)
{
  const bool Verbose = View.Verbose;
  const char *Auth = View.Auth;
  const kbitmap_t &Access = View.Access;
  const bool Admin = bmisset(&Access, kcalAdmin1) || bmisset(&Access, kcalAdmin2) ||
                     bmisset(&Access, kcalAdmin3);
  const bool Hide = __JTXHides(T, View);
  const bool Finished = KJobTransitionIsFinished(T);
  const bool Active = T->State == kjsStarting || T->State == kjsRunning;
  const bool BySection = Section != kjstNONE;
  // Run fields: the active and completed sections list them for every job they hold,
  // suspended and zero values included.
  const bool RunSection = Section == kjstActive || Section == kjstCompleted;
  const bool Done = BySection ? Section == kjstCompleted : Finished;
  auto Set = [&](int A, const auto &V) {
    if (!V.empty())
      Out.Set(A, V.c_str());
  };
  auto Cred = [&](int A, const auto &V) {
    if (!V.empty())
      Out.Set(A, Hide ? "--------" : V.c_str());
  };
  Out.Set(kjaJobID, Hide ? "--------" : T->Name.c_str());
  Cred(kjaJobName, T->AName);
  Cred(kjaUser, T->User);
  Cred(kjaDRMJID, T->DestinationRMJobID);
  Cred(kjaGroup, T->Group);
  Cred(kjaAccount, T->Account);
  // The default QoS (the table's first) is no QoS a user chose: left out, as the live
  // element leaves it out.
  if (T->QOS != KQOS[0].Name)
    Cred(kjaQOS, T->QOS);
  Cred(kjaClass, T->Class);
  // Where processor time stands for the wall-clock limit, a job's own processor-time limit is
  // shown, as the live element shows it.
  const long Limit = (BySection && bmisset(&KPar[0].Flags, kpfUseCPUTime) && T->CPULimit != 0)
                         ? T->CPULimit
                         : T->RequestedMaxWalltime;
  if (Limit >= KMAX_TIME - 1 || Limit < -(KMAX_TIME - 2)) {
    char B[64];
    KULToTStringSeconds(Limit, B, sizeof(B));
    Out.Set(kjaReqAWDuration, B);
  } else {
    // The plain number, as KULToTStringSeconds writes a finite duration, without a format.
    Out.Long(kjaReqAWDuration, Limit);
  }
  if (BySection ? RunSection : T->UsedWalltime > 0)
    Out.Long(kjaAWDuration, T->UsedWalltime);
  if (T->EffQueueDuration > 0)
    Out.Long(kjaEEWDuration, T->EffQueueDuration);
  Cred(kjaGJID, T->GridJobID);
  if ((BySection ? RunSection : Active || Finished) && !T->MasterHost.empty())
    Set(kjaMasterHost, T->MasterHost);
  const ktransreq_t *RQ = T->Requirements[0];
  if (RQ != nullptr && !RQ->Partition.empty()) {
    if (Active || Finished)
      Set(kjaPAL, RQ->Partition);
  } else if (Verbose) {
    bool All = true;
    for (int I = 0; I < KMAX_PAR && All; I++)
      All = bmisset(&T->PAL, I);
    if (All) {
      Out.Set(kjaPAL, KPar[0].Name);
    } else if (!bmisclear(&T->PAL)) {
      char PB[KMAX_LINE] = "";
      if (KPALToString(&T->PAL, ",", PB) != nullptr)
        Out.Set(kjaPAL, PB);
    }
  }
  Out.Int(kjaReqProcs, T->MaxProcessorCount);
  if (T->RequestedNodes > 0)
    Out.Int(kjaReqNodes, T->RequestedNodes);
  if (T->RsvStartTime > 0 && !Finished)
    Out.Long(kjaRsvStartTime, T->RsvStartTime);
  if (BySection ? RunSection : Active)
    Out.Long(kjaRunPriority, T->RunPriority);
  if (!Finished)
    __JTXParPriorities(T, Out);
  // By section: a start priority of 0 is left out, in every section, as the live element does.
  if (BySection ? T->Priority != 0 : !Finished)
    Out.Long(kjaStartPriority, T->Priority);
  Out.Long(kjaStartTime, T->StartTime);
  if (BySection ? RunSection : Active || Finished) {
    Out.Double(kjaStatPSDed, T->PSDedicated);
    Out.Double(kjaStatPSUtl, T->PSUtilized);
  }
  if (Done) {
    // The display says how a job ended by its code, as the live one does: a job preempted
    // once may have run to its end since (its messages keep the note).
    const bool Preempted =
        !BySection && T->Messages.find("job preempted") != std::string::npos;
    std::string Code;
    if (bmisset(&T->TFlags, ktransfWasCanceled))
      Code = (T->CompletionCode != 0) ? "CNCLD(" + std::to_string(T->CompletionCode) + ")"
             : Preempted             ? "PRMPTD"
                                     : "CNCLD";
    else
      Code = Preempted ? "PRMPTD" : std::to_string(T->CompletionCode);
    Set(kjaCompletionCode, Code);
  }
  if (BySection)
    Out.Set(kjaState, __JTXSectionState(T, Section));
  else
    Set(kjaState, KJobTransitionUIState(T));
  // By section the blocked section alone says why a job waits; a hold placed since the last
  // iteration has no block record yet, so the job's holds say it, as the live element does.
  if (Verbose && (!BySection || Section == kjstBlocked) &&
      (Admin || (Auth != nullptr && T->User == Auth))) {
    if (!T->BlockReason.empty()) {
      Set(kjaBlockReason, T->BlockReason);
    } else if (BySection && !bmisclear(&T->Hold)) {
      std::string Holds;
      bmtostring(&T->Hold, KHoldType, Holds, ",", nullptr);
      Set(kjaBlockReason, "Hold:" + Holds);
    } else if (BySection && !T->DependBlockMsg.empty()) {
      // A dependency not met: the copy holds "type:message"; the message says why, as the
      // live element says it.
      const std::string_view D = T->DependBlockMsg.view();
      const size_t Colon = D.find(':');
      if (Colon != std::string_view::npos && Colon + 1 < D.size())
        Set(kjaBlockReason, "Depend:" + std::string(D.substr(Colon + 1)));
    }
  }
  Out.Long(kjaSubmitTime, T->SubmitTime);
  Out.Long(kjaSuspendDuration, T->SuspendTime);
  if (BySection ? Done : T->CompletionTime > 0)
    Out.Long(kjaCompletionTime, T->CompletionTime);
}

void KJobTransitionPrefetch(const ktransjob_t *T)
{
  if (T == nullptr)
    return;
  const char *P = reinterpret_cast<const char *>(T);
  for (size_t At = 0; At < sizeof(ktransjob_t); At += 64)
    __builtin_prefetch(P + At);
}

void KJobTransitionPrefetchShown(const ktransjob_t *T, int Stage)
{
  if (T == nullptr)
    return;
  if (Stage == 0) {
    __builtin_prefetch(&T->Name);
    __builtin_prefetch(&T->User);
    __builtin_prefetch(&T->ShowText);
    return;
  }
  const ktransshowtext_t::Text *K = T->ShowText.P.load(std::memory_order_acquire);
  if (K == nullptr) {
    KJobTransitionPrefetch(T);
    return;
  }
  const char *P = reinterpret_cast<const char *>(K);
  const size_t Len = sizeof(*K) + K->Len;
  for (size_t At = 0; At < Len; At += 64)
    __builtin_prefetch(P + At);
  __builtin_prefetch(P + Len - 1);
}

int KJobTransitionBaseToXML(const ktransjob_t *T, kxml_t **EP, const char *FlagString,
                            const char *Auth, KJobStateTypeEnum Section)
{
  if (T == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (KXMLCreateE(EP, KXO[kxoJob]) == FAILURE)
    return FAILURE;
  kjobtransview_t View;
  KJobTransitionViewFor(FlagString, Auth, &View);
  __JTXBase(T, View, Section, JTXTree{*EP});
  return SUCCESS;
}

int KJobTransitionBaseToTag(const ktransjob_t *T, const kjobtransview_t &View, kxmltag_t &Tag,
                            KJobStateTypeEnum Section)
{
  Tag.Clear();
  if (T == nullptr)
    return FAILURE;
  __JTXBase(T, View, Section, JTXText{Tag});
  return SUCCESS;
}

// Where in element text E (the writer's: "<job", then ' Name="value"' pieces in name order
// with escaped values, then the end of the start tag) an attribute "HoldReason" set after the
// others goes: before the first name that sorts after it.
static uint32_t __JTXHoldSplit(const std::string &E)
{
  static const std::string_view Hold = "HoldReason";
  size_t At = 1 + strlen(KXO[kxoJob]);
  while (At < E.size() && E[At] == ' ') {
    const size_t Eq = E.find('=', At);
    if (Eq == std::string::npos ||
        std::string_view(E).substr(At + 1, Eq - At - 1).compare(Hold) > 0)
      break;
    const size_t Close = E.find('"', Eq + 2);
    if (Close == std::string::npos)
      break;
    At = Close + 1;
  }
  return static_cast<uint32_t>(At);
}

// Appends element text E of Len bytes with attribute HoldReason Hold (null: none) at Split.
static void __JTXAppendSplit(const char *E, size_t Len, size_t Split, const char *Hold,
                             size_t HoldLen, std::string &Out)
{
  if (Hold == nullptr) {
    Out.append(E, Len);
    return;
  }
  Out.append(E, Split);
  Out += " HoldReason=\"";
  Out.append(Hold, HoldLen);
  Out += '"';
  Out.append(E + Split, Len - Split);
}

int KJobTransitionBaseAppend(const ktransjob_t *T, const kjobtransview_t &View,
                             KJobStateTypeEnum Section, const char *HoldReason, kxmltag_t &Tag,
                             std::string &Out)
{
  if (T == nullptr)
    return FAILURE;
  // An empty reason adds no attribute; one with bytes to escape is written by the tag.
  size_t HoldLen = (HoldReason != nullptr) ? strlen(HoldReason) : 0;
  if (HoldLen == 0)
    HoldReason = nullptr;
  const bool Keep = View.Keep != 0 && !__JTXHides(T, View) &&
                    (HoldReason == nullptr || kxmltag_t::IsPlain(HoldReason, HoldLen));
  const uint64_t Key = View.Keep | static_cast<uint64_t>(Section & 0xff);
  using text_t = ktransshowtext_t::Text;
  const text_t *K = Keep ? T->ShowText.P.load(std::memory_order_acquire) : nullptr;
  if (K != nullptr && K->Key == Key) {
    __JTXAppendSplit(K->Bytes(), K->Len, K->Split, HoldReason, HoldLen, Out);
    return SUCCESS;
  }
  Tag.Clear();
  __JTXBase(T, View, Section, JTXText{Tag});
  // Kept by the first request that finds none: a text kept for another section or other
  // settings stays for the requests it serves.
  if (!Keep || K != nullptr) {
    if (HoldReason != nullptr)
      Tag.Set("HoldReason", HoldReason);
    Tag.Write(Out, KXO[kxoJob]);
    return SUCCESS;
  }
  static thread_local std::string E;
  E.clear();
  Tag.Write(E, KXO[kxoJob]);
  const uint32_t Split = __JTXHoldSplit(E);
  if (E.size() < UINT32_MAX) {
    if (void *B = ::operator new(sizeof(text_t) + E.size(), std::nothrow); B != nullptr) {
      auto *N = ::new (B) text_t{Key, static_cast<uint32_t>(E.size()), Split};
      memcpy(N + 1, E.data(), E.size());
      const text_t *None = nullptr;
      if (!T->ShowText.P.compare_exchange_strong(None, N, std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
        ::operator delete(B); // another display kept its own meanwhile
    }
  }
  __JTXAppendSplit(E.data(), E.size(), Split, HoldReason, HoldLen, Out);
  if (E.capacity() > (1 << 16))
    std::string().swap(E);
  return SUCCESS;
}

// A path on the peer's side: the host part before the first ":" becomes the peer's host.
static const kctext_t &__JTXPeerPath(const kctext_t &Path)
{
  return Path; // unchanged: no peer host is put in its place
}

int KJobTransitionToExportXML(const ktransjob_t *T, kxml_t **EP, const krm_t *R)
{
  if (T == nullptr || EP == nullptr || *EP == nullptr || R == nullptr)
    return FAILURE;
  kxml_t *E = *EP;
  if (T->Requirements[0] != nullptr)
    KXMLSetAttr(E, KJobAttr[kjaAllocNodeList], T->Requirements[0]->AllocNodeList.c_str(),
                kdfString);
  // Names go unmapped: grid values first, else the record's own.
  const struct {
    int A;
    const kctext_t &Grid, &Own;
  } Creds[] = {{kjaUser, T->GridUser, T->User},     {kjaGroup, T->GridGroup, T->Group},
               {kjaClass, T->GridClass, T->Class},  {kjaAccount, T->GridAccount, T->Account},
               {kjaQOS, T->GridQOS, T->QOS},        {kjaQOSReq, T->GridQOSReq, T->QOSReq}};
  for (const auto &C : Creds)
    __JTXSet(E, C.A, C.Grid.empty() ? C.Own : C.Grid);
  if (T->State != kjsStarting && T->State != kjsRunning && !T->MigrateBlockReason.empty())
    __JTXSet(E, kjaBlockReason, T->MigrateBlockMsg.empty()
                                     ? T->MigrateBlockReason.str()
                                     : T->MigrateBlockReason + ": " + T->MigrateBlockMsg.str());
  __JTXSet(E, kjaOFile, __JTXPeerPath(T->RMOutput));
  __JTXSet(E, kjaEFile, __JTXPeerPath(T->RMError));
  if (T->SystemID.empty()) {
    KXMLSetAttr(E, KJobAttr[kjaRM], KSched.Name, kdfString);
    __JTXSet(E, kjaSRMJID, T->Name);
  } else {
    __JTXSet(E, kjaRM, T->SystemID);
    __JTXSet(E, kjaSRMJID, T->GridJobID);
    __JTXSet(E, kjaDRMJID, T->Name);
  }
  kxml_t *ME = nullptr;
  if (!T->Messages.empty() && KXMLGetChild(E, "Messages", nullptr, &ME) == SUCCESS)
    for (int I = 0; I < ME->CCount; I++)
      if (ME->C[I] != nullptr)
        KXMLSetAttr(ME->C[I], KMBAttr[kmbaSource], KSched.Name, kdfString);
  if (!T->UserHomeDir.empty())
    KXMLAppendAttr(E, KJobAttr[kjaVariables], ("RHOME=" + T->UserHomeDir).c_str(), ';');
  return SUCCESS;
}

int KJobTransitionArraySubjobsToXML(const ktransjob_t *T, const karray_t *List, kxml_t **EP)
{
  if (T == nullptr || List == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (KXMLCreateE(EP, "ArrayInfo") == FAILURE)
    return FAILURE;
  for (int I = 0; I < List->NumItems; I++) {
    const ktransjob_t *S = static_cast<const ktransjob_t *>(KUArrayListGetPtr(List, I));
    if (S == nullptr || !bmisset(&S->TFlags, ktransfArraySubJob) ||
        S->ArrayMasterID != T->ArrayMasterID)
      continue;
    kxml_t *C = nullptr;
    if (KXMLAddChild(*EP, "child", nullptr, &C) == FAILURE)
      continue;
    KXMLSetAttr(C, "Name", S->Name.c_str(), kdfString);
    KXMLSetAttr(C, "State", __JTXState(S->State), kdfString);
  }
  return SUCCESS;
}

// -- the provisional record of a submission

static bool __JTXInt(const char *V, long *Out)
{
  int64_t N = 0;
  if (KUParseInt64(V, 10, INT32_MIN, INT64_MAX, &N, nullptr, nullptr) != kunOK)
    return false;
  *Out = static_cast<long>(N);
  return true;
}

// One element of the request; FAILURE when it is refused (no value, or a name the
// vocabulary knows but maps to nothing).
static int __KS3JobTransitionSetAttr(ktransjob_t *T, const char *Name, const char *V,
                                     const kxml_t *E)
{
  if (strcmp(Name, "Requested") == 0) {
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *C = E->C[I];
      if (C != nullptr && C->Name != nullptr &&
          __KS3JobTransitionSetAttr(T, C->Name, C->Val, C) == FAILURE)
        return FAILURE;
    }
    return SUCCESS;
  }
  if (V == nullptr)
    return FAILURE;
  ktransreq_t *RQ = T->Requirements[0];
  long N = 0;
  const struct {
    const char *Name;
    kctext_t ktransjob_t::*Field;
  } Texts[] = {{"ProjectId", &ktransjob_t::Account},
               {"Nodes", &ktransjob_t::RequestedHostList},
               {"Arguments", &ktransjob_t::Arguments},
               {"Executable", &ktransjob_t::CommandFile},
               {"Dependency", &ktransjob_t::Dependencies},
               {"Environment", &ktransjob_t::Environment},
               {"JobFlags", &ktransjob_t::Flags},
               {"GroupId", &ktransjob_t::Group},
               {"InitialWorkingDirectory", &ktransjob_t::InitialWorkingDirectory},
               {"JobName", &ktransjob_t::AName},
               {"QualityOfService", &ktransjob_t::QOS},
               {"ReservationId", &ktransjob_t::RequiredReservation},
               {"ErrorFile", &ktransjob_t::StdErr},
               {"InputFile", &ktransjob_t::StdIn},
               {"OutputFile", &ktransjob_t::StdOut},
               {"SubmitString", &ktransjob_t::RMSubmitString},
               {"UserId", &ktransjob_t::User}};
  for (const auto &X : Texts)
    if (strcmp(Name, X.Name) == 0) {
      T->*X.Field = V;
      return SUCCESS;
    }
  if (strcmp(Name, "WallclockDuration") == 0) {
    // A limit asked for, not time used.
    if (__JTXInt(V, &N))
      T->RequestedMaxWalltime = N;
    return SUCCESS;
  }
  if (strcmp(Name, "CpuDuration") == 0) {
    if (__JTXInt(V, &N))
      T->CPULimit = N;
    return SUCCESS;
  }
  if (strcmp(Name, "Priority") == 0) {
    if (__JTXInt(V, &N))
      T->UserPriority = N;
    return SUCCESS;
  }
  if (strcmp(Name, "Hold") == 0) {
    bmfromstring(V, KHoldType, &T->Hold, ",: \t");
    return SUCCESS;
  }
  if (strcmp(Name, "NotificationList") == 0) {
    bmfromstring(V, KNotifyType, &T->NotifyBM, ",: \t");
    return SUCCESS;
  }
  if (strcmp(Name, "SubmitTime") == 0) {
    // Intake threads run this while the main thread moves the clock on.
    T->SubmitTime = KUSchedClock();
    return SUCCESS;
  }
  if (strcmp(Name, "Extension") == 0)
    return KJobTransitionProcessRMXString(T, V);
  const struct {
    const char *Name;
    kctext_t ktransreq_t::*Field;
  } RQTexts[] = {{"Resource", &ktransreq_t::GenericResources},
                 {"Software", &ktransreq_t::GenericResources},
                 {"Architecture", &ktransreq_t::RequestedArch},
                 {"NodeDisk", &ktransreq_t::NodeDisk},
                 {"Feature", &ktransreq_t::NodeFeatures},
                 {"NodeMemory", &ktransreq_t::NodeMemory},
                 {"NodeProc", &ktransreq_t::NodeProcs},
                 {"NodeSwap", &ktransreq_t::NodeSwap},
                 {"OperatingSystem", &ktransreq_t::ReqOS}};
  for (const auto &X : RQTexts)
    if (strcmp(Name, X.Name) == 0) {
      RQ->*X.Field = V;
      return SUCCESS;
    }
  const struct {
    const char *Name;
    int ktransreq_t::*Field;
  } RQInts[] = {{"NodeCount", &ktransreq_t::MinNodeCount},
                {"Disk", &ktransreq_t::DiskPerTask},
                {"Memory", &ktransreq_t::MemPerTask},
                {"Swap", &ktransreq_t::SwapPerTask},
                {"Processors", &ktransreq_t::MinTaskCount},
                {"TPN", &ktransreq_t::TaskCountPerNode}};
  for (const auto &X : RQInts)
    if (strcmp(Name, X.Name) == 0) {
      if (__JTXInt(V, &N) && N >= INT32_MIN && N <= INT32_MAX)
        RQ->*X.Field = static_cast<int>(N);
      return SUCCESS;
    }
  return SUCCESS; // other elements are accepted and ignored
}

int KJobXMLToTransitionStruct(const kxml_t *Req, const char *Name, ktransjob_t *T)
{
  if (Req == nullptr || Name == nullptr || T == nullptr)
    return FAILURE;
  T->Name.assign(Name, strnlen(Name, KMAX_NAME - 1));
  T->State = kjsIdle;
  T->Requirements[0] = new ktransreq_t{};
  const kxml_t *JE = nullptr;
  for (int I = 0; I < Req->CCount && JE == nullptr; I++)
    if (Req->C[I] != nullptr && Req->C[I]->Name != nullptr &&
        strncasecmp(Req->C[I]->Name, "job", 3) == 0)
      JE = Req->C[I];
  if (JE == nullptr)
    return FAILURE;
  for (int I = 0; I < JE->CCount; I++) {
    const kxml_t *C = JE->C[I];
    if (C != nullptr && C->Name != nullptr)
      __KS3JobTransitionSetAttr(T, C->Name, C->Val, C);
  }
  T->MaxProcessorCount = (T->Requirements[0]->MinTaskCount != 0) ? T->Requirements[0]->MinTaskCount : 1;
  if (T->RequestedMaxWalltime == 0)
    T->RequestedMaxWalltime = 8639999;
  return SUCCESS;
}

int KJobXMLTransition(const kxml_t *Req, const char *Name, const char *Auth,
                      kbool_t MayActForOthers)
{
  if (Req == nullptr)
    return FAILURE;
  ktransjob_t *T = nullptr;
  KJobTransitionAllocate(&T);
  KJobXMLToTransitionStruct(Req, (Name != nullptr) ? Name : "", T);
  // The owner is who authenticated, unless that requestor may submit for others.
  if (MayActForOthers != TRUE || T->User.empty())
    T->User = (Auth != nullptr) ? Auth : "";
  // Intake threads run this while the main thread moves the clock on.
  T->SubmitTime = KUSchedClock();
  T->QueueTime = T->SubmitTime;
  KOExportTransition(kxoJob, T);
  return SUCCESS;
}
