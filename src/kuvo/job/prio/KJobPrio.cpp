// Job start priority and its breakdown (include/KJobPrio.h).
//
// Factors of weight 0 are left unread (0) unless a breakdown or their trace line shows them; a
// list scored as a whole resolves its partition weights once under KJobPrioWeightsScope.
#include "KJobPrio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "KJobAttrText.h"
#include "KJobEstimate.h"
#include "KJobPE.h"
#include "KLog.h"
#include "KMessages.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUPrio.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJOBPRIO_CRED_UNSET 9797979797L // a credential priority that was never set
#define KJOBPRIO_MAX 1000000000.0       // highest computed priority; absolute system priorities lie above
#define KJOBPRIO_REL_BASE 2000000000L   // a system priority above KJOBPRIO_MAX encodes this plus an offset

// Working values of one call.
struct kjobprio_calc_t {
  long CWeight[kpcLAST] = {};
  long CCap[kpcLAST] = {};
  long SWeight[kpsLAST] = {};
  long SCap[kpsLAST] = {};
  double CFactor[kpcLAST] = {};
  double SFactor[kpsLAST] = {};
  double CP[kpcLAST] = {};  // share of each component in the absolute priority, percent
  double Prio = 0;          // weighted sum
  double APrio = 0;         // sum of the absolute weighted components
  bool All = true;          // every factor is wanted (a breakdown or trace lines show them);
                            // false: an unweighted factor may be left 0
  int Log = 0;              // the log threshold, read once when the calculation starts
};

// The trace lines of one calculation: judged first by the threshold read at its start (Log),
// so that a job scored with the trace off asks the log nothing more; a change of the level
// reaches the next calculation. A line that passes is judged by the log as usual.
#define __KJOBPRIO_ON(Log, Verbosity, Facility) ((Log) >= (Verbosity) && KLOGON(Verbosity, Facility))
#define __KJOBPRIO_LOG(Log, Verbosity, ...)                                                   \
  do {                                                                                       \
    if ((Log) >= (Verbosity))                                                                \
      KLOG(Verbosity, __VA_ARGS__);                                                          \
  } while (0)

// Whether subfactor S must be read: it is weighted or every factor is wanted. An unweighted
// one adds nothing to the priority.
static bool __KJobPrioWants(const kjobprio_calc_t *C, int S)
{
  return C->All || C->SWeight[S] != 0;
}

// Totals of the breakdown being produced: reset by its header, added to by each row, read by
// its footer. Main thread only.
static double KJobPrioTotalPriority = 0;
static double KJobPrioTotalCFactor[kpcLAST] = {};
static double KJobPrioTotalSFactor[kpsLAST] = {};
static int KJobPrioSDisplay[kpsLAST] = {};

// Text columns, in display order.
static const int __KJobPrioColumn[] = {kpcCred, kpcFS, kpcAttr, kpcServ, kpcTarg, kpcRes,
                                       kpcUsage};

// Five-character labels of the text header, by subcomponent.
static const char *const __KJobPrioLabel[kpsLAST] = {
    "",      "QTime", "XFctr", "DLine", "SPVio", "UPrio", "Start", "Bypas", "QTime", "XFctr",
    " User", "Group", "Accnt", "  QOS", "Class", " User", "Group", "Accnt", "  QOS", "Class",
    "GUser", " GGrp", "GAcct", "  WCA", "  JPU", " JRPU", "  PPU", " PSPU", " Attr", " GRes",
    "  JID", " Name", "State", " Node", " Proc", "  Mem", " Swap", " Disk", "   PS", "   PE",
    "WTime", "Cons ", "Rem  ", "PerC ", "ExeT "};

// Component labels of the header cells, by component.
static const char *const __KJobPrioCLabel[kpcLAST] = {"",     "  Serv", "  Targ", "  Cred",
                                                      "  Attr", "    FS", "   Res", "    Us"};

// V bounded to -Cap..Cap when Cap is 1 or more; a smaller cap bounds nothing.
static double __KJobPrioClamp(double V, long Cap)
{
  if (Cap >= 1) {
    V = std::min(V, static_cast<double>(Cap));
    V = std::max(V, -static_cast<double>(Cap));
  }
  return V;
}

// "%3.1f" of V, as the cells show it (cut to five characters by the caller's "%5.5s").
static std::string __KJobPrioNum(double V)
{
  std::string S;
  KStringAppendF(S, "%3.1f", V);
  return S;
}

// The number strtod reads from Text; 0 when it reads none, or nothing finite ("inf", "nan",
// an overflow), so a job name can never make the priority infinite or undefined.
static double __KJobPrioReadNumber(const char *Text)
{
  if (Text == nullptr)
    return 0;
  char *End = nullptr;
  const double V = strtod(Text, &End);
  if (End == Text || !std::isfinite(V))
    return 0;
  return V;
}

// The weights resolved for one pair of settings, kept while a KJobPrioWeightsScope lives.
struct __kjobprio_kept_t {
  const kfsc_t *F = nullptr, *GF = nullptr; // the settings resolved; null = nothing kept
  kjobprio_calc_t C;                        // the working values right after the resolution
  long MinWCLimit = 0;
};
static int __KJobPrioScopes = 0; // scopes alive
static __kjobprio_kept_t __KJobPrioKept;

KJobPrioWeightsScope::KJobPrioWeightsScope()
{
  if (__KJobPrioScopes++ == 0)
    __KJobPrioKept.F = __KJobPrioKept.GF = nullptr;
}

KJobPrioWeightsScope::~KJobPrioWeightsScope()
{
  if (--__KJobPrioScopes == 0)
    __KJobPrioKept.F = __KJobPrioKept.GF = nullptr;
}

