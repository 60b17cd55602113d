// Resource vectors: processors, memory, swap, disk and generic-resource counts.
#include "KCRes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUSize.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The four base kinds in the order operations visit them, with their names.
struct __Kind {
  // A pointer to member lets one loop handle all four amounts, as R->*K.F.
  int kcres_t::*F;
  const char *Type;   // kind name in messages
  KAllocRejEnum Rej;  // rejection reason
  const char *RejName;
  const char *Label;  // KCResToString
  const char *RLabel; // KCResRatioToString
  // Tested against the Spec bitmap in KCResAddSpec and KCResRemoveSpec.
  int Bit;            // KResourceTypeEnum bit
  const char *Unit;
};
// Row order matters. The first kind that falls short decides the message in KCResCanOffer, text
// lists the kinds in this order, and __PMDS picks its rows by position.
static const __Kind __PMSD[] = {
  {&kcres_t::Procs, "PROC", karCPU, "CPU", "PROCS", "Procs", krProc, ""},
  {&kcres_t::Mem, "MEM", karMemory, "Memory", "MEM", "Mem", krMem, "MB"},
  {&kcres_t::Swap, "SWAP", karSwap, "Swap", "SWAP", "Swap", krSwap, "MB"},
  {&kcres_t::Disk, "DISK", karDisk, "Disk", "DISK", "Disk", krDisk, "MB"},
};
// Adding and removing visit processors, memory, disk, swap.
static const __Kind *const __PMDS[] = {&__PMSD[0], &__PMSD[1], &__PMSD[3], &__PMSD[2]};

// Registered generic-resource slots: 1 up to the first empty name.
static int __GEnd()
{
  // The result is an exclusive end. With names in slots 1 to 3 and slot 4 empty it is 4; with no
  // table it is 1 and the loops over slots do not run. A slot after a gap is not reached.
  int G = 1;
  while (KGRes.Name != nullptr && G < KGRes.Size && KGRes.Name[G] != nullptr &&
         KGRes.Name[G][0] != '\0')
    G++;
  return G;
}

static int __Clip(long V)
{
  // Callers compute in long, wider than int on 64-bit Linux, and clip at the end, so 2147483647 +
  // 1 stays 2147483647 instead of wrapping to a negative amount.
  return (V > INT_MAX) ? INT_MAX : (V < INT_MIN) ? INT_MIN : (int)V;
}

static int __Min(int A, int B) { return (A < B) ? A : B; }
static int __Max(int A, int B) { return (A > B) ? A : B; }

// Sets slot G only when it changes something, so a vector that stays zero stays absent.
static void __Set(ksnl_t *S, int G, long V)
{
  // A zero must still be written over a count that is there, or the old count would remain.
  if (V != 0 || S->GetIndexCount(G) != 0)
    S->SetCount(G, __Clip(V));
}

int KCResClear(kcres_t *Res)
{
  if (Res == nullptr)
    return FAILURE;
  // A record that is clear already is not written: the per-poll clears of every node find
  // most so, and a write would dirty a line of each node's record.
  if ((Res->Procs | Res->Mem | Res->Swap | Res->Disk) != 0)
    Res->Procs = Res->Mem = Res->Swap = Res->Disk = 0;
  // The sum alone is not enough: counts of 2 and -2 add up to 0, and an all-zero vector may still
  // hold storage.
  if (Res->GenericRes.count != nullptr || Res->GenericRes.size != 0 || Res->GenericRes.sum != 0)
    Res->GenericRes.Clear();
  return SUCCESS;
}

int KCResCopy(kcres_t *Dst, const kcres_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  Dst->Procs = Src->Procs;
  Dst->Mem = Src->Mem;
  Dst->Swap = Src->Swap;
  Dst->Disk = Src->Disk;
  // The base amounts are already written by now, so a failed vector copy leaves Dst partly
  // changed.
  return Dst->GenericRes.Copy(Src->GenericRes);
}

int KCResCopyBResAndAdjust(kcres_t *Dst, const kcres_t *Src, const kcres_t *Configured)
{
  if (Configured == nullptr || KCResCopy(Dst, Src) == FAILURE)
    return FAILURE;
  // A processor count of -1 means the whole node and becomes the configured number, for example
  // 16. The other kinds are kept as copied, even when they are -1.
  if (Dst->Procs == -1)
    Dst->Procs = Configured->Procs;
  return SUCCESS;
}

