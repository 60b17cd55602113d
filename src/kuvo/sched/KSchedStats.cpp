// Per-iteration scheduler statistics (see include/KSchedStats.h).
#include "KSchedStats.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/time.h>
#include <vector>

#include "KJobState.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KSimDir.h"
#include "KRsvDir.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Adds one iteration's worth of usage to the running totals and logs the resulting utilization.
// KSchedUpdateStats turns the iteration's length into hours, multiplies the processor counts of
// partition 0 by it, then updates the reservation statistics and charges the node category groups
// to their credentials. The table KAQ is shared state: while it holds entries, an iteration is
// charged by its dedicated processors alone. The percentages are worked out after the totals, so
// they include the current iteration.
khash_t KAQ;

void KAQReset()
{
  KUHTFree(&KAQ, FALSE, nullptr);
  // Gives the table a fresh empty value after its contents are released, so KAQ.NumItems starts
  // over for the test in KSchedUpdateStats.
  KAQ = khash_t{};
}

// TRUE when a configured resource manager cannot report (corrupt or down).
static bool __KSchedRMIsDown()
{
  // The first empty name ends the table. A removed manager therefore keeps a marker in its name,
  // as an empty one would hide the managers after it.
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    if (KRM[I].Name[0] == '\1')
      continue; // removed slot
    if (KRM[I].State == krmsCorrupt || KRM[I].State == krmsDown)
      return true;
  }
  return false;
}

int KSchedUpdateStats()
{
  KLOG(3, fSTAT, klTRACE1, "%s()\n", __func__);

  kpar_t *GP = &KPar[0];

  struct timeval Now;
  gettimeofday(&Now, nullptr);
  // The microsecond part can be negative and still add up: from 5.9 s to 7.1 s gives 2000 - 800 =
  // 1200 ms.
  long MS = (Now.tv_sec - KSched.SchedTime.tv_sec) * 1000 +
            (Now.tv_usec - KSched.SchedTime.tv_usec) / 1000;
  char Iter[32], Secs[32];
  snprintf(Iter, sizeof(Iter), "%d", KSched.Iteration);
  snprintf(Secs, sizeof(Secs), "%.2f", MS / 1000.0);
  KLOGEVENT(KWM_UPDATE_SCHEDULER_STATS, Iter, Secs);

  // Length of the iteration in hours; a simulated iteration spans the poll intervals until the
  // next one (KSim.Step, planned before the statistics; 0 = one interval).
  const long SimStep = (KSim.Step > 0) ? KSim.Step : KSched.MaxRMPollInterval;
  // Interval is in hundredths of a second, so 6000 is 60 seconds, or about 0.0167 hours.
  const double H = (KSched.Mode == ksmSim) ? SimStep / 3600.0 : KSched.Interval / 100.0 / 3600;

  const int Up = GP->UpRes.Procs;
  const int Ded = GP->DRes.Procs;
  // Dedicated time is charged normally if anything is dedicated, no processor is up or KAQ has
  // entries. Only an idle system with an empty KAQ goes on to the check of the managers.
  if (Ded > 0 || Up <= 0 || KAQ.NumItems > 0)
    KStat.TotalPHDed += Ded * H;
  else if (__KSchedRMIsDown())
    KStat.TotalPHDed += Up * H; // all counts as dedicated while a manager cannot report

  KStat.TotalPHAvailable += Up * H;
  // Busy means up but not available: 64 up with 16 available over half an hour adds 24 processor
  // hours.
  KStat.TotalPHBusy += (Up - GP->ARes.Procs) * H;

  if (GP->FSC.TargetIsAbsolute == TRUE)
    GP->F.FSUsage[0] += Up * H;

  // The factor 3600 turns the hours back into seconds, as this total is in memory seconds.
  GP->S.MSAvail += H * GP->UpRes.Mem * 3600;

  const double Eff = (GP->UpNodes > 0 && Up > 0) ? Ded * 100.0 / Up : 0.0;
  // The first five iterations are left out, so the minimum is not set while the scheduler is
  // starting up.
  if (KSched.Iteration > 5 && Eff < KStat.MinEff) {
    KStat.MinEff = Eff;
    KStat.MinEffIteration = KSched.Iteration;
    char EffText[32];
    snprintf(EffText, sizeof(EffText), "%.2f", Eff);
    KLOGEVENT(KWM_MINIMUM_EFFICIENCY_REACHED, EffText, Iter);
  }

  KRsvDirUpdateStats();
  KSchedUpdateNodeCatCredStats();

  const int Busy = GP->UpNodes - GP->IdleNodes;
  const double NodeUtil = (GP->UpNodes > 0) ? Busy * 100.0 / GP->UpNodes : 0.0;
  const double PHUtil =
      (KStat.TotalPHAvailable > 0.0) ? KStat.TotalPHBusy * 100 / KStat.TotalPHAvailable : 0.0;
  char NodeText[32], PHText[32];
  snprintf(NodeText, sizeof(NodeText), "%.2f", NodeUtil);
  snprintf(PHText, sizeof(PHText), "%.2f", PHUtil);
  KLOG(1, fSTAT, klINFO,
       "current util[%d]:  %d/%d (%s%c)  PH: %s%c  active jobs: %d of %d (completed: %d)\n",
       KSched.Iteration, Busy, GP->UpNodes, NodeText, '%', PHText, '%', KStat.ActiveJobs,
       KStat.EligibleJobs + KStat.ActiveJobs, GP->S.JC);
  return 1;
}

