// The queue display (showq) from the live scheduling model: totals, notes and the active,
// eligible, blocked and completed sections of the SSS reply. Main thread.
#include "KUIQueueShow.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJobBlock.h"
#include "KJobAttrText.h"
#include "KJobPrefetch.h"
#include "KJobReq.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KSchedStats.h"
#include "KString.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUINodeReply.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUser.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The settings and filters of one request.
struct KUIQueueShowReq {
  kbool_t IsAdmin = FALSE;
  kbitmap_t ListFlags;          // DFlagBM plus VERBOSE when the option text asks for it
  kbool_t ElemVerbose = FALSE;  // VERBOSE of the request's flags alone
  bool Summary = false;
  bool ShowSystemJobs = false;
  bool UserOnly = false;
  kpar_t *P = nullptr;
  const char *Auth = "";
  void *Cred[kxoALL] = {};      // credential filters by object type; null = none
  krsv_t *Rsv = nullptr;        // reservation filter
  kbool_t RsvAllowPartial = TRUE;
};

const KXMLOTypeEnum KUIQueueShowCredTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};

bool KUIQueueShowCredOK(const KUIQueueShowReq &R, const kjob_t *J, KXMLOTypeEnum T)
{
  const void *F = R.Cred[T];
  if (F == nullptr)
    return true;
  switch (T) {
  case kxoUser: return J->Credential.U == F;
  case kxoGroup: return J->Credential.G == F;
  case kxoAcct: return J->Credential.A == F;
  case kxoClass: return J->Credential.C == F;
  case kxoQOS: return J->Credential.Q == F;
  default: return true;
  }
}

bool KUIQueueShowCredsOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  for (KXMLOTypeEnum T : KUIQueueShowCredTypes)
    if (!KUIQueueShowCredOK(R, J, T))
      return false;
  return true;
}

bool KUIQueueShowIsFinished(const kjob_t *J)
{
  return J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated;
}

// Hidden jobs show only to administrators asking for verbose listings.
bool KUIQueueShowHiddenOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (!bmisset(&J->IFlags, kjifIsHidden))
    return true;
  return R.IsAdmin == TRUE && bmisset(&R.ListFlags, kcmVerbose);
}

bool KUIQueueShowUserOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (!R.UserOnly)
    return true;
  return J->Credential.U != nullptr && strcmp(J->Credential.U->Name, R.Auth) == 0;
}

bool KUIQueueShowRsvOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (R.Rsv == nullptr)
    return true;
  if (J->Rsv == nullptr)
    return false;
  return KRsvHasOverlap(R.Rsv, J->Rsv, R.RsvAllowPartial, &J->NodeList, nullptr, nullptr) == TRUE;
}

