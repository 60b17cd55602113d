// Job feedback, variable events, failure rates and template statistics
// (include/KJobReport.h).
#include "KJobReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KBusDir.h"
#include "KEvent.h"
#include "KFSDir.h"
#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobTable.h"
#include "KJobTask.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KStatDir.h"
#include "KSysAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __REPORT_ARG_SIZE 4096 // bytes of one formatted feedback argument
#define __REPORT_BUCKETS 5     // failure-counter buckets of a node

// Format and arguments as a string, cut to __REPORT_ARG_SIZE - 1 characters.
static std::string __ReportFmt(const char *Format, ...) __attribute__((format(printf, 1, 2)));
static std::string __ReportFmt(const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  std::vector<char> Buf(__REPORT_ARG_SIZE);
  // vsnprintf ends the text with a null even when it has to cut it, so building the string from
  // Buf stays within the buffer.
  vsnprintf(Buf.data(), Buf.size(), Format, Ap);
  va_end(Ap);
  return std::string(Buf.data());
}

// Builds the argument list for the job feedback program and hands it to the launcher. The program
// reads its arguments by position, so adding or moving a push_back changes what it receives. A
// launch that fails only leaves out the log event; the return value is still SUCCESS.
int KJobSendFB(kjob_t *J)
{
  if (KJobPtrIsValid(J) == FALSE || J->Req[0] == nullptr)
    return FAILURE;
  if (KSched.Action[kactJobFB][0] == '\0') {
    // No feedback program: the launcher only notes that the action is off, so the job's
    // usage is not formatted for it. The launcher still writes that note itself.
    char *Off[] = {nullptr, J->Name, nullptr};
    if (KSysLaunchAction(Off, kactJobFB) == SUCCESS)
      KLOGEVENT(KWM_JOB_USAGE_SENT, J->Name);
    return SUCCESS;
  }
  const kreq_t *RQ = J->Req[0];
  std::vector<std::string> A;
  A.push_back(J->Name);
  if (const kgcred_t *U = J->Credential.U) {
    A.push_back(U->Name);
    // The user name stands in for a missing mail address, which keeps this position filled.
    A.push_back((U->EMailAddress != nullptr && U->EMailAddress[0] != '\0') ? U->EMailAddress : U->Name);
  }
  A.push_back(KJobState[J->State]);
  // The assigned QOS is preferred, then the requested one; "[NONE]" is sent when the job has
  // neither.
  const char *QName = "[NONE]";
  if (J->Credential.Q != nullptr)
    QName = J->Credential.Q->Name;
  else if (J->QOSRequested != nullptr)
    QName = J->QOSRequested->Name;
  A.push_back(QName);
  A.push_back(__ReportFmt("%ld", static_cast<long>(J->SubmitTime)));
  A.push_back(__ReportFmt("%ld", static_cast<long>(J->StartTime)));
  A.push_back(__ReportFmt("%ld", static_cast<long>(J->CompletionTime)));
  // A job that completed in the second it started counts as one second long, which keeps the
  // division below from dividing by zero.
  const double Run = (J->CompletionTime == J->StartTime)
                         ? 1.0
                         : static_cast<double>(J->CompletionTime) - static_cast<double>(J->StartTime);
  // Time from queueing to completion, divided by run time. Queued at 100, started at 160 and
  // completed at 220 gives 120 / 60 = 2.0; a job that did not wait gives 1.0.
  const double XF = (static_cast<double>(J->CompletionTime) - static_cast<double>(J->SystemQueueTime)) / Run;
  A.push_back(__ReportFmt("%f", XF));
  A.push_back(__ReportFmt("%ld", J->WCLimit));
  A.push_back(__ReportFmt("%d", J->TotalProcCount));
  A.push_back(__ReportFmt("%d", RQ->DRes.Mem * RQ->TaskCount));
  A.push_back(__ReportFmt("%f", (J->AWallTime > 0) ? J->PSUtilized / J->AWallTime : 0.0));
  // Procs is kept in hundredths here, so a stored 250 is reported as 2.500000.
  A.push_back(__ReportFmt("%f", (RQ->MURes != nullptr) ? RQ->MURes->Procs / 100.0 : 0.0));
  // The stored memory figure is a sum over the run; dividing by the wall time gives the average. A
  // wall time of zero yields 0 instead of a division by zero.
  if (RQ->LURes != nullptr)
    A.push_back(__ReportFmt("%ld", (J->AWallTime > 0) ? RQ->LURes->Mem / J->AWallTime : 0L));
  else
    A.push_back("0");
  A.push_back(__ReportFmt("%d", (RQ->MURes != nullptr) ? RQ->MURes->Mem : 0));
  const char *Msgs = (J->MessageBuffer != nullptr)
                         ? KMBPrintMessages(J->MessageBuffer, kfmHuman, FALSE, -1, nullptr, 0)
                         : nullptr;
  A.push_back(__ReportFmt("\"%s\"", (Msgs != nullptr && Msgs[0] != '\0') ? Msgs : "[NONE]"));
  std::string Hosts;
  KJobAToString(J, kjaHostList, Hosts);
  A.push_back(Hosts);
  std::string GRes;
  KJobGetGResString(J, GRes);
  A.push_back(GRes.empty() ? "[NONE]" : GRes);

  // ArgV points into the strings held by A, so A must be complete before this point and must
  // outlive the launch. A later push_back could move the strings and leave these pointers
  // dangling.
  std::vector<char *> ArgV;
  ArgV.push_back(nullptr); // the launcher's slot for the program path
  for (std::string &S : A)
    ArgV.push_back(S.data());
  ArgV.push_back(nullptr);
  if (KSysLaunchAction(ArgV.data(), kactJobFB) == SUCCESS)
    KLOGEVENT(KWM_JOB_USAGE_SENT, J->Name);
  return SUCCESS;
}

