// Node allocation priority (include/KNodePrio.h).
#include "KNodePrio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KGMetric.h"
#include "KJobFind.h"
#include "KNodeAText.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Read by the knpcGMetric component of KNodeGetPriority: a metric slot that holds exactly this
// number is left out of the sum instead of being multiplied by its weight.
#define __KNPRIO_NOVALUE 999999999.0 // a generic metric without a current value

// The result is a multiplier: with no priority function set, KNodeGetPriority adds 100 times this
// value. knmPreemptible thus adds 500, a positive affinity 100, a negative one takes 100 away, and
// other values add nothing.
int __KNodeTranslateAffinityToPrio(KNodeAffinityTypeEnum Affinity)
{
  switch (Affinity) {
  case knmPositiveAffinity: return 1;
  case knmNegativeAffinity: return -1;
  case knmPreemptible: return 5;
  default: return 0;
  }
}

double KLocalNodeGetPriority(const knode_t *, const kjob_t *)
{
  return 0.0;
}

// The reservation of a node event, when it is still in the table.
static const krsv_t *__PrioEventRsv(const kre_t *E)
{
  // The cached pointer spares the lookup by name. The fallback can come back null when the name is
  // no longer in the table, so callers must test the result.
  if (E->HasCachedRsv == TRUE && E->CachedRsv != nullptr)
    return E->CachedRsv;
  auto It = KRsvHT.find(E->RsvName);
  return (It != KRsvHT.end()) ? It->second : nullptr;
}

int KNodeGetJobFreeTime(const knode_t *N, long Start, long Stop, int *FreeTime)
{
  // The result is zeroed before the arguments are checked, so a caller that ignores FAILURE still
  // reads 0 and no stale number.
  if (FreeTime != nullptr)
    *FreeTime = 0;
  if (N == nullptr || FreeTime == nullptr || KSched.Time >= Stop)
    return FAILURE;
  // Adds up the gaps in which no job reservation is active. With Start 100, Stop 200 and one job
  // from 130 to 160, the start event adds 30, the end event moves Last to 160, and the tail adds
  // 40, giving 70. The break on Time > Stop relies on N->RE being walked in time order.
  long Total = 0;
  long Last = Start;
  int Active = 0;
  for (const auto &[Time, E] : N->RE) {
    if (Time > Stop)
      break;
    const krsv_t *R = __PrioEventRsv(E);
    if (R == nullptr || R->Type != krtJob)
      continue;
    // Time is added only when the count was 0 up to this event, so this must run before Active is
    // updated.
    if (Active == 0 && Time > Start)
      Total += Time - Last;
    // Overlapping reservations nest: the node is free again only when the count is back at 0. An
    // end event without a counted start would make it -1, and the clamp lets the next start bring
    // it to 1 as usual.
    Active += (E->Type == kreStart) ? 1 : (E->Type == kreEnd) ? -1 : 0;
    if (Active < 0)
      Active = 0;
    // Free time is counted from Start on: an event before it must not stretch the window.
    Last = (Time > Start) ? Time : Start;
  }
  if (Active == 0)
    Total += Stop - Last;
  *FreeTime = static_cast<int>(Total);
  return SUCCESS;
}

// The function in use: SpecP, else the first that is set along the job, the global
// partition (reservation-mapping jobs), the node, the job's class and the default node.
static const knprio_t *__Function(const knode_t *N, const kjob_t *J, const knprio_t *SpecP)
{
  // The order of these tests is the precedence. Apart from SpecP, a function is used only when
  // CWIsSet holds, so an empty one falls through to the next level.
  if (SpecP != nullptr)
    return SpecP;
  if (J != nullptr && J->NodePriority != nullptr && J->NodePriority->CWIsSet)
    return J->NodePriority;
  if (J != nullptr && bmisset(&J->Flags, kjfRsvMap) && KPar[0].RsvNAllocPolicy != knalNONE &&
      KPar[0].RsvP != nullptr && KPar[0].RsvP->CWIsSet)
    return KPar[0].RsvP;
  if (N->P != nullptr && N->P->CWIsSet)
    return N->P;
  if (J != nullptr && J->Credential.C != nullptr && J->Credential.C->P != nullptr &&
      J->Credential.C->P->CWIsSet)
    return J->Credential.C->P;
  if (KSched.DefaultN != nullptr && KSched.DefaultN->P != nullptr && KSched.DefaultN->P->CWIsSet)
    return KSched.DefaultN->P;
  return nullptr;
}

