// Triggers: attributes, states, events, actions and the trigger record.
#pragma once

#include <string>

#include "kuvo-base.h"
#include "kuvo-core.h"

struct karray_t;
struct kln_t;

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

// Attributes of a trigger in its string, XML and transition forms; names in KTrigAttr.
enum KTrigAttrEnum {
  ktaNONE = 0,
  ktaActionData,  // "Action"
  ktaActionType,  // "AType"
  ktaBlockTime,   // "BlockTime"
  ktaDependsOn,   // "DependsOn"
  ktaDescription, // "Description"
  ktaDisabled,    // "Disabled"
  ktaEBuf,        // "EBuf"
  ktaECPolicy,    // "ECPolicy"
  ktaEnv,         // "Env"
  ktaEventTime,   // "ETime"
  ktaEventType,   // "EType"
  ktaExpireTime,  // "ExpireTime"
  ktaFailOffset,  // "FailOffset"
  ktaFailureDetected, // "FailureDetected"
  ktaFlags,       // "Flags"
  ktaIBuf,        // "IBuf"
  ktaIsComplete,  // "IsComplete"
  ktaIsInterval,  // "Interval"
  ktaLaunchTime,  // "LaunchTime"
  ktaMaxRetry,    // "MaxRetry"
  ktaMessage,     // "Message"
  ktaMultiFire,   // "MultiFire"
  ktaName,        // "Name"
  ktaObjectID,    // "OID"
  ktaObjectType,  // "OType"
  ktaOBuf,        // "OBuf"
  ktaOffset,      // "Offset"
  ktaPeriod,      // "Period"
  ktaPID,         // "PID"
  ktaRearmTime,   // "RearmTime"
  ktaRequires,    // "Requires"
  ktaSets,        // "Sets"
  ktaState,       // "State"
  ktaStdIn,       // "StdIn"
  ktaThreshold,   // "Threshold"
  ktaTrigID,      // "TID"
  ktaTimeout,     // "Timeout"
  ktaTriggerType, // "TType"
  ktaUnsets,      // "Unsets"
  ktaRetryCount,  // "RetryCount"
  ktaOrigin,      // "Origin": who supplied the trigger's text (checkpoint and XML only)
  ktaLAST
};

// How a trigger's action exit code decides its outcome; names in KTrigECPolicy.
enum KTrigECPolicyEnum {
  ktecpNONE = 0,    // as ktecpFailNeg
  ktecpIgnore,      // the exit code never fails the trigger
  ktecpFailNeg,     // a negative exit code fails it
  ktecpFailPos,     // a positive exit code fails it
  ktecpFailNonZero, // any non-zero exit code fails it
  ktecpLAST
};

// Trigger states; names in KTrigState.
enum KTrigStateEnum {
  ktsNONE = 0,   // armed, not yet fired
  ktsActive,     // the action runs (or its outcome is not known yet)
  ktsLaunched,   // the action was started
  ktsSuccessful, // the action succeeded
  ktsFailure,    // the action failed
  ktsLAST
};

// Internal trigger state (bits of ktrig_t::InternalFlags); no names.
enum KTrigInternalFlagEnum {
  ktifNONE = 0,
  ktifFailureDetected,     // the action failed to start
  ktifIsComplete,          // the last run finished
  ktifOIsRemoved,          // the owner went; the trigger is detached
  ktifDisabled,            // the evaluation pass skips the trigger
  ktifOutstandingTrigDeps, // trigger dependencies still open
  ktifIsHarvested,         // the action's process has been reaped; its wait status is in StatLoc
  ktifTimeoutIsRelative,   // Timeout counts from the launch
  ktifIsTemplate,          // loaded but not yet initialised for its owner
  ktifIsAlloc,             // a private record, released with the trigger
  ktifIsInterval,          // a standing (interval) trigger
  ktifMultiFire,           // may fire again after RearmTime
  ktifThresholdIsPercent,  // Threshold was given as a percentage
  ktifRecorded,
  ktifLAST
};
using KTrigIFlagEnum = KTrigInternalFlagEnum;

