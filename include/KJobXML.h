// The job's XML form: the "job" element of checkpoint records, job queries and peers
// (KJobToXML, KJobFromXML, KJobFromPeerXML), the queue display's summary (KJobBaseToXML),
// and the stage-in and stage-out children shared with transition records. Requirement
// elements are written and read through the requirement library's registered forms
// (include/KJobTrans.h). Main thread.
#pragma once

#include "kuvo-core.h"
#include "kuvo-jobenum.h"

class kxmltag_t;

// Writes J into *EP (a new "job" element when *EP is null): the attributes of JAList
// (KJobAttrEnum ids ended by kjaLAST; null = the default list) that have text, NullVal
// (may be null) standing in for an empty one; the partitions' priorities under
// per-partition scheduling; stage-in and stage-out children; one "req" child per
// requirement with RQAList (null = the requirement's default; a list starting with
// krqaLAST writes none); the variables and the messages when the list names them. IsCP:
// checkpoint form; IsDisplay: display form of the task count. FAILURE for a null J or EP or
// when the element cannot be made.
int KJobToXML(kjob_t *J, kxml_t **EP, const int *JAList, const int *RQAList, const char *NullVal,
              kbool_t IsCP, kbool_t IsDisplay);

// The same element set into Tag (cleared first) for writing as text: Tag.Write(Out, "job")
// gives the bytes that writing KJobToXML's new element gives, without the element's
// attributes being built. FAILURE, Tag empty, for a null J, when the children cannot be made,
// or when a child cannot be written (a name in it is not an XML name: *Unwritable, when
// given, is then set, as the element would have been made but not written).
int KJobToTag(kjob_t *J, const int *JAList, const int *RQAList, const char *NullVal,
              kbool_t IsCP, kbool_t IsDisplay, kxmltag_t &Tag, bool *Unwritable = nullptr);

// Whether the job element writes J's dependencies: always outside a checkpoint (IsCP FALSE);
// in one, only those a resource manager needs back (the internal ones are rebuilt).
bool KJobXMLWritesDepend(const kjob_t *J, kbool_t IsCP);

// The state a queue display section shows for a job (the live job or its cached copy): in
// the completed section the job's own state; else "Canceling" when Canceling (a cancel under
// way), a sub-state (Migrated, Starting, Ending), then the holds of Hold (batch, user,
// system, deferred: the first set), else the job's state.
const char *KJobSectionStateName(KJobStateEnum State, KJobStateTypeEnum Section, bool Canceling,
                                 KJobSubStateEnum SubState, const kbitmap_t &Hold);

// *EP becomes a new "job" element summarising J for the queue display in class SType, for
// requestor Auth: ids, state as users see it, credentials (hidden as "--------" from other
// users under HIDECREDS unless granted the show service), times, counts, priorities; for
// active and completed jobs their usage and completion; with DoShowTaskList the allocated
// nodes' rack and slot. FAILURE for a null J or EP, no first requirement, or when the
// element cannot be made.
int KJobBaseToXML(const kjob_t *J, kxml_t **EP, KJobStateTypeEnum SType, kbool_t DoShowTaskList,
                  kbool_t DoVerbose, const char *Auth);

// The same summary set into Tag (cleared first) for writing as text: Tag.Write(Out, "job")
// gives what writing KJobBaseToXML's element gives. FAILURE, Tag empty, for a null J or no
// first requirement.
int KJobBaseToTag(const kjob_t *J, KJobStateTypeEnum SType, kbool_t DoShowTaskList,
                  kbool_t DoVerbose, const char *Auth, kxmltag_t &Tag);

// Rewrites the element *EP that KJobToXML wrote for J for peer resource manager R: allocated
// nodes as scheduler name and task count, credentials (grid values first), migration block
// reason, output and error files, ids, message sources, the user's home. FAILURE for a null
// J, EP, *EP or R.
int KJobToExportXML(const kjob_t *J, kxml_t **EP, const krm_t *R);

// Fills J from the "job" element E: every attribute named in KJobAttr through KJobSetAttr
// in Mode (refused values are passed over), "DependBlock" as the dependency block, "JobID"
// only when it renames the job; then messages, requirements, variables and stage lists.
// FAILURE for a null J or E or a requirement index above 31 (what was read stays).
int KJobFromXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode);

// As KJobFromXML for an element that a peer scheduler sent: only the attributes that
// describe the job's work, files, progress and times are taken (never its credentials,
// priorities, holds, flags, environment, triggers, variables or system-job data).
int KJobFromPeerXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode);

// Adds "StageInSize"/"StageOutSize" children ("%ld" MB) for the sizes present and one
// "StageIn"/"StageOut" child per list item of DynAttrs to E. FAILURE for a null E.
int KJobDynAttrsToXML(const kdynamic_attr_t *DynAttrs, kxml_t *E);
// Reads those children of E into *DynAttrs: the lists in order (names in any case), the
// sizes found anywhere below E as megabytes. FAILURE for null arguments.
int KJobDynAttrsFromXML(kdynamic_attr_t **DynAttrs, const kxml_t *E);
