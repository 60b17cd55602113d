// Time-range lists: reading, intersection, shifting, lookup, limiting, compacting, event lists.
#include "KRange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KUMem.h"
#include "KUTime.h"
#include "kuvo-global.h"

// One slot stays back for the terminator, so an array of KMAX_RANGE entries can always be closed
// after a full list.
#define __LAST (KMAX_RANGE - 1) // ranges a list can hold

static bool __Instant(const krange_t &R) { return R.STime == R.ETime; }

// An ETime of 0 is what ends a list for the loops below, so a real range must never carry it.
static void __Terminate(krange_t *R, int I)
{
  R[I] = krange_t{};
}

// Number of ranges before the terminator (bounded by the capacity).
static int __Count(const krange_t *R)
{
  int N = 0;
  while (N < __LAST && R[N].ETime != 0)
    N++;
  return N;
}

// -- reading, clearing, lookup

int KRLFromString(const char *String, krange_t *R)
{
  if (String == nullptr || R == nullptr)
    return FAILURE;
  // strtok_r writes into the text it splits, so it works on a copy and the caller's string stays
  // whole.
  std::string Text(String);
  char *Save = nullptr;
  int N = 0;
  __Terminate(R, 0);
  for (char *Tok = strtok_r(Text.data(), ",;", &Save); Tok != nullptr && N < __LAST;
       Tok = strtok_r(nullptr, ",;", &Save)) {
    char *Dash = strchr(Tok, '-');
    if (Dash != nullptr)
      *Dash = '\0';
    long S = 0, E = 0;
    if (KUStringToE(Tok, &S, TRUE) == FAILURE || S < 0)
      S = 0;
    // "100-200,300-" gives [100,200] and then [300,KRANGE_INFINITY]. A token with no dash, such as
    // "50", is open-ended in the same way.
    bool HasEnd = (Dash != nullptr && Dash[1] != '\0');
    if (!HasEnd || KUStringToE(Dash + 1, &E, TRUE) == FAILURE || E <= 0 ||
        (unsigned long)E > KRANGE_INFINITY)
      E = (long)KRANGE_INFINITY;
    R[N].STime = (unsigned long)S;
    R[N].ETime = (unsigned long)E;
    R[N].TC = 0;
    R[N].NC = 0;
    N++;
    __Terminate(R, N);
    // An open-ended range reaches to the end of time, so tokens after it are not read. An end that
    // is present but unreadable also becomes KRANGE_INFINITY, yet reading goes on.
    if (!HasEnd)
      break;
  }
  return SUCCESS;
}

int KRLClear(krange_t *RL)
{
  if (RL == nullptr)
    return FAILURE;
  __Terminate(RL, 0);
  return SUCCESS;
}

// Takes the first range that ends at or after Time, so the list must be in time order. Both ends
// count as inside: with [100,200] of 4 tasks and [200,300] of 2, time 200 gives 4. A time in a gap
// gives 0.
int KRangeGetTC(const krange_t *R, unsigned long Time)
{
  if (R == nullptr || Time == 0)
    return 0;
  for (int I = 0; I < __LAST && R[I].ETime != 0; I++)
    if (R[I].ETime >= Time)
      return (R[I].STime <= Time) ? R[I].TC : 0;
  return 0;
}

// ARange is one flat block of ACount lists, KMAX_RANGE entries apart. Unlike KRangeGetTC, the end
// is outside the range: with [100,200] and [200,300], time 200 gives index 1, and an instant never
// matches. Index 0 is also the answer when nothing matches, so callers can't tell that from a hit
// on the first range.
int KRLGetIndexArray(const krange_t *ARange, int ACount, long ETime, int *RIndex)
{
  if (ARange == nullptr || RIndex == nullptr)
    return FAILURE;
  for (int L = 0; L < ACount; L++) {
    const krange_t *R = ARange + (long)L * KMAX_RANGE;
    RIndex[L] = 0;
    for (int I = 0; I < __LAST && R[I].ETime != 0; I++) {
      if ((long)R[I].STime <= ETime && ETime < (long)R[I].ETime) {
        RIndex[L] = I;
        break;
      }
    }
  }
  return SUCCESS;
}

