// Generated column lists of the statistics and snapshot tables.
#define KDB_GS_COLS \
    "ObjectType,ObjectName,Time,StatDuration,IterationCount,IntervalStatCount,IntervalStatDurat"\
    "ion,TotalJobCount,JobsSubmitted,JobsActive,JobsEligible,JobsIdle,JobsCompletedByQOS,JobsQu"\
    "eued,JobsPreempted,TotalJobAccuracy,TotalNodeLoad,TotalNodeMemory,TotalNodeCount,TotalAllo"\
    "catedNodeCount,TotalActiveNodeCount,TotalActiveProcCount,TotalConfiguredProcCount,TotalAva"\
    "ilableCapacity,ProcSecondsDedicated,ProcSecondsExecuted,ProcSecondsRequested,ProcSecondsUt"\
    "ilized,ProcHoursPreempted,ProcHoursSubmitted,ProcHoursQueued,ProcHoursAvailable,ProcHoursD"\
    "edicated,ProcHoursSuccessful,ProcHoursUtilized,DiskSecondsAvailable,DiskSecondsDedicated,D"\
    "iskSecondsUtilized,DiskSecondsUtilizedInstant,MemSecondsAvailable,MemSecondsDedicated,MemS"\
    "econdsUtilized,AvgBypass,MaxBypass,TotalBypass,AvgXFactor,MaxXFactor,AvgQueueTime,MaxQueue"\
    "Time,TotalQueueTime,TotalRequestedWalltime,TotalExecutionWalltime,MinEfficiency,MinEfficie"\
    "ncyDuration,StartedJobCount,StartedJobsQueueTime,StartedJobsProcCount,StartedJobsXFactor,T"\
    "otalNodeWeightedXFactor,TotalNodeWeightedJobAccuracy,QOSCredits,AppBacklog,AppLoad,AppResp"\
    "onseTime,AppThroughput,TotalXFactor,Other"
// Placeholders for the 67 columns of KDB_GS_COLS. An insert that joins the two needs exactly one
// mark per column, so a column added or removed there needs the same change here.
#define KDB_GS_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// Names 65 columns, from ID to PSUtilized. The pieces are adjacent string literals that the
// compiler joins, and they break in the middle of names: "ProcessorCo" and "unt" form
// ProcessorCount. A text search for such a name finds nothing here, and a stray space or comma at
// a break would change the column list.
#define KDB_JOBS_COLS \
    "ID,SourceRMJobID,DestinationRMJobID,GridJobID,AName,UserName,Account,Class,QOS,OwnerGroup,"\
    "JobGroup,State,EState,SubState,UserPriority,SystemPriority,CurrentStartPriority,RunPriorit"\
    "y,PerPartitionPriority,SubmitTime,QueueTime,StartTime,CompletionTime,CompletionCode,UsedWa"\
    "lltime,RequestedMinWalltime,RequestedMaxWalltime,CPULimit,SuspendTime,HoldTime,ProcessorCo"\
    "unt,RequestedNodes,ActivePartition,SpecPAL,DestinationRM,SourceRM,Flags,MinPreemptTime,Dep"\
    "endencies,RequestedHostList,ExcludedHostList,MasterHostName,GenericAttributes,Holds,Cost,D"\
    "escription,Messages,NotificationAddress,StartCount,BypassCount,CommandFile,Arguments,RMSub"\
    "mitLanguage,StdIn,StdOut,StdErr,RMOutput,RMError,InitialWorkingDirectory,UMask,RsvStartTim"\
    "e,BlockReason,BlockMsg,PSDedicated,PSUtilized"
// Goes with the 65 names of KDB_JOBS_COLS. Marks carry no names, so a value reaches its column by
// position alone, and reordering the list means reordering the binds.
#define KDB_JOBS_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// Names 28 columns, JobID and RIndex first. Neither end of the list has a comma, so a statement
// must supply its own when it adds a column around it.
#define KDB_REQUESTS_COLS \
    "JobID,RIndex,AllocNodeList,AllocPartition,PartitionIndex,NodeAccessPolicy,PreferredFeature"\
    "s,RequestedApp,RequestedArch,ReqOS,ReqNodeSet,ReqPartition,MinNodeCount,MinTaskCount,TaskC"\
    "ount,TasksPerNode,DiskPerTask,MemPerTask,ProcsPerTask,SwapPerTask,NodeDisk,NodeFeatures,No"\
    "deMemory,NodeSwap,NodeProcs,GenericResources,ConfiguredGenericResources,CPUClock"