int KUIQueueShowReqPar(const kjob_t *J)
{
  return (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
}

// J's wall-clock limit, time used and time left, by the rules its cached copy takes its limit
// and time used by (job/KJobTrans.cpp), so that both displays order the active section alike:
// the limit in force, else the one asked for, else the first one, else none (99:23:59:59); a
// started job not finished has used the time since its start less the time suspended.
long KUIQueueShowLimit(const kjob_t *J)
{
  if (J->WCLimit != 0)
    return J->WCLimit;
  if (J->SpecWCLimit[0] != 0)
    return J->SpecWCLimit[0];
  if (J->OrigWCLimit != 0)
    return static_cast<long>(J->OrigWCLimit);
  return 8639999;
}

long KUIQueueShowUsed(const kjob_t *J)
{
  return (KUIQueueShowIsFinished(J) || J->StartTime == 0)
             ? J->AWallTime
             : static_cast<long>(KSched.Time) - static_cast<long>(J->StartTime) - J->SWallTime;
}

long KUIQueueShowRemaining(const kjob_t *J)
{
  return KUIQueueShowLimit(J) - KUIQueueShowUsed(J);
}

// The element's wall-clock figures by the same rules (KUIQueueShowRemaining), so that what a
// job shows agrees with its place and with its cached copy: a job without a limit of its own
// yet shows the one it asked for (not 0), and a started job shows the time it has used up to
// the iteration's clock (its own figure is the resource manager's last report). The limit is
// left as written where processor time stands for it (its own limit, not a wall time).
template <typename Set> void KUIQueueShowTimes(const kjob_t *J, KJobStateTypeEnum T, Set &&SetText)
{
  const bool CPUTime = bmisset(&KPar[0].Flags, kpfUseCPUTime) && J->CPULimit != 0;
  if (!CPUTime && J->WCLimit == 0) {
    const long Limit = KUIQueueShowLimit(J);
    char B[64];
    if (Limit >= KMAX_TIME - 1 || Limit < -(KMAX_TIME - 2))
      KULToTStringSeconds(Limit, B, sizeof(B));
    else
      snprintf(B, sizeof(B), "%ld", Limit);
    SetText(KJobAttr[kjaReqAWDuration], B);
  }
  if ((T == kjstActive || T == kjstCompleted) && !KUIQueueShowIsFinished(J) && J->StartTime != 0)
    SetText(KJobAttr[kjaAWDuration], std::to_string(KUIQueueShowUsed(J)).c_str());
}

// A job's place for sorting, taken once so that comparisons read one array rather than the
// records: the first number (time left, or submission time), then the name (KUIShowqNameCmp:
// length first).
struct KUIQueueShowKey {
  long First;
  size_t Len;
  const kjob_t *J;
  size_t At = 0, End = 0; // the job's element in its section: text bytes or child slots
  uint64_t Head[2]; // the name's first 16 bytes, zero-filled, as big-endian numbers: most
                    // ties end here, in two integer comparisons
  KUIQueueShowKey(long F, const kjob_t *Job, bool Named) : First(F), Len(0), J(Job), Head{0, 0}
  {
    if (!Named)
      return;
    Len = strlen(J->Name);
    KUIShowqNameHead(J->Name, Len, Head);
  }
  bool operator<(const KUIQueueShowKey &O) const
  {
    if (First != O.First)
      return First < O.First;
    if (Len != O.Len)
      return Len < O.Len;
    if (Head[0] != O.Head[0])
      return Head[0] < O.Head[0];
    if (Head[1] != O.Head[1] || Len <= sizeof(Head))
      return Head[1] < O.Head[1];
    return memcmp(J->Name, O.J->Name, Len) < 0;
  }
};

// Sorts List in place by the number First gives each job, then by name; the keys are the
// calling thread's, kept between displays.
template <typename T, typename Fn> void KUIQueueShowSortBy(std::vector<T *> &List, Fn First)
{
  if (List.size() < 2)
    return;
  static thread_local std::vector<KUIQueueShowKey> Keys;
  Keys.clear();
  for (const kjob_t *J : List)
    Keys.emplace_back(First(J), J, true);
  std::sort(Keys.begin(), Keys.end());
  for (size_t I = 0; I < Keys.size(); I++)
    List[I] = const_cast<T *>(Keys[I].J);
  if (Keys.capacity() > (1 << 16))
    std::vector<KUIQueueShowKey>().swap(Keys);
}

// The order of jobs no ranking places (blocked ones, idle ones off the iteration's list):
// earlier submissions first, then by name.
long KUIQueueShowSubmitKey(const kjob_t *J)
{
  return static_cast<long>(J->SubmitTime);
}

// Reading ahead of a section's walk. The display reads a few dozen fields of each job, spread
// over many cache lines of a large record and the small blocks it points to; with thousands of
// jobs nearly every one is a miss, and a walk over a list of pointers gives the processor
// nothing to guess from. So the lines of the job KUI_QSHOW_AHEAD places ahead are asked for
// while the current one is written, and the blocks it points to half that distance ahead
// (their addresses are in the lines asked for before). Hints only: nothing here changes what
// is read.
#define KUI_QSHOW_AHEAD 8

// The blocks J points to: reads J's pointers, so J must be a live job.
void KUIQueueShowPrefetchBlocks(const kjob_t *J)
{
  __builtin_prefetch(J->Hold.BM);
  __builtin_prefetch(J->IFlags.BM);
  __builtin_prefetch(J->PAL.BM);
  if (J->Req[0] != nullptr)
    __builtin_prefetch(&J->Req[0]->PtIndex);
  if (J->AName != nullptr)
    __builtin_prefetch(J->AName);
  if (J->DRMJID != nullptr)
    __builtin_prefetch(J->DRMJID);
  if (J->SystemJID != nullptr)
    __builtin_prefetch(J->SystemJID);
}

// Asks for what the walk over List (N jobs) reads at I + KUI_QSHOW_AHEAD and the blocks of
// the job at I + KUI_QSHOW_AHEAD / 2. Entries may be null.
template <typename T> void KUIQueueShowReadAhead(T const *List, size_t N, size_t I)
{
  if (I + KUI_QSHOW_AHEAD < N && List[I + KUI_QSHOW_AHEAD] != nullptr)
    KJobPrefetchRecord(List[I + KUI_QSHOW_AHEAD]);
  if (I + KUI_QSHOW_AHEAD / 2 < N && List[I + KUI_QSHOW_AHEAD / 2] != nullptr)
    KUIQueueShowPrefetchBlocks(List[I + KUI_QSHOW_AHEAD / 2]);
}

// The live table's jobs each section looks at beyond its own list, in table order, gathered
// in one pass over the table (a large table is walked once per display, not once per
// section). The lists are the calling thread's, kept between displays.
struct KUIQueueShowWalk {
  std::vector<kjob_t *> Suspended; // suspended jobs outside the active-job table
  std::vector<kjob_t *> Idle;      // idle jobs, no array master, not finished, no hold
  std::vector<kjob_t *> Waiting;   // jobs neither starting, running, suspended nor finished
  void Fill(bool Active, bool Eligible, bool Blocked)
  {
    Suspended.clear();
    Idle.clear();
    Waiting.clear();
    if (!Active && !Eligible && !Blocked)
      return;
    // An iterator KUI_QSHOW_AHEAD entries ahead asks for the state line of its job.
    auto Ahead = KJobHT.begin();
    for (int K = 0; K < KUI_QSHOW_AHEAD && Ahead != KJobHT.end(); K++)
      ++Ahead;
    for (auto &E : KJobHT) {
      if (Ahead != KJobHT.end()) {
        if (Ahead->second != nullptr)
          __builtin_prefetch(&Ahead->second->State);
        ++Ahead;
      }
      kjob_t *J = E.second;
      if (J == nullptr)
        continue;
      const KJobStateEnum St = J->State;
      if (St == kjsRemoved || St == kjsCompleted || St == kjsVacated)
        continue;
      if (Active && St == kjsSuspended && KUHTGet(&KAQ, J->Name, nullptr, nullptr) == FAILURE)
        Suspended.push_back(J);
      // A held job is blocked (KJobIsBlocked), so the eligible section never lists it: it
      // is left out here rather than read again there, record and blocks, to no end.
      if (Eligible && St == kjsIdle && J->Array == nullptr && bmisclear(&J->Hold) == TRUE)
        Idle.push_back(J);
      if (Blocked && St != kjsStarting && St != kjsRunning && St != kjsSuspended &&
          St != kjsStaging && J->EState != kjsStarting)
        Waiting.push_back(J);
    }
  }
  // Gives back the room of a very large table's lists.
  void Trim()
  {
    constexpr size_t Keep = 1 << 16;
    for (std::vector<kjob_t *> *L : {&Suspended, &Idle, &Waiting})
      if (L->capacity() > Keep)
        std::vector<kjob_t *>().swap(*L);
  }
};

// A set of job addresses for a section's look-ups: open addressing (linear probing), at most
// half full, so a look-up is mostly one probe into one array.
struct KUIQueueShowSeen {
  std::vector<const kjob_t *> Slots;
  size_t Mask = 0;
  unsigned Shift = 64;
  // Empties the set, with room for N addresses.
  void Reset(size_t N)
  {
    size_t Size = 64;
    unsigned Bits = 6;
    while (Size < 2 * N) {
      Size <<= 1;
      Bits++;
    }
    Slots.assign(Size, nullptr);
    Mask = Size - 1;
    Shift = 64 - Bits;
  }
  size_t Home(const kjob_t *J) const
  {
    const uint64_t V = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(J));
    return static_cast<size_t>((V * 0x9e3779b97f4a7c15ULL) >> Shift);
  }
  // Adds J (not null); at most the N of the last Reset.
  void Insert(const kjob_t *J)
  {
    size_t I = Home(J);
    for (; Slots[I] != nullptr; I = (I + 1) & Mask)
      if (Slots[I] == J)
        return;
    Slots[I] = J;
  }
  bool Has(const kjob_t *J) const
  {
    for (size_t I = Home(J);; I = (I + 1) & Mask) {
      if (Slots[I] == J)
        return true;
      if (Slots[I] == nullptr)
        return false;
    }
  }
  // Gives back the room of a very large list.
  void Trim()
  {
    if (Slots.capacity() > (1 << 17)) {
      std::vector<const kjob_t *>().swap(Slots);
      Mask = 0;
    }
  }
};

