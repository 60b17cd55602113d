// Nodes reported by a web-services resource manager: the "nodes" and "storage" lists of its
// cluster reply, and node modify and power requests.
#pragma once

#include "kuvo.h"

struct krm_t;
namespace Json {
class Value;
}

// Applies one node list of a cluster reply (ResourceType knrtCompute for "nodes", knrtStorage
// for "storage") and adds the number of nodes processed to *CountP. FAILURE when an argument is
// missing or JsonObject is no object.
int KWSNodeProcessList(krm_t *RM, const Json::Value &JsonObject, KNodeResourceTypeEnum ResourceType,
                       int *CountP);