static void __KJobPrioResolve(kjobprio_calc_t *C, const kfsc_t *F, const kfsc_t *GF,
                              long *MinWCLimit, bool Trace);
static void __KJobPrioCredWeights(kjobprio_calc_t *C, const kjob_t *J);

// Resolves the weights and caps of F, each unset one from GF, plus what the job's QoS and
// credentials add (J may be null). Inside a weights scope the resolution of F and GF is done
// once and copied; with the trace lines on it is done every time, so they all come out.
// The working values start from the resolution (returned, so the kept one is copied once
// into the caller's values instead of over a cleared set).
static kjobprio_calc_t __KJobPrioWeights(const kfsc_t *F, const kfsc_t *GF, const kjob_t *J,
                                         long *MinWCLimit, int Log)
{
  // The log's guard is asked once per table, not twice per entry (this runs for every queued
  // job of every iteration); the lines come out as before, two per entry in entry order.
  const bool Trace = __KJOBPRIO_ON(Log, 6, fSCHED);
  kjobprio_calc_t Out = [&] {
    if (__KJobPrioScopes > 0 && !Trace) {
      __kjobprio_kept_t &K = __KJobPrioKept;
      if (K.F != F || K.GF != GF) {
        K.C = kjobprio_calc_t{};
        __KJobPrioResolve(&K.C, F, GF, &K.MinWCLimit, false);
        K.F = F;
        K.GF = GF;
      }
      *MinWCLimit = K.MinWCLimit;
      return K.C;
    }
    kjobprio_calc_t R;
    __KJobPrioResolve(&R, F, GF, MinWCLimit, Trace);
    return R;
  }();
  if (J != nullptr)
    __KJobPrioCredWeights(&Out, J);
  Out.Log = Log;
  return Out;
}

// What the job's QoS and credentials add to the weights.
static void __KJobPrioCredWeights(kjobprio_calc_t *C, const kjob_t *J)
{
  const kcred_t &Cr = J->Credential;
  if (Cr.Q != nullptr) {
    C->SWeight[kpsSQT] += Cr.Q->QTSWeight;
    C->SWeight[kpsSXF] += Cr.Q->XFSWeight;
    C->SWeight[kpsRProc] += Cr.Q->SProcWeight;
  }
  if (Cr.A != nullptr)
    C->CWeight[kpcFS] += Cr.A->FSCWeight;
  if (Cr.G != nullptr)
    C->CWeight[kpcFS] += Cr.G->FSCWeight;
  if (Cr.Q != nullptr)
    C->CWeight[kpcFS] += Cr.Q->FSCWeight;
  if (Cr.G != nullptr && Cr.G->ClassSWeight > 0)
    C->SWeight[kpsCC] = Cr.G->ClassSWeight;
}

// The weights and caps of F, each unset one from GF, into a fresh C; the trace lines when
// Trace.
static void __KJobPrioResolve(kjobprio_calc_t *C, const kfsc_t *F, const kfsc_t *GF,
                              long *MinWCLimit, bool Trace)
{
  for (int I = kpcServ; I < kpcLAST; I++) {
    C->CWeight[I] = (F->PCW[I] != KPRIO_WEIGHT_UNSET) ? F->PCW[I] : GF->PCW[I];
    C->CCap[I] = (F->PCC[I] >= 1) ? F->PCC[I] : GF->PCC[I];
  }
  for (int I = kpcServ; Trace && I < kpcLAST; I++) {
    KLOG(6, fSCHED, klTRACE3, "CWeight[%d] = %ld (F->PCW[]=%ld : GF->PCW[]=%ld)\n", I,
         C->CWeight[I], F->PCW[I], GF->PCW[I]);
    KLOG(6, fSCHED, klTRACE3, "CCap[%d]    = %ld (F->PCC[]=%ld : GF->PCC[]=%ld)\n", I,
         C->CCap[I], F->PCC[I], GF->PCC[I]);
  }
  for (int S = kpsNONE; S < kpsLAST; S++) {
    C->SWeight[S] = (F->PSW[S] != KPRIO_WEIGHT_UNSET) ? F->PSW[S] : GF->PSW[S];
    C->SCap[S] = (F->PSC[S] >= 1) ? F->PSC[S] : GF->PSC[S];
  }
  for (int S = kpsNONE; Trace && S < kpsLAST; S++) {
    KLOG(6, fSCHED, klTRACE3, "SWeight[%d] = %ld (F->PSW[]=%ld : GF->PSW[]=%ld)\n", S,
         C->SWeight[S], F->PSW[S], GF->PSW[S]);
    KLOG(6, fSCHED, klTRACE3, "SCap[%d]    = %ld (F->PSC[]=%ld : GF->PSC[]=%ld)\n", S,
         C->SCap[S], F->PSC[S], GF->PSC[S]);
  }
  // The credential weights count only for the kinds the site configured.
  for (int S = kpsCU; S <= kpsFC; S++) {
    if (!bmisset(&GF->PSCIsActive, S))
      C->SWeight[S] = 0;
  }
  const long MinWC = (F->XFMinWCLimit == -1) ? GF->XFMinWCLimit : F->XFMinWCLimit;
  *MinWCLimit = std::max(MinWC, 0L);
}

// Adds subfactor S, clamped, to component Comp: CFactor += SWeight x SFactor.
static void __KJobPrioAdd(kjobprio_calc_t *C, int Comp, int S, double V)
{
  C->SFactor[S] = __KJobPrioClamp(V, C->SCap[S]);
  C->CFactor[Comp] += static_cast<double>(C->SWeight[S]) * C->SFactor[S];
}

// -- components

