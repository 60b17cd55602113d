// Stand-ins of later subsystems that the trigger actions call (include/KTrigPending.h).
#include "KTrigPending.h"

#include "KTrig.h"
#include "KULL.h"

int KVCAddVarsToLLRecursive(const kvc_t *VC, kln_t **VL, const char *AcceptedNS)
{
  if (VC == nullptr || VL == nullptr)
    return FAILURE;
  // Containers do not link to their parents yet: only VC's own variables are collected.
  for (const auto &[Name, Value] : VC->Variables) {
    if (Value.empty() || KULLCheckCS(*VL, Name.c_str(), nullptr) == TRUE)
      continue;
    if (AcceptedNS != nullptr && *AcceptedNS != '\0' &&
        KTrigValidNamespace(Name.c_str(), AcceptedNS) == FAILURE)
      continue;
    KUAddVarLL(VL, Name.c_str(), Value.c_str());
  }
  return SUCCESS;
}

int KVCGMetricHarvestAverageUsage(const kvc_t *VC, const char *Name, double *UsageP, char *EMsg)
{
  if (EMsg != nullptr)
    *EMsg = '\0';
  if (VC == nullptr || Name == nullptr || UsageP == nullptr)
    return FAILURE;
  // Container members do not carry generic-metric usage yet: nothing to average.
  *UsageP = 0.0;
  return SUCCESS;
}
