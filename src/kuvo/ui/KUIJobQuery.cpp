// Job queries: the kinds of the query sub-command, the workflow walk and the report of jobs
// whose requested reservation is gone.
#include "KUIJobQuery.h"

#include <algorithm>
#include <cctype>
#include <json/json.h>
#include <cstring>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJobCheck.h"
#include "KJobDerive.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJob.h"
#include "KJobTable.h"
#include "KMessages.h"
#include "KJobTemplate.h"
#include "KJobTemplateMatch.h"
#include "KJobTemplateProfile.h"
#include "KJobWiki.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KNL.h"
#include "KDocDir.h"
#include "KDocValue.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KStatUtil.h"
#include "KUIAuthorize.h"
#include "KUIJobEStart.h"
#include "KUIJobXML.h"
#include "KUIShow.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUSat.h"
#include "KUStr.h"
#include "KSimDir.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Serves as the ceiling for completion times, the end of the range asked from KSimDirQueryWorkload
// and the start time given to a job caught in a dependency cycle. It fits a signed 32-bit integer.
#define KUIJQ_NEVER 2140000000L
#define KUIJQ_DEFAULT_DEPTH 128
// Both the size of the record buffer in KUIJQCompleted and the limit passed with it. The two uses
// have to stay equal, or the query could write past the buffer.
#define KUIJQ_TRACE_MAX 128
#define KUIJQ_ORPHAN_MAX 65536

namespace {

// U may be null and is then logged as "[NONE]". The reason for a refusal is dropped here, so a
// caller that wants to show it runs the check itself, as KUIJQJobXML does.
bool KUIJQMayQuery(kgcred_t *U, kjob_t *J)
{
  char EMsg[KMAX_LINE] = "";
  if (KUICheckAuthorization(U, nullptr, J, kxoJob, kcsKJobCtl, kjcmQuery, nullptr, EMsg,
                            sizeof(EMsg)) == TRUE)
    return true;
  KLOGEVENT(KWM_USER_NOT_AUTHORIZED, (U != nullptr) ? U->Name : "[NONE]", "query job");
  return false;
}

// The job's full element with its template extensions, added to D.
void KUIJQAddJob(kxml_t *D, kjob_t *J)
{
  kxml_t *JE = nullptr;
  // A job that cannot be rendered is left out of the reply without a message, so one bad job does
  // not end a listing.
  if (__KUIJobToXML(J, nullptr, &JE) == FAILURE || JE == nullptr)
    return;
  if (KJobTX(J) != nullptr)
    KUIJTXToXML(J, JE);
  KXMLAddE(D, JE);
}

int KUIJQHostList(const char *JSpec, ksocket_t *S, char Delim)
{
  kjob_t *J = nullptr;
  if (KJobFind(JSpec, &J, kjsmExtended) == FAILURE || J == nullptr) {
    // The lookup comes first, so "ALL" gets this friendlier text only once no job was found for
    // it. The return value is FAILURE either way.
    if (strcmp(JSpec, "ALL") == 0) {
      KUISAddData(S, "Currently there are no active jobs\n");
    } else {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:  cannot locate job '%s'\n", JSpec);
      KUISAddData(S, Line);
    }
    return FAILURE;
  }
  const knl_t *NL = &J->NodeList;
  // A job with no nodes of its own falls back to the nodes of its reservation. NL only points into
  // the job or the reservation and owns nothing.
  if (KNLIsEmpty(NL) == TRUE && J->Rsv != nullptr)
    NL = &J->Rsv->NL;
  if (KNLIsEmpty(NL) == TRUE) {
    KUISAddData(S, "ERROR:  job has no hostlist\n");
    return SUCCESS;
  }
  std::string Text;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++) {
    // The delimiter goes in front of every name but the first, so nodes n1 and n2 with ',' give
    // "n1,n2" with no trailing mark.
    if (!Text.empty())
      Text += Delim;
    Text += N->Name;
  }
  KUISAddData(S, Text.c_str());
  return SUCCESS;
}

