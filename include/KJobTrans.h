// The job transition record ktransjob_t (kuvo.h): a flat snapshot of one job that the main
// thread builds when the job changes visibly and hands to the object cache
// (KOExportTransition). Release, constraint tests and attribute text of records:
// include/KJobTransQuery.h. The requirement snapshots come from the requirement library,
// which registers its record operations here (KJobSetReqForms, called by KReqRegister).
#pragma once

#include <string>

#include "KJobTransQuery.h"
#include "kuvo.h"

class kxmltag_t;

// The requirement library's operations the job forms use; see include/KReqTrans.h and
// include/KReqXML.h.
struct kjobreqforms_t {
  int (*ToTransitionStruct)(const kjob_t *J, const kreq_t *RQ, ktransreq_t *RQT,
                            bool Limited);                           // KReqToTransitionStruct
  int (*TransitionToXML)(const ktransreq_t *RQT, kxml_t **EP, const int *AList); // KReqTransitionToXML
  int (*ToXML)(const kjob_t *J, const kreq_t *RQ, kxml_t *E, const int *AList,
               const char *NullVal);                                 // KReqToXML
  int (*ToTag)(const kjob_t *J, const kreq_t *RQ, kxmltag_t &Tag, const int *AList,
               const char *NullVal);                                 // KReqToTag
  int (*FromXML)(kjob_t *J, kreq_t *RQ, const kxml_t *E);           // KReqFromXML
};
// Registers F (copied; null F or members: those steps are left out). Start-up, tests.
void KJobSetReqForms(const kjobreqforms_t *F);
// The registered operations (members null while unregistered).
const kjobreqforms_t *KJobReqForms();

// *TP becomes a new zeroed record (ArrayMasterID 0, no requirement snapshot). FAILURE for a
// null TP.
int KJobTransitionAllocate(ktransjob_t **TP);

// D becomes a deep copy of S, requirement snapshots included; the two records share nothing
// and each is freed on its own. FAILURE for a null S or D.
int KJobTransitionCopy(const ktransjob_t *S, ktransjob_t *D);

// Fills T from J; with Limited (unless the store is ODBC) only the changing part, and T gets
// ktransfLimitedTransition. FAILURE when J has no requirement (T then holds what was filled
// before the requirements).
int KJobToTransitionStruct(const kjob_t *J, ktransjob_t *T, bool Limited);

// Appends the moving numbers of J (start and run priority, usage, queued duration, eligible
// time, rank, bypass count) to T's Numbers as KJobToTransitionStruct fills them, and marks T
// ktransfNumbers: a record that only brings those fields of the jobs' cached copies up to date
// (KCacheWriteJob). Nothing for a null J or T.
void KJobTransitionNumbers(const kjob_t *J, ktransjob_t *T);
// While held (holds nest), the numbers KJobTransition sends go to the cache together, in one
// record per few thousand jobs, handed over when the outermost hold ends or before any other
// job record. Main thread.
void KJobTransitionNumbersHold();
void KJobTransitionNumbersRelease();
// Holds the numbers together for a scope.
struct KJobTransitionNumbersScope {
  KJobTransitionNumbersScope() { KJobTransitionNumbersHold(); }
  ~KJobTransitionNumbersScope() { KJobTransitionNumbersRelease(); }
  KJobTransitionNumbersScope(const KJobTransitionNumbersScope &) = delete;
  KJobTransitionNumbersScope &operator=(const KJobTransitionNumbersScope &) = delete;
};

// Builds the record of J and hands it to the object cache; with DeleteExistingJob the record
// asks the cache to drop the job's cached entry. A job that is not valid or has no
// requirement gives no record and SUCCESS. FAILURE, nothing queued, when the fill fails.
// After a record of a started or finished job, its allocated nodes get node records too
// (not during the first scheduling iteration). Main thread only.
int KJobTransition(kjob_t *J, kbool_t LimitedTransition, kbool_t DeleteExistingJob);