// The where-clauses; FAILURE (reply text added) at the first that cannot be applied.
int KUIQueueShowWhere(ksocket_t *S, const kxml_t *ReqE, KUIQueueShowReq &R)
{
  int Tok = -1;
  // Object names are shorter than these buffers, so a longer value finds nothing rather
  // than an object named by its cut prefix.
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcmp(Name, "partition") == 0)
      continue;
    const int T = KUGetIndexCI(Name, KXO, FALSE, kxoNONE);
    std::string Msg;
    switch (T) {
    case kxoUser:
    case kxoGroup:
    case kxoAcct:
    case kxoClass:
    case kxoQOS: {
      void *O = nullptr;
      if (KOGetObject(static_cast<KXMLOTypeEnum>(T), Value, &O, kVerify) == FAILURE ||
          O == nullptr) {
        KStringAppendF(Msg, "ERROR:    cannot locate %s %s in Kuvo's historical data\n", KXO[T],
                       Value);
        KUISAddData(S, Msg.c_str());
        return FAILURE;
      }
      R.Cred[T] = O;
      break;
    }
    case kxoRsv: {
      char *Eq = strchr(Value, '=');
      if (Eq != nullptr) {
        *Eq = '\0';
        R.RsvAllowPartial = FALSE;
      }
      if (KRsvFind(Value, &R.Rsv) == FAILURE || R.Rsv == nullptr) {
        KUISAddData(S, "ERROR:    cannot locate reservation\n");
        return FAILURE;
      }
      break;
    }
    case kxoPar: break;
    default:
      KStringAppendF(Msg, "ERROR:    invalid object type %s specified\n", Name);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
  }
  return SUCCESS;
}

// The job element being made: a tree element already in its section, or the thread's tag
// (text road) written into the section when done. Neither when nothing is listed.
struct KUIQueueShowJob {
  kxml_t *JE = nullptr;
  kxmltag_t *Tag = nullptr;
  bool Made() const { return JE != nullptr || Tag != nullptr; }
  void Set(const char *A, const char *V)
  {
    if (JE != nullptr)
      KXMLSetAttr(JE, A, V, kdfString);
    else if (Tag != nullptr)
      Tag->Set(A, V);
  }
};

// Where the reply goes: the tree of the data element, or, when the reply data takes text
// (include/KUINodeReply.h), the same elements written as text and set as one pre-rendered
// data element at the end. Both give the same bytes on the wire.
struct KUIQueueShowOut {
  bool Text = false;
  kxml_t *DE = nullptr;        // the data element
  std::string *Inner = nullptr; // text: the data element's elements so far
  std::string *Jobs = nullptr;  // text: the open section's job elements
  kxmltag_t *Tag = nullptr;     // text: the job element being made
  kxml_t *QE = nullptr;         // tree: the open section
  KJobStateTypeEnum Open = kjstNONE; // text: the open section