// Modes other than kSet and kUnset are refused, and so is an event type not enabled in
// RecordEventList. FAILURE can therefore mean that recording is switched off, not that something
// broke.
int KJobWriteVarStats(kjob_t *J, KObjectSetModeEnum Mode, const char *VarName,
                      const char *VarVal, int *CCode)
{
  if (J == nullptr || VarName == nullptr)
    return FAILURE;
  KRecordEventTypeEnum EType;
  if (Mode == kSet)
    EType = krelJobVarSet;
  else if (Mode == kUnset)
    EType = krelJobVarUnset;
  else
    return FAILURE;
  if (bmisset(&KSched.RecordEventList, EType) == FALSE)
    return FAILURE;

  const char *AName = (J->AName != nullptr) ? J->AName : "NULL";
  std::string Detail;
  if (Mode == kSet) {
    const char *Val = (VarVal != nullptr) ? VarVal : "NULL";
    // For a job with AName "build", variable X, value 1 and exit code 0 this gives "build X=1
    // (Setter's exit code=0)". A null CCode drops the part in brackets.
    Detail = (CCode != nullptr)
                 ? __ReportFmt("%s %s=%s (Setter's exit code=%d)", AName, VarName, Val, *CCode)
                 : __ReportFmt("%s %s=%s", AName, VarName, Val);
  } else {
    Detail = (CCode != nullptr)
                 ? __ReportFmt("%s %s (Unsetter's exit code=%d)", AName, VarName, *CCode)
                 : __ReportFmt("%s %s", AName, VarName);
  }
  // The cut is made at the end of the text, so a very long value pushes out the exit code first.
  if (Detail.size() > 2047)
    Detail.resize(2047);

  // The same text goes to the event bus, the log and the event record, so it is finished before
  // the first of them is called.
  KBusDirSendEvent(KLogGetMessageTopic(KWM_JOB_MODIFY), KLogGetMessageCode(KWM_JOB_MODIFY),
                              KLogGetMessageFormat(KWM_JOB_MODIFY), __FILE_NAME__, __func__,
                              __LINE__, J->Name, Detail.c_str());
  KLOGEVENT(KWM_JOB_MODIFY, J->Name, Detail.c_str());
  KSysRecordEvent(kxoJob, J->Name, EType, nullptr, Detail.c_str(), nullptr, FALSE);
  return SUCCESS;
}

