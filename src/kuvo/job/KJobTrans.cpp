// The job transition record (include/KJobTrans.h).
//
// A limited copy's mark is compared on a print of only the fields a limited copy carries
// (KJobTransitionLimitedPrint), and a node shared by several jobs is copied once per check
// walk (started over around every action that may change nodes; KNodeTransitionStands).
// KJobTransitionPrefetch loads ahead for the check walk.
#include "KJobTrans.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <strings.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobBlock.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeTableEnd.h"
#include "KNodeTrans.h"
#include "KOTransition.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static kjobreqforms_t __JTReqForms{};

void KJobSetReqForms(const kjobreqforms_t *F)
{
  __JTReqForms = (F != nullptr) ? *F : kjobreqforms_t{};
}

const kjobreqforms_t *KJobReqForms()
{
  return &__JTReqForms;
}

int KJobTransitionAllocate(ktransjob_t **TP)
{
  if (TP == nullptr)
    return FAILURE;
  *TP = new ktransjob_t{};
  return SUCCESS;
}

int KJobTransitionCopy(const ktransjob_t *S, ktransjob_t *D)
{
  if (S == nullptr || D == nullptr)
    return FAILURE;
  if (S != D)
    *D = *S; // every part, requirement snapshots included, is a value or copies deep
  return SUCCESS;
}

// The attribute text of A, stored in Dst only when it renders and is not empty.
static void __JTText(const kjob_t *J, KJobAttrEnum A, kctext_t &Dst)
{
  // One scratch text per thread, kept between calls: a record renders some 35 attributes,
  // and a fresh string each time would cost an allocation and a release per long text.
  thread_local std::string Scratch;
  Scratch.clear();
  if (KJobAToString(J, A, Scratch) == SUCCESS && !Scratch.empty())
    Dst = Scratch;
}

static void __JTStr(const char *Src, kctext_t &Dst)
{
  if (Src != nullptr && Src[0] != '\0')
    Dst = Src;
}

// __JTStr for one of the job's own texts: the copy holds a count of the job's block instead
// of a copy of its bytes, so a text unchanged since the last copy is kept once.
static void __JTShare(const kjtext_t &Src, kctext_t &Dst)
{
  if (Src != nullptr && Src.c_str()[0] != '\0')
    Src.ShareInto(Dst);
}

// __JTText for a plain string attribute: its text is the job's own, read without rendering.
static void __JTPlain(const kjob_t *J, KJobAttrEnum A, kctext_t &Dst)
{
  __JTStr(KJobAStringText(J, A), Dst);
}

// __JTStr for a name that many jobs hold alike (a credential's, a manager's, a host's): the
// copy points at the one shared text of that name instead of a block of its own.
static void __JTName(const char *Src, kctext_t &Dst)
{
  if (Src != nullptr && Src[0] != '\0')
    Dst.AssignShared(Src);
}

static void __JTPlainName(const kjob_t *J, KJobAttrEnum A, kctext_t &Dst)
{
  __JTName(KJobAStringText(J, A), Dst);
}

static bool __JTIsActiveOrDone(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning || S == kjsRemoved || S == kjsCompleted ||
         S == kjsVacated;
}

static bool __JTStoreIsODBC()
{
  return KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC;
}

long KJobGetArrayMasterTransitionID(const kjob_t *J)
{
  if (J == nullptr)
    return -1;
  const char *Name = nullptr;
  if (bmisset(&J->Flags, kjfArrayMaster))
    Name = J->Name;
  else if (J->JGroup != nullptr)
    Name = J->JGroup->Name;
  if (Name == nullptr || Name[0] == '\0')
    return -1;
  const char *Dot = strchr(Name, '.');
  const char *P = (Dot != nullptr) ? Dot + 1 : Name;
  if (!isdigit(static_cast<unsigned char>(*P)))
    return -1;
  return strtol(P, nullptr, 10);
}

// The state part: block reason and message of a job that waits, holds, and the states.
static void __KJobTransitionSetState(ktransjob_t *T, const kjob_t *J)
{
  if (J->State == kjsIdle || J->State == kjsHold || J->State == kjsNotQueued ||
      J->State == kjsNONE) {
    const KJobNonEType R = KJobGetBlockReason(J, nullptr);
    if (R != kjneNONE && R < kjneLAST) {
      T->BlockReason = KJobBlockReason[R];
      __JTStr(KJobGetBlockMsg(J, nullptr), T->BlockMsg);
    }
    T->Hold = J->Hold;
  }
  T->State = J->State;
  T->SubState = J->SubState;
  T->ExpectedState = J->EState;
}

// "name:priority:rsvstart" per partition of the job's access list, joined by ",", bounded
// to 1024 bytes as the readers expect.
static void __JTPerPartitionPriority(const kjob_t *J, kctext_t &Out)
{
  char Buf[1024] = "";
  size_t Len = 0;
  for (int I = 1; I < KMAX_PAR; I++) {
    const kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || !bmisset(&J->PAL, I))
      continue;
    const long Prio = (J->PStartPriority != nullptr) ? J->PStartPriority[I] : 0;
    // The job's reservation counts for the partition its first requirement is bound to.
    unsigned long RsvStart = 0;
    if (J->Rsv != nullptr && J->Req[0] != nullptr && J->Req[0]->PtIndex == I)
      RsvStart = J->Rsv->StartTime;
    int N = snprintf(Buf + Len, sizeof(Buf) - Len, "%s%s:%ld:%lu", (Len == 0) ? "" : ",",
                     P->Name, Prio, RsvStart);
    if (N < 0 || static_cast<size_t>(N) >= sizeof(Buf) - Len) {
      Buf[Len] = '\0'; // an entry that does not fit is left out whole
      break;
    }
    Len += static_cast<size_t>(N);
  }
  Out = Buf;
}

// The job's variables as a "Variables" element with one "Variable" child each.
static kxml_t *__JTVarsToXML(const kjob_t *J)
{
  if (J->Variables.NumItems <= 0)
    return nullptr;
  kxml_t *VE = nullptr;
  if (KXMLCreateE(&VE, "Variables") == FAILURE)
    return nullptr;
  khashiter_t It{};
  char *Name = nullptr;
  void *Value = nullptr;
  while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
    kxml_t *C = nullptr;
    if (KXMLAddChild(VE, "Variable", static_cast<const char *>(Value), &C) == SUCCESS)
      KXMLSetAttr(C, "name", Name, kdfString);
  }
  return VE;
}

static void __JTFull(const kjob_t *J, ktransjob_t *T)
{
  __JTShare(J->SRMJID, T->SourceRMJobID);
  __JTShare(J->DRMJID, T->DestinationRMJobID);
  __JTShare(J->SystemJID, T->GridJobID);
  __JTShare(J->SystemID, T->SystemID);
  T->SystemIDs.clear();
  if (J->Grid != nullptr) {
    for (const kln_t *L = J->Grid->SID; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        T->SystemIDs.emplace_back(L->Name);
  } else if (J->GridForm == kjgfSID && J->SystemID != nullptr && J->SystemID[0] != '\0') {
    T->SystemIDs.emplace_back(J->SystemID);
  }
  T->SessionID = J->SessionID;
  __JTShare(J->AName, T->AName);
  __JTPlainName(J, kjaUser, T->User);
  if (J->Grid != nullptr) {
    __JTName(J->Grid->User, T->GridUser);
    __JTName(J->Grid->Class, T->GridClass);
    __JTName(J->Grid->QOS, T->GridQOS);
    __JTName(J->Grid->QOSReq, T->GridQOSReq);
    __JTName(J->Grid->Group, T->GridGroup);
  }
  if (J->Credential.U != nullptr)
    __JTName(J->Credential.U->HomeDir, T->UserHomeDir);
  __JTPlainName(J, kjaClass, T->Class);
  __JTPlainName(J, kjaQOS, T->QOS);
  __JTPlainName(J, kjaQOSReq, T->QOSReq);
  __JTPlainName(J, kjaGroup, T->Group);
  __JTPlain(J, kjaJobGroup, T->JobGroup);
  T->SubmitTime = static_cast<long>(J->SubmitTime);
  T->QueueTime = static_cast<long>(J->SystemQueueTime);
  T->CompletionCode = J->CompletionCode;
  T->RequestedStartTime = static_cast<long>(J->SpecSMinTime);
  if (J->SysSMinTime != nullptr)
    T->SystemStartTime = static_cast<long>(J->SysSMinTime[0]);
  T->RequestedMinWalltime = static_cast<long>(J->MinWCLimit);
  T->CPULimit = J->CPULimit;
  T->RequestedNodes = J->Request.NC;
  __JTName(J->MasterHostName, T->MasterHost);
  const knode_t *First = (J->NodeList.Array != nullptr) ? J->NodeList.Array[0].N : nullptr;
  if (First != nullptr) {
    T->ActivePartition = First->PtIndex;
    if (__JTIsActiveOrDone(J->State))
      T->MasterHost.AssignShared(First->Name);
  }
  if (J->DestinationRM != nullptr)
    __JTName(J->DestinationRM->Name, T->DestinationRM);
  if (J->SubmitRM != nullptr) {
    __JTName(J->SubmitRM->Name, T->SourceRM);
    T->SourceRMType = J->SubmitRM->Type;
    T->SourceRMIsLocalQueue = bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) ? 1 : 0;
  }
  T->MinPreemptTime = static_cast<long>(J->MinPreemptTime);
  __JTText(J, kjaDepend, T->Dependencies);
  if (J->DependBlockCTime != 0)
    T->DependBlockCTime = J->DependBlockCTime;
  __JTText(J, kjaDependBlock, T->DependBlockMsg);
  __JTText(J, kjaReqHostList, T->RequestedHostList);
  __JTText(J, kjaExcHList, T->ExcludedHostList);
  __JTPlainName(J, kjaSubmitHost, T->SubmitHost);
  T->Cost = J->Cost;
  __JTShare(J->Description, T->Description);
  __JTShare(J->NotifyAddress, T->NotificationAddress);
  T->NotifyBM = J->NotifyBM;
  T->StartCount = J->StartCount;
  __JTPlain(J, kjaCmdFile, T->CommandFile);
  __JTShare(J->Env.Args, T->Arguments);
  T->RMSubmitType = J->RMSubmitType;
  __JTShare(J->Env.Input, T->StdIn);
  __JTText(J, kjaStdOut, T->StdOut);
  __JTShare(J->Env.Error, T->StdErr);
  __JTShare(J->Env.RMOutput, T->RMOutput);
  __JTShare(J->Env.RMError, T->RMError);
  if (J->Env.IWD != nullptr && strcmp(J->Env.IWD, "[NONE]") != 0)
    __JTShare(J->Env.IWD, T->InitialWorkingDirectory);
  T->UMask = J->Env.UMask;
  __JTText(J, kjaReqReservation, T->RequiredReservation);
  __JTShare(J->PeerReqRID, T->PeerRequiredReservation);
  T->PSDedicated = J->PSDedicated;
  T->PSUtilized = J->PSUtilized;
  T->SpecPAL = J->SpecPAL;
  T->SysPAL = J->SysPAL;
  __JTText(J, kjaTemplateSetList, T->TemplateSetList);
  if (J->MigrateBlockReason != kjneNONE && J->MigrateBlockReason < kjneLAST)
    T->MigrateBlockReason = KJobBlockReason[J->MigrateBlockReason];
  if (J->MigrateBlockCTime != 0)
    T->MigrateBlockCTime = J->MigrateBlockCTime;
  __JTShare(J->MigrateBlockMsg, T->MigrateBlockMsg);
  if (J->Variables.NumItems > 0) {
    void *VM = nullptr;
    if (KUHTGet(&J->Variables, "VMID", &VM, nullptr) == SUCCESS && VM != nullptr)
      __JTStr(static_cast<const char *>(VM), T->AllocVMList);
  }
  if (J->Rsv != nullptr)
    __JTStr(J->Rsv->Name, T->ReservationAccess);
  __JTText(J, kjaTaskMap, T->TaskMap);
  __JTText(J, kjaRMXString, T->RMExtensions);
  T->Variables.Reset(__JTVarsToXML(J));
  if (T->Description.empty() && T->Variables.E != nullptr) {
    char *Text = static_cast<char *>(malloc(KMAX_BUFFER));
    if (Text != nullptr &&
        KXMLToString(T->Variables.E, Text, KMAX_BUFFER, nullptr, FALSE, FALSE) == SUCCESS)
      T->Description = Text;
    free(Text);
  }
  __JTShare(J->Env.BaseEnv, T->Environment);
  __JTShare(J->RMSubmitString, T->RMSubmitString);
  T->DynAttrs = kdynattrown_t{};
  if (J->DynAttrs != nullptr) {
    kdynattrown_t Src;
    Src.Head = J->DynAttrs;
    T->DynAttrs = Src; // copies the list
    Src.Head = nullptr; // the job keeps its own
  }
}