static int __SuspendedJobs(const knode_t *N)
{
  // Counts jobs, not their tasks. A name in JMap that finds no job is passed over.
  int Count = 0;
  for (const auto &[Name, Tasks] : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr && J->State == kjsSuspended)
      Count++;
  }
  return Count;
}

static bool __OSListHas(const knodea_s *L, int OS)
{
  // The list ends at a null link or at the first entry whose AIndex is not above 0, so entries
  // behind such a one are never compared.
  for (; L != nullptr && L->AIndex > 0; L = L->Next)
    if (L->AIndex == OS)
      return true;
  return false;
}

// Adds weight times count for each generic resource. The loop is bounded by the smaller of the
// resource table and the weight array, and an index beyond Counts reads as 0, so the three arrays
// may differ in length.
static long double __GResSum(const double *W, int WSize, const ksnl_t &Counts)
{
  long double Sum = 0;
  int Size = (KGRes.Size < WSize) ? KGRes.Size : WSize;
  for (int I = 0; I < Size; I++) {
    // An empty name marks the end of the names in use. Index 0 is exempt from the test, since its
    // name may be empty without ending the table.
    if (I > 0 && (KGRes.Name == nullptr || KGRes.Name[I] == nullptr || KGRes.Name[I][0] == '\0'))
      break;
    if (W[I] == 0.0)
      continue;
    int C = (I < Counts.size && Counts.count != nullptr) ? Counts.count[I] : 0;
    if (C > 0)
      Sum += W[I] * C;
  }
  return Sum;
}

// The required OS of the first reservation start event on N held for a job that asks for one.
static int __NextRsvOS(const knode_t *N)
{
  for (const auto &[Time, E] : N->RE) {
    if (E->Type != kreStart)
      continue;
    const krsv_t *R = __PrioEventRsv(E);
    if (R == nullptr || R->Type != krtJob || R->J == nullptr || R->J->Req[0] == nullptr)
      continue;
    // A job that names no OS does not end the search, and the next start event is tried.
    if (R->J->Req[0]->Opsys != 0)
      return R->J->Req[0]->Opsys;
  }
  return 0;
}

