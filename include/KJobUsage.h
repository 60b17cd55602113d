// Per-iteration usage duties of active jobs: booking a job's allocation onto its nodes and
// rolling the nodes' generic metrics up into its requirements (after a resource manager
// reports it), and charging active jobs to the accounting manager period by period.
// Main thread only.
#pragma once

struct kjob_t;

// Books J's allocation onto its nodes: task and processor counts, dedicated resources
// (clipped to each node's configured resources; nothing for a meta job) and, with
// AdjustUtlRes, the swap a PBS-managed node has left. Each requirement's generic metrics
// become the average of its nodes' interval values of this call; with ExtendedJobTracking
// the nodes' summed load is added to J's CPU metric. FAILURE only for a null J.
int KJobUpdateResourceUsage(kjob_t *J);

// Adds one sample Amount of generic metric GIndex to J's usage (made on first use): Total
// grows, Max and Min follow, SampleCount counts. FAILURE for a null J, an index outside the
// metric table or no memory.
int KJobIncrExtLoad(kjob_t *J, int GIndex, double Amount);

// Charges every active job whose flush period has run out since its start (or last charge)
// with the accounting manager, then extends its lien for the next period unless it runs
// under the fallback QoS or account; a refused lien gets the failure action the manager
// names (defer, hold or cancel) unless the job must run. Nothing without an accounting
// manager or a flush period, or under the "Successful" charge policy. SUCCESS always.
int KJobDoPeriodicCharges();
