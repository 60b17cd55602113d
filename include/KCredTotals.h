// The total-job and nodes-per-job limits a submitted job must pass: those of its user, group,
// account, class and QoS (or the default credentials) and, with per-partition scheduling,
// those of its fairshare-tree nodes. Main thread only, like the job and credential records.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// SUCCESS when J passes every credential's total-job (MaxSubmitJobs against TotalJobs) and
// nodes-per-job limits and the fairshare-tree limits. On FAILURE EMsg (1024 bytes, may be
// null) says which limit of which credential in which partition; a nodes-per-job violation
// also leaves its message on the job and takes the partition out of the job's PAL.
int KCredCheckTotals(kjob_t *J, char *EMsg);

// The fairshare-tree part of KCredCheckTotals: with per-partition scheduling each tree node
// on the job's path in each partition it may use. A node's nodes-per-job violation only drops
// that partition; a node's total-job limit fails the check. FAILURE also when no partition
// but the global and the shared one remains. SUCCESS at once without per-partition
// scheduling.
int KCredCheckFSTotals(kjob_t *J, char *EMsg);

// TRUE when J's estimated node count is above MaxNodesPerJob (negative: no limit) of
// credential O of type OType in partition PIndex, or cannot be estimated; the violation is
// then logged, put on the job's messages and in EMsg (may be null), and PIndex leaves J's PAL.
// FALSE for a null J or O.
kbool_t __KCredCheckLimitMaxNodesPerJob(kjob_t *J, const void *O, KXMLOTypeEnum OType,
                                        long MaxNodesPerJob, int PIndex, char *EMsg);