int KUIJQStats(const char *JSpec, const char *Auth, const char *TimeString, ksocket_t *S,
               kxml_t *D, kxml_t *RE)
{
  long Start = 0, End = KSched.Time;
  if (TimeString == nullptr || TimeString[0] == '\0' ||
      KStatGetRange(TimeString, &Start, &End) == FAILURE) {
    // Both ends are set again because a failed KStatGetRange may have touched them. With a time of
    // 1000000 the remainder is 49600, so Start becomes 950400, a multiple of 86400.
    Start = KSched.Time - (KSched.Time % 86400); // start of the current day
    End = KSched.Time;
  }
  // Holds borrowed pointers: table templates, or the one temporary job that this function owns
  // through Temp.
  std::vector<kjob_t *> List;
  kjob_t *Temp = nullptr;
  if (strcmp(JSpec, "ALL") == 0) {
    for (int I = 0; KTJobGet(I) != nullptr; I++)
      List.push_back(KTJobGet(I));
  } else {
    kjob_t *TJ = nullptr;
    if (KTJobFind(JSpec, &TJ) == SUCCESS) {
      List.push_back(TJ);
    } else {
      char EMsg[KMAX_LINE] = "";
      // A JSpec that names no template is read as a job description and turned into a temporary
      // job. If that fails after the job was made, it has to be freed before returning.
      if (KJobMakeTemp(&Temp) == FAILURE ||
          KJobFromJSpec(JSpec, &Temp, RE, Auth, nullptr, EMsg, sizeof(EMsg), nullptr) ==
              FAILURE) {
        if (Temp != nullptr)
          KJobFreeTemp(&Temp);
        KUISAddData(S, EMsg);
        return FAILURE;
      }
      List.push_back(Temp);
    }
  }
  for (kjob_t *TJ : List)
    KTJobStatProfileToXML(TJ, nullptr, nullptr, Start, End, -1, FALSE, TRUE, D);
  // Temp is also in List, so it can be freed only after the loop above has finished with it.
  if (Temp != nullptr)
    KJobFreeTemp(&Temp);
  return SUCCESS;
}

int KUIJQText(const char *JSpec, kgcred_t *U, ksocket_t *S, bool Wiki)
{
  std::string Out;
  // Appends one job to Out, which it captures by reference, so the "ALL" walk and the single-job
  // path share the same formatting. A job whose document cannot be built adds nothing, not even
  // the newline.
  auto Render = [&](kjob_t *J) {
    if (Wiki) {
      KJobToWikiString(J, nullptr, Out);
    } else {
      std::string T;
      if (KDocDirJobToDocs(J, nullptr, &T, 0) == SUCCESS) {
        Out += T;
        Out += '\n';
      }
    }
  };
  if (strcmp(JSpec, "ALL") == 0) {
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS)
      if (J != nullptr && KUIJQMayQuery(U, J))
        Render(J);
    KUISAddData(S, Out.c_str());
    return SUCCESS;
  }
  kjob_t *J = nullptr;
  char Line[KMAX_LINE];
  if (KJobFind(JSpec, &J, kjsmExtended) == FAILURE || J == nullptr) {
    snprintf(Line, sizeof(Line), "ERROR:  could not find job '%s'\n", JSpec);
    KUISAddData(S, Line);
    return FAILURE;
  }
  if (!KUIJQMayQuery(U, J)) {
    KUISAddData(S, "ERROR:  User does not have access to requested job");
    return FAILURE;
  }
  Render(J);
  KUISAddData(S, Out.c_str());
  return SUCCESS;
}

// Collects from two sources: the completed-job table first, then the stored workload records for
// jobs no longer in that table. Start is the earliest completion time accepted from the table and
// the start of the range asked from the records.
int KUIJQCompleted(const char *JSpec, kgcred_t *U, kjobconstraint_t *JC, ksocket_t *S,
                   kxml_t *D)
{
  long Start = KSched.Time - 86400;
  // JC is an array closed by a kjaNONE entry, so one without that entry would be read past its
  // end. When several constraints set Start, the last one wins.
  for (const kjobconstraint_t *C = JC; C != nullptr && C->AType != kjaNONE; C++) {
    if (C->AType == kjaStartTime)
      Start = C->ALong[0];
    else if (C->AType == kjaCompletionTime && C->ACmp == kcmpLE)
      Start = C->ALong[0] - 1209600;
    else if (C->AType == kjaCompletionTime && C->ACmp == kcmpGE)
      Start = C->ALong[0];
  }
  const kjobconstraint_t None{};
  // Gives the matcher a valid entry to read when the caller passed no constraints.
  const kjobconstraint_t *Match = (JC != nullptr) ? JC : &None;
  const bool All = (strcmp(JSpec, "ALL") == 0);
  // A Start in the future cannot match a job that has already completed, so the table walk is
  // skipped. The records below are still queried.
  if (Start <= KSched.Time) {
    KLOG(3, fUI, klINFO, "reporting completed jobs\n");
    job_iter It;
    KCJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KCJobTableIterate(&It, &J) == SUCCESS) {
      if (J == nullptr || (!All && strcmp(J->Name, JSpec) != 0))
        continue;
      if (static_cast<long>(J->CompletionTime) < Start ||
          static_cast<long>(J->CompletionTime) > KUIJQ_NEVER)
        continue;
      if (KJobCheckConstraintMatch(J, Match) == FAILURE || !KUIJQMayQuery(U, J))
        continue;
      KUIJQAddJob(D, J);
    }
  }
  // With the wiki event format the table is the sole source, and the stored records are not
  // consulted.
  if (KStat.EventFileFormat == keffWiki)
    return SUCCESS;
  KLOG(3, fUI, klINFO, "reporting completed jobs (stats)\n");
  std::vector<kjob_t> *List = new (std::nothrow) std::vector<kjob_t>(KUIJQ_TRACE_MAX);
  if (List == nullptr) {
    KUISAddData(S, "internal failure locating matching jobs");
    return FAILURE;
  }
  const int RC = KSimDirQueryWorkload(Start, KUIJQ_NEVER, JC, List->data(), KUIJQ_TRACE_MAX);
  if (RC == FAILURE) {
    delete List;
    KUISAddData(S, "cannot locate matching jobs");
    return FAILURE;
  }
  for (kjob_t &TJ : *List) {
    // Records are read from the front and an empty name ends them. If all 128 entries are filled,
    // the end of the vector stops the loop instead.
    if (TJ.Name[0] == '\0')
      break;
    kjob_t *CJ = nullptr;
    // A job still in the completed table was already judged by the first pass. Skipping it avoids
    // a duplicate and also keeps out a job that pass rejected.
    if (KJobCFind(TJ.Name, &CJ, kjsmBasic) == SUCCESS)
      continue;
    if (!All && strcmp(TJ.Name, JSpec) != 0)
      continue;
    if (KUIJQMayQuery(U, &TJ))
      KUIJQAddJob(D, &TJ);
  }
  delete List;
  return SUCCESS;
}