// -- the copies of a scheduling iteration
// The poll clears marks of each job that the pass sets again (eligibility, rank): a copy made
// right after a job's update would differ from the cached one by those marks alone, and the
// pass's copy would differ again. While an iteration is open (KJobTransitionIterationBegin),
// the copies asked for after the poll's job updates and the pass's ranking
// (KJobTransitionAfterUpdate) wait for the iteration's end (KJobTransitionIterationEnd),
// which makes each one from the job as the pass left it, and none for a job the cache
// already holds so. Outside an open iteration
// KJobTransitionAfterUpdate is KJobTransition(J, FALSE, FALSE). Openings nest: the outermost
// end makes the copies; a job that left the live table by then has none. A waiting job is kept
// by its record, not looked up by name. Main thread.
void KJobTransitionIterationBegin();
void KJobTransitionIterationEnd();
int KJobTransitionAfterUpdate(kjob_t *J);
// Holds an iteration open for a scope.
struct KJobTransitionIteration {
  KJobTransitionIteration() { KJobTransitionIterationBegin(); }
  ~KJobTransitionIteration() { KJobTransitionIterationEnd(); }
  KJobTransitionIteration(const KJobTransitionIteration &) = delete;
  KJobTransitionIteration &operator=(const KJobTransitionIteration &) = delete;
};

// -- change mark of the cache copy
// KJobTransition skips rebuilding a copy that the cache already holds: one built at the same
// change count (kjob_t::TransGen), the same fingerprint (KJobTransitionPrint) and the same
// cache epoch (KOTransitionEpoch), and at least as whole (a limited copy serves only limited
// requests; a limited request against the mark of a limited copy compares the limited
// fingerprint, KJobTransitionLimitedPrint, as the cache takes only a limited copy's fields).
// Code that changes what the copy shows through deeper structures than the fingerprint reads
// (requirement preferences, generic-resource texts, node-attribute requests, extension-text
// values) calls KJobMarkChanged; the setters do.
inline void KJobMarkChanged(kjob_t *J)
{
  if (J != nullptr)
    J->TransGen++;
}
// A hash of the values the copy of J is built from that sit in the job record, its
// requirements and its short lists (states, times, priorities, flags, texts, links, node
// lists, messages, variables, dependencies; the block records by the print their list keeps,
// kjob_t::BlockInfoPrint). Plain texts by content; the job's kjtext_t texts (names, ids,
// paths, arguments, the script, the environment) not at all: only their setters write them,
// and those bump TransGen. The time used of a running job
// (KJobTransitionIsClockBound) is left out: the cache moves it on with the clock
// (KOTransitionSendClock); only with an SQL store, whose rows do not, the clock counts.
// 0 for a null J.
unsigned long long KJobTransitionPrint(const kjob_t *J);
// A hash of the values the fields a limited copy carries into the cached record are built
// from (a subset of what KJobTransitionPrint reads, under another seed). A limited request
// against the mark of a limited copy compares this one: a change elsewhere in the job leaves
// what such a copy would write as the last one left it. 0 for a null J.
unsigned long long KJobTransitionLimitedPrint(const kjob_t *J);
// Tests: off, limited copies are marked by the whole print as whole ones are (the plain
// road); on (the default), by Print (null: KJobTransitionLimitedPrint).
void KJobTransitionUseLimitedPrint(bool On, unsigned long long (*Print)(const kjob_t *J) = nullptr);
// Starts the memory reads the fingerprint of J makes for a limited request (the check walk's:
// the limited print's alone where the mark compares that one), for a walk that takes J a few jobs
// later: stage 0 the record itself (reads nothing), stage 1 what it points at (the record's
// lines are in by then), stage 2 what those point at. Only a hint: the walk's results do not
// depend on it. J must be a live job for stages 1 and 2.
void KJobTransitionPrefetch(const kjob_t *J, int Stage);
// The moving numbers (KJobTransitionNumbers) are marked apart from the rest: when only they
// moved since the cached copy, KJobTransition hands a numbers record instead of a new copy.
// Tests: off, every change builds a copy (the plain road); on by default. Either way
// KJobTransitionPrint and KJobTransitionLimitedPrint cover the numbers too.
void KJobTransitionNumbersUse(bool On);
// Tests: the fingerprint that KJobTransition and KJobTransitionIsCurrent take (null:
// KJobTransitionPrint), so that another way of folding the same values can run the same polls.
// While one is set, limited copies are marked by it too.
void KJobTransitionSetPrint(unsigned long long (*Print)(const kjob_t *J));
// The copy of J shows the time a started, unfinished job has run (ktransfClockBound): the
// cache keeps it on the clock.
bool KJobTransitionIsClockBound(const kjob_t *J);
// A walk that copies many jobs in a row (the per-pass check) copies each allocated node once
// while nothing can have changed it: On begins such a run, off ends it. Break: something
// that may change a node comes next; the nodes are copied again from here. A move of the
// cache epochs or of the clock breaks the run by itself. Main thread.
void KJobTransitionNodeWalk(bool On);
void KJobTransitionNodeWalkBreak();
// Tests: off, every job's nodes are copied each time (the plain road); on by default.
void KJobTransitionNodeWalkUse(bool On);
// Node copies the runs passed over since start-up (tests).
unsigned long KJobTransitionNodeWalkSpared();
// The cache holds a copy of J as KJobTransition would build it now (limited or whole).
bool KJobTransitionIsCurrent(const kjob_t *J, bool Limited);
// The next KJobTransition of J builds its copy whatever changed (the cache lost it).
void KJobTransitionForget(kjob_t *J);