bool KCResCmp(const kcres_t *R1, const kcres_t *R2)
{
  if (R1 == nullptr || R2 == nullptr)
    return false;
  for (const __Kind &K : __PMSD)
    if (R1->*K.F != R2->*K.F)
      return false;
  // Different sums settle the matter cheaply. Equal sums do not prove equality, since counts of 2
  // and 1 add up like 1 and 2, so the slots are compared next.
  if (R1->GenericRes.GetSum() != R2->GenericRes.GetSum())
    return false;
  // Runs to the size of the name table rather than to __GEnd, so counts in slots without a name
  // are compared too.
  int C = (KGRes.Size > 0) ? KGRes.Size : 0;
  for (int G = 1; G < C; G++)
    if (R1->GenericRes.GetIndexCount(G) != R2->GenericRes.GetIndexCount(G))
      return false;
  return true;
}

bool KCResIsEmpty(const kcres_t *Res)
{
  if (Res == nullptr)
    return true;
  // Only amounts above zero count as content here; a negative one, including -1 for all, does not.
  for (const __Kind &K : __PMSD)
    if (Res->*K.F > 0)
      return false;
  return Res->GenericRes.IsEmpty();
}

bool KCResHasOverlap(const kcres_t *Res1, const kcres_t *Res2)
{
  if (Res1 == nullptr || Res2 == nullptr)
    return false;
  // Any nonzero amount on both sides overlaps, so -1 counts here, unlike in KCResIsEmpty.
  for (const __Kind &K : __PMSD)
    if (Res1->*K.F != 0 && Res2->*K.F != 0)
      return true;
  if (Res1->GenericRes.IsEmpty() || Res2->GenericRes.IsEmpty())
    return false;
  for (int G = 1, E = __GEnd(); G < E; G++)
    if (Res1->GenericRes.GetIndexCount(G) != 0 && Res2->GenericRes.GetIndexCount(G) != 0)
      return true;
  return false;
}

// RIndex gets the first negative kind in __PMDS order: with memory and swap both below zero it is
// karMemory. Generic resources are looked at last, and with DRes given only the slots that DRes
// asks for matter.
bool KCResIsNeg(const kcres_t *R, KAllocRejEnum *RIndex, const kcres_t *DRes)
{
  if (RIndex != nullptr)
    *RIndex = karNONE;
  if (R == nullptr)
    return false;
  for (const __Kind *K : __PMDS) {
    if (R->*K->F < 0) {
      if (RIndex != nullptr)
        *RIndex = K->Rej;
      return true;
    }
  }
  bool Neg = false;
  // A negative sum proves that some slot is negative. It cannot decide when DRes limits the slots,
  // and a sum that is not negative can hide one, as 5 and -2 do, so the scan below covers those
  // cases.
  if (R->GenericRes.GetSum() < 0 && DRes == nullptr) {
    Neg = true;
  } else {
    for (int G = 1, E = __GEnd(); G < E && !Neg; G++)
      if (R->GenericRes.GetIndexCount(G) < 0 &&
          (DRes == nullptr || DRes->GenericRes.GetIndexCount(G) > 0))
        Neg = true;
  }
  if (Neg && RIndex != nullptr)
    *RIndex = karGRes;
  return Neg;
}

// Checks one set of needs against what is available and stops at the first kind that falls short.
// EMsg needs room for KMAX_LINE characters and is filled only when a base kind is short, not for
// generic resources.
int KCResCanOffer(const kcres_t *ResAvailable, const kcres_t *ResNeeded, kbool_t ResIsVM,
                  char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (ResAvailable == nullptr || ResNeeded == nullptr)
    return FAILURE;
  for (const __Kind &K : __PMSD) {
    int Avl = ResAvailable->*K.F;
    int Need = ResNeeded->*K.F;
    if (Avl >= Need)
      continue;
    // When Need is zero or less, getting here means that Avl is negative. That is logged and
    // passed over for a node but refuses a virtual machine.
    if (Need > 0) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "%d%s %s required but only %d available", Need, K.Unit,
                 K.RejName, Avl);
      return FAILURE;
    }
    KLOG(4, fSTRUCT, klTRACE1, "negative resource (%s = %d) found to be available!\n",
         K.RejName, Avl);
    if (ResIsVM == TRUE)
      return FAILURE;
  }
  // Generic resources of a virtual machine count only when the scheduler is set to validate them.
  if (ResIsVM == TRUE && KSched.ValidateVMGRes != TRUE)
    return SUCCESS;
  int N = 0;
  // N stays 0 if the call does not write it, which then reads as no fit.
  ResNeeded->GenericRes.HowManyFit(&ResAvailable->GenericRes, &N);
  return (N >= 1) ? SUCCESS : FAILURE;
}

