// Filling in and reshaping a job once its attributes are known: its QoS, the defaults it
// did not specify (wall-clock limit, class and QoS defaults, matching templates), its
// allocated task list, tasks-per-node and node-set requests, and the small typed list of
// attributes most jobs lack (dynamic attributes). Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct kqos_t;
struct kreq_t;

// Moves J to QoS Q (null clears it). Q already J's: SUCCESS, nothing changes. Q the first
// QoS ("DEFAULT", a template only): J gets a defer hold "DEFAULT credential for template use
// only" and keeps its QoS; FAILURE. Leaving a QoS with NTR resets SystemPrio to 0; leaving
// one whose required reservation J requests drops that request and "ADVRES". A QoS not
// requested marks kjifQOSSetByDefault. Flags, credential list and partition access are then
// recomputed; a PROVISION QoS marks kjifMaster when the first requirement asks for an
// operating system (or on-demand provisioning is on). SystemJobPriority 1..1000 above J's
// SystemPrio raises it; -1 clears a positive one. FAILURE for a null J.
int KJobSetQOS(kjob_t *J, kqos_t *Q);
// Applies what J left unset: the default wall-clock limit (when SpecWCLimit[0] is 0 or above
// 2140000000), tasks per node, memory, disk and node access policy of processor
// requirements from its class's and QoS's default jobs, its resource manager's default and
// set templates, then the default template and the matching templates in order (set
// templates too when ApplySetTemplates), and the manager's set template once more last.
// TSets and TStats hold each template name once. May run several times on one job.
// FAILURE for a null J.
int KJobSetDefaults(kjob_t *J, kbool_t ApplySetTemplates);
// Turns TaskList (node-table indexes ended by -1, at most KSched.JobMaxTaskCount) into J's
// NodeList, Alloc.NC/TC and TaskMap, and the node list of requirement SDRQ (null: the first
// processor requirement). A multi-requirement list holding the global node changes nothing.
// FAILURE for a null J or TaskList, a job without requirement, or when the task map cannot
// grow (J unchanged) or the node list cannot be built (TaskMap unchanged).
// N.B. For a multi-requirement job the local tasks are appended to TaskList in place: it
// must have room for KSched.JobMaxTaskCount entries.
int KJobSetAllocTaskList(kjob_t *J, kreq_t *SDRQ, int *TaskList);
// The first requirement's TasksPerNode from the number at the start of Value (base 10, 16
// with "0x", 8 with a leading 0); a following "-" marks it a maximum (kjifMaxTPN), "+" a
// minimum (no flag), anything else exact (kjifExactTPN). FAILURE, nothing changed, for a
// null J, no requirement, an empty Value or one without a number in range.
int KJobSetTPN(kjob_t *J, const char *Value);
// Reads "SELECTION[:ATTRTYPE[:NAME[,:]NAME...]]" into every requirement (global-only ones
// only with ApplyToAll): selection (any case; unknown: none; marks kjifSpecNodeSetPolicy),
// attribute type, and up to 1023 set names in SetList. Always SUCCESS.
int KJobSetNodeSet(kjob_t *J, const char *NString, kbool_t ApplyToAll);
// Stores Value (forms as KUDynamicAttrSet) for attribute AIndex in *DynAttrs. Only
// StageIn/StageOut (kdfStringArray), StageInSize/StageOutSize (kdfMulong) and
// CancelExitCodes/RsvFailMsg/TrigNameSpace (kdfString) are kept. FAILURE, nothing changed,
// for a null list pointer or Value, id 0, or another id or form.
int KJobSetDynamicAttr(kdynamic_attr_t **DynAttrs, KJobAttrEnum AIndex, const void *Value,
                       KDataFormatEnum Format);
// Reads attribute AIndex in form Format into Value (forms as KUDynamicAttrGet; a text is a
// heap copy the caller frees, null when absent). FAILURE for a null list pointer or Value,
// id 0, an id and form outside the table above, or a missing attribute.
int KJobGetDynamicAttr(kdynamic_attr_t *const *DynAttrs, KJobAttrEnum AIndex, void *Value,
                       KDataFormatEnum Format);
// Empties the text of RsvFailMsg (the element stays, or is added without text). FAILURE for
// every other id and a null list pointer.
int KJobClearDynamicAttr(kdynamic_attr_t **DynAttrs, KJobAttrEnum AIndex);
