// The job-check report: one job's owner, state, times, requests, allocation, environment,
// flags, partitions, priority, reservation and eligibility, as the checkjob command, the cancel
// mail and the wall-clock notices show it. Reads the model only.
#include "KUICheckJob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KJob.h"
#include "KJobArray.h"
#include "KJobAttrText.h"
#include "KJobBlock.h"
#include "KJobCL.h"
#include "KJobDefaults.h"
#include "KJobDependCheck.h"
#include "KJobDiagnose.h"
#include "KJobFind.h"
#include "KJobPE.h"
#include "KJobPrio.h"
#include "KJobStatus.h"
#include "KLog.h"
#include "KLogArg.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNPrio.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KACL.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KRsvAccess.h"
#include "KRsvTable.h"
#include "KString.h"
#include "KSysJobRecord.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUICheckJobText.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Partition names of the set bits, joined by ","; the walk ends at a never-used slot and
// passes over removed ones. Grows as needed.
static std::string __KUICJPAL(const kbitmap_t *PAL)
{
  // Slot 0, the global partition, is never listed, because the walk starts at 1. A list holding
  // only bit 0 therefore reads "[NONE]", just like an empty one.
  std::string S;
  for (int I = 1; I < KMAX_PAR; I++) {
    if (!bmisset(PAL, I))
      continue;
    // Names are read only for set bits, so an unused slot ends the walk only when its bit is set.
    // The '\1' first character tested next marks a removed partition, whose later neighbours must
    // still be listed.
    if (KPar[I].Name[0] == '\0')
      break;
    if (KPar[I].Name[0] == '\1')
      continue;
    if (!S.empty())
      S += ",";
    S += KPar[I].Name;
  }
  return S.empty() ? "[NONE]" : S;
}

// Whether PAL holds every partition there is: the global one and each configured one (slots
// past the last name, and removed ones, are no partitions). A list is judged by the names it
// gives, as the job's XML gives them: a job restricted to its manager's partitions, when
// those are all there are, has them all.
static bool __KUICJAllPar(const kbitmap_t *PAL)
{
  for (int I = 0; I < KMAX_PAR; I++) {
    // The index test exempts slot 0, so an unnamed global partition does not end the walk. Its bit
    // is still required: a list with every configured partition but without bit 0 is not "all".
    if (I > 0 && KPar[I].Name[0] == '\0')
      break;
    if (KPar[I].Name[0] == '\1')
      continue;
    if (!bmisset(PAL, I))
      return false;
  }
  return true;
}

static void __KUICJMessages(kmb_t *MB, int V, std::string &Buffer)
{
  // A job without a message buffer gets no heading either, so the caller need not test first.
  if (MB == nullptr)
    return;
  if (V > 1) {
    Buffer += "\nJob Messages -----\n";
    // This call has no buffer and serves only the heading. The job's own messages come from the
    // second call, and either may return null, which adds nothing.
    const char *H = KMBPrintMessages(nullptr, kfmHuman, TRUE, -1, nullptr, 0);
    if (H != nullptr)
      Buffer += H;
  }
  const char *M = KMBPrintMessages(MB, kfmHuman, (V > 1) ? TRUE : FALSE, -1, nullptr, 0);
  if (M != nullptr)
    Buffer += M;
}

// Step: the array summary of a master or (verbose) of a member.
static void __KUICJArray(const kjob_t *J, int V, std::string &Buffer)
{
  // A master carries the array record itself. A member has none and borrows its master's, which is
  // looked up by the job group's name.
  const kjarray_t *A = J->Array;
  if (A == nullptr) {
    kjob_t *M = nullptr;
    // The tests must stay in this order: the group is checked before its name is used, and M is
    // read only after the lookup has succeeded. On failure the event is logged and the whole array
    // section is left out.
    if (J->JGroup == nullptr || KJobFind(J->JGroup->Name, &M, kjsmExtended) == FAILURE ||
        M->Array == nullptr) {
      KLOGEVENT(KWM_CANNOT_FIND_MASTER_JOB, (J->JGroup != nullptr) ? J->JGroup->Name : "NONE",
                J->Name);
      return;
    }
    A = M->Array;
  }
  Buffer += "Job Array Info:\n";
  KStringAppendF(Buffer, "  Name: %s\n", J->Name);
  if (A->Limit > 0)
    KStringAppendF(Buffer, "  Slot Limit: %d\n\n", A->Limit);
  if (A->PLimit > 0)
    KStringAppendF(Buffer, "  Partition Limit: %ld\n\n", A->PLimit);

  unsigned int Total = 0;
  int Eligible = 0, Blocked = 0;
  // With no members Total stays 0 and the summary below is still printed, with every percentage at
  // 0.
  if (!A->Members.empty()) {
    KJobArrayGetArrayCount(A, &Total);
    for (const auto &[Index, Sub] : A->Members) {
      KJobStateEnum Shown = Sub.State;
      // Only idle sub-jobs are divided into blocked and eligible; the others keep their recorded
      // state. An idle sub-job whose record cannot be found counts as eligible. KJobIsBlocked is
      // reached only when the lookup has filled SJ.
      if (Sub.State == kjsIdle) {
        kjob_t *SJ = nullptr;
        if (KJobFind(Sub.Name.c_str(), &SJ, kjsmBasic) == SUCCESS && KJobIsBlocked(SJ) == TRUE) {
          Blocked++;
          Shown = kjsBlocked;
        } else {
          Eligible++;
        }
      }
      if (V > 0)
        KStringAppendF(Buffer, "  %d : %s : %s\n", Index, Sub.Name.c_str(), KJobState[Shown]);
    }
  }
  // The share is taken of Total, with a guard against dividing by zero: 3 of 8 gives 37.5, and
  // anything of 0 gives 0.
  auto Pct = [Total](int C) {
    return static_cast<double>((Total == 0) ? 0.0f : static_cast<float>(C) / static_cast<float>(Total) * 100.0f);
  };
  // Active and Completed are counters kept in the array record, while Eligible and Blocked were
  // counted in the loop above. The four need not add up to Total, since a sub-job can be in some
  // other state.
  KStringAppendF(Buffer, "\n  Sub-jobs:    %8d\n", static_cast<int>(Total));
  KStringAppendF(Buffer, "    Active:    %8d ( %03.1f%% )\n", A->Active, Pct(A->Active));
  KStringAppendF(Buffer, "    Eligible:  %8d ( %03.1f%% )\n", Eligible, Pct(Eligible));
  KStringAppendF(Buffer, "    Blocked:   %8d ( %03.1f%% )\n", Blocked, Pct(Blocked));
  KStringAppendF(Buffer, "    Completed: %8d ( %03.1f%% )\n\n", A->Complete, Pct(A->Complete));
}

