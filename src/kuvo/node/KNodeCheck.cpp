// The node check report (include/KNodeCheck.h).
#include "KNodeCheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "KCRes.h"
#include "KCredDir.h"
#include "KGEvent.h"
#include "KLog.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeJob.h"
#include "KNodeStatus.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KString.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

// Builds a readable report on one node by appending text to the caller's buffer. KCheckNode runs
// the section helpers in a fixed order, and each leaves out what the node has no value for. The
// default node gets a shorter report, without the notes and the parts that depend on the resource
// type. Small helpers at the top turn table indexes, durations and resources into printable text,
// so the sections can format them without checks of their own. Several sections fall back on
// KSched.DefaultN when the node has no setting itself.
#define KNODECHECK_NOFAILURE 200000000L // mean time between failures with none counted

static std::string __KNodeCheckDur(long D)
{
  // The text is copied into the returned string before Buf goes away, so one format call can hold
  // several durations at once.
  char Buf[64];
  KULToTString(D, Buf);
  return Buf;
}

static const char *__KNodeCheckName(const char *const *Table, int Count, int I)
{
  // Gives an empty string for an index outside the table or a null entry, so the result can go
  // straight to a %s.
  return (I >= 0 && I < Count && Table[I] != nullptr) ? Table[I] : "";
}

// The human text of R; "---" for none or an empty vector.
static std::string __KNodeCheckRes(const kcres_t *R)
{
  char Buf[KMAX_LINE];
  const char *T = KCResToString(R, 0, kfmHuman, Buf);
  // All three empty forms become the same dashes, which keeps the report's columns filled.
  if (T == nullptr || T[0] == '\0' || strcmp(T, "[NONE]") == 0)
    return "---";
  return T;
}

static std::string __KNodeCheckAttr(knode_t *N, KNodeAttrEnum A, kbitmap_t *Modes = nullptr)
{
  std::string S;
  KNodeAToString(N, A, S, Modes);
  return S;
}

static const char *__KNodeCheckOS(int I)
{
  // Index 0 counts as no system, as does an entry whose name is empty.
  return (I > 0 && I < KMAX_ATTR && KAList[keOpsys][I][0] != '\0') ? KAList[keOpsys][I] : "---";
}

static const char *__KNodeCheckArch(int I)
{
  return (I > 0 && I < KMAX_ATTR && KAList[keArch][I][0] != '\0') ? KAList[keArch][I] : "---";
}

// Names of a named list joined by ",", kept to a 1,024-byte line.
static std::string __KNodeCheckJoin(const kln_t *L)
{
  std::string S;
  for (; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    std::string Item = S.empty() ? L->Name : std::string(",") + L->Name;
    // Stops at the first name that does not fit, so names are never cut in half. With 1,020 bytes
    // held, ",ab" brings the text to 1,023 and is kept; a further ",c" would make 1,025 and ends
    // the list.
    if (S.size() + Item.size() >= KMAX_LINE)
      break;
    S += Item;
  }
  return S;
}

// -- the sections, in report order

static void __KNodeCheckState(const knode_t *N, bool IsDefault, std::string *B)
{
  const long Now = KSched.Time;
  // The default node is a template for settings, so no current state or time in state is shown for
  // it.
  if (!IsDefault) {
    const char *S = __KNodeCheckName(KNodeState, knsLAST, N->State);
    const std::string In = __KNodeCheckDur(Now - (long)N->StateMTime);
    if (!N->SubState.empty())
      KStringAppendF(*B, "State:  %8s:%s  (in current state for %s)\n", S, N->SubState.c_str(),
                      In.c_str());
    else
      KStringAppendF(*B, "State:  %8s  (in current state for %s)\n", S, In.c_str());
  }
  if (N->EState != N->State) {
    char Date[64] = "";
    KULToDString((long)N->SyncDeadLine, Date);
    KStringAppendF(*B, "Expected State: %8s   SyncDeadline: %s",
                    __KNodeCheckName(KNodeState, knsLAST, N->EState), Date);
  }
}