template <typename T>
static const kfs_t *__KJobPrioFSOf(const T *O)
{
  return (O != nullptr) ? &O->F : nullptr;
}

// The fairshare records of J's credentials and of the default credentials, in the subfactor
// order user, group, account, QoS, class.
static void __KJobPrioCredFS(const kjob_t *J, const kfs_t *Own[5], const kfs_t *Def[5])
{
  const kcred_t &Cr = J->Credential;
  const kfs_t *O[] = {__KJobPrioFSOf(Cr.U), __KJobPrioFSOf(Cr.G), __KJobPrioFSOf(Cr.A),
                      __KJobPrioFSOf(Cr.Q), __KJobPrioFSOf(Cr.C)};
  const kfs_t *D[] = {__KJobPrioFSOf(KSched.DefaultU), __KJobPrioFSOf(KSched.DefaultG),
                      __KJobPrioFSOf(KSched.DefaultA), __KJobPrioFSOf(KSched.DefaultQ),
                      __KJobPrioFSOf(KSched.DefaultC)};
  for (int I = 0; I < 5; I++) {
    Own[I] = O[I];
    Def[I] = D[I];
  }
}

// True when no subfactor S of First..Last needs reading: none is weighted and not every
// factor is wanted. Such a subfactor adds 0 x (a finite value) = 0 to its component, which
// leaves the sum exactly as it was, so its value need not be looked up at all.
static bool __KJobPrioNoneWanted(const kjobprio_calc_t *C, int First, int Last)
{
  for (int S = First; S <= Last; S++) {
    if (__KJobPrioWants(C, S))
      return false;
  }
  return true;
}

static void __KJobPrioCred(kjobprio_calc_t *C, const kjob_t *J)
{
  // Unweighted credential priorities (the kinds not configured) leave the component 0:
  // the credential records are not read.
  if (__KJobPrioNoneWanted(C, kpsCU, kpsCC))
    return;
  const kfs_t *Own[5], *Def[5];
  __KJobPrioCredFS(J, Own, Def);
  for (int I = 0; I < 5; I++) {
    if (!__KJobPrioWants(C, kpsCU + I))
      continue;
    double V = 0;
    if (Own[I] != nullptr && Own[I]->CredPriority != KJOBPRIO_CRED_UNSET)
      V = static_cast<double>(Own[I]->CredPriority);
    else if (Def[I] != nullptr && Def[I]->CredPriority != KJOBPRIO_CRED_UNSET)
      V = static_cast<double>(Def[I]->CredPriority);
    __KJobPrioAdd(C, kpcCred, kpsCU + I, V);
  }
}

// The fairshare record of J's tree node in partition slot PIndex; null when it has none.
static const kfs_t *__KJobPrioTreeFS(const kjob_t *J, int PIndex)
{
  if (J->FairShareTree == nullptr || PIndex < 0 || PIndex >= KMAX_PAR)
    return nullptr;
  const kxml_t *N = J->FairShareTree[PIndex];
  if (N == nullptr || N->TData == nullptr)
    return nullptr;
  return N->TData->F;
}

// The first partition slot, ascending, whose tree node of J carries a fairshare record and
// whose bit is set in List; its record, or null when there is none.
static const kfs_t *__KJobPrioAnyTreeFS(const kjob_t *J, const kbitmap_t *List)
{
  for (int I = 0; I < KMAX_PAR; I++) {
    const kfs_t *TF = __KJobPrioTreeFS(J, I);
    if (TF != nullptr && bmisset(List, I))
      return TF;
  }
  return nullptr;
}

// Usage of credential record CFS for J, or the tree priority that stands in for it; *FromTree
// says which.
static double __KJobPrioFSUsage(const kjob_t *J, const kpar_t *P, const kfs_t *CFS,
                                bool *FromTree)
{
  *FromTree = true;
  const double OwnUsage = CFS->FSUsage[0] + CFS->FSFactor;
  if (P != nullptr && P->FSC.ShareTree != nullptr && P->Index != 0 &&
      J->FairShareTree != nullptr) {
    if (const kfs_t *TF = __KJobPrioTreeFS(J, P->Index); TF != nullptr)
      return TF->FSTreeFactor;
    if (KSched.UseAnyPartitionPrio == TRUE) {
      const kbitmap_t *List = bmisclear(&J->CurrentPAL) ? &J->PAL : &J->SpecPAL;
      if (const kfs_t *TF = __KJobPrioAnyTreeFS(J, List); TF != nullptr)
        return TF->FSTreeFactor;
    }
    *FromTree = false;
    return OwnUsage;
  }
  if (KPar[0].FSC.ShareTree != nullptr && J->FairShareTree != nullptr &&
      J->FairShareTree[0] != nullptr) {
    // The job sits in the global tree: its tree priority, 0 when its node has no record.
    const kfs_t *TF = __KJobPrioTreeFS(J, 0);
    return (TF != nullptr) ? TF->FSTreeFactor : 0;
  }
  if (J->FairShareTree != nullptr && KSched.UseAnyPartitionPrio == TRUE) {
    const kbitmap_t *List = bmisset(&J->CurrentPAL, KMAX_PAR) ? &J->PAL : &J->SpecPAL;
    if (const kfs_t *TF = __KJobPrioAnyTreeFS(J, List); TF != nullptr)
      return TF->FSTreeFactor;
  }
  *FromTree = false;
  return OwnUsage;
}

