// The job-check report, called before the job-command services exist.
#pragma once

#include <string>

#include "kuvo.h"

// Appends the diagnosis report of J (the text the job-check command shows) to Buffer.
// PLevel is the policy level of the state diagnosis; IgnBM (reject reasons to ignore),
// RsvList, QOSList, NodeName and Flags (display flags) may be null. SUCCESS.
int KUICheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                const char *RsvList, const char *QOSList, const char *NodeName,
                kbitmap_t *Flags);