static void __KNodeCheckResources(knode_t *N, bool IsDefault, kbitmap_t *Flags, std::string *B)
{
  if (IsDefault) {
    KStringAppendF(*B, "Configured Resources: %s\n", __KNodeCheckRes(&N->CRes).c_str());
    return;
  }
  kcres_t Cfg;
  // With overcommit in use, the base amounts are taken in place of the configured ones held on the
  // node. Both ways fill a local copy, so the node itself is not changed by the report.
  if (KSched.ResOvercommitSpecified[0] == TRUE)
    KCResGetBase(N, &N->CRes, &Cfg);
  else
    KCResCopy(&Cfg, &N->CRes);
  kcres_t Used;
  KCResCopy(&Used, &Cfg);
  // Utilized is not stored but derived as configured less available: 16 processors with 4
  // available are shown as 12 in use.
  KCResRemove(&Used, &Cfg, &N->ARes, 1, FALSE);
  KStringAppendF(*B, "Configured Resources: %s\n", __KNodeCheckRes(&Cfg).c_str());
  KStringAppendF(*B, "Utilized   Resources: %s\n", __KNodeCheckRes(&Used).c_str());
  KStringAppendF(*B, "Dedicated  Resources: %s\n", __KNodeCheckRes(&N->DRes).c_str());
  // The undedicated and external lines below are left out when overcommit is in use.
  if (KSched.ResOvercommitSpecified[0] == TRUE)
    return;
  if (bmisset(Flags, kcmVerbose2) == TRUE) {
    kcres_t Free;
    std::string Text = "---";
    char Buf[KMAX_LINE];
    // The dashes stay in Text if the sum cannot be made, so the line is still printed.
    if (KNodeSumJobUsage(N, &Free) == SUCCESS) {
      const char *T = KCResToString(&Free, 0, kfmHuman, Buf);
      if (T != nullptr)
        Text = T;
    }
    KStringAppendF(*B, "Not dedicated to jobs: %s\n", Text.c_str());
  }
  if (N->XRes != nullptr)
    KStringAppendF(*B, "Externally Used Resources: %s\n", __KNodeCheckRes(N->XRes).c_str());
}

static void __KNodeCheckPower(const knode_t *N, std::string *B)
{
  const knode_t *D = KSched.DefaultN;
  KPowerPolicyEnum Policy = N->PowerPolicy;
  const char *Note = "";
  // A node without its own policy shows the one of the default node, marked so that the reader can
  // tell where it comes from.
  if (Policy == kpowpNONE && D != nullptr && D->PowerPolicy != kpowpNONE) {
    Policy = D->PowerPolicy;
    Note = "(global policy)";
  }
  const char *PS = __KNodeCheckName(KPowerState, kpowLAST, N->PowerState);
  if (Policy != kpowpNONE) {
    const char *PName = __KNodeCheckName(KPowerPolicy, kpowpLAST, Policy);
    // A selected state that differs from the present one is shown beside it.
    if (N->PowerSelectState != N->PowerState)
      KStringAppendF(*B, "Power State:        %s (state %s selected)  Power Policy:       %s %s\n",
                      PS, __KNodeCheckName(KPowerState, kpowLAST, N->PowerSelectState), PName,
                      Note);
    else
      KStringAppendF(*B, "Power State:        %s  Power Policy:       %s %s\n", PS, PName, Note);
  } else if (N->PowerState != kpowNONE) {
    // With no policy on the node or the default, the state is shown alone, and only if one is
    // known.
    KStringAppendF(*B, "Power State:   %s\n", PS);
  }
}

static void __KNodeCheckGEvents(const knode_t *N, std::string *B)
{
  if (N->GEventsList == nullptr)
    return;
  kgevent_iter_t It;
  KGEventIterInit(&It);
  char *Name = nullptr;
  kgevent_obj_t *E = nullptr;
  while (KGEventItemIterate(N->GEventsList, &Name, &E, &It) == SUCCESS) {
    if (Name == nullptr || E == nullptr)
      continue;
    kgevent_desc_t *D = nullptr;
    long ReArm = 0;
    if (KGEventGetDescInfo(Name, &D) == SUCCESS && D != nullptr)
      ReArm = (long)D->GEventReArm;
    // An event is shown for its re-arm time, but for at least 300 seconds. One seen at time 1000
    // with a re-arm of 60 is listed up to and including 1300. An event without a description has a
    // re-arm of 0 and gets the same minimum.
    if (ReArm < 300)
      ReArm = 300;
    if ((long)E->GEventMTime + ReArm >= KSched.Time)
      KStringAppendF(*B, "GenericEvent[%s]='%s'\n", Name, E->GEventMsg.c_str());
  }
}

