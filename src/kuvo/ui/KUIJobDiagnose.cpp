// The job diagnosis table and its consistency checks (include/KUIJobDiagnose.h).
#include "KUIJobDiagnose.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobEnv.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeFeature.h"
#include "KObject.h"
#include "KParAccess.h"
#include "KS3.h"
#include "KSchedStats.h"
#include "KSNL.h"
#include "KString.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIJobXML.h"
#include "KUITAGeometry.h"
#include "KUTime.h"
#include "KXML.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The filters of one diagnosis.
struct KUIJDFilter {
  void *Cred[kxoLAST] = {}; // the credential a job must have, by object type; null = any
  // These three are read only by KUIJDXML. The text table filters by Cred alone.
  bool Completed = false, System = false, AllJobs = false;
};

// A type added here also needs a test in KUIJDCredMatch; without one its clause would be read and
// looked up but would filter nothing.
const KXMLOTypeEnum KUIJDCredTypes[] = {kxoAcct, kxoClass, kxoGroup, kxoQOS, kxoUser};

// Returns its own string and not a shared buffer, so several durations can be formatted in one
// KStringAppendF call without overwriting each other. Each temporary lives until that call ends.
std::string KUIJDDur(long D)
{
  char B[64] = {};
  KULToTString(D, B);
  return B;
}

bool KUIJDIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// Also turns the empty string that KUIJDAttr gives for an unset attribute into "-", so a column is
// never left blank. It returns S itself, so the caller's string must still exist when the result
// is used.
const char *KUIJDStr(const char *S)
{
  return (S != nullptr && S[0] != '\0') ? S : "-";
}

// Entries are in use up to the first null node. The size test comes before the element is read, so
// a completely full list, which has no null entry, ends at its size.
int KUIJDNLCount(const knl_t *NL)
{
  int N = 0;
  while (NL->Array != nullptr && N < NL->Size && NL->Array[N].N != nullptr)
    N++;
  return N;
}

// Reads the Where clauses of ReqE; FAILURE (reported in Text unless XML) for an unknown credential.
int KUIJDReadFilter(kxml_t *ReqE, bool XML, KUIJDFilter &F, std::string &String)
{
  if (ReqE == nullptr)
    return SUCCESS;
  char Name[1024], Value[1024];
  int Tok = -1;
  while (KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    // Only "true", in any case, switches a flag on, and the OR below never switches one off:
    // completed=true followed by completed=false still asks for completed jobs.
    bool True = strcasecmp(Value, "true") == 0;
    if (strcasecmp(Name, "completed") == 0) {
      F.Completed = F.Completed || True;
      continue;
    }
    if (strcasecmp(Name, "system") == 0) {
      F.System = F.System || True;
      continue;
    }
    if (strcasecmp(Name, "ALL") == 0) {
      F.AllJobs = F.AllJobs || True;
      continue;
    }
    for (KXMLOTypeEnum T : KUIJDCredTypes) {
      if (strcasecmp(Name, KXO[T]) != 0)
        continue;
      void *O = nullptr;
      // The object is looked up once here, so that jobs can later be compared by pointer. A name
      // that is not found ends the whole diagnosis with FAILURE and not with an empty table. The
      // message goes to the text only for a non-XML request.
      if (KOGetObject(T, Value, &O, kVerify) == FAILURE || O == nullptr) {
        KLOG(3, fUI, klTRACE1, "cannot locate %s %s for constraint in %s\n", KXO[T], Value, __func__);
        if (!XML)
          KStringAppendF(String, "ERROR:    cannot locate %s %s in Kuvo's historical data\n", KXO[T], Value);
        return FAILURE;
      }
      // A second clause of the same type replaces the first, while clauses of different types add
      // up.
      F.Cred[T] = O;
    }
  }
  return SUCCESS;
}