int KJobToTransitionStruct(const kjob_t *J, ktransjob_t *T, bool Limited)
{
  if (J == nullptr || T == nullptr)
    return FAILURE;
  T->Name.assign(J->Name, strnlen(J->Name, KMAX_NAME - 1));
  __KJobTransitionSetState(T, J);
  T->UserPriority = J->UPriority;
  T->SystemPriority = J->SystemPrio;
  T->Priority = J->CurrentStartPriority;
  T->RunPriority = J->RunPriority;
  T->PSDedicated = J->PSDedicated;
  T->PSUtilized = J->PSUtilized;
  T->EffQueueDuration = J->EffQueueDuration;
  T->EligibleTime = J->EligibleTime;
  if (KSched.PerPartitionScheduling == TRUE)
    __JTPerPartitionPriority(J, T->PerPartitionPriority);

  int Procs = 0;
  int Made = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    Procs += RQ->TaskCount * RQ->DRes.Procs;
    ktransreq_t *RQT = new ktransreq_t{};
    if (__JTReqForms.ToTransitionStruct != nullptr)
      __JTReqForms.ToTransitionStruct(J, RQ, RQT, Limited);
    else {
      RQT->JobID = T->Name;
      RQT->Index = RQ->Index;
      RQT->MinNodeCount = RQ->NodeCount;
      RQT->MinTaskCount = RQ->TaskRequestList[0];
    }
    T->Requirements[I] = RQT;
    Made++;
  }
  T->MaxProcessorCount = Procs;
  if (!bmisset(&KSched.Flags, kschedfShowRequestedProcs) && J->TotalProcCount > Procs)
    T->MaxProcessorCount = J->TotalProcCount;
  if (Made == 0)
    return FAILURE;

  kctext_t Block;
  __JTText(J, kjaBlockReason, Block);
  if (!Block.empty())
    T->BlockReason = std::move(Block);
  __JTPlainName(J, kjaAccount, T->Account);
  T->Hold = J->Hold;
  T->HoldTime = static_cast<long>(J->HoldTime);
  T->CompletionTime = static_cast<long>(J->CompletionTime);
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated ||
      J->StartTime == 0) {
    T->UsedWalltime = J->AWallTime;
  } else {
    // The cache moves it on with the clock (KCacheSetJobClock) by the same rule.
    T->UsedWalltime = KSched.Time - static_cast<long>(J->StartTime) - J->SWallTime;
    bmset(&T->TFlags, ktransfClockBound);
  }
  T->MSUtilized = J->MSUtilized;

  if (bmisset(&J->Flags, kjfArrayMaster)) {
    bmset(&T->TFlags, ktransfArrayMasterJob);
    T->ArrayMasterID = KJobGetArrayMasterTransitionID(J);
  } else if (bmisset(&J->Flags, kjfArrayJob) && J->JGroup != nullptr) {
    bmset(&T->TFlags, ktransfArraySubJob);
    T->ArrayMasterID = KJobGetArrayMasterTransitionID(J);
  } else {
    T->ArrayMasterID = -1;
  }
  if (J->System != nullptr)
    bmset(&T->TFlags, ktransfSystemJob);
  if (bmisset(&J->IFlags, kjifWasCanceled))
    bmset(&T->TFlags, ktransfWasCanceled);
  if (bmisset(&J->IFlags, kjifPurge))
    bmset(&T->TFlags, ktransfPurge);
  if (J->Rsv != nullptr) {
    T->RsvStartTime = static_cast<long>(J->Rsv->StartTime);
    __JTStr(J->Rsv->Name, T->ReservationAccess);
  }
  __JTText(J, kjaMessages, T->Messages);
  __JTText(J, kjaFlags, T->Flags);
  T->GenericAttributes = J->AttrBM;
  T->SuspendTime = J->SWallTime;
  T->StartTime = static_cast<long>(J->StartTime);
  T->CompletionCode = J->CompletionCode;
  __JTText(J, kjaParentVCs, T->ParentVCs);
  if (J->WCLimit != 0)
    T->RequestedMaxWalltime = J->WCLimit;
  else if (J->SpecWCLimit[0] != 0)
    T->RequestedMaxWalltime = J->SpecWCLimit[0];
  else if (J->OrigWCLimit != 0)
    T->RequestedMaxWalltime = static_cast<long>(J->OrigWCLimit);
  else
    T->RequestedMaxWalltime = 8639999; // 99 days, 23:59:59: no limit
  T->PAL = J->PAL;
  T->JobRank = J->JobRank;
  T->BypassCount = J->BypassCount;
  if (Limited && !__JTStoreIsODBC()) {
    bmset(&T->TFlags, ktransfLimitedTransition);
    return SUCCESS;
  }
  __JTFull(J, T);
  return SUCCESS;
}

// -- change mark: what a copy was built from

namespace {

// A 64-bit hash of the values a job's copy is built from. Not a cryptographic hash: it only
// has to tell apart the states one job passes through.
//
// Each value is folded into one word: H = rotl((H ^ V) * K, 29) with K odd. For a given H
// that step is one-to-one in V, and for a given V one-to-one in H, so two runs that differ in
// a single value always end with different words; the rotation carries a difference in the
// top bits down before the next value comes, so that two values changed in the same high
// bits do not cancel. The end mixes the word and the count, each step one-to-one. Every
// adder is inlined into the one function that reads the job, so the word and the count stay
// in registers: a value costs a few instructions and no memory traffic.
#define KJT_INLINE [[gnu::always_inline]] inline
// The values of one fold by field (the test check names the fields a stale print differs
// in): each field's own hash of the values folded after its label. Only a fold given a log
// keeps one; the plain fold's log is a null constant, and its tests fold away.
struct __jtfieldlog_t {
  std::vector<std::pair<std::string, unsigned long long>> F;
  void Label(std::string Name) { F.emplace_back(std::move(Name), 0x46ULL); }
  // A bit map by field, and each bit set by a field of its own ("IFlags:12").
  void Bits(const char *Name, const kbitmap_t &B)
  {
    for (unsigned int I = 0; B.BM != nullptr && I < 8U * B.Size; I++)
      if ((B.BM[I / 8] >> (I % 8)) & 1)
        Label(std::string(Name) + ":" + std::to_string(I));
    Label(Name);
  }
  void Add(unsigned long long V)
  {
    if (F.empty())
      Label("head");
    F.back().second = (F.back().second ^ V) * 0x9fb21c651e98df25ULL + 1;
  }
};

struct __JTPrint {
  static constexpr unsigned long long K = 0x9fb21c651e98df25ULL;
  unsigned long long H = 0x9e3779b97f4a7c15ULL;
  unsigned long long N = 0;
  __jtfieldlog_t *Log = nullptr;

  __JTPrint() = default;
  explicit __JTPrint(__jtfieldlog_t *L) : Log(L) {}
  // The values that follow, up to the next label, belong to field Name (a literal).
  KJT_INLINE void Field(const char *Name)
  {
    if (Log != nullptr) [[unlikely]]
      Log->Label(Name);
  }
  // The same for bit map B, whose bits are named one by one too.
  KJT_INLINE void FieldBits(const char *Name, const kbitmap_t &B)
  {
    if (Log != nullptr) [[unlikely]]
      Log->Bits(Name, B);
  }

