// System jobs as others see them: the pending-action element of a system job, and the links
// between VM-tracking jobs and their virtual machines. Main thread only.
#pragma once


struct kjob_t;
struct kxml_t;

// Pending-action attributes (names: KPendingActionAttr).
enum KPendingActionAttrEnum {
  kpaaNONE = 0,
  kpaaDescription, kpaaHostlist, kpaaMaxDuration, kpaaMigrationSource, kpaaMigrationDest,
  kpaaMotivation, kpaaPendingActionID, kpaaRequester, kpaaSched, kpaaStartTime, kpaaState,
  kpaaSubState, kpaaTargetOS, kpaaType, kpaaVariables, kpaaVCVariables, kpaaVMID,
  kpaaLAST
};
extern const char *KPendingActionAttr[]; // by KPendingActionAttrEnum, null-terminated

// The "paction" element of system job J into *JEP (owned by the caller). FAILURE when J, its
// record or JEP is missing or the element cannot be made.
int KSysJobToPendingActionXML(kjob_t *J, kxml_t **JEP);
// Ties tracking job J to the machine its variable VMID names (taken from its nearest workflow
// container when it has none). SUCCESS with *StartJob true when linked; FAILURE with the job
// held otherwise, or when J is no tracking job or StartJob is null.
int KJobLinkUpVMTrackingJob(kjob_t *J, bool *StartJob);
// Makes the machine tracking job J names point back to J; a first link drops the machine's
// placeholder reservation. Nothing for jobs of other kinds.
int KTrackingJobVerifyVMPtrs(kjob_t *J);