// Each credential set in the filter must match. Pointers are compared, not names, so a job without
// a user fails a user filter but passes when none is set.
bool KUIJDCredMatch(const kjob_t *J, const KUIJDFilter &F)
{
  const kcred_t &C = J->Credential;
  return (F.Cred[kxoUser] == nullptr || F.Cred[kxoUser] == C.U) &&
         (F.Cred[kxoGroup] == nullptr || F.Cred[kxoGroup] == C.G) &&
         (F.Cred[kxoAcct] == nullptr || F.Cred[kxoAcct] == C.A) &&
         (F.Cred[kxoQOS] == nullptr || F.Cred[kxoQOS] == C.Q) &&
         (F.Cred[kxoClass] == nullptr || F.Cred[kxoClass] == C.C);
}

// No option or an empty one accepts every job. Otherwise the text must equal the job's name or its
// AName exactly, including case.
bool KUIJDNameMatch(const kjob_t *J, const char *DiagOpt)
{
  return DiagOpt == nullptr || DiagOpt[0] == '\0' || strcmp(DiagOpt, J->Name) == 0 ||
         (J->AName != nullptr && strcmp(DiagOpt, J->AName) == 0);
}

// Adds live jobs to RE in table order, then, if completed jobs or all jobs were asked for, the
// completed ones by completion time. With no RE the tables are still walked but nothing is
// converted.
int KUIJDXML(kxml_t *RE, kpar_t *P, const char *DiagOpt, const KUIJDFilter &F, kbitmap_t *Flags)
{
  bool Verbose = bmisset(Flags, kcmVerbose);
  bool Normal = !F.Completed && !F.System;
  bool WantSystem = F.System || F.AllJobs;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS && J != nullptr) {
    if (!KUIJDNameMatch(J, DiagOpt) || !KUIJDCredMatch(J, F))
      continue;
    // A null partition or the one with index 0 means no restriction. For others the job's PAL mask
    // decides, even for a running job, whereas the text table looks at where a running job was
    // placed.
    if (P != nullptr && P->Index != 0 && !bmisset(&J->PAL, P->Index))
      continue;
    if (bmisset(&J->IFlags, kjifIsHidden) && !Verbose)
      continue;
    // With no flag set all live jobs pass. System alone passes only jobs with J->System set,
    // Completed alone passes no live job, and ALL passes both kinds.
    if ((J->System != nullptr && WantSystem) || Normal || (F.AllJobs && J->System == nullptr)) {
      kxml_t *JE = nullptr;
      if (RE != nullptr && __KUIJobToXML(J, Flags, &JE) == SUCCESS)
        KXMLAddE(RE, JE);
    }
  }

  if (!(F.Completed || F.AllJobs) || KCJobTableSize() == 0)
    return SUCCESS;
  std::vector<kjob_t *> Done;
  try {
    // Room for the whole table is taken at once, so the allocation that may fail happens inside
    // this try. The push_back calls below then need no further memory as long as the table yields
    // no more jobs than its size.
    Done.reserve(static_cast<size_t>(KCJobTableSize()));
  } catch (const std::bad_alloc &) {
    KLOGEVENT(KWM_ALLOC_TEMP_MEMORY, KCJobTableSize());
    return FAILURE;
  }
  // KUIJDNameMatch would compare "[NONE]" as a job name, so it is turned into null here, which
  // matches every completed job.
  const char *Name = (DiagOpt != nullptr && strcmp(DiagOpt, "[NONE]") == 0) ? nullptr : DiagOpt;
  KCJobIterInit(&It);
  while (KCJobTableIterate(&It, &J) == SUCCESS && J != nullptr) {
    if (!KUIJDNameMatch(J, Name) || !KUIJDCredMatch(J, F))
      continue;
    if (bmisset(&J->IFlags, kjifIsHidden) && !Verbose)
      continue;
    Done.push_back(J);
  }
  // Oldest completion first. The stable sort keeps jobs with equal times in table order.
  std::stable_sort(Done.begin(), Done.end(),
                   [](const kjob_t *A, const kjob_t *B) { return A->CompletionTime < B->CompletionTime; });
  for (kjob_t *CJ : Done) {
    kxml_t *JE = nullptr;
    if (RE != nullptr && __KUIJobToXML(CJ, Flags, &JE) == SUCCESS)
      KXMLAddE(RE, JE);
  }
  return SUCCESS;
}