  static unsigned long long Mix(unsigned long long X)
  {
    X ^= X >> 33;
    X *= 0xff51afd7ed558ccdULL;
    X ^= X >> 33;
    X *= 0xc4ceb9fe1a85ec53ULL;
    X ^= X >> 33;
    return X;
  }
  unsigned long long Done() const { return Mix(Mix(H) ^ N); }
  KJT_INLINE void Add(unsigned long long V)
  {
    const unsigned long long X = (H ^ V) * K;
    H = (X << 29) | (X >> 35);
    N++;
    if (Log != nullptr) [[unlikely]]
      Log->Add(V);
  }
  KJT_INLINE void AddL(long V) { Add(static_cast<unsigned long long>(V)); }
  KJT_INLINE void AddD(double V)
  {
    unsigned long long B = 0;
    static_assert(sizeof(B) == sizeof(V));
    memcpy(&B, &V, sizeof(B));
    Add(B);
  }
  KJT_INLINE void AddP(const void *P)
  {
    Add(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P)));
  }
  // A text by content (a null text differs from an empty one).
  KJT_INLINE void AddS(const char *S)
  {
    if (S == nullptr) {
      Add(0x51ed27);
      return;
    }
    AddBytes(S, strlen(S));
  }
  // The last 1 to 7 bytes of a text as one word, a different word for each content of that
  // length: four or more bytes by their first and last four (overlapping), fewer by the
  // first, middle and last byte. No loop and no read past the text.
  KJT_INLINE static unsigned long long Tail(const char *S, size_t Len)
  {
    if (Len >= 4) {
      unsigned int A, B;
      memcpy(&A, S, 4);
      memcpy(&B, S + Len - 4, 4);
      return A | (static_cast<unsigned long long>(B) << 32);
    }
    const auto Byte = [S](size_t I) {
      return static_cast<unsigned long long>(static_cast<unsigned char>(S[I]));
    };
    return Byte(0) | (Byte(Len / 2) << 8) | (Byte(Len - 1) << 16);
  }
  // Len bytes at S by content: short ones folded in eight at a time, longer ones hashed.
  KJT_INLINE void AddBytes(const char *S, size_t Len)
  {
    if (Len > 48) {
      Add(std::hash<std::string_view>{}(std::string_view(S, Len)));
    } else {
      size_t I = 0;
      for (; I + 8 <= Len; I += 8) {
        unsigned long long W;
        memcpy(&W, S + I, 8);
        Add(W);
      }
      if (I < Len)
        Add(Tail(S + I, Len - I));
    }
    Add(Len);
  }
  // The bytes of B up to its last non-zero one, whatever the storage size: zero words are
  // dropped from the end eight bytes at a time, and the last one's zero bytes are counted
  // from its leading zero bits (the last byte in memory is a word's highest).
  KJT_INLINE static unsigned int BitsLen(const kbitmap_t &B)
  {
    unsigned int Len = (B.BM != nullptr) ? B.Size : 0;
    while (Len >= 8) {
      unsigned long long W;
      memcpy(&W, B.BM + Len - 8, 8);
      if (W != 0)
        return Len - static_cast<unsigned int>(__builtin_clzll(W) >> 3);
      Len -= 8;
    }
    while (Len > 0 && B.BM[Len - 1] == 0)
      Len--;
    return Len;
  }
  // The bits set, whatever the storage size.
  KJT_INLINE void AddBM(const kbitmap_t &B)
  {
    AddBytes(reinterpret_cast<const char *>(B.BM), BitsLen(B));
  }
  KJT_INLINE void AddNL(const knl_t &L)
  {
    int I = 0;
    for (; L.Array != nullptr && I < L.Size && L.Array[I].N != nullptr; I++) {
      AddP(L.Array[I].N);
      Add(static_cast<unsigned int>(L.Array[I].TC));
    }
    Add(I);
  }
  // A list entry's name by content, as AddS would fold it: its length is the one the list
  // keeps with every name (kln_t::NameLen), so the bytes are read once.
  KJT_INLINE void AddName(const kln_t &L)
  {
    if (L.Name == nullptr) {
      Add(0x51ed27);
      return;
    }
    AddBytes(L.Name, static_cast<size_t>(L.NameLen));
  }
  KJT_INLINE void AddLN(const kln_t *L)
  {
    for (; L != nullptr; L = L->Next) {
      AddName(*L);
      AddP(L->Ptr);
    }
    Add(0x1157);
  }
  KJT_INLINE void AddSNL(const ksnl_t &G)
  {
    Add(static_cast<unsigned int>(G.sum));
    for (int I = 0; G.count != nullptr && I < G.size; I++)
      if (G.count[I] != 0) {
        Add(I);
        Add(static_cast<unsigned int>(G.count[I]));
      }
  }
  KJT_INLINE void AddCRes(const kcres_t &C)
  {
    Add(C.Procs);
    Add(C.Mem);
    Add(C.Swap);
    Add(C.Disk);
    Add(C.GResSpecified);
    AddSNL(C.GenericRes);
  }
};

// A run of texts or bit maps, most of them empty in most jobs: each one present adds its
// content and its bit to Seen, an absent one costs a test; Done folds Seen in once. Seen and
// the contents in order tell the run apart as folding each one would (a null text is not an
// empty one; a bit map without bits is absent, as it would fold like an empty one).
struct __JTRun {
  __JTPrint &P;
  unsigned long long Seen = 0;
  unsigned int Bit = 1;

  explicit __JTRun(__JTPrint &To) : P(To) {}
  KJT_INLINE void Text(const char *S)
  {
    if (S != nullptr) {
      Seen |= 1ULL << Bit;
      P.AddBytes(S, strlen(S));
    }
    Bit++;
  }
  KJT_INLINE void Bits(const kbitmap_t &B)
  {
    if (const unsigned int Len = __JTPrint::BitsLen(B); Len != 0) {
      Seen |= 1ULL << Bit;
      P.AddBytes(reinterpret_cast<const char *>(B.BM), Len);
    }
    Bit++;
  }
  KJT_INLINE void Done() { P.Add(Seen); }
};

// A copy shows how long a started, unfinished job has run: it changes with the clock.
bool __JTClockBound(const kjob_t *J)
{
  return J->StartTime != 0 && J->State != kjsRemoved && J->State != kjsCompleted &&
         J->State != kjsVacated;
}

KJT_INLINE void __JTPrintReq(__JTPrint &P, const kreq_t *RQ)
{
  P.AddP(RQ);
  P.Field("Req.Index");
  P.Add(RQ->Index);
  P.Field("Req.PtIndex");
  P.Add(RQ->PtIndex);
  P.Field("Req.NodeCount");
  P.Add(RQ->NodeCount);
  P.Field("Req.TaskCount");
  P.Add(RQ->TaskCount);
  P.Field("Req.TasksPerNode");
  P.Add(RQ->TasksPerNode);
  P.Field("Req.TaskRequestList");
  for (int I = 0; I < KMAX_TASKREQLIST && RQ->TaskRequestList[I] != 0; I++)
    P.Add(static_cast<unsigned int>(RQ->TaskRequestList[I]));
  // The per-node minimums: the tests as words, and each minimum where its test is set (an
  // unset test's minimum is not shown), two to a word.
  unsigned long long Tests[(KMAX_REQNR + 7) / 8] = {};
  P.Field("Req.ReqNRC");
  memcpy(Tests, RQ->ReqNRC, sizeof(RQ->ReqNRC));
  bool AnyTest = false;
  for (unsigned long long W : Tests) {
    P.Add(W);
    AnyTest |= (W != 0);
  }
  if (AnyTest)
    for (int I = 0; I < KMAX_REQNR; I += 2) {
      const unsigned long long Lo =
          (RQ->ReqNRC[I] != 0) ? static_cast<unsigned int>(RQ->ReqNR[I]) : 0U;
      const unsigned long long Hi =
          (I + 1 < KMAX_REQNR && RQ->ReqNRC[I + 1] != 0)
              ? static_cast<unsigned int>(RQ->ReqNR[I + 1])
              : 0U;
      P.Add(Lo | (Hi << 32));
    }
  P.Field("Req.DRes");
  P.AddCRes(RQ->DRes);
  P.Field("Req.CRes");
  P.AddP(RQ->CRes);
  if (RQ->CRes != nullptr)
    P.AddCRes(*RQ->CRes);
  P.Field("Req.URes");
  P.AddP(RQ->URes);
  if (RQ->URes != nullptr)
    P.Add(static_cast<unsigned int>(RQ->URes->Swap));
  P.Field("Req.CGRes");
  P.AddSNL(RQ->CGRes);
  P.Field("Req.AGRes");
  P.AddSNL(RQ->AGRes);
  __JTRun Maps(P);
  P.Field("Req.ReqFBM");
  Maps.Bits(RQ->ReqFBM);
  P.Field("Req.SpecFBM");
  Maps.Bits(RQ->SpecFBM);
  P.Field("Req.ExclFBM");
  Maps.Bits(RQ->ExclFBM);
  P.Field("Req feature maps present");
  Maps.Done();
  P.Field("Req.ReqFMode");
  P.Add(RQ->ReqFMode);
  P.Field("Req.ExclFMode");
  P.Add(RQ->ExclFMode);
  P.Field("Req.Pref");
  P.AddP(RQ->Pref);
  P.Field("Req.Opsys");
  P.Add(static_cast<unsigned int>(RQ->Opsys));
  P.Field("Req.Arch");
  P.Add(static_cast<unsigned int>(RQ->Arch));
  P.Field("Req.NAccessPolicy");
  P.Add(RQ->NAccessPolicy);
  P.Field("Req.VMUsagePolicy");
  P.Add(RQ->VMUsagePolicy);
  P.Field("Req.SetSelection");
  P.Add(RQ->SetSelection);
  P.Field("Req.SetType");
  P.Add(RQ->SetType);
  P.Field("Req.SetList");
  for (char **S = RQ->SetList; S != nullptr && *S != nullptr; S++)
    P.AddS(*S);
  P.Field("Req.TAGeometry");
  P.AddP(RQ->TAGeometry);
  P.Field("Req.CPUClock.Initialized");
  P.Add(RQ->CPUClock.Initialized);
  P.Field("Req.CPUClock.GovernorPolicy");
  P.Add(RQ->CPUClock.GovernorPolicy);
  P.Field("Req.CPUClock.cpuclock_value");
  P.Add(static_cast<unsigned int>(RQ->CPUClock.cpuclock_value));
  P.Field("Req.ReqAttr.size");
  P.Add(RQ->ReqAttr.size());
  P.Field("Req.XURes");
  P.AddP(RQ->XURes);
  P.Field("Req.NodeList");
  P.AddNL(RQ->NodeList);
}

} // namespace

// Every message of J's buffer, in order, into P (both prints show them).
static void __JTPrintMessages(__JTPrint &P, const kjob_t *J)
{
  P.Field("MessageBuffer");
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next) {
    P.AddS(M->Data);
    P.AddS(M->Label);
    P.AddS(M->Owner);
    P.AddS(M->Source);
    P.AddL(M->ExpireTime);
    P.AddL(M->CTime);
    P.Add(M->Type);
    P.Add(static_cast<unsigned int>(M->Priority));
    P.Add(static_cast<unsigned int>(M->Count));
    P.Add(M->IsPrivate);
  }
}

