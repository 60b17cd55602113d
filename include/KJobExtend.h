// The start walltime extension of a job that asked for a walltime range (KJobExtend.cpp).
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
class kmap_t;
struct knl_t;
struct kpar_t;
struct krange_t;
struct kreq_t;

// At J's start, with JOBEXTENDSTARTWALLTIME on and a walltime range asked for
// (OrigMinWCLimit set), gives J as much walltime as its first requirement's nodes stay free
// for from now, up to OrigWCLimit, in whole minutes and within the maximum-job walltimes of
// its partition and credentials (unless J ignores policies). After an extension the range
// fields are cleared, SpecWCLimit[0] and [1] hold the new WCLimit, J is flagged
// kjfExtendStartWallTime in Flags and SpecFlags, gets a message saying so, and its
// resource-manager extension text loses its minimum-walltime items. SUCCESS also when there
// is nothing to extend (the job is then left as it was, except that a missing OrigWCLimit is
// taken from SpecWCLimit[0]); FAILURE, logged, without J, without an availability range or
// when the walltime change is refused, leaving the range fields untouched.
int KJobExtendStartWallTime(kjob_t *J);

// -- the placement and walltime calls the extension makes; tests replace them

struct kjobextendcalls_t {
  int (*GetRange)(kjob_t *, kreq_t *, const knl_t *, kpar_t *, long, kbool_t, krange_t *,
                  knl_t *, int *, kmap_t *, const kbitmap_t *, kbool_t, krange_t *, char *);
  int (*AdjustWallTime)(kjob_t *, long, long, kbool_t, kbool_t, kbool_t, kbool_t, char *);
};

// Points the extension at C's calls (a null entry keeps the default); null C restores the
// defaults (KJobGetRange, KJobAdjustWallTime).
void KJobExtendSetCalls(const kjobextendcalls_t *C);
