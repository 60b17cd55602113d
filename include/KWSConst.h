// Keyword tables of the web-services resource-manager driver: the member names of the JSON
// documents the web-services server sends and receives, with parallel enumerations. Names are
// looked up exactly (KWSINodeFieldIndex). The object export writes its node and VM documents under
// the same names (include/KDoc.h includes this header).
#pragma once

// -- nodes, virtual machines and node actions

// Members of a node object, in name-table order.
enum KWSNodeFieldEnum {
  kwsnfAclRules = 0, kwsnfArchitecture, kwsnfAttributes, kwsnfClasses,
  kwsnfEffectiveNodeAccessPolicy, kwsnfFeaturesConfigured, kwsnfFeaturesCustom,
  kwsnfFeaturesReported, kwsnfIndex, kwsnfIpAddress, kwsnfIsHypervisor, kwsnfJobs,
  kwsnfLastUpdatedDate, kwsnfMessages, kwsnfMetrics, kwsnfMigrationDisabled, kwsnfName,
  kwsnfOperatingSystem, kwsnfHypervisorType, kwsnfImage, kwsnfImageExpected,
  kwsnfImageLastUpdatedDate, kwsnfImagesAvailable, kwsnfVirtualMachineImages, kwsnfPartition,
  kwsnfProcessorSpeed, kwsnfProfilingEnabled, kwsnfRack, kwsnfRequestId, kwsnfReservations,
  kwsnfResourceManagerMessages, kwsnfResourceManagers, kwsnfResources, kwsnfSlot, kwsnfStates,
  kwsnfTriggers, kwsnfTimeToLive, kwsnfType, kwsnfVariables, kwsnfVirtualContainers,
  kwsnfVirtualMachines, kwsnfLast
};
extern const char *KWSNodeField[]; // by KWSNodeFieldEnum, null-ended

// Members of a "states" object (nodes and virtual machines).
enum KWSStateFieldEnum {
  kwssfPowerState = 0, kwssfPowerStateExpected, kwssfPowerStateLastUpdatedDate, kwssfState,
  kwssfStateExpected, kwssfStateLastUpdatedDate, kwssfSubState, kwssfSubStateLast,
  kwssfSubStateLastUpdatedDate, kwssfLast
};
extern const char *KWSStateField[];    // "powerState" ... "subStateLastUpdatedDate"

// The two built-in metrics of a "metrics" object; every other name is a generic metric.
enum KWSMetricTypeFieldEnum { kwsmtfCpuLoad = 0, kwsmtfSpeed, kwsmtfLast };
extern const char *KWSMetricTypeField[]; // "cpuLoad", "speed"

// Members of an ACL rule object (no "[NONE]" slot).
enum KWSAclRuleFieldEnum {
  kwsarfAffinity = 0, kwsarfComparator, kwsarfCredentialLock, kwsarfExcludeFromAcl,
  kwsarfHardPolicyOnly, kwsarfName, kwsarfRequireAll, kwsarfType, kwsarfValue, kwsarfXorWithAcl,
  kwsarfLast
};
extern const char *KWSAclRuleField[];

// Members of one attribute entry (no "[NONE]" slot).
enum KWSAttributeFieldEnum {
  kwsafComparator = 0, kwsafDisplayValue, kwsafName, kwsafRestriction, kwsafValue, kwsafLast
};
extern const char *KWSAttributeField[];

// Members of a resource entry, and the resource names with a field of their own.
enum KResourceFieldEnum { kresfNONE = 0, kresfAvailable, kresfConfigured, kresfDedicated, kresfReal, kresfUtilized, kresfLast };
extern const char *KResourceField[];
enum KResourceTypeFieldEnum { krestfNONE = 0, krestfProcessors, krestfMemory, krestfDisk, krestfSwap, krestfLast };
extern const char *KResourceTypeField[];

// Members of a virtual-machine object, in name-table order.
enum KWSVMFieldEnum {
  kwsvmfAttributes = 0, kwsvmfDescription, kwsvmfHost, kwsvmfHostnames, kwsvmfIpAddress,
  kwsvmfLastMigrationDate, kwsvmfLastUpdatedDate, kwsvmfMetrics, kwsvmfMigrationCount,
  kwsvmfMigrationDisabled, kwsvmfName, kwsvmfOperatingSystem, kwsvmfOSImage, kwsvmfOSImageExpected,
  kwsvmfOSImageLastUpdatedDate, kwsvmfOSImagesAvailable, kwsvmfRequiredFeatures,
  kwsvmfResourceManagers, kwsvmfResources, kwsvmfStartDate, kwsvmfStates, kwsvmfTrackingJob,
  kwsvmfTriggers, kwsvmfVariables, kwsvmfVirtualContainers, kwsvmfLast
};
extern const char *KWSVMField[]; // by KWSVMFieldEnum, null-ended

// Members of a node-modify body, in the order they are written.
enum KWSNodeModifyFieldEnum {
  kwsnmfAttributes = 0, kwsnmfModifyMode, kwsnmfVirtualMachine, kwsnmfNodes, kwsnmfLast
};
extern const char *KWSNodeModifyField[]; // "attributes", "modifyMode", "virtualMachine", "nodes"

// Members of a power body: the node or VM list and the requested state.
enum KWSPowerFieldEnum { kwspfNodes = 0, kwspfVirtualMachines, kwspfPowerState, kwspfLast };
extern const char *KWSPowerField[]; // "nodes", "virtualMachines", "powerState"

// The index of Name in the null-ended table Table (exact match); -1 for a null or unknown name.
int KWSINodeFieldIndex(const char *const *Table, const char *Name);

// -- driver: object kinds, job command, start, modify and submission bodies

// Object kinds of a cluster reply; the cluster pass reads "nodes", "storage" and "vms".
enum KWSObjectTypeEnum {
  kwsotNone = 0,
  kwsotNode,
  kwsotVM,
  kwsotStorage,
  kwsotNetwork,
  kwsotJob,
  kwsotLast
};
extern const char *KWSObjectType[kwsotLast + 1];

// Body of the cancel, requeue, suspend and resume commands: "job".
enum KWSJobCommandFieldEnum { kwsjcomfJob = 0, kwsjcomfLast };
extern const char *KWSJobCommandField[kwsjcomfLast + 1];

// Body of the start command: "job", "nodes", "user".
enum KWSJobStartFieldEnum { kwsjstfJob = 0, kwsjstfNodes, kwsjstfUser, kwsjstfLast };
extern const char *KWSJobStartField[kwsjstfLast + 1];

// Body of the modify command: "attributes", "job", "modifyMode".
enum KWSJobModifyFieldEnum {
  kwsjmodfAttributes = 0,
  kwsjmodfJob,
  kwsjmodfModifyMode,
  kwsjmodfLast
};
extern const char *KWSJobModifyField[kwsjmodfLast + 1];

// Envelope of a submission: "submissionFlags", "submissionString", "job".
enum KWSJobSubmitFieldEnum {
  kwsjsubfSubmissionFlags = 0,
  kwsjsubfSubmissionString,
  kwsjsubfJob,
  kwsjsubfLast
};
extern const char *KWSJobSubmitField[kwsjsubfLast + 1];

// -- end of driver block