std::string KUIJDFeatures(const kreq_t *RQ)
{
  std::string S;
  if (RQ != nullptr)
    KNodeFeaturesToString(',', &RQ->ReqFBM, S);
  return S;
}

std::string KUIJDFlags(const kjob_t *J)
{
  std::string S;
  // Bit 0 is not looked at; names start at index 1. The kjfAdvRsv entry is followed by a colon and
  // the ReqRID, when there is one, and commas separate the flags.
  for (int F = 1; F < kjfLAST; F++) {
    if (!bmisset(&J->Flags, F))
      continue;
    S += (S.empty() ? "" : ",") + std::string(KJobFlags[F]);
    if (F == kjfAdvRsv && J->ReqRID != nullptr)
      S += std::string(":") + J->ReqRID;
  }
  return S;
}

const char *KUIJDAttr(int Row, int Index)
{
  // Guards the table: index 0 and anything from KMAX_ATTR up give an empty string and are never
  // used to read KAList.
  return (Index > 0 && Index < KMAX_ATTR) ? KAList[Row][Index] : "";
}

// "%s%d" of a per-node requirement, "-" when 0.
std::string KUIJDNR(const kreq_t *RQ, int R)
{
  if (RQ == nullptr || RQ->ReqNR[R] == 0)
    return "-";
  std::string S;
  // The comparison sign is printed only for an index inside KComp. If that entry is ">=" and the
  // value 512, the result is ">=512"; with index 0 it is plain "512".
  int C = RQ->ReqNRC[R];
  KStringAppendF(S, "%s%d", (C > 0 && C < kcmpLAST) ? KComp[C] : "", RQ->ReqNR[R]);
  return S;
}

// " GRES=<list>" of a requirement with generic resources: "name:count" per task.
std::string KUIJDGRes(const kreq_t *RQ)
{
  if (RQ == nullptr || KSNLIsEmpty(&RQ->DRes.GenericRes))
    return "";
  std::string S;
  // Slot 0 is skipped, as are resources with no count. Two gpu and one lic per task give "
  // GRES=gpu:2,lic:1".
  for (int I = 1; I < RQ->DRes.GenericRes.size; I++) {
    int C = RQ->DRes.GenericRes.GetIndexCount(I);
    if (C <= 0)
      continue;
    KStringAppendF(S, "%s%s:%d", S.empty() ? "" : ",", KUIJDAttr(keGRes, I), C);
  }
  return " GRES=" + S;
}