// The head of both prints: the record, the settings its copy follows, its state, priorities,
// usage and times. Whole adds what only a whole copy shows.
KJT_INLINE static void __JTPrintHead(__JTPrint &P, const kjob_t *J, bool Whole)
{
  // The record's own address: a copy of the record elsewhere is another job's.
  P.Field("record");
  P.AddP(J);
  P.Field("Name");
  P.AddS(J->Name);
  // The scheduler settings the copy follows.
  P.Field("scheduler settings");
  P.Add(KSched.PerPartitionScheduling);
  P.Add(bmisset(&KSched.Flags, kschedfShowRequestedProcs));
  if (Whole) {
    P.Add(bmisset(&KSched.Flags, kschedfShowCompletedDependencies));
    P.Add(KSched.JobExtendStartWallTime);
  }
  P.Add(__JTStoreIsODBC());
  // The cached copy of a running job follows the clock by itself (clock records); the rows of
  // an SQL store do not, and are written again as the clock moves.
  if (__JTClockBound(J) && __JTStoreIsODBC())
    P.AddL(KSched.Time);

  // State, priorities, usage.
  P.Field("State");
  P.Add(J->State);
  P.Field("EState");
  P.Add(J->EState);
  P.Field("SubState");
  P.Add(J->SubState);
  P.FieldBits("Hold", J->Hold);
  P.AddBM(J->Hold);
  P.Field("HoldTime");
  P.AddL(static_cast<long>(J->HoldTime));
  if (Whole) {
    P.Field("UPriority");
    P.AddL(J->UPriority);
    P.Field("SystemPrio");
    P.AddL(J->SystemPrio);
  }
  // The start and run priorities, the usage and the queued duration and eligible time are
  // the moving numbers (__JTNums), folded apart.
  P.Field("PStartPriority");
  P.AddP(J->PStartPriority);
  if (J->PStartPriority != nullptr && KSched.PerPartitionScheduling == TRUE)
    for (int I = 0; I <= KMAX_PAR; I++)
      P.AddL(J->PStartPriority[I]);
  P.Field("Cost");
  if (Whole)
    P.AddD(J->Cost);
  P.Field("StartTime");
  P.AddL(static_cast<long>(J->StartTime));
  P.Field("CompletionTime");
  P.AddL(static_cast<long>(J->CompletionTime));
  P.Field("SWallTime");
  P.AddL(J->SWallTime);
  // The copy shows the recorded run time only once the job ended or before it started; a
  // running job's moves with the clock (the poll sets it each time) and is not shown.
  P.Field("AWallTime");
  if (!__JTClockBound(J))
    P.AddL(J->AWallTime);
  P.Field("CompletionCode");
  P.Add(static_cast<unsigned int>(J->CompletionCode));
  P.Field("WCLimit");
  P.AddL(J->WCLimit);
  P.Field("SpecWCLimit");
  P.AddL(J->SpecWCLimit[0]);
  P.Field("OrigWCLimit");
  P.AddL(static_cast<long>(J->OrigWCLimit));
  if (Whole) {
    P.Field("MinWCLimit");
    P.AddL(static_cast<long>(J->MinWCLimit));
    P.Field("OrigMinWCLimit");
    P.AddL(static_cast<long>(J->OrigMinWCLimit));
    P.Field("CPULimit");
    P.AddL(J->CPULimit);
  }
  P.Field("TotalProcCount");
  P.Add(static_cast<unsigned int>(J->TotalProcCount));
}

// J's template list by the print its one writer keeps (checked against the list when the
// test check is on).
static unsigned long long __JTKeptTSets(const kjob_t *J);

// The whole print without the moving numbers; with a Log, its values by field too.
KJT_INLINE static unsigned long long __JTRestFold(const kjob_t *J, __jtfieldlog_t *Log)
{
  __JTPrint P(Log);
  __JTPrintHead(P, J, true);
  P.Field("Request.NC");
  P.Add(static_cast<unsigned int>(J->Request.NC));
  P.Field("Request.TC");
  P.Add(static_cast<unsigned int>(J->Request.TC));
  P.Field("StartCount");
  P.Add(static_cast<unsigned int>(J->StartCount));
  P.Field("SessionID");
  P.Add(static_cast<unsigned int>(J->SessionID));

  // Flags and partitions.
  __JTRun Maps(P);
  P.FieldBits("Flags", J->Flags);
  Maps.Bits(J->Flags);
  P.FieldBits("SpecFlags", J->SpecFlags);
  Maps.Bits(J->SpecFlags);
  P.FieldBits("IFlags", J->IFlags);
  Maps.Bits(J->IFlags);
  P.FieldBits("AttrBM", J->AttrBM);
  Maps.Bits(J->AttrBM);
  P.FieldBits("PAL", J->PAL);
  Maps.Bits(J->PAL);
  P.FieldBits("SpecPAL", J->SpecPAL);
  Maps.Bits(J->SpecPAL);
  P.FieldBits("SysPAL", J->SysPAL);
  Maps.Bits(J->SysPAL);
  P.FieldBits("NotifyBM", J->NotifyBM);
  Maps.Bits(J->NotifyBM);
  P.FieldBits("RMXSetAttrs", J->RMXSetAttrs);
  Maps.Bits(J->RMXSetAttrs);
  P.Field("Flags and partitions present");
  Maps.Done();

  // Links the copy names or reads through.
  P.Field("System");
  P.AddP(J->System);
  P.Field("JGroup");
  P.AddP(J->JGroup);
  if (J->JGroup != nullptr) {
    P.Field("JGroup.Name");
    P.AddS(J->JGroup->Name);
    P.Field("JGroup.ArrayIndex");
    P.Add(static_cast<unsigned int>(J->JGroup->ArrayIndex));
  }
  P.Field("Array");
  P.AddP(J->Array);
  // Whether there is a reservation, not its address: the copy shows only its name and start,
  // and the priority reservation made afresh each iteration may come back at another address.
  P.Field("Rsv");
  P.Add(static_cast<unsigned int>(J->Rsv != nullptr));
  if (J->Rsv != nullptr) {
    P.Field("Rsv.StartTime");
    P.AddL(static_cast<long>(J->Rsv->StartTime));
    P.Field("Rsv.Name");
    P.AddS(J->Rsv->Name);
  }
  const kcred_t &C = J->Credential;
  P.Field("Credential.U");
  P.AddP(C.U);
  P.Field("Credential.G");
  P.AddP(C.G);
  P.Field("Credential.A");
  P.AddP(C.A);
  P.Field("Credential.C");
  P.AddP(C.C);
  P.Field("Credential.Q");
  P.AddP(C.Q);
  P.Field("Credential.U.HomeDir");
  if (C.U != nullptr)
    P.AddS(C.U->HomeDir);
  P.Field("QOSRequested");
  P.AddP(J->QOSRequested);
  P.Field("SubmitRM");
  P.AddP(J->SubmitRM);
  if (J->SubmitRM != nullptr) {
    P.Field("SubmitRM.Type");
    P.Add(J->SubmitRM->Type);
    P.Field("SubmitRM.IFlags");
    P.Add(bmisset(&J->SubmitRM->IFlags, krmifLocalQueue));
  }
  P.Field("DestinationRM");
  P.AddP(J->DestinationRM);

  // Texts. The job's kjtext_t texts (names, ids, paths, arguments, the script and the
  // environment) are not read: only their setters write them, and those bump TransGen,
  // which the mark compares. The plain texts that remain are read by content.
  __JTRun Texts(P);
  P.Field("MasterHostName");
  Texts.Text(J->MasterHostName);
  P.Field("DependBlockMsg");
  Texts.Text(J->DependBlockMsg);
  P.Field("ReqRID");
  Texts.Text(J->ReqRID);
  P.Field("RMXString");
  Texts.Text(J->RMXString);
  P.Field("Env.Cmd");
  Texts.Text(J->Env.Cmd);
  P.Field("Texts present");
  Texts.Done();
  P.Field("Env.UMask");
  P.Add(static_cast<unsigned int>(J->Env.UMask));
  P.Field("RMSubmitType");
  P.Add(J->RMSubmitType);

  // Times and limits of the full copy.
  P.Field("SubmitTime");
  P.AddL(static_cast<long>(J->SubmitTime));
  P.Field("SystemQueueTime");
  P.AddL(static_cast<long>(J->SystemQueueTime));
  P.Field("SpecSMinTime");
  P.AddL(static_cast<long>(J->SpecSMinTime));
  P.Field("SysSMinTime");
  P.AddP(J->SysSMinTime);
  if (J->SysSMinTime != nullptr)
    P.AddL(static_cast<long>(J->SysSMinTime[0]));
  P.Field("MinPreemptTime");
  P.AddL(static_cast<long>(J->MinPreemptTime));
  P.Field("DependBlockCTime");
  P.AddL(J->DependBlockCTime);
  P.Field("DependBlockReason");
  P.Add(J->DependBlockReason);
  P.Field("MigrateBlockReason");
  P.Add(J->MigrateBlockReason);
  P.Field("MigrateBlockCTime");
  P.AddL(J->MigrateBlockCTime);

  // Lists.
  P.Field("NodeList");
  P.AddNL(J->NodeList);
  P.Field("ReqHList");
  P.AddNL(J->ReqHList);
  P.Field("ExcHList");
  P.AddNL(J->ExcHList);
  P.Field("TaskMapSize");
  P.Add(static_cast<unsigned int>(J->TaskMapSize));
  P.Field("TaskMap");
  for (int I = 0; J->TaskMap != nullptr && I < J->TaskMapSize && J->TaskMap[I] != -1; I++)
    P.Add(static_cast<unsigned int>(J->TaskMap[I]));
  P.Field("ParentVCs");
  P.AddLN(J->ParentVCs);
  // The template list by the print its writer keeps (KJobAddTemplateSet): no read of it.
  P.Field("TSets");
  P.Add(__JTKeptTSets(J));
  // The block records by the print their list keeps (they change only through
  // include/KJobBlock.h, which makes it again): no read of the list.
  P.Field("BlockInfoPrint");
  P.Add(J->BlockInfoPrint);
  P.Field("Depend");
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    P.Add(D->Type);
    P.Add(D->Satisfied);
    P.AddS(D->Value);
    P.AddS(D->SValue);
  }
  __JTPrintMessages(P, J);
  P.Field("Variables.NumItems");
  P.Add(static_cast<unsigned int>(J->Variables.NumItems));
  if (J->Variables.NumItems > 0) {
    khashiter_t It{};
    char *Name = nullptr;
    void *Value = nullptr;
    P.Field("Variables");
    while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
      P.AddS(Name);
      P.AddS(static_cast<const char *>(Value));
    }
  }
  P.Field("DynAttrs");
  for (const kdynamic_attr_t *A = J->DynAttrs; A != nullptr; A = A->Next) {
    P.Add(static_cast<unsigned int>(A->AttrType));
    P.Add(A->Format);
    P.AddS(A->Str);
    P.Add(A->StrArray.size());
    P.AddL(A->Long);
    P.Add(static_cast<unsigned int>(A->Int));
    P.AddD(A->Double);
    P.Add(A->Mulong);
    P.AddP(A->Ptr);
  }
  P.Field("Grid");
  P.AddP(J->Grid);
  P.Add(static_cast<unsigned int>(J->GridForm));
  if (J->Grid != nullptr) {
    P.Field("Grid.SID");
    P.AddLN(J->Grid->SID);
    __JTRun Grid(P);
    P.Field("Grid.User");
    Grid.Text(J->Grid->User);
    P.Field("Grid.Group");
    Grid.Text(J->Grid->Group);
    P.Field("Grid.Class");
    Grid.Text(J->Grid->Class);
    P.Field("Grid.QOS");
    Grid.Text(J->Grid->QOS);
    P.Field("Grid.QOSReq");
    Grid.Text(J->Grid->QOSReq);
    P.Field("Grid texts present");
    Grid.Done();
  }

  // Requirements.
  int N = 0;
  P.Field("Req");
  for (; N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr; N++)
    __JTPrintReq(P, J->Req[N]);
  P.Field("Req count");
  P.Add(N);
  return P.Done();
}

static unsigned long long __JTRestPrint(const kjob_t *J)
{
  return __JTRestFold(J, nullptr);
}