// Counts how many tasks of Req fit into Mult times Cfg; the scarcest kind decides. With 16
// processors and 64000 MB, tasks of 2 processors and 10000 MB give 8 and 6, so *TCP becomes 6.
int KCResGetTC(const kcres_t *Cfg, int Mult, const kcres_t *Req, int *TCP)
{
  if (Cfg == nullptr || Req == nullptr || TCP == nullptr)
    return FAILURE;
  if (Mult <= 0)
    Mult = 1;
  // The ceiling of the count, and the answer for a request that asks for nothing.
  int N = 999999;
  for (const __Kind &K : __PMSD) {
    int R = Req->*K.F;
    if (R == 0)
      continue;
    long C = (long)Mult * (Cfg->*K.F);
    if (R > C) {
      KLOG(7, fSTRUCT, klTRACE3, "inadequate %s (C:%d < R:%d)\n", K.Type, __Clip(C), R);
      return FAILURE;
    }
    // A request of -1 (all of the node) fits once.
    long Q = (R > 0) ? C / R : 1;
    N = (int)((Q < N) ? Q : N);
  }
  // The configured counts are scaled into a local vector, so Cfg stays unchanged. Too few generic
  // resources give SUCCESS with a count of 0, while a short base kind gives FAILURE; callers need
  // to look at both.
  if (!Req->GenericRes.IsEmpty()) {
    ksnl_t Avl;
    for (int G = 1; G <= KSched.GResCount; G++)
      __Set(&Avl, G, (long)Mult * Cfg->GenericRes.GetIndexCount(G));
    int M = 0;
    if (Req->GenericRes.HowManyFit(&Avl, &M) == FAILURE)
      M = 0;
    N = __Min(N, M);
  }
  *TCP = N;
  return SUCCESS;
}

// Plain addition in which -1 has no special meaning: 4 plus -1 is 3. Resolve a request for all
// before adding it.
int KCResPlus(kcres_t *A, const kcres_t *B)
{
  if (A == nullptr || B == nullptr)
    return FAILURE;
  for (const __Kind &K : __PMSD)
    A->*K.F = __Clip((long)(A->*K.F) + B->*K.F);
  for (int G = 1, E = __GEnd(); G < E; G++)
    __Set(&A->GenericRes, G, (long)A->GenericRes.GetIndexCount(G) + B->GenericRes.GetIndexCount(G));
  return SUCCESS;
}

// There is no floor at zero, so taking 6 from 4 leaves -2. KCResIsNeg can then tell which kind was
// overdrawn.
int KCResMinus(kcres_t *A, const kcres_t *B)
{
  if (A == nullptr || B == nullptr)
    return FAILURE;
  for (const __Kind &K : __PMSD)
    A->*K.F = __Clip((long)(A->*K.F) - B->*K.F);
  for (int G = 1, E = __GEnd(); G < E; G++)
    __Set(&A->GenericRes, G, (long)A->GenericRes.GetIndexCount(G) - B->GenericRes.GetIndexCount(G));
  return SUCCESS;
}

int KCResTimes(kcres_t *C, int F)
{
  if (C == nullptr)
    return FAILURE;
  for (const __Kind &K : __PMSD)
    C->*K.F = __Clip((long)(C->*K.F) * F);
  for (int G = 1, E = __GEnd(); G < E; G++)
    __Set(&C->GenericRes, G, (long)C->GenericRes.GetIndexCount(G) * F);
  return SUCCESS;
}