void KUIJDRow(kjob_t *J, kpar_t *P, bool Verbose, bool NodeCentric, std::string &String)
{
  const kreq_t *RQ = J->Req[0];
  // The CPU limit takes the place of the wallclock limit only if KPar[0] has the flag and the job
  // has such a limit. A zero CPU limit falls back to the specified wallclock limit.
  long Limit = (bmisset(&KPar[0].Flags, kpfUseCPUTime) && J->CPULimit != 0) ? J->CPULimit : J->SpecWCLimit[0];
  // Must agree with the "Node" or "Proc" heading chosen in KUIJobDiagnose. The node count comes
  // from the first requirement alone, the processor count from the whole job.
  int Count = NodeCentric ? ((RQ != nullptr) ? RQ->NodeCount : 0) : J->TotalProcCount;
  const char *State = (J->State == 0) ? "-" : KJobState[J->State];
  const kcred_t &C = J->Credential;
  const char *User = C.U ? C.U->Name : "-";
  if (!Verbose) {
    KStringAppendF(String, "%-18s %8.8s %4d %11s %8.8s %6.6s %6.6s ", J->Name, State, Count,
                   KUIJDDur(Limit).c_str(), User, KUIJDStr(RQ ? KUIJDAttr(keOpsys, RQ->Opsys) : nullptr),
                   C.C ? C.C->Name : "-");
    KStringAppendF(String, "%s\n", KUIJDStr(KUIJDFeatures(RQ).c_str()));
    return;
  }
  std::string Features = KUIJDFeatures(RQ);
  std::string FCol;
  KStringAppendF(FCol, "%-10s", Features.empty() ? "-" : Features.c_str());
  FCol += KUIJDGRes(RQ);
  if (J->Req[1] != nullptr)
    FCol += KUIJDGRes(J->Req[1]);
  std::string Placement, Geometry;
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(P);
  if (TA != nullptr && !TA->IsNoOp() && RQ != nullptr)
    TA->GetPlacementInfo(J, RQ, Placement);
  if (RQ != nullptr && RQ->TAGeometry != nullptr)
    KTAGeometryToString(RQ->TAGeometry, Geometry);
  int Pt = (RQ != nullptr) ? RQ->PtIndex : 0;
  KStringAppendF(String,
                 "%-18s %8.8s %8.8s %6d %8s %11s %1d %6d %8s %8s %8s %11s %6s %6s %6s %6s %6s %11s %-10.10s %-18s %-18.18s ",
                 J->Name, State, (Pt >= 0 && Pt <= KMAX_PAR) ? KPar[Pt].Name : "", Count,
                 C.Q ? C.Q->Name : "-", KUIJDDur(Limit).c_str(), (J->Rsv != nullptr) ? 1 : 0,
                 J->TotalProcCount, User, C.G ? C.G->Name : "-", C.A ? C.A->Name : "-",
                 KUIJDDur(J->EffQueueDuration).c_str(),
                 KUIJDStr(RQ ? KUIJDAttr(keOpsys, RQ->Opsys) : nullptr),
                 KUIJDStr(RQ ? KUIJDAttr(keArch, RQ->Arch) : nullptr), KUIJDNR(RQ, krMem).c_str(),
                 KUIJDNR(RQ, krDisk).c_str(), KUIJDNR(RQ, krProc).c_str(), C.C ? C.C->Name : "-",
                 FCol.c_str(), Placement.c_str(), Geometry.c_str());
  KStringAppendF(String, " FLAGS=%s\n", KUIJDFlags(J).c_str());
}

