// Configuration: attributes of configuration lines (clients, resource managers,
// accounting managers), request modes, and the object message lists.
#pragma once

// ---------------------------------------------------------------------------------------
// Configuration text, parameter table and private file (config)
// ---------------------------------------------------------------------------------------

// Attributes of CLIENTCFG lines (names: KOServAttr).
enum KOServAttrEnum {
  kosaNONE = 0,
  kosaAuth,           // "AUTH": administrator role of a peer
  kosaAuthType,       // "AUTHTYPE": checksum algorithm[:identity]
  kosaBaseURL,        // "BASEURL"
  kosaCSAlgo,         // "CSALGO"
  kosaCSKey,          // "CSKEY"
  kosaDropBadRequest, // "DROPBADREQUEST"
  kosaHost,           // "HOST"
  kosaKey,            // "KEY": as CSKEY
  kosaPassword,       // "PASSWORD"
  kosaPort,           // "PORT"
  kosaSProtocol,      // "SPROTOCOL"
  kosaSSLCACert,      // "SSLCACERT"
  kosaSSLNoHostCheck, // "SSLNOHOSTCHECK"
  kosaSSLNoPeerCheck, // "SSLNOPEERCHECK"
  kosaUserName,       // "USERNAME"
  kosaVersion,        // "VERSION"
  kosaLAST
};

