// Job checkpoint records (include/KJobSpool.h).
//
// Record writing: attributes surely empty (read from the fields their text is made of) and
// plain numbers are written without the attribute text call. A job's spool record is written
// in its list's name order, worked out once per list, with its start tag copied in one piece
// unless a value needs escaping (kxmltag_t, which keeps its last four name orders); the job
// element is written straight as text (KJobToTag), without a tree.
#include "KJobSpool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <functional>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KCP.h"
#include "KCPJobDir.h"
#include "KCPSpool.h"
#include "KFU.h"
#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRMDir.h"
#include "KSysClock.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Seconds past its effective queue time after which an idle job is worth a spool file.
#define KJOB_CP_QUEUE_GRACE 30

static bool __IsFinished(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

kbool_t KJobCPManagerKeepsNoData(const krm_t *R)
{
  return (R != nullptr && R->Type == krmtNative && KSched.Mode != ksmSim) ? TRUE : FALSE;
}

kbool_t KJobCPIsOnlyCopy(const kjob_t *J)
{
  if (J == nullptr || __IsFinished(J->State))
    return FALSE;
  return KJobCPManagerKeepsNoData(J->DestinationRM);
}

kbool_t KJobShouldCheckpoint(const kjob_t *J)
{
  if (J == nullptr || J->Credential.U == nullptr)
    return FALSE;
  if (bmisset(&J->Flags, kjfArrayMaster) == TRUE)
    return TRUE;
  if (J->System != nullptr && J->System->JobType == ksjtVMMap &&
      bmisset(&J->System->MCMFlags, kcmPersistent) == FALSE)
    return FALSE;
  if (KJobCPIsOnlyCopy(J) == TRUE)
    return TRUE;
  if (J->EffQueueDuration > 0 &&
      KSched.Time - static_cast<long>(J->SubmitTime) - J->EffQueueDuration > KJOB_CP_QUEUE_GRACE)
    return TRUE;
  switch (J->State) {
  case kjsIdle:
  case kjsHold:
  case kjsNONE:
  case kjsNotQueued: return FALSE;
  default: return TRUE;
  }
}

// Whether the job element writer can write anything for attribute I: either it renders it
// itself (the eligibility time, the triggers) or the attribute has a text. The payload has
// no null text, so an id with neither is never written and need not be asked for.
static bool __CPMayWrite(int I)
{
  return I == kjaBecameEligible || I == kjaTrigger ||
         KJobAHasText(static_cast<KJobAttrEnum>(I));
}

// The job attributes of a checkpoint payload, ended by kjaLAST: of a finished job when
// Finished, else of any other.
static std::vector<int> __CPJobAttrList(bool Finished)
{
  std::vector<int> A;
  for (int I = kjaNONE + 1; I < kjaLAST; I++) {
    if (I == kjaReqProcs || I == kjaAllocNodeList || I == kjaHostList || !__CPMayWrite(I))
      continue;
    // A finished job keeps its task list: it is where the job ran, shown as long as the
    // completed job is.
    if (Finished && I == kjaSubmitString)
      continue;
    A.push_back(I);
  }
  A.push_back(kjaLAST);
  return A;
}

// The job attributes of a checkpoint payload, ended by kjaLAST: of a finished job when
// Finished, else of any other. Both lists are made once.
static const int *__CPJobAttrsOf(bool Finished)
{
  static const std::vector<int> Active = __CPJobAttrList(false);
  static const std::vector<int> Ended = __CPJobAttrList(true);
  return Finished ? Ended.data() : Active.data();
}

// The job attributes of J's checkpoint payload, ended by kjaLAST.
static const int *__CPJobAttrs(const kjob_t *J)
{
  return __CPJobAttrsOf(__IsFinished(J->State));
}

// The requirement attributes of a checkpoint payload, ended by krqaLAST: every one. A record
// with fewer would read back a job of one task on any node, whatever it asked for.
static const int *__CPReqAttrs()
{
  static const std::vector<int> List = [] {
    std::vector<int> A;
    for (int I = krqaNONE + 1; I < krqaLAST; I++)
      A.push_back(I);
    A.push_back(krqaLAST);
    return A;
  }();
  return List.data();
}

// The start tag of a record as the element writer writes it, with the attributes in a fixed
// order: the names of a payload list, the new-task mark and the submit directory, sorted once
// by their bytes. A list whose names are not all different keeps the element writer's rules
// for repeats (Unique false: the caller uses that writer).
struct __cporder_t {
  const int *Ids = nullptr;     // the list, ended by kjaLAST
  int Count = 0;                // ids before kjaLAST
  std::vector<uint16_t> Sorted; // slots in name order: 0..Count-1 the ids, then the two extra
  std::vector<uint16_t> Pos;    // by slot: its place in Sorted
  std::vector<const char *> Names; // by Sorted's position: the slot's name and its length
  std::vector<uint32_t> NameLen;
  std::vector<uint8_t> Kind;    // by slot below Count: how its value is found (__cpkind_t)
  bool Unique = true;
};

// How the record writer finds the value of a payload attribute: from the attribute text
// writer (after the quick look of __CPQuick), never (no text in a record), or by a rule of
// its own.
enum __cpkind_t : uint8_t {
  __CPK_TEXT,
  __CPK_NONE,
  __CPK_ELIGIBLE, // the eligibility time, as a number when set
  __CPK_DEPEND,   // the dependencies, when the element writer writes them
  __CPK_CHILD,    // an element of its own: messages, triggers, variables
  __CPK_REQRSV,   // the reservation asked for, of an advance-reservation job
  __CPK_PAL,      // the partitions asked for, "ALL" when every one
};

static uint8_t __CPKindOf(int A)
{
  switch (A) {
  case kjaNONE:
  case kjaReqNodes:
  case kjaRsvFailMsg:
  case kjaAllocVMList: return __CPK_NONE;
  case kjaBecameEligible: return __CPK_ELIGIBLE;
  case kjaDepend: return __CPK_DEPEND;
  case kjaMessages:
  case kjaTrigger:
  case kjaVariables: return __CPK_CHILD;
  case kjaReqReservation: return __CPK_REQRSV;
  case kjaPAL: return __CPK_PAL;
  default: return (A <= kjaNONE || A >= kjaLAST) ? __CPK_NONE : __CPK_TEXT;
  }
}

// Record attributes outside the job attribute list: the new-task mark, the submit directory,
// a defer's count and reason (a deferred job comes back deferred as it was), and the mark of a
// suspend on request (a job its user or an administrator suspended stays so after a restart,
// until a resume request). A reader skips a record attribute whose name it does not know, so
// a record with these still loads on a server that knows none of them.
enum {
  __CP_EXTRA_NEWTASK,
  __CP_EXTRA_SUBMITDIR,
  __CP_EXTRA_DEFERCOUNT,
  __CP_EXTRA_HOLDREASON,
  __CP_EXTRA_SUSPENDEDONREQUEST,
  __CP_EXTRA_LAST
};
static const char *const __CPNewTaskName = "NewTaskDefinition";
static const char *const __CPDeferCountName = "DeferCount";
static const char *const __CPHoldReasonName = "HoldReason";
static const char *const __CPSuspendedOnRequestName = "SuspendedOnRequest";

static const char *__CPSlotName(const __cporder_t &O, int Slot)
{
  if (Slot < O.Count)
    return KJobAttr[O.Ids[Slot]];
  switch (Slot - O.Count) {
  case __CP_EXTRA_NEWTASK: return __CPNewTaskName;
  case __CP_EXTRA_DEFERCOUNT: return __CPDeferCountName;
  case __CP_EXTRA_HOLDREASON: return __CPHoldReasonName;
  case __CP_EXTRA_SUSPENDEDONREQUEST: return __CPSuspendedOnRequestName;
  default: return KJobAttr[kjaSubmitDir];
  }
}

// The hold reason of J as its record writes it: the reason's name while J is held; null when
// it is not or has none.
static const char *__CPHoldReason(const kjob_t *J)
{
  if (J->HoldReason <= khrNONE || J->HoldReason >= khrLAST || J->Hold.BM == nullptr ||
      bmisclear(&J->Hold) == TRUE)
    return nullptr;
  return KHoldReason[J->HoldReason];
}

// Whether J's record carries the suspend-on-request mark: J is suspended and was so on request.
static bool __CPSuspendedOnRequest(const kjob_t *J)
{
  return J->State == kjsSuspended && bmisset(&J->IFlags, kjifSuspendedOnRequest) == TRUE;
}

static __cporder_t __CPOrderOf(const int *Ids)
{
  __cporder_t O;
  O.Ids = Ids;
  while (Ids[O.Count] != kjaLAST)
    O.Kind.push_back(__CPKindOf(Ids[O.Count++]));
  const int Slots = O.Count + __CP_EXTRA_LAST;
  O.Unique = Slots < 65536;
  for (int I = 0; I < Slots && O.Unique; I++)
    O.Sorted.push_back(static_cast<uint16_t>(I));
  if (!O.Unique)
    return O;
  std::stable_sort(O.Sorted.begin(), O.Sorted.end(), [&O](uint16_t X, uint16_t Y) {
    return strcmp(__CPSlotName(O, X), __CPSlotName(O, Y)) < 0;
  });
  O.Pos.resize(O.Sorted.size());
  for (size_t I = 0; I < O.Sorted.size(); I++) {
    O.Pos[O.Sorted[I]] = static_cast<uint16_t>(I);
    O.Names.push_back(__CPSlotName(O, O.Sorted[I]));
    O.NameLen.push_back(static_cast<uint32_t>(strlen(O.Names[I])));
    if (I > 0 && strcmp(O.Names[I - 1], O.Names[I]) == 0)
      O.Unique = false;
  }
  return O;
}

static const __cporder_t &__CPOrder(const kjob_t *J)
{
  static const __cporder_t Active = __CPOrderOf(__CPJobAttrsOf(false));
  static const __cporder_t Finished = __CPOrderOf(__CPJobAttrsOf(true));
  return __IsFinished(J->State) ? Finished : Active;
}

__attribute__((always_inline)) static inline bool __NoText(const char *S)
{
  return S == nullptr || S[0] == '\0';
}

// A bit set without a bit set: a null one, or every stored byte 0.
static bool __NoBits(const kbitmap_t &B)
{
  return B.BM == nullptr || bmisclear(&B) == TRUE;
}

// Every partition slot set: what a job that named no partition has.
static bool __AllPartitions(const kbitmap_t &B)
{
  for (int P = 0; P < KMAX_PAR; P++)
    if (bmisset(&B, static_cast<unsigned int>(P)) == FALSE)
      return false;
  return true;
}

static bool __NoNodes(const knl_t &NL)
{
  return NL.Array == nullptr || NL.Size <= 0 || NL.Array[0].N == nullptr;
}


// What the attribute text writer (KJobAToString, no viewer) gives for attribute A of J,
// read from the fields that text is made of with that writer's own tests, so that most of a
// record's attributes, which have no value, and its plain numbers cost no call: surely no
// text (__CPQ_EMPTY), the decimal number *N (__CPQ_NUMBER), or ask the writer (__CPQ_ASK;
// also for every attribute without a rule here).
enum __cpquick_t { __CPQ_EMPTY, __CPQ_NUMBER, __CPQ_ASK };

// Inlined into the record writer's walk: one jump on A there, not a call per attribute.
__attribute__((always_inline)) static inline __cpquick_t __CPQuick(const kjob_t *J, int A,
                                                                   long *N)
{
  const kcred_t &C = J->Credential;
  // A number written when not 0, one written when above 0, one always written.
  auto NonZero = [N](long V) {
    *N = V;
    return (V != 0) ? __CPQ_NUMBER : __CPQ_EMPTY;
  };
  auto Positive = [N](long V) {
    *N = V;
    return (V > 0) ? __CPQ_NUMBER : __CPQ_EMPTY;
  };
  auto Always = [N](long V) {
    *N = V;
    return __CPQ_NUMBER;
  };
  auto Empty = [](bool E) { return E ? __CPQ_EMPTY : __CPQ_ASK; };
  switch (A) {
  // Credentials and plain strings.
  case kjaAccount: return Empty(C.A == nullptr);
  case kjaGroup: return Empty(C.G == nullptr);
  case kjaUser: return Empty(C.U == nullptr);
  case kjaClass: return Empty(C.C == nullptr);
  case kjaQOS: return Empty(C.Q == nullptr);
  case kjaQOSReq: return Empty(J->QOSRequested == nullptr);
  case kjaRM: return Empty(J->SubmitRM == nullptr);
  case kjaDRM: return Empty(J->DestinationRM == nullptr);
  case kjaJobGroup: return Empty(J->JGroup == nullptr);
  case kjaJobName: return Empty(__NoText(J->AName));
  case kjaDRMJID: return Empty(__NoText(J->DRMJID));
  case kjaSRMJID: return Empty(__NoText(J->SRMJID));
  case kjaGJID: return Empty(__NoText(J->SystemJID));
  case kjaSID: return Empty(__NoText(J->SystemID));
  case kjaArgs: return Empty(__NoText(J->Env.Args));
  case kjaShell: return Empty(__NoText(J->Env.Shell));
  case kjaStdIn: return Empty(__NoText(J->Env.Input));
  case kjaStdErr: return Empty(__NoText(J->Env.Error));
  case kjaEFile:
  case kjaRMError: return Empty(__NoText(J->Env.RMError));
  case kjaOFile:
  case kjaRMOutput: return Empty(__NoText(J->Env.RMOutput));
  case kjaCmdFile: return Empty(__NoText(J->Env.Cmd));
  case kjaIWD: return Empty(__NoText(J->Env.IWD));
  case kjaDescription: return Empty(__NoText(J->Description));
  case kjaEligibilityNotes: return Empty(__NoText(J->EligibilityNotes));
  case kjaGeometry: return Empty(__NoText(J->Geometry));
  case kjaSubmitHost: return Empty(__NoText(J->SubmitHost));
  case kjaNotificationAddress: return Empty(__NoText(J->NotifyAddress));
  case kjaReqReservationPeer: return Empty(__NoText(J->PeerReqRID));
  case kjaRMSubmitFlags: return Empty(__NoText(J->RMSubmitFlags));
  case kjaSubmitArgs: return Empty(__NoText(J->AttrString));
  case kjaPrologueScript: return Empty(__NoText(J->PrologueScript));
  case kjaEpilogueScript: return Empty(__NoText(J->EpilogueScript));
  case kjaStdOut: return Empty(__NoText(J->Env.Output));
  // Numbers.
  case kjaCompletionTime: return NonZero(static_cast<long>(J->CompletionTime));
  case kjaCPULimit: return NonZero(J->CPULimit);
  case kjaMinPreemptTime: return NonZero(static_cast<long>(J->MinPreemptTime));
  case kjaRMCompletionTime: return NonZero(static_cast<long>(J->RMCompletionTime));
  case kjaStartTime: return NonZero(static_cast<long>(J->StartTime));
  case kjaSubmitTime: return NonZero(static_cast<long>(J->SubmitTime));
  case kjaTermTime: return NonZero(static_cast<long>(J->TermTime));
  case kjaReqSMinTime: return NonZero(static_cast<long>(J->SpecSMinTime));
  case kjaUserPrio: return NonZero(J->UPriority);
  case kjaSessionID: return NonZero(J->SessionID);
  case kjaAWDuration: return Positive(J->AWallTime);
  case kjaLastChargeTime: return Positive(J->LastChargeTime);
  case kjaCTime: return Positive(J->CTime);
  case kjaBypass: return Positive(J->BypassCount);
  case kjaMaxJobMem: return Positive(J->MaxJobMem);
  case kjaPreemptCount: return Positive(J->PreemptCount);
  case kjaStartCount: return Positive(J->StartCount);
  case kjaTTC: return Positive(J->TotalTaskCount);
  case kjaUMask: return Positive(J->Env.UMask);
  case kjaEEWDuration: return Always(J->EffQueueDuration);
  case kjaStartPriority: return Always(J->CurrentStartPriority);
  case kjaSuspendDuration: return Always(J->SWallTime);
  case kjaJobRank: return Always(J->JobRank);
  case kjaHoldTime: return Empty(J->HoldTime == 0);
  case kjaRsvStartTime: return Empty(J->Rsv == nullptr);
  case kjaReqCMaxTime: return Empty(!(J->CMaxDate >= 1 && J->CMaxDate <= 2139999999UL));
  case kjaJobGroupArrayIndex: return Empty(J->JGroup == nullptr);
  case kjaHopCount: return Empty(!KJobHasGrid(J));
  case kjaCost: return Empty(J->Cost == 0.0);
  case kjaStatPSDed: return Empty(J->PSDedicated == 0.0);
  case kjaMinWCLimit: return Empty(static_cast<long>(J->MinWCLimit) == 0);
  case kjaOMinWCLimit: return Empty(static_cast<long>(J->OrigMinWCLimit) == 0);
  case kjaOWCLimit: return Empty(static_cast<long>(J->OrigWCLimit) == 0);
  case kjaVWCLimit: return Empty(static_cast<long>(J->VWCLimit) == 0);
  case kjaSysPrio: return Empty(J->SystemPrio <= 0);
  // Names of an index above 0, bit sets, yes-or-nothing marks.
  case kjaSubState: return Empty(static_cast<int>(J->SubState) <= 0);
  case kjaResFailPolicy: return Empty(static_cast<int>(J->ResFailPolicy) <= 0);
  case kjaVMUsagePolicy:
    return Empty(J->Req[0] == nullptr || static_cast<int>(J->Req[0]->VMUsagePolicy) <= 0);
  case kjaHold: return Empty(__NoBits(J->Hold));
  case kjaNotification: return Empty(__NoBits(J->NotifyBM));
  case kjaFlags: return Empty(__NoBits(J->Flags));
  case kjaIsInteractive: return Empty(J->IsInteractive != TRUE);
  case kjaIsRestartable: return Empty(bmisset(&J->SpecFlags, kjfRestartable) == FALSE);
  case kjaIsSuspendable: return Empty(bmisset(&J->SpecFlags, kjfSuspendable) == FALSE);
  case kjaServiceJob: return Empty(bmisset(&J->IFlags, kjifServiceJob) == FALSE);
  case kjaStorage: return Empty(bmisset(&J->IFlags, kjifDestroyDynamicStorage) == FALSE);
  case kjaVM: return Empty(bmisset(&J->IFlags, kjifDestroyDynamicVM) == FALSE);
  case kjaTemplateFlags:
  case kjaWorkloadRMID:
  case kjaRCL:
  case kjaTrigNamespace: return __CPQ_EMPTY;
  // Lists and composite texts.
  case kjaReqHostList: return Empty(__NoNodes(J->ReqHList));
  case kjaExcHList: return Empty(__NoNodes(J->ExcHList));
  case kjaMasterHost: return Empty(__NoNodes(J->NodeList) && J->MasterHostName == nullptr);
  case kjaTaskMap:
    return Empty(J->TaskMap == nullptr || J->TaskMapSize <= 0 || J->TaskMap[0] == -1);
  case kjaPAL: return Empty(__NoBits(J->SpecPAL));
  case kjaEffPAL: return Empty(__NoBits(J->PAL));
  case kjaParentVCs: return Empty(J->ParentVCs == nullptr);
  case kjaTemplateList: return Empty(C.Templates == nullptr);
  case kjaTemplateSetList: return Empty(J->TSets == nullptr);
  case kjaCompletionCode:
    return Empty(bmisset(&J->IFlags, kjifWasCanceled) == FALSE && !__IsFinished(J->State) &&
                 J->CompletionCode == 0);
  case kjaBlockReason: return Empty(J->BlockInfo == nullptr && !KLOGON(7, fSTRUCT));
  case kjaSubmitLanguage:
    return Empty(!(J->RMSubmitType > krmtNONE && J->RMSubmitType < krmtLAST));
  case kjaNodeSelection: return Empty(J->NodePriority == nullptr);
  case kjaDependBlock:
    return Empty(!(J->DependBlockReason != kdNONE && J->DependBlockReason < kdLAST));
  case kjaImmediateDepend: return Empty(J->ImmediateDepend == nullptr);
  case kjaQueueStatus: return Empty(__IsFinished(J->State));
  case kjaEnv: return Empty(J->Env.BaseEnv == nullptr);
  case kjaEnvOverride: return Empty(J->Env.IncrEnv == nullptr);
  case kjaSubmitString: return Empty(J->RMSubmitString == nullptr);
  case kjaGAttr: return Empty(__NoBits(J->AttrBM));
  case kjaRMXString: return Empty(__NoBits(J->RMXSetAttrs));
  case kjaSysSMinTime:
    return Empty(J->SysSMinTime == nullptr ||
                 J->SysSMinTime[0] <= static_cast<unsigned long>(KSched.Time));
  default: return __CPQ_ASK;
  }
}

// The checkpoint record of J in O's fixed order, appended to Out: the bytes the job element
// writer and the element text writer give for the same job (checkpoint form, no null value),
// the submit directory added. The attribute texts are made first, in the list's order, then
// the children, as that writer does. FAILURE (Unwritable set) when a child cannot be written.
static int __CPWrite(kjob_t *J, const __cporder_t &O, kxmltag_t &Tag, std::string &Out,
                     bool *Unwritable)
{
  struct slot_t {
    uint32_t At, Len;
    bool Plain; // known to need no escapes (a number)
  };
  static thread_local std::vector<slot_t> TSlots;
  static thread_local std::vector<uint64_t> TUsed;
  static thread_local std::vector<uint16_t> TOut;
  static thread_local std::string TVals, TText;
  std::vector<slot_t> &Slots = TSlots;
  std::string &Vals = TVals, &T = TText;
  // A slot is read only once given a value: each value given marks the slot's place in name
  // order, so the tag is written from the few values there are, not from every slot.
  const size_t NSlots = static_cast<size_t>(O.Count) + __CP_EXTRA_LAST;
  if (Slots.size() < NSlots)
    Slots.resize(NSlots);
  std::vector<uint64_t> &Used = TUsed;
  Used.assign((NSlots + 63) / 64, 0);
  Vals.clear();
  auto Keep = [&O, &Slots, &Used, &Vals](int Slot, const char *V, size_t Len,
                                         bool Plain = false) {
    Slots[static_cast<size_t>(Slot)] = slot_t{static_cast<uint32_t>(Vals.size()),
                                              static_cast<uint32_t>(Len), Plain};
    const uint16_t P = O.Pos[static_cast<size_t>(Slot)];
    Used[P >> 6] |= uint64_t{1} << (P & 63);
    Vals.append(V, Len);
    Vals += '\0';
  };
  if (J->NewTaskDefinition == 1)
    Keep(O.Count + __CP_EXTRA_NEWTASK, "TRUE", 4);
  int ChildIds[4];
  int NChild = 0;
  for (int I = 0; I < O.Count; I++) {
    const int A = O.Ids[I];
    switch (O.Kind[static_cast<size_t>(I)]) {
    case __CPK_TEXT: {
      long N = 0;
      const __cpquick_t Q = __CPQuick(J, A, &N);
      if (Q == __CPQ_EMPTY)
        continue;
      if (Q == __CPQ_NUMBER) {
        char B[24];
        const auto R = std::to_chars(B, B + sizeof(B), N);
        Keep(I, B, static_cast<size_t>(R.ptr - B), true);
        continue;
      }
      break;
    }
    case __CPK_ELIGIBLE:
      if (J->EligibleTime != 0) {
        char B[16];
        const auto R = std::to_chars(B, B + sizeof(B), static_cast<int>(J->EligibleTime));
        Keep(I, B, static_cast<size_t>(R.ptr - B), true);
      }
      continue;
    case __CPK_DEPEND:
      if (!KJobXMLWritesDepend(J, TRUE))
        continue;
      break;
    case __CPK_CHILD:
      if (NChild < 3)
        ChildIds[NChild++] = A;
      continue;
    case __CPK_REQRSV:
      if (!bmisset(&J->Flags, kjfAdvRsv) || J->ReqRID == nullptr)
        continue;
      break;
    case __CPK_PAL:
      // Every partition is no list of names: the names are those configured now, and read
      // back they would tie the job to them as if the user had asked for them.
      if (__AllPartitions(J->SpecPAL)) {
        const char *All = (KPar[0].Name[0] != '\0') ? KPar[0].Name : "ALL";
        Keep(I, All, strlen(All));
        continue;
      }
      break;
    default: continue;
    }
    if (KJobAToString(J, static_cast<KJobAttrEnum>(A), T) == FAILURE)
      T.clear();
    if (!T.empty())
      Keep(I, T.data(), T.size());
  }
  if (J->Env.SubmitDir != nullptr && J->Env.SubmitDir[0] != '\0')
    Keep(O.Count + __CP_EXTRA_SUBMITDIR, J->Env.SubmitDir, strlen(J->Env.SubmitDir));
  if (J->DeferCount > 0) {
    char B[16];
    const auto R = std::to_chars(B, B + sizeof(B), J->DeferCount);
    Keep(O.Count + __CP_EXTRA_DEFERCOUNT, B, static_cast<size_t>(R.ptr - B), true);
  }
  if (const char *Why = __CPHoldReason(J); Why != nullptr)
    Keep(O.Count + __CP_EXTRA_HOLDREASON, Why, strlen(Why));
  if (__CPSuspendedOnRequest(J))
    Keep(O.Count + __CP_EXTRA_SUSPENDEDONREQUEST, "TRUE", 4, true);

  // The children (and the partitions' priorities) by the job element writer itself.
  ChildIds[NChild] = kjaLAST;
  if (KJobToTag(J, ChildIds, __CPReqAttrs(), nullptr, TRUE, FALSE, Tag, Unwritable) == FAILURE)
    return FAILURE;

  const char *EName = KXO[kxoJob];
  const size_t ENameLen = strlen(EName);
  // The places in name order of the values given, in that order.
  std::vector<uint16_t> &Given = TOut;
  Given.clear();
  for (size_t W = 0; W < Used.size(); W++)
    for (uint64_t B = Used[W]; B != 0; B &= B - 1)
      Given.push_back(static_cast<uint16_t>(W * 64 + static_cast<size_t>(__builtin_ctzll(B))));
  size_t Need = 1 + ENameLen;
  bool Plain = true;
  for (const uint16_t K : Given) {
    const slot_t &V = Slots[O.Sorted[K]];
    if (V.Len == 0)
      continue;
    Need += O.NameLen[K] + V.Len + 4;
    Plain = Plain && (V.Plain || kxmltag_t::IsPlain(Vals.data() + V.At, V.Len));
  }
  if (Plain) {
    // Every value goes out as it stands: the whole start tag in one piece.
    const size_t At = Out.size();
    Out.resize(At + Need);
    char *P = Out.data() + At;
    *P++ = '<';
    memcpy(P, EName, ENameLen);
    P += ENameLen;
    for (const uint16_t K : Given) {
      const slot_t &V = Slots[O.Sorted[K]];
      if (V.Len == 0)
        continue;
      *P++ = ' ';
      memcpy(P, O.Names[K], O.NameLen[K]);
      P += O.NameLen[K];
      *P++ = '=';
      *P++ = '"';
      memcpy(P, Vals.data() + V.At, V.Len);
      P += V.Len;
      *P++ = '"';
    }
  } else {
    Out += '<';
    Out += EName;
    for (const uint16_t K : Given) {
      const slot_t &V = Slots[O.Sorted[K]];
      if (V.Len == 0)
        continue;
      Out += ' ';
      Out.append(O.Names[K], O.NameLen[K]);
      Out += "=\"";
      KXMLAppendAttrValText(Out, Vals.data() + V.At);
      Out += '"';
    }
  }
  const std::string &Kids = Tag.Children();
  if (Kids.empty()) {
    Out += "/>";
  } else {
    Out += '>';
    Out += Kids;
    Out += "</";
    Out += EName;
    Out += '>';
  }
  return SUCCESS;
}

// A job pointer names a live record: neither null nor 1, and a printable first name byte.
static bool __IsValid(const kjob_t *J)
{
  return J != nullptr && J != reinterpret_cast<const kjob_t *>(1) &&
         isprint(static_cast<unsigned char>(J->Name[0]));
}

// The submit directory has no text form of its own, so the job XML leaves it out; the
// record carries it itself, or a restarted job would lose it (its submit-directory variables
// would fall back to other sources). A record without it leaves the job's as it was. So do a
// defer's count and the reason of a hold (__DeferFromCP).
static void __RecordExtrasToCP(const kjob_t *J, kxmltag_t &Tag)
{
  if (J->Env.SubmitDir != nullptr && J->Env.SubmitDir[0] != '\0')
    Tag.Set(KJobAttr[kjaSubmitDir], J->Env.SubmitDir);
  if (J->DeferCount > 0)
    Tag.Set(__CPDeferCountName, std::to_string(J->DeferCount).c_str());
  if (const char *Why = __CPHoldReason(J); Why != nullptr)
    Tag.Set(__CPHoldReasonName, Why);
  if (__CPSuspendedOnRequest(J))
    Tag.Set(__CPSuspendedOnRequestName, "TRUE");
}

// A job suspended on request comes back with its mark; a record without it (or of a job no
// longer suspended) leaves the job's mark as it was.
static void __SuspendFromCP(kjob_t *J, const kxml_t *E)
{
  std::string V;
  if (KXMLGetAttrKString(E, __CPSuspendedOnRequestName, nullptr, V) == SUCCESS &&
      strcasecmp(V.c_str(), "TRUE") == 0 && J->State == kjsSuspended)
    bmset(&J->IFlags, kjifSuspendedOnRequest);
}

// A defer read back is the defer that was saved: its count, its reason, and the job's
// deferred state (the hold's bit and start time come back as job attributes). The setters
// of those attributes derive neither. A record without them leaves the job's as they were.
static void __DeferFromCP(kjob_t *J, const kxml_t *E)
{
  std::string V;
  int64_t N = 0;
  if (KXMLGetAttrKString(E, __CPDeferCountName, nullptr, V) == SUCCESS &&
      KUParseInt64(V.c_str(), 10, 0, INT_MAX, &N, nullptr, nullptr) == kunOK)
    J->DeferCount = static_cast<int>(N);
  if (KXMLGetAttrKString(E, __CPHoldReasonName, nullptr, V) == SUCCESS && !V.empty()) {
    for (int R = khrNONE + 1; R < khrLAST; R++)
      if (strcasecmp(V.c_str(), KHoldReason[R]) == 0) {
        J->HoldReason = static_cast<KHoldReasonEnum>(R);
        break;
      }
  }
  if (bmisset(&J->Hold, khDefer) == TRUE && !__IsFinished(J->State))
    KJobStoreEState(J, kjsDeferred);
}

static void __SubmitDirFromCP(kjob_t *J, const kxml_t *E)
{
  std::string Dir;
  if (KXMLGetAttrKString(E, KJobAttr[kjaSubmitDir], nullptr, Dir) == SUCCESS && !Dir.empty())
    KUStrDup(&J->Env.SubmitDir, Dir.c_str());
}

// The record's attributes that say what happened to the job rather than what it asks for:
// taken as they stand and removed from E, so that the attribute setters (which read them as
// requests) never see them. The master host is where the job ran, not a host asked for (a
// host list asked for has a record attribute of its own); the start priority is the last one
// worked out, which a finished job keeps.
static void __RecordOnlyFromCP(kjob_t *J, kxml_t *E)
{
  std::string V;
  if (KXMLGetAttrKString(E, KJobAttr[kjaMasterHost], nullptr, V) == SUCCESS) {
    if (!V.empty())
      KUStrDup(&J->MasterHostName, V.c_str());
    KXMLRemoveAttr(E, KJobAttr[kjaMasterHost]);
  }
  if (KXMLGetAttrKString(E, KJobAttr[kjaStartPriority], nullptr, V) == SUCCESS) {
    int64_t P = 0;
    if (KUParseInt64(V.c_str(), 10, LONG_MIN, LONG_MAX, &P, nullptr, nullptr) == kunOK)
      J->CurrentStartPriority = static_cast<long>(P);
    KXMLRemoveAttr(E, KJobAttr[kjaStartPriority]);
  }
}

// A finished job read back goes through none of the load steps of a live one: what those
// derive from the record is derived here. Its flags are those it was given, and its limit
// the one asked for unless the record says otherwise.
static void __SettleFinishedFromCP(kjob_t *J)
{
  if (bmisclear(&J->Flags) == TRUE)
    bmcopy(&J->Flags, &J->SpecFlags);
  if (J->WCLimit <= 0)
    J->WCLimit = J->SpecWCLimit[0];
}

// Payloads built (KJobCPBuildCount).
static std::atomic<unsigned long> __CPBuilds{0};

unsigned long KJobCPBuildCount()
{
  return __CPBuilds.load(std::memory_order_relaxed);
}

int KJobToCPString(kjob_t *J, std::string &Out)
{
  KLOG(3, fCKPT, klTRACE1, "%s(%s,string)\n", "KJobStoreCP", (J != nullptr) ? J->Name : "NULL");
  Out.clear();
  if (J == nullptr)
    return FAILURE;
  __CPBuilds.fetch_add(1, std::memory_order_relaxed);

  // One record per start and checkpoint pass: the tag's buffers are kept.
  const int *JAttrs = __CPJobAttrs(J);
  KMBPurge(&J->MessageBuffer, nullptr, -1, KSched.Time);

  // The element's text written straight from the job: the bytes of the element tree's
  // writer (no compression) for the same element, its attributes in their fixed order.
  static thread_local kxmltag_t Tag;
  bool Unwritable = false;
  const __cporder_t &Order = __CPOrder(J);
  int RC = SUCCESS;
  if (Order.Unique) {
    RC = __CPWrite(J, Order, Tag, Out, &Unwritable);
  } else {
    RC = KJobToTag(J, JAttrs, __CPReqAttrs(), nullptr, TRUE, FALSE, Tag, &Unwritable);
    if (RC == SUCCESS) {
      __RecordExtrasToCP(J, Tag);
      Tag.Write(Out, KXO[kxoJob]);
    }
  }
  Tag.Clear();
  if (RC == FAILURE) {
    Out.clear();
    if (!Unwritable)
      KLOG(0, fCKPT, klALERT, "failed to convert job '%s' to XML\n", J->Name);
    KLOG(0, fCKPT, klALERT, "failed to convert job '%s' from XML to string\n", J->Name);
    return FAILURE;
  }
  if (KSched.EnableHighThroughput != TRUE &&
      KSysVerifyTextBuf(Out.c_str(), static_cast<int>(Out.size()), "KJobStoreCP", J->Name) ==
          FAILURE) {
    Out.clear();
    return FAILURE;
  }
  return SUCCESS;
}

// Whether J's record need not be on disk before its write returns: a started job whose
// resource manager holds it (neither the internal queue nor a manager that keeps no data,
// not an array master) is reported by that manager again after a crash, so a crash before
// the spool writer's next batch loses no more than a crash just before the start would.
static bool __ManagerHoldsJob(const kjob_t *J)
{
  if (J->State != kjsStarting && J->State != kjsRunning)
    return false;
  const krm_t *R = J->DestinationRM;
  return R != nullptr && R->Type != krmtS3 && bmisset(&R->IFlags, krmifLocalQueue) == FALSE &&
         KJobCPManagerKeepsNoData(R) == FALSE && bmisset(&J->Flags, kjfArrayMaster) == FALSE;
}

// The job of the innermost kjobcplater_t; null = none. Main thread.
static const kjob_t *__CPLaterJob = nullptr;

kjobcplater_t::kjobcplater_t(const kjob_t *J) : Prev(__CPLaterJob)
{
  __CPLaterJob = J;
}

kjobcplater_t::~kjobcplater_t()
{
  __CPLaterJob = Prev;
}

// The jobs of the living kjobcpnext_t scopes, innermost last, each with whether a write of
// its record was asked for since (a job destroyed meanwhile is null). Main thread.
struct __cpnext_t {
  kjob_t *J;
  bool Due;
};
static std::vector<__cpnext_t> __CPNext;

static __cpnext_t *__CPNextOf(const kjob_t *J)
{
  for (__cpnext_t &E : __CPNext)
    if (E.J == J)
      return &E;
  return nullptr;
}

kjobcpnext_t::kjobcpnext_t(kjob_t *J)
{
  if (J == nullptr || __CPNextOf(J) != nullptr)
    return;
  __CPNext.push_back(__cpnext_t{J, false});
  Live = true;
}

kjobcpnext_t::~kjobcpnext_t()
{
  Pop(nullptr);
}

void kjobcpnext_t::Leave(const kjob_t *W)
{
  Pop(W);
}

void kjobcpnext_t::Pop(const kjob_t *Kept)
{
  if (!Live || __CPNext.empty())
    return;
  Live = false;
  const __cpnext_t E = __CPNext.back();
  __CPNext.pop_back();
  if (E.Due && E.J != nullptr && E.J != Kept)
    KJobWriteCPToFile(E.J);
}

void KJobCPNextForget(const kjob_t *J)
{
  if (__cpnext_t *E = (J != nullptr) ? __CPNextOf(J) : nullptr; E != nullptr)
    *E = __cpnext_t{nullptr, false};
}

// The jobs that owe their first record while a kjobcpowed_t lives (a request makes a few);
// Open while one does. Main thread.
static bool __CPOwedOpen = false;
static std::vector<const kjob_t *> __CPOwed;

kjobcpowed_t::kjobcpowed_t()
{
  if (__CPOwedOpen)
    return;
  __CPOwedOpen = true;
  Outer = true;
}

// The jobs among them whose first cache copy waits for their placement too, by address and
// name (a job removed meanwhile may leave its address to another). Main thread.
static std::vector<std::pair<const kjob_t *, std::string>> __CPCopyOwed;

kjobcpowed_t::~kjobcpowed_t()
{
  if (!Outer)
    return;
  __CPOwedOpen = false;
  __CPOwed.clear();
  __CPCopyOwed.clear();
}

static void __CPSettle(const kjob_t *J)
{
  if (!__CPOwed.empty())
    std::erase(__CPOwed, J);
}

bool KJobOweCP(const kjob_t *J)
{
  // Without the writer each record is its own synced file, written here: nothing to save.
  if (J == nullptr || !__CPOwedOpen || !KCPSpoolWriterIsRunning())
    return false;
  if (!KJobOwesCP(J))
    __CPOwed.push_back(J);
  return true;
}

bool KJobOwesCP(const kjob_t *J)
{
  return J != nullptr && std::find(__CPOwed.begin(), __CPOwed.end(), J) != __CPOwed.end();
}

int KJobPayCP(kjob_t *J)
{
  if (!KJobOwesCP(J))
    return SUCCESS;
  return KJobWriteCPToFile(J);
}

static auto __CPCopyDebt(const kjob_t *J)
{
  return std::find_if(__CPCopyOwed.begin(), __CPCopyOwed.end(), [J](const auto &E) {
    return E.first == J && E.second == J->Name;
  });
}

bool KJobOweCopy(const kjob_t *J)
{
  if (!KJobOwesCP(J))
    return false;
  if (__CPCopyDebt(J) == __CPCopyOwed.end())
    __CPCopyOwed.emplace_back(J, J->Name);
  return true;
}

bool KJobOwesCopy(const kjob_t *J)
{
  return J != nullptr && !__CPCopyOwed.empty() && __CPCopyDebt(J) != __CPCopyOwed.end();
}

void KJobPayCopy(kjob_t *J)
{
  if (!KJobOwesCopy(J))
    return;
  __CPCopyOwed.erase(__CPCopyDebt(J));
  KJobTransition(J, FALSE, FALSE);
}

// The record last handed over for a job while the spool writer runs: what it was made of
// (payload, checkpoint name, directory: one 64-bit hash) and when. A rewrite of the same
// payload to the same file is left out (a checkpoint pass rewrites every job kept, most of
// them unchanged): the file holds those bytes already, or the writer holds them and tries
// again until they are. Only the header's time would differ, so a record older than half the
// expiration time is written again before a restart could take it for stale. The writer
// alone makes and removes spool files, and every removal of a job's goes through
// KJobRemoveCP, which forgets the job's entry. Main thread.
struct __cpwritten_t {
  uint64_t Hash = 0;
  long When = 0; // KSched.Time of the write
};
static std::unordered_map<const kjob_t *, __cpwritten_t> __CPWritten;
// Entries of jobs that went without a removal (a stop) are never read again, but a job made
// later at the same address would find one: it is taken only with the same payload, name and
// directory, i.e. for the same bytes at the same file, whose record is on disk then. The table
// is emptied past this many entries per job known, so that it stays bounded.
#define KJOB_CP_WRITTEN_SLACK 4096

static uint64_t __CPHash(std::string_view A, std::string_view B, std::string_view C)
{
  // The library's string hash (several bytes a step) of each part, folded with the lengths.
  const std::hash<std::string_view> H;
  uint64_t V = H(A);
  for (std::string_view P : {B, C})
    V = (V ^ (H(P) + 0x9e3779b97f4a7c15ULL + (V << 6) + (V >> 2))) * 1099511628211ULL;
  return V ^ (static_cast<uint64_t>(A.size()) << 32) ^ B.size();
}

// Whether J's record Payload need not be handed over again (see __cpwritten_t); *Hash is
// set to what a write of it is remembered by.
static bool __CPUnchanged(const kjob_t *J, const std::string &Payload, uint64_t *Hash)
{
  char Name[KMAX_NAME];
  if (KJobGetCPName(J, Name) == FAILURE) {
    *Hash = 0;
    return false;
  }
  *Hash = __CPHash(Payload, Name,
                   std::string_view(KSched.CheckpointDir,
                                    strnlen(KSched.CheckpointDir, sizeof(KSched.CheckpointDir))));
  const auto It = __CPWritten.find(J);
  return It != __CPWritten.end() && It->second.Hash == *Hash &&
         KCPRecordAge(It->second.When) <= KCP.CPExpirationTime / 2;
}

static void __CPRemember(const kjob_t *J, uint64_t Hash)
{
  if (__CPWritten.size() >= KJOB_CP_WRITTEN_SLACK &&
      __CPWritten.size() > 4 * static_cast<size_t>(KJobTableSize() + KCJobTableSize()))
    __CPWritten.clear();
  __CPWritten[J] = __cpwritten_t{Hash, KSched.Time};
}

void KJobSpoolForgetWritten()
{
  __CPWritten.clear();
}

int KJobWriteCPToFile(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (__cpnext_t *E = __CPNext.empty() ? nullptr : __CPNextOf(J); E != nullptr) {
    E->Due = true;
    return SUCCESS;
  }
  // One payload buffer per thread, kept: a start writes a record of several kilobytes.
  static thread_local std::string Payload;
  const bool Held = __CPLaterJob != nullptr && __CPLaterJob == J;
  const bool Later = !Held && __ManagerHoldsJob(J);
  if (KJobToCPString(J, Payload) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_CHECKPOINT_FILE_ENTRY, KLogExtra(J));
    return FAILURE;
  }
  // Only the writer's records are remembered: without it each write is its own synced file,
  // and nothing tells this table of files removed behind its back.
  const bool Memo = KCPSpoolWriterIsRunning();
  uint64_t Hash = 0;
  if (Memo && __CPUnchanged(J, Payload, &Hash)) {
    __CPSettle(J);
    return SUCCESS;
  }
  if ((Held ? KCPPopulateJobCPFileHeld(J, Payload.c_str())
            : Later ? KCPPopulateJobCPFileLater(J, Payload.c_str())
                    : KCPPopulateJobCPFile(J, Payload.c_str(), TRUE)) == FAILURE) {
    __CPWritten.erase(J);
    KLOGEVENT(KWM_CANNOT_CREATE_CHECKPOINT_FILE_ENTRY, KLogExtra(J));
    return FAILURE;
  }
  if (Memo && Hash != 0)
    __CPRemember(J, Hash);
  __CPSettle(J);
  return SUCCESS;
}