// The test check's fold by field (and the same print).
[[gnu::noinline]] static unsigned long long __JTRestFields(const kjob_t *J, __jtfieldlog_t &Log)
{
  return __JTRestFold(J, &Log);
}

// What a limited copy carries into the cached record (the cache copies only those fields,
// KCacheWriteJob) is built from fewer values than a whole copy: the states, times,
// priorities, usage and limits, the flags and partitions, the reservation, the credentials
// (the account's name), the block records, messages and parent clusters, the advance
// reservation text of the flags, and per requirement its counts, processors, swap used and
// allocated nodes. A hash of those alone tells whether a limited copy would leave the cached
// record as the last limited copy left it. Another seed than the whole print's: a mark of
// one never matches the other.
namespace {
KJT_INLINE void __JTPrintReqLimited(__JTPrint &P, const kreq_t *RQ)
{
  P.AddP(RQ);
  P.Add(RQ->Index);
  P.Add(RQ->PtIndex);
  P.Add(RQ->NodeCount);
  P.Add(RQ->TaskCount);
  P.Add(RQ->TaskRequestList[0]);
  P.Add(RQ->DRes.Procs);
  P.AddP(RQ->URes);
  if (RQ->URes != nullptr)
    P.Add(static_cast<unsigned int>(RQ->URes->Swap));
  P.AddNL(RQ->NodeList);
}
} // namespace

// The limited print without the moving numbers.
static unsigned long long __JTRestLimitedPrint(const kjob_t *J)
{
  __JTPrint P;
  P.Add(0x4c696d69746564ULL);
  __JTPrintHead(P, J, false);

  __JTRun Maps(P);
  Maps.Bits(J->Flags);
  Maps.Bits(J->IFlags);
  Maps.Bits(J->AttrBM);
  Maps.Bits(J->PAL);
  Maps.Done();
  P.AddS(J->ReqRID);

  P.AddP(J->System);
  P.AddP(J->JGroup);
  // Whether there is a reservation, not its address: the copy shows only its name and start,
  // and the priority reservation made afresh each iteration may come back at another address.
  P.Add(static_cast<unsigned int>(J->Rsv != nullptr));
  if (J->Rsv != nullptr) {
    P.AddL(static_cast<long>(J->Rsv->StartTime));
    P.AddS(J->Rsv->Name);
  }
  P.AddP(J->Credential.A);

  P.AddLN(J->ParentVCs);
  P.Add(J->BlockInfoPrint);
  P.Add(0xb10c);
  __JTPrintMessages(P, J);

  int N = 0;
  for (; N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr; N++)
    __JTPrintReqLimited(P, J->Req[N]);
  P.Add(N);
  return P.Done();
}

// The moving numbers of J: what changes in a waiting or running job from one poll to the
// next while the rest of its copy stays (the queued duration grows, the priority that
// follows it, the usage of a running job, the rank of every job behind one that started or
// arrived ahead of it, the bypass count of every idle job ahead of one that backfill started:
// hundreds of jobs at once, which otherwise each cost a whole copy). Both copies carry them
// as plain fields, each the job's value as it is, so the cached record takes them in place
// (ktransfNumbers).
static unsigned long long __JTNums(const kjob_t *J)
{
  __JTPrint P;
  P.Add(0x4e756d73ULL);
  P.AddL(J->CurrentStartPriority);
  P.AddL(J->RunPriority);
  P.AddD(J->PSDedicated);
  P.AddD(J->PSUtilized);
  P.AddD(J->MSUtilized);
  P.AddL(J->EffQueueDuration);
  P.AddL(J->EligibleTime);
  P.Add(static_cast<unsigned int>(J->JobRank));
  P.Add(static_cast<unsigned int>(J->BypassCount));
  return P.Done();
}

// A print of the rest and one of the numbers as one word: for a given one of them,
// one-to-one in the other.
static unsigned long long __JTJoin(unsigned long long Rest, unsigned long long Nums)
{
  return __JTPrint::Mix(Rest ^ 0x2545f4914f6cdd1dULL) ^ Nums;
}

unsigned long long KJobTransitionPrint(const kjob_t *J)
{
  return (J == nullptr) ? 0 : __JTJoin(__JTRestPrint(J), __JTNums(J));
}

unsigned long long KJobTransitionLimitedPrint(const kjob_t *J)
{
  return (J == nullptr) ? 0 : __JTJoin(__JTRestLimitedPrint(J), __JTNums(J));
}

#undef KJT_INLINE

// -- reads started ahead of the print

namespace {

inline void __JTAsk(const void *P)
{
  if (P != nullptr)
    __builtin_prefetch(P, 0, 3);
}

// Every line of an object of Size bytes at P.
inline void __JTAskAll(const void *P, size_t Size)
{
  const char *B = static_cast<const char *>(P);
  for (size_t Off = 0; Off < Size; Off += 64)
    __builtin_prefetch(B + Off, 0, 3);
  __builtin_prefetch(B + Size - 1, 0, 3); // the last line of a record not on a line's start
}

inline void __JTAskBits(const kbitmap_t &B)
{
  __JTAsk(B.BM);
}

inline void __JTAskNL(const knl_t &L)
{
  __JTAsk(L.Array);
}

} // namespace

static bool __JTLimitedMarks();
static bool __JTSplit();

// The reads of the limited print (a limited request against the mark of a limited copy,
// what the per-pass check makes of nearly every job): stage 1 and 2 as below.
static void __JTAskLimited(const kjob_t *J, int Stage)
{
  if (Stage == 1) {
    for (const kbitmap_t *B : {&J->Hold, &J->Flags, &J->IFlags, &J->AttrBM, &J->PAL})
      __JTAskBits(*B);
    __JTAsk(J->ReqRID);
    __JTAsk(J->PStartPriority);
    __JTAsk(J->Rsv);
    __JTAsk(J->MessageBuffer);
    __JTAsk(J->ParentVCs);
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      __JTAskAll(J->Req[I], sizeof(kreq_t));
    return;
  }
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    __JTAskNL(J->Req[I]->NodeList);
    __JTAsk(J->Req[I]->URes);
  }
  if (J->Rsv != nullptr)
    __JTAsk(J->Rsv->Name);
}

void KJobTransitionPrefetch(const kjob_t *J, int Stage)
{
  if (J == nullptr)
    return;
  // Stage 0 only forms addresses: J may be a record freed since it was noted.
  if (Stage == 0) {
    __JTAskAll(J, sizeof(*J));
    return;
  }
  // A limited request reads the limited print alone against the mark of a limited copy,
  // and on the split road against that of a whole one that kept its limited print.
  const kjobtransmark_t &M = J->TransMark;
  const bool LimitedReads =
      M.Kind == 1 || (M.Kind == 2 && M.LPrint != 0 && __JTSplit());
  if (LimitedReads && __JTLimitedMarks() && !__JTStoreIsODBC()) {
    __JTAskLimited(J, Stage);
    return;
  }
  switch (Stage) {
  case 1:
    // What the record points at: its texts, bit maps, lists and linked records.
    for (const char *S :
         {J->MasterHostName, J->DependBlockMsg, J->ReqRID, J->RMXString, J->Env.Cmd})
      __JTAsk(S);
    for (const kbitmap_t *B : {&J->Hold, &J->Flags, &J->SpecFlags, &J->IFlags, &J->AttrBM,
                               &J->PAL, &J->SpecPAL, &J->SysPAL, &J->NotifyBM, &J->RMXSetAttrs})
      __JTAskBits(*B);
    __JTAskNL(J->NodeList);
    __JTAskNL(J->ReqHList);
    __JTAskNL(J->ExcHList);
    __JTAsk(J->TaskMap);
    __JTAsk(J->PStartPriority);
    __JTAsk(J->SysSMinTime);
    __JTAsk(J->Credential.U);
    __JTAsk(J->JGroup);
    __JTAsk(J->Rsv);
    __JTAsk(J->SubmitRM);
    __JTAsk(J->Grid);
    __JTAsk(J->Depend);
    __JTAsk(J->MessageBuffer);
    __JTAsk(J->DynAttrs);
    __JTAsk(J->ParentVCs);
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      __JTAskAll(J->Req[I], sizeof(kreq_t));
    return;
  default:
    // What the requirements point at, and the texts of the linked records.
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const kreq_t *RQ = J->Req[I];
      __JTAskNL(RQ->NodeList);
      __JTAskBits(RQ->ReqFBM);
      __JTAskBits(RQ->SpecFBM);
      __JTAskBits(RQ->ExclFBM);
      __JTAsk(RQ->DRes.GenericRes.count);
      __JTAsk(RQ->CRes);
      __JTAsk(RQ->URes);
      __JTAsk(RQ->CGRes.count);
      __JTAsk(RQ->AGRes.count);
    }
    if (J->Credential.U != nullptr)
      __JTAsk(J->Credential.U->HomeDir);
    if (J->JGroup != nullptr)
      __JTAsk(J->JGroup->Name);
    if (J->Rsv != nullptr)
      __JTAsk(J->Rsv->Name);
    return;
  }
}

static unsigned long long (*__JTPrintFn)(const kjob_t *) = nullptr;

void KJobTransitionSetPrint(unsigned long long (*Print)(const kjob_t *J))
{
  __JTPrintFn = Print;
}

static unsigned long long __JTPrintOf(const kjob_t *J)
{
  return (__JTPrintFn != nullptr) ? __JTPrintFn(J) : KJobTransitionPrint(J);
}

static bool __JTUseLimitedPrint = true;
static unsigned long long (*__JTLimitedPrintFn)(const kjob_t *) = nullptr;

void KJobTransitionUseLimitedPrint(bool On, unsigned long long (*Print)(const kjob_t *J))
{
  __JTUseLimitedPrint = On;
  __JTLimitedPrintFn = Print;
}

// A limited copy is marked by the print of what it carries (KJobTransitionLimitedPrint),
// unless a test took another print for every copy.
static bool __JTLimitedMarks()
{
  return __JTUseLimitedPrint && __JTPrintFn == nullptr;
}

static unsigned long long __JTLimitedPrintOf(const kjob_t *J)
{
  return (__JTLimitedPrintFn != nullptr) ? __JTLimitedPrintFn(J)
                                         : KJobTransitionLimitedPrint(J);
}

bool KJobTransitionIsClockBound(const kjob_t *J)
{
  return J != nullptr && __JTClockBound(J);
}