  // Opens section T; FAILURE (reply text added) when its element cannot be made.
  int Section(ksocket_t *S, KJobStateTypeEnum T)
  {
    if (Text) {
      Open = T;
      Jobs->clear();
      return SUCCESS;
    }
    QE = nullptr;
    if (KXMLCreateE(&QE, "queue") == FAILURE) {
      KUISAddData(S, "ERROR:    internal failure\n");
      return FAILURE;
    }
    KXMLSetAttr(QE, "option", KJobStateType[T], kdfString);
    KXMLAddE(DE, QE);
    return SUCCESS;
  }
  // Closes the open section with its count (and purge time: completed jobs).
  void Close(int Count, const long *Purge)
  {
    if (!Text) {
      if (Purge != nullptr)
        KXMLSetAttr(QE, "purgetime", Purge, kdfLong);
      KXMLSetAttr(QE, "count", &Count, kdfInt);
      return;
    }
    static thread_local kxmltag_t Q;
    Q.Clear();
    Q.Set("option", KJobStateType[Open]);
    if (Purge != nullptr)
      Q.SetLong("purgetime", *Purge);
    Q.SetInt("count", Count);
    Q.WriteOpen(*Inner, "queue");
    __KUIQueueShowEnd(*Inner, *Jobs);
    Open = kjstNONE;
  }
  // Ends the job element begun as Job.
  void Done(const KUIQueueShowJob &Job)
  {
    if (Job.Tag != nullptr)
      Job.Tag->Write(*Jobs, KXO[kxoJob]);
  }
  // Where the open section's next element goes: a byte of its text, or a child slot.
  size_t Where() const
  {
    if (Text)
      return Jobs->size();
    return (QE != nullptr) ? static_cast<size_t>(QE->CCount) : 0;
  }
  // Puts the open section's elements (spans Keys[I].At to .End, in the order written) in
  // the order of Keys: the elements are moved as written, not made again.
  void Order(std::vector<KUIQueueShowKey> &Keys)
  {
    if (Keys.size() < 2 || std::is_sorted(Keys.begin(), Keys.end()))
      return;
    std::sort(Keys.begin(), Keys.end());
    if (Text) {
      static thread_local std::string Sorted;
      Sorted.clear();
      Sorted.reserve(Jobs->size());
      for (const KUIQueueShowKey &K : Keys)
        Sorted.append(*Jobs, K.At, K.End - K.At);
      Jobs->swap(Sorted);
      if (Sorted.capacity() > (4 << 20))
        std::string().swap(Sorted);
      return;
    }
    static thread_local std::vector<kxml_t *> Kids;
    Kids.clear();
    for (const KUIQueueShowKey &K : Keys)
      Kids.push_back(QE->C[K.At]);
    size_t Slot = Keys.front().At;
    for (const KUIQueueShowKey &K : Keys)
      Slot = std::min(Slot, K.At);
    for (size_t I = 0; I < Kids.size(); I++)
      QE->C[Slot + I] = Kids[I];
  }
  // After a refusal on the text road: the elements written so far (an open section as its
  // element without a count) become the data element's children, as the tree road leaves
  // them. FAILURE, always.
  int Keep()
  {
    if (!Text)
      return FAILURE;
    if (Open != kjstNONE) {
      *Inner += "<queue option=\"";
      KXMLAppendAttrValText(*Inner, KJobStateType[Open]);
      *Inner += '"';
      __KUIQueueShowEnd(*Inner, *Jobs);
    }
    const std::string Whole = *Inner + "</Data>";
    kxml_t *T = nullptr;
    if (KXMLFromString(&T, Whole.c_str()) == SUCCESS && T != nullptr) {
      for (int I = 0; I < T->CCount; I++) {
        kxml_t *C = nullptr;
        if (T->C[I] != nullptr && KXMLDupE(T->C[I], &C) == SUCCESS && KXMLAddE(DE, C) == FAILURE)
          KXMLDestroyE(&C);
      }
    }
    KXMLDestroyE(&T);
    Text = false;
    return FAILURE;
  }
  static void __KUIQueueShowEnd(std::string &Out, const std::string &Kids)
  {
    if (Kids.empty()) {
      Out += "/>";
      return;
    }
    Out += '>';
    Out += Kids;
    Out += "</queue>";
  }
};

// Begins J's element in the open section unless summary (Job left empty). FALSE when the
// job is not to be counted (its element cannot be built).
bool KUIQueueShowAddJob(const KUIQueueShowReq &R, KUIQueueShowOut &Out, const kjob_t *J,
                        KJobStateTypeEnum T, KUIQueueShowJob *Job)
{
  *Job = KUIQueueShowJob{};
  if (R.Summary)
    return true;
  if (Out.Text) {
    if (KJobBaseToTag(J, T, FALSE, R.ElemVerbose, R.Auth, *Out.Tag) == FAILURE)
      return false;
    KUIQueueShowTimes(J, T, [&Out](const char *A, const char *V) { Out.Tag->Set(A, V); });
    Job->Tag = Out.Tag;
    return true;
  }
  kxml_t *JE = nullptr;
  if (KJobBaseToXML(J, &JE, T, FALSE, R.ElemVerbose, R.Auth) == FAILURE || JE == nullptr) {
    KXMLDestroyE(&JE);
    return false;
  }
  KUIQueueShowTimes(J, T, [JE](const char *A, const char *V) { KXMLSetAttr(JE, A, V, kdfString); });
  KXMLAddE(Out.QE, JE);
  Job->JE = JE;
  return true;
}