int KUIJQJobXML(const char *JSpec, const char *Kind, kgcred_t *U, ksocket_t *S, kxml_t *D)
{
  if (strcmp(JSpec, "ALL") == 0) {
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS)
      if (J != nullptr && KUIJQMayQuery(U, J))
        KUIJQAddJob(D, J);
    return SUCCESS;
  }
  kjob_t *J = nullptr;
  if (KJobFind(JSpec, &J, kjsmExtended) == FAILURE || J == nullptr) {
    KUISAddData(S, "cannot locate job");
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  // Calls the check directly instead of through KUIJQMayQuery because the refusal text in EMsg is
  // sent back to the user.
  if (KUICheckAuthorization(U, nullptr, J, kxoJob, kcsKJobCtl, kjcmQuery, nullptr, EMsg,
                            sizeof(EMsg)) == FALSE) {
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED, (U != nullptr) ? U->Name : "[NONE]", "query job");
    KUISAddData(S, EMsg);
    return FAILURE;
  }
  if (Kind[0] != '\0' && KUGetIndexCI(Kind, KJobAttr, FALSE, 0) > 0) {
    kxml_t *JE = nullptr;
    if (KXMLCreateE(&JE, "job") == SUCCESS) {
      KXMLSetAttr(JE, "JobID", J->Name, kdfString);
      KXMLAddE(D, JE);
    }
    return SUCCESS;
  }
  KUIJQAddJob(D, J);
  return SUCCESS;
}

// -- workflow walk

int KUIJQEntry(kjworkflow_t *WList, const kjob_t *J, bool *IsNew)
{
  *IsNew = false;
  // Returns the entry of J, or the first free one with IsNew set, or -1 when neither exists. A
  // free entry is not claimed here: it stays free until the walk stores J in it.
  for (int I = 0; I < KMAX_WORKFLOW; I++) {
    if (WList[I].J == J)
      return I;
    if (WList[I].J == nullptr) {
      *IsNew = true;
      return I;
    }
  }
  return -1;
}

int KUIJQIndexOf(const kjworkflow_t *WList, const kjob_t *J)
{
  // Scans the whole table and does not stop at a free entry, since KUIJQFree can leave one in the
  // middle.
  for (int I = 0; I < KMAX_WORKFLOW; I++)
    if (WList[I].J == J)
      return I;
  return -1;
}

// Frees entry Index in place (the listing stops at the first free entry) and drops the links
// to it.
void KUIJQFree(kjworkflow_t *WList, int Index)
{
  WList[Index] = kjworkflow_t{};
  // Other entries refer to this one by index, so a link left behind would point at whatever job
  // takes the slot next.
  for (int I = 0; I < KMAX_WORKFLOW; I++)
    for (int C = 0; C < KMAX_WORKFLOW_CHILD; C++)
      if (WList[I].ChildIndex[C] == Index) {
        WList[I].ChildIndex[C] = -1;
        WList[I].ChildType[C] = kdNONE;
      }
}

bool KUIJQParentType(KDependEnum T)
{
  // These types let a parent shape the start estimate when the walk goes up. The walk down to
  // dependents does not use this filter, so links of other types can still be recorded there.
  return T == kdJobStart || T == kdJobCompletion || T == kdJobSuccessfulCompletion ||
         T == kdJobFailedCompletion || T == kdJobSyncSlave;
}

kjob_t *KUIJQFindAny(const char *Name)
{
  kjob_t *J = nullptr;
  if (Name == nullptr)
    return nullptr;
  // Active jobs take precedence: a completed job is returned only if the active lookup fails. The
  // result is null when neither lookup succeeds.
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS)
    return J;
  if (KJobCFind(Name, &J, kjsmExtended) == SUCCESS)
    return J;
  return nullptr;
}