// R may be one of the inputs, as in KCResLowerBound, because both values of a field or slot are
// read before R's is written.
static int __MinMax(kcres_t *R, const kcres_t *Res1, const kcres_t *Res2, bool Max)
{
  if (R == nullptr || Res1 == nullptr || Res2 == nullptr)
    return FAILURE;
  for (const __Kind &K : __PMSD)
    R->*K.F = Max ? __Max(Res1->*K.F, Res2->*K.F) : __Min(Res1->*K.F, Res2->*K.F);
  for (int G = 1, E = __GEnd(); G < E; G++) {
    int A = Res1->GenericRes.GetIndexCount(G), B = Res2->GenericRes.GetIndexCount(G);
    __Set(&R->GenericRes, G, Max ? __Max(A, B) : __Min(A, B));
  }
  return SUCCESS;
}

int KCResGetMin(kcres_t *R, const kcres_t *Res1, const kcres_t *Res2)
{
  return __MinMax(R, Res1, Res2, false);
}

int KCResGetMax(kcres_t *R, const kcres_t *Res1, const kcres_t *Res2)
{
  return __MinMax(R, Res1, Res2, true);
}

// Raises each amount of A to at least that of B, in place, and then has the vector's total worked
// out again.
int KCResLowerBound(kcres_t *A, const kcres_t *B)
{
  if (__MinMax(A, A, B, true) == FAILURE)
    return FAILURE;
  return A->GenericRes.RefreshTotal();
}

int KCResSumGRes(const ksnl_t *GRes1, int TC1, const ksnl_t *GRes2, int TC2, ksnl_t *DGRes)
{
  if (GRes1 == nullptr || GRes2 == nullptr || DGRes == nullptr)
    return FAILURE;
  // DGRes may be one of the inputs: sum into a fresh vector first.
  ksnl_t Sum;
  for (int G = 1, E = __GEnd(); G < E; G++)
    Sum.SetCount(G, __Clip((long)TC1 * GRes1->GetIndexCount(G) +
                           (long)TC2 * GRes2->GetIndexCount(G)));
  return DGRes->Copy(Sum);
}

// Adds TC times the defaults: with Procs 1, a default of 2 and TC 3, Procs becomes 7. A count of
// zero or less is refused and leaves Res as it was.
int KCResAddDefTimesTC(kcres_t *Res, const kcres_t *Def, int TC)
{
  if (Res == nullptr || Def == nullptr || TC <= 0)
    return FAILURE;
  for (const __Kind &K : __PMSD)
    Res->*K.F = __Clip((long)(Res->*K.F) + (long)TC * (Def->*K.F));
  for (int G = 1, E = __GEnd(); G < E; G++)
    __Set(&Res->GenericRes, G,
          (long)Res->GenericRes.GetIndexCount(G) + (long)TC * Def->GenericRes.GetIndexCount(G));
  return SUCCESS;
}

// Recasts TC tasks of several processors as more tasks of one processor and shares out the rest.
// Two tasks of 4 processors and 1000 MB become 8 tasks of 1 processor and 2 * 1000 / 8 = 250 MB.
// The divisions drop the remainder.
int KCResNormalize(kcres_t *R, int *TC)
{
  if (R == nullptr || TC == nullptr)
    return FAILURE;
  if (R->Procs <= 1)
    return SUCCESS;
  long T = *TC;
  long Total = (long)R->Procs * T;
  // Tested before anything is written, so on FAILURE both R and *TC keep their values. A task
  // count of zero or less ends here too.
  if (Total <= 0 || Total > INT_MAX)
    return FAILURE;
  R->Procs = 1;
  R->Mem = (int)(T * R->Mem / Total);
  R->Swap = (int)(T * R->Swap / Total);
  R->Disk = (int)(T * R->Disk / Total);
  for (int G = 1, E = __GEnd(); G < E; G++) {
    int C = R->GenericRes.GetIndexCount(G);
    if (C > 0)
      R->GenericRes.SetCount(G, (int)(T * C / Total));
  }
  *TC = (int)Total;
  return SUCCESS;
}

// Amount of one base kind that Cnt tasks of Req take from Cfg.
static long __Take(int Cfg, int Req, int Cnt)
{
  // A request for all takes the full configured amount whatever Cnt is, even 0.
  if (Req == -1)
    return Cfg;
  // Four tasks of 3 want 12; with 8 configured the result is 8.
  long Want = (long)Cnt * Req;
  return (Want < Cfg) ? Want : Cfg;
}