// The header words of a checkpoint line: type, name (64 characters each) and time.
// Returns how many were read.
static int __ReadHeader(const char *Line, char *Type, char *Name, long *Time)
{
  return sscanf(Line, "%64s %64s %ld", Type, Name, Time);
}

// TRUE when a record written at CPTime has lapsed.
static bool __IsStale(long CPTime)
{
  return KCPRecordIsStale(CPTime) == TRUE;
}

int KJobLoadCP(kjob_t *J, const char *Line)
{
  KLOG(3, fCKPT, klTRACE1, "%s(%s,%s)\n", "KJobLoadCP", (Line != nullptr) ? Line : "NULL",
       (J != nullptr) ? "DestinationJob" : "NULL");
  if (Line == nullptr)
    return FAILURE;

  char Type[KMAX_NAME + 1] = "", Name[KMAX_NAME + 1] = "";
  long CPTime = 0;
  if (__ReadHeader(Line, Type, Name, &CPTime) < 3)
    return FAILURE;
  if (__IsStale(CPTime))
    return SUCCESS;
  if (J == nullptr && KJobFind(Name, &J, kjsmBasic) == FAILURE) {
    KLOG(5, fCKPT, klTRACE2, "job '%s' no longer detected\n", Name);
    return SUCCESS;
  }
  const char *Payload = strchr(Line, '<');
  if (Payload == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, Payload) == FAILURE) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  __RecordOnlyFromCP(J, E);
  int RC = KJobFromXML(J, E, kSet);
  __SubmitDirFromCP(J, E);
  __DeferFromCP(J, E);
  __SuspendFromCP(J, E);
  KXMLDestroyE(&E);
  if (RC == SUCCESS && __IsFinished(J->State))
    __SettleFinishedFromCP(J);
  return RC;
}

