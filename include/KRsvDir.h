// The reservation functions as the lower libraries reach them. They belong to the
// reservation library (include/KRsvTable.h, KRsvJob.h), which registers them here once at
// start-up (KRsvRegister), so object lookup, transactions and the job library find
// reservations and release a job's reservations without linking upward. Until the
// reservation library is registered no reservation is found. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The reservation library's functions; see the headers named above for each.
struct krsvdir_t {
  int (*Find)(const char *ID, krsv_t **RP, KRsvAttrEnum Attr);             // KRsvFind
  int (*JobReleaseRsv)(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy);    // KJobReleaseRsv
  int (*UpdateStats)();                                                      // KRsvUpdateStats
  int (*ToWikiString)(const krsv_t *R, const char *Msg, std::string &Out); // KRsvToWikiString
  int (*LoadCP)(const char *Line);                                          // KRsvLoadCP
  int (*CheckStatus)(krsv_t *R);                                            // KRsvCheckStatus

  int (*GetNextEvent)(long *ETime);                                         // KSysGetNextEvent
  int (*ProfileFind)(const char *Name, krsv_t **P);                         // KRsvProfileFind
  int (*FromProfile)(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile);       // KRsvFromProfile

  int (*Join)(krsv_t *R, krsv_t *R2, char *Msg);                           // KRsvJoin
  int (*Transition)(krsv_t *R, kbool_t IsDeleted);                         // KRsvTransition

  // node reservation events, node reservations and their display (include/KNodeRsv.h,
  // KNodeShow.h); see include/KRsvEvent.h, KRsv.h, KRsvAccess.h, KRsvGroup.h, KRsvNL.h,
  // KRsvText.h for each
  krsv_t *(*EventRsv)(const kre_t *E);                                     // KREGetRsv
  int (*EventCacheRsv)(kre_t *E);                                          // KRECacheRsv
  int (*EventClearRsvCache)(kre_t *E);                                     // KREClearRsvCache
  int (*EventCacheRsvLike)(kre_t *E, const kre_t *Like);                   // KRECacheRsvLike
  int (*EventAdd)(knode_t *N, const kre_t *E);                             // KREAddSingleEvent
  kbool_t (*NodeHasPartialUserRsv)(const knode_t *N);                      // KNodeHasPartialUserRsv
  int (*CheckJAccess)(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                      const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame,
                      kbool_t *IsBound, KNodeAffinityTypeEnum *Affinity,
                      char *Msg);                                          // KRsvCheckJAccess
  int (*UpdateResExpression)(knode_t *N, kbool_t UpdateRsv, kbool_t UpdateClasses); // KNodeUpdateResExpression
  int (*Create)(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A,
                kgcred_t *U, unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList,
                long StartTime, long EndTime, int NC, int PC, const char *RBaseName,
                krsv_t **RsvP, const char *HostExp, const kcres_t *DRes, char *EMsg,
                kbool_t DoAlloc);                                          // KRsvCreate
  int (*Destroy)(krsv_t **RP, kbool_t IsReal);                             // KRsvDestroy
  int (*CounterIncrement)();                                               // KRsvCounterIncrement
  kbool_t (*HasOverlap)(const krsv_t *R1, const krsv_t *R2, kbool_t AllowPartial,
                        const knl_t *NL, const knode_t *N, kbool_t *IsPartial); // KRsvHasOverlap
  int (*NodeToString)(const knode_t *N, const krsv_t *R, kbool_t ShowFree, kxml_t **EP,
                      char *Buf, int BufSize);                             // KNRsvToString
  int (*TListCopy)(const karray_t *Src, karray_t **Dst, kbool_t Flag);     // KTListDirCopy
  // -- preemption execution
  int (*JobPreempt)(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                    KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                    const char *Args, char *EMsg, int *SC); // KJobPreempt
  // -- snl
  int (*SelectKNL)(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                   kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                   int *SC); // KJobSelectKNL
  // -- qst
  int (*CheckQueueStatus)(); // KQueueCheckStatus
  // -- snr
  int (*GetSNRange)(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                    int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                    const kcres_t *DRes, kbool_t SeekLong, char *BRsvID); // KJobGetSNRange
  int (*GetNRange)(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                   int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                   kbool_t SeekLong, char *BRsvID); // KJobGetNRange
  // -- checkpoint record
  int (*ToCPString)(const krsv_t *R, std::string &Out); // KRsvToCPString
};