int KLongComp(const void *A, const void *B)
{
  return (*(const long *)A < *(const long *)B) ? -1 : 1;
}

// Leaves the distinct start times in ascending order, closed by -1: starts 300, 100 and 100 become
// 100, 300, -1. With no start times the result is 0, -1, so ETime needs room for two entries even
// when ACount is 0.
int KRLGetEList(const krange_t *ARange, int ACount, long *ETime)
{
  if (ARange == nullptr || ETime == nullptr || ACount < 0)
    return FAILURE;
  // Collected in place in ETime, which holds ACount * KMAX_RANGE times and the end marks.
  // Only the lists' start times are collected; the reservation table's times are not added.
  long Max = (long)ACount * KMAX_RANGE;
  long N = 0;
  for (int L = 0; L < ACount && N < Max; L++) {
    const krange_t *R = ARange + (long)L * KMAX_RANGE;
    // A start of 0 ends the reading of that list, not just of that range.
    for (int I = 0; I < __LAST && R[I].ETime != 0 && R[I].STime != 0 && N < Max; I++)
      ETime[N++] = (long)R[I].STime;
  }
  qsort(ETime, N, sizeof(long), KLongComp);
  long Out = 0;
  // Out never gets ahead of I, so duplicates can be squeezed out within the same array.
  for (long I = 0; I < N; I++)
    if (Out == 0 || ETime[Out - 1] != ETime[I])
      ETime[Out++] = ETime[I];
  if (Out == 0)
    ETime[Out++] = 0;
  ETime[Out] = -1;
  return SUCCESS;
}

int KRangeApplyGlobalDistributionConstraints(krange_t *)
{
  return SUCCESS;
}

// -- intersection

// A run of R2: ranges from First to Last, each ending where the next starts.
struct __Run {
  int First = 0, Last = -1;
  unsigned long S = 0, E = 0;
};

// The run beginning at index I of R2; Last < First when R2 is used up.
static __Run __RunAt(const krange_t *R2, int I)
{
  __Run W;
  W.First = I;
  // A used-up list yields Last = First - 1, the condition KRLAND tests to stop.
  if (I >= __LAST || R2[I].ETime == 0) {
    W.Last = I - 1;
    W.S = W.E = KRANGE_NOBOUNDARY;
    return W;
  }
  int J = I;
  // Touching ranges are joined so that KRLAND does not split a piece at R2's inner boundaries.
  // [100,200], [200,300], [400,500] form the runs [100,300] and [400,500].
  while (J + 1 < __LAST && R2[J + 1].ETime != 0 && R2[J + 1].STime == R2[J].ETime)
    J++;
  W.Last = J;
  W.S = R2[I].STime;
  W.E = R2[J].ETime;
  return W;
}

// Appends Piece to Out (N ranges), applying the rules for instants.
static void __AddPiece(krange_t *Out, int *N, const krange_t &Piece)
{
  if (*N > 0) {
    krange_t &Prev = Out[*N - 1];
    // An instant adds nothing when the piece before it already reaches that time with at least as
    // many tasks.
    if (__Instant(Piece) && Prev.TC >= Piece.TC && Prev.ETime >= Piece.STime)
      return;
    // An instant gives way to a piece that starts at the same time with more tasks; otherwise both
    // are kept.
    if (__Instant(Prev) && Prev.STime == Piece.STime && Piece.TC > Prev.TC) {
      Prev = Piece;
      return;
    }
  }
  if (*N < __LAST)
    Out[(*N)++] = Piece;
}