static void __KNodeCheckFailures(const knode_t *N, std::string *B)
{
  const knust_t &S = N->Stat;
  if (S.FCurrentTime == 0)
    return;
  // Elapsed time divided by the failures in slot 15: ten failures over 864,000 seconds give
  // 86,400. With no failure counted, the fixed large value avoids a division by zero.
  const long Long =
      (S.FCount[15] >= 1) ? (KSched.Time - KSched.FStatInitTime) / S.FCount[15] : KNODECHECK_NOFAILURE;
  const int Day = S.OFCount[5] + S.OFCount[6];
  const long Short = (Day >= 1) ? 86400L / Day : KNODECHECK_NOFAILURE;
  KStringAppendF(*B, "  MTBF(longterm): %s  MTBF(24h): %s\n", __KNodeCheckDur(Long).c_str(),
                  __KNodeCheckDur(Short).c_str());
  // The notes per period depend on slot 0: with no failure there in either array, none of the
  // longer periods are listed.
  if (S.FCount[0] + S.OFCount[0] <= 0)
    return;
  for (int I = 0; I < 16; I++)
    if (S.OFCount[I] != 0)
      KStringAppendF(*B, "  NOTE:  %d failures in last %s\n", S.OFCount[I],
                      __KNodeCheckDur(900L << I).c_str());
}

static void __KNodeCheckNotes(knode_t *N, kbitmap_t *Flags, std::string *B)
{
  (void)Flags;
  const long Now = KSched.Time;
  if (!N->CRes.GenericRes.IsEmpty()) {
    // Index 0 is not a resource of its own, and the first empty name ends the table.
    for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr; G++) {
      if (KGRes.Name[G][0] == '\0')
        break;
      const kgres_t *R = (KGRes.GRes != nullptr) ? KGRes.GRes[G] : nullptr;
      // Skips resources the node does not have and those whose start delay is already over.
      if (N->CRes.GenericRes.GetIndexCount(G) < 1 || R == nullptr ||
          (long)R->StartDelayDate <= Now)
        continue;
      KStringAppendF(*B, "StartDelay active on '%s' for:        %s\n", KGRes.Name[G],
                      __KNodeCheckDur((long)R->StartDelayDate - Now).c_str());
    }
  }
  if (N->ChargeRate != 0.0)
    KStringAppendF(*B, "Charge Rate:        %.2f\n", N->ChargeRate);
  if (!N->AttrList.empty()) {
    std::string S = "Attributes:         ";
    bool First = true;
    // An attribute with a value is written as name=value and one without as the bare name, for
    // example "a=1,b".
    for (const auto &[K, V] : N->AttrList) {
      if (!First)
        S += ",";
      First = false;
      S += K;
      if (!V.empty())
        S += "=" + V;
    }
    *B += S + "\n";
  }
  if (N->Cred.ACL != nullptr) {
    kbitmap_t Format;
    bmset(&Format, kfmHuman);
    bmset(&Format, kfmVerbose);
    std::string ACL;
    KCredDirACLListShowKString(N->Cred.ACL, kaNONE, &Format, &ACL);
    // Keeps the text below one line's length. Unlike the joined name lists, this may cut in the
    // middle of an entry.
    if (ACL.size() >= KMAX_LINE)
      ACL.resize(KMAX_LINE - 1);
    if (!ACL.empty())
      KStringAppendF(*B, "ACL:        %s\n", ACL.c_str());
  }
  if (N->XLoad != nullptr) {
    kbitmap_t User;
    bmset(&User, kcmUser);
    const std::string GM = __KNodeCheckAttr(N, knaGMetric, &User);
    if (!GM.empty())
      KStringAppendF(*B, "Generic Metrics:    %s\n", GM.c_str());
  }
  __KNodeCheckPower(N, B);
  const std::string Clock = __KNodeCheckAttr(N, knaCPUClock);
  if (!Clock.empty())
    KStringAppendF(*B, "CPU Clock:     %s\n", Clock.c_str());
  __KNodeCheckGEvents(N, B);
  __KNodeCheckFailures(N, B);
  if (!N->AllocRes.empty()) {
    std::string S;
    for (const std::string &R : N->AllocRes) {
      std::string Item = S.empty() ? R : "," + R;
      // Same limit as in __KNodeCheckJoin: whole entries only, ending at the first that does not
      // fit.
      if (S.size() + Item.size() >= KMAX_LINE)
        break;
      S += Item;
    }
    KStringAppendF(*B, "Allocated Resources:  %s\n", S.c_str());
  }
  if (N->FSys != nullptr) {
    const kfsys_t *F = N->FSys;
    // A null name ends the list, whereas the placeholder names skipped below do not, so file
    // systems after a removed one are still shown.
    for (int I = 0; I < KMAX_FSYS && F->Name[I] != nullptr; I++) {
      // A placeholder slot only holds the place of a removed file system.
      if (F->Name[I][0] == '\0' || F->Name[I][0] == '\1')
        continue;
      KStringAppendF(*B, "FS[%s]  Size=%d/%d  IO=%.2f/%.2f\n", F->Name[I], F->ASize[I],
                      F->CSize[I], F->AIO[I], F->CMaxIO[I]);
    }
  }
  if (!N->Variables.empty())
    KStringAppendF(*B, "Vars:       %s\n", __KNodeCheckAttr(N, knaVariables).c_str());
}

