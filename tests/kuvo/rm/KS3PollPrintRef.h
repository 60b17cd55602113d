// The job fingerprint as the transition code computed it before it folded runs of texts and
// bit maps and the per-node minimums together: the reference that the poll-cache tests run
// the same polls with (KJobTransitionSetPrint), so that the fingerprint of today is shown to
// see exactly the changes this one sees. Kept as it was, names aside, but for the job's
// kjtext_t texts, which neither reads (their setters move the change count).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace pollref {

inline bool __JTStoreIsODBC()
{
  return KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC;
}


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
struct __JTPrint {
  static constexpr unsigned long long K = 0x9fb21c651e98df25ULL;
  unsigned long long H = 0x9e3779b97f4a7c15ULL;
  unsigned long long N = 0;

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
  // A text that may run long (the script, the environment): short ones by content as above;
  // long ones by address, length and their first and last bytes, so that a poll does not
  // hash whole scripts again. A write that gives the text a new buffer (KUStrDup copies
  // before it frees), a write through a setter (it bumps the change count), a change of
  // length or an edit near either end is seen; an edit in place elsewhere that keeps the
  // length must call KJobMarkChanged.
  static constexpr size_t LongText = 256;
  static constexpr size_t LongGuard = 64;
  KJT_INLINE void AddLong(const char *S)
  {
    if (S == nullptr) {
      Add(0x51ed27);
      return;
    }
    const size_t Len = strlen(S);
    if (Len <= LongText) {
      AddBytes(S, Len);
      return;
    }
    AddP(S);
    Add(Len);
    Add(std::hash<std::string_view>{}(std::string_view(S, LongGuard)));
    Add(std::hash<std::string_view>{}(std::string_view(S + Len - LongGuard, LongGuard)));
  }
  // The bits set, whatever the storage size.
  // Trailing zero bytes are left out, eight at a time where they can be.
  KJT_INLINE void AddBM(const kbitmap_t &B)
  {
    unsigned int Len = (B.BM != nullptr) ? B.Size : 0;
    while (Len >= 8) {
      unsigned long long W;
      memcpy(&W, B.BM + Len - 8, 8);
      if (W != 0)
        break;
      Len -= 8;
    }
    while (Len > 0 && B.BM[Len - 1] == 0)
      Len--;
    AddBytes(reinterpret_cast<const char *>(B.BM), Len);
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
  KJT_INLINE void AddLN(const kln_t *L)
  {
    for (; L != nullptr; L = L->Next) {
      AddS(L->Name);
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

// A copy shows how long a started, unfinished job has run: it changes with the clock.
inline bool __JTClockBound(const kjob_t *J)
{
  return J->StartTime != 0 && J->State != kjsRemoved && J->State != kjsCompleted &&
         J->State != kjsVacated;
}

KJT_INLINE void __JTPrintReq(__JTPrint &P, const kreq_t *RQ)
{
  P.AddP(RQ);
  P.Add(RQ->Index);
  P.Add(RQ->PtIndex);
  P.Add(RQ->NodeCount);
  P.Add(RQ->TaskCount);
  P.Add(RQ->TasksPerNode);
  for (int I = 0; I < KMAX_TASKREQLIST && RQ->TaskRequestList[I] != 0; I++)
    P.Add(static_cast<unsigned int>(RQ->TaskRequestList[I]));
  for (int I = 0; I < KMAX_REQNR; I++)
    if (RQ->ReqNRC[I] != 0) {
      P.Add(I);
      P.Add(static_cast<unsigned int>(RQ->ReqNR[I]));
      P.Add(static_cast<unsigned char>(RQ->ReqNRC[I]));
    }
  P.AddCRes(RQ->DRes);
  P.AddP(RQ->CRes);
  if (RQ->CRes != nullptr)
    P.AddCRes(*RQ->CRes);
  P.AddP(RQ->URes);
  if (RQ->URes != nullptr)
    P.Add(static_cast<unsigned int>(RQ->URes->Swap));
  P.AddSNL(RQ->CGRes);
  P.AddSNL(RQ->AGRes);
  P.AddBM(RQ->ReqFBM);
  P.AddBM(RQ->SpecFBM);
  P.AddBM(RQ->ExclFBM);
  P.Add(RQ->ReqFMode);
  P.Add(RQ->ExclFMode);
  P.AddP(RQ->Pref);
  P.Add(static_cast<unsigned int>(RQ->Opsys));
  P.Add(static_cast<unsigned int>(RQ->Arch));
  P.Add(RQ->NAccessPolicy);
  P.Add(RQ->VMUsagePolicy);
  P.Add(RQ->SetSelection);
  P.Add(RQ->SetType);
  for (char **S = RQ->SetList; S != nullptr && *S != nullptr; S++)
    P.AddS(*S);
  P.AddP(RQ->TAGeometry);
  P.Add(RQ->CPUClock.Initialized);
  P.Add(RQ->CPUClock.GovernorPolicy);
  P.Add(static_cast<unsigned int>(RQ->CPUClock.cpuclock_value));
  P.Add(RQ->ReqAttr.size());
  P.AddP(RQ->XURes);
  P.AddNL(RQ->NodeList);
}


#undef KJT_INLINE

inline unsigned long long KS3PollPrintReference(const kjob_t *J)
{
  if (J == nullptr)
    return 0;
  __JTPrint P;
  // The record's own address: a copy of the record elsewhere is another job's.
  P.AddP(J);
  P.AddS(J->Name);
  // The scheduler settings the copy follows.
  P.Add(KSched.PerPartitionScheduling);
  P.Add(bmisset(&KSched.Flags, kschedfShowRequestedProcs));
  P.Add(bmisset(&KSched.Flags, kschedfShowCompletedDependencies));
  P.Add(KSched.JobExtendStartWallTime);
  P.Add(__JTStoreIsODBC());
  // The cached copy of a running job follows the clock by itself (clock records); the rows of
  // an SQL store do not, and are written again as the clock moves.
  if (__JTClockBound(J) && __JTStoreIsODBC())
    P.AddL(KSched.Time);

  // State, priorities, usage.
  P.Add(J->State);
  P.Add(J->EState);
  P.Add(J->SubState);
  P.AddBM(J->Hold);
  P.AddL(static_cast<long>(J->HoldTime));
  P.AddL(J->UPriority);
  P.AddL(J->SystemPrio);
  P.AddL(J->CurrentStartPriority);
  P.AddL(J->RunPriority);
  P.AddP(J->PStartPriority);
  if (J->PStartPriority != nullptr && KSched.PerPartitionScheduling == TRUE)
    for (int I = 0; I <= KMAX_PAR; I++)
      P.AddL(J->PStartPriority[I]);
  P.AddD(J->PSDedicated);
  P.AddD(J->PSUtilized);
  P.AddD(J->MSUtilized);
  P.AddD(J->Cost);
  P.AddL(J->EffQueueDuration);
  P.AddL(J->EligibleTime);
  P.AddL(static_cast<long>(J->StartTime));
  P.AddL(static_cast<long>(J->CompletionTime));
  P.AddL(J->SWallTime);
  // The copy shows the recorded run time only once the job ended or before it started; a
  // running job's moves with the clock (the poll sets it each time) and is not shown.
  if (!__JTClockBound(J))
    P.AddL(J->AWallTime);
  P.Add(static_cast<unsigned int>(J->CompletionCode));
  P.AddL(J->WCLimit);
  P.AddL(J->SpecWCLimit[0]);
  P.AddL(static_cast<long>(J->OrigWCLimit));
  P.AddL(static_cast<long>(J->MinWCLimit));
  P.AddL(static_cast<long>(J->OrigMinWCLimit));
  P.AddL(J->CPULimit);
  P.Add(static_cast<unsigned int>(J->JobRank));
  P.Add(static_cast<unsigned int>(J->TotalProcCount));
  P.Add(static_cast<unsigned int>(J->Request.NC));
  P.Add(static_cast<unsigned int>(J->Request.TC));
  P.Add(static_cast<unsigned int>(J->StartCount));
  P.Add(static_cast<unsigned int>(J->BypassCount));
  P.Add(static_cast<unsigned int>(J->SessionID));

  // Flags and partitions.
  P.AddBM(J->Flags);
  P.AddBM(J->SpecFlags);
  P.AddBM(J->IFlags);
  P.AddBM(J->AttrBM);
  P.AddBM(J->PAL);
  P.AddBM(J->SpecPAL);
  P.AddBM(J->SysPAL);
  P.AddBM(J->NotifyBM);
  P.AddBM(J->RMXSetAttrs);

  // Links the copy names or reads through.
  P.AddP(J->System);
  P.AddP(J->JGroup);
  if (J->JGroup != nullptr) {
    P.AddS(J->JGroup->Name);
    P.Add(static_cast<unsigned int>(J->JGroup->ArrayIndex));
  }
  P.AddP(J->Array);
  P.AddP(J->Rsv);
  if (J->Rsv != nullptr) {
    P.AddL(static_cast<long>(J->Rsv->StartTime));
    P.AddS(J->Rsv->Name);
  }
  const kcred_t &C = J->Credential;
  P.AddP(C.U);
  P.AddP(C.G);
  P.AddP(C.A);
  P.AddP(C.C);
  P.AddP(C.Q);
  if (C.U != nullptr)
    P.AddS(C.U->HomeDir);
  P.AddP(J->QOSRequested);
  P.AddP(J->SubmitRM);
  if (J->SubmitRM != nullptr) {
    P.Add(J->SubmitRM->Type);
    P.Add(bmisset(&J->SubmitRM->IFlags, krmifLocalQueue));
  }
  P.AddP(J->DestinationRM);

  // Texts (the plain ones: the job's kjtext_t texts move its change count instead).
  for (const char *S : {J->MasterHostName, J->DependBlockMsg, J->ReqRID, J->RMXString,
                        J->Env.Cmd})
    P.AddS(S);
  P.Add(static_cast<unsigned int>(J->Env.UMask));
  P.Add(J->RMSubmitType);

  // Times and limits of the full copy.
  P.AddL(static_cast<long>(J->SubmitTime));
  P.AddL(static_cast<long>(J->SystemQueueTime));
  P.AddL(static_cast<long>(J->SpecSMinTime));
  P.AddP(J->SysSMinTime);
  if (J->SysSMinTime != nullptr)
    P.AddL(static_cast<long>(J->SysSMinTime[0]));
  P.AddL(static_cast<long>(J->MinPreemptTime));
  P.AddL(J->DependBlockCTime);
  P.Add(J->DependBlockReason);
  P.Add(J->MigrateBlockReason);
  P.AddL(J->MigrateBlockCTime);

  // Lists.
  P.AddNL(J->NodeList);
  P.AddNL(J->ReqHList);
  P.AddNL(J->ExcHList);
  P.Add(static_cast<unsigned int>(J->TaskMapSize));
  for (int I = 0; J->TaskMap != nullptr && I < J->TaskMapSize && J->TaskMap[I] != -1; I++)
    P.Add(static_cast<unsigned int>(J->TaskMap[I]));
  P.AddLN(J->ParentVCs);
  P.AddLN(J->TSets);
  for (const kln_t *L = J->BlockInfo; L != nullptr; L = L->Next) {
    P.AddS(L->Name);
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(L->Ptr);
    if (BI != nullptr) {
      P.Add(static_cast<unsigned int>(BI->PIndex));
      P.Add(BI->BlockReason);
      P.AddS(BI->BlockMsg);
    }
  }
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    P.Add(D->Type);
    P.Add(D->Satisfied);
    P.AddS(D->Value);
    P.AddS(D->SValue);
  }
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
  P.Add(static_cast<unsigned int>(J->Variables.NumItems));
  if (J->Variables.NumItems > 0) {
    khashiter_t It{};
    char *Name = nullptr;
    void *Value = nullptr;
    while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
      P.AddS(Name);
      P.AddS(static_cast<const char *>(Value));
    }
  }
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
  P.AddP(J->Grid);
  if (J->Grid != nullptr) {
    P.AddLN(J->Grid->SID);
    for (const char *S : {J->Grid->User, J->Grid->Group, J->Grid->Class, J->Grid->QOS,
                          J->Grid->QOSReq})
      P.AddS(S);
  }

  // Requirements.
  int N = 0;
  for (; N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr; N++)
    __JTPrintReq(P, J->Req[N]);
  P.Add(N);
  return P.Done();
}

} // namespace pollref