// Steps: heading to credentials.
static void __KUICJHead(kjob_t *J, int V, bool IsTemplate, std::string &Buffer)
{
  // The resource manager's job ID is worth a mention only when it differs from the job's name.
  if (V > 0 && J->DRMJID != nullptr && strcmp(J->DRMJID, J->Name) != 0)
    KStringAppendF(Buffer, "job %s (RM job '%s')\n\n", J->Name, J->DRMJID.c_str());
  else
    KStringAppendF(Buffer, "job %s\n\n", J->Name);

  // Cancellation is a flag and not a state, so a job that is marked cancelled but has not finished
  // would otherwise show its old state here. This name goes to the log event; the State line below
  // takes its text from KJobGetUIState.
  const char *SName = (!KUICJIsFinished(J) && bmisset(&J->IFlags, kjifWasCanceled))
                        ? "Canceling"
                        : KJobState[J->State];
  std::string Queued = KUICJDateNoNL(static_cast<long>(J->SubmitTime));
  KLOGEVENT(KWM_CHECKJOB_STATE, J->Name, SName,
            (J->EState == J->State) ? "Same" : KJobState[J->EState], Queued.c_str(), KLogExtra(J));

  if (J->AName != nullptr)
    KStringAppendF(Buffer, "AName: %s\n", J->AName.c_str());
  // A master shows its array summary at any verbosity, a member only when verbose, because the
  // member's summary means finding the master and walking all its sub-jobs.
  if (J->Array != nullptr || (bmisset(&J->Flags, kjfArrayJob) && V > 0))
    __KUICJArray(J, V, Buffer);

  if (IsTemplate) {
    Buffer += "JOB TEMPLATE\n";
  } else {
    std::string UI;
    KJobGetUIState(J, UI);
    // The expected state is printed only when it disagrees with the actual one, so its presence on
    // the line is itself the signal.
    bool Diff = J->EState != J->State;
    KStringAppendF(Buffer, "State: %s%s%s %s\n", UI.c_str(), Diff ? "  EState: " : "",
                   Diff ? KJobState[J->EState] : "", "");
  }
  // The format has no newline because KUICJDate's text ends the line. KUICJDateNoNL is the form
  // for use inside a line.
  if (KUICJIsFinished(J))
    KStringAppendF(Buffer, "Completion Code: %d  Time: %s", J->CompletionCode,
                   KUICJDate(static_cast<long>(J->CompletionTime)).c_str());
  if (J->SubState == kjsstProlog)
    Buffer += "  NOTE: job is currently in prolog\n";
  else if (J->SubState == kjsstEpilog)
    Buffer += "  NOTE: job is currently in epilog\n";
  if (bmisset(&J->RsvAccessBM, 1))
    Buffer += "  NOTE: job can access all reservations\n";
  if (bmisset(&J->RsvAccessBM, 2))
    Buffer += "  NOTE: job can access all job reservations\n";
  if (bmisset(&J->RsvAccessBM, 3))
    Buffer += "  NOTE: job can access all non-job reservations\n";

  const kcred_t &C = J->Credential;
  // Each credential adds its own two leading spaces, so the parts can be joined in any
  // combination. The line is dropped when none is set, and the "[DEFAULT]" group counts as not
  // set.
  std::string Creds;
  if (C.U != nullptr)
    Creds += std::string("  user:") + C.U->Name;
  if (C.G != nullptr && strcmp(C.G->Name, "[DEFAULT]") != 0)
    Creds += std::string("  group:") + C.G->Name;
  if (C.A != nullptr)
    Creds += std::string("  account:") + C.A->Name;
  if (C.C != nullptr)
    Creds += std::string("  class:") + C.C->Name;
  if (C.Q != nullptr)
    Creds += std::string("  qos:") + C.Q->Name;
  if (!Creds.empty())
    KStringAppendF(Buffer, "Creds:%s\n", Creds.c_str());
  // This compares pointers: the requested QOS is shown when the job runs under another one or
  // under none.
  if (J->QOSRequested != nullptr && J->QOSRequested != C.Q)
    KStringAppendF(Buffer, "  (Requested QOS: %s)\n", J->QOSRequested->Name);
  if (J->EUser != nullptr)
    KStringAppendF(Buffer, "  (Execution User: %s)\n", J->EUser);
}