static void __KJobPrioFS(kjobprio_calc_t *C, kjob_t *J, const kpar_t *P, const kfsc_t *GF)
{
  // Tested before cleared: nearly every job has neither flag, and a write would dirty its
  // record for nothing.
  if (bmisset(&J->SpecFlags, kjfFSViolation) == TRUE)
    bmunset(&J->SpecFlags, kjfFSViolation);
  if (bmisset(&J->Flags, kjfFSViolation) == TRUE)
    bmunset(&J->Flags, kjfFSViolation);
  const kfs_t *GFS = &KPar[0].F;
  const double GTotal = GFS->FSUsage[0] + GFS->FSFactor;
  if (GF->FSPolicy == kfspNONE || !(GTotal > 0))
    return;

  const kfs_t *Own[5], *Def[5];
  __KJobPrioCredFS(J, Own, Def);

  // Credential fairshare: distance of the credential's share of the usage from its target.
  for (int I = 0; I < 5; I++) {
    const int S = kpsFU + I;
    const kfs_t *CFS = Own[I];
    if (CFS == nullptr)
      continue;
    bool FromTree = false;
    const double U = __KJobPrioFSUsage(J, P, CFS, &FromTree);
    double V = FromTree ? U : 0;
    // A tree priority is already the credential's standing: no target applies to it.
    if (!FromTree) {
      double Target = 0;
      KFSTargetEnum Mode = kfstNONE;
      if (CFS->FSTarget > 0) {
        Target = CFS->FSTarget;
        Mode = CFS->FSTargetMode;
      } else if (Def[I] != nullptr && Def[I]->FSTarget > 0) {
        Target = Def[I]->FSTarget;
        Mode = Def[I]->FSTargetMode;
      }
      if (Target > 0) {
        const double Pct = U / GTotal * 100.0;
        V = (KSched.FSRelativeUsage == TRUE) ? 1.0 - Pct / Target : Target - Pct;
        switch (Mode) {
        case kfstFloor:
          V = std::max(V, 0.0);
          break;
        case kfstCeiling:
          V = std::min(V, 0.0);
          break;
        case kfstCapRel:
        case kfstCapAbs:
          if (!GF->EnableCapPriority)
            V = 0;
          break;
        default:
          break;
        }
        if (V < 0) {
          bmset(&J->SpecFlags, kjfFSViolation);
          bmset(&J->Flags, kjfFSViolation);
        }
      }
    }
    __KJobPrioAdd(C, kpcFS, S, V);
  }

  // Global fairshare of user, group and account.
  for (int I = 0; I < 3; I++) {
    const int S = kpsGFU + I;
    const kfs_t *CFS = Own[I];
    if (CFS == nullptr)
      continue;
    double Target = 0;
    if (CFS->GFSTarget > 0)
      Target = CFS->GFSTarget;
    else if (Def[I] != nullptr && Def[I]->GFSTarget > 0)
      Target = Def[I]->GFSTarget;
    double V = 0;
    if (Target > 0 && GFS->GFSUsage > 0)
      V = Target - CFS->GFSUsage / GFS->GFSUsage * 100.0;
    __KJobPrioAdd(C, kpcFS, S, V);
  }

  // What the job's user has and runs.
  const kcred_t &Cr = J->Credential;
  if (Cr.U == nullptr)
    return;
  const kust_t &St = Cr.U->Stat;
  const kpu_t &AP = Cr.U->L.ActivePolicy;
  const double Jobs = static_cast<double>(AP.Usage[kptMaxJob][0]);
  const long JobLimit = AP.HLimit[kptMaxJob][0];
  __KJobPrioAdd(C, kpcFS, kpsFUWCA, (St.PSRequest > 0) ? St.PSRun / St.PSRequest : 0);
  __KJobPrioAdd(C, kpcFS, kpsFJPU, Jobs);
  __KJobPrioAdd(C, kpcFS, kpsFJRPU, (JobLimit >= 1) ? static_cast<double>(JobLimit) - Jobs : Jobs);
  __KJobPrioAdd(C, kpcFS, kpsFPPU, static_cast<double>(AP.Usage[kptMaxProc][0]));
  __KJobPrioAdd(C, kpcFS, kpsFPSPU, static_cast<double>(AP.Usage[kptMaxPS][0]));
}

static void __KJobPrioAttr(kjobprio_calc_t *C, const kjob_t *J)
{
  // The factor lookups write trace lines of their own.
  const bool All = C->All || __KJOBPRIO_ON(C->Log, 7, fSCHED) || __KJOBPRIO_ON(C->Log, 8, fSTRUCT);
  // Unweighted, the factors add exactly 0 (each is finite) and no trace line is due.
  if (!All && __KJobPrioNoneWanted(C, kpsAAttr, kpsAState))
    return;
  auto Wants = [&](int S) { return All || C->SWeight[S] != 0; };
  long GAttr = 0, GRes = 0, State = 0;
  if (Wants(kpsAAttr))
    KJPrioFGetPrio(KSched.JPrioF, J, kjpatGAttr, &GAttr);
  if (Wants(kpsAGRes))
    KJPrioFGetPrio(KSched.JPrioF, J, kjpatGRes, &GRes);
  if (Wants(kpsAState))
    KJPrioFGetPrio(KSched.JPrioF, J, kjpatState, &State);

  double NameNum = 0;
  if (J->AName != nullptr && Wants(kpsAJobName)) {
    const char *D = J->AName;
    while (*D != '\0' && !isdigit(static_cast<unsigned char>(*D)))
      D++;
    if (*D != '\0')
      NameNum = __KJobPrioReadNumber(D);
  }
  const double V[] = {static_cast<double>(GAttr), static_cast<double>(GRes),
                      Wants(kpsAJobID) ? __KJobPrioReadNumber(J->Name) : 0, NameNum,
                      static_cast<double>(State)};
  for (int S = kpsAAttr; S <= kpsAState; S++) {
    C->SFactor[S] = __KJobPrioClamp(V[S - kpsAAttr], C->SCap[S]);
    __KJOBPRIO_LOG(C->Log, 7, fSCHED, klTRACE3, "SFactor[%d] = %f\n", S, C->SFactor[S]);
    if (C->SWeight[S] != 0)
      C->CFactor[kpcAttr] += static_cast<double>(C->SWeight[S]) * C->SFactor[S];
  }
}