// Resource-manager attributes: RMCFG items, private-configuration keys and checkpoint
// attributes (names: KRMAttr, include/KRMConfig.h).
enum KRMAttrEnum {
  krmaNONE = 0,
  krmaAdminExec, // "ADMINEXEC"
  krmaApplyGResToAllReqs, // "APPLYGRESTOALLREQS"
  krmaAuthType, // "AUTHTYPE"
  krmaAuthAList, // "AUTHALIST"
  krmaAuthCList, // "AUTHCLIST"
  krmaAuthGList, // "AUTHGLIST"
  krmaAuthQList, // "AUTHQLIST"
  krmaAuthUList, // "AUTHULIST"
  krmaBandwidth, // "BANDWIDTH"
  krmaBaseURL, // "BASEURL"
  krmaCancelFailureExtendTime, // "CANCELFAILUREEXTENDTIME"
  krmaCheckpointSig, // "CHECKPOINTSIG"
  krmaCheckpointTimeout, // "CHECKPOINTTIMEOUT"
  krmaClient, // "CLIENT"
  krmaClockSkew, // "CLOCKSKEW"
  krmaClusterQueryURL, // "CLUSTERQUERYURL"
  krmaCompletedJobPurge, // "COMPLETEDJOBPURGE"
  krmaConfigFile, // "CONFIGFILE"
  krmaCredCtlURL, // "CREDCTLURL"
  krmaCSAlgo, // "CSALGO"
  krmaCSKey, // "CSKEY"
  krmaDataRM, // "DATARM"
  krmaDefaultClass, // "DEFAULTCLASS"
  krmaDefOS, // "DEFOS"
  krmaDefStageInTime, // "DEFSTAGEINTIME"
  krmaDefaultJob, // "DEFAULT.JOB"
  krmaDescription, // "DESCRIPTION"
  krmaEncryption, // "ENCRYPTION"
  krmaEnv, // "ENV"
  krmaEPort, // "EPORT"
  krmaExtHost, // "EXTHOST"
  krmaFailTime, // "FAILTIME"
  krmaFBServer, // "FBSERVER"
  krmaFeatureList, // "FEATURELIST"
  krmaFlags, // "FLAGS"
  krmaFnList, // "FNLIST"
  krmaHost, // "HOST"
  krmaIgnHNodes, // "IGNHNODES"
  krmaInfoQueryURL, // "INFOQUERYURL"
  krmaIsDeleted, // "ISDELETED"
  krmaJobCancelURL, // "JOBCANCELURL"
  krmaJobCount, // "JOBCOUNT"
  krmaJobCounter, // "JOBCOUNTER"
  krmaJobExtendDuration, // "JOBEXTENDDURATION"
  krmaJobIDFormat, // "JOBIDFORMAT"
  krmaJobModifyURL, // "JOBMODIFYURL"
  krmaJobRequeueURL, // "JOBREQUEUEURL"
  krmaJobResumeURL, // "JOBRESUMEURL"
  krmaJobRsvRecreate, // "JOBRSVRECREATE"
  krmaJobSignalURL, // "JOBSIGNALURL"
  krmaJobStartCount, // "JOBSTARTCOUNT"
  krmaJobStartURL, // "JOBSTARTURL"
  krmaJobSubmitURL, // "JOBSUBMITURL"
  krmaJobSuspendURL, // "JOBSUSPENDURL"
  krmaJobValidateURL, // "JOBVALIDATEURL"
  krmaLanguages, // "LANGUAGES"
  krmaLocalDiskFS, // "LOCALDISKFS"
  krmaMasterRM, // "MASTERRM"
  krmaMaxIterationFailureCount, // "MAXITERATIONFAILURECOUNT"
  krmaMaxJob, // "MAX.JOB"
  krmaMaxJobHop, // "MAXJOBHOP"
  krmaMaxJobPerMinute, // "MAXJOBPERMINUTE"
  krmaMaxJobs, // "MAXJOBS"
  krmaMaxJobStartDelay, // "MAXJOBSTARTDELAY"
  krmaMaxNodeHop, // "MAXNODEHOP"
  krmaMessages, // "MESSAGES"
  krmaMinETime, // "MINETIME"
  krmaMinJob, // "MIN.JOB"
  krmaMinProvDuration, // "MINPROVDURATION"
  krmaMinStageTime, // "MINSTAGETIME"
  krmaName, // "NAME"
  krmaNC, // "NC"
  krmaNMHost, // "NMHOST"
  krmaNMPort, // "NMPORT"
  krmaNMServer, // "NMSERVER"
  krmaNoAllocMaster, // "NOALLOCMASTER"
  krmaNodeDestroyPolicy, // "NODEDESTROYPOLICY"
  krmaNodeFailureRsvProfile, // "NODEFAILURERSVPROFILE"
  krmaNodeList, // "NODELIST"
  krmaNodeMigrateURL, // "NODEMIGRATEURL"
  krmaNodeModifyURL, // "NODEMODIFYURL"
  krmaNodePowerURL, // "NODEPOWERURL"
  krmaNodeStatePolicy, // "NODESTATEPOLICY"
  krmaNodeVirtualizeURL, // "NODEVIRTUALIZEURL"
  krmaNoNeedNodes, // "NONEEDNODES"
  krmaOMap, // "OMAP"
  krmaPackage, // "PACKAGE"
  krmaParCreateURL, // "PARCREATEURL"
  krmaParDestroyURL, // "PARDESTROYURL"
  krmaPartition, // "PARTITION"
  krmaPassword, // "PASSWORD"
  krmaPollInterval, // "POLLINTERVAL"
  krmaPollTimeIsRigid, // "POLLTIMEISRIGID"
  krmaPort, // "PORT"
  krmaPreemptDelay, // "PREEMPTDELAY"
  krmaProcs, // "PROCS"
  krmaProfile, // "PROFILE"
  krmaProvDuration, // "PROVDURATION"
  krmaPTYString, // "PTYSTRING"
  krmaQueueQueryURL, // "QUEUEQUERYURL"
  krmaReqNC, // "REQNC"
  krmaResourceCreateURL, // "RESOURCECREATEURL"
  krmaResourceType, // "RESOURCETYPE"
  krmaRMInitializeURL, // "RMINITIALIZEURL"
  krmaRMStartURL, // "RMSTARTURL"
  krmaRMStopURL, // "RMSTOPURL"
  krmaSBinDir, // "SBINDIR"
  krmaServer, // "SERVER"
  krmaSetJob, // "SET.JOB"
  krmaSLURMFlags, // "SLURMFLAGS"
  krmaSocketProtocol, // "SOCKETPROTOCOL"
  krmaSoftTermSig, // "SOFTTERMSIG"
  krmaSSLCACert, // "SSLCACERT"
  krmaSSLNoHostCheck, // "SSLNOHOSTCHECK"
  krmaSSLNoPeerCheck, // "SSLNOPEERCHECK"
  krmaStageThreshold, // "STAGETHRESHOLD"
  krmaStartCmd, // "STARTCMD"
  krmaState, // "STATE"
  krmaStats, // "STATS"
  krmaSubmitCmd, // "SUBMITCMD"
  krmaSubmitPolicy, // "SUBMITPOLICY"
  krmaSuspendSig, // "SUSPENDSIG"
  krmaSyncJobID, // "SYNCJOBID"
  krmaSystemModifyURL, // "SYSTEMMODIFYURL"
  krmaSystemQueryURL, // "SYSTEMQUERYURL"
  krmaTargetUsage, // "TARGETUSAGE"
  krmaTimeout, // "TIMEOUT"
  krmaTrigger, // "TRIGGER"
  krmaType, // "TYPE"
  krmaUpdateJobRMCreds, // "UPDATEJOBRMCREDS"
  krmaUpdateTime, // "UPDATETIME"
  krmaUserName, // "USERNAME"
  krmaVariables, // "VARIABLES"
  krmaVersion, // "VERSION"
  krmaVMOwnerRM, // "VMOWNERRM"
  krmaVPGRes, // "VPGRES"
  krmaWireProtocol, // "WIREPROTOCOL"
  krmaWorkloadQueryURL, // "WORKLOADQUERYURL"
  krmaLAST
};