// The name of the first node of J's node list, else of its first requirement's.
static const char *__FirstNodeName(const kjob_t *J)
{
  const char *N = KNLGetNodeName(&J->NodeList, 0);
  if (N == nullptr && J->Req[0] != nullptr)
    N = KNLGetNodeName(&J->Req[0]->NodeList, 0);
  return N;
}

// The processors J's requirements hold: tasks times processors per task (a whole-node
// request, -1, counts one per task).
static int __ProcCount(const kjob_t *J)
{
  long Sum = 0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    Sum += static_cast<long>(RQ->TaskCount) * ((RQ->DRes.Procs < 0) ? 1 : RQ->DRes.Procs);
  }
  return (Sum > 0x7fffffffL) ? 0x7fffffff : static_cast<int>(Sum);
}

int KCJobLoadCP(const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char Type[KMAX_NAME + 1] = "", Name[KMAX_NAME + 1] = "";
  long CPTime = 0;
  int Words = __ReadHeader(Line, Type, Name, &CPTime);
  if (Words < 2) {
    KLOGEVENT(KWM_CHECKPOINT_PROCESS_COMPLETED_JOB);
    return FAILURE;
  }
  // A lapsed record would only give an empty completed job: it is passed over.
  if (Words < 3 || __IsStale(CPTime)) {
    KLOG(5, fCKPT, klTRACE2, "completed job '%s' checkpoint record has expired\n", Name);
    return FAILURE;
  }

  if (KFUIsValidObjectName(Name) == FALSE) {
    KLOG(1, fCKPT, klERROR, "completed job record with the invalid id '%.64s' not loaded\n",
         Name);
    return FAILURE;
  }
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobCreate(Name, FALSE, &J, EMsg) == FAILURE) {
    KLOGEVENT(KWM_COMPLETED_JOB_RECORD, Name, EMsg);
    return FAILURE;
  }
  KRMDirJobPreLoad(J, Name, nullptr);
  if (KJobLoadCP(J, Line) == FAILURE) {
    KLOG(5, fCKPT, klTRACE2, "cannot load checkpoint completed job\n");
    KJobDestroy(&J);
    return FAILURE;
  }
  if (J->MasterHostName == nullptr || J->MasterHostName[0] == '\0') {
    const char *Host = __FirstNodeName(J);
    if (Host != nullptr)
      KUStrDup(&J->MasterHostName, Host);
  }
  if (J->TotalProcCount == 0)
    J->TotalProcCount = __ProcCount(J);
  if (KQueueAddCJob(J) == FAILURE) {
    KLOG(5, fCKPT, klTRACE2, "cannot add completed job %s to checkpoint queue\n", Name);
    KJobDestroy(&J);
    return FAILURE;
  }
  KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

