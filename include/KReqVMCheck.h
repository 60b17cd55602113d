// Keeping a running VM tracking job's VM on a host that still satisfies the job's requested
// node attributes or features after they changed: when the host no longer does, the VM is
// migrated to a host that does. Main thread only.
#pragma once

struct kjob_t;
struct kreq_t;

// For a starting or running VM tracking system job: SUCCESS when its host (first node of
// NodeList) meets the requested attributes of J's first requirement (CheckVMJobReqAttr...)
// or the features of RQ (CheckVMJobFeature...), or a migration of its VM to a host that does
// was submitted; FAILURE when none can be found or submitted. Any other job, the first
// scheduling iteration, or a job without host or VM: SUCCESS, nothing done. FAILURE for a
// null J or RQ.
int CheckVMJobReqAttrConditions(kjob_t *J, kreq_t *RQ);
int CheckVMJobFeatureConditions(kjob_t *J, kreq_t *RQ);