// Records Child under Parent with type T: 1, or 0 for out-of-range indexes.
int KUIJQLink(kjworkflow_t *WList, int Parent, int Child, KDependEnum T, const char *JName)
{
  if (Parent < 0 || Parent >= KMAX_WORKFLOW || Child < 0 || Child >= KMAX_WORKFLOW) {
    KLOG(3, fUI, klINFO, "cannot add self to workflow for job %s - job index out of bounds (%d,%d)\n",
         JName, Parent, Child);
    return 0;
  }
  kjworkflow_t &P = WList[Parent];
  for (int C = 0; C < KMAX_WORKFLOW_CHILD; C++) {
    // The same link can be found from the child going up and from the parent going down, so a
    // repeat counts as success. The same child with another type takes a further slot.
    if (P.ChildIndex[C] == Child && P.ChildType[C] == T)
      return 1;
    // -1 marks a free slot, so a default-constructed entry must carry -1 in its child indexes for
    // links to be stored.
    if (P.ChildIndex[C] == -1) {
      P.ChildIndex[C] = Child;
      P.ChildType[C] = T;
      return 1;
    }
  }
  return 1; // every child slot taken: the link is left out
}

long KUIJQEnd(const kjob_t *J, long Start)
{
  // The estimated end is the start plus the first wallclock limit: a start of 1000 and a limit of
  // 3600 give 4600.
  return KUSatAdd<long>(Start, J->SpecWCLimit[0]);
}

} // namespace