int KJobGetCPName(const kjob_t *J, char *Dst)
{
  if (Dst != nullptr)
    Dst[0] = '\0';
  if (J == nullptr || Dst == nullptr)
    return FAILURE;
  const char *Name = J->Name;
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtPBS && J->DRMJID != nullptr &&
      J->DRMJID[0] != '\0' && strcmp(J->DRMJID, J->Name) != 0)
    Name = J->DRMJID;
  // The name becomes a file name in the checkpoint directory.
  if (KFUIsSafeFileName(Name) == FALSE)
    return FAILURE;
  KUStrCpy(Dst, Name, KMAX_NAME);
  return SUCCESS;
}

int KJobRemoveCP(const kjob_t *J)
{
  KLOG(3, fCKPT, klTRACE1, "%s(%s)\n", "KJobRemoveCP", (J != nullptr) ? J->Name : "NULL");
  __CPSettle(J);
  if (__cpnext_t *E = (J == nullptr || __CPNext.empty()) ? nullptr : __CPNextOf(J); E != nullptr)
    E->Due = false;
  if (!__IsValid(J))
    return SUCCESS;
  __CPWritten.erase(J);
  KCPRemoveCPFile(J); // a missing file is no error
  // What a driver keeps of the job (a script copy of a submission cut short) goes with it.
  KRMDirDropJobFiles(J);
  return SUCCESS;
}

