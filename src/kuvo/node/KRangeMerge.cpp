// Range merging: summing lists, availability to start ranges, linking and trimming.
#include "KRange.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KLog.h"
#include "KSchedAttr.h"
#include "kuvo-global.h"

#define __LAST (KMAX_RANGE - 1)
#define __REACHES_INF(T) ((T) > 2139999998UL)

static int __MergeCount(const krange_t *R)
{
  int N = 0;
  while (N < __LAST && R[N].ETime != 0)
    N++;
  return N;
}

// -- what merges on any thread hand back to the main thread

static std::atomic<int> __RangeHighWater{0};
static std::mutex __PendingLock;
static std::vector<std::string> __PendingMessages; // guarded by __PendingLock

static void __RaiseHighWater(int Entries)
{
  int Old = __RangeHighWater.load(std::memory_order_relaxed);
  while (Entries > Old && !__RangeHighWater.compare_exchange_weak(Old, Entries))
    ;
}

static void __QueueMessage(const char *Text)
{
  std::lock_guard<std::mutex> Hold(__PendingLock);
  // One copy of a message is enough until the main thread posts it.
  if (std::find(__PendingMessages.begin(), __PendingMessages.end(), Text) ==
      __PendingMessages.end())
    __PendingMessages.emplace_back(Text);
}

void KRLMergeFlush()
{
  int High = __RangeHighWater.exchange(0);
  if (High > KSched.Max[kxoxRange])
    KSched.Max[kxoxRange] = High;
  std::vector<std::string> Messages;
  {
    std::lock_guard<std::mutex> Hold(__PendingLock);
    Messages.swap(__PendingMessages);
  }
  for (const std::string &M : Messages)
    KSchedSetAttr(&KSched, ksaMessage, (void **)M.c_str(), kdfString, kSet);
}

// -- summing

// Sweep position in one list: before its current range, inside it, or used up.
struct __Side {
  const krange_t *R;
  int I = 0;
  bool Inside = false;
  bool Done() const { return I >= __LAST || R[I].ETime == 0; }
  const krange_t &Cur() const { return R[I]; }
  unsigned long Next() const
  {
    return Done() ? KRANGE_NOBOUNDARY : (Inside ? R[I].ETime : R[I].STime);
  }
  bool InstantAt(unsigned long T) const
  {
    return !Done() && !Inside && R[I].STime == T && R[I].ETime == T;
  }
  bool StartsAt(unsigned long T) const { return !Done() && !Inside && R[I].STime == T; }
  bool EndsAt(unsigned long T) const { return !Done() && Inside && R[I].ETime == T; }
  // Counts of this list's range covering T, preferring one that starts at T.
  void Covering(unsigned long T, long *TC, long *NC) const
  {
    if (StartsAt(T) || (Inside && !Done())) {
      *TC += R[I].TC;
      *NC += R[I].NC;
    }
  }
  void Move() { I++; Inside = false; }
};

// The merge's result under construction.
struct __Result {
  krange_t *Out;
  int N = 0;
  bool Overflow = false;
  bool Open = false;
  unsigned long PS = 0;
  long TC = 0, NC = 0; // running sums of the ranges the sweep stands inside

  void Add(unsigned long S, unsigned long E, long T, long C)
  {
    if (T == 0 || Overflow)
      return;
    if (N >= __LAST) {
      Overflow = true;
      return;
    }
    Out[N++] = krange_t{S, E, (int)T, (int)C};
  }
  // Ends the open piece at T; a piece of no length (opened at T) is dropped.
  void Close(unsigned long T)
  {
    if (Open && PS < T)
      Add(PS, T, TC, NC);
    Open = false;
  }
  void Reopen(unsigned long T)
  {
    Open = (TC > 0);
    PS = T;
  }
};