// Walks up through the parents, fixes the start time of J, then walks down to its dependents.
// Returns 1 when J is in the table, 0 on bad input, a full table, a bad index or a cycle, and 2
// when J was dropped because a parent is still being worked out elsewhere. Parents is a
// null-terminated chain of the jobs whose upward walk led here, or null.
int __KUIJobQueryWorkflowRecursive(kjob_t *J, long EStartTime, kjworkflow_t *WList,
                                   kjob_t **Parents, int DepthRemaining, kxml_t *ErrElement)
{
  if (J == nullptr || WList == nullptr) {
    KLOG(3, fUI, klINFO, "invalid job specified\n");
    return 0;
  }
  bool IsNew = false;
  int Index = KUIJQEntry(WList, J, &IsNew);
  if (Index < 0) {
    KLOG(3, fUI, klINFO, "cannot process workflow for job %s - buffer size exceeded - %d\n",
         J->Name, KMAX_WORKFLOW);
    return 0;
  }
  if (IsNew) {
    WList[Index] = kjworkflow_t{};
    WList[Index].J = J;
  }
  // Depth does not stop the walk, because distant ancestors still affect start times. It only
  // marks entries: with a depth of 1 the first job gets 1, its parents 0 and its grandparents -1,
  // and the listing leaves out negative ones.
  WList[Index].DepthIndex = DepthRemaining;
  // A job already in the table is not walked again, which is what ends the recursion where paths
  // meet.
  if (!IsNew)
    return 1;

  // The ancestry chain of the parents: this job, then its own chain.
  std::vector<kjob_t *> Chain{J};
  for (kjob_t **P = Parents; P != nullptr && *P != nullptr; P++)
    Chain.push_back(*P);
  // Chain.data() becomes the Parents argument of the next level, whose loop runs until it reads a
  // null.
  Chain.push_back(nullptr);

  long LatestEnd = 0;
  for (kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    if (!KUIJQParentType(D->Type))
      continue;
    kjob_t *PJ = KUIJQFindAny(D->Value);
    // A dependency on an unknown job or on the job itself puts no bound on the start time and is
    // passed over.
    if (PJ == nullptr || PJ == J)
      continue;
    int PI = KUIJQIndexOf(WList, PJ);
    if (PI < 0) {
      // The parent gets 0 as its start hint because its time does not follow from this job. The
      // chain is handed on so that a path leading back here is recognised as a cycle.
      const int RC = __KUIJobQueryWorkflowRecursive(PJ, 0, WList, Chain.data(),
                                                    DepthRemaining - 1, ErrElement);
      if (RC != 1) {
        // A parent that failed or was postponed leaves this job without a reliable start, so its
        // entry is removed and the same code goes up to the caller.
        const int Self = KUIJQIndexOf(WList, J);
        if (Self >= 0)
          KUIJQFree(WList, Self);
        return RC;
      }
      PI = KUIJQIndexOf(WList, PJ);
      // The nested walk may have changed the table, so both positions are looked up again rather
      // than reused.
      Index = KUIJQIndexOf(WList, J);
      if (PI < 0 || Index < 0)
        return 0;
    } else if (WList[PI].StartTimeIsComputed == FALSE) {
      bool InChain = false;
      for (kjob_t *C : Chain)
        if (C == PJ)
          InChain = true;
      // The parent is unfinished but not an ancestor on this path, so this is no cycle. Say X and
      // Y depend on P, and Y also on X: the walk goes from X up to P and down to Y while X is
      // open. Y is dropped here and found again when X, once computed, lists its own dependents.
      if (!InChain) {
        KUIJQFree(WList, Index);
        return 2;
      }
      // Spells out the loop from the repeated job back to itself. If A depends on B and B on A, a
      // walk from A finds the cycle at B and yields "A,B,A".
      std::string Names(PJ->Name);
      for (kjob_t *C : Chain)
        if (C != nullptr) {
          Names += ",";
          Names += C->Name;
          if (C == PJ)
            break;
        }
      kxml_t *EE = nullptr;
      if (ErrElement != nullptr && KXMLCreateE(&EE, "Error") == SUCCESS) {
        KXMLSetAttr(EE, "Type", "Cycle", kdfString);
        KXMLSetAttr(EE, "Cycle", Names.c_str(), kdfString);
        KXMLAddE(ErrElement, EE);
      }
      WList[Index].StartTime = KUIJQ_NEVER;
      // Marking the entry as computed keeps a later path from taking this job for one still in
      // progress.
      WList[Index].StartTimeIsComputed = TRUE;
      KLOG(3, fUI, klINFO, "cannot process workflow for job %s - cycle detected\n", J->Name);
      return 0;
    } else {
      // The parent was reached by another route, so the larger remaining depth is kept. The
      // shortest route then decides whether the job is listed.
      const int D1 = DepthRemaining - 1;
      if (D1 > WList[PI].DepthIndex)
        WList[PI].DepthIndex = D1;
    }
    // Links are stored on the parent and point to the child, although the dependency itself is
    // written on the child.
    if (KUIJQLink(WList, PI, Index, D->Type, J->Name) == 0)
      return 0;
    const long PEnd = KUIJQEnd(PJ, WList[PI].StartTime);
    // The job has to wait for its slowest parent: ends of 4600 and 6000 leave 6000.
    if (PEnd > LatestEnd)
      LatestEnd = PEnd;
  }

  kjworkflow_t &E = WList[Index];
  // Jobs that have started or ended use their recorded start, and reserved jobs use their
  // reservation. Only the remaining ones are estimated from their parents.
  if (J->State == kjsStarting || J->State == kjsRunning || J->State == kjsRemoved ||
      J->State == kjsCompleted || J->State == kjsVacated) {
    E.StartTime = static_cast<long>(J->StartTime);
  } else if (J->Rsv != nullptr) {
    E.StartTime = static_cast<long>(J->Rsv->StartTime);
  } else {
    // The estimate is the latest of several lower bounds. With the time at 1000, a hint of 1500, a
    // latest parent end of 2000 and a minimum start of 1800, S goes from 1000 to 1500 to 2000 and
    // stays there. The job's own StartTime counts only when a hint is given.
    long S = KSched.Time;
    if (EStartTime > 0 && std::max<long>(static_cast<long>(J->StartTime), EStartTime) > S)
      S = std::max<long>(static_cast<long>(J->StartTime), EStartTime);
    if (LatestEnd > S)
      S = LatestEnd;
    if (static_cast<long>(J->SpecSMinTime) > S)
      S = static_cast<long>(J->SpecSMinTime);
    E.StartTime = S;
  }
  // Has to be set before the dependents are walked: they look this job up as a parent and would
  // otherwise be postponed.
  E.StartTimeIsComputed = TRUE;

  // Children: every job that depends on this one.
  job_iter LIt, CIt;
  // The iterators are local to each call, so a nested walk does not disturb the position of this
  // one.
  KJobIterInit(&LIt);
  KCJobIterInit(&CIt);
  kjob_t *CJ = nullptr;
  while (KJobFindDependent(J, &CJ, &LIt, &CIt) == SUCCESS) {
    if (CJ == nullptr || CJ == J)
      continue;
    Index = KUIJQIndexOf(WList, J);
    bool ChildNew = false;
    const int CI = KUIJQEntry(WList, CJ, &ChildNew);
    // A full table ends the search for dependents but is not an error: the entries gathered so far
    // stand.
    if (CI < 0)
      return 1;
    KDependEnum T = kdNONE;
    // Takes the type of the first dependency that resolves to this job. If there is none, the type
    // stays kdNONE, and the listing later skips such a link.
    for (kdepend_t *D = CJ->Depend; D != nullptr; D = D->NextAnd)
      if (D->Value != nullptr && KUIJQFindAny(D->Value) == J) {
        T = D->Type;
        break;
      }
    if (T == kdNONE)
      KLOG(3, fUI, klINFO, "incomplete record inserted into workflow table for job %s at child index %d\n",
           J->Name, CI);
    if (Index < 0 || CI >= KMAX_WORKFLOW) {
      KLOG(3, fUI, klINFO, "cannot process workflow for job %s - job index out of bounds (%d,%d)\n",
           J->Name, Index, CI);
      return 0;
    }
    if (!ChildNew) {
      if (KUIJQLink(WList, Index, CI, T, J->Name) == 0)
        return 0;
      if (DepthRemaining - 1 > WList[CI].DepthIndex)
        WList[CI].DepthIndex = DepthRemaining - 1;
      continue;
    }
    // The dependent gets the end of this job as its start hint: a start of 1000 with a limit of
    // 3600 passes 4600.
    const long CStart = KUIJQEnd(J, WList[Index].StartTime);
    const int RC =
        __KUIJobQueryWorkflowRecursive(CJ, CStart, WList, nullptr, DepthRemaining - 1, ErrElement);
    Index = KUIJQIndexOf(WList, J);
    const int NewCI = KUIJQIndexOf(WList, CJ);
    // The link is made only if the child kept its entry. A child that failed or was postponed is
    // left unlinked, and the loop goes on with the next dependent.
    if (RC == 1 && Index >= 0 && NewCI >= 0 && KUIJQLink(WList, Index, NewCI, T, J->Name) == 0)
      return 0;
  }
  return 1;
}

