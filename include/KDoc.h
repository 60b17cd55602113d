// Documents of the object export: jobs (with their requirement elements), reservations and
// triggers written in one pass as a BSON document and a JSON value under the same member
// names. The BSON form of a job travels in a string slot holding the finished document's
// bytes ("" = none); the JSON form feeds the JSON event file, JSON queries and the analytics
// export. Main thread only: the writers read the live model without locks. Lower libraries
// reach these functions through KDocDir (include/KDocDir.h), registered by KDocRegister.
#pragma once

#include <memory>
#include <string>

#include "KDocValue.h"
#include "KWSConst.h"

struct kacl_t;
struct kjob_t;
struct knode_t;
struct kreq_t;
struct krsv_t;
struct ktransjob_t;
struct ktransnode_t;
struct ktransvm_t;
struct ktrig_t;
struct kvm_t;
class KWSJValue; // include/KWSJsonRead.h

// -- member names of the job document

enum KJobJsonFieldEnum {
  kjjsonfNONE = 0,
  kjjsonfArrayIndex, // 1 "arrayIndex"
  kjjsonfArrayMasterName, // 2 "arrayMasterName"
  kjjsonfAttributes, // 3 "attributes"
  kjjsonfBlocks, // 4 "blocks"
  kjjsonfBCategory, // 5 "category"
  kjjsonfBCreatedDate, // 6 "createdDate"
  kjjsonfBMessage, // 7 "message"
  kjjsonfBPartition, // 8 "partition"
  kjjsonfBType, // 9 "type"
  kjjsonfBypassCount, // 10 "bypassCount"
  kjjsonfCancelCount, // 11 "cancelCount"
  kjjsonfCommandFile, // 12 "commandFile"
  kjjsonfCommandLineArguments, // 13 "commandLineArguments"
  kjjsonfCompletionCode, // 14 "completionCode"
  kjjsonfCpuTime, // 15 "cpuTime"
  kjjsonfCredentials, // 16 "credentials"
  kjjsonfCustomName, // 17 "customName"
  kjjsonfDates, // 18 "dates"
  kjjsonfDeferCount, // 19 "deferCount"
  kjjsonfDependencies, // 20 "dependencies"
  kjjsonfDCount, // 21 "count"
  kjjsonfDName, // 22 "name"
  kjjsonfDType, // 23 "type"
  kjjsonfDValue, // 24 "value"
  kjjsonfDescription, // 25 "description"
  kjjsonfDuration, // 26 "duration"
  kjjsonfDurationActive, // 27 "durationActive"
  kjjsonfDurationMinimum, // 28 "durationMinimum"
  kjjsonfDurationQueued, // 29 "durationQueued"
  kjjsonfDurationRemaining, // 30 "durationRemaining"
  kjjsonfDurationSuspended, // 31 "durationSuspended"
  kjjsonfEmailNotifyAddresses, // 32 "emailNotifyAddresses"
  kjjsonfEmailNotifyTypes, // 33 "emailNotifyTypes"
  kjjsonfEnvironmentRequested, // 34 "environmentRequested"
  kjjsonfEnvironmentVariables, // 35 "environmentVariables"
  kjjsonfEpilogScript, // 36 "epilogScript"
  kjjsonfFlags, // 37 "flags"
  kjjsonfFullEnvironmentVariableList, // 38 "fullEnvironmentVariableList"
  kjjsonfHoldDate, // 39 "holdDate"
  kjjsonfHoldReason, // 40 "holdReason"
  kjjsonfHolds, // 41 "holds"
  kjjsonfInitialWorkingDirectory, // 42 "initialWorkingDirectory"
  kjjsonfIsActive, // 43 "isActive"
  kjjsonfJobGroup, // 44 "jobGroup"
  kjjsonfMasterNode, // 45 "masterNode"
  kjjsonfMemorySecondsDedicated, // 46 "memorySecondsDedicated"
  kjjsonfMemorySecondsUtilized, // 47 "memorySecondsUtilized"
  kjjsonfMessages, // 48 "messages"
  kjjsonfMigrateCount, // 49 "migrateCount"
  kjjsonfMinimumPreemptTime, // 50 "minimumPreemptTime"
  kjjsonfKwmName, // 51 "kwmName"
  kjjsonfName, // 52 "name"
  kjjsonfNodesExcluded, // 53 "nodesExcluded"
  kjjsonfNodesRequested, // 54 "nodesRequested"
  kjjsonfNodesRequestedPolicy, // 55 "nodesRequestedPolicy"
  kjjsonfPartitionAccessList, // 56 "partitionAccessList"
  kjjsonfPartitionAccessListRequested, // 57 "partitionAccessListRequested"
  kjjsonfPartitionAccessListScheduler, // 58 "partitionAccessListScheduler"
  kjjsonfPreemptCount, // 59 "preemptCount"
  kjjsonfPriorities, // 60 "priorities"
  kjjsonfPRun, // 61 "run"
  kjjsonfPStart, // 62 "start"
  kjjsonfPSystem, // 63 "system"
  kjjsonfPUser, // 64 "user"
  kjjsonfProcessorSecondsDedicated, // 65 "processorSecondsDedicated"
  kjjsonfProcessorSecondsLimit, // 66 "processorSecondsLimit"
  kjjsonfProcessorSecondsUtilized, // 67 "processorSecondsUtilized"
  kjjsonfPrologScript, // 68 "prologScript"
  kjjsonfQueueStatus, // 69 "queueStatus"
  kjjsonfRank, // 70 "rank"
  kjjsonfRejectPolicies, // 71 "rejectPolicies"
  kjjsonfRequirements, // 72 "requirements"
  kjjsonfReservationRequested, // 73 "reservationRequested"
  kjjsonfResourceFailPolicy, // 74 "resourceFailPolicy"
  kjjsonfResourceManagerExtension, // 75 "resourceManagerExtension"
  kjjsonfResourceManagers, // 76 "resourceManagers"
  kjjsonfRMIsDestination, // 77 "isDestination"
  kjjsonfRMIsSource, // 78 "isSource"
  kjjsonfRMJobName, // 79 "jobName"
  kjjsonfRMName, // 80 "name"
  kjjsonfRMType, // 81 "type"
  kjjsonfRmStandardErrorFilePath, // 82 "rmStandardErrorFilePath"
  kjjsonfRmStandardInputFilePath, // 83 "rmStandardInputFilePath"
  kjjsonfRmStandardOutputFilePath, // 84 "rmStandardOutputFilePath"
  kjjsonfShellName, // 85 "shellName"
  kjjsonfStandardErrorFilePath, // 86 "standardErrorFilePath"
  kjjsonfStandardOutputFilePath, // 87 "standardOutputFilePath"
  kjjsonfStartCount, // 88 "startCount"
  kjjsonfStates, // 89 "states"
  kjjsonfSState, // 90 "state"
  kjjsonfSStateExpected, // 91 "stateExpected"
  kjjsonfSStateLastUpdatedDate, // 92 "stateLastUpdatedDate"
  kjjsonfSSubState, // 93 "subState"
  kjjsonfSubmitCommandFile, // 94 "submitCommandFile"
  kjjsonfSubmitHost, // 95 "submitHost"
  kjjsonfSystemJobAction, // 96 "systemJobAction"
  kjjsonfSystemJobType, // 97 "systemJobType"
  kjjsonfTargetedJobAction, // 98 "targetedJobAction"
  kjjsonfTargetedJobName, // 99 "targetedJobName"
  kjjsonfTemplates, // 100 "templates"
  kjjsonfTriggers, // 101 "triggers"
  kjjsonfVariables, // 102 "variables"
  kjjsonfVirtualContainers, // 103 "virtualContainers"
  kjjsonfVirtualMachines, // 104 "virtualMachines"
  kjjsonfVmUsagePolicy, // 105 "vmUsagePolicy"
  kjjsonfLast
};
extern const char *KJobJsonField[]; // by KJobJsonFieldEnum, null-ended