// The warnings of one job; returns whether it is active.
bool KUIJDWarnings(kjob_t *J, bool Verbose, std::string &String)
{
  long Now = KSched.Time;
  const kreq_t *RQ = J->Req[0];
  if (J->Credential.U == nullptr)
    KStringAppendF(String, "  WARNING:  job '%s' has invalid credentials (user is null)\n", J->Name);
  bool Active = KUIJDIsActive(J);
  if (Active && RQ != nullptr) {
    // URes->Procs is kept in hundredths. A value of 850 means 8.50 processors, so a job with 2
    // tasks of 4 processors is reported as 8.50 > 8. Requirements with a processor count of 0 or
    // -1 are left out, as they give no figure to compare with.
    if (RQ->DRes.Procs > 0 && RQ->URes != nullptr &&
        RQ->URes->Procs / 100.0 > static_cast<double>(RQ->TaskCount * RQ->DRes.Procs))
      KStringAppendF(String, "  WARNING:  job '%s' utilizes more procs than dedicated (%.2f > %d)\n", J->Name,
                     RQ->URes->Procs / 100.0, RQ->TaskCount * RQ->DRes.Procs);
    if (RQ->URes != nullptr && RQ->DRes.Mem > 0 && RQ->URes->Mem > RQ->DRes.Mem)
      KStringAppendF(String, "  WARNING:  job '%s' utilizes more memory than dedicated (%d > %d)\n", J->Name,
                     RQ->URes->Mem, RQ->DRes.Mem);
    int N = KUIJDNLCount(&RQ->NodeList);
    if (Verbose && N > 0) {
      bool Down = false, Busy = false;
      // One down node is enough for the first warning and one busy node is enough to prevent the
      // second, so the scan stops once both have been seen.
      for (int I = 0; I < N && !(Down && Busy); I++) {
        const knode_t *Node = RQ->NodeList.Array[I].N;
        if (Node->State == knsDown)
          Down = true;
        // Load is taken per dedicated processor: with 4 of them it must be above 0.8 to count as
        // busy. The max avoids dividing by zero on a node with none dedicated.
        if (Node->Load / std::max(Node->DRes.Procs, 1) > 0.2)
          Busy = true;
      }
      if (Down)
        KStringAppendF(String, "  WARNING:  job '%s' is in an unknown state due to downed node(s)\n", J->Name);
      if (!Busy)
        KStringAppendF(String, "  WARNING:  job '%s' is idle on all allocated nodes\n", J->Name);
    }
  }
  // Two differences are accepted as normal: an expected state of deferred, and a running job still
  // expected to be starting.
  if (J->State != J->EState && J->EState != kjsDeferred && !(J->State == kjsRunning && J->EState == kjsStarting))
    KStringAppendF(String, "  WARNING:  job '%s' state '%s' does not match expected state '%s'\n", J->Name,
                   KJobState[J->State], KJobState[J->EState]);
  if (bmisclear(&J->PAL))
    KStringAppendF(String, "  WARNING:  job '%s' has invalid pmask\n", J->Name);
  // The checks after this block concern active jobs only, so others leave here. An idle job is
  // reported from its fourth start attempt on, but not in monitor or test mode.
  if (!Active) {
    if (J->StartCount > 3 && KSched.Mode != ksmMonitor && KSched.Mode != ksmTest)
      KStringAppendF(String, "  WARNING:  job %s has failed to start %d times\n", J->Name, J->StartCount);
    return false;
  }
  // A job with either of these two flags may be active without a reservation and is not reported.
  if (!bmisset(&J->SpecFlags, kjfRsvMap) && !bmisset(&J->SpecFlags, kjfNoResources) && J->Rsv == nullptr)
    KStringAppendF(String, "  WARNING:  active job '%s' has no reservation\n", J->Name);
  if (bmisset(&J->IFlags, kjifPreemptFailed))
    KStringAppendF(String, "  WARNING:  attempt to preempt job '%s' failed this iteration\n", J->Name);
  // Looks for this job in the active table. KUIJDActiveTable walks the same table from the other
  // side, so between them they catch both a missing job and a wrong one.
  if (KUHTGet(&KAQ, J->Name, nullptr, nullptr) == FAILURE)
    KStringAppendF(String, "  WARNING:  active job '%s' is not in KAQ table\n", J->Name);
  // A job is reported once it has run longer than its limit; with a limit of 3600 that starts at
  // 3601.
  long Ran = Now - static_cast<long>(J->StartTime);
  if (J->WCLimit < Ran)
    KStringAppendF(String, "  WARNING:  job %s has exceeded wallclock limit (%s > %s) \n", J->Name,
                   KUIJDDur(Ran).c_str(), KUIJDDur(J->WCLimit).c_str());
  if (J->CancelCount > 0)
    KStringAppendF(String, "ALERT:  job %s cannot be cancelled (%d attempts)\n", J->Name, J->CancelCount);
  return true;
}