int __KUIJobQueryWorkflow(kjob_t *J, kxml_t *E, long EStartTime, int MaxDepth)
{
  if (J == nullptr || E == nullptr)
    return FAILURE;
  std::vector<kjworkflow_t> WList(KMAX_WORKFLOW);
  // The result is not checked, so whatever the walk gathered before a failure is still listed. E
  // also receives the cycle errors, which therefore sit beside the job elements.
  __KUIJobQueryWorkflowRecursive(J, EStartTime, WList.data(), nullptr, MaxDepth, E);
  for (int I = 0; I < KMAX_WORKFLOW && WList[I].J != nullptr; I++) {
    const kjworkflow_t &W = WList[I];
    if (W.DepthIndex < 0)
      continue;
    const kjob_t *WJ = W.J;
    kxml_t *JE = nullptr;
    if (KXMLCreateE(&JE, "job") == FAILURE)
      return FAILURE;
    // The default covers what the tests below do not name, such as vacated jobs and idle jobs held
    // by a dependency.
    const char *State = "blocked";
    if (WJ->State == kjsIdle && WJ->DependBlockReason == kdNONE)
      State = "idle";
    else if (WJ->State == kjsStarting || WJ->State == kjsRunning)
      State = "active";
    else if (WJ->State == kjsRemoved ||
             (WJ->State == kjsCompleted && WJ->CompletionCode != 0))
      State = "failure";
    else if (WJ->State == kjsCompleted)
      State = "success";
    const bool Ended =
        WJ->State == kjsRemoved || WJ->State == kjsCompleted || WJ->State == kjsVacated;
    // Ended jobs report their recorded completion. For the others the end is derived from the
    // start time settled during the walk.
    const long End = Ended ? static_cast<long>(WJ->CompletionTime) : KUIJQEnd(WJ, W.StartTime);
    KXMLSetAttr(JE, "JobID", WJ->Name, kdfString);
    KXMLSetAttr(JE, "State", State, kdfString);
    KXMLSetAttr(JE, "StartTime", &W.StartTime, kdfLong);
    KXMLSetAttr(JE, "CompletionTime", &End, kdfLong);
    for (int C = 0; C < KMAX_WORKFLOW_CHILD; C++) {
      const int CI = W.ChildIndex[C];
      // Both range tests on CI come before it is used as an index. Links to entries that are free
      // or beyond the depth limit are dropped, so no "depend" element names a job left out for
      // depth.
      if (CI < 0 || W.ChildType[C] == kdNONE || CI >= KMAX_WORKFLOW || WList[CI].J == nullptr ||
          WList[CI].DepthIndex < 0)
        continue;
      kxml_t *DE = nullptr;
      if (KXMLCreateE(&DE, "depend") == FAILURE)
        continue;
      // The element sits under the parent and names the job that depends on it, not the other way
      // round.
      KXMLSetAttr(DE, "JobID", WList[CI].J->Name, kdfString);
      KXMLSetAttr(DE, "type", KDependType[W.ChildType[C]], kdfString);
      KXMLAddE(JE, DE);
    }
    KXMLAddE(E, JE);
  }
  return SUCCESS;
}

