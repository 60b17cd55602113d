// The registered reservation functions (include/KRsvDir.h).
#include "KRsvDir.h"
#include "KRsvDirKnownTC.h"

#include "KLog.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Routes reservation, preemption and node-selection calls through one table of function pointers,
// so callers depend on the table and not on the code behind it. Each wrapper tests just its own
// pointer, which lets a partly filled table work. Where a pointer is null the wrapper answers by
// itself: either success, as there is nothing to do, or a neutral or failing result. Some
// fallbacks reset their outputs and others leave them untouched, so callers need to look at the
// return value.
static krsvdir_t __RsvDir{}; // written at start-up (or by a test) before reservations are used

// The table is copied, so the caller's structure need not outlive the call and later changes to it
// have no effect. Null empties the table and brings back all the fallbacks.
void KRsvDirSet(const krsvdir_t *D)
{
  __RsvDir = (D != nullptr) ? *D : krsvdir_t{};
}

int KRsvDirFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  if (__RsvDir.Find != nullptr)
    return __RsvDir.Find(ID, RP, Attr);
  // Clearing the result keeps a stale pointer from passing for a found reservation when the caller
  // looks only at *RP.
  if (RP != nullptr)
    *RP = nullptr;
  return FAILURE;
}

int KRsvDirJobReleaseRsv(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy)
{
  if (__RsvDir.JobReleaseRsv != nullptr)
    return __RsvDir.JobReleaseRsv(J, IsCancel, IsDestroy);
  if (J == nullptr)
    return FAILURE;
  // The fallback just unlinks the job; the reservation record itself is neither changed nor freed.
  J->Rsv = nullptr;
  return SUCCESS;
}

int KRsvDirUpdateStats()
{
  return (__RsvDir.UpdateStats != nullptr) ? __RsvDir.UpdateStats() : SUCCESS;
}

int KRsvDirToWikiString(const krsv_t *R, const char *Msg, std::string &Out)
{
  if (__RsvDir.ToWikiString != nullptr)
    return __RsvDir.ToWikiString(R, Msg, Out);
  // Out keeps its earlier content here, so an unchanged string does not mean an empty reservation.
  return FAILURE;
}

int KRsvDirLoadCP(const char *Line)
{
  if (__RsvDir.LoadCP != nullptr)
    return __RsvDir.LoadCP(Line);
  // With no loader the line is accepted and dropped, so a checkpoint that holds reservations can
  // still be read through. Only a null line fails.
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KRsvDirToCPString(const krsv_t *R, std::string &Out)
{
  if (__RsvDir.ToCPString != nullptr)
    return __RsvDir.ToCPString(R, Out);
  return FAILURE;
}

int KRsvDirCheckStatus(krsv_t *R)
{
  return (__RsvDir.CheckStatus != nullptr) ? __RsvDir.CheckStatus(R) : SUCCESS;
}

int KRsvDirGetNextEvent(long *ETime)
{
  if (__RsvDir.GetNextEvent != nullptr)
    return __RsvDir.GetNextEvent(ETime);
  // Callers that ignore the failure still get a defined time, and KMAX_TIME does not look like an
  // event that is due now.
  if (ETime != nullptr)
    *ETime = KMAX_TIME;
  return FAILURE;
}

int KRsvDirProfileFind(const char *Name, krsv_t **P)
{
  if (__RsvDir.ProfileFind != nullptr)
    return __RsvDir.ProfileFind(Name, P);
  if (P != nullptr)
    *P = nullptr;
  return FAILURE;
}

int KRsvDirFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile)
{
  if (__RsvDir.FromProfile != nullptr)
    return __RsvDir.FromProfile(R, SR, Profile);
  return FAILURE;
}

int KRsvDirJoin(krsv_t *R, krsv_t *R2, char *Msg)
{
  if (__RsvDir.Join != nullptr)
    return __RsvDir.Join(R, R2, Msg);
  // The buffer's size is not passed in, so Msg must have room for KMAX_LINE characters. The other
  // message buffers filled in this way carry the same condition.
  if (Msg != nullptr)
    KUStrCpy(Msg, "reservations cannot be joined", KMAX_LINE);
  return FAILURE;
}

int KRsvDirTransition(krsv_t *R, kbool_t IsDeleted)
{
  return (__RsvDir.Transition != nullptr) ? __RsvDir.Transition(R, IsDeleted) : SUCCESS;
}