static void __KJobPrioServ(kjobprio_calc_t *C, const kjob_t *J, long EffQDate, double XFactor)
{
  const long Now = KSched.Time;
  double Deadline = 0;
  if (J->CMaxDate >= 1 && J->CMaxDate < KJOBPRIO_NO_DEADLINE) {
    const long Left = std::max(static_cast<long>(J->CMaxDate) - Now, 0L);
    Deadline = 1.0 / (static_cast<double>(Left) + 1.0);
  }
  const double V[] = {static_cast<double>((Now - EffQDate) / 60),
                      XFactor,
                      Deadline,
                      bmisset(&J->Flags, kjfSPViolation) ? 1.0 : 0.0,
                      static_cast<double>(J->UPriority),
                      static_cast<double>(J->StartCount),
                      static_cast<double>(J->BypassCount)};
  for (int S = kpsSQT; S <= kpsSBP; S++)
    __KJobPrioAdd(C, kpcServ, S, V[S - kpsSQT]);
  __KJOBPRIO_LOG(C->Log, 7, fSCHED, klTRACE3, "CFactor = %f\n", C->CFactor[kpcServ]);
}

static void __KJobPrioTarg(kjobprio_calc_t *C, const kjob_t *J, double XFactor)
{
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr)
    return;
  // Both factors are positive: a cap bounds them from above only.
  if (Q->QTTarget > 0) {
    const double R = static_cast<double>(J->EffQueueDuration) / static_cast<double>(Q->QTTarget);
    C->SFactor[kpsTQT] = pow(1000.0, std::min(R, 1.0));
    if (C->SCap[kpsTQT] >= 1)
      C->SFactor[kpsTQT] = std::min(C->SFactor[kpsTQT], static_cast<double>(C->SCap[kpsTQT]));
  }
  if (Q->XFTarget > 0) {
    C->SFactor[kpsTXF] = pow(std::max(Q->XFTarget - XFactor, 0.0001), -2.0);
    if (C->SCap[kpsTXF] >= 1)
      C->SFactor[kpsTXF] = std::min(C->SFactor[kpsTXF], static_cast<double>(C->SCap[kpsTXF]));
  }
  C->CFactor[kpcTarg] = C->SFactor[kpsTQT] * static_cast<double>(C->SWeight[kpsTQT]) +
                        C->SFactor[kpsTXF] * static_cast<double>(C->SWeight[kpsTXF]);
}

// Adds the distance from target T of value V in the target's mode.
static double __KJobPrioTargetDist(KFSTargetEnum Mode, double V, double T)
{
  if (Mode == kfstFloor)
    return std::min(V - T, 0.0);
  if (Mode == kfstCeiling)
    return std::min(T - V, 0.0);
  return -std::fabs(T - V);
}

static void __KJobPrioRes(kjobprio_calc_t *C, const kjob_t *J, const kpar_t *P)
{
  // The sums below are finite, so unweighted ones add exactly 0: with none weighted the
  // requirements are not walked. The processor equivalent, looked up for its trace line
  // at level 5 even when unweighted, is then taken as it comes.
  if (__KJobPrioNoneWanted(C, kpsRNode, kpsRWallTime) && !__KJOBPRIO_ON(C->Log, 5, fSCHED))
    return;
  const kpar_t *G = &KPar[0];
  const kpar_t *PT = (P != nullptr && P->PriorityTargetProcCount != 0) ? P : G;
  const kpar_t *DT = (P != nullptr && P->PriorityTargetDuration != 0) ? P : G;
  const double ProcTarget = PT->PriorityTargetProcCount;
  const double WCTarget = static_cast<double>(DT->PriorityTargetDuration);

  double V[kpsRWallTime - kpsRNode + 1] = {};
  double &Node = V[0], &Proc = V[1], &Mem = V[2], &Swap = V[3], &Disk = V[4], &PS = V[5],
         &PE = V[6], &WTime = V[7];
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    const double TC = RQ->TaskCount;
    Node += RQ->NodeCount;
    // A whole-node requirement (-1 processors a task) counts a node's processors, never
    // a negative number.
    const double Procs =
        (RQ->DRes.Procs < 0) ? std::max(KPar[0].MaxPPN, 1) : static_cast<double>(RQ->DRes.Procs);
    if (ProcTarget == 0)
      Proc += TC * Procs;
    // ReqMem is already the memory of the whole requirement, not of one task.
    Mem += (RQ->DRes.Mem > 0) ? TC * RQ->DRes.Mem : static_cast<double>(RQ->ReqMem);
    Swap += TC * RQ->DRes.Swap;
    Disk += TC * RQ->DRes.Disk;
    PS += TC * Procs * static_cast<double>(J->WCLimit);
  }
  if (ProcTarget != 0)
    Proc += __KJobPrioTargetDist(PT->PTProcCountTargetMode, J->TotalProcCount, ProcTarget);
  if (WCTarget == 0)
    WTime = static_cast<double>(J->WCLimit);
  else
    WTime = __KJobPrioTargetDist(DT->PTDurationTargetMode, static_cast<double>(J->WCLimit),
                                 WCTarget);
  // The processor equivalent's calculation writes a trace line of its own.
  if (__KJobPrioWants(C, kpsRPE) || __KJOBPRIO_ON(C->Log, 5, fSCHED))
    KJobGetPE(J, nullptr, G, &PE);
  for (int S = kpsRNode; S <= kpsRWallTime; S++)
    __KJobPrioAdd(C, kpcRes, S, V[S - kpsRNode]);
}