int KRLMerge(krange_t *R1, const krange_t *R2, int MinTC, kbool_t SeekLong,
             unsigned long *StartTime)
{
  if (R1 == nullptr || R2 == nullptr)
    return FAILURE;
  if (StartTime != nullptr)
    *StartTime = KRANGE_INFINITY;

  krange_t Out[KMAX_RANGE];
  __Result Res{Out};
  __Side A{R1}, B{R2};
  while ((!A.Done() || !B.Done()) && !Res.Overflow) {
    unsigned long T = std::min(A.Next(), B.Next());
    if (A.InstantAt(T) || B.InstantAt(T)) {
      // The instant gets its own counts plus those of every range covering T.
      long ITC = 0, INC = 0;
      for (__Side *S : {&A, &B}) {
        if (S->InstantAt(T)) {
          ITC += S->Cur().TC;
          INC += S->Cur().NC;
        } else {
          S->Covering(T, &ITC, &INC);
        }
      }
      Res.Close(T);
      Res.Add(T, T, ITC, INC);
      for (__Side *S : {&A, &B})
        if (S->InstantAt(T))
          S->Move();
      Res.Reopen(T);
      continue;
    }
    if (A.EndsAt(T) || B.EndsAt(T)) {
      Res.Close(T);
      for (__Side *S : {&A, &B}) {
        if (S->EndsAt(T)) {
          Res.TC -= S->Cur().TC;
          Res.NC -= S->Cur().NC;
          S->Move();
        }
      }
      Res.Reopen(T);
      continue;
    }
    // Something starts at T.
    Res.Close(T);
    for (__Side *S : {&A, &B}) {
      if (S->StartsAt(T)) {
        Res.TC += S->Cur().TC;
        Res.NC += S->Cur().NC;
        S->Inside = true;
      }
    }
    Res.Reopen(T);
  }
  Out[Res.N] = krange_t{};

  if (Res.Overflow)
    KLOG(0, fSTRUCT, klALERT, "range overflow in %s(), KMAX_RANGE=%d\n", __func__, KMAX_RANGE);
  __RaiseHighWater(Res.N + 1);

  if (SeekLong == TRUE)
    KRLLinkTime(Out, MinTC);

  // The earliest start the summed list offers: the first range holding MinTC tasks.
  if (StartTime != nullptr) {
    for (int I = 0; I < __LAST && Out[I].ETime != 0; I++) {
      if (Out[I].TC >= MinTC) {
        *StartTime = Out[I].STime;
        break;
      }
    }
  }

  bool Corrupt = false;
  if (klog.Threshold.load(std::memory_order_relaxed) > 2) {
    for (int I = 0; I < __LAST && Out[I].ETime != 0; I++) {
      const krange_t &R = Out[I];
      if (R.TC < 1) {
        KLOG(3, fSTRUCT, klTRACE1, "corrupt taskcount detected (%d)\n", R.TC);
        Corrupt = true;
      }
      if (R.NC < 1 || R.NC > R.TC) {
        KLOG(3, fSTRUCT, klTRACE1, "corrupt nodecount detected (%d)\n", R.NC);
        Corrupt = true;
      }
      if (R.ETime < R.STime) {
        KLOG(3, fSTRUCT, klTRACE1, "corrupt time detected:  E(%ld) < S(%ld)\n", (long)R.ETime,
             (long)R.STime);
        Corrupt = true;
      }
      if (Out[I + 1].ETime != 0 && Out[I + 1].STime < R.ETime) {
        KLOG(3, fSTRUCT, klTRACE1, "corrupt time detected:  S2(%ld) < E1(%ld)\n",
             (long)Out[I + 1].STime, (long)R.ETime);
        Corrupt = true;
      }
    }
  }
  if (Res.Overflow || Corrupt) {
    char Msg[KMAX_LINE];
    if (Res.Overflow)
      snprintf(Msg, sizeof(Msg), "range overflow detected in %s (increase KMAX_RANGE > %d)",
               "KRLMerge", KMAX_RANGE);
    else
      snprintf(Msg, sizeof(Msg), "reservation corruption detected in KRLMerge (contact support)");
    __QueueMessage(Msg);
    if (klog.Threshold.load(std::memory_order_relaxed) >= 5) {
      for (int I = 0; I < __LAST && R1[I].ETime != 0; I++)
        KLOG(5, fSTRUCT, klTRACE1, "R1[%d]  S: %ld  E: %ld  T: %d  N: %d\n", I,
             (long)R1[I].STime, (long)R1[I].ETime, R1[I].TC, R1[I].NC);
      for (int I = 0; I < __LAST && R2[I].ETime != 0; I++)
        KLOG(5, fSTRUCT, klTRACE1, "R2[%d]  S: %ld  E: %ld  T: %d  N: %d\n", I,
             (long)R2[I].STime, (long)R2[I].ETime, R2[I].TC, R2[I].NC);
    }
  }
  memcpy(R1, Out, sizeof(krange_t) * (__MergeCount(Out) + 1));
  return SUCCESS;
}

// -- start ranges

static void __DumpCorrupt(const char *Func, const krange_t *ARL)
{
  KLOG(0, fSTRUCT, klALERT, "corrupt range found in %s (initial range empty)\n", Func);
  for (int I = 0; I < __LAST && ARL[I].ETime != 0; I++)
    KLOG(4, fSTRUCT, klTRACE1, "ARL[%d]  %ld - %ld  %d  %d\n", I, (long)ARL[I].STime,
         (long)ARL[I].ETime, ARL[I].TC, ARL[I].NC);
}

static long __Length(const krange_t &R)
{
  return __REACHES_INF(R.ETime) ? (long)KRANGE_INFINITY : (long)R.ETime - (long)R.STime;
}