// Steps: wall clock, CPU time, queue times and dates.
static void __KUICJTimes(const kjob_t *J, int V, bool IsTemplate, std::string &Buffer)
{
  long Now = KSched.Time;
  // A template has no run to time, so it shows this block only if it sets a wall-clock limit.
  if (!IsTemplate || J->SpecWCLimit[0] != 0) {
    // When both a minimum and an original limit are set the limit is shown as a range, minimum
    // first. Otherwise it is the single requested limit in entry 0.
    std::string Limit = (J->OrigMinWCLimit != 0 && J->OrigWCLimit != 0)
                          ? KUICJDur(static_cast<long>(J->OrigMinWCLimit)) + "-" +
                              KUICJDur(static_cast<long>(J->OrigWCLimit))
                          : KUICJDur(J->SpecWCLimit[0]);
    KStringAppendF(Buffer, "WallTime:   %s of %s%s\n", KUICJDur(J->AWallTime).c_str(), Limit.c_str(), "");
    if (J->WCLimit != J->SpecWCLimit[0])
      KStringAppendF(Buffer, "Adjusted WCLimit: %s\n", KUICJDur(J->WCLimit).c_str());
    if (J->OrigWCLimit != 0 && static_cast<long>(J->OrigWCLimit) != J->SpecWCLimit[0])
      KStringAppendF(Buffer, "Original (Non-Virtual) WCLimit: %s\n",
                     KUICJDur(static_cast<long>(J->OrigWCLimit)).c_str());
    if (J->SWallTime > 0)
      KStringAppendF(Buffer, "Suspended Wall Time: %s\n", KUICJDur(J->SWallTime).c_str());
    // Entry 0 was shown above, so the list starts at entry 1. It is printed only when entry 2 is
    // set too, that is, when there are at least two values to list.
    if (J->SpecWCLimit[2] != 0) {
      std::string T = "SpecWCLimit: ";
      // A zero ends the list, as does the array's size. Entries 3600, 7200, 0 produce
      // "SpecWCLimit:  3600, 7200", in plain seconds and not as durations.
      for (int I = 1; I < KMAX_SPECWCLIMIT && J->SpecWCLimit[I] != 0; I++)
        KStringAppendF(T, "%s %ld", (I > 1) ? "," : "", J->SpecWCLimit[I]);
      KStringAppendF(Buffer, "%s  ", T.c_str());
    }
  }

  if (J->CPULimit != 0 && J->Req[0] != nullptr && J->Req[0]->LURes != nullptr) {
    // Usage is summed over all requirements, each divided by 100 in whole numbers before it is
    // added. Figures of 250 and 180 thus give 2 + 1 = 3, not 4.
    long Used = 0;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->LURes != nullptr)
        Used += J->Req[I]->LURes->Procs / 100;
    KStringAppendF(Buffer, "CPUTime:    %s of %s\n", KUICJDur(Used).c_str(), KUICJDur(J->CPULimit).c_str());
  }

  bool Active = KUICJIsActive(J);
  if (!IsTemplate) {
    long Start = static_cast<long>(J->StartTime), Submit = static_cast<long>(J->SubmitTime);
    // A finished job that never started (cancelled while queued, an array's master) stopped
    // queueing when it ended: its queue times end there, not at the display's time.
    bool Finished = KUICJIsFinished(J);
    // For example, a job submitted at 1000 and cancelled in the queue at 1600 shows 600 seconds
    // queued, however late the report is made. If it had started at 1200 the total would be 200.
    long End = (Finished && J->CompletionTime > 0) ? static_cast<long>(J->CompletionTime) : Now;
    // A start time counts only for an active or finished job. One that carries a start time but is
    // waiting again goes on queueing up to End.
    long Total = (Start != 0 && (Active || Finished)) ? Start - Submit : End - Submit;
    long Elig = J->EffQueueDuration;
    // A negative EffQueueDuration means that no figure is recorded, so one is worked out here from
    // the system queue time. Any hold on the job makes it 0, since a held job is not eligible.
    if (Elig < 0) {
      long SQT = static_cast<long>(J->SystemQueueTime);
      if (!bmisclear(&J->Hold))
        Elig = 0;
      else
        Elig = (Active || (Finished && Start != 0)) ? Start - SQT : End - SQT;
    }
    // The computed figure can fall below zero, for instance when the system queue time is later
    // than the start, and is then shown as 0.
    if (Elig < 0)
      Elig = 0;
    if (J->EligibleTime > 0)
      KStringAppendF(Buffer, "BecameEligible: %s", KUICJDate(J->EligibleTime).c_str());
    KStringAppendF(Buffer, "SubmitTime: %s  (Time Queued  Total: %s  Eligible: %s)\n\n",
                   KUICJDate(Submit).c_str(), KUICJDur(Total).c_str(), KUICJDur(Elig).c_str());
    if (Active)
      KStringAppendF(Buffer, "StartTime: %s", KUICJDate(Start).c_str());
    if (V > 1 && J->CheckpointStartTime != 0)
      KStringAppendF(Buffer, "CheckpointStartTime: %s",
                     KUICJDate(static_cast<long>(J->CheckpointStartTime)).c_str());
  }

  long SMin = static_cast<long>(J->SMinTime);
  // A start date that has already passed no longer constrains the job and is not shown.
  if (SMin > Now)
    KStringAppendF(Buffer, "StartDate: %s  %s", KUICJDur(SMin - Now).c_str(), KUICJDate(SMin).c_str());
  long CMax = static_cast<long>(J->CMaxDate);
  // A deadline beyond 2139999999 is not printed as a pending one. In the failed branch the
  // difference from the present is negative, so the duration tells how long ago the deadline
  // passed.
  if (CMax > Now && CMax <= 2139999999)
    KStringAppendF(Buffer, "Deadline:  %s  (%s)\n", KUICJDur(CMax - Now).c_str(), KUICJDateNoNL(CMax).c_str());
  else if (CMax != 0 && CMax < Now)
    KStringAppendF(Buffer, "Deadline Failed:  Expected at '%s' (%s)\n", KUICJDateNoNL(CMax).c_str(),
                   KUICJDur(CMax - Now).c_str());
  long Term = static_cast<long>(J->TermTime);
  // The value 2140000000 is treated like 0 here: neither prints a termination date.
  if (Term != 0 && Term != 2140000000)
    KStringAppendF(Buffer, "TerminationDate: %s  (%s)\n", KUICJDur(Term - Now).c_str(),
                   KUICJDateNoNL(Term).c_str());
  if (J->MinPreemptTime != 0)
    KStringAppendF(Buffer, "MinPreemptTime: %s\n", KUICJDur(static_cast<long>(J->MinPreemptTime)).c_str());
}

static std::string __KUICJNames(const kln_t *L)
{
  std::string S;
  // Entries without a name are passed over and leave no stray comma. A null list gives an empty
  // string.
  for (; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    if (!S.empty())
      S += ",";
    S += L->Name;
  }
  return S;
}

// Steps: templates, job limits, task totals and dependencies.
static void __KUICJLimits(kjob_t *J, int V, bool IsTemplate, std::string &Buffer)
{
  if (J->Credential.Templates != nullptr) {
    std::string T;
    // The template list ends at its first null entry or at the configured number of job templates,
    // whichever comes first.
    for (int I = 0; I < KSched.M[kxoxTJob] && J->Credential.Templates[I] != nullptr; I++) {
      if (I > 0)
        T += ",";
      T += J->Credential.Templates[I];
    }
    Buffer += "Job Templates: " + T + "\n";
  }
  if (J->TSets != nullptr)
    KStringAppendF(Buffer, "TemplateSets:  %s\n", __KUICJNames(J->TSets).c_str());
  if (J->TStats != nullptr)
    KStringAppendF(Buffer, "TemplateStats: %s\n", __KUICJNames(J->TStats).c_str());
  // The memory limit ends its own line only when no processor limit follows; otherwise the two
  // share a line and the MaxJobProc text brings the newline.
  if (J->MaxJobMem > 0)
    KStringAppendF(Buffer, "MaxJobMem: %s %s", KUICJMem(J->MaxJobMem).c_str(), (J->MaxJobProc < 1) ? "\n" : "");
  if (J->MaxJobProc > 0)
    KStringAppendF(Buffer, "MaxJobProc: %d\n", J->MaxJobProc);
  if (!bmisclear(&J->ReqFeatureGResBM)) {
    std::string F;
    KNodeFeaturesToString(',', &J->ReqFeatureGResBM, F);
    KStringAppendF(Buffer, "Feature GRes: %s\n", F.c_str());
  }
  // The job-level geometry is left out when the first requirement carries a geometry of its own.
  if (J->Geometry != nullptr && (J->Req[0] == nullptr || J->Req[0]->TAGeometry == nullptr))
    KStringAppendF(Buffer, "Geometry: %s\n", J->Geometry);
  if (!bmisclear(&J->NodeMatchBM)) {
    std::string M;
    bmtostring(&J->NodeMatchBM, KJobNodeMatchType, M, ",", "");
    KStringAppendF(Buffer, "NodeMatchPolicy: %s\n", M.c_str());
  }
  if (J->RMSubmitFlags != nullptr)
    KStringAppendF(Buffer, "RMSubmitFlags: %s\n", J->RMSubmitFlags);
  if (J->Triggers != nullptr) {
    std::string T;
    KTListDirToString(J->Triggers, TRUE, T);
    Buffer += "Triggers: " + T + "\n";
  }

  // A template that asks for no tasks simply leaves the number open, so neither the total nor the
  // warning below applies to it.
  if (!(IsTemplate && J->Request.TC == 0)) {
    // The condensed form is used only when it is exact: 2048 tasks print as "2k", while 1500 print
    // in full because rounding would hide 476 of them.
    if (bmisset(&KSched.DisplayFlags, kcdCondensed) && J->Request.TC % 1024 == 0)
      KStringAppendF(Buffer, "Total Requested Tasks: %dk\n", J->Request.TC / 1024);
    else
      KStringAppendF(Buffer, "Total Requested Tasks: %d\n", J->Request.TC);
  }
  if (!IsTemplate && !bmisset(&J->Flags, kjfNoResources) && J->Request.TC < 1)
    Buffer += "  WARNING:  job requests no tasks\n";
  if (J->Depend != nullptr) {
    std::string D;
    KDependEnum Type = kdNONE;
    // The dependency check is called for the text it puts in D; its return value and Type are not
    // used. An empty text means there is nothing to report.
    KJobCheckDependency(J, &Type, TRUE, nullptr, &D);
    if (!D.empty())
      KStringAppendF(Buffer, "Depend:    %s\n", D.c_str());
  }
  if (V > 0) {
    // A node count of 0 says that none was requested, so it appears only at the highest verbosity.
    if (V > 1 || J->Request.NC > 0)
      KStringAppendF(Buffer, "Total Requested Nodes: %d\n", J->Request.NC);
    if (J->TotalTaskCount > 0)
      KStringAppendF(Buffer, "Requested Total Task Count: %d\n", J->TotalTaskCount);
    std::string X;
    if (KUICJNLCount(&J->ExcHList) > 0 && KJobAToString(J, kjaExcHList, X) == SUCCESS && !X.empty())
      Buffer += "Exclude HostList: " + X + "\n";
  }
  if (bmisset(&J->Flags, kjfClusterLock) && bmisset(&J->Flags, kjfNoRMStart))
    Buffer += "NOTE: job is being scheduled/run on a remote peer\n";
}