// The active-job table check; returns the number of entries of KAQ.
int KUIJDActiveTable(bool Verbose, std::string &String)
{
  long Now = KSched.Time;
  if (Verbose) {
    KStringAppendF(String, "\n\nActive Jobs  (max=%d)\n", KSched.M[kxoJob]);
    KStringAppendF(String, "%-18s %8.8s %9.9s %5s %11s %11s\n\n", "JobID", "State", "User", "Proc", "WCLimit",
                   "StartTime");
  }
  int Count = 0;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *O = nullptr;
  while (KUHTIterate(&KAQ, &Name, &O, nullptr, &It) == SUCCESS) {
    // Counted before the null test, so the result is the number of table entries, including any
    // without a job. KUIJobDiagnose compares it with the active jobs it saw itself.
    Count++;
    auto *J = static_cast<kjob_t *>(O);
    if (J == nullptr)
      continue;
    if (Verbose)
      KStringAppendF(String, "%-18s %8.8s %9.9s %5d %11s %11s\n\n", J->Name,
                     (J->State == 0) ? "-" : KJobState[J->State],
                     J->Credential.U ? J->Credential.U->Name : "-", J->TotalProcCount,
                     KUIJDDur(J->WCLimit).c_str(), KUIJDDur(static_cast<long>(J->StartTime) - Now).c_str());
    int NodeProcs = 0, Nodes = 0;
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      const kreq_t *RQ = J->Req[R];
      int N = KUIJDNLCount(&RQ->NodeList);
      Nodes += N;
      for (int I = 0; I < N; I++) {
        const knode_t *Node = RQ->NodeList.Array[I].N;
        int TC = RQ->NodeList.Array[I].TC;
        // These jobs hold the node as a whole, so its configured processors count and not tasks
        // times processors. On a 16-processor node with 2 tasks of 4, such a job adds 16 and a
        // sharing job adds 8. With kschedfShowRequestedProcs set, both add 8.
        bool Whole = RQ->NAccessPolicy == knacSingleJob || RQ->NAccessPolicy == knacSingleTask ||
                     RQ->DRes.Procs == -1;
        NodeProcs += (!bmisset(&KSched.Flags, kschedfShowRequestedProcs) && Whole) ? Node->CRes.Procs
                                                                                   : TC * RQ->DRes.Procs;
        if (!bmisset(&J->PAL, Node->PtIndex)) {
          std::string PAL;
          if (bmisclear(&J->PAL)) {
            PAL = "[ALL]";
          } else {
            char B[KMAX_LINE];
            PAL = KPALToString(&J->PAL, nullptr, B);
          }
          KStringAppendF(String, "  WARNING:  job '%s' with partition mask %s has node %s allocated from partition %s\n",
                         J->Name, PAL.c_str(), Node->Name,
                         (Node->PtIndex >= 0 && Node->PtIndex <= KMAX_PAR) ? KPar[Node->PtIndex].Name : "");
        }
        // Nodes get time to change state after a start: nothing is reported until more than 300
        // have passed since StartTime. The global node and requirements without processors are
        // exempt, since an inactive state says nothing about them.
        if (RQ->DRes.Procs != 0 && Node->State != knsBusy && Node->State != knsActive &&
            Node->State != knsDraining && Node != KSched.GN && Now - static_cast<long>(J->StartTime) > 300)
          KStringAppendF(String, "  WARNING:  active job '%s' has inactive node %s allocated for %s (node state: '%s')\n",
                         J->Name, Node->Name, KUIJDDur(Now - static_cast<long>(J->StartTime)).c_str(),
                         KNodeState[Node->State]);
      }
    }
    // Nodes adds up the list entries of all requirements, so a node listed under two of them
    // counts twice in this comparison.
    if (J->Alloc.NC != Nodes)
      KStringAppendF(String, "  WARNING:  active job '%s' has inconsistent node allocation  (nodes: %d  nodelist size: %d)\n",
                     J->Name, J->Alloc.NC, Nodes);
    if (J->TotalProcCount != NodeProcs)
      KStringAppendF(String, "  WARNING:  active job %s has inconsistent proc allocation  (procs: %d  nodelist procs: %d)\n",
                     J->Name, J->TotalProcCount, NodeProcs);
  }
  return Count;
}

} // namespace