void KUIQueueShowDRMJID(const KUIQueueShowReq &R, KUIQueueShowJob &Job, const kjob_t *J)
{
  if (Job.Made() && bmisset(&R.ListFlags, kcmVerbose) && J->DRMJID != nullptr &&
      J->DRMJID[0] != '\0')
    Job.Set("DRMJID", J->DRMJID);
}

// The cluster totals of processors, nodes and the notes.
template <typename SetInt, typename Notes>
void KUIQueueShowCluster(const KUIQueueShowReq &R, SetInt &&Int, Notes &&AddNotes)
{
  int LocalAlloc = 0;
  int RemoteAlloc = 0;
  khashiter_t It;
  KUHTIterInit(&It);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &It) == SUCCESS) {
    const kjob_t *J = static_cast<const kjob_t *>(V);
    if (J == nullptr)
      continue;
    if (R.P->Index > 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    // A suspended job's processors are not in use: others may run on them.
    if (KUIQueueShowIsFinished(J) || J->State == kjsSuspended || !KUIQueueShowCredsOK(R, J) ||
        !KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J) || !KUIQueueShowRsvOK(R, J))
      continue;
    if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo)
      RemoteAlloc += J->TotalProcCount;
    else
      LocalAlloc += J->TotalProcCount;
  }
  Int("time", static_cast<long>(KSched.Time));
  Int("LocalAllocProcs", LocalAlloc);
  Int("RemoteAllocProcs", RemoteAlloc);
  kshowqstate_t St;
  KUIShowqStateCapture(&St);
  AddNotes(St);

  int L[6] = {}; // up procs, idle procs, up nodes, idle nodes, active nodes, config nodes
  int Rm[6] = {};
  auto Add = [](int *T, const kpar_t *P) {
    T[0] += P->UpRes.Procs;
    T[1] += P->ARes.Procs;
    T[2] += P->UpNodes;
    T[3] += P->IdleNodes;
    T[4] += P->ActiveNodes;
    T[5] += P->ConfigNodes;
  };
  if (R.P->Index != 0) {
    Add(L, R.P);
  } else {
    for (int I = 1; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
      const kpar_t *P = &KPar[I];
      if (P->Name[0] == '\1')
        continue;
      Add((P->RM != nullptr && P->RM->Type != krmtKuvo) ? L : Rm, P);
    }
  }
  Int("LocalUpProcs", L[0]);
  Int("LocalIdleProcs", L[1]);
  Int("LocalUpNodes", L[2]);
  Int("LocalActiveNodes", L[4]);
  Int("RemoteUpNodes", Rm[2]);
  Int("RemoteActiveNodes", Rm[4]);
  Int("LocalIdleNodes", L[3]);
  Int("LocalConfigNodes", L[5]);
  Int("RemoteUpProcs", Rm[0]);
  Int("RemoteIdleProcs", Rm[1]);
  Int("RemoteIdleNodes", Rm[3]);
  Int("RemoteConfigNodes", Rm[5]);
}

int KUIQueueShowActive(ksocket_t *S, const KUIQueueShowReq &R, KUIQueueShowOut &Out,
                       const KUIQueueShowWalk &Walk)
{
  if (Out.Section(S, kjstActive) == FAILURE)
    return FAILURE;

  std::vector<const kjob_t *> Order;
  khashiter_t It;
  KUHTIterInit(&It);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &It) == SUCCESS)
    if (V != nullptr)
      Order.push_back(static_cast<const kjob_t *>(V));
  // As many suspended jobs as the live-table limit allows.
  const size_t Cap = static_cast<size_t>(std::max(0L, static_cast<long>(KSched.M[kxoJob])));
  for (size_t I = 0; I < Walk.Suspended.size() && I < Cap; I++)
    Order.push_back(Walk.Suspended[I]);
  // Least time left first, then by name.
  if (!R.Summary)
    KUIQueueShowSortBy(Order, KUIQueueShowRemaining);

  int Count = 0;
  for (const kjob_t *J : Order) {
    if (R.P->Index > 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (KUIQueueShowIsFinished(J) || !KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) ||
        !KUIQueueShowUserOK(R, J) || !KUIQueueShowRsvOK(R, J))
      continue;
    KUIQueueShowJob Job;
    if (!KUIQueueShowAddJob(R, Out, J, kjstActive, &Job))
      continue;
    Out.Done(Job);
    Count++;
  }
  Out.Close(Count, nullptr);
  return SUCCESS;
}

