// Keyword tables of the web-services resource-manager driver: member names of the JSON bodies
// it sends and of the replies it reads, each with its parallel enumeration.
#pragma once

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