// Walks R1 range by range against the runs of R2; both lists must be in time order. For R1
// [100,400] with 4 tasks and R2 [0,200] with 3 and [200,300] with 2, the piece is [100,300], with
// 2 tasks if ANDTC is TRUE and R1's 4 if not. The result is built in Out, so RDst may be one of
// the inputs. A null or empty input gives an empty list and SUCCESS.
int KRLAND(krange_t *RDst, const krange_t *R1, const krange_t *R2, kbool_t ANDTC)
{
  krange_t Out[KMAX_RANGE];
  int N = 0;
  if (R1 != nullptr && R2 != nullptr && R1[0].ETime != 0 && R2[0].ETime != 0) {
    __Run W = __RunAt(R2, 0);
    for (int I = 0; I < __LAST && R1[I].ETime != 0 && N < __LAST; I++) {
      const krange_t &R = R1[I];
      // The comparison is strict, so a run that ends just where R starts is kept and yields an
      // instant.
      while (W.Last >= W.First && W.E < R.STime)
        W = __RunAt(R2, W.Last + 1);
      while (W.Last >= W.First && W.S <= R.ETime && N < __LAST) {
        if (R.STime <= W.E) {
          krange_t P{std::max(R.STime, W.S), std::min(R.ETime, W.E), R.TC, R.NC};
          if (ANDTC == TRUE) {
            // The smallest count among the run's ranges that meet the piece.
            int TC = R.TC;
            for (int J = W.First; J <= W.Last; J++)
              if (R2[J].STime <= P.ETime && R2[J].ETime >= P.STime)
                TC = std::min(TC, R2[J].TC);
            P.TC = TC;
            P.NC = std::min(R.NC, TC);
          }
          __AddPiece(Out, &N, P);
        }
        // A run that outlasts R may also meet the next range of R1, so it is not advanced here.
        if (W.E > R.ETime)
          break;
        W = __RunAt(R2, W.Last + 1);
      }
      if (W.Last < W.First)
        break;
    }
  }
  __Terminate(Out, N);
  // The whole array is copied, so RDst must hold KMAX_RANGE entries however short the result is.
  if (RDst != nullptr)
    memcpy(RDst, Out, sizeof(Out));
  return SUCCESS;
}

// -- event lists

int KRLCopyEvent(krl_t *Dst, const krl_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  // Next is not copied: the target keeps its own link and never joins the source's list.
  Dst->Time = Src->Time;
  Dst->Type = Src->Type;
  Dst->TC = Src->TC;
  return SUCCESS;
}

// Gives 1 only when A is strictly later. KRLSort's stability rests on ties giving 0.
int __KRLSortCmp(const krl_t *A, const krl_t *B)
{
  return (A->Time > B->Time) ? 1 : 0;
}

// Relinks the existing nodes and allocates none; the caller must go on with the returned head,
// since the old one may now sit mid-list.
krl_t *KRLSort(krl_t *List)
{
  // Bottom-up merge of runs of width 1, 2, 4, ...; taking from the left run on ties keeps it
  // stable.
  if (List == nullptr || List->Next == nullptr)
    return List;
  for (int Width = 1;; Width *= 2) {
    krl_t *P = List, *Head = nullptr, **Tail = &Head;
    int Merges = 0;
    while (P != nullptr) {
      Merges++;
      krl_t *Q = P;
      int PSize = 0;
      // Counts the left run and leaves Q at the start of the right one; the left run is shorter
      // than Width if the list ends first.
      for (int I = 0; I < Width && Q != nullptr; I++, Q = Q->Next)
        PSize++;
      int QSize = Width;
      while (PSize > 0 || (QSize > 0 && Q != nullptr)) {
        krl_t *E;
        if (PSize == 0) {
          E = Q; Q = Q->Next; QSize--;
        } else if (QSize == 0 || Q == nullptr || !__KRLSortCmp(P, Q)) {
          E = P; P = P->Next; PSize--;
        } else {
          E = Q; Q = Q->Next; QSize--;
        }
        *Tail = E;
        Tail = &E->Next;
      }
      P = Q;
    }
    *Tail = nullptr;
    List = Head;
    // A pass with a single merge has covered the whole list. Times 300, 100, 200 become 100, 300,
    // 200 after two merges at width 1, then 100, 200, 300 after one merge at width 2.
    if (Merges <= 1)
      return List;
  }
}