static void __KNodeCheckOSList(const knodea_s *L, const char *Label, std::string *B)
{
  // The list ends at the first index that is not positive, or after 256 entries. A null list
  // prints nothing.
  for (int I = 0; L != nullptr && I < 256 && L[I].AIndex > 0; I++) {
    if (L[I].CfgTime > 0)
      KStringAppendF(*B, "  %s: %-10s  SetupTime: %s\n", Label, __KNodeCheckOS(L[I].AIndex),
                      __KNodeCheckDur(L[I].CfgTime).c_str());
    else
      KStringAppendF(*B, "  %s: %-10s\n", Label, __KNodeCheckOS(L[I].AIndex));
  }
}

static void __KNodeCheckCompute(knode_t *N, kbitmap_t *Flags, std::string *B)
{
  const long Now = KSched.Time;
  const knode_t *D = KSched.DefaultN;
  if (!N->ResOvercommitFactor.empty())
    KStringAppendF(*B, "Overcommit Factor:  %s\n",
                    __KNodeCheckAttr(N, knaResOvercommitFactor).c_str());
  if (!N->ResOvercommitThreshold.empty())
    KStringAppendF(*B, "Overcommit Threshold:  %s\n",
                    __KNodeCheckAttr(N, knaResOvercommitThreshold).c_str());
  if (KSched.ManageTransparentVMs == TRUE && bmisset(&N->IFlags, knifVMEnabled) != TRUE)
    *B += "NOTE:  node does not support dynamic VM creation\n";
  if (!N->HypervisorType.empty())
    KStringAppendF(*B, "HVType:     %s\n", N->HypervisorType.c_str());
  if (N->VMList != nullptr) {
    KStringAppendF(*B, "VMList:     %s\n", __KNodeCheckJoin(N->VMList).c_str());
    if (bmisset(Flags, kcmVerbose2) == TRUE)
      KVMDirShowState(N, B);
  }
  KStringAppendF(*B, "Opsys:      %-8s  Arch:      %-6s\n", __KNodeCheckOS(N->ActiveOS),
                  __KNodeCheckArch(N->Arch));

  // A next system that differs from the active one means that provisioning is under way.
  if (N->NextOS != 0 && N->NextOS != N->ActiveOS) {
    long Duration = KSched.DefProvDuration;
    const knodea_s *L = (N->OSList != nullptr) ? N->OSList : (D != nullptr) ? D->OSList : nullptr;
    // The setup time of the wanted system replaces the general default if the list has one. The
    // loop runs on after a match, so the last matching entry counts.
    for (int I = 0; L != nullptr && I < 256 && L[I].AIndex > 0; I++)
      if (L[I].AIndex == N->NextOS && L[I].CfgTime > 0)
        Duration = L[I].CfgTime;
    // Requested at 1000 with a duration of 600, the node has 400 seconds left at 1200. At 1700 the
    // result is -100, and the report then shows 1 second instead of a negative time.
    long Left = (long)N->LastOSModRequestTime + Duration - Now;
    if (Left <= 0)
      Left = 1;
    KStringAppendF(*B,
                    "NOTE:  node is currently provisioning:  NextOS: %s  Provision StartTime: %s  "
                    "Estimated Completion: %s\n",
                    __KNodeCheckOS(N->NextOS),
                    __KNodeCheckDur(Now - (long)N->LastOSModRequestTime).c_str(),
                    __KNodeCheckDur(Left).c_str());
  }

  // The node's own list replaces the default node's list completely; the two are not merged.
  __KNodeCheckOSList((N->OSList != nullptr) ? N->OSList : (D != nullptr) ? D->OSList : nullptr,
                     "OS Option", B);
  __KNodeCheckOSList((N->VMOSList != nullptr) ? N->VMOSList
                     : (D != nullptr)         ? D->VMOSList
                                              : nullptr,
                     "VM OS Option", B);

  // Leaves the line open so that the maximum load and processor speed can follow on it when they
  // are set. The line break comes after both.
  KStringAppendF(*B, "Speed:      %-6.2f    CPULoad:  %6.3f", N->Speed, N->Load);
  if (N->MaxLoad != 0.0)
    KStringAppendF(*B, " (MaxCPULoad: %.2f)", N->MaxLoad);
  if (N->ProcSpeed > 0)
    KStringAppendF(*B, " (ProcSpeed: %d)", N->ProcSpeed);
  *B += "\n";
}

