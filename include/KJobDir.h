// The job tables as the lower libraries reach them. The tables belong to the job library
// (include/KJobTable.h, KJobLife.h, KJobFind.h), which registers its functions here once at
// start-up (KJobRegister), so checkpoints, object lookup, partitions, the node library and
// the object cache find, create, walk and release jobs without linking upward. Until the job
// library is registered every lookup fails as for empty tables. Main thread only, like the
// tables.
#pragma once

#include <string>

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct kreq_t;
struct ksnl_t;
struct kvm_t;

// The job library's functions; see the headers named above for each.
struct kjobdir_t {
  int (*Find)(const char *Name, kjob_t **JP, KJobSearchEnum Mode);  // KJobFind
  int (*CFind)(const char *Name, kjob_t **JP, KJobSearchEnum Mode); // KJobCFind
  int (*Create)(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg); // KJobCreate
  int (*Remove)(kjob_t **JP);                                       // KJobRemove
  int (*Destroy)(kjob_t **JP);                                      // KJobDestroy
  int (*TableFind)(const char *Name, kjob_t **JP);                  // KJobTableFind
  int (*TableInsert)(const char *Name, kjob_t *J);                  // KJobTableInsert
  int (*TableRemove)(const char *Name);                             // KJobTableRemove
  int (*CTableFind)(const char *Name, kjob_t **JP);                 // KCJobTableFind
  int (*CTableInsert)(const char *Name, kjob_t *J);                 // KCJobTableInsert
  int (*CTableRemove)(const char *Name);                            // KCJobTableRemove
  int (*DRMJIDRemove)(const char *ID);                              // KJobDRMJIDTableRemove
  int (*IterInit)(job_iter *Iter);                                  // KJobIterInit
  int (*TableIterate)(job_iter *Iter, kjob_t **JP);                 // KJobTableIterate
  int (*CIterInit)(job_iter *Iter);                                 // KCJobIterInit
  int (*CTableIterate)(job_iter *Iter, kjob_t **JP);                // KCJobTableIterate
  int (*SetAttr)(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                          // KJobSetAttr
  int (*Transition)(kjob_t *J, kbool_t Limited, kbool_t DeleteExisting); // KJobTransition
  int (*FromXML)(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode);  // KJobFromXML
  int (*ToTString)(const kjob_t *J, KRecordEventTypeEnum EType, const char *Msg,
                   std::string &Out);                                  // KJobToTString
  int (*ToWikiString)(const kjob_t *J, const char *Msg, std::string &Out); // KJobToWikiString
  int (*GenerateSystemJobs)(const char *Auth, kjob_t *J, const knl_t *NL, KSystemJobTypeEnum Type,
                            const char *Name, int IArg, void *OpInfo, void *Data,
                            kbool_t IsPrologue, kbool_t OnePerNode, const kbitmap_t *CMFlags,
                            karray_t *JArray);          // KUGenerateSystemJobs
  int (*Cancel)(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
                KStatusCodeEnum *SC);                // KJobCancel
  int (*Resume)(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);               // KJobResume
  int (*AddCJob)(kjob_t *CJ, kbool_t *AlreadyFiled);                         // KQueueAddCJob
  int (*UpdateCJobs)(kbool_t PruneZeroWalltimeJobs);                         // KQueueUpdateCJobs
  int (*GetTotalGRes)(const kjob_t *J, ksnl_t *GRes);                      // KJobGetTotalGRes
  int (*GetVCThrottleCount)(const kjob_t *J, int *Count);                  // KJobGetVCThrottleCount
  int (*AllocBase)(kjob_t **JP, kreq_t **RQP);                              // KJobAllocBase
  int (*GetEstNC)(const kjob_t *J, int *MaxNC, int *MinNC);                 // KJobGetEstNC
  int (*GetPAL)(const kjob_t *J, const kbitmap_t *RPAL, const kbitmap_t *SPAL,
                kbitmap_t *PAL);                                            // KJobGetPAL
  KSystemJobTypeEnum (*GetSystemType)(const kjob_t *J);                   // KJobGetSystemType
  int (*FreeSystemStruct)(kjob_t *J);                                      // KJobFreeSystemStruct
  int (*SubmitVMMigrationJob)(kvm_t *V, knode_t *DstNode, const char *User, kjob_t **JP,
                              const char *Msg, std::string &EMsg,
                              bool IsManual);                            // KUSubmitVMMigrationJob
};

// The table whose entry Entry is about to be erased moves every open walk of this thread that
// stands on Entry to Next (the next entry to hand back; null = end). Called by the job
// tables only (KJobTableErase).
void KJobIterEntryErased(const void *Entry, void *Next);

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KJobDirSet(const kjobdir_t *D);

// The registered functions. Unregistered: lookups, creation, insertion and iteration give
// FAILURE with the out-pointer (when given) null; removals from a table give FAILURE.
int KJobDirFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode);
int KJobDirCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode);
int KJobDirCreate(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg);
int KJobDirTableFind(const char *Name, kjob_t **JP);
int KJobDirTableInsert(const char *Name, kjob_t *J);
int KJobDirTableRemove(const char *Name);
int KJobDirCTableFind(const char *Name, kjob_t **JP);
int KJobDirCTableInsert(const char *Name, kjob_t *J);
int KJobDirCTableRemove(const char *Name);
int KJobDirDRMJIDRemove(const char *ID);
int KJobDirIterInit(job_iter *Iter); // unregistered: Iter at the end, SUCCESS
int KJobDirTableIterate(job_iter *Iter, kjob_t **JP);
int KJobDirCIterInit(job_iter *Iter); // unregistered: Iter at the end, SUCCESS
int KJobDirCTableIterate(job_iter *Iter, kjob_t **JP);