// Stores a copy of RE in a new node that belongs to the list until KRLFree deletes it. An event
// with the same time as earlier ones lands after them, which keeps the order KRLGetRE emits. If
// allocation fails, the list is unchanged.
int KRLAddSingleEvent(krl_t **REHead, const krl_t *RE)
{
  if (REHead == nullptr || RE == nullptr)
    return FAILURE;
  krl_t *E = new (std::nothrow) krl_t{};
  if (E == nullptr)
    return FAILURE;
  KRLCopyEvent(E, RE);
  krl_t **Tail = REHead;
  krl_t *Prev = nullptr;
  while (*Tail != nullptr) {
    Prev = *Tail;
    Tail = &(*Tail)->Next;
  }
  *Tail = E;
  // The list was sorted before; it needs sorting again only when E goes before its tail.
  if (Prev != nullptr && __KRLSortCmp(Prev, E))
    *REHead = KRLSort(*REHead);
  return SUCCESS;
}

// At the last node this still succeeds, with *REP null; FAILURE means that an argument was null.
int KRLGetNext(krl_t *RE, krl_t **REP)
{
  if (REP != nullptr)
    *REP = nullptr;
  if (RE == nullptr || REP == nullptr)
    return FAILURE;
  *REP = RE->Next;
  return SUCCESS;
}

int KRLFree(krl_t **Head)
{
  if (Head == nullptr)
    return FAILURE;
  while (*Head != nullptr) {
    // The link has to be read before the node is deleted. *Head ends up null, so a repeated call
    // does nothing.
    krl_t *Next = (*Head)->Next;
    delete *Head;
    *Head = Next;
  }
  return SUCCESS;
}

// A sweep position in one range list: before its current range, inside it, or used up.
struct __Pos {
  const krange_t *R;
  int I = 0;
  bool Inside = false;
  bool Done() const { return I >= __LAST || R[I].ETime == 0; }
  unsigned long Next() const
  {
    // KRLGetRE takes the smaller of two Next() values, so this one has to lie beyond the
    // boundaries left in the other list.
    if (Done())
      return KSched.Time + KRANGE_NOBOUNDARY;
    return Inside ? R[I].ETime : R[I].STime;
  }
  bool EndsAt(unsigned long T) const { return !Done() && Inside && R[I].ETime == T; }
  bool InstantAt(unsigned long T) const
  {
    return !Done() && !Inside && R[I].STime == T && R[I].ETime == T;
  }
  bool StartsAt(unsigned long T) const { return !Done() && !Inside && R[I].STime == T; }
  void Move() { I++; Inside = false; }
};

static int __Emit(krl_t **RE, unsigned long T, KREEnum Type)
{
  krl_t E{(long)T, (unsigned short)Type, 0, nullptr};
  return KRLAddSingleEvent(RE, &E);
}

// Sweeps both lists together and adds an event per boundary to *RE, which must be null or a sorted
// list. At equal times ends come first, then instants, then starts, and KRLGetIntersection depends
// on that: [100,200] and [200,300] give end 200 before start 200, so they never count as
// overlapping.
int KRLGetRE(krl_t **RE, const krange_t *R1, const krange_t *R2)
{
  if (RE == nullptr || R1 == nullptr || R2 == nullptr)
    return FAILURE;
  __Pos A{R1}, B{R2};
  while (!A.Done() || !B.Done()) {
    unsigned long T = std::min(A.Next(), B.Next());
    if (A.EndsAt(T)) {
      __Emit(RE, T, kreEnd);
      A.Move();
      if (B.EndsAt(T)) {
        __Emit(RE, T, kreEnd);
        B.Move();
      }
    } else if (B.EndsAt(T)) {
      __Emit(RE, T, kreEnd);
      B.Move();
    } else if (A.InstantAt(T)) {
      // Instants are tested before starts because StartsAt is also true for an instant, which
      // would then be opened as a range.
      __Emit(RE, T, kreInstant);
      A.Move();
      if (B.InstantAt(T)) {
        __Emit(RE, T, kreInstant);
        B.Move();
      }
    } else if (B.InstantAt(T)) {
      __Emit(RE, T, kreInstant);
      B.Move();
    } else if (A.StartsAt(T)) {
      __Emit(RE, T, kreStart);
      A.Inside = true;
      if (B.StartsAt(T)) {
        __Emit(RE, T, kreStart);
        B.Inside = true;
      }
    } else {
      __Emit(RE, T, kreStart);
      B.Inside = true;
    }
  }
  return SUCCESS;
}