int KCResAddSpec(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce,
                 const kbitmap_t *Spec)
{
  if (R == nullptr || Cfg == nullptr || Req == nullptr)
    return FAILURE;
  // A null Spec selects all kinds; otherwise only those whose bit is set are added.
  for (const __Kind *K : __PMDS)
    if (Spec == nullptr || bmisset(Spec, K->Bit))
      R->*K->F = __Clip(R->*K->F + __Take(Cfg->*K->F, Req->*K->F, Cnt));
  // The cap covers all four base kinds, also those that Spec left out of the addition.
  if (Enforce == TRUE)
    for (const __Kind *K : __PMDS)
      R->*K->F = __Min(R->*K->F, Cfg->*K->F);
  if (Spec == nullptr || bmisset(Spec, krGRes)) {
    for (int G = 1, E = __GEnd(); G < E; G++) {
      long Want = (long)Cnt * Req->GenericRes.GetIndexCount(G);
      // The amount added is held to the configured count with or without Enforce.
      long Add = (Want < Cfg->GenericRes.GetIndexCount(G)) ? Want : Cfg->GenericRes.GetIndexCount(G);
      if (Add != 0)
        R->GenericRes.SetCount(G, __Clip(R->GenericRes.GetIndexCount(G) + Add));
    }
  }
  return SUCCESS;
}

int KCResAdd(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce)
{
  return KCResAddSpec(R, Cfg, Req, Cnt, Enforce, nullptr);
}

int KCResRemoveSpec(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt,
                    kbool_t Enforce, const kbitmap_t *Spec)
{
  if (R == nullptr || Cfg == nullptr || Req == nullptr)
    return FAILURE;
  // Needed because __Take ignores Cnt for a request of -1: without this return, removing zero
  // tasks would take away the whole node.
  if (Cnt == 0)
    return SUCCESS;
  for (const __Kind *K : __PMDS)
    if (Spec == nullptr || bmisset(Spec, K->Bit))
      R->*K->F = __Clip(R->*K->F - __Take(Cfg->*K->F, Req->*K->F, Cnt));
  // Stops a base kind at zero when more is removed than was there; without Enforce the deficit
  // stays visible as a negative amount.
  if (Enforce == TRUE)
    for (const __Kind *K : __PMDS)
      R->*K->F = __Max(R->*K->F, 0);
  if (Spec == nullptr || bmisset(Spec, krGRes)) {
    for (int G = 1, E = __GEnd(); G < E; G++) {
      long Want = (long)Cnt * Req->GenericRes.GetIndexCount(G);
      if (Want <= 0)
        continue;
      long Sub = Want;
      // Only with Enforce is the amount held to the configured count; otherwise the full product
      // of count and request is removed.
      if (Enforce == TRUE && Cfg->GenericRes.GetIndexCount(G) < Sub)
        Sub = Cfg->GenericRes.GetIndexCount(G);
      R->GenericRes.SetCount(G, __Clip(R->GenericRes.GetIndexCount(G) - Sub));
    }
  }
  return SUCCESS;
}

int KCResRemove(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce)
{
  return KCResRemoveSpec(R, Cfg, Req, Cnt, Enforce, nullptr);
}

// -- text

static void __Append(std::string *S, const char *Sep, const char *Item)
{
  if (!S->empty())
    S->append(Sep);
  S->append(Item);
}