int KUIQueueShowEligible(ksocket_t *S, const KUIQueueShowReq &R, KUIQueueShowOut &Out,
                         const KUIQueueShowWalk &Walk)
{
  if (Out.Section(S, kjstEligible) == FAILURE)
    return FAILURE;
  int Count = 0;
  // The last iteration's list, in its order, less the jobs blocked since (a hold placed after
  // it: the blocked section shows them); then the idle jobs it does not hold yet (released or
  // submitted since), so that every job is listed once, whatever the time of the request.
  // The list's jobs, for look-up (the calling thread's, kept between displays).
  static thread_local KUIQueueShowSeen Listed;
  auto Show = [&](const kjob_t *J) {
    if (J->State == kjsStarting || J->State == kjsRunning)
      return;
    if (J->System != nullptr && !R.ShowSystemJobs)
      return;
    if (J->Req[0] == nullptr || J->Credential.U == nullptr)
      return;
    if (R.P->Index > 0 && !bmisset(&J->PAL, R.P->Index))
      return;
    if (J->State == kjsRemoved || J->State == kjsSuspended || KJobIsBlocked(J) == TRUE)
      return;
    if (!KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J) ||
        !KUIQueueShowRsvOK(R, J))
      return;
    KUIQueueShowJob Job;
    if (!KUIQueueShowAddJob(R, Out, J, kjstEligible, &Job))
      return;
    KUIQueueShowDRMJID(R, Job, J);
    Out.Done(Job);
    Count++;
  };
  // The list ends at its first null: reading ahead stays before it.
  size_t NQ = 0;
  while (KUIQ != nullptr && KUIQ[NQ] != nullptr)
    NQ++;
  Listed.Reset(NQ);
  for (size_t I = 0; I < NQ; I++) {
    // N.B. the list may hold jobs removed since it was made (checked below before use): only
    // the record's own lines are asked for, which reads nothing through the pointer.
    if (I + KUI_QSHOW_AHEAD < NQ)
      KJobPrefetchRecord(KUIQ[I + KUI_QSHOW_AHEAD]);
    const kjob_t *J = KUIQ[I];
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    Listed.Insert(J);
    Show(J);
  }
  // The jobs off the list in submission order (the calling thread's list).
  static thread_local std::vector<const kjob_t *> Off;
  Off.clear();
  for (size_t I = 0; I < Walk.Idle.size(); I++) {
    KUIQueueShowReadAhead(Walk.Idle.data(), Walk.Idle.size(), I);
    if (!Listed.Has(Walk.Idle[I]))
      Off.push_back(Walk.Idle[I]);
  }
  if (!R.Summary)
    KUIQueueShowSortBy(Off, KUIQueueShowSubmitKey);
  for (const kjob_t *J : Off)
    Show(J);
  if (Off.capacity() > (1 << 16))
    std::vector<const kjob_t *>().swap(Off);
  Listed.Trim();
  Out.Close(Count, nullptr);
  return SUCCESS;
}

// The requester's user record as the hidden-blocked rule looked it up.
struct KUIQueueShowHide {
  bool Looked = false;
  kgcred_t *U = nullptr;
};

int KUIQueueShowBlocked(ksocket_t *S, KUIQueueShowReq &R, KUIQueueShowOut &Out, kpar_t *SP,
                        const char *TypeList, KUIQueueShowHide *Hide, const KUIQueueShowWalk &Walk)
{
  if (Out.Section(S, kjstBlocked) == FAILURE)
    return FAILURE;
  const bool HideRule = R.IsAdmin == FALSE && bmisset(&KSched.DisplayFlags, kcdHideBlocked) &&
                        TypeList != nullptr && strcmp(TypeList, "blocked") != 0;
  int Count = 0;
  // Each listed job's place and element, so that the section is put in submission order
  // once written (the calling thread's list, kept between displays).
  static thread_local std::vector<KUIQueueShowKey> Placed;
  Placed.clear();
  const size_t NWaiting = Walk.Waiting.size();
  for (size_t I = 0; I < NWaiting; I++) {
    KUIQueueShowReadAhead(Walk.Waiting.data(), NWaiting, I);
    const kjob_t *J = Walk.Waiting[I];
    if (R.P->Index > 0 && !bmisset(&J->PAL, R.P->Index))
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (KJobIsBlocked(J) == FALSE)
      continue;
    if (HideRule) {
      if (!Hide->Looked) {
        KUserFind(R.Auth, &Hide->U);
        Hide->Looked = true;
      }
      // A requester without a user record owns no job: every job is another user's.
      if (Hide->U == nullptr || J->Credential.U != Hide->U) {
        Count++;
        continue;
      }
    }
    if (!KUIQueueShowCredOK(R, J, kxoUser) || !KUIQueueShowCredOK(R, J, kxoGroup) ||
        !KUIQueueShowCredOK(R, J, kxoAcct) || !KUIQueueShowCredOK(R, J, kxoQOS))
      continue;
    if (J->Array != nullptr || !KUIQueueShowCredOK(R, J, kxoClass))
      continue;
    if (!KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J))
      continue;
    const size_t At = Out.Where();
    KUIQueueShowJob Job;
    if (!KUIQueueShowAddJob(R, Out, J, kjstBlocked, &Job))
      continue;
    if (Job.Made() && bmisset(&R.ListFlags, kcmVerbose)) {
      KUIQueueShowDRMJID(R, Job, J);
      if (R.IsAdmin == TRUE ||
          (J->Credential.U != nullptr && strcmp(J->Credential.U->Name, R.Auth) == 0)) {
        std::string BR;
        KJobAToString(J, kjaBlockReason, BR);
        // A hold or dependency met since the last iteration has no block record yet: the
        // job's own state says why it waits.
        if (BR.empty() && bmisclear(&J->Hold) == FALSE) {
          std::string Holds;
          bmtostring(&J->Hold, KHoldType, Holds, ",", nullptr);
          BR = "Hold:" + Holds;
        } else if (BR.empty() && J->DependBlockMsg != nullptr && J->DependBlockMsg[0] != '\0') {
          BR = std::string("Depend:") + J->DependBlockMsg;
        }
        if (!BR.empty())
          Job.Set("BlockReason", BR.c_str());
      }
    }
    // The job's own field first: the block-record look-up is wanted only for a hold reason.
    if (Job.Made() && J->HoldReason != khrNONE && KJobGetBlockReason(J, SP) == kjneHold)
      Job.Set("HoldReason", KHoldReason[J->HoldReason]);
    Out.Done(Job);
    Count++;
    if (Job.Made()) {
      Placed.emplace_back(KUIQueueShowSubmitKey(J), J, true);
      Placed.back().At = At;
      Placed.back().End = Out.Where();
    }
  }
  Out.Order(Placed);
  if (Placed.capacity() > (1 << 16))
    std::vector<KUIQueueShowKey>().swap(Placed);
  Out.Close(Count, nullptr);
  return SUCCESS;
}