// KNodeUpdateResExpression (include/KRsvNL.h): refreshes the reservations that name N by a
// node expression. Unregistered: nothing to refresh, SUCCESS; FAILURE for null N.
int KRsvDirUpdateResExpression(knode_t *N, kbool_t UpdateRsv, kbool_t UpdateClasses);

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KRsvDirSet(const krsvdir_t *D);

// KRsvFind: the reservation identified by ID (the name with kraNONE). Unregistered: FAILURE
// with *RP (when given) null.
int KRsvDirFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr = kraNONE);

// KJobReleaseRsv: J gives up its reservations. Unregistered: FAILURE for a null J, else J
// only lets go of its reservation pointer.
int KRsvDirJobReleaseRsv(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy);

// KRsvUpdateStats: the reservations' statistics of the iteration. Unregistered: SUCCESS.
int KRsvDirUpdateStats();

// KRsvToWikiString (include/KRsvText.h): appends R's Wiki record to Out. Unregistered:
// FAILURE, Out untouched.
int KRsvDirToWikiString(const krsv_t *R, const char *Msg, std::string &Out);

// KRsvLoadCP (include/KRsvCP.h): restores one reservation checkpoint record. Unregistered:
// nothing is restored; SUCCESS for a line, FAILURE for null.
int KRsvDirLoadCP(const char *Line);

// KRsvToCPString (include/KRsvCP.h): R's checkpoint payload (its "rsv" element as one line)
// into Out. Unregistered: FAILURE, Out untouched.
int KRsvDirToCPString(const krsv_t *R, std::string &Out);

// KRsvCheckStatus (include/KRsvStatus.h): the status sweep over R, or over every reservation
// for null. Unregistered: nothing to check, SUCCESS.
int KRsvDirCheckStatus(krsv_t *R);

// KSysGetNextEvent (include/KRsvLimit.h): the time of the next scheduling event in *ETime.
// Unregistered: FAILURE with *ETime (when given) 2140000000.
int KRsvDirGetNextEvent(long *ETime);

// KRsvProfileFind (include/KRsvProfile.h): the profile named Name. Unregistered: FAILURE with
// *P (when given) null.
int KRsvDirProfileFind(const char *Name, krsv_t **P);

// KRsvFromProfile: applies Profile to R (or SR). Unregistered: FAILURE, nothing changed.
int KRsvDirFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile);

// KRsvJoin: merges R2's nodes and resources into R. Unregistered: FAILURE with
// "reservations cannot be joined" in Msg (may be null, 1024 bytes).
int KRsvDirJoin(krsv_t *R, krsv_t *R2, char *Msg);

// KRsvTransition (include/KRsvTrans.h): R's transition record. Unregistered: no record,
// SUCCESS.
int KRsvDirTransition(krsv_t *R, kbool_t IsDeleted);

// KRsvCheckJAccess (include/KRsvAccess.h): SUCCESS when R admits J on N. Unregistered:
// FAILURE, nothing admitted.
int KRsvDirCheckJAccess(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                        const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame,
                        kbool_t *IsBound, KNodeAffinityTypeEnum *Affinity, char *Msg);
// -- node reservation events, node reservations and their display