// Members of "dates".
enum KJobDateFieldEnum {
  kjdfNONE = 0,
  kjdfCompletedDate, kjdfCreatedDate, kjdfDeadlineDate, kjdfDispatchedDate,
  kjdfEarliestRequestedStartDate, kjdfEarliestStartDate, kjdfEligibleDate, kjdfLastCanceledDate,
  kjdfLastChargedDate, kjdfLastPreemptedDate, kjdfLastUpdatedDate, kjdfStartDate, kjdfSubmitDate,
  kjdfTerminationDate,
  kjdfLast
};
extern const char *KJobDateField[];

// Members of "credentials".
enum KJobCredentialFieldEnum {
  kjcfNONE = 0, kjcfAccount, kjcfGroup, kjcfJobClass, kjcfQOS, kjcfQOSRequested, kjcfUser, kjcfLast
};
extern const char *KJobCredentialField[];

// Members of a requirement element and its node entries.
enum KJobRequirementFieldEnum {
  kjrfNONE = 0,
  kjrfArchitecture, kjrfAttributes, kjrfDedicateAllProcessors, kjrfFeatures, kjrfFeaturesExcluded,
  kjrfFeaturesExcludedMode, kjrfFeaturesRequested, kjrfFeaturesRequestedMode, kjrfImage, kjrfIndex,
  kjrfMetrics, kjrfNodeAccessPolicy, kjrfNodeAllocationPolicy, kjrfNodeCount, kjrfNodeSet, kjrfNodes,
  kjrfNName, kjrfNTaskCount, kjrfNProcCount, kjrfReservation, kjrfResourcesPerTask, kjrfTaskCount,
  kjrfTasksPerNode, kjrfTotalDedicatedProcs,
  kjrfLast
};
extern const char *KJobRequirementField[];

