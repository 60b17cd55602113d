// Names of rejection reasons (include/KReqConst.h).
#include "KReqConst.h"

// Maps each rejection reason to its printable name by position, with a lookup that checks the
// range first.
const char *KAllocRejType[] = {
    "[NONE]",   "Account",   "ACL",        "Arch",      "AMWait",       "Class",
    "Corruption", "CPU",     "Data",       "Dependency", "Disk",        "DynamicConfig",
    "EState",   "FairShare", "Features",   "GRes",      "Group",        "Hold",
    "HostList", "Locality",  "Memory",     "NodeCount", "NodePolicy",   "NodeSet",
    "NoSubmit", "Opsys",     "Partition",  "Policy",    "Pool",         "Priority",
    "QOS",      "ReleaseTime", "RM",       "State",     "Swap",         "SystemLimits",
    "TaskCount", "Reserved", "User",       "ReqAttrs",  "VM",           nullptr};

static_assert(sizeof(KAllocRejType) / sizeof(KAllocRejType[0]) == karLAST + 1,
              "one name per rejection reason");

// karLAST is the position of the closing nullptr, so it is refused like negative numbers, and the
// caller gets text, not a null pointer.
const char *KAllocRejName(int R)
{
  return (R >= 0 && R < karLAST) ? KAllocRejType[R] : "?";
}