int __KUIJobQueryRsvOrphans(ksocket_t *S, const char *RsvName)
{
  std::string Out = "Evaluating reservation job orphans\n\n";
  char Line[KMAX_LINE];
  snprintf(Line, sizeof(Line), "%-12s %12s %24s %12s\n\n", "State", "JobID", "JobName", "ReqRsv");
  Out += Line;
  // A null or empty name and "ALL" all mean that every requested reservation is checked.
  const bool Named = RsvName != nullptr && RsvName[0] != '\0' && strcmp(RsvName, "ALL") != 0;
  krsv_t *R = nullptr;
  bool Exists = false;
  // A name may denote a single reservation or a reservation group, so a job is an orphan only when
  // both lookups fail.
  if (Named)
    Exists = KRsvFind(RsvName, &R) == SUCCESS || KRsvFind(RsvName, &R, kraRsvGroup) == SUCCESS;
  bool Any = false;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  // The size is tested before a row is added, so the last row can overshoot the limit. The resize
  // after the loop trims the text back to 65536 bytes.
  while (KJobTableIterate(&It, &J) == SUCCESS && Out.size() < KUIJQ_ORPHAN_MAX) {
    // An empty request or one starting with byte 1 counts as none. The unsigned cast keeps bytes
    // above 127 from comparing as negative and being skipped.
    if (J == nullptr || J->ReqRID == nullptr || static_cast<unsigned char>(J->ReqRID[0]) <= 1)
      continue;
    // Set before the name filter, so the closing message appears when no job asks for any
    // reservation at all, not when the named one has no orphans.
    Any = true;
    bool Row = false;
    if (Named) {
      if (strcmp(J->ReqRID, RsvName) != 0)
        continue;
      if (Exists) {
        snprintf(Line, sizeof(Line),
                 "There are no orphans (reservation '%s' still exists for job '%s')\n", RsvName,
                 J->Name);
        Out += Line;
        continue;
      }
      Row = true;
    } else {
      krsv_t *X = nullptr;
      Row = KRsvFind(J->ReqRID, &X) == FAILURE && KRsvFind(J->ReqRID, &X, kraRsvGroup) == FAILURE;
    }
    if (!Row)
      continue;
    snprintf(Line, sizeof(Line), "%-12.12s  ", KJobState[J->State]);
    Out += Line;
    snprintf(Line, sizeof(Line), "%12s %24s %12s\n", J->Name,
             (J->AName != nullptr) ? J->AName : "NULL", J->ReqRID);
    Out += Line;
  }
  if (!Any)
    Out += "No jobs currently require reservations!\n";
  if (Out.size() > KUIJQ_ORPHAN_MAX)
    Out.resize(KUIJQ_ORPHAN_MAX);
  KUISAddData(S, Out.c_str());
  return SUCCESS;
}

int KUIJobQueryTemplates(kxml_t *E, kxml_t *RE)
{
  if (E == nullptr || RE == nullptr)
    return FAILURE;
  static const int JAList[] = {
      kjaJobID,        kjaAccount,       kjaArgs,      kjaClass,         kjaCmdFile,
      kjaDescription,  kjaFlags,         kjaGroup,     kjaPAL,           kjaQOS,
      kjaRCL,          kjaReqAWDuration, kjaHostList,  kjaReqNodes,      kjaReqReservation,
      kjaRM,           kjaStatPSDed,     kjaSysPrio,   kjaTemplateFlags, kjaTrigger,
      kjaUser,         kjaVMUsagePolicy, kjaVariables, kjaLAST}; // lists end with LAST
  static const int RQAList[] = {
      krqaDepend,         krqaGRes,          krqaNodeAccess,       krqaNodeSet,
      krqaPref,           krqaReqArch,       krqaReqDiskPerTask,   krqaReqMemPerTask,
      krqaReqProcPerTask, krqaReqNodeDisk,   krqaReqNodeFeature,   krqaReqNodeSwap,
      krqaReqOpsys,       krqaReqSwapPerTask, krqaTCReqMin,        krqaTPN,
      krqaCPUClock,       krqaLAST};
  char Name[KMAX_LINE] = "";
  KXMLGetAttr(RE, "job", nullptr, Name, sizeof(Name));
  // The filter applies to the template jobs only; the match rules further down are listed whatever
  // name was given.
  const bool All = (Name[0] == '\0' || strcmp(Name, "ALL") == 0);
  for (int I = 0; KTJobGet(I) != nullptr; I++) {
    kjob_t *TJ = KTJobGet(I);
    if (!All && strcmp(TJ->Name, Name) != 0)
      continue;
    kxml_t *JE = nullptr;
    if (KJobToXML(TJ, &JE, JAList, RQAList, nullptr, FALSE, FALSE) == SUCCESS)
      KXMLAddE(E, JE);
  }
  // The match table ends at the first empty name or at its fixed size, whichever comes first.
  for (int I = 0; I < KMAX_TJOBMATCH && KJTMatch[I].Name[0] != '\0'; I++) {
    kxml_t *ME = nullptr;
    if (KJobTMatchToXML(&KJTMatch[I], &ME) == SUCCESS)
      KXMLAddE(E, ME);
  }
  return SUCCESS;
}