// Steps: after the requirement sections, up to the array master's end.
static void __KUICJGroup(const kjob_t *J, int V, std::string &Buffer)
{
  const kreq_t *RQ0 = J->Req[0];
  // The index must be above 0 and inside the feature table before it is used, so a requirement
  // without a chosen set prints nothing.
  if (RQ0 != nullptr && RQ0->SetType == krstFeature && RQ0->SetIndex > 0 &&
      RQ0->SetIndex < static_cast<int>(KFeatures.size()))
    KStringAppendF(Buffer, "Applied Nodeset: %s\n", KFeatures[RQ0->SetIndex].c_str());
  Buffer += "\n";
  if (J->NodePriority != nullptr) {
    std::string P;
    KPrioFToString(J->NodePriority, &P);
    KStringAppendF(Buffer, "Node Selection Priority Function: %s\n", P.c_str());
  }
  Buffer += "\n";

  if (J->JGroup != nullptr) {
    // An array member's group is named after its master, which is why the same name is given both
    // as group and as parent. The range line needs the master's record and is left out when that
    // cannot be found.
    if (bmisset(&J->Flags, kjfArrayJob)) {
      KStringAppendF(Buffer, "Job Group:        %s\n", J->JGroup->Name);
      KStringAppendF(Buffer, "Parent Array ID:  %s\n", J->JGroup->Name);
      kjob_t *M = nullptr;
      if (KJobFind(J->JGroup->Name, &M, kjsmExtended) == SUCCESS && M->Array != nullptr)
        KStringAppendF(Buffer, "Array Range:      %d\n", M->Array->Count);
    } else {
      KStringAppendF(Buffer, "Job Group:  %s\n", J->JGroup->Name);
    }
  }
  if (J->Description != nullptr && J->Description[0] != '\0')
    KStringAppendF(Buffer, "Description: %s\n", J->Description.c_str());

  if (J->NewTaskDefinition == 1 && V > 1) {
    Buffer += "Per-Node NUMA Usage:\n";
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      const kreq_t *RQ = J->Req[R];
      // The node list is measured first, and its entries are then read by index up to that count.
      for (int I = 0, N = KUICJNLCount(&RQ->NodeList); I < N; I++) {
        const knode_t *Node = RQ->NodeList.Array[I].N;
        // Use is a fresh copy for every node, because the adjustment depends on the node and the
        // steps below overwrite it. Working on the requirement's own DRes would change the job and
        // carry one node's figures to the next.
        kcres_t Use = RQ->DRes;
        KCResAdjustForNUMA(&Use, &RQ->DRes, Node, RQ);
        // Swap and disk are cleared after the adjustment so that neither appears in the text. The
        // scaling by the entry's count must come last, since it multiplies whatever the adjustment
        // left.
        Use.Swap = 0;
        Use.Disk = 0;
        KCResTimes(&Use, RQ->NodeList.Array[I].TC);
        std::string T;
        KCResToString(&Use, 0, kfmHuman, &T);
        KStringAppendF(Buffer, "  %-20s %s\n", Node->Name, T.c_str());
      }
    }
    Buffer += "\n";
  }
}