int KUIQueueShowCompleted(ksocket_t *S, const KUIQueueShowReq &R, KUIQueueShowOut &Out,
                          const KUIQueueShowHide &Hide)
{
  if (KCJobHT.empty())
    return SUCCESS;
  if (Out.Section(S, kjstCompleted) == FAILURE)
    return FAILURE;
  std::vector<const kjob_t *> List;
  try {
    List.reserve(KCJobHT.size());
  } catch (const std::bad_alloc &) {
    char Size[32];
    snprintf(Size, sizeof(Size), "%zu", KCJobHT.size());
    KLOGEVENT(KWM_ALLOC_TEMP_MEMORY, Size);
    KUISAddData(S, "ERROR:    cannot allocate temp memory for completed jobs\n");
    return FAILURE;
  }
  for (auto &E : KCJobHT) {
    const kjob_t *J = E.second;
    if (J == nullptr)
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (R.P->Index != 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    if (Hide.Looked && (Hide.U == nullptr ||
                        (J->Credential.U != Hide.U &&
                         KCredCheckAcctAccess(Hide.U, nullptr, J->Credential.A) == FALSE)))
      continue;
    if (!KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J))
      continue;
    List.push_back(J);
  }
  if (List.size() > 1)
    qsort(List.data(), List.size(), sizeof(List[0]), KJobCompletionTimeCompLToH);
  int Count = 0;
  for (const kjob_t *J : List) {
    KUIQueueShowJob Job;
    if (!KUIQueueShowAddJob(R, Out, J, kjstCompleted, &Job))
      continue;
    KUIQueueShowDRMJID(R, Job, J);
    Out.Done(Job);
    Count++;
  }
  const long Purge = KSched.JobCPurgeTime;
  Out.Close(Count, &Purge);
  return SUCCESS;
}

} // namespace

int KJobCompletionTimeCompLToH(const void *A, const void *B)
{
  const kjob_t *JA = *static_cast<const kjob_t *const *>(A);
  const kjob_t *JB = *static_cast<const kjob_t *const *>(B);
  if (JA->CompletionTime != JB->CompletionTime)
    return (JA->CompletionTime < JB->CompletionTime) ? -1 : 1;
  return KUIShowqNameCmp(JA->Name, JB->Name);
}

void KUIShowqNameHead(const char *Name, size_t Len, uint64_t Head[2])
{
  unsigned char B[16] = {};
  memcpy(B, Name, std::min(Len, sizeof(B)));
  for (int I = 0; I < 2; I++) {
    uint64_t V = 0;
    for (int K = 0; K < 8; K++)
      V = (V << 8) | B[I * 8 + K];
    Head[I] = V;
  }
}

int KUIShowqNameCmp(std::string_view A, std::string_view B)
{
  if (A.size() != B.size())
    return (A.size() < B.size()) ? -1 : 1;
  return A.compare(B);
}