// Trigger flags (bits of ktrig_t::SFlags); names in KTrigFlag.
enum KTrigFlagEnum {
  ktfNONE = 0,
  ktfAsynchronous,   // "asynchronous"
  ktfAttachError,    // "attacherror": a failure's text goes to the owner's messages
  ktfCleanup,        // "cleanup"
  ktfInterval,       // "interval"
  ktfLeaveFiles,     // "leavefiles" (recognised, never set from text)
  ktfMultiFire,      // "multifire"
  ktfProbe,          // "probe"
  ktfProbeAll,       // "probeall"
  ktfUser,           // "user": runs as UserName
  ktfGenericSysJob,  // "genericsysjob"
  ktfGlobalVars,     // "globalvars": reads the variables of node GetVars
  ktfGlobalTrig,     // "globaltrig": entered in the global table
  ktfRemoveStdFiles, // "removestdfiles"
  ktfResetOnModify,  // "resetonmodify"
  ktfCheckpoint,     // "checkpoint": triggers of jobs, nodes and the like are saved only with it
  ktfObjectXMLStdin, // "objectxmlstdin"
  ktfSoftKill,       // "softkill"
  ktfLAST
};

// Events a trigger waits for; names in KTrigEventType ("fail" for ktetFailure).
enum KTrigEventTypeEnum : int {
  ktetNONE = 0,
  ktetCancel,
  ktetCheckpoint,
  ktetCreate,
  ktetDiscover,
  ktetEnd,
  ktetEpoch,
  ktetFailure,
  ktetHold,
  ktetLogRoll,
  ktetMigrate,
  ktetModify,
  ktetPreempt,
  ktetStanding,
  ktetStart,
  ktetThreshold,
  ktetLAST
};

// Kinds of trigger action; names in KTrigActionType.
enum KTrigActionTypeEnum {
  ktatNONE = 0,
  ktatCancel,
  ktatChangeParam,
  ktatExec,
  ktatInternal,
  ktatJobPreempt,
  ktatMail,
  ktatModify,
  ktatQuery,
  ktatReserve,
  ktatSubmit,
  ktatLAST
};

// Measured quantities of threshold triggers; names in KTrigThresholdType.
enum KTrigThresholdTypeEnum {
  ktttNONE = 0,
  ktttAvailability,
  ktttBacklog,
  ktttBacklogCompletionTime,
  ktttCPULoad,
  ktttGMetric,
  ktttQueueTime,
  ktttStatistic,
  ktttUsage,
  ktttXFactor,
  ktttLAST
};

// Trigger kinds; names in KTrigType (no "[NONE]" entry).
enum KTrigTypeEnum {
  kttGeneric = 0,
  kttElasticComputing,
  kttLAST
};

// Who supplied a trigger's text: an administrator (configuration, templates, administrators'
// requests, texts the server builds from checked values) or a user (job submissions, Wiki
// trigger keys, other users' requests); names in KTrigOrigin.
enum KTrigOriginEnum {
  ktoNONE = 0, // not recorded (a record from before the mark existed)
  ktoAdmin,    // "admin"
  ktoUser,     // "user"
  ktoLAST
};

// Node kinds of a trigger's dependency tree; names in TrigDependTreeNodeTypeAttr.
enum TrigDependTreeNodeType {
  tdtntNonLeafNode = 0,
  tdtntNullDepend,
  tdtntCCODE,
  tdtntSSETMatches,
  tdtntLAST
};

// Attributes of a job or trigger variable, bits of its entry's bit set in a variable table
// (names: KTrigVarFlag).
enum KTrigVarAttrEnum {
  ktvaNONE = 0,
  ktvaIncr,     // "incr": a counter, incremented at job end
  ktvaExport,   // "export": copied to the job group's master at job end
  ktvaNoExport, // "noexport": never copied
  ktvaLAST
};