// Counts the finished job on the nodes in its list. Bucket 0 is the one being filled and higher
// buckets are older; dividing a bucket's failures by its samples gives the failure rate for that
// period. A sample size of zero or less turns the counting off.
int KJobUpdateFailRate(const kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  const int Sample = KSched.JobCCodeFailSampleSize;
  if (Sample <= 0)
    return SUCCESS;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
    std::vector<int> &S = N->JobCCodeSampleCount;
    std::vector<int> &F = N->JobCCodeFailureCount;
    // Nodes whose counters were not sized for five buckets are passed over, as the shift below
    // would write past their end.
    if (S.size() < __REPORT_BUCKETS || F.size() < __REPORT_BUCKETS)
      continue;
    if (S[0] >= Sample) {
      // Copying runs from the oldest bucket down, so a value is moved on before it is overwritten;
      // going upward would spread bucket 0 over the rest. With a sample size of 100, the 101st job
      // shifts the full bucket to index 1 and starts bucket 0 again at one sample.
      for (int B = __REPORT_BUCKETS - 1; B > 0; B--) {
        S[B] = S[B - 1];
        F[B] = F[B - 1];
      }
      S[0] = 0;
      F[0] = 0;
    }
    S[0]++;
    if (J->CompletionCode != 0)
      F[0]++;
  }
  return SUCCESS;
}

// TRUE means that a template matched the name. On FALSE, *DEP may still hold an empty Data element
// that the caller has to dispose of. An earlier value of *DEP is overwritten, not freed.
kbool_t KUITJobStatToXML(const char *TJName, kxml_t **DEP)
{
  if (DEP == nullptr)
    return FALSE;
  *DEP = nullptr;
  if (KXMLCreateE(DEP, "Data") == FAILURE)
    return FALSE;
  const bool All = (TJName == nullptr || TJName[0] == '\0' || strcmp(TJName, "[NONE]") == 0);
  kbool_t Matched = FALSE;
  for (int I = 0; I < KTJob.NumItems; I++) {
    kjob_t *TJ = static_cast<kjob_t *>(KUArrayListGetPtr(&KTJob, I));
    if (TJ == nullptr || (!All && strcmp(TJ->Name, TJName) != 0))
      continue;
    Matched = TRUE;
    // Tested after Matched is set: a template without this flag counts as found but adds no job
    // element.
    if (bmisset(&TJ->IFlags, kjifDataOnly) == FALSE)
      continue;
    kxml_t *JE = nullptr;
    if (KXMLCreateE(&JE, "job") == FAILURE)
      continue;
    KXMLSetAttr(JE, "JobID", TJ->Name, kdfString);
    // Statistics are optional. E is reset before each conversion, so a failing one cannot add the
    // previous element a second time.
    if (const ktjobstat_t *S = TJ->ExtensionData) {
      kxml_t *E = nullptr;
      if (KFSDirToXML(&S->F, &E, nullptr) == SUCCESS && E != nullptr)
        KXMLAddE(JE, E);
      E = nullptr;
      if (KStatDirToXML(&S->S, ksoCred, &E, FALSE, nullptr) == SUCCESS && E != nullptr)
        KXMLAddE(JE, E);
      E = nullptr;
      if (KStatDirLimitToXML(&S->L, &E, nullptr) == SUCCESS && E != nullptr)
        KXMLAddE(JE, E);
    }
    KXMLAddE(*DEP, JE);
  }
  return Matched;
}

int KJobShow(const kjob_t *J, int, const char *Buf)
{
  if (J == nullptr || Buf == nullptr)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "job %s contains no req info\n", J->Name);
    return FAILURE;
  }
  char WC[KMAX_NAME];
  KULToTString(J->WCLimit, WC);
  const kcred_t &C = J->Credential;
  const char *PName = (RQ->PtIndex >= 0 && RQ->PtIndex <= KMAX_PAR) ? KPar[RQ->PtIndex].Name : "";
  KLOG(3, fSTRUCT, klINFO, "%s %d:%d(%d) %s %s(%s) %s %s %s %s %s %ld\n", J->Name, J->Request.TC,
       J->Request.NC, RQ->TasksPerNode, PName, WC, "????????",
       (C.U != nullptr) ? C.U->Name : "", (C.G != nullptr) ? C.G->Name : "",
       KJobState[J->State], (C.Q != nullptr) ? C.Q->Name : "",
       (C.C != nullptr) ? C.C->Name : "", static_cast<long>(J->SubmitTime));
  std::string Features;
  // Index 0 is skipped, and the first empty name ends the table. With bits 1 and 3 set, the names
  // at those indexes are joined by one comma.
  for (size_t F = 1; F < KFeatures.size() && !KFeatures[F].empty(); F++) {
    if (bmisset(&RQ->ReqFBM, static_cast<unsigned int>(F)) == FALSE)
      continue;
    if (!Features.empty())
      Features += ',';
    Features += KFeatures[F];
  }
  KLOG(3, fSTRUCT, klINFO, "%s\n", Features.c_str());
  return SUCCESS;
}