// Builds the text for both KCResToString forms. Kinds with a zero amount are left out, and a
// vector with nothing to show yields "[NONE]" rather than an empty string.
static std::string __ToText(const kcres_t *R, long WallTime, KFormatModeEnum Mode)
{
  std::string S;
  bool AVP = (Mode == kfmAVP);
  const char *Sep = AVP ? ";" : "  ";
  char Item[KMAX_NAME + 64];
  for (const __Kind &K : __PMSD) {
    long V = R->*K.F;
    if (V == 0)
      continue;
    // Every negative amount is shown as "[ALL]", not just -1.
    if (V < 0) {
      snprintf(Item, sizeof(Item), AVP ? "%s=%s" : "%s: %s", K.Label, "[ALL]");
    } else {
      // Turns an amount summed over time into an average: 7200 processor-seconds over 3600 seconds
      // show as 2. A WallTime of zero or less skips the division.
      if (WallTime > 0)
        V /= WallTime;
      // Verbose output shows hundredths: an amount of 250 reads 2.50.
      if (Mode == kfmVerbose)
        snprintf(Item, sizeof(Item), "%s: %0.2f", K.Label, (double)V / 100.0);
      else if (AVP)
        snprintf(Item, sizeof(Item), "%s=%ld", K.Label, V);
      else if (K.F == &kcres_t::Procs)
        snprintf(Item, sizeof(Item), "%s: %ld", K.Label, V);
      else {
        char Size[KRSPEC_BUFSIZE];
        snprintf(Item, sizeof(Item), "%s: %s", K.Label, KULToRSpec(V, kvmMega, Size));
      }
    }
    __Append(&S, Sep, Item);
  }
  for (int G = 1, E = __GEnd(); G < E; G++) {
    int C = R->GenericRes.GetIndexCount(G);
    if (C == 0)
      continue;
    snprintf(Item, sizeof(Item), AVP ? "gres=%s:%d" : "%s: %d", KGRes.Name[G], C);
    __Append(&S, Sep, Item);
  }
  if (S.empty())
    S = "[NONE]";
  return S;
}

// Without Buf the result lies in one static buffer that the next such call overwrites, so copy it
// before calling again and do not share it between threads. A given Buf must have room for
// KMAX_LINE characters, where longer text is cut.
char *KCResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, char *Buf)
{
  static char Shared[65536];
  if (R == nullptr)
    return nullptr;
  char *Out = (Buf != nullptr) ? Buf : Shared;
  int Size = (Buf != nullptr) ? KMAX_LINE : (int)sizeof(Shared);
  KUStrCpy(Out, __ToText(R, WallTime, DisplayMode).c_str(), Size);
  return Out;
}

int KCResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, std::string *Buf)
{
  if (Buf == nullptr)
    return FAILURE;
  // Cleared before R is tested, so a failed call leaves an empty string and not the old text.
  Buf->clear();
  if (R == nullptr)
    return FAILURE;
  *Buf = __ToText(R, WallTime, DisplayMode);
  return SUCCESS;
}

// A decimal amount, "ALL" as -1. FAILURE for text that is no number or out of range.
static int __Amount(const char *Value, bool Size, int *Out)
{
  if (strcmp(Value, "ALL") == 0) {
    *Out = -1;
    return SUCCESS;
  }
  long V = 0;
  if (Size) {
    V = KURSpecToL(Value, kvmMega, kvmMega);
  } else {
    char *End = nullptr;
    errno = 0;
    V = strtol(Value, &End, 10);
    if (errno == ERANGE)
      return FAILURE;
  }
  // Tested while the value is still a long; after the cast an oversized amount would look like an
  // ordinary one.
  if (V > INT_MAX || V < INT_MIN)
    return FAILURE;
  *Out = (int)V;
  return SUCCESS;
}

// Reads text such as "PROCS=4;gres=x:2" into R: 4 processors and 2 in the slot of x. R is cleared
// first, so on FAILURE it holds only the items before the bad one.
int KCResFromString(kcres_t *R, const char *Resources)
{
  if (R == nullptr || Resources == nullptr)
    return FAILURE;
  KCResClear(R);
  // The order decides matches, as a word is found anywhere in the item. With "gres" first, a
  // resource whose name contains "mem" is not read as memory. With "PROC" before "procs",
  // "PROCS=4" would leave "=4" as its value and read as 0.
  static const char *const Words[] = {"gres", "procs", "PROC", "MEM", "DISK", "SWAP"};
  // strtok_r writes into the text it splits, so it works on a copy.
  std::string Text(Resources);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Text.data(), ",+;", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",+;", &Save)) {
    const char *Hit = nullptr;
    int W = 0;
    for (; W < 6; W++)
      if ((Hit = strcasestr(Tok, Words[W])) != nullptr)
        break;
    // Items without a known word are skipped, not refused.
    if (Hit == nullptr)
      continue;
    // The value starts one past the word (its separator); a bare keyword has an empty value.
    const char *Value = Hit + strlen(Words[W]);
    if (*Value != '\0')
      Value++;
    int Amount = 0;
    switch (W) {
    case 0: {
      std::string Name(Value);
      // A name without a colon asks for one.
      long Count = 1;
      size_t Colon = Name.find(':');
      if (Colon != std::string::npos) {
        char *End = nullptr;
        errno = 0;
        Count = strtol(Name.c_str() + Colon + 1, &End, 10);
        if (errno == ERANGE || Count > INT_MAX || Count < INT_MIN)
          return FAILURE;
        Name.resize(Colon);
      }
      // kAdd asks for a name not yet known to be added, so reading text can extend the shared name
      // table.
      int G = KUMAGetIndex(keGRes, Name.c_str(), kAdd);
      if (G <= 0)
        return FAILURE;
      // Repeated names add up: "gres=x:1,gres=x:2" gives 3.
      R->GenericRes.SetCount(G, __Clip((long)R->GenericRes.GetIndexCount(G) + Count));
    } break;
    case 1:
    case 2:
      // This is how KCResToString writes a negative processor count, so its text reads back as -1.
      if (W == 1 && strcmp(Value, "[ALL]") == 0)
        Amount = -1;
      else if (__Amount(Value, false, &Amount) == FAILURE)
        return FAILURE;
      R->Procs = Amount;
      break;
    default:
      if (__Amount(Value, true, &Amount) == FAILURE)
        return FAILURE;
      (W == 3 ? R->Mem : W == 4 ? R->Disk : R->Swap) = Amount;
      break;
    }
  }
  return SUCCESS;
}