// Reads the options from the request, then picks one handler by Kind. A handler adds XML to the
// "Data" element or text to the socket reply, and its return code is passed on in most cases.
int KUIJobQuery(const char *JSpec, const char *Auth, kjobconstraint_t *JC, kpar_t *,
                ksocket_t *S, const char *TimeString, kxml_t *RE)
{
  if (JSpec == nullptr || S == nullptr)
    return FAILURE;
  // An existing response element is reused, so results are added to what the socket already
  // carries.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kxml_t *D = S->SDE;
  char Delim = ',';
  kclass_t *C = nullptr;
  int Depth = KUIJQ_DEFAULT_DEPTH;
  int WTok = -1;
  kxml_t *WE = nullptr;
  char WName[KMAX_LINE], WVal[KMAX_LINE];
  while (KS3GetWhere(RE, &WE, &WTok, WName, sizeof(WName), WVal, sizeof(WVal)) == SUCCESS) {
    if (strcasecmp(WName, "delim") == 0 && WVal[0] != '\0') {
      Delim = WVal[0];
    } else if (strcasecmp(WName, "class") == 0 && strcmp(WVal, "[NONE]") != 0) {
      // An unknown class rejects the request for every kind, although C is used only by the start
      // time query.
      if (KClassFind(WVal, &C) == FAILURE) {
        KUISAddData(S, "invalid class specified");
        return FAILURE;
      }
    } else if (strcasecmp(WName, "max-depth") == 0) {
      // Fewer than ten digits keeps the value at or below 999999999, which atoi can return in a
      // 32-bit int. Empty, zero or non-numeric text is logged and leaves Depth as it was.
      bool Digits = WVal[0] != '\0' && strlen(WVal) < 10;
      for (const char *P = WVal; *P != '\0'; P++)
        if (isdigit(static_cast<unsigned char>(*P)) == 0)
          Digits = false;
      if (Digits && atoi(WVal) > 0)
        Depth = atoi(WVal);
      else
        KLOG(3, fUI, klINFO, "invalid max depth value '%s'\n", WVal);
    }
  }
  char Kind[KMAX_LINE] = "", Flags[KMAX_LINE] = "";
  KXMLGetAttr(RE, "args", nullptr, Kind, sizeof(Kind));
  KXMLGetAttr(RE, "flags", nullptr, Flags, sizeof(Flags));
  // Lowercasing here lets the case-sensitive search for "completed" below match any spelling in
  // the request.
  for (char *P = Flags; *P != '\0'; P++)
    *P = static_cast<char>(tolower(static_cast<unsigned char>(*P)));
  kgcred_t *U = nullptr;
  // The result is not tested, so the handlers have to cope with a null U, as the logging in
  // KUIJQMayQuery does.
  KUserFind(Auth, &U);

  if (strcasecmp(Kind, "StartTime") == 0) {
    char Peer[KMAX_NAME] = "";
    KXMLGetAttr(RE, "peer", nullptr, Peer, sizeof(Peer));
    kxml_t *JE = nullptr;
    if (__KUIJobGetEStartTime(JSpec, Auth, S, Flags, Peer, C, &JE) == FAILURE || JE == nullptr) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "\nINFO:  cannot determine start time for job %s\n\n", JSpec);
      KUISAddData(S, Line);
      return FAILURE;
    }
    KXMLAddE(D, JE);
    return SUCCESS;
  }
  if (strcasecmp(Kind, "HostList") == 0)
    return KUIJQHostList(JSpec, S, Delim);
  if (strcasecmp(Kind, "stats") == 0)
    return KUIJQStats(JSpec, Auth, TimeString, S, D, RE);
  if (strcasecmp(Kind, "template") == 0)
    return KUIJobQueryTemplates(D, RE);
  if (strcasecmp(Kind, "workflow") == 0) {
    kjob_t *J = KUIJQFindAny(JSpec);
    if (J == nullptr) {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:  cannot locate job '%s'\n", JSpec);
      KUISAddData(S, Line);
      return FAILURE;
    }
    __KUIJobQueryWorkflow(J, D, 0, Depth);
    return SUCCESS;
  }
  // Only the prefix is compared, so text after "rsvorphans" is accepted and ignored. The
  // reservation name comes from the "job" attribute.
  if (strncasecmp(Kind, "rsvorphans", strlen("rsvorphans")) == 0) {
    char Rsv[KMAX_LINE] = "";
    KXMLGetAttr(RE, "job", nullptr, Rsv, sizeof(Rsv));
    return __KUIJobQueryRsvOrphans(S, Rsv);
  }
  if (strcasecmp(Kind, "wiki") == 0 || strcasecmp(Kind, "json") == 0)
    return KUIJQText(JSpec, U, S, strcasecmp(Kind, "wiki") == 0);
  // What is left lists the jobs' XML: asked for as "diag" (or no kind), or as one of the
  // jobs' attributes. Any other kind is a mistake, never a request for the job's XML.
  if (Kind[0] != '\0' && strcasecmp(Kind, "diag") != 0 &&
      KUGetIndexCI(Kind, KJobAttr, FALSE, 0) <= 0) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line),
             "ERROR:  invalid query type '%s' (diag, hostlist, json, rsvorphans, starttime, stats, "
             "template, wiki, workflow or a job attribute)\n",
             Kind);
    KUISAddData(S, Line);
    return FAILURE;
  }
  // The flag is looked at only after the kinds above have had their turn, so it has no effect on a
  // workflow or stats query, for example.
  if (strstr(Flags, "completed") != nullptr)
    return KUIJQCompleted(JSpec, U, JC, S, D);
  return KUIJQJobXML(JSpec, Kind, U, S, D);
}