// One trigger. Strings are owned and may be null; times are epoch seconds, durations seconds.
// Table records live in KTList (include/KTList.h) and are never released while the server
// runs; private records carry ktifIsAlloc. Main thread only.
struct ktrig_t {
  char *TName = nullptr;      // trigger id, unique in the trigger table
  char *Name = nullptr;       // user-given name
  char *OID = nullptr;        // name of the owning object
  KXMLOTypeEnum OType = kxoNONE; // type of the owner
  void *O = nullptr;          // borrowed: the owner record (a kqos_t for kxoQOS); null = none
  char *UserName = nullptr;   // user the action runs as
  char *GetVars = nullptr;    // node whose variables the action reads
  KTrigTypeEnum TType = kttGeneric;
  KTrigEventTypeEnum EType = ktetNONE; // event the trigger waits for
  KTrigActionTypeEnum AType = ktatNONE;
  KTrigThresholdTypeEnum ThresholdType = ktttNONE;
  KCompEnum ThresholdCmp = kcmpNONE; // kcmpNONE renders as ">"
  double Threshold = 0.0;     // a percentage is stored as a fraction
  double ThresholdUsage = 0.0; // measured value when the threshold trigger fired
  char *ThresholdGMetricType = nullptr; // generic metric of a GMetric threshold
  KCalPeriodEnum Period = kpNONE; // calendar period of a standing trigger
  KTrigStateEnum State = ktsNONE;
  KTrigStateEnum LastExecStatus = ktsNONE;
  long CTime = 0;             // creation time
  long LaunchTime = 0;        // last launch
  long ETime = 0;             // when the trigger is due; 0 = not armed
  long LastETime = 0;         // previous ETime
  long FailTime = 0;          // when a threshold condition first held
  long EndTime = 0;           // when the last run ended
  int MaxRetryCount = 0;      // re-launches allowed after a failed run
  int RetryCount = 0;         // re-launches done
  double Status = 0.0;        // last TRIGSTATUS value of the output
  int PID = 0;                // process id of a running action; 0 = none
  int StatLoc = 0;            // wait status of the action once reaped
  int ExitCode = 0;           // exit code of the action; a status above 127 is stored as 127 - status
  KTrigECPolicyEnum ECPolicy = ktecpNONE;
  char *IBuf = nullptr;       // action's input file
  char *OBuf = nullptr;       // action's standard-output file
  char *EBuf = nullptr;       // action's standard-error file
  unsigned char IsExtant = FALSE; // TRUE while the trigger exists
  long BlockTime = 0;         // seconds the server waits for the action
  long RearmTime = 0;         // seconds before a multi-fire trigger fires again
  long Timeout = 0;           // time limit of the action
  long ExpireTime = 0;        // not fired by then: expires; 0 = never
  long Offset = 0;            // seconds after (positive) or before (negative) the event
  long FailOffset = 0;        // seconds a threshold condition must hold
  char *Action = nullptr;     // command line, mail text, internal action, ...
  char *CompleteAction = nullptr;
  char *StdIn = nullptr;      // text fed to the action on standard input
  char *PostAction = nullptr; // follow-up action from the action's output
  karray_t *Depend = nullptr; // owned: variable dependencies (kdepend_t pointers, KDAG)
  std::string *TrigDepString = nullptr; // owned: the "DependsOn" text; null = none
  kln_t *TrigDeps = nullptr;  // owned: trigger dependencies
  kln_t *Dependents = nullptr; // unused here
  char *Env = nullptr;        // environment, stored in translated form
  karray_t *SSets = nullptr;  // owned: variables set on success (strings)
  karray_t *SSetsFlags = nullptr; // owned: one flag word per SSets entry (ints)
  karray_t *FSets = nullptr;  // owned: variables set on failure
  karray_t *FSetsFlags = nullptr;
  karray_t *Unsets = nullptr; // owned: variables removed on success
  karray_t *FUnsets = nullptr; // owned: variables removed on failure
  kbitmap_t SFlags = {};      // KTrigFlagEnum bits
  kbitmap_t InternalFlags = {}; // KTrigInternalFlagEnum bits
  char *Msg = nullptr;        // last message about the trigger
  char *Description = nullptr;
  KTrigOriginEnum Origin = ktoNONE; // who supplied the text
};

// A flat copy of a trigger handed to the object cache (KTrigTransition): each text is the
// attribute's rendering ("" when it has none). Released with KTrigDirTransitionFree.
struct ktranstrig_t {
  std::string TrigID; // trigger id; the cache key
  std::string Name, ActionData, ActionType, Description, EBuf, EventType, IBuf, FailOffset,
      Flags, Message, MultiFire, ObjectID, ObjectType, OBuf, Offset, Period, Requires, Sets,
      State, Threshold, Unsets;
  int PID = 0;
  long BlockTime = 0, EventTime = 0, LaunchTime = 0, RearmTime = 0, Timeout = 0;
  unsigned char Disabled = FALSE, FailureDetected = FALSE, IsComplete = FALSE,
                IsInterval = FALSE;
};

// A constraint of a trigger query; only AVal[0] (a trigger id) is consulted.
struct ktrigconstraint_t {
  KTrigAttrEnum AType = ktaNONE;
  char AVal[32][64] = {};
  long ALong[32] = {};
  KCompEnum ACmp = kcmpNONE;
};