// Steps: identity, task distribution and the execution environment.
static void __KUICJEnv(kjob_t *J, int V, bool IsTemplate, std::string &Buffer)
{
  if (J->SystemID != nullptr)
    KStringAppendF(Buffer, "SystemID:   %s\n", J->SystemID.c_str());
  if (J->SystemJID != nullptr)
    KStringAppendF(Buffer, "SystemJID:  %s\n", J->SystemJID.c_str());
  if (!bmisclear(&J->NotifyBM)) {
    std::string N;
    bmtostring(&J->NotifyBM, KNotifyType, N, ",", "");
    if (J->NotifyAddress != nullptr)
      KStringAppendF(Buffer, "Notification Events: %s  Notification Address: %s\n", N.c_str(), J->NotifyAddress.c_str());
    else
      KStringAppendF(Buffer, "Notification Events: %s\n", N.c_str());
  }
  if (J->Grid != nullptr && J->Grid->HopCount > 0)
    KStringAppendF(Buffer, "Hop Count:  %d\n", J->Grid->HopCount);
  // A reason can be recorded without a message, in which case "N/A" stands in for the text.
  if (J->MigrateBlockReason != kjneNONE)
    KStringAppendF(Buffer, "MigrateBlockReason:  %s - %s\n", KJobBlockReason[J->MigrateBlockReason],
                   (J->MigrateBlockMsg != nullptr) ? J->MigrateBlockMsg : "N/A");

  // The map ends at -1 or at TaskMapSize, whichever comes first. A map that starts with -1 is
  // empty and gets no heading.
  if (V > 0 && J->TaskMapSize > 0 && J->TaskMap != nullptr && J->TaskMap[0] != -1) {
    Buffer += "Task Distribution: ";
    for (int I = 0; I < J->TaskMapSize && J->TaskMap[I] != -1; I++) {
      // At most eleven names are printed, for indexes 0 to 10. A map of 12 tasks shows eleven and
      // then ",...", which keeps large jobs to a readable line.
      if (I == 11) {
        Buffer += ",...";
        break;
      }
      // The map holds node indexes, not pointers. An index without a node leaves an empty item, so
      // the positions still match the tasks, and each name is cut at 20 characters.
      const knode_t *N = KNodeTableGet(J->TaskMap[I]);
      KStringAppendF(Buffer, "%s%.20s", (I > 0) ? "," : "", (N != nullptr) ? N->Name : "");
    }
  }
  Buffer += "\n";

  const kjobe_t &E = J->Env;
  if (V > 0 && E.Shell != nullptr)
    KStringAppendF(Buffer, "Shell:          %s\n", E.Shell);
  if (E.IWD != nullptr)
    KStringAppendF(Buffer, "IWD:            %s\n", E.IWD.c_str());
  if (E.SubmitDir != nullptr)
    KStringAppendF(Buffer, "SubmitDir:      %s\n", E.SubmitDir);
  // The mask is shown in octal with leading zeros, as shells write it: a stored 18 prints as 0022.
  // A template shows it only if it sets one, and a system job not at all.
  if (V > 0 && J->System == nullptr && (!IsTemplate || E.UMask != 0))
    KStringAppendF(Buffer, "UMask:          %04o \n", static_cast<unsigned>(E.UMask));
  if (E.Cmd != nullptr && J->System == nullptr) {
    KStringAppendF(Buffer, "Executable:     %s", E.Cmd);
    Buffer += "\n";
    if (E.Args != nullptr)
      KStringAppendF(Buffer, "Arguments:    %s", E.Args.c_str());
    Buffer += "\n";
  }
  if (J->PrologueScript != nullptr || J->EpilogueScript != nullptr) {
    if (J->PrologueScript != nullptr)
      KStringAppendF(Buffer, "Prologue Script: %s\n", J->PrologueScript);
    if (J->EpilogueScript != nullptr)
      KStringAppendF(Buffer, "Epilogue Script: %s\n", J->EpilogueScript);
    Buffer += "\n";
  }
  if (V > 0) {
    // The job's own path comes first, with the resource manager's in brackets or "-" for none. If
    // only the resource manager's path exists it stands alone, unless the stream was joined to the
    // other one. The error file below follows the same rule.
    if (E.Output != nullptr)
      KStringAppendF(Buffer, "OutputFile:     %s (%s)\n", E.Output.c_str(), (E.RMOutput != nullptr) ? E.RMOutput.c_str() : "-");
    else if (E.RMOutput != nullptr && !bmisset(&J->SpecFlags, kjfJoinStdOutToStdErr))
      KStringAppendF(Buffer, "OutputFile:     %s\n", E.RMOutput.c_str());
    if (E.Input != nullptr)
      KStringAppendF(Buffer, "InputFile:      %s\n", E.Input.c_str());
    if (E.Error != nullptr)
      KStringAppendF(Buffer, "ErrorFile:      %s (%s)\n", E.Error.c_str(), (E.RMError != nullptr) ? E.RMError.c_str() : "-");
    else if (E.RMError != nullptr && !bmisset(&J->SpecFlags, kjfJoinStdErrToStdOut))
      KStringAppendF(Buffer, "ErrorFile:      %s\n", E.RMError.c_str());
    if (bmisset(&J->IFlags, kjifMergeJobOutput))
      Buffer += "NOTE:  stdout/stderr will be merged\n";
    if (V > 1 && E.BaseEnv != nullptr) {
      // The environment's entries are separated by the character 0x1e, which does not print. The
      // commas go into a copy, so the job's own string keeps its separators.
      std::string Env = E.BaseEnv;
      for (char &C : Env)
        if (C == '\x1e')
          C = ',';
      KStringAppendF(Buffer, "EnvVariables:   %s\n", Env.c_str());
    }
  }
  if (J->StartCount != 0)
    KStringAppendF(Buffer, "StartCount:     %d\n", J->StartCount);
  if (J->BypassCount != 0)
    KStringAppendF(Buffer, "BypassCount:    %d\n", J->BypassCount);
  if (J->ParentVCs != nullptr) {
    std::string P;
    KJobAToString(J, kjaParentVCs, P);
    KStringAppendF(Buffer, "Parent VCs:     %s\n", P.c_str());
    if (V > 0) {
      for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
        // The list node holds an untyped pointer, which may be null. Entries without an object or
        // without messages are skipped, heading included.
        const auto *VC = static_cast<const kvc_t *>(L->Ptr);
        if (VC == nullptr || VC->MB == nullptr)
          continue;
        const char *M = KMBPrintMessages(VC->MB, kfmHuman, (V > 1) ? TRUE : FALSE, -1, nullptr, 0);
        KStringAppendF(Buffer, "\nVC '%s' Messages -----\n", VC->Name);
        KStringAppendF(Buffer, "%s\n\n", (M != nullptr) ? M : "");
      }
    }
  }
  // Only templates show this line, and only if the attribute renders successfully to a text that
  // is not empty.
  if (IsTemplate) {
    std::string R;
    if (KJobAToString(J, kjaRCL, R) == SUCCESS && !R.empty())
      KStringAppendF(Buffer, "RCL:      %s\n", R.c_str());
  }
}