static void __KNodeCheckStorage(knode_t *N, kbitmap_t *Flags, std::string *B)
{
  // An index above 0 means that the "dsop" resource is defined. Its count in the dedicated
  // resources is the number of staging operations shown.
  const int DSOp = KUMAGetIndex(keGRes, "dsop", kVerify);
  const krm_t *R = KSched.DefStorageRM;
  if (R != nullptr) {
    // Without "dsop" the heading appears only in verbose mode, and then with no number.
    if (DSOp > 0 || bmisset(Flags, kcmVerbose) == TRUE) {
      *B += "Active Data Staging Operations:  ";
      if (DSOp > 0)
        KStringAppendF(*B, "%d ", N->DRes.GenericRes.GetIndexCount(DSOp));
      *B += "\n";
    }
  } else if (DSOp <= 0) {
    *B += "WARNING:  storage resource manager misconfigured - datastage op not specified\n";
  } else {
    *B += "WARNING:  storage resource manager misconfigured\n";
  }
  // TargetUsage is a percentage of the configured disk: 80 with 5,000 MB gives a target of 4,000
  // MB.
  if (R != nullptr && R->TargetUsage > 0.0)
    KStringAppendF(*B, "Dedicated Storage Manager Disk Usage:  %d of %d MB (Target=%d MB)\n",
                    N->DRes.Disk, N->CRes.Disk, (int)(R->TargetUsage * N->CRes.Disk / 100.0));
  else
    KStringAppendF(*B, "Dedicated Storage Manager Disk Usage:  %d of %d MB\n", N->DRes.Disk,
                    N->CRes.Disk);
}

static void __KNodeCheckLocation(const knode_t *N, std::string *B)
{
  // The dashes stay when the partition index is out of range or the partition has no name.
  const char *Par = "---";
  if (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR && KPar[N->PtIndex].Name[0] != '\0')
    Par = KPar[N->PtIndex].Name;
  // A negative index means that no rack is set; rack 0 is still printed as a number.
  if (N->RackIndex >= 0)
    KStringAppendF(*B, "Partition:  %s  Rack/Slot:  %d/%d", Par, N->RackIndex, N->SlotIndex);
  else
    KStringAppendF(*B, "Partition:  %s  Rack/Slot:  %s", Par, "---");
  if (N->NodeIndex >= 0)
    KStringAppendF(*B, "  NodeIndex:  %d", N->NodeIndex);
  *B += "\n";
}

