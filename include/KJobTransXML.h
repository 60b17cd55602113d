// Job transition records as XML, for requests answered on pool threads from the object
// cache (job queries, the queue display, diagnosis, peers), and the provisional record of a
// job submitted through the thread-safe path. The writers only read the record (the caller
// holds the cache's job lock) and give the caller a new tree.
#pragma once

#include <cstdint>
#include <string>

#include "kuvo-base.h"
#include "kuvo-jobenum.h"

struct krm_t;
struct ktransjob_t;
struct kxml_t;
struct karray_t;
class kxmltag_t;

// *EP becomes a new "job" element of T: the attributes of JAList (KJobAttrEnum ids ended
// by 0; null = the default list) with text, "par" children under per-partition scheduling,
// stage lists, one requirement element per snapshot with RQAList (ended by 0; null = the
// default list), the messages and a copy of the variables. UI: the state as users see it.
// FAILURE for a null T or EP, when the element cannot be made, or when a requirement
// element cannot be written (logged; the partly written element stays in *EP).
int KJobTransitionToXML(const ktransjob_t *T, kxml_t **EP, kbool_t UI, const int *JAList,
                        const int *RQAList);

// *EP becomes the queue display's summary of T for requestor Auth, with the request's flag
// text FlagString ("VERBOSE" asks for more); credentials are hidden ("--------") from
// other users under the display flag HIDECREDS unless the requestor is granted the show
// service. Section, the display section listing T, decides the run fields (run priority,
// shares, wall time used, master host) and the completion fields as the live display's
// element does: the active and completed sections write them, the completed section alone
// the completion code and time, and a start priority of 0 is left out; kjstNONE decides by
// T's state. FAILURE for a null T or EP or when the element cannot be made.
int KJobTransitionBaseToXML(const ktransjob_t *T, kxml_t **EP, const char *FlagString,
                            const char *Auth, KJobStateTypeEnum Section = kjstNONE);

// What the summaries of one request depend on besides the record: "VERBOSE" among the flags,
// the requestor and the requestor's access to the show service, worked out once per request.
struct kjobtransview_t {
  bool Verbose = false;
  const char *Auth = nullptr; // borrowed: valid while the view is used
  kbitmap_t Access;
  // Of a plain view (no VERBOSE): what its summaries read besides the record, for kept texts
  // (KJobTransitionBaseAppend); 0 for a view whose summaries are not kept.
  uint64_t Keep = 0;
};
// Fills *V for the request's flag text FlagString and requestor Auth. FAILURE for a null V.
int KJobTransitionViewFor(const char *FlagString, const char *Auth, kjobtransview_t *V);

// The same summary, for the request of View, set into Tag (cleared first) for writing as text
// (Tag.Write(Out, "job") gives what writing KJobTransitionBaseToXML's element gives): its
// attributes and "par" children. FAILURE, Tag empty, for a null T.
int KJobTransitionBaseToTag(const ktransjob_t *T, const kjobtransview_t &View, kxmltag_t &Tag,
                            KJobStateTypeEnum Section = kjstNONE);

// Appends to Out what KJobTransitionBaseToTag for T, View and Section, then
// Tag.Set("HoldReason", HoldReason) (null: none) and Tag.Write(Out, "job") append. For a plain
// view whose requestor sees T's credentials, the element's text is kept with the cached copy T
// (ktransjob_t::ShowText) by the first display that writes it, and later displays for the same
// section and settings copy it: the caller holds the cache's job read lock, under which the
// cache changes no copy. Tag is scratch. FAILURE, nothing appended, for a null T.
int KJobTransitionBaseAppend(const ktransjob_t *T, const kjobtransview_t &View,
                             KJobStateTypeEnum Section, const char *HoldReason, kxmltag_t &Tag,
                             std::string &Out);

// Asks for the lines of copy T that the queue display reads: the whole record (its short
// texts lie in it). A hint: nothing is read through T. Null: nothing.
void KJobTransitionPrefetch(const ktransjob_t *T);
// The same for a display that lists T through KJobTransitionBaseAppend, in two stages some
// records apart: Stage 0 asks for the lines of T's name, user and kept text's place (nothing
// is read through T); a later Stage 1 reads that place and asks for the kept text, or for the
// whole record when T has none. Null: nothing.
void KJobTransitionPrefetchShown(const ktransjob_t *T, int Stage);

// Rewrites the element *EP written for T for peer resource manager R: allocated nodes,
// credentials (grid values first), migration block reason, output and error files, ids,
// message sources and the user's home. FAILURE for a null T, EP, *EP or R.
int KJobTransitionToExportXML(const ktransjob_t *T, kxml_t **EP, const krm_t *R);

// *EP becomes an "ArrayInfo" element with one "child" (Name, State) per record of List
// (a karray_t of ktransjob_t pointers) that is a sub-job of master T's array, in list
// order. FAILURE for a null T, List or EP.
int KJobTransitionArraySubjobsToXML(const ktransjob_t *T, const karray_t *List, kxml_t **EP);

// Fills T (allocated) from the first child of Req whose name begins with "job" (any case):
// name Name, state Idle, one requirement snapshot, then each known request element. The
// processor count defaults to 1 and the walltime limit to 8639999. FAILURE when Req has no
// such child (T keeps its name, state and snapshot) or for null arguments.
int KJobXMLToTransitionStruct(const kxml_t *Req, const char *Name, ktransjob_t *T);

// Builds the provisional record of the job Name submitted as Req by the authenticated
// requestor Auth and queues it to the object cache. The record's user is Auth unless
// MayActForOthers (an administrator or the allowed proxy user) and the request names
// another. FAILURE for a null Req. Any thread.
int KJobXMLTransition(const kxml_t *Req, const char *Name, const char *Auth,
                      kbool_t MayActForOthers);
