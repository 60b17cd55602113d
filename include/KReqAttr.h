// Requirement attributes: the one setter through which drivers, templates, XML readers and
// client commands change a requirement (KReqSetAttr), the text of one attribute
// (KReqAToString), and the helpers that build requirements from feature expressions,
// per-node minimums and the operating system a job runs. The keywords are KReqAttr
// (kuvo-const.h). Main thread only.
#pragma once

#include "kuvo.h"

// Sets attribute AIndex of RQ (a requirement of J) from Value: for kdfString a writable text
// (may be null: no value), for kdfInt an int *, for kdfLong a long * where the attribute
// reads one, for kdfOther the record the attribute names (a knl_t for AllocNodeList), and for
// the feature attributes any other format is a kbitmap_t * of feature bits. Mode counts for
// the feature attributes (kSet clears first), ReqAttr (see KReqAttrVectorCRUD) and cpuclock
// (kSet, kUnset, kClear); every other attribute stores in any mode. Numbers are read with
// range checks: a number that does not read or does not fit is refused (FAILURE, logged)
// and changes nothing. FAILURE for a null J or RQ, an attribute this setter does not set,
// and the refusals listed per attribute in the unit. The job's counts and flags may change
// with the requirement (tasks, nodes, "specified" flags).
int KReqSetAttr(kjob_t *J, kreq_t *RQ, KReqAttrEnum AIndex, void **Value,
                KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Empties Out, then writes attribute AIndex of RQ (of J) as text; nothing is written for an
// attribute without a value. SUCCESS also when nothing is written; FAILURE for a null J or RQ
// and for krqaNONE or an index past the table (logged at TRACE3).
int KReqAToString(const kjob_t *J, const kreq_t *RQ, int AIndex, std::string &Out);

// Sets RQ's specified (required) and excluded features from one expression such as
// "a&!b" or "a|b": tokens split at ":", "&", "|"; a leading "!" excludes. The join is OR when
// "|" comes first (or only "|" appears), else AND. Specified features are set only when RQ
// is one of J's requirements and asks for processors or AllowProcLess is TRUE; excluded ones
// only when it asks for processors. FAILURE for a null J or RQ, an empty expression, or when
// a setting failed.
int KReqSetFBM(kjob_t *J, kreq_t *RQ, KObjectSetModeEnum Mode, const char *Expr,
               kbool_t AllowProcLess);

// Reads a per-node minimum "[cmp]N" for resource Kind (krNode to krGRes): a leading
// comparison sets ReqNRC[Kind], the number ReqNR[Kind]. Nothing happens for a null RQ or
// Text or a Kind out of range. FAILURE, nothing changed, when the number does not read or
// does not fit an int.
int KReqResourceFromString(kreq_t *RQ, KResourceTypeEnum Kind, const char *Text);

// KReqGetReqOpsys: include/KReq.h.

// For a job whose first requirement creates a VM (createvm), raises RQ's memory per task to
// at least the image size of RQ's operating system (KSched.VMOSSize), or the default image
// size (entry 0) when RQ names no operating system or its size is not positive. Otherwise
// nothing changes. FAILURE for a null J or RQ.
int KReqSetImage(kjob_t *J, kreq_t *RQ);

// Registers the requirement library with the job library: KReqAllocateLocalRes
// (include/KReq.h) then places a resource-only requirement on the first node of
// its feasible list in the global partition at no particular time, with the smaller of that
// node's tasks and its TaskCount, and raises the job's requested node and task totals by
// them; SUCCESS at once when the requirement asks for processors or already has nodes;
// FAILURE for null arguments or when no node can hold it (logged, and a message added to the
// job's message list). Start-up, tests.
void KReqRegister();