// Members of attribute, resource and ACL rule entries: include/KWSConst.h.

// Categories of a "blocks" element (no "[NONE]" slot).
enum KWSJobBlockCategoryValueEnum { kwsjbcvDepend = 0, kwsjbcvJobBlock, kwsjbcvMigrate, kwsjbcvLast };
extern const char *KWSJobBlockCategoryValue[];

// Members of a "messages" element (no "[NONE]" slot).
enum KWSMessageFieldEnum { kwsmfCount = 0, kwsmfCreatedDate, kwsmfExpireDate, kwsmfMessage, kwsmfLast };
extern const char *KWSMessageField[];

// Names of KHostListModeEnum: "[NONE]", "superset", "subset", "exactset".
extern const char *KHostListMode[];

// Members of attribute, resource and ACL rule entries: include/KWSConst.h.

// Members of the reservation document (shared with the reservation message).
enum KWSReservationFieldEnum {
  kwsrfAccountingCredentials = 0, kwsrfAclRules, kwsrfAllocationPolicy, kwsrfCommandLineArguments,
  kwsrfCreatedDate, kwsrfDescription, kwsrfEndDate, kwsrfExpireDate, kwsrfFlags, kwsrfGlobalName,
  kwsrfJob, kwsrfLabel, kwsrfLastChargeDate, kwsrfLastUpdatedDate, kwsrfMaxJobs, kwsrfMessages,
  kwsrfKwmName, kwsrfName, kwsrfNodeCount, kwsrfNodeSetPolicy, kwsrfNodes, kwsrfOwner,
  kwsrfOwnerName, kwsrfOwnerType, kwsrfPartition, kwsrfPriority, kwsrfProcessorCount, kwsrfProfile,
  kwsrfQOS, kwsrfRequirements, kwsrfReservationGroup, kwsrfResourcesPerTask,
  kwsrfStandingReservation, kwsrfStartDate, kwsrfStatistics, kwsrfStatTRPS, kwsrfStatTBPS,
  kwsrfSubType, kwsrfTaskCount, kwsrfTriggers, kwsrfType, kwsrfVariables, kwsrfVirtualContainers,
  kwsrfVirtualMachineUsagePolicy,
  kwsrfLast
};
extern const char *KWSReservationField[];

// -- requirement element

// Writes requirement Q as a BSON document's bytes into *BPtr (replacing what it held) and as
// the JSON object Out. FAILURE, nothing touched, for a null Q or BPtr.
int __KReqTransitionToBSON(const kreq_t *Q, std::string *BPtr, Json::Value &Out);

// -- job document

// Both forms of J's document straight into text: the BSON document's bytes into *BPtr and
// the compact JSON text (no line end) into *JPtr, each replacing what it held; either may be
// null. The JSON text is the one KJsonToString makes of KJobTransitionToBSON's value, less
// the line end. HumanReadableDates as there. FAILURE, nothing touched, for a null J or an
// empty name. Any thread; the writers are per thread.
int KJobTransitionToDocs(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                         unsigned char HumanReadableDates);
// Writes the whole document of J into jsonObject (replaced as a whole, so a reused value
// keeps nothing of an earlier job; it is read back from KJobTransitionToDocs's text) and,
// with a BPtr, the BSON document's bytes into *BPtr (replacing what it held). Hot paths take
// the text form instead: building the value costs several times the text. HumanReadableDates 1 writes the members of "dates" as
// dates, any other value as epoch seconds. FAILURE, nothing touched, for a null J or an
// empty name.
int KJobTransitionToBSON(const kjob_t *J, std::string *BPtr, Json::Value &jsonObject,
                         unsigned char HumanReadableDates);