// Sets attribute A of J (KJobSetAttr, include/KJobSetAttr.h). Unregistered: FAILURE, J
// untouched.
int KJobDirSetAttr(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                   KObjectSetModeEnum Mode);

// Makes the job's transition record for the object cache (KJobTransition,
// include/KJobTrans.h). Unregistered: no record, SUCCESS.
int KJobDirTransition(kjob_t *J, kbool_t Limited, kbool_t DeleteExisting);
// Fills J from its XML element (KJobFromXML, include/KJobXML.h). Unregistered: FAILURE.
int KJobDirFromXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode);
// Appends the job's trace record (KJobToTString, include/KJobTrace.h) or Wiki record
// (KJobToWikiString, include/KJobWiki.h) to Out. Unregistered: FAILURE, Out untouched.
int KJobDirToTString(const kjob_t *J, KRecordEventTypeEnum EType, const char *Msg,
                     std::string &Out);
int KJobDirToWikiString(const kjob_t *J, const char *Msg, std::string &Out);

// Generates system jobs for node operations (KUGenerateSystemJobs, include/KSysJob.h).
// Unregistered: FAILURE, no job made.
int KJobDirGenerateSystemJobs(const char *Auth, kjob_t *J, const knl_t *NL,
                              KSystemJobTypeEnum Type, const char *Name, int IArg, void *OpInfo,
                              void *Data, kbool_t IsPrologue, kbool_t OnePerNode,
                              const kbitmap_t *CMFlags, karray_t *JArray);
// Cancels J (KJobCancel, include/KJobCancel.h). Unregistered: FAILURE, J untouched.
int KJobDirCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
                  KStatusCodeEnum *SC);
// Resumes the suspended job J (KJobResume, include/KJobReject.h). Unregistered: FAILURE with
// "job resume not available" in EMsg (may be null), J untouched.
int KJobDirResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);

// Moves CJ into the completed-job table (KQueueAddCJob, include/KJobQueue.h). Unregistered:
// FAILURE, CJ untouched (and still the caller's).
int KJobDirAddCJob(kjob_t *CJ);
// Purges the completed-job table (KQueueUpdateCJobs). Unregistered: nothing to purge,
// SUCCESS.
int KJobDirUpdateCJobs(kbool_t PruneZeroWalltimeJobs);
// J's generic-resource requests summed over its requirements (KJobGetTotalGRes,
// include/KJobGRes.h) and the count of its parent containers with throttling policies
// (KJobGetVCThrottleCount, include/KJobWho.h). Unregistered: FAILURE with GRes cleared and
// *Count 0 (where given).
int KJobDirGetTotalGRes(const kjob_t *J, ksnl_t *GRes);
int KJobDirGetVCThrottleCount(const kjob_t *J, int *Count);

// A base job record for templates (KJobAllocBase, include/KJobReq.h): *JP (owned by the
// caller, freed with KJobDestroy) is made when it holds none; its first requirement gets its
// processor clock reset and node-set blocking not set, and is handed back in *RQP (may be
// null). Unregistered (tests of the lower libraries): a plain record with one requirement is
// made here. FAILURE for a null JP or when out of memory.
int KJobDirAllocBase(kjob_t **JP, kreq_t **RQP);
#define KJOB_BASE_NAME "[base]" // name of a base record made by KJobAllocBase
// Estimated largest and smallest node counts of J (KJobGetEstNC, include/KJobEstimate.h).
// Unregistered: FAILURE, both 0 (no estimate).
int KJobDirGetEstNC(const kjob_t *J, int *MaxNC, int *MinNC);
// The job's effective partition list from RPAL and SPAL (KJobGetPAL, include/KJobPar.h).
// Unregistered: *PAL (when given) becomes RPAL (or stays as it is for a null RPAL), SUCCESS.
int KJobDirGetPAL(const kjob_t *J, const kbitmap_t *RPAL, const kbitmap_t *SPAL,
                  kbitmap_t *PAL);


// Removes *JP completely (KJobRemove). Unregistered: FAILURE, the record untouched.
int KJobDirRemove(kjob_t **JP);

// Frees *JP and all it owns (KJobDestroy) and sets *JP to null. Unregistered, only records
// made without the job library exist (such as partition templates); their requirement
// records and the record itself are deleted. SUCCESS for a null *JP; FAILURE for a null JP.
int KJobDirDestroy(kjob_t **JP);

// J's system-job kind (KJobGetSystemType, include/KSysJobRecord.h). Unregistered: the kind its
// record names, ksjtNONE without one.
KSystemJobTypeEnum KJobDirGetSystemType(const kjob_t *J);
// Releases J's system-job record (KJobFreeSystemStruct). Unregistered: the record is deleted
// without its triggers; FAILURE for a null J.
int KJobDirFreeSystemStruct(kjob_t *J);
// Creates the job migrating V to DstNode (KUSubmitVMMigrationJob, include/KSysJobSubmit.h).
// Unregistered: no job, FAILURE with "virtual machine migration not available" in EMsg.
int KJobDirSubmitVMMigrationJob(kvm_t *V, knode_t *DstNode, const char *User, kjob_t **JP,
                                const char *Msg, std::string &EMsg, bool IsManual);