// Attributes of the AMCFG line and the private configuration (names: KAMAttr).
enum KAMAttrEnum {
  kamaNONE = 0,
  kamaAlwaysChargeReservations, // "ALWAYSCHARGERESERVATIONS"
  kamaBackupHost, // "BACKUPHOST"
  kamaBlockingActions, // "BLOCKINGACTIONS"
  kamaChargeRetryCount, // "CHARGERETRYCOUNT"
  kamaChargeRetryPeriod, // "CHARGERETRYPERIOD"
  kamaChargeRetryRate, // "CHARGERETRYRATE"
  kamaChargeObjects, // "CHARGEOBJECTS"
  kamaChargePolicy, // "CHARGEPOLICY"
  kamaContinueFailureAction, // "CONTINUEFAILUREACTION"
  kamaContinueIsBlocking, // "CONTINUEISBLOCKING"
  kamaContinueURL, // "CONTINUEURL"
  kamaCreateCred, // "CREATECRED"
  kamaCreateFailureAction, // "CREATEFAILUREACTION"
  kamaCreateIsBlocking, // "CREATEISBLOCKING"
  kamaCreateURL, // "CREATEURL"
  kamaCSAlgo, // "CSALGO"
  kamaCSKey, // "CSKEY"
  kamaDeleteIsBlocking, // "DELETEISBLOCKING"
  kamaDeleteURL, // "DELETEURL"
  kamaDisabledActions, // "DISABLEDACTIONS"
  kamaEndIsBlocking, // "ENDISBLOCKING"
  kamaEndURL, // "ENDURL"
  kamaFallbackAccount, // "FALLBACKACCOUNT"
  kamaFallbackQOS, // "FALLBACKQOS"
  kamaFlags, // "FLAGS"
  kamaFlushInterval, // "FLUSHINTERVAL"
  kamaHost, // "HOST"
  kamaIncludeFeatures, // "INCLUDEFEATURES"
  kamaJobChargePolicy, // "JOBCHARGEPOLICY"
  kamaLienGranularity, // "LIENGRANULARITY"
  kamaMessages, // "MESSAGES"
  kamaMode, // "MODE"
  kamaModifyURL, // "MODIFYURL"
  kamaName, // "NAME"
  kamaNodeChargePolicy, // "NODECHARGEPOLICY"
  kamaPauseIsBlocking, // "PAUSEISBLOCKING"
  kamaPauseURL, // "PAUSEURL"
  kamaPort, // "PORT"
  kamaQueryURL, // "QUERYURL"
  kamaQuoteURL, // "QUOTEURL"
  kamaRefreshPeriod, // "REFRESHPERIOD"
  kamaReservationChargePolicy, // "RESERVATIONCHARGEPOLICY"
  kamaResumeFailureAction, // "RESUMEFAILUREACTION"
  kamaResumeIsBlocking, // "RESUMEISBLOCKING"
  kamaResumeURL, // "RESUMEURL"
  kamaRetryFailedCharges, // "RETRYFAILEDCHARGES"
  kamaRetryChargesOnlyIfAMIsUp, // "RETRYCHARGESONLYIFAMISUP"
  kamaServer, // "SERVER"
  kamaStartFailureAction, // "STARTFAILUREACTION"
  kamaStartIsBlocking, // "STARTISBLOCKING"
  kamaStartURL, // "STARTURL"
  kamaState, // "STATE"
  kamaThreadPoolSize, // "THREADPOOLSIZE"
  kamaTimeout, // "TIMEOUT"
  kamaType, // "TYPE"
  kamaUpdateFailureAction, // "UPDATEFAILUREACTION"
  kamaUpdateURL, // "UPDATEURL"
  kamaVersion, // "VERSION"
  kamaValidateJobSubmission, // "VALIDATEJOBSUBMISSION"
  kamaLAST
};