static void __KNodeCheckFailRate(const knode_t *N, std::string *B)
{
  if (KSched.JobCCodeFailSampleSize <= 0 || N->JobCCodeFailureCount.empty() ||
      N->JobCCodeSampleCount.empty())
    return;
  double Fail = 0, Samples = 0;
  // Adds up at most the first five periods and stops at the first one without samples. Counts of
  // 10, 10, 0, 10 use the first two only; with 1 and 3 failures in them that is 4 of 20, printed
  // as 20%.
  for (size_t I = 0; I < 5 && I < N->JobCCodeSampleCount.size(); I++) {
    if (N->JobCCodeSampleCount[I] <= 0)
      break;
    Samples += N->JobCCodeSampleCount[I];
    // The failure list may be shorter than the sample list. A period it lacks adds its samples but
    // no failures.
    if (I < N->JobCCodeFailureCount.size())
      Fail += N->JobCCodeFailureCount[I];
  }
  const double Rate = (Samples > 0) ? Fail / Samples : 0.0;
  KStringAppendF(*B, "Job Failure Rate: %.f%% (%.f samples)\n", Rate * 100.0, Samples);
}

static void __KNodeCheckKbd(const knode_t *N, bool Verbose, std::string *B)
{
  // Only the idle time depends on verbose mode. The drain note and the keyboard policies below
  // appear whenever they apply.
  if (Verbose && N->KbdIdleTime > 0)
    KStringAppendF(*B, "IdleTime:   %s\n", __KNodeCheckDur(N->KbdIdleTime).c_str());
  if (bmisset(&N->IFlags, knifKbdDrainActive) == TRUE)
    *B += "NOTE:  node is in DRAIN state to to local desktop access\n";
  if (N->KbdDetectPolicy != knkdpNONE)
    KStringAppendF(*B, "KeyboardDetectPolicy: %s\n",
                    __KNodeCheckName(KNodeKbdDetectPolicy, knkdpLAST, N->KbdDetectPolicy));
  if (N->MinResumeKbdIdleTime > 0)
    KStringAppendF(*B, "ResumeKbdTime:        %s\n",
                    __KNodeCheckDur(N->MinResumeKbdIdleTime).c_str());
  if (!N->KbdSuspendedJobList.empty())
    KStringAppendF(*B, "NOTE:  jobs suspended due to keyboard activity: %s\n",
                    N->KbdSuspendedJobList.c_str());
}

static void __KNodeCheckRMs(const knode_t *N, std::string *B)
{
  std::string Owned;
  // The attribute names are gathered once from the node's bitmap, so each manager line below
  // repeats the same list.
  for (int A = 1; A < knaLAST && KNodeAttr[A] != nullptr; A++)
    if (bmisset(&N->RMAOBM, (unsigned int)A) == TRUE)
      Owned += std::string(Owned.empty() ? "" : ",") + KNodeAttr[A];

  for (int I = 0; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++) {
    const krm_t *R = N->RMList[I];
    char Label[KMAX_LINE];
    // The trailing blanks in the label and the 11-character cut below give a fixed column:
    // "RM[ab]*:" is filled up with three blanks, while "RM[longname]:" is cut to "RM[longname".
    // The star marks the manager that N->RM points to.
    snprintf(Label, sizeof(Label), "RM[%s]%s:               ", R->Name, (R == N->RM) ? "*" : "");
    KStringAppendF(*B, "%-11.11s TYPE=%s", Label, __KNodeCheckName(KRMType, krmtLAST, R->Type));
    if (R->SubType != krmstNONE)
      KStringAppendF(*B, ":%s", __KNodeCheckName(KRMSubType, krmstLAST, R->SubType));
    const KNodeStateEnum S =
        (R->Index >= 0 && R->Index < KMAX_NODE_RM) ? N->RMState[R->Index] : knsNONE;
    if (S != knsNONE && S != knsUnknown)
      KStringAppendF(*B, "  STATE=%s", __KNodeCheckName(KNodeState, knsLAST, S));
    if (!Owned.empty())
      KStringAppendF(*B, "  ATTRO=%s", Owned.c_str());
    *B += "\n";
  }
}