// Steps: partitions, resource managers, VM policy, flags, staging and template flags.
static void __KUICJPolicy(kjob_t *J, int V, bool IsTemplate, std::string &Buffer)
{
  // A finished job shows the one partition its first requirement ran in, or slot 0 if it has no
  // requirement. For other jobs the partitions they may still use are what matters.
  if (KUICJIsFinished(J)) {
    int Pt = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    KStringAppendF(Buffer, "Execution Partition:  %s\n", (Pt >= 0 && Pt <= KMAX_PAR) ? KPar[Pt].Name : "");
  } else {
    if (V > 0) {
      // A list that covers every partition restricts nothing, so it is left out even in verbose
      // reports. The system list below follows the same rule.
      if (!bmisclear(&J->SpecPAL) && !__KUICJAllPar(&J->SpecPAL))
        KStringAppendF(Buffer, "User Specified Partition List:   %s\n", __KUICJPAL(&J->SpecPAL).c_str());
      if (!bmisclear(&J->SysPAL)) {
        if (!__KUICJAllPar(&J->SysPAL))
          KStringAppendF(Buffer, "System Available Partition List: %s\n", __KUICJPAL(&J->SysPAL).c_str());
      } else if (!IsTemplate) {
        Buffer += "  WARNING:  job has empty sys-avail partition list\n";
      }
    }
    if (bmisclear(&J->PAL)) {
      // An empty list means a real job can run nowhere. In a template it only means that no list
      // was set, so no warning is given.
      if (!IsTemplate)
        Buffer += "  WARNING:  job has empty partition list\n";
    } else {
      bool All = __KUICJAllPar(&J->PAL);
      // The plain report names partitions only when the job is restricted; "[ALL]" therefore
      // appears only in verbose reports.
      if (V > 0 || !All)
        KStringAppendF(Buffer, "Partition List: %s\n", All ? "[ALL]" : __KUICJPAL(&J->PAL).c_str());
    }
  }

  if (V > 0) {
    // The source and destination lines appear only if entry 1 of the resource manager table is in
    // use and the job records the manager it was submitted through.
    if (KRM[1].Type != krmtNONE && J->SubmitRM != nullptr) {
      KStringAppendF(Buffer, "SrcRM:          %s", J->SubmitRM->Name);
      if (J->DestinationRM != nullptr)
        KStringAppendF(Buffer, "  DstRM: %s", J->DestinationRM->Name);
      if (J->DRMJID != nullptr)
        KStringAppendF(Buffer, "  DstRMJID: %s", J->DRMJID.c_str());
      Buffer += "\n";
      // A co-allocated job may draw on several resource managers at once, so a mismatch between
      // its requirements is no reason to warn.
      if (!bmisset(&J->Flags, kjfCoAlloc)) {
        for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
          int RI = J->Req[I]->RMIndex;
          // The index is checked before it is used on the table, so a requirement with no valid
          // manager is passed over.
          if (RI < 0 || RI >= KMAX_RM)
            continue;
          const krm_t *R = &KRM[RI];
          // Managers that declare their types but not compute are skipped, because they need not
          // match the job's manager. One that declares no types is checked as if it were compute.
          if (!bmisclear(&R->RTypes) && !bmisset(&R->RTypes, krmrtCompute))
            continue;
          // The destination is the reference once it is known; until then requirements are
          // compared with the manager that took the submission.
          if (J->DestinationRM != nullptr && R != J->DestinationRM)
            KStringAppendF(Buffer, "  WARNING:  req %d RM (%s) does not match job destination RM\n", I, R->Name);
          else if (J->DestinationRM == nullptr && RI != J->SubmitRM->Index)
            KStringAppendF(Buffer, "  WARNING:  req %d RM (%s) does not match job source RM\n", I, R->Name);
        }
      }
    }
    if (J->AttrString != nullptr)
      KStringAppendF(Buffer, "Submit Args:    %s\n", J->AttrString);
    if (!bmisclear(&J->JobRejectPolicyBM)) {
      std::string P;
      bmtostring(&J->JobRejectPolicyBM, KJobRejectPolicy, P, ",", "");
      KStringAppendF(Buffer, "Job Reject Policy:    %s\n", P.c_str());
    }
    if (J->Req[0] != nullptr && J->Req[0]->VMUsagePolicy != kvmupNONE) {
      KVMUsagePolicyEnum P = J->Req[0]->VMUsagePolicy;
      // A virtual machine created for the job outlives it unless the job is marked to destroy it.
      // The remark is made only while the job is active.
      if (P == kvmupVMCreate && KUICJIsActive(J) && !bmisset(&J->IFlags, kjifDestroyDynamicVM))
        KStringAppendF(Buffer, "VMUsagePolicy:  %s (vm is persistent)\n", KVMUsagePolicy[P]);
      else
        KStringAppendF(Buffer, "VMUsagePolicy:  %s\n", KVMUsagePolicy[P]);
    }
  }

  // This condition covers the flags, the missing-reservation warning and the attributes together.
  // A job with no bit in Flags shows none of them.
  if (!bmisclear(&J->Flags)) {
    Buffer += "Flags:          ";
    bool First = true;
    // This mark lives in the internal flags and not in Flags, so the loop below would miss it.
    // Clearing First makes the next name start with a comma.
    if (bmisset(&J->IFlags, kjifNoImplicitCancel)) {
      Buffer += "NOIMPLICITCANCEL";
      First = false;
    }
    for (int F = 1; F < kjfLAST; F++) {
      if (!bmisset(&J->Flags, F))
        continue;
      KStringAppendF(Buffer, "%s%s", First ? "" : ",", KJobFlags[F]);
      First = false;
      // The required reservation is attached to its flag. With a reservation named r1 the suffix
      // is ":r1", or ":!r1" when the job must stay out of it.
      if (F == kjfAdvRsv && J->ReqRID != nullptr)
        KStringAppendF(Buffer, ":%s%s", bmisset(&J->IFlags, kjifNotAdvres) ? "!" : "", J->ReqRID);
    }
    Buffer += "\n";
    // The name may be that of a single reservation or of a reservation group, so the warning needs
    // both lookups to fail. Only existence matters here, hence the null result pointers.
    if (J->ReqRID != nullptr && KRsvFind(J->ReqRID, nullptr) == FAILURE &&
        KRsvFind(J->ReqRID, nullptr, kraRsvGroup) == FAILURE)
      KStringAppendF(Buffer, "  WARNING:  required reservation '%s' not found\n", J->ReqRID);
    if (!bmisclear(&J->AttrBM)) {
      Buffer += "Attr:           ";
      bool FirstA = true;
      // The attribute table ends at its first empty name, and bit 0 is not used for a feature.
      for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++) {
        if (!bmisset(&J->AttrBM, I))
          continue;
        KStringAppendF(Buffer, "%s%s", FirstA ? "" : ",", KAList[keJFeature][I]);
        FirstA = false;
      }
      Buffer += "\n";
    }
  }

  if (V > 0) {
    // Size is printed only after a successful read, so a value left over from the stage-in query
    // cannot appear as the stage-out size.
    unsigned long Size = 0;
    if (KJobGetDynamicAttr(&J->DynAttrs, kjaStageInSize, &Size, kdfMulong) == SUCCESS)
      KStringAppendF(Buffer, "%s:    %ldMB\n", KJobAttr[kjaStageInSize], static_cast<long>(Size));
    if (KJobGetDynamicAttr(&J->DynAttrs, kjaStageOutSize, &Size, kdfMulong) == SUCCESS)
      KStringAppendF(Buffer, "%s:   %ldMB\n", KJobAttr[kjaStageOutSize], static_cast<long>(Size));
    std::vector<std::string> List;
    if (KJobGetDynamicAttr(&J->DynAttrs, kjaStageIn, &List, kdfStringArray) == SUCCESS)
      for (const std::string &S : List)
        KStringAppendF(Buffer, "%s:        %s\n", KJobAttr[kjaStageIn], S.c_str());
    // The same list serves both queries; clearing it keeps stage-in files from appearing under
    // stage-out.
    List.clear();
    if (KJobGetDynamicAttr(&J->DynAttrs, kjaStageOut, &List, kdfStringArray) == SUCCESS)
      for (const std::string &S : List)
        KStringAppendF(Buffer, "%s:       %s\n", KJobAttr[kjaStageOut], S.c_str());
  }

  if (IsTemplate) {
    struct Row { int Flag; const char *Name; };
    const Row Rows[] = {{kjifIsHidden, "HIDDEN"}, {kjifIsHWJob, "HWJOB"},
                        {kjifGlobalRsvAccess, "GLOBALRSVACCESS"}, {kjifSyncJobID, "SYNCJOBID"}};
    std::string IF;
    for (const Row &R : Rows)
      if (bmisset(&J->IFlags, R.Flag))
        IF += (IF.empty() ? "" : ",") + std::string(R.Name);
    if (!IF.empty())
      KStringAppendF(Buffer, "IFlags:         %s\n", IF.c_str());
    // A template without extensions has no flags to test and is reported as not selectable.
    bool Sel = J->TemplateExtensions != nullptr && bmisset(&J->TemplateExtensions->TemplateFlags, ktjfSelect);
    KStringAppendF(Buffer, "Selectable:     %s\n", Sel ? "TRUE" : "FALSE");
  }
}