int KJobRemoveLeftoverCP(const kjob_t *J)
{
  __CPSettle(J);
  if (!__IsValid(J))
    return SUCCESS;
  __CPWritten.erase(J);
  // Looked for first: a look-up shares the directory with the spool writer's renames, where a
  // removal waits for them, and a new job's name almost never has a record. Where the server
  // knows every name the directory can hold the answer needs no look-up; a name listed at
  // the load is looked for on disk as ever, so a leftover record always goes.
  char File[KMAX_LINE];
  struct stat St;
  if (KCPGetCPFileName(J, File, sizeof(File)) == SUCCESS &&
      (!KCPSpoolFileMayExist(File) || (lstat(File, &St) != 0 && errno == ENOENT))) {
    KRMDirDropJobFiles(J);
    return SUCCESS;
  }
  return KJobRemoveCP(J);
}

int KJobCPDestroy(const kjob_t *J, kjckpt_t **CPP)
{
  if (J == nullptr || CPP == nullptr)
    return FAILURE;
  delete *CPP;
  *CPP = nullptr;
  return SUCCESS;
}

void KJobSpoolRegister()
{
  static const kcpjobdir_t D = {KJobShouldCheckpoint, KJobWriteCPToFile, KJobLoadCP, KCJobLoadCP,
                                KJobGetCPName};
  KCPJobDirSet(&D);
}
