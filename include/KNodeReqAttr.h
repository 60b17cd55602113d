// Requested node attributes of a requirement against a node's variables (AttrList). Read
// only; runs on the main thread and on the node-check pool threads.
#pragma once

#include <string>

#include "kuvo-base.h"

struct RequestedAttribute_t;
struct knode_t;
struct kreq_t;

// TRUE when some value of N's variable named A->Name meets A: an empty A->Value asks only
// for the variable; otherwise both values read as numbers (text that is no number reads as
// 0) under the numeric comparisons, or as texts, case ignored, under "%=" and "%!"; the
// other comparisons are met by any value. FALSE for null N or A or a missing variable.
kbool_t KNodeCheckReqAttrFeasibility(const knode_t *N, const RequestedAttribute_t *A);

// TRUE when N meets every "must" attribute of RQ and no "mustnot" one. *Affinity (may be
// null) becomes positive or negative when more "should"/"shouldnot" wishes are met than
// missed or the other way round, else knmNONE (always knmNONE on FALSE). *Msg (may be null)
// is replaced by every explanation line produced, in order; left alone when there is none.
kbool_t KNodeCheckReqAttr(const knode_t *N, const kreq_t *RQ, char *Affinity, std::string *Msg);
