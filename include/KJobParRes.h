// Whether a partition's resources can hold a job's requirements. Main thread only; reads the
// job, the partition and the per-pass feasible node list cache, changes nothing.
#pragma once

struct kjob_t;
struct kpar_t;

// SUCCESS when every requirement of J (up to the first null) fits at least one task into P's
// available, configured and dedicated resources with no end time. Requirements asking only
// for globally held generic resources are skipped, and so is one whose feasible node list
// for P is already cached this pass. A job without requirements passes. FAILURE for a null J
// or P or the first requirement that does not fit.
int KJobCheckParRes(const kjob_t *J, const kpar_t *P);
