// The per-partition range search of the available-resource report (__KClusterAResSearch and
// __KClusterGetCoAllocConstraints, declared in src/kuvo/sched/cycle/KClusterAResInt.h): the calls it
// makes, which tests replace with recording doubles. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct knl_t;
struct kpar_t;
struct krange_t;
struct kreq_t;
class kmap_t;
struct kclusterares_t;

struct kclusterarangecalls_t {
  // The range search of one requirement (KJobGetRange's signature).
  int (*GetRange)(kjob_t *, kreq_t *, const knl_t *, kpar_t *, long, kbool_t, krange_t *,
                  knl_t *, int *, kmap_t *, const kbitmap_t *, kbool_t, krange_t *, char *);
  // The joint search of a co-allocation group (KJobGetMRRange's signature).
  int (*GetMRRange)(const kjob_t *, const unsigned long *, const kpar_t *, long, krange_t *,
                    knl_t *, int *, kmap_t *, const kbitmap_t *, kbool_t, krange_t *, char *);
  // The window of nodes free now (KBFGetWindow's signature).
  int (*GetWindow)(const kjob_t *, long, int *, int *, knl_t &, long *, kbool_t, char *);
  // The listing of one partition (__KClusterAResList's signature).
  int (*List)(kclusterares_t &, kpar_t *, char *);
};

// Points the range search at C's calls (a null entry keeps the default); null C restores
// every default (KJobGetRange, KJobGetMRRange, KBFGetWindow, __KClusterAResList).
void KClusterARangeSetCalls(const kclusterarangecalls_t *C);