// Splits a comma-separated list; empty items are dropped.
static std::vector<std::string> __KUICJSplit(const char *List)
{
  std::vector<std::string> Out;
  std::string Cur;
  // An item is stored at its comma, and the last one after the loop since nothing follows it.
  // "a,,b," gives a and b; spaces are kept as part of the name.
  for (const char *P = List; *P != '\0'; P++) {
    if (*P == ',') {
      if (!Cur.empty())
        Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur += *P;
    }
  }
  if (!Cur.empty())
    Out.push_back(Cur);
  return Out;
}

static bool __KUICJListGiven(const char *L)
{
  // The text "[NONE]" counts as no list, so it is not looked up as though it were a name.
  return L != nullptr && L[0] != '\0' && strcmp(L, "[NONE]") != 0;
}

// Steps: QOS and reservation access tests, variables and priority.
static void __KUICJAccess(kjob_t *J, int V, bool IsTemplate, const char *RsvList, const char *QOSList,
                          std::string &Buffer)
{
  if (__KUICJListGiven(QOSList)) {
    for (const std::string &Name : __KUICJSplit(QOSList)) {
      kqos_t *Q = nullptr;
      // An unknown QOS is reported as denied, in the same words as a refused one. The access test
      // runs only after the lookup has filled Q.
      bool OK = KQOSFind(Name.c_str(), &Q) == SUCCESS &&
                KQOSGetAccess(J, Q, nullptr, nullptr, nullptr) == SUCCESS;
      KStringAppendF(Buffer, OK ? "\nNOTE:  job granted access to QOS '%s'\n" : "\nNOTE:  job denied access to QOS '%s'\n",
                     Name.c_str());
    }
  }
  if (__KUICJListGiven(RsvList)) {
    // A completed job's record keeps no credential list: the checks get one for their time.
    const bool Lent = J->Credential.CL == nullptr && KJobRebuildCLIfCompacted(J) == SUCCESS &&
                      J->Credential.CL != nullptr;
    for (const std::string &Name : __KUICJSplit(RsvList)) {
      krsv_t *R = nullptr;
      // Msg starts empty because an unknown reservation never reaches the access check. Its denial
      // then prints empty brackets, while a known one prints whatever text the check left here.
      char Msg[KMAX_LINE] = "";
      KNodeAffinityTypeEnum Aff = knmUnavailable;
      bool OK = KRsvFind(Name.c_str(), &R) == SUCCESS &&
                KRsvCheckJAccess(R, J, nullptr, J->WCLimit, nullptr, FALSE, nullptr, nullptr, &Aff, Msg) == SUCCESS;
      if (OK)
        KStringAppendF(Buffer, "\nNOTE:  job granted access to reservation '%s' w/affinity '%s' (%s)\n",
                       Name.c_str(), KAffinityType[Aff], Msg);
      else
        KStringAppendF(Buffer, "\nNOTE:  job denied access to reservation '%s' (%s)\n", Name.c_str(), Msg);
    }
    // Only a list built for these checks is freed. One that the job already had belongs to the job
    // and stays in place.
    if (Lent)
      KJobACLListFree(&J->Credential.CL);
  }

  if (J->Variables.Table != nullptr) {
    std::string T;
    KUHTToString(&J->Variables, T);
    KStringAppendF(Buffer, "Variables:      %s\n", T.c_str());
  }

  // The system priority text is built once because it is appended to both the start priority and
  // the rank lines. It stays empty when no system priority is set.
  std::string SP;
  long SPrio = J->SystemPrio;
  // Values up to 1000000000 are absolute and print as they are. Larger ones are offsets from
  // 2000000000: 2000000010 prints as "+10" and 1999999990 as "-10", the minus sign coming from the
  // subtraction.
  if (SPrio != 0 && SPrio <= 1000000000)
    KStringAppendF(SP, "  SystemPriority:  %ld\n", SPrio);
  else if (SPrio > 1000000000)
    KStringAppendF(SP, "  SystemPriority:  %s%ld\n", (SPrio > 2000000000) ? "+" : "", SPrio - 2000000000);
  // A template whose start priority is 0 skips the block below and would lose its system priority,
  // so it gets a line of its own, in the same two forms.
  if (IsTemplate && SPrio != 0) {
    if (SPrio <= 1000000000)
      KStringAppendF(Buffer, "Priority:       %ld\n", SPrio);
    else
      KStringAppendF(Buffer, "Priority:       %s%ld\n", (SPrio > 2000000000) ? "+" : "", SPrio - 2000000000);
  }
  if (!(IsTemplate && J->CurrentStartPriority == 0)) {
    KStringAppendF(Buffer, "StartPriority:  %ld%s\n", J->CurrentStartPriority, SP.c_str());
    KStringAppendF(Buffer, "IterationJobRank: %d%s\n", J->JobRank, SP.c_str());
    if (V > 1) {
      if (KSched.PerPartitionScheduling == TRUE) {
        Buffer += "Per Partition Priority:\n";
        KStringAppendF(Buffer, "%-10s %10s\n", "Partition", "Priority");
        // Only partitions in the job's list are shown. A job without per-partition values shows 0
        // for each of them.
        for (int I = 1; I < KMAX_PAR; I++)
          if (bmisset(&J->PAL, I))
            KStringAppendF(Buffer, "%-10s %10ld\n", KPar[I].Name,
                           (J->PStartPriority != nullptr) ? J->PStartPriority[I] : 0L);
      }
      Buffer += "Priority Analysis:\n";
      // The first call has no job and writes only the table's header; the second adds the job's
      // row under it, so the two must stay in this order.
      KJobCalcStartPriority(nullptr, &KPar[0], nullptr, kpdHeader, nullptr, &Buffer, kfmHuman, FALSE);
      KJobCalcStartPriority(J, &KPar[0], nullptr, kpdJob, nullptr, &Buffer, kfmHuman, FALSE);
    }
  }
  if (bmisset(&J->IFlags, kjifFBAcctInUse))
    Buffer += "NOTE:  Using Fallback Account\n";
  if (bmisset(&J->IFlags, kjifFBQOSInUse))
    Buffer += "NOTE:  Using Fallback QOS\n";
}