// Shows use against total, as in "Procs: 6/8 (75.00%)". The result is a static buffer, cut at its
// size and overwritten by the next call; null input gives an empty string.
char *KCResRatioToString(const kcres_t *DRes, const kcres_t *BRes, const kcres_t *CRes, int RC)
{
  static char Shared[1024];
  Shared[0] = '\0';
  if (DRes == nullptr || BRes == nullptr || CRes == nullptr)
    return Shared;
  std::string S;
  char Item[KMAX_NAME + 96];
  for (const __Kind &K : __PMSD) {
    long Used = BRes->*K.F;
    long Total = CRes->*K.F;
    // With no configured total, the per-task request times RC stands in: 2 for each of 4 tasks
    // gives 8. A request of -1 has no such product, so the used amount becomes the total and the
    // ratio is 100%.
    if (Total <= 0) {
      if (DRes->*K.F == -1)
        Total = (Used == -1) ? 1 : Used;
      else
        Total = (long)(DRes->*K.F) * RC;
    }
    if (Used == -1)
      Used = Total;
    // Keeps the percentage from dividing by zero.
    if (Total <= 0)
      continue;
    snprintf(Item, sizeof(Item), "%s: %ld/%ld (%.2f%c)", K.RLabel, Used, Total,
             (double)Used * 100.0 / (double)Total, '%');
    __Append(&S, "  ", Item);
  }
  if (!DRes->GenericRes.IsEmpty()) {
    for (int G = 1, E = __GEnd(); G < E; G++) {
      int B = BRes->GenericRes.GetIndexCount(G), C = CRes->GenericRes.GetIndexCount(G);
      // A slot with no configured count would divide by zero, and an unused one is not shown.
      if (B == 0 || C == 0)
        continue;
      snprintf(Item, sizeof(Item), "gres:%s: %d/%d (%.2f%c)", KGRes.Name[G], B, C,
               (double)B * 100.0 / (double)C, '%');
      __Append(&S, "  ", Item);
    }
  }
  if (S.empty())
    S = "[NONE]";
  KUStrCpy(Shared, S.c_str(), sizeof(Shared));
  return Shared;
}

// The configured slots decide what is listed, so one with nothing in R still appears as 0.
int KCResToStringShowZero(const kcres_t *R, const kcres_t *ConfigR, std::string *ResStr)
{
  if (R == nullptr || ConfigR == nullptr || ResStr == nullptr)
    return FAILURE;
  char Item[KMAX_NAME + 32];
  // ResStr is appended to and may already hold the caller's text, so a flag, not an empty string,
  // tells whether a separator is due.
  bool First = true;
  for (int G = 1, E = __GEnd(); G < E; G++) {
    if (ConfigR->GenericRes.GetIndexCount(G) == 0)
      continue;
    snprintf(Item, sizeof(Item), "%s%s: %d", First ? "" : "  ", KGRes.Name[G],
             R->GenericRes.GetIndexCount(G));
    ResStr->append(Item);
    First = false;
  }
  return SUCCESS;
}
