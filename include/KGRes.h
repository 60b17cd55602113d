// Generic-resource configuration (GRESCFG lines) and the NUMA expansion of a request.
#pragma once

#include "kuvo.h"
#include "kuvo-global.h"

struct knode_t;

// Attributes of a GRESCFG line (names: KGResAttr).
enum KGResAttrEnum {
  kgraNONE = 0,
  kgraFeatureGRes,        // "featuregres"
  kgraInheritReqFeatures, // "inheritreqfeatures"
  kgraInvertTaskCount,    // "inverttaskcount"
  kgraLicense,            // "license"
  kgraNotCompute,         // "notcompute"
  kgraPrivate,            // "private"
  kgraStartDelay,         // "startdelay"
  kgraType,               // "type"
  kgraLAST
};
extern const char *const KGResAttr[];

// Applies the "attr=value" pairs of ValLine to the resource in slot GIndex. SUCCESS for a
// null or empty line and after the last pair; FAILURE for a slot below 1 (or beyond the
// registry) and at the first pair that is no known attribute or has no "=" (pairs before it
// stay applied).
int KGResProcessConfig(int GIndex, const char *ValLine);

// Res receives OrigRes's socket count and its NUMA-node, core and thread counts widened to
// whole layout units of node N's configured counts; other slots untouched. Nothing happens
// unless both OrigRes and N's configured vector hold NUMA counts. A step whose node ratio
// would divide by 0 is skipped.
int KSNLAdjustNUMAResources(ksnl_t *Res, const ksnl_t *OrigRes, const knode_t *N);

// Res += N's configured minus dedicated resources. FAILURE on a null pointer.
int KCResAddNodeIdleResources(const knode_t *N, kcres_t *Res);

// KNodeFeatureGetIndex: include/kuvo-global.h, beside the feature table.
