// Keyword tables of the trigger enumerations (include/kuvo-const.h).
#include "kuvo-const.h"

#include <cstddef>

const char *KTrigAttr[] = {
    "[NONE]", "Action", "AType", "BlockTime", "DependsOn", "Description", "Disabled", "EBuf",
    "ECPolicy", "Env", "ETime", "EType", "ExpireTime", "FailOffset", "FailureDetected", "Flags",
    "IBuf", "IsComplete", "Interval", "LaunchTime", "MaxRetry", "Message", "MultiFire", "Name",
    "OID", "OType", "OBuf", "Offset", "Period", "PID", "RearmTime", "Requires", "Sets", "State",
    "StdIn", "Threshold", "TID", "Timeout", "TType", "Unsets", "RetryCount", "Origin", nullptr};

const char *KTrigEventType[] = {"[NONE]",   "cancel",  "checkpoint", "create",   "discover",
                                "end",      "epoch",   "fail",       "hold",     "logroll",
                                "migrate",  "modify",  "preempt",    "standing", "start",
                                "threshold", nullptr};

const char *KTrigActionType[] = {"[NONE]", "cancel", "changeparam", "exec",    "internal",
                                 "jobpreempt", "mail", "modify",    "query",   "reserve",
                                 "submit", nullptr};

const char *KTrigState[] = {"[NONE]", "Active", "Launched", "Successful", "Failure", nullptr};

const char *KTrigFlag[] = {"[NONE]",        "asynchronous",   "attacherror", "cleanup",
                           "interval",      "leavefiles",     "multifire",   "probe",
                           "probeall",      "user",           "genericsysjob", "globalvars",
                           "globaltrig",    "removestdfiles", "resetonmodify", "checkpoint",
                           "objectxmlstdin", "softkill",      nullptr};

const char *KTrigECPolicy[] = {"[NONE]", "ignore", "failneg", "failpos", "failnonzero", nullptr};

const char *KTrigThresholdType[] = {"[NONE]",    "Availability", "Backlog",
                                    "BacklogCompletionTime", "CPULoad", "GMetric",
                                    "QueueTime", "Statistic",    "Usage",
                                    "XFactor",   nullptr};

const char *KTrigType[] = {"generic", "elastic", nullptr};

const char *KTrigVarFlag[] = {"[NONE]", "incr", "export", "noexport", nullptr};

const char *KTrigOrigin[] = {"[NONE]", "admin", "user", nullptr};

const char *TrigDependTreeNodeTypeAttr[] = {"non leaf node", "no dependencies",
                                            "CCODE dependency",
                                            "no 'sets on success' matches", nullptr};