// KREGetRsv: E's reservation, borrowed. Unregistered: the cached pointer, else the
// reservation of E's name through KRsvDirFind; null for a null E or none.
krsv_t *KRsvDirEventRsv(const kre_t *E);
// KRECacheRsv / KREClearRsvCache. Unregistered: FAILURE, nothing cached or cleared.
int KRsvDirEventCacheRsv(kre_t *E);
int KRsvDirEventClearRsvCache(kre_t *E);
// KRECacheRsvLike. Unregistered: FAILURE, nothing cached.
int KRsvDirEventCacheRsvLike(kre_t *E, const kre_t *Like);
// KREAddSingleEvent: files a copy of E on N. Unregistered: FAILURE, nothing filed.
int KRsvDirEventAdd(knode_t *N, const kre_t *E);
// KNodeHasPartialUserRsv. Unregistered: FALSE.
kbool_t KRsvDirNodeHasPartialUserRsv(const knode_t *N);
// KRsvCreate (include/KRsv.h): a new reservation on NodeList. Unregistered: FAILURE with
// "reservations not available" in EMsg (may be null), *RsvP (when given) null.
int KRsvDirCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A,
                  kgcred_t *U, unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList,
                  long StartTime, long EndTime, int NC, int PC, const char *RBaseName,
                  krsv_t **RsvP, const char *HostExp, const kcres_t *DRes, char *EMsg,
                  kbool_t DoAlloc);
// KRsvDestroy. Unregistered: FAILURE, nothing destroyed.
int KRsvDirDestroy(krsv_t **RP, kbool_t IsReal);
// KRsvCounterIncrement: the next reservation number. Unregistered: KSched.RsvCounter is
// raised by 1 and returned (nothing stored).
int KRsvDirCounterIncrement();
// KRsvHasOverlap. Unregistered: FALSE.
kbool_t KRsvDirHasOverlap(const krsv_t *R1, const krsv_t *R2, kbool_t AllowPartial,
                          const knl_t *NL, const knode_t *N, kbool_t *IsPartial);
// KNRsvToString: N's reservation element. Unregistered: FAILURE, nothing made.
int KRsvDirNodeToString(const knode_t *N, const krsv_t *R, kbool_t ShowFree, kxml_t **EP,
                        char *Buf, int BufSize);
// KTListDirCopy: copies the trigger templates of Src into *Dst. Unregistered: nothing copied,
// SUCCESS.
int KRsvDirTListCopy(const karray_t *Src, karray_t **Dst, kbool_t Flag);

// -- preemption execution
// KJobPreempt (include/KJobPreempt.h), for the libraries below the reservation library.
// Unregistered: nothing is preempted (a trace line says so); FAILURE with "preemption not
// available" in EMsg (may be null).
int KRsvDirJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                      KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                      const char *Args, char *EMsg, int *SC);

// -- snl
// KJobSelectKNL (include/KJobSelectKNL.h): whether J can start now in P and on which nodes.
// Unregistered: nothing can start; FAILURE with "invalid job or partition" (null J or P) or
// "node selection not available" in EMsg (may be null), *PIsReq FALSE and *SC 0 (each may be
// null).
int KRsvDirSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                     kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                     int *SC);

// -- qst
// KQueueCheckStatus (include/KQueueCheckStatus.h): the per-iteration housekeeping of the job
// table. Unregistered: nothing is checked, SUCCESS.
int KRsvDirCheckQueueStatus();
// -- snr
// The two range calls also run on the node-check and range-search pool threads: the table
// is only written at start-up (or by a test) before they run.
// KJobGetSNRange (include/KJobSNRange.h): the start ranges of RQ of J on N within RRange.
// Unregistered: no range is known; FAILURE with ARange[0] (when given) the end of the list,
// *Affinity knmUnavailable, *RType krtNONE and BRsvID "" (each when given).
int KRsvDirGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                      int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                      const kcres_t *DRes, kbool_t SeekLong, char *BRsvID);
// KJobGetNRange (include/KJobSNRange.h): the tasks N gives RQ of J from StartTime, and for how
// long. Unregistered: nothing is available; FAILURE with *TC and *Duration 0, *Affinity
// knmNONE, *RType krtNONE and BRsvID "" (each when given).
int KRsvDirGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                     int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                     kbool_t SeekLong, char *BRsvID);