static void __KNodeCheckPolicies(const knode_t *N, std::string *B)
{
  const long *H = N->AP.HLimit;
  const knpolicy_t *P = N->NP;
  // Decided before anything is written, so that the heading never stands alone. A limit added to
  // the output below must be added here too, or it stays hidden on a node that has no other limit.
  bool Show = H[kptMaxJob] > 0 || H[kptMaxWC] > 0 || H[kptMaxPE] > 0 || H[kptMaxProc] > 0;
  if (P != nullptr)
    Show = Show || P->MaxJobPerGroup > 0 || P->MaxProcPerGroup > 0 || P->MaxJobPerUser > 0 ||
           P->MaxProcPerUser > 0 || P->MaxProcPerClass > 0 || P->PreemptPolicy != kppNONE ||
           P->MaxPEPerJob > 0.01;
  if (!Show)
    return;
  *B += "Policies:   ";
  if (H[kptMaxJob] > 0)
    KStringAppendF(*B, "MAXJOB=%ld  ", H[kptMaxJob]);
  if (H[kptMaxProc] > 0)
    KStringAppendF(*B, "MAXPROC=%ld  ", H[kptMaxProc]);
  if (H[kptMaxWC] > 0)
    KStringAppendF(*B, "MAXWCLIMITPERJOB=%s", __KNodeCheckDur(H[kptMaxWC]).c_str());
  if (H[kptMaxPE] > 0)
    KStringAppendF(*B, "%s=%ld  ", KNodeAttr[knaMaxPE], H[kptMaxPE]);
  if (P != nullptr) {
    // Above 1 the value is a count and is printed as a whole number: 4.0 gives "4". From there
    // down to just above 0.01 it is a share: 0.5 gives "50%", and exactly 1.0 gives "100%".
    if (P->MaxPEPerJob > 1.0)
      KStringAppendF(*B, "%s=%d  ", KNodeAttr[knaMaxPEPerJob], (int)P->MaxPEPerJob);
    else if (P->MaxPEPerJob > 0.01)
      KStringAppendF(*B, "%s=%d%%  ", KNodeAttr[knaMaxPEPerJob], (int)(P->MaxPEPerJob * 100.0));
    // These limits share one format, so they go through a table; a value of zero or less is left
    // out.
    const struct {
      KNodeAttrEnum A;
      int V;
    } Limits[] = {{knaMaxJobPerGroup, P->MaxJobPerGroup},   {knaMaxProcPerGroup, P->MaxProcPerGroup},
                  {knaMaxJobPerUser, P->MaxJobPerUser},     {knaMaxProcPerUser, P->MaxProcPerUser},
                  {knaMaxProcPerClass, P->MaxProcPerClass}};
    for (const auto &L : Limits)
      if (L.V > 0)
        KStringAppendF(*B, "%s=%d  ", KNodeAttr[L.A], L.V);
    if (P->PreemptPolicy != kppNONE)
      KStringAppendF(*B, "%s=%s  ", KNodeAttr[knaPreemptPolicy],
                      __KNodeCheckName(KPreemptPolicy, kppLAST, P->PreemptPolicy));
  }
  *B += "\n";
}

static void __KNodeCheckTail(const knode_t *N, std::string *B)
{
  // Both access policies can appear: the one specified for the node and the one in effect.
  if (N->SpecNAPolicy != knacNONE)
    KStringAppendF(*B, "NodeAccessPolicy: %s\n",
                    __KNodeCheckName(KNAccessPolicy, knacLAST, N->SpecNAPolicy));
  if (N->EffNAPolicy != knacNONE)
    KStringAppendF(*B, "EffNodeAccessPolicy: %s\n",
                    __KNodeCheckName(KNAccessPolicy, knacLAST, N->EffNAPolicy));
  if (N->ProfilingEnabled == 1)
    *B += "EnableProfiling:  TRUE\n";
  if (N->MinPreemptLoad > 0.0)
    KStringAppendF(*B, "MINPREEMPTLOAD:  %.2f\n", N->MinPreemptLoad);
  if (N->Stat.SuccessiveJobFailures > 0)
    KStringAppendF(*B, "Successive Job Failures: %d\n", N->Stat.SuccessiveJobFailures);
  if (!N->RequestID.empty())
    KStringAppendF(*B, "RequestID:  %s\n", N->RequestID.c_str());
  if (N->TTL != 0) {
    const time_t T = (time_t)N->TTL;
    char Buf[64] = "";
    // ctime_r ends its text with a line break, which is why the format below has none. The
    // fallback, used when the time cannot be converted, adds one itself.
    if (ctime_r(&T, Buf) == nullptr)
      snprintf(Buf, sizeof(Buf), "%lu\n", N->TTL);
    KStringAppendF(*B, "TTL:  %s", Buf);
  }
  // The total is the divisor of both shares, so a node without recorded time skips the line. A
  // total of 1,000 with 900 up gives 90.00%.
  if (N->STTime != 0) {
    const double T = (double)N->STTime;
    KStringAppendF(*B, "\nTotal Time: %s  Up: %s (%.2f%c)  Active: %s (%.2f%c)\n",
                    __KNodeCheckDur((long)N->STTime).c_str(),
                    __KNodeCheckDur((long)N->SUTime).c_str(), N->SUTime / T * 100.0, '%',
                    __KNodeCheckDur((long)N->SATime).c_str(), N->SATime / T * 100.0, '%');
  }
}

