// Configuration a job picks up from elsewhere: the default wall-clock limit of a job that gave
// no usable one, and the fairshare-tree leaf that stands for the job in each partition.
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;

// *WallTime becomes J's default wall-clock limit in seconds, from the first of: the
// requested reservation's remaining time (when jobs take their reservation's walltime; a
// result below 1 s is passed over), the job defaults of J's user, class, QoS and the default
// class, the global per-job walltime limit, the default job and default user (only when J
// asked for no limit at all), else the default job's limit or 8639999 with a logged event.
// kjifWCNotSpecified stays set on that last path only. FAILURE for a null argument.
int KJobGetDefaultWalltime(kjob_t *J, long *WallTime);

// Records in J->FairShareTree, for partition P (null: every partition from slot 0), the leaf
// of the partition's share tree whose path matches J's account, class, user, group and QoS,
// then searches the global partition's tree once more. An entry already there is kept
// unless ForceRecreate. Sets kjifFSTreeProcessed. FAILURE only for a null J; no match is not
// an error (the entry stays null).
int KJobGetFSTree(kjob_t *J, kpar_t *P, kbool_t ForceRecreate);

// Installs a loader that KJobGetFSTree hands every call to (null: the tree search above).
// Tests of the tree's users fill J->FairShareTree with it without building share trees.
typedef int (*kjobgetfstreefn_t)(kjob_t *J, kpar_t *P, kbool_t ForceRecreate);
void KJobSetFSTreeLoader(kjobgetfstreefn_t Fn);
// TRUE when KJobGetFSTree(J, P, FALSE) does nothing at all for a J that has kjifFSTreeProcessed
// set, whatever the job: no loader, no trace line, and no share tree in any partition the
// search would visit. Holds until a share tree, the loader or the log level changes.
bool KJobFSTreeNoneFor(const kpar_t *P);
