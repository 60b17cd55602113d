// A job as an XML element for the job commands (include/KUIJobXML.h).
#include "KUIJobXML.h"

#include "KJobDiagnose.h"
#include "KJobXML.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-job.h"

// Job attributes of the normal element (kjaStartPriority stands twice, as clients read it).
static const int __KUIJXJobNormal[] = {
  kjaAccount, kjaAllocVMList, kjaAWDuration, kjaBecameEligible, kjaBlockReason, kjaBypass,
  kjaClass, kjaCmdFile, kjaCompletionCode, kjaCompletionTime, kjaDepend, kjaDescription,
  kjaEEWDuration, kjaEFile, kjaEffPAL, kjaEState, kjaFlags, kjaGAttr, kjaGJID, kjaGroup, kjaHold,
  kjaReqHostList, kjaIWD, kjaJobID, kjaJobName, kjaJobRank, kjaMaxJobMem, kjaMessages,
  kjaMinWCLimit, kjaOFile, kjaPAL, kjaParentVCs, kjaStartPriority, kjaQueueStatus, kjaQOS,
  kjaQOSReq, kjaReqAWDuration, kjaReqCMaxTime, kjaReqProcs, kjaReqNodes, kjaReqReservation,
  kjaReqSMinTime, kjaRM, kjaRMError, kjaRMOutput, kjaSRMJID, kjaDRMJID, kjaPrologueScript,
  kjaEpilogueScript, kjaServiceJob, kjaSessionID, kjaStartCount, kjaStartPriority, kjaStartTime,
  kjaState, kjaStatMSUtl, kjaStatPSDed, kjaStatPSUtl, kjaStdErr, kjaStdOut, kjaStorage,
  kjaSubmitTime, kjaSuspendDuration, kjaSysPrio, kjaSysSMinTime, kjaTemplateList,
  kjaTemplateSetList, kjaTemplateFlags, kjaTTC, kjaUMask, kjaUser, kjaUserPrio, kjaVariables,
  kjaVM, kjaVMUsagePolicy, kjaLAST};

static const int __KUIJXJobVerbose[] = {
  kjaAccount, kjaAllocVMList, kjaAWDuration, kjaBecameEligible, kjaBlockReason, kjaBypass,
  kjaClass, kjaCmdFile, kjaCompletionCode, kjaCompletionTime, kjaCPULimit, kjaDepend,
  kjaDependBlock, kjaDescription, kjaEEWDuration, kjaEffPAL, kjaEFile, kjaEligibilityNotes,
  kjaEnv, kjaEnvOverride, kjaEState, kjaFlags, kjaGAttr, kjaGJID, kjaGroup, kjaHold, kjaIWD,
  kjaJobID, kjaJobName, kjaJobRank, kjaMaxJobMem, kjaMessages, kjaNodeSelection,
  kjaNotification, kjaNotificationAddress, kjaOFile, kjaPAL, kjaParentVCs, kjaStartPriority,
  kjaQueueStatus, kjaQOS, kjaQOSReq, kjaReqAWDuration, kjaReqCMaxTime, kjaReqHostList,
  kjaReqProcs, kjaReqNodes, kjaReqReservation, kjaReqSMinTime, kjaRM, kjaRMError, kjaRMOutput,
  kjaSRMJID, kjaDRMJID, kjaPrologueScript, kjaEpilogueScript, kjaSessionID, kjaShell,
  kjaStartCount, kjaStartPriority, kjaStartTime, kjaState, kjaStatMSUtl, kjaStatPSDed,
  kjaStatPSUtl, kjaSubmitHost, kjaStdErr, kjaStdOut, kjaSubmitArgs, kjaSubmitTime, kjaSubState,
  kjaSuspendDuration, kjaSysPrio, kjaSysSMinTime, kjaTemplateList, kjaTemplateSetList,
  kjaTemplateFlags, kjaUMask, kjaUser, kjaUserPrio, kjaVariables, kjaVMUsagePolicy, kjaLAST};

static const int __KUIJXReqNormal[] = {
  krqaAllocNodeList, krqaAllocPartition, krqaExclNodeFeature, krqaNCReqMin, krqaNodeAccess,
  krqaReqArch, krqaReqAttr, krqaReqDiskPerTask, krqaReqMemPerTask, krqaReqNodeDisk,
  krqaReqNodeFeature, krqaReqNodeMem, krqaReqNodeProc, krqaReqNodeSwap, krqaReqOpsys,
  krqaReqPartition, krqaReqProcPerTask, krqaReqSwapPerTask, krqaTCReqMin, krqaTPN, krqaGRes,
  krqaCGRes, krqaCPUClock, krqaLAST};

static const int __KUIJXReqVerbose[] = {
  krqaAllocNodeList, krqaAllocPartition, krqaNCReqMin, krqaNodeAccess, krqaReqArch, krqaReqAttr,
  krqaReqDiskPerTask, krqaReqMemPerTask, krqaReqNodeDisk, krqaReqNodeFeature,
  krqaExclNodeFeature, krqaReqNodeMem, krqaReqNodeProc, krqaReqNodeSwap, krqaReqOpsys,
  krqaReqPartition, krqaReqProcPerTask, krqaReqSwapPerTask, krqaReqTAGeometry,
  krqaReqTAPlacement, krqaCPUClock, krqaTCReqMin, krqaTPN, krqaGRes, krqaCGRes, krqaUtilMem,
  krqaUtilProc, krqaUtilSwap, krqaLAST};

int __KUIJobToXML(kjob_t *J, kbitmap_t *CFlags, kxml_t **JEP)
{
  if (J == nullptr || JEP == nullptr)
    return FAILURE;
  bool Verbose = CFlags != nullptr && bmisset(CFlags, kcmVerbose);
  kxml_t *JE = nullptr;
  if (KJobToXML(J, &JE, Verbose ? __KUIJXJobVerbose : __KUIJXJobNormal,
                Verbose ? __KUIJXReqVerbose : __KUIJXReqNormal, nullptr, FALSE, TRUE) == FAILURE) {
    KXMLDestroyE(&JE);
    return FAILURE;
  }
  if (CFlags != nullptr && bmisset(CFlags, kcmVerbose2)) {
    kxml_t *EE = nullptr;
    if (KXMLCreateE(&EE, "ELIGIBILITY") == SUCCESS) {
      kbitmap_t F = *CFlags; // the diagnosis may add display bits of its own
      KJobDiagnoseEligibility(J, JE, nullptr, kptSoft, kfmXML, &F, nullptr, nullptr, EE, TRUE);
      KXMLAddE(JE, EE);
    }
  }
  *JEP = JE;
  return SUCCESS;
}