// Appends the report for N to Buffer, keeping any text already there. Returns FAILURE, with
// nothing written, when N or Buffer is null.
int KCheckNode(knode_t *N, kbitmap_t *Flags, std::string *Buffer)
{
  // Logged ahead of the null check, so N is tested here as well before its name is used.
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,Flags,Buffer)\n", "KNodeShowState",
       (N != nullptr) ? N->Name : "NULL");
  if (N == nullptr || Buffer == nullptr)
    return FAILURE;
  // The default node is recognised by its address. If there is none, the comparison is false,
  // because N is not null at this point.
  const bool IsDefault = (N == KSched.DefaultN);
  const bool Verbose = bmisset(Flags, kcmVerbose) == TRUE;
  std::string *B = Buffer;

  KStringAppendF(*B, "node %s\n\n", N->Name);
  __KNodeCheckState(N, IsDefault, B);
  __KNodeCheckResources(N, IsDefault, Flags, B);
  if (!IsDefault) {
    __KNodeCheckNotes(N, Flags, B);
    // A node with no resource type is reported as a compute node. Types other than compute and
    // storage get no section of their own.
    if (N->ResourceType == knrtCompute || N->ResourceType == knrtNONE)
      __KNodeCheckCompute(N, Flags, B);
    else if (N->ResourceType == knrtStorage)
      __KNodeCheckStorage(N, Flags, B);
    if (Verbose && N->P != nullptr)
      KStringAppendF(*B, "Priority:   Static: %.2f  Dynamic:  %.2f\n", N->P->SP, N->P->DP);
  }
  __KNodeCheckLocation(N, B);
  if (Verbose)
    __KNodeCheckFailRate(N, B);

  // Flags and features are formatted first and printed only if there is text, so no empty labels
  // appear.
  const std::string NFlags = __KNodeCheckAttr(N, knaFlags);
  if (!NFlags.empty())
    KStringAppendF(*B, "Flags:      %s\n", NFlags.c_str());
  const std::string Features = __KNodeCheckAttr(N, knaFeatures);
  if (!Features.empty())
    KStringAppendF(*B, "Features:   %s\n", Features.c_str());

  std::string Type = N->NodeType;
  // A node without a type of its own takes that of its rack. Rack 0 is left out here, although the
  // location line prints it.
  if (Type.empty() && N->RackIndex > 0 && N->RackIndex <= KMAX_RACK)
    Type = KRack[N->RackIndex].NodeType;
  if (!Type.empty())
    KStringAppendF(*B, "NodeType:   %s\n", Type.c_str());

  __KNodeCheckKbd(N, Verbose, B);
  std::string Classes;
  // An empty class set is not formatted at all, so Classes stays empty and the line is dropped.
  if (bmisclear(&N->Classes) != TRUE)
    KCredDirClassListToString(&N->Classes, &Classes, nullptr);
  if (!Classes.empty())
    KStringAppendF(*B, "Classes:    %s\n", Classes.c_str());
  __KNodeCheckRMs(N, B);
  __KNodeCheckPolicies(N, B);
  __KNodeCheckTail(N, B);
  return SUCCESS;
}