krsv_t *KRsvDirEventRsv(const kre_t *E)
{
  if (__RsvDir.EventRsv != nullptr)
    return __RsvDir.EventRsv(E);
  if (E == nullptr)
    return nullptr;
  // The flag decides, not the pointer: an event marked as cached with a null CachedRsv returns
  // null without a search by name.
  if (E->HasCachedRsv == TRUE)
    return E->CachedRsv;
  // The null start value serves as the "not found" answer, which is why the result of the lookup
  // can be ignored.
  krsv_t *R = nullptr;
  KRsvDirFind(E->RsvName, &R);
  return R;
}

int KRsvDirEventCacheRsv(kre_t *E)
{
  // The fallback stores nothing in the event, so an event without a cached reservation goes on
  // being resolved by name in KRsvDirEventRsv.
  return (__RsvDir.EventCacheRsv != nullptr) ? __RsvDir.EventCacheRsv(E) : FAILURE;
}

int KRsvDirEventClearRsvCache(kre_t *E)
{
  return (__RsvDir.EventClearRsvCache != nullptr) ? __RsvDir.EventClearRsvCache(E) : FAILURE;
}

int KRsvDirEventCacheRsvLike(kre_t *E, const kre_t *Like)
{
  return (__RsvDir.EventCacheRsvLike != nullptr) ? __RsvDir.EventCacheRsvLike(E, Like) : FAILURE;
}

int KRsvDirEventAdd(knode_t *N, const kre_t *E)
{
  return (__RsvDir.EventAdd != nullptr) ? __RsvDir.EventAdd(N, E) : FAILURE;
}

kbool_t KRsvDirNodeHasPartialUserRsv(const knode_t *N)
{
  return (__RsvDir.NodeHasPartialUserRsv != nullptr) ? __RsvDir.NodeHasPartialUserRsv(N) : FALSE;
}

int KRsvDirCheckJAccess(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                        const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame,
                        kbool_t *IsBound, KNodeAffinityTypeEnum *Affinity, char *Msg)
{
  // Without a checker access is not granted, and IsSame, IsBound, Affinity and Msg stay unwritten.
  // A caller that reads them after a failure must have set them beforehand.
  if (__RsvDir.CheckJAccess == nullptr)
    return FAILURE;
  return __RsvDir.CheckJAccess(R, J, N, Overlap, AC, IgnBinding, IsSame, IsBound, Affinity, Msg);
}

int KRsvDirUpdateResExpression(knode_t *N, kbool_t UpdateRsv, kbool_t UpdateClasses)
{
  // The null test comes before the table is consulted, so the registered function does not get a
  // null node from here, and null fails even when nothing is registered.
  if (N == nullptr)
    return FAILURE;
  return (__RsvDir.UpdateResExpression != nullptr)
             ? __RsvDir.UpdateResExpression(N, UpdateRsv, UpdateClasses)
             : SUCCESS;
}

int KRsvDirCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A,
                  kgcred_t *U, unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList,
                  long StartTime, long EndTime, int NC, int PC, const char *RBaseName,
                  krsv_t **RsvP, const char *HostExp, const kcres_t *DRes, char *EMsg,
                  kbool_t DoAlloc)
{
  if (__RsvDir.Create != nullptr)
    return __RsvDir.Create(Type, ACL, CL, A, U, Charge, Flags, NodeList, StartTime, EndTime, NC,
                           PC, RBaseName, RsvP, HostExp, DRes, EMsg, DoAlloc);
  // No record is made, so the output pointer is cleared and the reason goes to EMsg when the
  // caller gave a buffer.
  if (RsvP != nullptr)
    *RsvP = nullptr;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "reservations not available", KMAX_LINE);
  return FAILURE;
}

int KRsvDirDestroy(krsv_t **RP, kbool_t IsReal)
{
  return (__RsvDir.Destroy != nullptr) ? __RsvDir.Destroy(RP, IsReal) : FAILURE;
}

int KRsvDirCounterIncrement()
{
  if (__RsvDir.CounterIncrement != nullptr)
    return __RsvDir.CounterIncrement();
  // Returns the raised value: a counter at 7 becomes 8 and 8 is returned.
  return ++KSched.RsvCounter;
}