// -- breakdown

// True when some QoS of the table has a queue-time (QT) or expansion-factor weight above 0.
static bool __KJobPrioAnyQoSWeight(bool QT)
{
  for (int I = 1; I < KMAX_QOS && I < 256; I++) {
    if ((QT ? KQOS[I].QTSWeight : KQOS[I].XFSWeight) > 0)
      return true;
  }
  return false;
}

static int __KJobPrioHeader(const kjobprio_calc_t *C, kxml_t *Root, std::string *String)
{
  KJobPrioTotalPriority = 0;
  std::fill(std::begin(KJobPrioTotalCFactor), std::end(KJobPrioTotalCFactor), 0.0);
  std::fill(std::begin(KJobPrioTotalSFactor), std::end(KJobPrioTotalSFactor), 0.0);
  std::fill(std::begin(KJobPrioSDisplay), std::end(KJobPrioSDisplay), 0);

  if (Root != nullptr) {
    kxml_t *JE = nullptr;
    if (KXMLCreateE(&JE, "job") == FAILURE)
      return FAILURE;
    KXMLSetAttr(JE, "name", "template", kdfString);
    for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
      kxml_t *PC = nullptr;
      if (KXMLAddChild(JE, "pc", nullptr, &PC) == FAILURE)
        continue;
      KXMLSetAttr(PC, "name", KPrioCName[Comp], kdfString);
      KXMLSetAttr(PC, "value", &C->CWeight[Comp], kdfLong);
      KXMLSetAttr(PC, "cap", &C->CCap[Comp], kdfLong);
      for (int S = KPSCStart[Comp]; S <= KPSCEnd[Comp]; S++) {
        kxml_t *PSC = nullptr;
        if (KXMLAddChild(PC, "psc", nullptr, &PSC) == FAILURE)
          continue;
        KXMLSetAttr(PSC, "name", KPrioSCName[S], kdfString);
        KXMLSetAttr(PSC, "value", &C->SWeight[S], kdfLong);
        KXMLSetAttr(PSC, "cap", &C->SCap[S], kdfLong);
      }
    }
    if (KXMLAddE(Root, JE) == FAILURE) {
      KXMLDestroyE(&JE);
      return FAILURE;
    }
  } else {
    const bool QTAny = __KJobPrioAnyQoSWeight(true);
    const bool XFAny = __KJobPrioAnyQoSWeight(false);
    std::string Head[kpcLAST], Weight[kpcLAST];
    for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
      if (C->CWeight[Comp] == 0)
        continue;
      std::string Labels, Weights;
      for (int S = KPSCStart[Comp]; S <= KPSCEnd[Comp]; S++) {
        bool Show = C->SWeight[S] != 0;
        if (Comp == kpcAttr && Show)
          KJobPrioSDisplay[S] = 1;
        if ((S == kpsSQT && (Show || QTAny)) || (S == kpsSXF && (Show || XFAny))) {
          KJobPrioSDisplay[S] = 1;
          Show = true;
        }
        if (!Show)
          continue;
        if (!Labels.empty()) {
          Labels += ":";
          Weights += ":";
        }
        Labels += __KJobPrioLabel[S];
        KStringAppendF(Weights, "%5ld", C->SWeight[S]);
      }
      if (Labels.empty())
        continue;
      Head[Comp] = std::string(__KJobPrioCLabel[Comp]) + "(" + Labels + ")";
      KStringAppendF(Weight[Comp], " %5ld(%s)", C->CWeight[Comp], Weights.c_str());
    }
    KStringAppendF(*String, "%-20s %10s%c ", "Job", "PRIORITY", '*');
    for (int Comp : __KJobPrioColumn)
      *String += Head[Comp];
    *String += "\n";
    KStringAppendF(*String, "%20s %10s%c ", "Weights", "--------", ' ');
    for (int Comp : __KJobPrioColumn)
      *String += Weight[Comp];
    *String += "\n\n";
  }
  KLOG(5, fSCHED, klTRACE2, "%s header created\n", "KJobCalcStartPriority");
  return SUCCESS;
}