// -- configuration lines, generic metrics, start-up load (config)

#define KMAX_CFGPARAM 595 // configuration parameter indexes (KCfgParamEnum, include/KCfgParam.h)

// Modes of client requests, displays and loads: bits of a mode set, or one value where a
// single mode is passed. Further modes are added by the units that read them.
enum KCModeEnum {
  kcmNONE = 0,
  kcmComplete = 3,  // cluster display: place every node, unplaced ones in virtual racks
  kcmForce = 6,     // load again even when already loaded; raw values in displays
  kcmFuture = 9,    // evaluate at the far future rather than now
  kcmJobName = 11,  // priority diagnosis: show job names in the rows
  kcmNonBlock = 12, // the request must not block
  kcmOverlap = 13,
  kcmParse = 14,    // diagnosis: the trigger dependency display
  kcmPersistent = 16, // a system job that outlives its creator (kept in checkpoints)
  kcmRelative = 18,   // fairshare display: users under their accounts and groups
  kcmSort = 19,       // fairshare display: tree nodes sorted by name
  kcmVerbose = 24,  // add the detailed sections
  kcmVerbose2 = 25, // add the most detailed sections
  kcmXML = 27,      // render values for XML attributes
  kcmUser = 30,     // render for users (attribute forms)
  kcmSummary = 31,  // the short form: summary lines only
  // -- flags of the available-resource report
  kcmExclusive = 5, // "EXCLUSIVE": requirement sets on disjoint nodes
  kcmPolicy = 17,   // "POLICY": report a cost per range
  kcmTimeFlex = 21, // "TIMEFLEX": a reservation made from an offer may move in time
  kcmUseTID = 23,   // "TID": a reservation transaction per reported range
  kcmLAST = 64
};

