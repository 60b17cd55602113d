// Whether a reservation constrains a job on a node. Reads the scheduling model and changes
// nothing; runs on the main thread and on the node-check pool threads.
#pragma once

#include "kuvo-sched.h"

struct kreq_t;
struct krsv_t;

// True when reservation R holds resources that requirement RQ of J (null: the first) may not
// use on a node whose effective access policy is NAccessPolicy; false when J may ignore R. A
// job that requires another reservation is constrained by R exactly when R's access check
// refuses it; otherwise R constrains unless it is a job's reservation on a shared node, where
// only a virtual-machine job is still bound by the reservation of a job that is not one.
// False for a null J or R.
bool KJobRsvApplies(const kjob_t *J, const kreq_t *RQ, const krsv_t *R,
                    KNodeAccessPolicyEnum NAccessPolicy);