static void __KJobPrioRow(const kjobprio_calc_t *C, const kjob_t *J, kxml_t *Root,
                          std::string *String, kbool_t ShowJobName)
{
  KJobPrioTotalPriority += C->APrio;
  for (int Comp = kpcServ; Comp < kpcLAST; Comp++)
    KJobPrioTotalCFactor[Comp] += std::fabs(C->CFactor[Comp]);
  for (int S = kpsSQT; S < kpsLAST; S++)
    KJobPrioTotalSFactor[S] += std::fabs(C->SFactor[S]);

  double D = C->Prio;
  if (J->SystemPrio >= 1 && J->SystemPrio <= static_cast<long>(KJOBPRIO_MAX))
    D = static_cast<double>(J->SystemPrio) + KJOBPRIO_MAX;
  else if (J->SystemPrio > static_cast<long>(KJOBPRIO_MAX))
    D = C->Prio + static_cast<double>(J->SystemPrio - KJOBPRIO_REL_BASE);

  if (Root != nullptr) {
    kxml_t *JE = nullptr;
    if (KXMLCreateE(&JE, "job") == FAILURE)
      return;
    KXMLSetAttr(JE, "name", J->Name, kdfString);
    for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
      kxml_t *PC = nullptr;
      if (KXMLAddChild(JE, "pc", nullptr, &PC) == FAILURE)
        continue;
      KXMLSetAttr(PC, "name", KPrioCName[Comp], kdfString);
      for (int S = KPSCStart[Comp]; S <= KPSCEnd[Comp]; S++) {
        kxml_t *PSC = nullptr;
        if (KXMLAddChild(PC, "psc", nullptr, &PSC) == FAILURE)
          continue;
        KXMLSetAttr(PSC, "name", KPrioSCName[S], kdfString);
        KXMLSetAttr(PSC, "value", &C->SFactor[S], kdfDouble);
      }
    }
    KXMLSetAttr(JE, "StartPriority", &D, kdfDouble);
    if (J->SystemPrio > 0) {
      std::string SP;
      KJobAToString(J, kjaSysPrio, SP);
      KXMLSetAttr(JE, "SysPrio", SP.c_str(), kdfString);
    }
    if (KXMLAddE(Root, JE) == FAILURE)
      KXMLDestroyE(&JE);
    return;
  }

  std::string Cell[kpcLAST];
  for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
    if (C->CWeight[Comp] == 0)
      continue;
    std::string Factors;
    for (int S = KPSCStart[Comp]; S <= KPSCEnd[Comp]; S++) {
      if (C->SWeight[S] == 0)
        continue;
      if (!Factors.empty())
        Factors += ":";
      KStringAppendF(Factors, "%5.5s", __KJobPrioNum(C->SFactor[S]).c_str());
    }
    if (!Factors.empty())
      KStringAppendF(Cell[Comp], " %5.5s(%s)", __KJobPrioNum(C->CP[Comp]).c_str(),
                     Factors.c_str());
  }
  std::string Label = J->Name;
  if (ShowJobName == TRUE && J->AName != nullptr)
    Label = std::string(J->AName) + "(" + J->Name + ")";
  KStringAppendF(*String, "%-20s %10.0f%c ", Label.c_str(), D, (J->SystemPrio >= 1) ? '*' : ' ');
  for (int Comp : __KJobPrioColumn)
    *String += Cell[Comp];
  *String += "\n";
}

static void __KJobPrioFooter(const kjobprio_calc_t *C, std::string *String)
{
  const double Total = KJobPrioTotalPriority;
  std::string Cell[kpcLAST];
  for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
    if (C->CWeight[Comp] == 0)
      continue;
    const double CW = static_cast<double>(C->CWeight[Comp]);
    std::string Values;
    for (int S = KPSCStart[Comp]; S <= KPSCEnd[Comp]; S++) {
      if (C->SWeight[S] == 0 && KJobPrioSDisplay[S] == 0)
        continue;
      const double V = (Total != 0) ? std::fabs(static_cast<double>(C->SWeight[S]) *
                                                KJobPrioTotalSFactor[S] * CW * 100.0 / Total)
                                    : 0;
      if (!Values.empty())
        Values += ":";
      KStringAppendF(Values, "%5.5s", __KJobPrioNum(V).c_str());
    }
    if (Values.empty())
      continue;
    const double CV = (Total != 0) ? std::fabs(CW * KJobPrioTotalCFactor[Comp] * 100.0 / Total) : 0;
    KStringAppendF(Cell[Comp], " %5.5s(%s)", __KJobPrioNum(CV).c_str(), Values.c_str());
  }
  *String += "\n";
  KStringAppendF(*String, "%-20s %10s%c ", "Percent Contribution", "--------", ' ');
  for (int Comp : __KJobPrioColumn)
    *String += Cell[Comp];
  *String += "\n\n* indicates absolute/relative system prio set on job\n";
}

// -- public