kbool_t KRsvDirHasOverlap(const krsv_t *R1, const krsv_t *R2, kbool_t AllowPartial,
                          const knl_t *NL, const knode_t *N, kbool_t *IsPartial)
{
  if (__RsvDir.HasOverlap != nullptr)
    return __RsvDir.HasOverlap(R1, R2, AllowPartial, NL, N, IsPartial);
  // IsPartial is not written on this path.
  return FALSE;
}

int KRsvDirNodeToString(const knode_t *N, const krsv_t *R, kbool_t ShowFree, kxml_t **EP,
                        char *Buf, int BufSize)
{
  if (__RsvDir.NodeToString != nullptr)
    return __RsvDir.NodeToString(N, R, ShowFree, EP, Buf, BufSize);
  return FAILURE;
}

int KRsvDirTListCopy(const karray_t *Src, karray_t **Dst, kbool_t Flag)
{
  // The fallback reports success without touching *Dst, so the caller must have initialised it.
  return (__RsvDir.TListCopy != nullptr) ? __RsvDir.TListCopy(Src, Dst, Flag) : SUCCESS;
}

// -- preemption execution

int KRsvDirJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                      KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                      const char *Args, char *EMsg, int *SC)
{
  if (__RsvDir.JobPreempt != nullptr)
    return __RsvDir.JobPreempt(J, PreemptorJ, JobList, Message, PreemptPolicy, IsAdminRequest,
                               Args, EMsg, SC);
  // The null tests are needed because printing a null pointer with %s is undefined.
  KLOG(5, fSCHED, klTRACE2, "job %s not preempted (%s): preemption not available\n",
       (J != nullptr) ? J->Name : "NULL", (Message != nullptr) ? Message : "");
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "preemption not available", KMAX_LINE);
  return FAILURE;
}

// -- snl

int KRsvDirSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                     kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                     int *SC)
{
  if (__RsvDir.SelectKNL != nullptr)
    return __RsvDir.SelectKNL(J, P, FNL, AMNL, NodeMap, SAllowPreemption, AllowCancel, PIsReq,
                              EMsg, SC);
  if (PIsReq != nullptr)
    *PIsReq = FALSE;
  if (SC != nullptr)
    *SC = 0;
  // Tells a bad call apart from a missing service, though both end in FAILURE.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, (J == nullptr || P == nullptr) ? "invalid job or partition"
                                                  : "node selection not available",
             KMAX_LINE);
  return FAILURE;
}

// -- qst

int KRsvDirCheckQueueStatus()
{
  return (__RsvDir.CheckQueueStatus != nullptr) ? __RsvDir.CheckQueueStatus() : SUCCESS;
}

// -- snr

int KRsvDirGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                      int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                      const kcres_t *DRes, kbool_t SeekLong, char *BRsvID)
{
  if (__RsvDir.GetSNRange != nullptr)
    return __RsvDir.GetSNRange(J, RQ, N, RRange, RCount, Affinity, RType, ARange, DRes,
                               SeekLong, BRsvID);
  // Only the first range is emptied; later entries keep what the caller had in them.
  if (ARange != nullptr)
    ARange[0] = krange_t{};
  // The affinity is knmUnavailable here, while the fallback of KRsvDirGetNRange reports knmNONE.
  if (Affinity != nullptr)
    *Affinity = knmUnavailable;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  return FAILURE;
}

int KRsvDirGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                     int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                     kbool_t SeekLong, char *BRsvID)
{
  if (__RsvDir.GetNRange != nullptr)
    return __RsvDir.GetNRange(J, RQ, N, StartTime, TC, Duration, Affinity, RType, SeekLong,
                              BRsvID);
  // No tasks for no time, so a caller that reads the numbers without the return value finds
  // nothing usable.
  if (TC != nullptr)
    *TC = 0;
  if (Duration != nullptr)
    *Duration = 0;
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  return FAILURE;
}

// -- task counts handed over to the range search (include/KRsvDirKnownTC.h)

constinit thread_local const KRsvDirKnownTC *KRsvDirKnownTop = nullptr;
// One switch for the whole process, unlike KRsvDirKnownTop, of which each thread has its own.
bool KRsvDirKnownOn = true;

void KRsvDirKnownTCUse(bool Use)
{
  KRsvDirKnownOn = Use;
}