// Produces one of two results: XML elements under RE, or a text table in String. The filter is
// read first for both. In text mode the heading comes next, then one row per matching job with its
// warnings below it, and last, if asked for, the active table check and totals.
int KUIJobDiagnose(const char *Auth, kxml_t *RE, std::string &String, kpar_t *P,
                   const char *DiagOpt, kxml_t *ReqE, kbitmap_t *Flags)
{
  // An empty set stands in for a null Flags, so the tests below and the helpers can use the
  // pointer without checking it.
  kbitmap_t NoFlags;
  if (Flags == nullptr)
    Flags = &NoFlags;
  KLOG(3, fUI, klTRACE1, "%s(%s,...)\n", __func__, (Auth != nullptr) ? Auth : "");
  bool XML = bmisset(Flags, kcmXML);
  KUIJDFilter F;
  if (KUIJDReadFilter(ReqE, XML, F, String) == FAILURE)
    return FAILURE;
  if (XML)
    return KUIJDXML(RE, P, DiagOpt, F, Flags);

  bool Verbose = bmisset(Flags, kcmVerbose);
  bool NodeCentric = bmisset(&KSched.DisplayFlags, kcdNodeCentric);
  // The headings below use the same column widths as the two formats in KUIJDRow, so a column must
  // be changed in both places or the table goes out of line.
  const char *Col4 = NodeCentric ? "Node" : "Proc";
  if (Verbose)
    KStringAppendF(String,
                   "%-18s %8.8s %8.8s %6.6s %8s %11s %1.1s %6.6s %8s %8s %8s %11s %6s %6s %6s %6s %6s %11s %-10.10s %-18s %-18.18s\n\n",
                   "JobID", "State", "Par", Col4, "QOS", "WCLimit", "Reservation", "Min", "User", "Group",
                   "Account", "QueuedTime", "Opsys", "Arch", "Mem", "Disk", "Procs", "Class", "Features",
                   "Placement", "Geometry");
  else
    KStringAppendF(String, "%-18s %8.8s %4.4s %11s %8s %6s %6s %s\n\n", "JobID", "State", Col4, "WCLimit",
                   "User", "Opsys", "Class", "Features");

  bool Templates = bmisset(Flags, kcmPolicy);
  int Rows = 0, Active = 0;
  // Shared by the template loop and the job loop, so both apply the same name, credential and
  // partition filters. Rows counts just the jobs that were printed.
  auto Visit = [&](kjob_t *J) {
    if (!KUIJDNameMatch(J, DiagOpt) || !KUIJDCredMatch(J, F))
      return;
    if (P != nullptr && P->Index != 0) {
      // A running job belongs to the partition of its first requirement; others, including
      // starting ones, belong to each partition in their PAL mask. A job running in partition 2
      // that may also use 3 is therefore not shown for 3.
      bool In = (J->State == kjsRunning) ? (J->Req[0] != nullptr && J->Req[0]->PtIndex == P->Index)
                                         : bmisset(&J->PAL, P->Index);
      if (!In)
        return;
    }
    KUIJDRow(J, P, Verbose, NodeCentric, String);
    Rows++;
    // Templates return before the warnings, which apply to real jobs, so Active stays 0 and the
    // final line for templates leaves it out.
    if (Templates) {
      if (KJobTX(J) != nullptr && !bmisclear(&J->Flags))
        KStringAppendF(String, "Flags:          %s\n", KUIJDFlags(J).c_str());
      return;
    }
    if (KUIJDWarnings(J, Verbose, String))
      Active++;
  };
  if (Templates) {
    // Stops after 256 templates, at the end of the list, or at the first empty or unnamed entry,
    // whichever comes first.
    for (int I = 0; I < 256 && I < KTJob.NumItems; I++) {
      auto *TJ = static_cast<kjob_t *>(KUArrayListGetPtr(&KTJob, I));
      if (TJ == nullptr || TJ->Name[0] == '\0')
        break;
      Visit(TJ);
    }
  } else {
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    // A positive KSched.M[kxoJob] caps how many table entries are visited; zero or less means no
    // cap. Seen also counts jobs that the filters reject, so it differs from Rows.
    for (int Seen = 0; (KSched.M[kxoJob] <= 0 || Seen < KSched.M[kxoJob]) &&
                       KJobTableIterate(&It, &J) == SUCCESS && J != nullptr;
         Seen++)
      Visit(J);
  }

  if (DiagOpt == nullptr || strcmp(DiagOpt, "[NONE]") != 0 || !bmisset(Flags, kcmVerbose2))
    return SUCCESS;
  int AQ = KUIJDActiveTable(Verbose, String);
  if (Templates) {
    KStringAppendF(String, "\n\nTotal Jobs: %d\n", Rows);
  } else {
    KStringAppendF(String, "\n\nTotal Jobs: %d  Active Jobs: %d\n", Rows, Active);
    // Active comes from the job states, AQ from the entries of KAQ. The two are gathered
    // separately, which is what makes comparing them a check on the table.
    if (Active != AQ)
      KStringAppendF(String, "  WARNING:  active job table is corrupt (active jobs (%d) != active queue size (%d))\n",
                     Active, AQ);
  }
  return SUCCESS;
}