// Attributes of one requirement set of an available-resource request (names: KRAAttr,
// matched without regard to case).
enum KTaskReqAttrEnum {
  kraaNONE = 0,
  kraaAccount,         // "account"
  kraaACL,             // "acl"
  kraaArch,            // "arch"
  kraaClass,           // "class"
  kraaCoAlloc,         // "coalloc"
  kraaCount,           // "count"
  kraaNestedNodeSet,   // "nestednodeset"
  kraaDisplayMode,     // "displaymode"
  kraaDuration,        // "duration"
  kraaExcludeHostList, // "excludehostlist"
  kraaGeometry,        // "geometry"
  kraaGMetric,         // "gmetric"
  kraaGRes,            // "gres"
  kraaGroup,           // "group"
  kraaHostList,        // "hostlist"
  kraaJob,             // "job"
  kraaJobFeature,      // "jobfeature"
  kraaJobFlags,        // "jobflags"
  kraaLabel,           // "label"
  kraaMinNodes,        // "minnodes"
  kraaMinProcs,        // "minprocs"
  kraaMinTasks,        // "mintasks"
  kraaNAccessPolicy,   // "naccesspolicy"
  kraaNodeDisk,        // "nodedisk"
  kraaNodeFeature,     // "nodefeature"
  kraaNodeMem,         // "nodemem"
  kraaNodeSet,         // "nodeset"
  kraaOffset,          // "offset"
  kraaOS,              // "os"
  kraaOther,           // "other"
  kraaPartition,       // "partition"
  kraaPolicyLevel,     // "policylevel"
  kraaQOS,             // "qos"
  kraaReqAttr,         // "reqattr"
  kraaRsvAccessList,   // "rsvaccesslist"
  kraaRsvProfile,      // "rsvprofile"
  kraaStartTime,       // "starttime"
  kraaTaskMem,         // "taskmem"
  kraaTPN,             // "tpn"
  kraaUser,            // "user"
  kraaVariables,       // "variables"
  kraaVCDesc,          // "vcdesc"
  kraaVMUsage,         // "vmusage"
  kraaCostVariable,    // "costvariable"
  kraaLAST
};

// Job-priority accrual exceptions: bits of an exception set (names: KJobPrioException).
enum KJobPrioExceptionEnum {
  kjpeNONE = 0,
  kjpeBatchHold,  // "BATCHHOLD"
  kjpeDefer,      // "DEFER"
  kjpeDepends,    // "DEPENDS"
  kjpeHardPolicy, // "HARDPOLICY"
  kjpeIdlePolicy, // "IDLEPOLICY"
  kjpeSoftPolicy, // "SOFTPOLICY"
  kjpeSystemHold, // "SYSTEMHOLD"
  kjpeUserHold,   // "USERHOLD"
  kjpeLAST
};

// ---------------------------------------------------------------------------------------
// Configuration and object services: message lists, template statistics (config)
// ---------------------------------------------------------------------------------------

// Categories of object messages (names: KMBType). A category can be removed as a whole.
enum KMBTypeEnum {
  kmbtNONE = 0,
  kmbtAnnotation,      // "annotation"
  kmbtAMWait,          // "amwait"
  kmbtHold,            // "hold"
  kmbtOther,           // "other"
  kmbtPendActionError, // "pendingactionerror"
  kmbtDB,              // "db"
  kmbtLAST
};

// Attributes of a message in its XML form (names: KMBAttr).
enum KMBAttrEnum {
  kmbaNONE = 0,
  kmbaCount,      // "COUNT"
  kmbaCTime,      // "CTIME"
  kmbaData,       // "DATA"
  kmbaExpireTime, // "EXPIRETIME"
  kmbaLabel,      // "LABEL"
  kmbaOwner,      // "OWNER"
  kmbaPriority,   // "PRIORITY"
  kmbaSource,     // "SOURCE"
  kmbaType,       // "TYPE"
  kmbaLAST
};

// One message of an object's message list, a singly linked list whose head is a member of
// the owner (usually MB; MessageBuffer for jobs). The owner of the head owns the list.
// Operations: include/KMB.h.
struct kmb_t {
  char *Data;              // owned; the text; null only in a labelled message added with empty text
  char *Label;             // owned; key a later labelled message replaces; null = none
  char *Owner;             // owned; who added the message; null = none
  char *Source;            // owned; where it came from (shown in listings); null = none
  long ExpireTime;         // epoch seconds at which the message lapses
  long CTime;              // epoch seconds of the last add or update
  KMBTypeEnum Type;        // category
  int Priority;            // listings can hide messages below a minimum priority
  int Count;               // times the message was added
  unsigned char IsPrivate; // privacy mark, carried by copies
  kmb_t *Next;             // next message; null ends the list
};