// Active counts how many of the two lists are open, and a piece lasts while it is 2. [100,300] and
// [200,400] open a piece at 200 and close it at 300. Pieces carry a task and node count of 1,
// whatever the inputs held. Ranges that merely touch give nothing here, whereas KRLAND returns an
// instant.
int KRLGetIntersection(krange_t *Result, const krange_t *R1, const krange_t *R2)
{
  if (Result == nullptr || R1 == nullptr || R2 == nullptr)
    return FAILURE;
  krl_t *Head = nullptr;
  KRLGetRE(&Head, R1, R2);
  krl_t Ev[KMAX_RANGE];
  int NE = 0;
  for (krl_t *E = Head; E != nullptr && NE < __LAST; E = E->Next)
    KRLCopyEvent(&Ev[NE++], E);
  KRLFree(&Head);

  krange_t Out[KMAX_RANGE];
  int N = 0, Active = 0;
  for (int I = 0; I < NE && N < __LAST; I++) {
    unsigned long T = (unsigned long)Ev[I].Time;
    switch (Ev[I].Type) {
    case kreStart:
      if (++Active == 2)
        Out[N] = krange_t{T, 0, 1, 1};
      break;
    case kreEnd:
      // The test sees the count before the decrement, so only the end that takes it from 2 to 1
      // closes a piece.
      if (Active-- == 2) {
        Out[N].ETime = T;
        N++;
      }
      break;
    default: {
      // An instant counts if it falls inside the other list's open range or shares its time with a
      // neighbouring event: an end just before it, or a start or second instant just after.
      bool Add = (Active == 1);
      if (!Add && I > 0 && (unsigned long)Ev[I - 1].Time == T)
        Add = true;
      if (!Add && I + 1 < NE && (unsigned long)Ev[I + 1].Time == T) {
        if (Ev[I + 1].Type == kreStart)
          Add = true;
        else if (Ev[I + 1].Type == kreInstant) {
          Add = true;
          // The matching instant of the other list is skipped, so the pair yields one entry.
          I++;
        }
      }
      if (Add && Active < 2)
        Out[N++] = krange_t{T, T, 1, 1};
    } break;
    }
  }
  __Terminate(Out, N);
  memcpy(Result, Out, sizeof(krange_t) * (N + 1));
  return SUCCESS;
}

// -- shifting, limiting, compacting

int KRLOffset(krange_t *R, unsigned long Offset)
{
  if (R == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "%s(R,%ld)\n", __func__, (long)Offset);
  for (int I = 0; I < __LAST && R[I].ETime != 0; I++) {
    // Sums beyond KRANGE_INFINITY are cut to it, so a shifted range can shrink at the far end.
    R[I].STime = std::min(R[I].STime + Offset, KRANGE_INFINITY);
    R[I].ETime = std::min(R[I].ETime + Offset, KRANGE_INFINITY);
  }
  return SUCCESS;
}

// Largest task count of the ranges of R (N of them) that cover the whole stretch [S, E].
static int __CountOver(const krange_t *R, int N, unsigned long S, unsigned long E, int *NC)
{
  int TC = 0;
  // Overlapping ranges are not added up; the largest count wins. The early stop needs R sorted by
  // start, and *NC stays as the caller set it when no range covers the stretch.
  for (int I = 0; I < N && R[I].STime <= E; I++) {
    if (R[I].STime <= S && R[I].ETime >= E && R[I].TC > TC) {
      TC = R[I].TC;
      if (NC != nullptr)
        *NC = R[I].NC;
    }
  }
  return TC;
}