int KJobCalcStartPriority(kjob_t *J, const kpar_t *P, double *Priority, KPrioDisplayEnum Mode,
                          kxml_t **RE, std::string *String, KFormatModeEnum DFormat,
                          kbool_t ShowJobName)
{
  if (Priority != nullptr)
    *Priority = 0;
  if (Mode != kpdHeader && Mode != kpdFooter)
    Mode = kpdJob;
  const int Log = KLogThresholdNow();
  __KJOBPRIO_LOG(Log, 5, fSCHED, klTRACE2, "%s(%s,%s,%s,%u,RE,String,%d)\n", "KJobCalcStartPriority",
       (J != nullptr) ? J->Name : "NULL", (P != nullptr) ? P->Name : "NULL",
       (Priority != nullptr) ? "Priority" : "NULL", static_cast<unsigned>(Mode),
       static_cast<int>(DFormat));

  const kfsc_t *GF = &KPar[0].FSC;
  const kfsc_t *F = (P != nullptr) ? &P->FSC : GF;

  if (Mode == kpdJob && J == nullptr)
    return FAILURE;
  const bool XML = DFormat == kfmXML;
  if (Mode != kpdJob && ((XML && RE == nullptr) || (!XML && String == nullptr)))
    return FAILURE;
  kxml_t *Root = nullptr;
  if (XML && RE != nullptr) {
    if (*RE == nullptr && KXMLCreateE(RE, "Data") == FAILURE)
      return FAILURE;
    Root = *RE;
  }
  std::string *Text = XML ? nullptr : String;

  long MinWCLimit = 0;
  kjobprio_calc_t C = __KJobPrioWeights(F, GF, (Mode == kpdJob) ? J : nullptr, &MinWCLimit, Log);

  if (Mode == kpdHeader)
    return __KJobPrioHeader(&C, Root, Text);
  if (Mode == kpdFooter) {
    if (Text != nullptr)
      __KJobPrioFooter(&C, Text);
    return SUCCESS;
  }

  const long Now = KSched.Time;
  if (J->SpecWCLimit[0] == 0)
    KLOGEVENT(KWM_NO_WCLIMIT, J->Name);

  long EffQDate;
  if (J->EffQueueDuration >= 0) {
    EffQDate = Now - J->EffQueueDuration;
    __KJOBPRIO_LOG(Log, 6, fSCHED, klTRACE3, "EffQDate is KSched.Time (%ld) - J->EffQueueDuration (%ld)\n",
         Now, J->EffQueueDuration);
  } else if (bmisset(&KPar[0].Flags, kpfUseSystemQueueTime)) {
    EffQDate = static_cast<long>(J->SystemQueueTime);
    __KJOBPRIO_LOG(Log, 7, fSCHED, klTRACE3, "EffQDate is J->SystemQueueTime (%ld)\n", EffQDate);
  } else {
    EffQDate = static_cast<long>(J->SubmitTime);
    __KJOBPRIO_LOG(Log, 7, fSCHED, klTRACE3, "EffQDate is J->SubmitTime (%ld)\n", EffQDate);
  }
  if (EffQDate > Now) {
    __KJOBPRIO_LOG(Log, 7, fSCHED, klTRACE3, "EffQDate is min of KSched.Time (%ld) and EffQDate (%ld)\n", Now,
         EffQDate);
    EffQDate = Now;
  }

  long Div = std::max(J->SpecWCLimit[0], MinWCLimit);
  if (Div <= 0)
    Div = 1;
  const double XFactor =
      static_cast<double>(Now - EffQDate + J->SpecWCLimit[0]) / static_cast<double>(Div);
  J->EffXFactor = XFactor;
  __KJOBPRIO_LOG(Log, 7, fSCHED, klTRACE3, "XFactor = %f\n", XFactor);

  // Trace lines from level 4 show every component.
  C.All = Root != nullptr || Text != nullptr || __KJOBPRIO_ON(Log, 4, fSCHED);
  __KJobPrioCred(&C, J);
  __KJobPrioFS(&C, J, P, GF);
  __KJobPrioAttr(&C, J);
  __KJobPrioServ(&C, J, EffQDate, XFactor);
  __KJobPrioTarg(&C, J, XFactor);
  __KJobPrioRes(&C, J, P);
  long UsageFactor = 0;
  if (C.All || C.CWeight[kpcUsage] != 0)
    KJobGetRunPriority(J, (P != nullptr) ? P->Index : 0, nullptr, &UsageFactor, nullptr);
  C.CFactor[kpcUsage] = static_cast<double>(UsageFactor);

  for (int Comp = kpcServ; Comp < kpcLAST; Comp++) {
    C.CFactor[Comp] = __KJobPrioClamp(C.CFactor[Comp], C.CCap[Comp]);
    const double W = static_cast<double>(C.CWeight[Comp]) * C.CFactor[Comp];
    C.Prio += W;
    C.APrio += std::fabs(W);
    __KJOBPRIO_LOG(Log, 6, fSCHED, klTRACE3, "CWeight[%d] = %ld * CFactor[%d] = %f   += Prio = %f\n", Comp,
         C.CWeight[Comp], Comp, C.CFactor[Comp], C.Prio);
  }

  // The shares are shown only (the breakdown's row, the level 4 trace line).
  for (int Comp = kpcServ; C.All && Comp < kpcLAST; Comp++) {
    const double W = static_cast<double>(C.CWeight[Comp]) * C.CFactor[Comp];
    C.CP[Comp] = (C.APrio != 0) ? std::fabs(W) / C.APrio * 100.0 : 0;
  }

  if (Root != nullptr || Text != nullptr)
    __KJobPrioRow(&C, J, Root, Text, ShowJobName);
  __KJOBPRIO_LOG(Log, 4, fSCHED, klTRACE1, "job '%s' pre-bounded priority: %f\n", J->Name, C.Prio);
  if (__KJOBPRIO_ON(Log, 4, fSCHED)) {
    std::string Sum;
    const char *Label[] = {"Cred", "FS", "Attr", "Serv", "Targ", "Res", "Us"};
    for (int I = 0; I < 7; I++) {
      const int Comp = __KJobPrioColumn[I];
      KStringAppendF(Sum, "%s%s: %f(%.1f)", (I > 0) ? "  " : "", Label[I],
                     static_cast<double>(C.CWeight[Comp]) * C.CFactor[Comp], C.CP[Comp]);
    }
    __KJOBPRIO_LOG(Log, 4, fSCHED, klTRACE1, "%s\n", Sum.c_str());
  }

  double Prio = C.Prio;
  if (!bmisset(&KPar[0].Flags, kpfRejectNegPrioJobs) &&
      !bmisset(&KPar[0].Flags, kpfEnableNegJobPriority) && Prio < 1)
    Prio = 1;
  // Negative priorities, where allowed, are bounded as positive ones are: a sum far below
  // the range of a long cannot be stored.
  Prio = std::clamp(Prio, -KJOBPRIO_MAX, KJOBPRIO_MAX);
  if (J->SystemPrio > 0) {
    if (J->SystemPrio <= static_cast<long>(KJOBPRIO_MAX))
      Prio = static_cast<double>(J->SystemPrio) + KJOBPRIO_MAX;
    else
      Prio += static_cast<double>(J->SystemPrio - KJOBPRIO_REL_BASE);
  }
  __KJOBPRIO_LOG(Log, 5, fSCHED, klTRACE2, "job '%s'  partition %s calc start priority: %f\n", J->Name,
       (P != nullptr) ? P->Name : KPar[0].Name, Prio);
  if (Priority != nullptr)
    *Priority = Prio;
  return SUCCESS;
}