int KSchedUpdateNodeCatCredStats()
{
  if (KSched.NodeCatCredEnabled != TRUE)
    return 1;

  // Each group's nodes with their configured processors, and the sums.
  struct kncgroup_t {
    std::vector<knalloc_old_t> Nodes;
    int Procs = 0;
  };
  std::vector<kncgroup_t> Group(KMAX_NODECATGROUP);
  // The node directory is read until it returns null. Nodes with a category or group index of 0 or
  // less, or beyond the limit, belong to no group and are not charged.
  for (int I = 0;; I++) {
    knode_t *N = KNodeDirGet(I);
    if (N == nullptr)
      break;
    int Cat = N->Stat.Cat;
    if (Cat <= 0 || Cat >= kncLAST)
      continue;
    int G = KSched.NodeCatGroupIndex[Cat];
    if (G <= 0 || G >= KMAX_NODECATGROUP)
      continue;
    Group[G].Nodes.push_back({N, N->CRes.Procs});
    Group[G].Procs += N->CRes.Procs;
  }

  for (int G = 0; G < KMAX_NODECATGROUP; G++) {
    // A group needs both a name and at least one configured processor; group 0 is never filled
    // above and so drops out here.
    if (KSched.NodeCatGroup[G].empty() || Group[G].Procs <= 0)
      continue;

    // A temporary running job carries the group's usage to its credentials.
    auto J = std::make_unique<kjob_t>();
    auto RQ = std::make_unique<kreq_t>();
    KUStrCpy(J->Name, KSched.NodeCatGroup[G].c_str(), sizeof(J->Name));
    const int Count = (int)Group[G].Nodes.size();
    // One entry more than there are nodes, zeroed by calloc, so the list ends in an empty entry:
    // three nodes take four entries.
    J->NodeList.Array =
        static_cast<knalloc_old_t *>(calloc(Count + 1, sizeof(knalloc_old_t)));
    if (J->NodeList.Array == nullptr)
      continue;
    J->NodeList.Size = Count + 1;
    for (int I = 0; I < Count; I++)
      J->NodeList.Array[I] = Group[G].Nodes[I];
    RQ->NodeList = J->NodeList;
    RQ->TaskCount = Group[G].Procs;
    RQ->NodeCount = Count;
    J->Req[0] = RQ.get();
    J->TotalProcCount = Group[G].Procs;
    KJobStoreState(J.get(), kjsRunning);
    J->Credential.U = KSched.NodeCatU[G];
    J->Credential.G = KSched.NodeCatG[G];
    J->Credential.A = KSched.NodeCatA[G];
    J->Credential.C = KSched.NodeCatC[G];
    J->Credential.Q = KSched.NodeCatQ[G];
    bmset(&J->IFlags, kjifIsTemplate);
    J->WCLimit = 86400;
    J->SpecWCLimit[0] = 86400;

    KStatDirUpdateActiveJobUsage(J.get(), FALSE);
    // Read after the usage update for this job. Dividing by 3600 turns processor seconds into the
    // processor hours of the total.
    if (G == KSched.TrackIdleJobRsvIndex)
      KStat.TotalPHJReserved += J->PSDedicated / 3600;

    J->Req[0] = nullptr; // RQ frees itself
  }
  return 1;
}