// Cuts time at each boundary of both lists, so counts are constant within a stretch, and gives
// each the smaller of what Avl offers and MaxTC less what Used takes. With Avl [100,400] of 8,
// Used [200,300] of 3 and MaxTC 6, the result is 6, 3, 6 over [100,200], [200,300], [300,400]. A
// null Dst means that Avl is overwritten.
int KRLLimitTC(krange_t *Avl, const krange_t *Used, krange_t *Dst, int MaxTC)
{
  if (Avl == nullptr || Used == nullptr)
    return FAILURE;
  int NA = __Count(Avl), NU = __Count(Used);
  // Boundaries of both lists, sorted; instants marked by their own times.
  unsigned long T[4 * KMAX_RANGE];
  int NT = 0;
  for (int I = 0; I < NA; I++) {
    T[NT++] = Avl[I].STime;
    T[NT++] = Avl[I].ETime;
  }
  for (int I = 0; I < NU; I++) {
    T[NT++] = Used[I].STime;
    T[NT++] = Used[I].ETime;
  }
  std::sort(T, T + NT);
  NT = (int)(std::unique(T, T + NT) - T);

  krange_t Out[KMAX_RANGE];
  int N = 0;
  auto Limit = [&](unsigned long S, unsigned long E, int *NC) {
    int A = __CountOver(Avl, NA, S, E, NC);
    int U = __CountOver(Used, NU, S, E, nullptr);
    return std::min(A, MaxTC - U);
  };
  auto IsInstant = [](const krange_t *R, int Cnt, unsigned long At) {
    for (int I = 0; I < Cnt; I++)
      if (R[I].STime == At && R[I].ETime == At)
        return true;
    return false;
  };
  for (int K = 0; K < NT && N < __LAST; K++) {
    int NC = 1;
    // Instants have no length and would vanish between stretches, so they get an entry of their
    // own, ahead of the stretch starting there.
    if (IsInstant(Avl, NA, T[K]) || IsInstant(Used, NU, T[K])) {
      int TC = Limit(T[K], T[K], &NC);
      if (TC > 0)
        Out[N++] = krange_t{T[K], T[K], TC, std::max(1, std::min(NC, TC))};
    }
    if (K + 1 == NT || N >= __LAST)
      break;
    NC = 1;
    int TC = Limit(T[K], T[K + 1], &NC);
    // Stretches with nothing left are omitted and show up as gaps in the list.
    if (TC <= 0)
      continue;
    // Neighbouring stretches with equal counts are joined again, keeping the first one's NC. An
    // instant is never stretched into a range.
    if (N > 0 && Out[N - 1].ETime == T[K] && Out[N - 1].TC == TC && !__Instant(Out[N - 1]))
      Out[N - 1].ETime = T[K + 1];
    else
      Out[N++] = krange_t{T[K], T[K + 1], TC, std::max(1, std::min(NC, TC))};
  }
  __Terminate(Out, N);
  memcpy((Dst != nullptr) ? Dst : Avl, Out, sizeof(krange_t) * (N + 1));
  return SUCCESS;
}

// Works in place, capping counts at MaxTC and joining a range with touching successors that offer
// at least as much. With MaxTC 5, [100,200] of 4, [200,300] of 6 and [300,400] of 2 become
// [100,300] of 4 and [300,400] of 2.
int KRLReduce(krange_t *R, kbool_t CollapseSmallInstants, int MaxTC)
{
  // Per thread: reductions run in the node checks of the client pool too.
  static thread_local kuscratch_t<krange_t[KMAX_RANGE + 1]> ScratchBox;
  krange_t (&Scratch)[KMAX_RANGE + 1] = ScratchBox.Get();
  if (R == nullptr)
    return FAILURE;
  int NR = __Count(R);
  int N = 0;
  for (int I = 0; I < NR && N < __LAST; I++) {
    // The instant is dropped only if the next range starts at the same time; a lone instant stays.
    if (CollapseSmallInstants == TRUE && __Instant(R[I]) && I + 1 < NR &&
        R[I + 1].STime == R[I].STime)
      continue;
    krange_t Cur = R[I];
    Cur.TC = std::min(Cur.TC, MaxTC);
    // Only an equal or higher count may be absorbed, so the joined range never promises more tasks
    // than any part of it has.
    while (I + 1 < NR && R[I + 1].STime == Cur.ETime && std::min(R[I + 1].TC, MaxTC) >= Cur.TC) {
      Cur.ETime = R[I + 1].ETime;
      I++;
    }
    Scratch[N++] = Cur;
  }
  __Terminate(Scratch, N);
  memcpy(R, Scratch, sizeof(krange_t) * (N + 1));
  return SUCCESS;
}