// -- limited copies right after the iteration's end
// The iteration's end leaves each job it looked at with a whole copy's mark whose limited
// print (kjobtransmark_t::LPrint) is the job as it then was. Until anything may have written
// that job, a limited request for it (the check walk asks one for every job right after the
// iteration) takes the kept print instead of folding the job again. Anything that may write
// jobs closes that road: Break for every job (the next iteration's poll, the check walk's
// end, an action of the check, of the limit policing or of the node check, all seen as a
// break of the node copies' run, KNodeTransitionRunBreaks), Touched for J alone (the queue's
// housekeeping writes one job). A move of the clock closes it too. Only requests inside the
// check walk take kept prints (Walk on; off closes the window). Main thread.
void KJobTransitionWindowBreak();
void KJobTransitionWindowWalk(bool On);
void KJobTransitionTouched(kjob_t *J);
// Tests: on, every print taken from the window is folded again and compared (the fresh one
// is used); Taken counts the prints taken, Wrong those that differed from the fresh one. A
// server started with KUVOTRANSCHECK in its environment checks so and stops at a wrong one.
void KJobTransitionWindowCheck(bool On);
unsigned long KJobTransitionWindowTaken();
unsigned long KJobTransitionWindowWrong();

// -- unchanged held jobs
// Held: in the Hold state, or Idle with a hold of any type (a user's hold, a hold given at
// submission). A held job's record changes only through its setters, which bump TransGen when
// a value changes (an equal value is no change). A whole request for a held job whose mark was made
// at its TransGen, in the same cache epoch, takes the kept print of the rest (everything but
// the moving numbers) instead of folding the job again: the iteration's end passes such a
// job over. A stale kept print can only come from a write that went past the setters; the
// test check (KJobTransitionWindowCheck, KUVOTRANSCHECK) folds again, compares, counts the
// stale ones (Wrong) and uses the fresh print; a server started with KUVOTRANSCHECK checks
// so and stops at a stale one. On by default; tests: Use switches it (off: every whole
// request folds, the plain road); Over counts the kept prints taken.
void KJobTransitionPassOverUse(bool On);
unsigned long KJobTransitionPassedOver();
unsigned long KJobTransitionPassedWrong();
// With the check on, a held job's whole mark keeps its values by field too, and a stale kept
// print is reported with the fields that changed past the setters ("State, Req.NodeList").
// This gives them for J against its mark now: "" when none changed, "unknown" when the mark
// kept no fields (the check was off when it was made, or J is not held).
std::string KJobTransitionStaleFields(const kjob_t *J);

// -- the templates a job took
// J's list of the set and default templates applied to it (kjob_t::TSets) changes only here
// and at the job's release: Add records TJ under Name (once; a new TJ takes an entry's
// payload over) and makes the list's print (kjob_t::TSetsPrint) again, which the copy's
// fingerprint folds instead of reading the list. Every poll applies the default templates
// again, so the list is nearly always unchanged. With the test check on
// (KJobTransitionWindowCheck, KUVOTRANSCHECK) each fold of a kept print reads the list
// again and compares; Wrong counts the prints found stale. FAILURE as KULLAdd.
int KJobAddTemplateSet(kjob_t *J, const char *Name, kjob_t *TJ);
// The print of a template list as TSetsPrint keeps it: 0 for an empty list, else never 0.
unsigned long long KJobTemplateSetPrint(const kln_t *L);
unsigned long KJobTemplateSetPrintWrong();

// Takes the system id ("SID") and the job id at that system ("SJID") out of the
// resource-manager extension text X (items separated by ";", "?" or newlines; keywords in
// any case, followed by one separator character). FAILURE for a null T.
int KJobTransitionProcessRMXString(ktransjob_t *T, const char *X);

// Numeric id of the array that J belongs to: the number after the first "." of the array
// master's name (J's own name for a master, its job group's otherwise), or the name's
// leading number when it has no "."; -1 when there is none.
long KJobGetArrayMasterTransitionID(const kjob_t *J);