// Jobs whose cache record was dropped alone (KCacheRemoveJob) lose their mark: their next
// copy is built whole. A name may match a live or a completed job.
static void __JTForgetRemoved()
{
  if (KOTransitionForgottenCount() == 0)
    return;
  std::vector<std::string> Names;
  KOTransitionTakeForgotten(Names);
  for (const std::string &N : Names) {
    kjob_t *J = nullptr;
    if (KJobFind(N.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr)
      KJobTransitionForget(J);
    J = nullptr;
    if (KJobCFind(N.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr)
      KJobTransitionForget(J);
  }
}

// The moving numbers ride apart from the rest of the print (the split road) unless a test
// took another print, the store keeps SQL rows (written from whole records) or the numbers'
// road was turned off: then the whole word is the print, as before.
static bool __JTNumbersOn = true;

void KJobTransitionNumbersUse(bool On)
{
  __JTNumbersOn = On;
}

static bool __JTSplit()
{
  return __JTNumbersOn && __JTPrintFn == nullptr && __JTLimitedPrintFn == nullptr &&
         !__JTStoreIsODBC();
}

// The mark a copy of J (limited or whole) built now would leave, and whether the cache holds
// that copy already. A whole copy is marked by the whole print. A limited one by the limited
// print, taken as the mark of the last limited copy, whose fields the cached record still
// holds: a limited copy leaves the rest of the record alone. Against the mark of a whole
// copy a limited request compares the whole print, as the cached record is that copy; on
// the split road the limited print the whole copy was marked with as well (its fields are
// what a limited copy writes). On the split road Patch tells that only the moving numbers
// differ from what the cache holds: a numbers record brings the cached one up to date.
struct __jtmarknow_t {
  kjobtransmark_t Mark;
  bool Holds = false;
  bool Patch = false;
};

// The limited print J's whole mark keeps stands for J now (the window below); made again
// and compared when the test check is on.
static bool __JTWindowHolds(const kjob_t *J);
static unsigned long long __JTWindowPrint(const kjob_t *J);

// A job held now and at its whole copy that nothing marked changed (TransGen) since, in the
// same cache epoch: its record's writers compare before they write, so the rest of its
// print stands and is not folded again. Held jobs only: the pass, the starts and the limit
// policing write waiting and active jobs in many places; a held job changes through its
// setters (hold, release, modify, state), which mark it. A server run with the test check
// (KUVOTRANSCHECK) checks each kept print against a fresh fold and stops at a stale one.
static bool __JTPassOverUse = true;
static unsigned long __JTPassedOver = 0;
static unsigned long __JTPassedWrong = 0;

// Held: in the Hold state, or waiting (Idle) with a hold of any type, as a user's or a
// submitted hold leaves it.
static bool __JTHeld(const kjob_t *J)
{
  return J->State == kjsHold || (J->State == kjsIdle && bmisclear(&J->Hold) == FALSE);
}

// Held, and without the marks of eligibility the pass left before the hold (kjifIsEligible,
// kjifUIQ): the next poll clears those without marking the job, so a copy made while they
// stand is not kept for passing over; the first one made after the clear is.
static bool __JTHeldSettled(const kjob_t *J)
{
  return __JTHeld(J) && bmisset(&J->IFlags, kjifIsEligible) == FALSE &&
         bmisset(&J->IFlags, kjifUIQ) == FALSE;
}

static bool __JTRestStands(const kjob_t *J, const kjobtransmark_t &M, bool Same)
{
  return __JTPassOverUse && Same && M.Kind == 2 && M.Held && M.Print != 0 && M.LPrint != 0 &&
         __JTHeld(J);
}

// The kept rest of J's whole print; with the test check on, folded again and compared (the
// fresh one is used).
static unsigned long long __JTKeptRest(const kjob_t *J, const kjobtransmark_t &M);

static __jtmarknow_t __JTMarkNow(const kjob_t *J, bool Limited)
{
  __jtmarknow_t R;
  const kjobtransmark_t &M = J->TransMark;
  R.Mark.Gen = J->TransGen;
  R.Mark.Epoch = KOTransitionEpoch();
  R.Mark.Kind = (Limited && !__JTStoreIsODBC()) ? 1 : 2;
  R.Mark.Held = __JTHeldSettled(J);
  const bool Same = M.Gen == R.Mark.Gen && M.Epoch == R.Mark.Epoch;
  if (__JTSplit()) {
    R.Mark.Nums = __JTNums(J);
    // The rest stands: the cache holds the copy, or it does but for the numbers.
    auto Rest = [&R, &M](bool Stands) {
      if (!Stands)
        return false;
      R.Holds = M.Nums == R.Mark.Nums;
      R.Patch = !R.Holds;
      return true;
    };
    if (R.Mark.Kind == 1 && __JTLimitedMarks()) {
      const bool Kept = Same && M.Kind == 2 && M.LPrint != 0;
      R.Mark.Print = (Kept && __JTWindowHolds(J)) ? __JTWindowPrint(J) : __JTRestLimitedPrint(J);
      if (Kept) {
        // The cached record stays the whole copy, its numbers those of now.
        if (Rest(M.LPrint == R.Mark.Print)) {
          const unsigned long long N = R.Mark.Nums;
          R.Mark = M;
          R.Mark.Nums = N;
          return R;
        }
      }
      Rest(Same && M.Kind == 1 && M.Print == R.Mark.Print);
      return R;
    }
    R.Mark.Print = (R.Mark.Kind == 2 && __JTRestStands(J, M, Same)) ? __JTKeptRest(J, M)
                                                                     : __JTRestPrint(J);
    if (Rest(Same && M.Kind >= R.Mark.Kind && M.Print == R.Mark.Print)) {
      // The cached record stays what it was (a whole copy stays whole), its numbers now.
      const unsigned long long N = R.Mark.Nums;
      R.Mark = M;
      R.Mark.Nums = N;
    } else if (R.Mark.Kind == 2) {
      // A limited request after this copy compares the limited print against this one.
      R.Mark.LPrint = __JTRestLimitedPrint(J);
    }
    return R;
  }
  if (R.Mark.Kind == 1 && __JTLimitedMarks()) {
    if (Same && M.Kind == 2 && M.Print == __JTPrintOf(J)) {
      R.Holds = true;
      return R;
    }
    R.Mark.Print = __JTLimitedPrintOf(J);
    R.Holds = Same && M.Kind == 1 && M.Print == R.Mark.Print;
    return R;
  }
  R.Mark.Print = __JTPrintOf(J);
  R.Holds = Same && M.Kind >= R.Mark.Kind && M.Print == R.Mark.Print;
  return R;
}

bool KJobTransitionIsCurrent(const kjob_t *J, bool Limited)
{
  __JTForgetRemoved();
  return J != nullptr && __JTMarkNow(J, Limited).Holds;
}

// J's mark becomes M; the note of the iteration's copies (Asked) stays as it is.
// With the test check on, the values a held job's whole mark was made from, by field: a kept
// print found stale names the fields that moved without a mark.
static void __JTKeepFields(const kjob_t *J, const kjobtransmark_t &M);

static void __JTSetMark(kjob_t *J, const kjobtransmark_t &M)
{
  const unsigned long Asked = J->TransMark.Asked;
  J->TransMark = M;
  J->TransMark.Asked = Asked;
  __JTKeepFields(J, M);
}

void KJobTransitionForget(kjob_t *J)
{
  if (J != nullptr)
    __JTSetMark(J, kjobtransmark_t{});
}

// -- a walk over the nodes of many jobs in a row

namespace {
// A node copied by the walk is not copied again by it while nothing can have changed the
// node: a second copy with the node, the cache epochs and the clock as they were finds the
// copy held and sends nothing. The walk's owner breaks the run (a new stamp) before anything
// that may change a node; a move of an epoch or of the clock breaks it too.
struct __jtnodewalk_t {
  bool On = false;
  bool Use = true;
  unsigned long Stamp = 1;
  unsigned long Epoch = 0;
  unsigned long NodeEpoch = 0;
  long Time = 0;
  struct Seen {
    const knode_t *N = nullptr;
    unsigned long Stamp = 0;
  };
  std::vector<Seen> BySlot; // by node index: the node copied under Stamp
  unsigned long Spared = 0;
};
__jtnodewalk_t __JTWalk;

// The run goes on: epochs and clock as when it began (else a new run begins).
void __JTWalkCheck()
{
  __jtnodewalk_t &W = __JTWalk;
  const unsigned long E = KOTransitionEpoch(), NE = KOTransitionNodeEpoch();
  if (W.Epoch != E || W.NodeEpoch != NE || W.Time != KSched.Time) {
    W.Stamp++;
    W.Epoch = E;
    W.NodeEpoch = NE;
    W.Time = KSched.Time;
  }
}

// N was copied in this run already.
bool __JTWalkSeen(const knode_t *N)
{
  const __jtnodewalk_t &W = __JTWalk;
  if (N->Index < 0 || static_cast<size_t>(N->Index) >= W.BySlot.size())
    return false;
  const __jtnodewalk_t::Seen &S = W.BySlot[static_cast<size_t>(N->Index)];
  return S.N == N && S.Stamp == W.Stamp;
}

void __JTWalkNote(const knode_t *N)
{
  __jtnodewalk_t &W = __JTWalk;
  if (N->Index < 0 || N->Index > (1 << 24))
    return;
  const size_t I = static_cast<size_t>(N->Index);
  if (I >= W.BySlot.size())
    W.BySlot.resize(I + 1 + I / 2);
  W.BySlot[I] = {N, W.Stamp};
}
} // namespace

void KJobTransitionNodeWalk(bool On)
{
  __JTWalk.On = On && __JTWalk.Use;
  __JTWalk.Stamp++;
}

void KJobTransitionNodeWalkBreak()
{
  __JTWalk.Stamp++;
  KNodeTransitionRunBreak();
}

void KJobTransitionNodeWalkUse(bool On)
{
  __JTWalk.Use = On;
  __JTWalk.On = false;
  __JTWalk.Stamp++;
}

unsigned long KJobTransitionNodeWalkSpared()
{
  return __JTWalk.Spared;
}

// Copies of the allocated nodes of a started or finished job (not in the first iteration).
static void __JTNodeTransitions(kjob_t *J)
{
  if (KSched.Iteration == 0 || !__JTIsActiveOrDone(J->State))
    return;
  if (__JTWalk.On) {
    // The nodes not copied in this run, in list order (a buffer kept between calls). The
    // epochs are read for each node, as each copy would read them. A node whose copy the run
    // of node copies tells held is not read ahead, and its call is answered by the run's note
    // when it comes (the cache's epochs as then).
    static std::vector<knode_t *> Todo;
    Todo.clear();
    const knl_t &NL = J->NodeList;
    // Nothing between two nodes of the list moves an epoch or the clock: they are read once,
    // at the first node, for all of them.
    for (int I = 0; NL.Array != nullptr && I < NL.Size && NL.Array[I].N != nullptr; I++) {
      if (I == 0)
        __JTWalkCheck();
      if (__JTWalkSeen(NL.Array[I].N))
        __JTWalk.Spared++;
      else
        Todo.push_back(NL.Array[I].N);
    }
    const int Count = static_cast<int>(Todo.size());
    knode_t *const *Nodes = Todo.data();
    const int Group =
        (KNodeDirEnd(KNodeTransitionPrefetchSlots + 1) > KNodeTransitionPrefetchSlots) ? 8 : 1;
    for (int First = 0; First < Count; First += Group) {
      const int End = (First + Group < Count) ? First + Group : Count;
      bool Noted[8] = {};
      for (int I = First; Group > 1 && I < End; I++)
        Noted[I - First] = KNodeTransitionStands(Nodes[I], true);
      for (int I = First; Group > 1 && I < End; I++)
        if (!Noted[I - First])
          KNodeTransitionPrefetch(Nodes[I], false);
      for (int I = First; Group > 1 && I < End; I++)
        if (!Noted[I - First])
          KNodeTransitionPrefetch(Nodes[I], true);
      // A node the group's look found standing is passed over on that answer while no copy
      // was made since (the look and the passes over change nothing it reads).
      bool Copied = false;
      for (int I = First; I < End; I++) {
        if (!Copied && Noted[I - First]) {
          KNodeTransitionPassedOver();
        } else if (!KNodeTransitionPassOver(Nodes[I], true)) {
          KNodeTransition(Nodes[I], true);
          Copied = true;
        }
        __JTWalkNote(Nodes[I]);
      }
    }
    return;
  }
  // Nearly every node is unchanged, and its test is a few reads spread over its record: the
  // reads of a group of nodes are started together (the nodes, then their kept inputs)
  // before the nodes are taken in order.
  const int Group =
      (KNodeDirEnd(KNodeTransitionPrefetchSlots + 1) > KNodeTransitionPrefetchSlots) ? 8 : 1;
  const bool Ahead = Group > 1;
  const knl_t &NL = J->NodeList;
  for (int First = 0; NL.Array != nullptr && First < NL.Size && NL.Array[First].N != nullptr;
       First += Group) {
    int End = First;
    while (End < First + Group && End < NL.Size && NL.Array[End].N != nullptr)
      End++;
    for (int I = First; Ahead && I < End; I++)
      KNodeTransitionPrefetch(NL.Array[I].N, false);
    for (int I = First; Ahead && I < End; I++)
      KNodeTransitionPrefetch(NL.Array[I].N, true);
    for (int I = First; I < End; I++)
      KNodeTransition(NL.Array[I].N, true);
  }
}

void KJobTransitionNumbers(const kjob_t *J, ktransjob_t *T)
{
  if (J == nullptr || T == nullptr)
    return;
  bmset(&T->TFlags, ktransfNumbers);
  // As KJobToTransitionStruct fills them.
  ktransnumbers_t &N = T->Numbers.emplace_back();
  N.Name.assign(J->Name, strnlen(J->Name, KMAX_NAME - 1));
  N.Priority = J->CurrentStartPriority;
  N.RunPriority = J->RunPriority;
  N.PSDedicated = J->PSDedicated;
  N.PSUtilized = J->PSUtilized;
  N.MSUtilized = J->MSUtilized;
  N.EffQueueDuration = J->EffQueueDuration;
  N.EligibleTime = J->EligibleTime;
  N.JobRank = J->JobRank;
  N.BypassCount = J->BypassCount;
}

// -- numbers records taken together
// While held, the numbers of many jobs go in one record, handed to the cache when the hold
// ends, when it is full, or before any other job record (the cache takes records in order:
// a job's numbers never overtake a copy built after them).
static int __JTNumbersDepth = 0;
static ktransjob_t *__JTNumbersBatch = nullptr; // owned while it fills; null = none
static constexpr size_t __JTNumbersMax = 4096;  // jobs per record

static void __JTNumbersFlush()
{
  ktransjob_t *T = __JTNumbersBatch;
  __JTNumbersBatch = nullptr;
  if (T != nullptr)
    KOExportTransition(kxoJob, T);
}

void KJobTransitionNumbersHold()
{
  __JTNumbersDepth++;
}

void KJobTransitionNumbersRelease()
{
  if (__JTNumbersDepth > 0 && --__JTNumbersDepth == 0)
    __JTNumbersFlush();
}

// J's moving numbers to the cache: in the held record, or in a record of their own.
static void __JTSendNumbers(const kjob_t *J)
{
  if (__JTNumbersDepth <= 0) {
    ktransjob_t *T = nullptr;
    KJobTransitionAllocate(&T);
    KJobTransitionNumbers(J, T);
    KOExportTransition(kxoJob, T);
    return;
  }
  if (__JTNumbersBatch == nullptr) {
    KJobTransitionAllocate(&__JTNumbersBatch);
    __JTNumbersBatch->Numbers.reserve(256);
  }
  KJobTransitionNumbers(J, __JTNumbersBatch);
  if (__JTNumbersBatch->Numbers.size() >= __JTNumbersMax)
    __JTNumbersFlush();
}

int KJobTransition(kjob_t *J, kbool_t LimitedTransition, kbool_t DeleteExistingJob)
{
  if (KJobPtrIsValid(J) == FALSE || J->Req[0] == nullptr) {
    KLOG(7, fSTRUCT, klTRACE1, "Cannot transition job with empty name or null req.\n");
    return SUCCESS;
  }
  __JTForgetRemoved();
  // Ahead of any copy of a running job built at this clock (see KOTransitionSendClock).
  if (__JTClockBound(J))
    KOTransitionSendClock(KSched.Time);
  const bool Limited = LimitedTransition == TRUE;
  // Read before the build, so that a change the build itself could cause counts next time.
  const __jtmarknow_t Now = __JTMarkNow(J, Limited);
  const kjobtransmark_t &Mark = Now.Mark;
  // Nothing the copy reads changed since the cache got the last one: it holds this copy.
  if (DeleteExistingJob == FALSE && Now.Holds) {
    __JTNodeTransitions(J);
    return SUCCESS;
  }
  // Only the moving numbers differ from the cached record: they are brought up to date in
  // place, behind any record of the job queued before (the cache takes records in order).
  if (DeleteExistingJob == FALSE && Now.Patch) {
    __JTSendNumbers(J);
    __JTSetMark(J, Mark);
    __JTNodeTransitions(J);
    return SUCCESS;
  }

  ktransjob_t *T = nullptr;
  KJobTransitionAllocate(&T);
  if (KJobToTransitionStruct(J, T, Limited) == FAILURE) {
    KLOGEVENT(KWM_JOB_TRANSITION_FAILURE);
    KJobTransitionFree(&T);
    KJobTransitionForget(J);
    return FAILURE;
  }
  if (DeleteExistingJob == TRUE)
    bmset(&T->TFlags, ktransfDeleteExisting);
  __JTNumbersFlush(); // numbers taken before this copy reach the cache before it
  KOExportTransition(kxoJob, T); // the record is the cache's from here on
  // A delete leaves no copy behind; otherwise the cache now holds what Mark describes (an
  // epoch move during the export, a record released, makes Mark stale by itself).
  if (DeleteExistingJob == TRUE)
    KJobTransitionForget(J);
  else
    __JTSetMark(J, Mark);
  __JTNodeTransitions(J);
  return SUCCESS;
}

static int __JTIterationDepth = 0;
// The jobs whose copy waits, in the order asked, by record: a record stands for its copy while
// it is one KJobCreate made and has not destroyed, still in the live table, and its mark still
// notes the wait (Asked, below). A record made anew at a freed one's address has a fresh mark;
// one made anew under a removed job's name had its own copy when it was loaded.
static std::vector<kjob_t *> __JTAfterJobs;
// The live table's erasures counted as the first of them was asked for (KJobTableLeaves), and
// whether every one was filed there when asked for: while the count stands still all of them
// are still filed, so alive, and their records may be read without the test of the records
// made (the iteration's end would make it three times per job).
static unsigned long __JTAfterLeaves = 0;
static bool __JTAfterFiled = true;
// Outermost openings so far. A job's mark notes (Asked) 2 * this while its copy waits in the
// open iteration, 2 * this + 1 once the iteration's end looked at it: the poll and the pass
// ask for a job's copy several times, and it is kept and looked at once.
static unsigned long __JTIterationSerial = 0;

// -- the window after the iteration's end
namespace {
struct __jtwindow_t {
  bool Open = false;
  bool Walk = false;            // the check walk runs: only its requests take kept prints
  unsigned long Serial = 0;     // the iteration (__JTIterationSerial) whose end opened it
  long Time = 0;                // the clock then
  unsigned long NodeBreaks = 0; // KNodeTransitionRunBreaks then
  bool Check = false;           // tests: fold again and compare
  bool Abort = false;           // test servers (KUVOTRANSCHECK set): a print found wrong ends it
  unsigned long Taken = 0;
  unsigned long Wrong = 0;
};
__jtwindow_t __JTWinMake()
{
  __jtwindow_t W;
  W.Abort = W.Check = getenv("KUVOTRANSCHECK") != nullptr;
  return W;
}
__jtwindow_t __JTWin = __JTWinMake();
} // namespace

static void __JTWindowOpen()
{
  __JTWin.Open = true;
  __JTWin.Serial = __JTIterationSerial;
  __JTWin.Time = KSched.Time;
  __JTWin.NodeBreaks = KNodeTransitionRunBreaks();
}

// J was looked at by the end of the last iteration (its mark notes it: Asked), and since
// then nothing closed the window nor touched J.
static bool __JTWindowHolds(const kjob_t *J)
{
  const __jtwindow_t &W = __JTWin;
  // An active job is left to the fold: the limit policing writes active jobs before the
  // check walk.
  return W.Open && W.Walk && __JTIterationDepth == 0 && W.Serial == __JTIterationSerial &&
         J->TransMark.Asked == 2 * W.Serial + 1 && W.Time == KSched.Time &&
         W.NodeBreaks == KNodeTransitionRunBreaks() && J->State != kjsStarting &&
         J->State != kjsRunning;
}

static unsigned long long __JTWindowPrint(const kjob_t *J)
{
  __JTWin.Taken++;
  const unsigned long long Kept = J->TransMark.LPrint;
  if (!__JTWin.Check)
    return Kept;
  const unsigned long long Fresh = __JTRestLimitedPrint(J);
  if (Fresh != Kept) {
    __JTWin.Wrong++;
    KLOG(0, fSTRUCT, klALERT, "kept limited print of job '%s' is stale\n", J->Name);
    if (__JTWin.Abort)
      abort();
  }
  return Fresh;
}

namespace {
struct __jtkeptfields_t {
  unsigned long long Print = 0; // the rest print the fields make
  __jtfieldlog_t Log;
};
// By job record; made again at each whole mark of a held job while the check is on.
std::unordered_map<const kjob_t *, __jtkeptfields_t> __JTFieldsKept;
constexpr size_t __JTFieldsKeptMax = 4096; // past this all are dropped (some KB each)

// Each field's values, all its occurrences (one per requirement, say) in order, as one word.
std::map<std::string, unsigned long long> __JTFieldWords(const __jtfieldlog_t &L)
{
  std::map<std::string, unsigned long long> W;
  for (const auto &[Name, H] : L.F) {
    unsigned long long &X = W[Name];
    X = __JTPrint::Mix(X ^ H) + 1;
  }
  return W;
}
} // namespace

static void __JTKeepFields(const kjob_t *J, const kjobtransmark_t &M)
{
  if (!__JTWin.Check)
    return;
  if (M.Kind != 2 || !M.Held || M.Print == 0 || !__JTSplit()) {
    __JTFieldsKept.erase(J);
    return;
  }
  if (__JTFieldsKept.size() >= __JTFieldsKeptMax)
    __JTFieldsKept.clear();
  __jtkeptfields_t &K = __JTFieldsKept[J];
  K.Log.F.clear();
  K.Print = __JTRestFields(J, K.Log);
  // A mark kept from before (a limited request against a whole copy) that the job no longer
  // folds to: no fields to tell.
  if (K.Print != M.Print)
    __JTFieldsKept.erase(J);
}

// The fields of J that differ from those its kept print M was made from ("unknown" when they
// were not kept).
static std::string __JTStaleFields(const kjob_t *J, const kjobtransmark_t &M)
{
  const auto It = __JTFieldsKept.find(J);
  if (It == __JTFieldsKept.end() || It->second.Print != M.Print)
    return "unknown";
  __jtfieldlog_t Now;
  __JTRestFields(J, Now);
  const auto Was = __JTFieldWords(It->second.Log);
  const auto Is = __JTFieldWords(Now);
  std::string Out;
  auto Name = [&Out](const std::string &F) {
    if (!Out.empty())
      Out += ", ";
    Out += F;
  };
  for (const auto &[F, H] : Is)
    if (const auto W = Was.find(F); W == Was.end() || W->second != H)
      Name(F);
  for (const auto &[F, H] : Was)
    if (Is.find(F) == Is.end())
      Name(F);
  return Out;
}

static unsigned long long __JTKeptRest(const kjob_t *J, const kjobtransmark_t &M)
{
  __JTPassedOver++;
  if (!__JTWin.Check)
    return M.Print;
  const unsigned long long Fresh = __JTRestPrint(J);
  if (Fresh != M.Print) {
    __JTPassedWrong++;
    std::string Fields = __JTStaleFields(J, M);
    if (Fields.empty())
      Fields = "no one field";
    KLOG(0, fSTRUCT, klALERT, "kept print of unchanged job '%s' is stale: %s changed\n", J->Name,
         Fields.c_str());
    if (__JTWin.Abort) {
      fprintf(stderr, "kept print of unchanged job '%s' is stale: %s changed\n", J->Name,
              Fields.c_str());
      abort();
    }
  }
  return Fresh;
}

std::string KJobTransitionStaleFields(const kjob_t *J)
{
  if (J == nullptr)
    return {};
  return __JTStaleFields(J, J->TransMark);
}

void KJobTransitionPassOverUse(bool On)
{
  __JTPassOverUse = On;
}

unsigned long KJobTransitionPassedOver()
{
  return __JTPassedOver;
}

unsigned long KJobTransitionPassedWrong()
{
  return __JTPassedWrong;
}

void KJobTransitionWindowBreak()
{
  __JTWin.Open = false;
}

void KJobTransitionWindowWalk(bool On)
{
  __JTWin.Walk = On;
  if (!On)
    KJobTransitionWindowBreak();
}

void KJobTransitionTouched(kjob_t *J)
{
  // Any other value than the one the iteration's end left: the next iteration sets its own.
  if (J != nullptr && J->TransMark.Asked == 2 * __JTIterationSerial + 1)
    J->TransMark.Asked = 0;
}

void KJobTransitionWindowCheck(bool On)
{
  __JTWin.Check = On;
  __JTWin.Abort = false; // a test counts what it finds
}

unsigned long KJobTransitionWindowTaken()
{
  return __JTWin.Taken;
}

unsigned long KJobTransitionWindowWrong()
{
  return __JTWin.Wrong;
}

// -- the template list's kept print
static unsigned long __JTTSetsWrong = 0;

unsigned long long KJobTemplateSetPrint(const kln_t *L)
{
  if (L == nullptr)
    return 0;
  __JTPrint P;
  P.Add(0x54536574ULL);
  P.AddLN(L);
  const unsigned long long H = P.Done();
  return (H != 0) ? H : 1;
}

int KJobAddTemplateSet(kjob_t *J, const char *Name, kjob_t *TJ)
{
  if (J == nullptr)
    return FAILURE;
  // Every poll adds the same default templates again: an entry already named so, holding TJ
  // (or kept as it is: a null TJ leaves an entry's payload), is no change, and the kept print
  // stands. It was made by this writer at the list's last change; a write that went past
  // the writer is what the test check is for, which folds the list again here too, counts a
  // stale print and mends it.
  if (Name != nullptr && Name[0] != '\0') {
    const size_t Len = strlen(Name);
    // As the add walks: it stops at a placeholder (which would take the name) or the entry.
    for (const kln_t *N = J->TSets; N != nullptr && N->Name != nullptr; N = N->Next)
      if (static_cast<size_t>(N->NameLen) == Len && memcmp(N->Name, Name, Len) == 0) {
        if (N->Ptr == nullptr || (TJ != nullptr && TJ != N->Ptr))
          break;
        if (__JTWin.Check)
          J->TSetsPrint = __JTKeptTSets(J);
        return SUCCESS;
      }
  }
  const int RC = KULLAdd(&J->TSets, Name, TJ, nullptr, nullptr);
  // Made again whatever the add did: the list was just read, so this costs little, and a
  // failed add may have left a placeholder node behind.
  J->TSetsPrint = KJobTemplateSetPrint(J->TSets);
  return RC;
}

unsigned long KJobTemplateSetPrintWrong()
{
  return __JTTSetsWrong;
}

static unsigned long long __JTKeptTSets(const kjob_t *J)
{
  const unsigned long long Kept = J->TSetsPrint;
  if (!__JTWin.Check)
    return Kept;
  const unsigned long long Fresh = KJobTemplateSetPrint(J->TSets);
  if (Fresh != Kept) {
    __JTTSetsWrong++;
    KLOG(0, fSTRUCT, klALERT, "kept template list print of job '%s' is stale\n", J->Name);
    if (__JTWin.Abort)
      abort();
  }
  return Fresh;
}

void KJobTransitionIterationBegin()
{
  // The poll and the pass write jobs.
  KJobTransitionWindowBreak();
  if (__JTIterationDepth++ == 0)
    __JTIterationSerial++;
}

void KJobTransitionIterationEnd()
{
  if (__JTIterationDepth <= 0 || --__JTIterationDepth > 0)
    return;
  // Taken first: a copy could lead to another update asking for one (made at once then).
  std::vector<kjob_t *> Jobs;
  Jobs.swap(__JTAfterJobs);
  const unsigned long Waits = 2 * __JTIterationSerial;
  const unsigned long Looked = Waits + 1;
  const KJobTransitionNumbersScope Together;
  const bool Filed = __JTAfterFiled;
  const unsigned long Leaves = __JTAfterLeaves;
  __JTAfterFiled = true;
  // Every job asked for still filed: no record left the live table since the first was.
  auto AllFiled = [Filed, Leaves] { return Filed && KJobTableLeaves() == Leaves; };
  // The marks this walk sets keep the jobs' limited prints as they are now.
  __JTWindowOpen();
  auto Stands = [Waits, &AllFiled](const kjob_t *J) {
    if (AllFiled()) {
      const unsigned char C = static_cast<unsigned char>(J->Name[0]);
      return C != '\0' && isprint(C) && J->LiveFiled > 0 && J->TransMark.Asked == Waits;
    }
    return KJobPtrIsValid(J) == TRUE && J->LiveFiled > 0 && J->TransMark.Asked == Waits;
  };
  // Nearly every job is unchanged, and its test reads its record and what it points at, each
  // read a miss: the records a few places ahead are asked for early (only addresses are formed
  // for a record not yet known to stand).
  const size_t Count = Jobs.size();
  constexpr size_t Far = 6, Near = 3;
  for (size_t I = 0; I < Far && I < Count; I++) {
    if (!AllFiled())
      KJobPtrIsValidPrefetch(Jobs[I]);
    KJobTransitionPrefetch(Jobs[I], 0);
  }
  for (size_t I = 0; I < Count; I++) {
    if (I + Far < Count) {
      if (!AllFiled())
        KJobPtrIsValidPrefetch(Jobs[I + Far]);
      KJobTransitionPrefetch(Jobs[I + Far], 0);
    }
    if (I + Near < Count && Stands(Jobs[I + Near]))
      KJobTransitionPrefetch(Jobs[I + Near], 1);
    if (I + 1 < Count && Stands(Jobs[I + 1]))
      KJobTransitionPrefetch(Jobs[I + 1], 2);
    kjob_t *J = Jobs[I];
    if (Stands(J)) {
      J->TransMark.Asked = Looked;
      KJobTransition(J, FALSE, FALSE);
    }
  }
  // Kept for the next iteration, without what a queue once much longer left.
  if (Jobs.capacity() > 2 * Jobs.size() + 1024)
    std::vector<kjob_t *>().swap(Jobs);
  Jobs.clear();
  if (__JTAfterJobs.empty())
    __JTAfterJobs.swap(Jobs);
}

int KJobTransitionAfterUpdate(kjob_t *J)
{
  if (__JTIterationDepth <= 0)
    return KJobTransition(J, FALSE, FALSE);
  if (KJobPtrIsValid(J) == FALSE || J->Req[0] == nullptr)
    return SUCCESS;
  // It waits already.
  const unsigned long Waits = 2 * __JTIterationSerial;
  if (J->TransMark.Asked == Waits)
    return SUCCESS;
  J->TransMark.Asked = Waits;
  const unsigned long Leaves = KJobTableLeaves();
  if (__JTAfterJobs.empty())
    __JTAfterLeaves = Leaves;
  if (Leaves != __JTAfterLeaves || J->LiveFiled == 0)
    __JTAfterFiled = false;
  __JTAfterJobs.push_back(J);
  return SUCCESS;
}

// The token begins with Key (any case), followed by its end or a separator.
static const char *__JTKeyValue(const char *Tok, const char *Key)
{
  const size_t N = strlen(Key);
  if (strncasecmp(Tok, Key, N) != 0)
    return nullptr;
  if (Tok[N] == '\0')
    return Tok + N;
  if (strchr(" \t\n!=%+-<>,:;|", Tok[N]) == nullptr)
    return nullptr;
  return Tok + N + 1;
}

int KJobTransitionProcessRMXString(ktransjob_t *T, const char *X)
{
  if (T == nullptr) {
    KLOG(7, fSTRUCT, klALERT, "bad job pointer when processing a transition's rmxstring.\n");
    return FAILURE;
  }
  if (X == nullptr)
    return SUCCESS;
  std::string Copy(X);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), ";?\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ";?\n", &Save)) {
    const char *V = nullptr;
    // A keyword without a value leaves the field as it is.
    if ((V = __JTKeyValue(Tok, "SJID")) != nullptr) {
      if (*V != '\0')
        T->GridJobID = V;
    } else if ((V = __JTKeyValue(Tok, "SID")) != nullptr) {
      if (*V != '\0')
        T->SystemID = V;
    }
  }
  return SUCCESS;
}