// Steps: system job, PE, reservation, staleness, diagnosis, block message, messages, triggers.
static void __KUICJTail(kjob_t *J, int V, bool IsTemplate, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                        const char *NodeName, kbitmap_t *Flags, std::string &Buffer)
{
  long Now = KSched.Time;
  bool Active = KUICJIsActive(J);
  if (J->System != nullptr)
    KJobShowSystemAttrs(J, V, Buffer);

  if (!IsTemplate) {
    double PE = 0.0;
    KJobGetPE(J, nullptr, &KPar[0], &PE);
    // The plain report gives this figure only when its whole part differs from the requested task
    // count. With 4 tasks, 4.90 is left out and 5.00 is shown.
    if (V > 0 || static_cast<long>(PE) != J->Request.TC)
      KStringAppendF(Buffer, "PE:             %.2f\n", PE);
  }

  if (J->Rsv != nullptr) {
    const krsv_t *R = J->Rsv;
    // Start and end are printed relative to the present, so a reservation already under way shows
    // a negative start. The duration does not depend on when the report is made.
    long S = static_cast<long>(R->StartTime), E = static_cast<long>(R->EndTime);
    KStringAppendF(Buffer, "Reservation '%s' (%s -> %s  Duration: %s)\n", R->Name, KUICJDur(S - Now).c_str(),
                   KUICJDur(E - Now).c_str(), KUICJDur(E - S).c_str());
    long JS = static_cast<long>(J->StartTime);
    // A job may start up to 60 seconds after its reservation but not before it. For a reservation
    // at 1000, starts from 1000 to 1060 pass, while 999 and 1061 bring the warning.
    if (Active && JS != 0 && (JS < S || JS > S + 60))
      KStringAppendF(Buffer, "  WARNING:  reservation does not match job start time (%ld != %ld)\n", S, JS);
  } else if (Active && !bmisset(&J->SpecFlags, kjfNoResources) && !bmisset(&J->SpecFlags, kjfRsvMap)) {
    // Jobs submitted with the no-resources or reservation-map flag are exempt, since they can run
    // without a reservation of their own.
    Buffer += "  WARNING:  active job has no reservation\n";
  }

  // A job counts as stale after two poll intervals, but never before 300 seconds. An interval of
  // 60 gives 300 and one of 200 gives 400, so a single late poll raises no warning.
  long Stale = std::max(2 * KSched.MaxRMPollInterval, 300L);
  if (!IsTemplate && !KUICJIsFinished(J) && Now - J->ATime > Stale)
    KStringAppendF(Buffer, "  WARNING:  job has not been updated in %s\n", KUICJDur(Now - J->ATime).c_str());

  knode_t *N = nullptr;
  // An unknown node name is not an error: the diagnosis then runs without a particular node.
  if (NodeName != nullptr && NodeName[0] != '\0' && KNodeFind(NodeName, &N) == FAILURE)
    N = nullptr;
  // The diagnosis can examine many nodes, so on systems with more than 999 configured nodes it
  // runs only when verbose output was asked for.
  if (V > 0 || KPar[0].ConfigNodes <= 999)
    KJobDiagnoseState(J, N, PLevel, Flags, (IgnBM != nullptr && !bmisclear(IgnBM)) ? IgnBM : nullptr, &Buffer);

  // An active job is not blocked, so a message left from its time in the queue is not shown.
  const char *BMsg = Active ? nullptr : KJobGetBlockMsg(J, nullptr);
  // A deferred job blocked for its expected state is left out, because the State line already says
  // as much.
  if (BMsg != nullptr && !(KJobGetBlockReason(J, nullptr) == kjneEState && J->EState == kjsDeferred))
    KStringAppendF(Buffer, "BLOCK MSG: %s (recorded at last scheduling iteration)\n", BMsg);
  const kpar_t *GP = &KPar[0];
  // This hint is only for a waiting job with no recorded block reason. It needs chunking to be
  // configured, its block time still ahead, and a job smaller than the chunk size.
  if (!Active && BMsg == nullptr && V > 0 && GP->BFChunkSize > 0 && GP->BFChunkDuration > 0 &&
      GP->BFChunkBlockTime >= 1 && Now < GP->BFChunkBlockTime && J->TotalProcCount < GP->BFChunkSize)
    KStringAppendF(Buffer, "\n  WARNING: job may be blocked by backfill chunking (%d < %d )\n", J->TotalProcCount,
                   GP->BFChunkSize);

  if (V > 0) {
    __KUICJMessages(J->MessageBuffer, V, Buffer);
    // These triggers are held in lists of the job's own and not in J->Triggers, so they are passed
    // to the directory report explicitly.
    if (J->PrologTList != nullptr) {
      Buffer += "\nPrologue Triggers\n-----------------\n";
      KTrigDirDiagnose(nullptr, nullptr, nullptr, &Buffer, kfmHuman, Flags, J->PrologTList,
                       kAdd);
    }
    if (J->EpilogTList != nullptr) {
      Buffer += "\nEpilogue Triggers\n-----------------\n";
      KTrigDirDiagnose(nullptr, nullptr, nullptr, &Buffer, kfmHuman, Flags, J->EpilogTList,
                       kAdd);
    }
  }
  if (V > 1) {
    if (J->RMSubmitString != nullptr)
      KStringAppendF(Buffer, "\nJob Submission\n-----------------\n%s\n", J->RMSubmitString.c_str());
    // The string handed back belongs to this function, which must free it. That is why free stands
    // outside the test for an empty text: an empty string is still an allocation.
    char *Msg = nullptr;
    if (KJobGetDynamicAttr(&J->DynAttrs, kjaRsvFailMsg, &Msg, kdfString) == SUCCESS && Msg != nullptr) {
      if (Msg[0] != '\0')
        KStringAppendF(Buffer, "\nRsv Failure Message\n------------\n%s\n", Msg);
      free(Msg);
    }
  }
}

// Builds the report by calling the section writers in a fixed order, each appending to Buffer,
// which is never cleared here; a caller can therefore put text of its own in front. A null job
// leaves Buffer untouched and still returns SUCCESS, as does every other path, so the result
// cannot be used to tell whether anything was written.
int KUICheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                const char *RsvList, const char *QOSList, const char *NodeName, kbitmap_t *Flags)
{
  if (J == nullptr)
    return SUCCESS;
  int V = 0;
  // The higher level is tested first, so it wins when both bits are set. Without Flags the report
  // is the plain one, V = 0.
  if (Flags != nullptr && bmisset(Flags, kcmVerbose2))
    V = 2;
  else if (Flags != nullptr && bmisset(Flags, kcmVerbose))
    V = 1;
  bool IsTemplate = bmisset(&J->IFlags, kjifIsTemplate);

  __KUICJHead(J, V, IsTemplate, Buffer);
  __KUICJTimes(J, V, IsTemplate, Buffer);
  __KUICJLimits(J, V, IsTemplate, Buffer);
  // Requirements are packed from index 0, and the first null entry ends them.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    KUICheckJobReqSection(J, J->Req[I], I, V, Buffer);
  __KUICJGroup(J, V, Buffer);

  // A master never runs itself, so its report ends here, without environment, policy, access or
  // diagnosis. Its messages are written now because __KUICJTail, which does this for other jobs,
  // is not reached. Unlike there, they also appear in the plain report.
  if (bmisset(&J->Flags, kjfArrayMaster)) {
    __KUICJMessages(J->MessageBuffer, V, Buffer);
    return SUCCESS;
  }
  __KUICJEnv(J, V, IsTemplate, Buffer);
  __KUICJPolicy(J, V, IsTemplate, Buffer);
  __KUICJAccess(J, V, IsTemplate, RsvList, QOSList, Buffer);
  __KUICJTail(J, V, IsTemplate, PLevel, IgnBM, NodeName, Flags, Buffer);
  return SUCCESS;
}
