// A job's generic resources: adding a request (choosing or creating the requirement that
// carries it), reading name:count lists from resource managers, tests, totals, removal,
// turning a job into a generic-resource-only job, and one generic-metric sample.
// Main thread.
#pragma once

#include "kuvo-jobenum.h"

struct kreq_t;
struct ksnl_t;

// Asks for Count (per task) of generic resource Name for J, as Type (kxaGRes, kxaVRes or
// kxaCGRes). A name starting "none" (any case) marks the job as wanting none. MakeMaster
// puts a new private requirement first; MakeNew asks for a requirement of its own. *RQP
// (may be null) receives the requirement that carries the request. FAILURE, the job
// unchanged (the name may stay in the registry), for a missing J or Name, an empty name, a
// count below 1, a name the registry refuses, or when a private requirement is needed and
// the job already has 32.
int KJobAddRequiredGRes(kjob_t *J, const char *Name, int Count, KXAttrType Type,
                        kbool_t MakeMaster, kbool_t MakeNew, kreq_t **RQP);

// Adds a private requirement of one shared task to J (first with MakeMaster) into *RQP.
// FAILURE for a missing J or when J already has 32 requirements (nothing changed).
int __AddPrivateGResReq(kjob_t *J, kreq_t **RQP, kbool_t MakeMaster);

// Reads Value ("name[:count],...") into RQ: configured (kwjaCGRes) or available
// (kwjaAGRes) counts, or, for any other attribute, requests of J. Bad pairs are logged and
// skipped. TRUE when at least one pair with a name was taken. FALSE for a missing argument.
kbool_t KJobUpdateGRes(kjob_t *J, kreq_t *RQ, ksnl_t *Vector, int Attr, const char *Value);

// TRUE when a requirement of J asks for more than 0 of generic resource GIndex.
kbool_t KJobGResIsRequired(const kjob_t *J, int GIndex);

// TRUE when a requirement up to LastIndex (negative: all) asks for Name (null or empty: any
// resource); *Count (may be null) gets that requirement's tasks times its count (0 without
// a name).
kbool_t KJobHasGRes(const kjob_t *J, const char *Name, int LastIndex, int *Count);

// Clears every request of J for Name; with RemoveEmptied a requirement left with no
// processors, disk or generic resource is removed (its reservation released). SUCCESS.
int KJobRemoveGRes(kjob_t *J, const char *Name, kbool_t RemoveEmptied);
// Clears every generic-resource request of J (as KJobRemoveGRes). SUCCESS.
int KJobRemoveAllGRes(kjob_t *J, kbool_t RemoveEmptied);

// Clears GRes, then adds for every requirement its per-task generic resources times its task
// count (saturating). FAILURE for a null argument. The policy usage reaches it through
// KJobDirGetTotalGRes.
int KJobGetTotalGRes(const kjob_t *J, ksnl_t *GRes);

// Turns J into a generic-resource-only job: requirements without generic resources go
// (their features passed on), the others keep no processors, memory, disk or swap. A job
// whose only requirement has none is held and FAILURE (message in EMsg when given).
int KJobRemoveNonGResReqs(kjob_t *J, char *EMsg);

// Records one sample Value (a number; other text reads as 0) of generic metric Name on J's
// first requirement. FAILURE for a missing J, Name or requirement, or when the metric
// table is full.
int KJobGMetricUpdateAttr(kjob_t *J, const char *Name, const char *Value);

// Nothing to do for jobs here: SUCCESS.
int KJobAllocateGResType(kjob_t *J, char *EMsg);