// One mark for each of the 28 request columns. Being plain text, it is checked against the list
// only when the database prepares the statement, not by the compiler.
#define KDB_REQUESTS_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// Names 62 columns, from ID to CPUClock. CPUClock also closes the request list, and State, Flags
// or Messages likewise recur between lists, so a query joining these tables must qualify such
// names.
#define KDB_NODES_COLS \
    "ID,State,OperatingSystem,ConfiguredProcessors,AvailableProcessors,ConfiguredMemory,Availab"\
    "leMemory,Architecture,AvailGRes,ConfigGRes,AvailClasses,ConfigClasses,ChargeRate,DynamicPr"\
    "iority,EnableProfiling,Features,GMetric,HopCount,HypervisorType,IsDeleted,IsDynamic,JobLis"\
    "t,LastUpdateTime,LoadAvg,MaxLoad,MaxJob,MaxJobPerUser,MaxProc,MaxProcPerUser,OldMessages,N"\
    "etworkAddress,NodeSubState,Operations,OSList,Owner,ResOvercommitFactor,PartitionName,Power"\
    "IsEnabled,PowerPolicy,PowerSelectState,PowerState,Priority,PriorityFunction,ProcessorSpeed"\
    ",ProvisioningData,AvailableDisk,AvailableSwap,ConfiguredDisk,ConfiguredSwap,ReservationCou"\
    "nt,ReservationList,ResourceManagerList,SlotsUsed,Speed,SpeedWeight,TotalNodeActiveTime,Las"\
    "tModifyTime,TotalTimeTracked,TotalNodeUpTime,TaskCount,VMOSList,CPUClock"
// Stands for the 62 node columns; CPUClock, the last name, takes parameter 62 when the list starts
// at parameter 1.
#define KDB_NODES_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// Names 52 columns, from Name to VMList. Inserting a name in the middle shifts the position of
// every later one: a new column after Name would move ACL from 2 to 3.
#define KDB_RSVS_COLS \
    "Name,ACL,AAccount,AGroup,AUser,AQOS,AllocNodeCount,AllocNodeList,AllocProcCount,AllocTaskC"\
    "ount,CL,ReservationComment,Cost,CTime,Duration,EndTime,ExcludeRsv,ExpireTime,Flags,GlobalI"\
    "D,HostExp,History,Label,LastChargeTime,LogLevel,Messages,Owner,PartitionName,Profile,ReqAr"\
    "ch,ReqFeatureList,ReqMemory,ReqNodeCount,ReqNodeList,ReqOS,ReqTaskCount,ReqTPN,Resources,R"\
    "svAccessList,RsvGroup,RsvParent,SID,StartTime,StatCBPS,StatCRPS,StatTBPS,StatTRPS,SubType,"\
    "TTrigger,TType,Variables,VMList"
// Goes with the 52 names of KDB_RSVS_COLS, without parentheses, which the statement around it has
// to add.
#define KDB_RSVS_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// Names 31 columns, from TrigID to Unsets, with ObjectID and Timeout split across two literals.
#define KDB_TRIGGERS_COLS \
    "TrigID,Name,ActionData,ActionType,BlockTime,Description,Disabled,EBuf,EventTime,EventType,"\
    "FailOffset,FailureDetected,Flags,IsComplete,IsInterval,LaunchTime,Message,MultiFire,Object"\
    "ID,ObjectType,OBuf,TriggerOffset,Period,PID,RearmTime,Requires,Sets,State,Threshold,Timeou"\
    "t,Unsets"
// Goes with the 31 names of KDB_TRIGGERS_COLS and has to change with them.
#define KDB_TRIGGERS_QMARKS "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?"
// The shortest list, with nine columns.
#define KDB_VCS_COLS \
    "Name,Description,Jobs,Nodes,VMs,Rsvs,VCs,Variables,Flags"
// Nine marks for nine names, so Name is parameter 1 and Flags parameter 9 in an insert built from
// this pair alone.
#define KDB_VCS_QMARKS "?,?,?,?,?,?,?,?,?"