int KRLSFromA(long MinDuration, const krange_t *ARL, krange_t *SRL)
{
  if (ARL == nullptr || SRL == nullptr)
    return FAILURE;
  if (MinDuration >= (long)KRANGE_INFINITY)
    return KRLSInfiniteFromA(ARL, SRL);

  int NA = __MergeCount(ARL);
  int N = 0;
  for (int I = 0; I < NA && N < __LAST; I++) {
    const krange_t &A = ARL[I];
    long Own = (long)A.ETime - (long)A.STime;
    long L = __Length(A);
    int TC = A.TC, NC = A.NC;
    if (L < MinDuration) {
      for (int J = I + 1; J < NA && ARL[J].STime == ARL[J - 1].ETime && L <= Own + MinDuration;
           J++) {
        L = std::min(L + __Length(ARL[J]), (long)KRANGE_INFINITY);
        TC = std::min(TC, ARL[J].TC);
        NC = std::min(NC, ARL[J].NC);
      }
    } else if (I + 1 < NA && ARL[I + 1].STime == A.ETime && ARL[I + 1].TC >= TC) {
      L += Own;
    }
    if (L < MinDuration)
      continue;
    unsigned long S = A.STime;
    if (N > 0 && SRL[N - 1].TC >= TC && I > 0 && A.STime == ARL[I - 1].ETime &&
        SRL[N - 1].ETime < A.STime)
      S = SRL[N - 1].ETime;
    unsigned long E;
    if (__REACHES_INF(A.ETime) && MinDuration > 2139999998L)
      E = A.ETime;
    else
      E = (unsigned long)std::min((long)A.STime + L - MinDuration, (long)A.ETime);
    SRL[N++] = krange_t{S, E, TC, std::max(NC, 1)};
  }
  SRL[N] = krange_t{};
  if (N == 0)
    return FAILURE;
  if (SRL[0].TC == 0) {
    __DumpCorrupt("KRLSFromA", ARL);
    return FAILURE;
  }
  return SUCCESS;
}

int KRLSInfiniteFromA(const krange_t *ARL, krange_t *SRL)
{
  if (ARL == nullptr || SRL == nullptr)
    return FAILURE;
  int NA = __MergeCount(ARL);
  if (NA == 0) {
    SRL[0] = krange_t{};
    return FAILURE;
  }
  unsigned long S = ARL[0].STime;
  int TC = ARL[0].TC, NC = ARL[0].NC;
  for (int I = 0; I < NA; I++) {
    TC = std::min(TC, ARL[I].TC);
    NC = std::min(NC, ARL[I].NC);
    if (__REACHES_INF(ARL[I].ETime))
      break;
    if (I + 1 == NA) {
      SRL[0] = krange_t{};
      return FAILURE;
    }
    if (ARL[I + 1].STime != ARL[I].ETime) {
      S = ARL[I + 1].STime;
      TC = ARL[I + 1].TC;
      NC = ARL[I + 1].NC;
    }
  }
  SRL[0] = krange_t{S, KRANGE_LASTSTART, TC, NC};
  SRL[1] = krange_t{};
  if (TC == 0) {
    __DumpCorrupt("KRLSInfiniteFromA", ARL);
    return FAILURE;
  }
  return SUCCESS;
}

// -- linking and trimming

int KRLLinkTime(krange_t *RL, int MinTasks)
{
  if (RL == nullptr)
    return FAILURE;
  int NR = __MergeCount(RL);
  int N = 0;
  for (int I = 0; I < NR; I++) {
    krange_t G = RL[I];
    while (I + 1 < NR && RL[I + 1].STime == G.ETime && RL[I + 1].TC >= MinTasks) {
      I++;
      G.ETime = RL[I].ETime;
      G.TC = std::min(G.TC, RL[I].TC);
      G.NC = std::min(G.NC, RL[I].NC);
    }
    RL[N++] = G;
  }
  RL[N] = krange_t{};
  return (N == 0 || RL[0].TC == 0) ? FAILURE : SUCCESS;
}

// Length of the gap-free chain of ranges after index I (see KRLMergeTime).
static long __GetNextRangeDuration(const krange_t *RL, int NR, int I, long MinDuration,
                                   bool StopAtFewer)
{
  long Sum = 0;
  for (int J = I + 1; J < NR && RL[J].STime == RL[J - 1].ETime; J++) {
    if (RL[J].ETime == KRANGE_LASTSTART)
      return (long)KRANGE_LASTSTART;
    Sum += (long)RL[J].ETime - (long)RL[J].STime;
    if (StopAtFewer && RL[J].TC < RL[0].TC)
      break;
    if (MinDuration != -1 && Sum >= MinDuration)
      break;
  }
  return Sum;
}

