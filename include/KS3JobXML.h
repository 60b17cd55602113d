// The SSS job document: the element vocabulary of job and requirement attributes, the maps
// between it and the scheduler's own attributes, and the writer that turns a job record into
// a "Job" element (for the internal queue, job specifications and peer schedulers). The
// reader is include/KS3JobLoad.h. Main thread only, like the job record.
#pragma once

#include "kuvo.h"

// Job attribute elements (names in KS3JobAttr). WallclockDuration stands twice (used and
// requested wall time); a name lookup finds ks3jaAWDuration.
enum KS3JobAttrEnum {
  ks3jaNONE = 0,
  ks3jaAccount, ks3jaAllocNodeList, ks3jaArgs, ks3jaAWDuration, ks3jaClass, ks3jaCmdFile,
  ks3jaCompletionTime, ks3jaCPULimit, ks3jaDepend, ks3jaEnv, ks3jaFlags, ks3jaGAttr,
  ks3jaGroup, ks3jaHold, ks3jaHopCount, ks3jaInteractiveScript, ks3jaIsInteractive,
  ks3jaIsRestartable, ks3jaIsSuspendable, ks3jaIWD, ks3jaSubmitDir, ks3jaJobName, ks3jaJobID,
  ks3jaJoinOutputFiles, ks3jaMaxJobMem, ks3jaNewTaskDefinition, ks3jaNotification,
  ks3jaOwner, ks3jaNodeSelection, ks3jaPAL, ks3jaPrologueScript, ks3jaEpilogueScript,
  ks3jaQOSReq, ks3jaReqAWDuration, ks3jaTTC, ks3jaReqReservation, ks3jaReqReservationPeer,
  ks3jaReqRMType, ks3jaReqSMinTime, ks3jaResFailPolicy, ks3jaRMSubmitFlags, ks3jaRMXString,
  ks3jaRsvAccess, ks3jaShell, ks3jaStartTime, ks3jaState, ks3jaStdErr, ks3jaStdIn,
  ks3jaStdOut, ks3jaServiceJob, ks3jaStepID, ks3jaSubmitCmdFile, ks3jaSubmitLanguage,
  ks3jaSubmitString, ks3jaSubmitTime, ks3jaUser, ks3jaUserPrio, ks3jaVMUsagePolicy,
  ks3jaSubmitHost,
  ks3jaLAST // 60
};

// Requirement attribute elements (names in KS3ReqAttr).
enum KS3ReqAttrEnum {
  ks3rqaNONE = 0,
  ks3rqaGPUS, ks3rqaMICS, ks3rqaFlags, ks3rqaGRes, ks3rqaNCReqMin, ks3rqaNodeAccess,
  ks3rqaReqArch, ks3rqaReqAttr, ks3rqaReqDiskPerTask, ks3rqaReqMemPerTask,
  ks3rqaReqNodeDisk, ks3rqaReqNodeFeature, ks3rqaReqNodeMem, ks3rqaReqNodeProc,
  ks3rqaReqNodeSwap, ks3rqaReqOpsys, ks3rqaReqSoftware, ks3rqaReqSwapPerTask,
  ks3rqaTCReqMin, ks3rqaTPN, ks3rqaReqProcPerTask, ks3rqaCPUClock,
  ks3rqaLAST // 23
};

extern const char *KS3JobAttr[];   // element names by KS3JobAttrEnum ("[NONE]", "ProjectId", ...)
extern const char *KS3ReqAttr[];   // element names by KS3ReqAttrEnum ("[NONE]", "GPUS", ...)
extern const char *KS3JobState[];  // job state words; the index is the state number read

// The scheduler attribute of an S3 job attribute; kjaNONE for 0 and out-of-range codes.
KJobAttrEnum KS3JAttrToKuvoJAttr(int S3Attr);
// The S3 element of a scheduler attribute; ks3jaNONE for attributes without one
// (kjaClass, kjaInteractiveScript, kjaJoinOutputFiles, kjaSubmitCmdFile, kjaSubmitHost
// among them: they are read but never written under their own name).
KS3JobAttrEnum KJAttrToS3JAttr(int JAttr);
// The requirement attribute of an S3 requirement code; krqaNONE otherwise.
KReqAttrEnum KS3ReqAttrToKuvoReqAttr(int S3Attr);

// Builds a new "Job" element for J into *JE (owned by the caller, who destroys it).
// R (may be null) is the manager the document is meant for: with R, MapCreds TRUE and an
// object map, user, group, class, paths and required hosts are written under R's names.
// SubmitFlags (may be null) holds KJobSubmitFlagsEnum bits (kjsufStartNow, kjsufSyncJobID
// are read). JAList and RQAList (null: the default lists) are ended by kjaNONE / krqaNONE;
// elements follow the list order, requirement elements after the job ones. Sources that are
// empty or zero leave their element out. The job's submit string is never cut.
// FAILURE (*JE null) only for a null J or JE or when the element cannot be made.
int KS3JobToXML(const kjob_t *J, kxml_t **JE, krm_t *R, kbool_t MapCreds,
                const kbitmap_t *SubmitFlags, const KJobAttrEnum *JAList,
                const KReqAttrEnum *RQAList);