// Computes *Val in stages: it settles the OS case and the node's base priority, picks one function
// through __Function, then adds up the components whose weight is not zero. Without a function a
// fixed formula is used instead. StartTime 0 stands for the current time in the free-time and
// window components.
int KNodeGetPriority(const knode_t *N, const kjob_t *J, const kreq_t *RQ, const knprio_t *SpecP,
                     KNodeAffinityTypeEnum RsvAff, kbool_t JPref, double *Val, long StartTime,
                     char *Msg)
{
  if (N == nullptr || Val == nullptr)
    return FAILURE;
  *Val = 0.0;
  // Msg must have room for KMAX_LINE bytes. MPtr and MSpace move together, so each component's
  // text is appended behind the one before it.
  char *MPtr = Msg;
  int MSpace = (Msg != nullptr) ? KMAX_LINE : 0;
  if (Msg != nullptr)
    Msg[0] = '\0';

  const kreq_t *JRQ = (J != nullptr) ? J->Req[0] : nullptr;
  const bool OSCase = JRQ != nullptr && JRQ->Opsys != 0;
  bool VMCase = false;
  // RQ decides whether the job counts as a VM job, and the first requirement stands in when RQ is
  // null. The OS itself is read from the first requirement in both cases.
  if (OSCase) {
    const kreq_t *VRQ = (RQ != nullptr) ? RQ : JRQ;
    VMCase = (KSched.ManageTransparentVMs == TRUE && VRQ->VMUsagePolicy == kvmupNONE &&
              J->System == nullptr) ||
             VRQ->VMUsagePolicy == kvmupVMCreate || VRQ->VMUsagePolicy == kvmupVMOnly;
  }
  const int ReqOS = OSCase ? JRQ->Opsys : 0;

  // The node's own priority counts when it was set explicitly or when there is no default node to
  // inherit from.
  double NodePrio = (N->PrioritySet != 0 || KSched.DefaultN == nullptr)
                        ? N->Priority
                        : KSched.DefaultN->Priority;

  const knprio_t *P = __Function(N, J, SpecP);
  // With a node priority of 10, JPref TRUE and a positive affinity, the result is 10 + 100 + 100 =
  // 210. RsvAff has an effect only on this path.
  if (P == nullptr) {
    *Val = NodePrio + 100.0 * (JPref == TRUE ? 1 : 0) + 100.0 * __KNodeTranslateAffinityToPrio(RsvAff);
    return SUCCESS;
  }

  long Now = KSched.Time;
  long S = (StartTime == 0) ? Now : StartTime;
  long double Sum = 0;
  // With no OS weight in the function, a mismatched node starts at -1000, which ranks it low but
  // does not exclude it. A non-zero weight leaves the matter to the knpcOS case.
  if (OSCase && !VMCase && N->ActiveOS != ReqOS && P->CW[knpcOS] == 0.0)
    Sum = -1000;

  for (int C = 1; C < knpcLAST; C++) {
    double W = P->CW[C];
    // A zero weight skips the whole case. For the components with value arrays (generic resources,
    // features, metrics) the weight in CW is therefore only a switch, and the factors come from
    // the arrays.
    if (W == 0.0)
      continue;
    switch (C) {
    // What is available is capped by what is configured and not dedicated. With 1000 configured,
    // 300 dedicated and 800 reported available, 700 is used. Memory and swap follow the same rule.
    case knpcADisk: {
      int A = N->CRes.Disk - N->DRes.Disk;
      Sum += W * ((N->ARes.Disk < A) ? N->ARes.Disk : A);
      break;
    }
    case knpcAGRes:
      if (P->AGRValues != nullptr)
        Sum += __GResSum(P->AGRValues, P->AGRSize, N->ARes.GenericRes);
      break;
    case knpcAMem: {
      int A = N->CRes.Mem - N->DRes.Mem;
      Sum += W * ((N->ARes.Mem < A) ? N->ARes.Mem : A);
      break;
    }
    case knpcAProcs: Sum += W * N->ARes.Procs; break;
    case knpcArch:
      if (N->Arch != 0 && N->Arch == P->AIndex)
        Sum += W;
      break;
    case knpcASwap: {
      int A = N->CRes.Swap - N->DRes.Swap;
      Sum += W * ((N->ARes.Swap < A) ? N->ARes.Swap : A);
      break;
    }
    case knpcCDisk: Sum += W * N->CRes.Disk; break;
    case knpcCGRes:
      if (P->CGRValues != nullptr)
        Sum += __GResSum(P->CGRValues, P->CGRSize, N->CRes.GenericRes);
      break;
    case knpcCMem: Sum += W * N->CRes.Mem; break;
    case knpcCost: Sum += W * N->ChargeRate; break;
    case knpcCProcs: Sum += W * N->CRes.Procs; break;
    case knpcCSwap: Sum += W * N->CRes.Swap; break;
    case knpcFeature: {
      int Known = static_cast<int>(KFeatures.size());
      for (int F = 0; F < Known && F < KMAX_NPRIOFEATURE; F++)
        if (P->FValues[F] != 0.0 && bmisset(&N->FeatureBM, F))
          Sum += P->FValues[F];
      break;
    }
    case knpcFreeTime: {
      int Free = 0;
      // Free starts at 0, so a call that writes no result adds nothing.
      KNodeGetFreeTime(N, S, S + KSched.FreeTimeLookAheadDuration, &Free);
      Sum += W * Free;
      break;
    }
    case knpcGMetric:
      if (N->XLoad != nullptr && N->XLoad->GMetric != nullptr && P->GMValues != nullptr) {
        int Size = (KGMetric.Size < P->GMSize) ? KGMetric.Size : P->GMSize;
        for (int I = 1; I < Size; I++) {
          const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, I);
          // The slot can be missing for this node, so the null test has to come before
          // IntervalLoad is read.
          if (P->GMValues[I] == 0.0 || M == nullptr || M->IntervalLoad == __KNPRIO_NOVALUE)
            continue;
          Sum += P->GMValues[I] * M->IntervalLoad;
        }
      }
      break;
    case knpcJobCount: Sum += W * static_cast<double>(N->JMap.size()); break;
    case knpcJobFreeTime:
      // Applies only to a start in the future and measures the stretch from now to that start.
      if (Now < StartTime) {
        int Free = 0;
        KNodeGetFreeTime(N, Now, StartTime, &Free);
        Sum += W * Free;
      }
      break;
    case knpcLoad: Sum += W * N->Load; break;
    case knpcLocal: Sum += W * KLocalNodeGetPriority(N, J); break;
    case knpcMTBF:
      if (N->Stat.FCurrentTime != 0) {
        // The divisor is kept at 1 or more: no failure scores the same as one, and with W 2 and
        // four failures the term is 172800 / 4 = 43200.
        int F = N->Stat.OFCount[5] + N->Stat.OFCount[6];
        Sum += W * 86400.0 / ((F > 1) ? F : 1);
      }
      break;
    case knpcNodeIndex: Sum += W * N->NodeIndex; break;
    case knpcOS:
      if (StartTime == Now && J != nullptr) {
        if (VMCase) {
          // For a VM job the node's list of VM systems decides, not a match with ActiveOS. A node
          // with neither an active nor a next OS gets nothing.
          if ((N->ActiveOS > 0 && __OSListHas(N->VMOSList, ReqOS)) ||
              (N->ActiveOS <= 0 && N->NextOS > 0 && __OSListHas(N->VMOSList, ReqOS)))
            Sum += W;
        } else if (ReqOS != 0 && N->ActiveOS == ReqOS) {
          Sum += W;
        }
      } else if (StartTime != Now && J != nullptr && ReqOS != 0 && N->ActiveOS == ReqOS) {
        Sum += 0.25 * W;
      }
      break;
    case knpcParAProcs:
      if (N->PtIndex >= 1 && N->PtIndex <= KMAX_PAR) {
        int A = KPar[N->PtIndex].ARes.Procs;
        Sum += W * A;
        if (MPtr != nullptr) {
          int L = snprintf(MPtr, MSpace, " +%.2f*ParAProcs[%d]", W, A);
          // The position advances only when the text fitted whole. This keeps MSpace above 0, as
          // snprintf returns the length it would have needed.
          if (L > 0 && L < MSpace) {
            MPtr += L;
            MSpace -= L;
          }
        }
      }
      break;
    case knpcPower:
      if (N->PowerState == kpowOn)
        Sum += W;
      break;
    case knpcPParAProcs:
      if (N->PtIndex >= 1 && N->PtIndex <= KMAX_PAR) {
        int A = KPar[N->PtIndex].ARes.Procs;
        int Cfg = KPar[N->PtIndex].CRes.Procs;
        // A partition without configured processors divides by 1 instead of 0. With 48 of 64
        // processors available, the term is 0.75 * W.
        int D = (Cfg > 1) ? Cfg : 1;
        Sum += W * static_cast<double>(A) / D;
        if (MPtr != nullptr) {
          int L = snprintf(MPtr, MSpace, " +%.2f*PParAProcs[%d]", W, A / D);
          if (L > 0 && L < MSpace) {
            MPtr += L;
            MSpace -= L;
          }
        }
      }
      break;
    case knpcPref: Sum += W * ((JPref == TRUE) ? 1 : 0); break;
    case knpcPriority: Sum += W * NodePrio; break;
    case knpcProximity:
      if (N->RM != nullptr && N->RM->Type != krmtKuvo)
        Sum += W;
      break;
    // random() yields 0 to 2147483647, so the term lies between 0 and W. The same node can score
    // differently on each call, so the result must not be taken as repeatable.
    case knpcRandom: Sum += W * static_cast<double>(random()) / 2147483647.0; break;
    case knpcReqOS:
      if (J != nullptr) {
        int OS = __NextRsvOS(N);
        // A node about to be used with another OS is pushed down by the same amount as a match
        // lifts it. Without such a reservation the score is unchanged.
        if (OS != 0)
          Sum += (OS == ReqOS) ? W : -W;
      }
      break;
    case knpcSpeed: Sum += W * N->Speed; break;
    case knpcSuspendedJCount: Sum += W * __SuspendedJobs(N); break;
    case knpcUsage:
      // The guard avoids a division by zero for a node without any recorded SUTime.
      if (N->SUTime != 0)
        Sum += W * static_cast<double>(N->SATime) / static_cast<double>(N->SUTime);
      break;
    case knpcVMCount: {
      int Count = 0;
      for (const kln_t *V = N->VMList; V != nullptr; V = V->Next)
        if (V->Name != nullptr)
          Count++;
      Sum += W * Count;
      break;
    }
    case knpcWindowTime:
      if (J != nullptr) {
        int Window = 0;
        // The window starts at S and is as long as the job's wall clock limit, so this component
        // needs a job.
        KNodeGetWindowTime(N, static_cast<unsigned long>(S),
                           static_cast<unsigned long>(S + J->WCLimit), &Window);
        Sum += W * Window;
      }
      break;
    default:
      break;
    }
  }
  *Val = static_cast<double>(Sum);
  return SUCCESS;
}