// Whether a range joins the last kept one.
static bool __GetMergeRange(long PR, long CR, long NR, long MinDuration, bool SeekLong,
                            bool IsBFJob)
{
  if (PR <= 0)
    return false;
  return SeekLong || IsBFJob || MinDuration == -1 || PR < MinDuration ||
         (CR < MinDuration && (NR <= 0 || NR >= MinDuration));
}

// The walk of KRLMergeTime: keeps ranges in place; *Kept the index of the last kept range
// (-1 = none), *LastTC the task count of the last range looked at when it was joined to the
// last kept one (-1 = it was not, or none was looked at).
static void __KRLMergeTimeMergeRanges(krange_t *RL, unsigned long REnd, bool SeekLong,
                                      long MinDuration, int MinTasks, bool IsBFJob, int *Kept,
                                      int *LastTC)
{
  int NR = __MergeCount(RL);
  *Kept = -1;
  *LastTC = -1;
  for (int I = 0; I < NR; I++) {
    krange_t R = RL[I];
    // Only a range joined to the last kept one leaves its count for the split after the
    // walk: a range dropped or kept apart says nothing of the kept range's later tasks.
    *LastTC = -1;
    if (R.TC < MinTasks)
      continue;
    long CR = (long)R.ETime - (long)R.STime;
    long NRLen = __GetNextRangeDuration(RL, NR, I, MinDuration, IsBFJob && !SeekLong);
    long PR = (*Kept >= 0 && RL[*Kept].ETime == R.STime)
                  ? (long)RL[*Kept].ETime - (long)RL[*Kept].STime
                  : 0;
    bool Join = __GetMergeRange(PR, CR, NRLen, MinDuration, SeekLong, IsBFJob);
    // A range that offers more tasks than the one before it stays a range of its own when
    // the job's wall time weighs the merge: joined, its tasks would count only from the
    // earlier start, and a start at its own with its larger count would be lost. The start
    // ranges made from the list join the two again for a start in the earlier one.
    if (Join && !SeekLong && !IsBFJob && MinDuration > 0 && R.TC > RL[*Kept].TC)
      Join = false;
    bool LongEnough = MinDuration <= 0 || CR + PR + NRLen >= MinDuration ||
                      (MinDuration > 2139999998L && __REACHES_INF(R.ETime));
    if (!LongEnough) {
      KLOG(7, fSTRUCT, klTRACE3, "RL[%d] too short for request (RD: %ld < M: %ld):  removing range\n",
           I, CR + PR + NRLen, MinDuration);
      continue;
    }
    if (!IsBFJob && R.ETime > REnd) {
      KLOG(7, fSTRUCT, klTRACE3,
           "RL[%d] too late for request (E: %ld > E: %ld  P: %ld): truncating range\n", I,
           (long)R.ETime, (long)REnd, PR);
      R.ETime = REnd;
    }
    if (Join) {
      RL[*Kept].ETime = R.ETime;
      RL[*Kept].TC = std::min(RL[*Kept].TC, R.TC);
      *LastTC = R.TC;
    } else if (R.STime > REnd) {
      KLOG(7, fSTRUCT, klTRACE3, "RL[%d] (%ld -> %ld)x%d too late for request by %ld seconds\n",
           I, (long)R.STime, (long)R.ETime, R.TC, (long)(R.STime - REnd));
    } else {
      RL[++*Kept] = R;
    }
  }
}

int KRLMergeTime(krange_t *RL, const krange_t *RRange, kbool_t SeekLong, long MinDuration,
                 int MinTasks)
{
  if (RL == nullptr || RRange == nullptr)
    return FAILURE;
  bool IsBFJob = (RRange[0].STime == RRange[0].ETime);
  if (IsBFJob)
    MinDuration = 0;
  int Kept = -1, LastTC = -1;
  __KRLMergeTimeMergeRanges(RL, RRange[0].ETime, SeekLong == TRUE, MinDuration, MinTasks,
                            IsBFJob, &Kept, &LastTC);
  if (Kept >= 0 && LastTC >= 0 && Kept + 1 < __LAST && MinDuration != -1) {
    krange_t &K = RL[Kept];
    if (K.TC < LastTC && (long)(K.ETime - K.STime) > MinDuration) {
      unsigned long NewEnd = K.ETime;
      if (MinDuration >= 1 && MinDuration <= 2139999998L)
        NewEnd = K.STime + MinDuration;
      else if (!IsBFJob)
        NewEnd = K.STime + 3600;
      if (NewEnd < K.ETime) {
        krange_t Copy = K;
        Copy.TC = LastTC;
        Copy.STime = NewEnd;
        K.ETime = NewEnd;
        RL[++Kept] = Copy;
      }
    }
  }
  RL[Kept + 1] = krange_t{};
  return (Kept < 0 || RL[0].TC == 0) ? FAILURE : SUCCESS;
}