// Empties the BSON slot of a job transition record; nothing for null.
void KJobTransitionDeleteBSON(ktransjob_t *T);
// Builds the document with dates into BPtr (may be null) and, with SendToPellune 1, hands
// the JSON form to the analytics export. Always SUCCESS.
int KJobExportToEventsFile(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune);
// With a document store or an analytics endpoint configured, sends J's document (dates as
// dates) to the analytics feed as a "job" message and clears J's kjifSendToPellune.
// Otherwise, or for a job without a name, sends nothing and leaves the flag.
void KJobForceToPellune(kjob_t *J);

// -- job from JSON

// Applies the JSON job object V to J in place (members read before a failure keep their
// effect). TaskList (may be null; KSched.JobMaxTaskCount entries) receives the node index of
// each task from the first requirement's "nodes", ended by -1. With Strict set the first
// invalid member fails the reading; otherwise it is reported and skipped. An unknown QoS and
// an extension string that cannot be processed always fail. EMsg (may be null, 1024 bytes)
// keeps the last error. A value that is not an object (nor null) is refused. A "name" that
// would rename a job the active or completed job table holds is refused like an invalid
// member: the tables find the job by its name.
int KJobFromJSON(kjob_t *J, const Json::Value &V, int *TaskList, unsigned char Strict, char *EMsg);
// The same reader over a value of the web-services reader's tree (include/KWSJsonRead.h): one
// code path, the same results as over the JSON library's value of the same text.
int KJobFromJSON(kjob_t *J, const KWSJValue &V, int *TaskList, unsigned char Strict, char *EMsg);
// Reports an invalid member Field (with Secondary, may be null) in the log and EMsg; FAILURE.
int __KJsonJobError(const kjob_t *J, KJobJsonFieldEnum Field, const char *Secondary, char *EMsg);
// Applies the first element of the "requirements" array V to J's first requirement.
int __KJsonJobSetRequirements(kjob_t *J, int *TaskList, const Json::Value &V, bool Strict,
                              char *EMsg);

// -- ACL-rule array

// Appends the array "aclRules" of the list starting at ACL (null = empty) to B (may be
// null) and sets it in J.
void __KTransitionAclRulesToJson(const kacl_t *ACL, KBsonObj *B, Json::Value &J);

// -- reservation and trigger documents

// The flat reservation document: JSON into J, BSON bytes into *BPtr when given. FAILURE,
// nothing touched, for a null reservation or an empty name.
int KRsvToBSON(const krsv_t *R, std::string *BPtr, Json::Value &J);
// The trigger object (JSON only; attribute keywords as names, display texts as values).
// *BPtr, when given, is emptied. FAILURE for a null trigger.
int KTrigToBSON(const ktrig_t *T, std::string *BPtr, Json::Value &J);

// The reservation message of the analytics feed: every member of KWSReservationField but
// "messages", "qos", "statTRPS" and "statTBPS", into J (replaced). FAILURE, J untouched, for
// a null reservation or an empty name.
int KRsvTransitionToPelluneJson(const krsv_t *R, Json::Value &J);
// Sends that message as a "reservation" message: its result (FAILURE without the analytics
// daemon). FAILURE for a null reservation or an empty name; a job reservation is not sent
// (SUCCESS).
int KRsvTransitionToPellune(const krsv_t *R);

// -- node document

// Members of the node document, its "states" section and metrics: include/KWSConst.h.
extern const char *KWSRMField[];       // "isMaster", "name", "stateReported", "type"
extern const char *KWSProxyRsvField[]; // "name", "type", "startDate"

// Writes the document of N into J (members set one by one: J is not cleared, and every
// top-level member is written on each call, so a reused value holds this node's document) and,
// with a BPtr, the BSON document's bytes into *BPtr (replacing what it held). The BSON form
// lists configured features with the reported ones; only the JSON form has
// "featuresConfigured". FAILURE, nothing touched, for a null N or an empty name. Main thread.
int KNodeTransitionToBSON(const knode_t *N, std::string *BPtr, Json::Value &J);
// Empties the BSON slot of a node transition record; nothing for null.
void KNodeTransitionDeleteBSON(ktransnode_t *T);

// -- virtual-machine document

// Members of the VM document: include/KWSConst.h.

// Writes the BSON document of VM (there is no JSON form) into *BPtr, replacing what it held.
// false, nothing touched, for a null VM, an empty id or a null BPtr. Main thread: reads the
// machine, its tracking job, host and managers without locks.
bool KVMTransitionToBSON(const kvm_t *VM, std::string *BPtr);
// Empties the BSON slot of a virtual-machine transition record; nothing for null.
void KVMTransitionDeleteBSON(ktransvm_t *T);

// Registers the document writers in KDocDir for the lower libraries. Idempotent.
void KDocRegister();
