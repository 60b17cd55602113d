// Node transition records (ktransnode_t, kuvo.h): the flat copy of a node that the main
// thread hands to the object cache, its attribute text, its match against query constraints
// and its XML forms. Records are built and filled on the main thread; once queued they are
// read only.
#pragma once

#include <string>

#include "kuvo-node.h"

struct karray_t;
struct krm_t;
struct kxml_t;

// *NP = a new empty record (owned by the caller). FAILURE for null NP.
int KNodeTransitionAllocate(ktransnode_t **NP);
// Fills DN from SN. With LimitedTransition the job and reservation lists come from the
// node's copy already in the object cache (empty without one). FAILURE for null arguments.
int KNodeToTransitionStruct(const knode_t *SN, ktransnode_t *DN, bool LimitedTransition);
// Builds a record of N and queues it for the cache (which then owns it). FAILURE for null
// N or when no record can be made (nothing queued).
int KNodeTransition(knode_t *N, bool LimitedTransition);
// Off: every KNodeTransition builds the record and compares its print (the road the kept
// inputs must match); on (the default): a node whose inputs (the fields the record reads,
// kept as values) are those of the held copy is passed over without building one. For
// tests; main thread.
void KNodeTransitionUseInputPrint(bool On);
// Asks the processor to fetch the parts of N's record (Mark false) or of its kept inputs
// (Mark true; this reads N's index, so it comes after the first) that the next
// KNodeTransition of N and the status check read, so that a walk over the node table can
// have them in flight a few nodes ahead. Changes nothing. Main thread.
void KNodeTransitionPrefetch(const knode_t *N, bool Mark);
// Node tables of up to this many slots stay in the processor's caches between walks: there
// the early reads only cost their instructions, and the walks leave them out.
constexpr int KNodeTransitionPrefetchSlots = 512;
// A run of copies: between its begin and end, and between two breaks, nothing changes a node
// record but what the run's owner announces with a break (which it makes before anything that
// may change one). A node whose copy was found held, or queued, in the current run is noted
// in its slot (an idle one's found held is not: it is seldom asked again); KNodeTransitionStands
// then answers a second call for it without reading the node record again. A move of the
// clock or of a cache epoch ends the notes by itself. Main thread.
void KNodeTransitionRunBegin();
void KNodeTransitionRunBreak();
// Breaks of the run (KNodeTransitionRunBreak) since start-up: anything between two reads of
// the count that may have changed objects broke the run.
unsigned long KNodeTransitionRunBreaks();
void KNodeTransitionRunEnd();
// True when a KNodeTransition(N, LimitedTransition) now would find the copy held through its
// kept inputs and queue nothing, known from the run's note alone (it reads N's index and its
// slot, no other part of the record). False when the note cannot tell. Never true with the
// transition trace lines on. Changes nothing.
bool KNodeTransitionStands(const knode_t *N, bool LimitedTransition);
// KNodeTransitionStands, and when true counted as the call passed over (the call need not be
// made); when false the caller makes the call.
bool KNodeTransitionPassOver(const knode_t *N, bool LimitedTransition);
// Counts a call passed over as KNodeTransitionPassOver does when true, for a caller that has
// just had KNodeTransitionStands answer true for it with nothing done in between that could
// change the answer (no KNodeTransition, no break).
void KNodeTransitionPassedOver();
// Forgets what the cache was last sent of every node record (the marks, kept inputs and the
// record kept for the next build): the next KNodeTransition of each node builds, compares
// and queues as a first one. For tests that start over with a new cache; main thread.
void KNodeTransitionForget();
// Calls of KNodeTransition passed over through the kept inputs since start-up.
unsigned long KNodeTransitionInputSkips();
// A copy of a node seen at the current clock (its update time is KSched.Time) is queued only
// when something else in it changed: the cache shows the node clock as its update time.
// Called once every node went through KNodeTransition at KSched.Time (the status pass): the
// node clock moves to KSched.Time. Main thread.
void KNodeTransitionPassDone();
// Frees the record *NP and what it owns and nulls *NP. FAILURE for null NP or record.
int KNodeTransitionFree(void **NP);
// Buf = the text of attribute AIndex of N (emptied first; empty when not set or not
// supported). FAILURE only for null N.
int KNodeTransitionAToString(const ktransnode_t *N, KNodeAttrEnum AIndex, std::string &Buf);
// TRUE when N passes the constraints (an array of knodeconstraint_t, may be null): state
// "ALL"/"Drained", partition and node-id constraints; "DEFAULT" only when asked for by name.
kbool_t KNodeTransitionFitsConstraintList(const ktransnode_t *N, const karray_t *ConstraintList);
// *NEP = a new "node" element with the attributes of SAList (ended by knaNONE; null: old
// messages and the four statistics times) that have a text, the variables and the GEvents
// children. FAILURE for null N or NEP or when the element cannot be made.
int KNodeTransitionToXML(const ktransnode_t *N, const KNodeAttrEnum *SAList, kxml_t **NEP);
// Adds to the existing element *NEP the class attributes of SAList (ended by knaNONE; null:
// knaAvlClass and knaCfgClass) as peer resource manager PeerRM sees them: N's available
// classes mapped through PeerRM's class names and cut to the classes PeerRM serves; an empty
// list adds nothing, and other attributes add nothing. FAILURE for null N, NEP, *NEP or PeerRM.
int KNodeTransitionToExportXML(const ktransnode_t *N, const KNodeAttrEnum *SAList, kxml_t **NEP,
                               krm_t *PeerRM);
