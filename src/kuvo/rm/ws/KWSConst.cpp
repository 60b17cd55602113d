// Keyword tables of the web-services driver (include/KWSConst.h).
//
// The tables hold the member names of the web-services server's JSON, which the export
// library's node and virtual-machine documents share.
#include "KWSConst.h"

#include <cstring>

// -- nodes, virtual machines and node actions

const char *KWSNodeField[] = {
    "aclRules", "architecture", "attributes", "classes", "effectiveNodeAccessPolicy",
    "featuresConfigured", "featuresCustom", "featuresReported", "index", "ipAddress",
    "isHypervisor", "jobs", "lastUpdatedDate", "messages", "metrics", "migrationDisabled", "name",
    "operatingSystem", "hypervisorType", "image", "imageExpected", "imageLastUpdatedDate",
    "imagesAvailable", "virtualMachineImages", "partition", "processorSpeed", "profilingEnabled",
    "rack", "requestId", "reservations", "resourceManagerMessages", "resourceManagers",
    "resources", "slot", "states", "triggers", "timeToLive", "type", "variables",
    "virtualContainers", "virtualMachines", nullptr};
static_assert(sizeof(KWSNodeField) / sizeof(KWSNodeField[0]) == kwsnfLast + 1);

const char *KWSStateField[] = {"powerState", "powerStateExpected", "powerStateLastUpdatedDate",
                               "state", "stateExpected", "stateLastUpdatedDate", "subState",
                               "subStateLast", "subStateLastUpdatedDate", nullptr};
static_assert(sizeof(KWSStateField) / sizeof(KWSStateField[0]) == kwssfLast + 1);

const char *KWSMetricTypeField[] = {"cpuLoad", "speed", nullptr};
static_assert(sizeof(KWSMetricTypeField) / sizeof(KWSMetricTypeField[0]) == kwsmtfLast + 1);

const char *KWSAclRuleField[] = {"affinity", "comparator", "credentialLock", "excludeFromAcl",
                                 "hardPolicyOnly", "name", "requireAll", "type", "value",
                                 "xorWithAcl", nullptr};
static_assert(sizeof(KWSAclRuleField) / sizeof(KWSAclRuleField[0]) == kwsarfLast + 1);

const char *KWSAttributeField[] = {"comparator", "displayValue", "name", "restriction", "value",
                                   nullptr};
static_assert(sizeof(KWSAttributeField) / sizeof(KWSAttributeField[0]) == kwsafLast + 1);

const char *KResourceField[] = {"[NONE]", "available", "configured", "dedicated", "real",
                                "utilized", nullptr};
static_assert(sizeof(KResourceField) / sizeof(KResourceField[0]) == kresfLast + 1);

const char *KResourceTypeField[] = {"[NONE]", "processors", "memory", "disk", "swap", nullptr};
static_assert(sizeof(KResourceTypeField) / sizeof(KResourceTypeField[0]) == krestfLast + 1);

const char *KWSVMField[] = {
    "attributes", "description", "host", "hostnames", "ipAddress", "lastMigrationDate",
    "lastUpdatedDate", "metrics", "migrationCount", "migrationDisabled", "name",
    "operatingSystem", "image", "imageExpected", "imageLastUpdatedDate", "imagesAvailable",
    "requiredFeatures", "resourceManagers", "resources", "startDate", "states", "trackingJob",
    "triggers", "variables", "virtualContainers", nullptr};
static_assert(sizeof(KWSVMField) / sizeof(KWSVMField[0]) == kwsvmfLast + 1);

const char *KWSNodeModifyField[] = {"attributes", "modifyMode", "virtualMachine", "nodes",
                                    nullptr};
static_assert(sizeof(KWSNodeModifyField) / sizeof(KWSNodeModifyField[0]) == kwsnmfLast + 1);

const char *KWSPowerField[] = {"nodes", "virtualMachines", "powerState", nullptr};
static_assert(sizeof(KWSPowerField) / sizeof(KWSPowerField[0]) == kwspfLast + 1);

int KWSINodeFieldIndex(const char *const *Table, const char *Name)
{
  if (Table == nullptr || Name == nullptr)
    return -1;
  for (int I = 0; Table[I] != nullptr; I++)
    if (strcmp(Table[I], Name) == 0)
      return I;
  return -1;
}

// -- driver: object kinds, job command, start, modify and submission bodies

const char *KWSObjectType[kwsotLast + 1] = {"[NONE]", "nodes",   "vms", "storage",
                                             "networks", "jobs", nullptr};

const char *KWSJobCommandField[kwsjcomfLast + 1] = {"job", nullptr};

const char *KWSJobStartField[kwsjstfLast + 1] = {"job", "nodes", "user", nullptr};

const char *KWSJobModifyField[kwsjmodfLast + 1] = {"attributes", "job", "modifyMode", nullptr};

const char *KWSJobSubmitField[kwsjsubfLast + 1] = {"submissionFlags", "submissionString", "job",
                                                   nullptr};

// -- end of driver block
