// The attribute lists of the elements sent to peer schedulers and of the cached trigger
// diagnosis, looked up once by name in the attribute tables. Any thread (built on first use).
#pragma once

#include "kuvo-node.h"
#include "kuvo-trig.h"

// Job attributes (KJobAttrEnum, ended by kjaLAST for the live-job writer, by 0 for the cached
// form); Cached selects the shorter list of the thread-safe query.
const int *KUIPeerJobAttrs(bool Cached);
// Requirement attributes (KReqAttrEnum), ended as the job lists.
const int *KUIPeerReqAttrs(bool Cached);
// Node attributes of the thread-safe node query, ended by knaNONE.
const KNodeAttrEnum *KUIPeerNodeAttrs();
// Trigger attributes of the cached trigger diagnosis, ended by ktaNONE.
const KTrigAttrEnum *KUITrigDiagAttrs();
// How many names of the lists were not found in their tables (0 when all were).
int KUIPeerListMisses();