int KUIQueueShow(ksocket_t *S, kxml_t *ReqE, kxml_t **RDE, kpar_t *SP, const char *TypeList,
                 const char *Auth, const kbitmap_t *CFlagBM, const kbitmap_t *DFlagBM)
{
  if (S == nullptr || ReqE == nullptr || RDE == nullptr)
    return FAILURE;
  if (*RDE == nullptr) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  kxml_t *DE = *RDE;

  KUIQueueShowReq R;
  R.Auth = (Auth != nullptr) ? Auth : "";
  R.P = (SP != nullptr) ? SP : &KPar[0];
  if (CFlagBM != nullptr && (bmisset(CFlagBM, kcalAdmin1) || bmisset(CFlagBM, kcalAdmin2) ||
                             bmisset(CFlagBM, kcalAdmin3)))
    R.IsAdmin = TRUE;

  // The text road needs the socket's own data element, empty: the tree road's "Object"
  // child is then written as text too.
  KUIQueueShowOut Out;
  Out.DE = DE;
  Out.Text = DE == S->SDE && KUIReplyDataTakesText(S);
  kxml_t *OE = nullptr;
  static thread_local std::string InnerBuf, JobsBuf;
  static thread_local kxmltag_t JobTag;
  if (Out.Text) {
    Out.Inner = &InnerBuf;
    Out.Jobs = &JobsBuf;
    Out.Tag = &JobTag;
    // The last display's buffer went with its data element; the reply that freed it gave
    // it back to this thread.
    KXMLTextBufferTake(InnerBuf);
    InnerBuf.assign("<Data><");
    InnerBuf += KSON[ksonObject];
    InnerBuf += '>';
    KXMLAppendValText(InnerBuf, KXO[kxoQueue]);
    InnerBuf += "</";
    InnerBuf += KSON[ksonObject];
    InnerBuf += '>';
  } else if (KXMLGetChildCI(DE, "Object", nullptr, &OE) == FAILURE) {
    KS3SetObject(DE, KXO[kxoQueue]);
  }

  if (KUIQueueShowWhere(S, ReqE, R) == FAILURE)
    return Out.Keep();

  if (DFlagBM != nullptr)
    R.ListFlags = *DFlagBM;
  if (TypeList != nullptr && strstr(TypeList, "verbose") != nullptr)
    bmset(&R.ListFlags, kcmVerbose);
  R.ElemVerbose = (DFlagBM != nullptr && bmisset(DFlagBM, kcmVerbose)) ? TRUE : FALSE;

  kbitmap_t Sections;
  if (TypeList != nullptr && TypeList[0] != '\0')
    bmfromstring(TypeList, KJobStateType, &Sections, ",[] \t\n");
  bmunset(&Sections, kjstNONE);
  if (bmisclear(&Sections)) {
    bmset(&Sections, kjstActive);
    bmset(&Sections, kjstEligible);
    bmset(&Sections, kjstBlocked);
  }

  std::string Flags;
  KXMLGetAttrKString(ReqE, "flags", nullptr, Flags);
  R.Summary = Flags.find("summary") != std::string::npos;
  R.ShowSystemJobs = bmisset(&KSched.DisplayFlags, kcdShowSystemJobs);
  std::string SSJ;
  if (KXMLGetAttrKString(ReqE, "SHOWSYSTEMJOBS", nullptr, SSJ) == SUCCESS)
    R.ShowSystemJobs = KUBoolFromString(SSJ.c_str(), FALSE) == TRUE;
  R.UserOnly = R.IsAdmin == FALSE && bmisset(&KSched.Flags, kschedfShowUserJobsOnly);

  if (Out.Text) {
    static thread_local kxmltag_t C, N;
    C.Clear();
    KUIQueueShowCluster(
        R, [](const char *A, long V) { C.SetLong(A, V); },
        [&R](const kshowqstate_t &St) {
          std::vector<std::string> Notes;
          KUIShowqNotesList(&St, R.IsAdmin, Notes);
          for (const std::string &Note : Notes) {
            N.Clear();
            N.Set("note", Note);
            N.Write(C.Children(), "comment");
          }
        });
    C.Write(InnerBuf, "cluster");
  } else {
    kxml_t *CE = nullptr;
    if (KXMLCreateE(&CE, "cluster") == FAILURE) {
      KUISAddData(S, "ERROR:    internal failure\n");
      return FAILURE;
    }
    KXMLAddE(DE, CE);
    KUIQueueShowCluster(
        R, [CE](const char *A, long V) { KXMLSetAttr(CE, A, &V, kdfLong); },
        [CE, &R](const kshowqstate_t &St) { KUIShowqNotesFromState(&St, R.IsAdmin, CE); });
  }

  KUIQueueShowHide Hide;
  static thread_local KUIQueueShowWalk Walk;
  Walk.Fill(bmisset(&Sections, kjstActive), bmisset(&Sections, kjstEligible),
            bmisset(&Sections, kjstBlocked));
  struct TrimAtEnd {
    KUIQueueShowWalk &W;
    ~TrimAtEnd() { W.Trim(); }
  } Trim{Walk};
  if (bmisset(&Sections, kjstActive) && KUIQueueShowActive(S, R, Out, Walk) == FAILURE)
    return Out.Keep();
  if (bmisset(&Sections, kjstEligible) && KUIQueueShowEligible(S, R, Out, Walk) == FAILURE)
    return Out.Keep();
  if (bmisset(&Sections, kjstBlocked) &&
      KUIQueueShowBlocked(S, R, Out, SP, TypeList, &Hide, Walk) == FAILURE)
    return Out.Keep();
  if (bmisset(&Sections, kjstCompleted) && KUIQueueShowCompleted(S, R, Out, Hide) == FAILURE)
    return Out.Keep();
  if (!Out.Text)
    return SUCCESS;

  InnerBuf += "</Data>";
  // The data element takes the buffer over: the text is not copied again.
  kxml_t *D = nullptr;
  const int RC = KXMLCreateTextOwnE(&D, "Data", InnerBuf, 0);
  if (RC == SUCCESS) {
    KXMLDestroyE(&S->SDE);
    S->SDE = D;
  }
  // A very large display gives its buffers back; one of some ten thousand jobs keeps them,
  // as the reply road keeps its own (the pool's threads leave when idle, and theirs with them).
  constexpr size_t Keep = 4 << 20;
  for (std::string *B : {&InnerBuf, &JobsBuf})
    if (B->capacity() > Keep)
      std::string().swap(*B);
  if (RC == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  return SUCCESS;
}
