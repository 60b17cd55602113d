// Small statistics services other subsystems call: the elastic proc-second caps of the global
// partition and of a QoS, the total job counts of a job's credentials and fairshare-tree
// nodes, the eligible-job bookkeeping and the time range of the statistics commands. Main
// thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;
struct ktrig_t;

// TRUE when a cap of the global partition (daily, monthly, quarterly, yearly; the first that
// is set and not above its usage) is reached; logs the event. With both AttrP and CapP given
// they receive the partition attribute (kpaMax...ElasticPS) and the cap. Changes nothing else.
kbool_t KStatIsParPSUsageExceeded(int *AttrP, double *CapP);

// The same for the QoS that owns trigger T (attributes kqaMax...ElasticProcSeconds). FALSE for
// a null trigger or one whose owner is not a QoS.
kbool_t KStatIsQOSPSUsageExceeded(const ktrig_t *T, int *AttrP, double *CapP);

// Counts J in the total job counts of its user, group, account, class and QoS (element 0, and
// with per-partition scheduling the element of every partition J asks for), then in its
// fairshare-tree nodes. Credentials without limits are skipped. FAILURE for a null job.
int KStatIncrementCredUsage(const kjob_t *J);

// Counts J in element 0 of the total job count of every fairshare-tree node from its node up
// to the root, for each partition tree (with per-partition scheduling, partitions above 0 only
// when J asks for them). FAILURE for a null job.
int KStatIncrementFSCredUsage(const kjob_t *J);

// Adds (Count > 0) or removes (Count <= 0) J as an eligible job: its eligible flag, KStat's
// eligible count and rank, the idle usage of the global partition, of P (a named partition;
// may be null) and of the job's credentials in P's slot (null: the job's partition's), and the
// largest expansion factor and queue time of its QoS. SUCCESS; FAILURE for a null job.
int KStatAdjustEJob(kjob_t *J, kpar_t *P, int Count);

// Reads a statistics time range "<start>[,<end>]" into *Start and *End, aligned to profile
// intervals; a value up to 315359999 is relative to now. FAILURE, outputs unchanged, for a
// null or empty text or null outputs.
int KStatGetRange(const char *Range, long *Start, long *End);
