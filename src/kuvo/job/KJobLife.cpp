// Creation, renaming, clean-up, destruction and removal of job records (include/KJobLife.h).
#include "KJobLife.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <thread>
#include <vector>

#include "KJobAdjust.h"
#include "KJobAttrText.h"
#include "KJobBlock.h"
#include "KJobCancel.h"
#include "KJobCL.h"
#include "KJobNodes.h"
#include "KJobDir.h"
#include "KJobQueue.h"
#include "KJobEstimate.h"
#include "KJobPar.h"
#include "KJobReq.h"
#include "KJobTrace.h"
#include "KJobTrans.h"
#include "KJobWiki.h"
#include "KJobWho.h"
#include "KTList.h"
#include "KUKeyword.h"
#include "KJobXML.h"
#include "KJobEnv.h"
#include "KJobReject.h"
#include "KJobFind.h"
#include "KJobGRes.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobDependCheck.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNPrio.h"
#include "KNodeXLoad.h"
#include "KOTransition.h"
#include "KParTotals.h"
#include "KReq.h"
#include "KRsvDir.h"
#include "KSysJob.h"
#include "KSysJobRecord.h"
#include "KSysJobSubmit.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KDEFAULT_MAXJOB 51200 // live-job limit while KSched.M[kxoJob] is not set

// Erases Name from T only when the entry there is J: destroying an unfiled record of the
// same name must not unfile the live one.
static void __EraseIfMine(JobTable &T, const char *Name, const kjob_t *J)
{
  if (Name == nullptr || Name[0] == '\0')
    return;
  auto It = T.find(Name);
  if (It != T.end() && It->second == J)
    KJobTableErase(T, It);
}

static kbool_t __IsTemporary(const kjob_t *J)
{
  return bmisset(&J->IFlags, kjifTemporaryJob);
}

static void __FreeStringArray(char ***AP, int Max)
{
  if (*AP == nullptr)
    return;
  for (int I = 0; I < Max && (*AP)[I] != nullptr; I++)
    KUFree(&(*AP)[I]);
  KUFree(AP);
}

static void __FreeTriggerList(karray_t **TP)
{
  if (*TP == nullptr)
    return;
  // The trigger records belong to the trigger table; the job owns only its list.
  KUArrayListFree(*TP);
  delete *TP;
  *TP = nullptr;
}

static void __FreeDepend(kdepend_t **DP)
{
  kdepend_t *D = *DP;
  while (D != nullptr) {
    kdepend_t *Next = D->NextAnd;
    KUFree(&D->Value);
    KUFree(&D->SValue);
    KULLFree(&D->DepList, nullptr);
    delete D;
    D = Next;
  }
  *DP = nullptr;
}

static void __FreeEnv(kjob_t *J)
{
  kjobe_t *E = &J->Env;
  char **Fields[] = {&E->SubmitDir, &E->Cmd, &E->SubmitCmd, &E->IncrEnv, &E->Shell};
  for (char **F : Fields)
    KUFree(F);
  kjtext_t *Texts[] = {&E->IWD,     &E->Input, &E->Output, &E->Error,
                       &E->RMOutput, &E->RMError, &E->Args, &E->BaseEnv};
  for (kjtext_t *T : Texts)
    KJobSetText(J, *T, nullptr);
  E->UMask = 0;
}

// -- creation

// TRUE when Name can be a live job's id, whatever road it came by (request, checkpoint, spool
// record, peer): it fits the record whole, every byte is printable ASCII other than blank and
// there is no "/". Any other id makes a record that cannot be found, shown or removed again.
static bool __JobIDIsValid(const char *Name)
{
  size_t Len = 0;
  for (const unsigned char *P = reinterpret_cast<const unsigned char *>(Name); *P != '\0'; P++) {
    if (*P <= 0x20 || *P >= 0x7f || *P == '/' || ++Len >= sizeof(kjob_t::Name))
      return false;
  }
  return Len > 0;
}

// Name as it may be shown in a message: at most 64 characters, bytes that are not printable
// ASCII as "?", "..." when it was longer.
static void __ShowableJobID(const char *Name, char *Out, size_t Size)
{
  size_t O = 0;
  const size_t Keep = (Size > 4) ? Size - 4 : 0;
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Name);
  for (; *P != '\0' && O < Keep && O < KMAX_NAME; P++)
    Out[O++] = (*P > 0x20 && *P < 0x7f) ? static_cast<char>(*P) : '?';
  if (*P != '\0' && Size > 4) {
    memcpy(Out + O, "...", 3);
    O += 3;
  }
  Out[O] = '\0';
}

int KJobCreate(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  *JP = nullptr;

  // Every road a job id comes by (request, checkpoint, spool record, peer) passes here.
  if (!__JobIDIsValid(Name)) {
    char Shown[KMAX_NAME + 8];
    __ShowableJobID(Name, Shown, sizeof(Shown));
    KLOG(1, fSTRUCT, klWARNING, "cannot create job '%s': not a valid job id\n", Shown);
    KUEMsg(EMsg,
           "invalid job id '%s' - a job id is 1 to %d printable characters without blanks or "
           "'/'\n",
           Shown, KMAX_NAME);
    return FAILURE;
  }

  if (AddJob == TRUE && (KJobFindHTLookup(Name, nullptr, FALSE) == SUCCESS ||
                         KCJobTableFind(Name, nullptr) == SUCCESS))
    return FAILURE;

  kjob_t *J = new (std::nothrow) kjob_t{};
  if (J != nullptr) {
    KUStrCpy(J->Name, Name, sizeof(J->Name));
    if (KReqCreate(J, nullptr) == FAILURE) {
      delete J;
      J = nullptr;
    }
  }
  if (J == nullptr) {
    const int Err = errno;
    KLOG(1, fSTRUCT, klALERT, "cannot allocate memory for job %s, errno: %d (%s)\n", Name, Err,
         strerror(Err));
    KUEMsg(EMsg, "cannot allocate memory for job %s, (%s)\n", Name, strerror(Err));
    return FAILURE;
  }

  if (KSched.AS[kxoJob] == 0)
    KSched.AS[kxoJob] = static_cast<int>(sizeof(kjob_t)) + 16 * (KSched.JobMaxNodeCount + 1);

  KJobTrack(J);
  if (AddJob == FALSE) {
    *JP = J;
    return SUCCESS;
  }

  const int Limit = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : KDEFAULT_MAXJOB;
  if (KJobTableSize() >= Limit) {
    KLOGEVENT(KWM_MAX_JOBS_EXCEEDED);
    if (KSched.OFOID[kxoJob] == nullptr || KSched.OFOID[kxoJob][0] == '\0')
      KUStrDup(&KSched.OFOID[kxoJob], Name);
    KUEMsg(EMsg, "system job limit reached (%d)\n", Limit);
    KJobDestroy(&J);
    return FAILURE;
  }

  if (KJobTableInsert(J->Name, J) == FAILURE) {
    KJobDestroy(&J);
    return FAILURE;
  }
  *JP = J;
  return SUCCESS;
}

// -- renaming

int KJobRename(kjob_t *J, const char *NewName)
{
  if (J == nullptr || NewName == nullptr || NewName[0] == '\0')
    return FAILURE;
  if (strcmp(J->Name, NewName) == 0)
    return SUCCESS;
  if (!__JobIDIsValid(NewName)) {
    KLOG(1, fSTRUCT, klWARNING, "cannot rename job %s: new id '%.64s' is not a valid job id\n",
         J->Name, NewName);
    return FAILURE;
  }

  // A name another live job holds is refused: filing would fail and leave this job unfiled.
  kjob_t *Holder = nullptr;
  if (KJobFindHTLookup(NewName, &Holder, FALSE) == SUCCESS && Holder != J) {
    KLOG(1, fSTRUCT, klWARNING, "cannot rename job %s to %s: a live job holds the name\n",
         J->Name, NewName);
    return FAILURE;
  }

  if (KJobCFind(NewName, nullptr, kjsmBasic) == SUCCESS)
    KLOG(1, fSTRUCT, klWARNING, "Duplicate job ID \"%s\" found in completed job table\n",
         NewName);

  // The record holds at most KMAX_NAME characters: a longer name would be filed under a key
  // the record's own name no longer matches.
  if (strlen(NewName) >= sizeof(J->Name)) {
    KLOG(1, fSTRUCT, klWARNING, "cannot rename job %s to %.64s...: the name is too long\n",
         J->Name, NewName);
    return FAILURE;
  }

  // Filed under the new name first: when that is refused the job stays filed under its old
  // name, never under none.
  if (__IsTemporary(J) == FALSE) {
    if (KJobTableInsert(NewName, J) == FAILURE) {
      KLOG(1, fSTRUCT, klWARNING, "cannot rename job %s to %s: the job table refused the name\n",
           J->Name, NewName);
      return FAILURE;
    }
    __EraseIfMine(KJobHT, J->Name, J);
  }

  KUStrCpy(J->Name, NewName, sizeof(J->Name));

  // The job's triggers follow it to the new id.
  if (J->Triggers != nullptr) {
    for (int I = 0; I < J->Triggers->NumItems; I++) {
      ktrig_t *T = KTListGet(J->Triggers, I);
      if (KTrigIsValid(T) == TRUE && T->O == J)
        KUStrDup(&T->OID, NewName);
    }
  }
  return SUCCESS;
}

// -- effective flags

// bmor(&J->Flags, &F->JobFlags). The poll does this for each credential of every job, and most
// credentials grant no flag (no storage) or fewer bytes than the job's flags hold: those need
// no call and no growth; the rest go through bmor.
static void __KJUFAddCredFlags(kjob_t *J, const kfs_t *F)
{
  const kbitmap_t &S = F->JobFlags;
  if (S.BM == nullptr || S.Size == 0)
    return;
  kbitmap_t &D = J->Flags;
  if (D.BM == nullptr || D.Size < S.Size) {
    bmor(&D, &S);
    return;
  }
  for (unsigned int I = 0; I < S.Size; I++)
    D.BM[I] |= S.BM[I];
}

// The first required reservation of the job's credentials: QoS, user, account, group, class.
static const char *__KJUFCredReqRsv(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  const kfs_t *Order[] = {(C.Q != nullptr) ? &C.Q->F : nullptr,
                          (C.U != nullptr) ? &C.U->F : nullptr,
                          (C.A != nullptr) ? &C.A->F : nullptr,
                          (C.G != nullptr) ? &C.G->F : nullptr,
                          (C.C != nullptr) ? &C.C->F : nullptr};
  for (const kfs_t *F : Order)
    if (F != nullptr && !KUStrIsEmpty(F->ReqRsv))
      return F->ReqRsv;
  return nullptr;
}

static void __KJUFGAttr(kjob_t *J, const char *Name, bool On)
{
  // The poll calls this for every job every time: a bit already as asked needs no setter.
  if (Name != nullptr && strpbrk(Name, ",=:") == nullptr) {
    const int I = KUMAGetIndex(keJFeature, Name, kVerify);
    if (I > 0 && bmisset(&J->AttrBM, I) == (On ? TRUE : FALSE))
      return;
    if (I <= 0 && !On)
      return; // an unknown name is set on no job
  }
  // A text value is passed as the pointer itself.
  KJobSetAttr(J, kjaGAttr, reinterpret_cast<void **>(const_cast<char *>(Name)), kdfString,
              On ? kSet : kUnset);
}

// The job features that mirror four of the job's flags.
static const char *const __KJUFMirrorNames[4] = {"PREEMPTEE", "BACKFILL", "INTERACTIVE",
                                                 "FSVIOLATION"};

// The index each mirror had last on this thread, with the first bytes of its row entry then.
// Every name is shorter than the bytes kept, so equal bytes mean the entry still names it.
struct __KJUFMirror {
  int Slot = 0;
  char Seen[16] = {};
};
static thread_local __KJUFMirror __KJUFMirrors[4];
static_assert(KMAX_NAME >= sizeof(__KJUFMirror::Seen), "a row entry holds the bytes kept");

// Index[M] = the job-feature index of mirror M, as KUMAGetIndex(keJFeature, Name, kVerify)
// gives it. An index found before is checked by comparing its entry with the bytes it held
// when it matched (or, those changed, by one name comparison): names enter the row only
// through KUMAGetIndex, which appends a name only when no entry matches it, and the row is
// only ever cleared whole, so an entry that matches is the only one that does. The names not
// settled so are looked up in one pass over the row (first match, as KUMAGetIndex).
static void __KJUFMirrorIndices(int Index[4])
{
  char (*Row)[KMAX_NAME] = KAList[keJFeature];
  bool Open = false;
  for (int M = 0; M < 4; M++) {
    __KJUFMirror &X = __KJUFMirrors[M];
    const int I = X.Slot;
    if (I > 0 && I < KMAX_ATTR && memcmp(Row[I], X.Seen, sizeof(X.Seen)) == 0) {
      Index[M] = I;
    } else if (I > 0 && I < KMAX_ATTR &&
               strncasecmp(Row[I], __KJUFMirrorNames[M], KMAX_NAME - 1) == 0) {
      memcpy(X.Seen, Row[I], sizeof(X.Seen));
      Index[M] = I;
    } else {
      Index[M] = 0;
      Open = true;
    }
  }
  if (!Open)
    return;
  bool Looked[4];
  for (int M = 0; M < 4; M++)
    Looked[M] = Index[M] == 0;
  for (int I = 1; I < KMAX_ATTR && Row[I][0] != '\0'; I++) {
    const int First = toupper(static_cast<unsigned char>(Row[I][0]));
    for (int M = 0; M < 4; M++)
      if (Looked[M] && Index[M] == 0 && First == __KJUFMirrorNames[M][0] &&
          strncasecmp(Row[I], __KJUFMirrorNames[M], KMAX_NAME - 1) == 0)
        Index[M] = I;
  }
  for (int M = 0; M < 4; M++)
    if (Looked[M]) {
      __KJUFMirrors[M].Slot = Index[M];
      if (Index[M] > 0)
        memcpy(__KJUFMirrors[M].Seen, Row[Index[M]], sizeof(__KJUFMirrors[M].Seen));
    }
}

// The mirror indices __KJUFMirrorIndices gave last on this thread, and the job-feature row's
// change count then: while the count stays, the row is as it was and so are the indices.
struct __KJUFMirrorSet {
  bool Known = false;
  unsigned long Count = 0;
  int Index[4] = {};
};
static thread_local __KJUFMirrorSet __KJUFMirrorSeen;

// __KJUFMirrorIndices, skipped while the job-feature row has not changed.
static void __KJUFMirrorIndicesCounted(int Index[4])
{
  __KJUFMirrorSet &S = __KJUFMirrorSeen;
  const unsigned long Count = KAListChangeCount(keJFeature);
  if (!S.Known || S.Count != Count) {
    __KJUFMirrorIndices(S.Index);
    S.Count = Count;
    S.Known = true;
  }
  memcpy(Index, S.Index, sizeof(S.Index));
}

// __KJUFGAttr for mirror M, at index I (0: not in the row).
static void __KJUFGAttrMirror(kjob_t *J, int M, int I, bool On)
{
  if (I > 0 && bmisset(&J->AttrBM, I) == (On ? TRUE : FALSE))
    return;
  if (I <= 0 && !On)
    return;
  KJobSetAttr(J, kjaGAttr, reinterpret_cast<void **>(const_cast<char *>(__KJUFMirrorNames[M])),
              kdfString, On ? kSet : kUnset);
}

// D becomes a copy of S's bytes, as bmcopy makes it, in D's own storage when that is large
// enough (the poll does this for every job every time: no allocation).
static void __KJUFCopyBits(kbitmap_t *D, const kbitmap_t *S)
{
  if (D->BM != nullptr && S->BM != nullptr && S->Size > 0 && D->Size >= S->Size) {
    memcpy(D->BM, S->BM, S->Size);
    D->Size = S->Size;
    return;
  }
  bmcopy(D, S);
}

// Flags the job keeps only while its QoS grants them too.
static void __KJUFDropUngranted(kjob_t *J, const kqos_t *Q)
{
  auto Granted = [Q](int F) { return Q != nullptr && bmisset(&Q->F.JobFlags, F); };
  auto Drop = [J](int F) {
    bmunset(&J->SpecFlags, F);
    bmunset(&J->Flags, F);
  };
  if (bmisset(&J->SpecFlags, kjfIgnPolicies) && !bmisset(&J->SpecFlags, kjfAdminSetIgnPolicies) &&
      !Granted(kjfIgnPolicies))
    Drop(kjfIgnPolicies);
  if (!bmisset(&J->SpecFlags, kjfRsvMap) && bmisset(&J->SpecFlags, kjfIgnIdleJobRsv) &&
      !Granted(kjfIgnIdleJobRsv))
    Drop(kjfIgnIdleJobRsv);
  if (bmisset(&J->SpecFlags, kjfIgnNodePolicies) && !Granted(kjfIgnNodePolicies))
    Drop(kjfIgnNodePolicies);
}

int KJobUpdateFlags(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  kcred_t &C = J->Credential;
  __KJUFCopyBits(&J->Flags, &J->SpecFlags);
  bmor(&J->Flags, &J->SysFlags);
  for (kgcred_t *G : {C.U, C.G, C.A})
    if (G != nullptr)
      __KJUFAddCredFlags(J, &G->F);
  if (C.C != nullptr)
    __KJUFAddCredFlags(J, &C.C->F);
  if (KSched.DefaultU != nullptr && C.U != nullptr && bmisclear(&C.U->F.JobFlags) == TRUE)
    __KJUFAddCredFlags(J, &KSched.DefaultU->F);

  if (J->ReqRID == nullptr) {
    if (const char *R = __KJUFCredReqRsv(J)) {
      if (R[0] == '!') {
        bmset(&J->IFlags, kjifNotAdvres);
        R++;
      }
      KUStrDup(&J->ReqRID, R);
      bmset(&J->SpecFlags, kjfAdvRsv);
      bmset(&J->Flags, kjfAdvRsv);
    }
  }

  kqos_t *Q = C.Q;
  const kqos_t *QU = Q;
  if (Q != nullptr) {
    __KJUFAddCredFlags(J, &Q->F);
    if (bmisset(&Q->Flags, kqfUseReservation))
      bmset(&J->Flags, kjfAdvRsv);
    if (bmisset(&Q->Flags, kqfpreemptee))
      bmset(&J->Flags, kjfPreemptee);
    if (bmisset(&Q->Flags, kqfpreemptor))
      bmset(&J->Flags, kjfPreemptor);
    if (bmisset(&Q->Flags, kqfIgnHostList))
      bmunset(&J->IFlags, kjifHostList);
    if (bmisset(&Q->Flags, kqfCoAlloc))
      bmset(&J->Flags, kjfCoAlloc);
    else
      bmunset(&J->Flags, kjfCoAlloc);
    if (bmisset(&Q->Flags, kqfRunNow)) {
      J->SystemPrio = 2;
      bmset(&J->IFlags, kjifRunNow);
      bmset(&J->Flags, kjfPreemptor);
    }
    if (bmisset(&Q->Flags, kqfDedicated) && J->Req[0] != nullptr) {
      J->Req[0]->NAccessPolicy = knacSingleJob;
      KLOG(7, fSCHED, klTRACE3, "job %s node access policy set to %s from cred based job flags\n",
           J->Name, KNAccessPolicy[knacSingleJob]);
    }
    if (!bmisset(&J->Flags, kjfPreemptor) &&
        ((Q->QTPreemptThreshold > 0 && J->EffQueueDuration >= Q->QTPreemptThreshold) ||
         (Q->XFPreemptThreshold > 0 && Q->XFPreemptThreshold <= J->EffXFactor)))
      bmset(&J->Flags, kjfPreemptor);
  } else {
    if (KSched.DefaultQ != nullptr)
      __KJUFAddCredFlags(J, &KSched.DefaultQ->F);
    QU = (KSched.DefaultQ != nullptr) ? KSched.DefaultQ : &KQOS[0];
  }
  if (QU != nullptr && bmisset(&QU->Flags, kqfNTR))
    J->SystemPrio = 1;
  if (bmisset(&J->Flags, kjfSPViolation) &&
      (KSched.EnableSPViolationPreemption == TRUE ||
       (QU != nullptr && bmisset(&QU->Flags, kqfPreemptSPV))))
    bmset(&J->Flags, kjfPreemptee);
  else if (bmisset(&J->Flags, kjfFSViolation) &&
           (KSched.EnableFSViolationPreemption == TRUE ||
            (QU != nullptr && bmisset(&QU->Flags, kqfPreemptFSV))))
    bmset(&J->Flags, kjfPreemptee);

  if (J->SpecDistPolicy != ktdNONE)
    J->DistPolicy = J->SpecDistPolicy;
  else if (C.C != nullptr && C.C->DistPolicy != 0)
    J->DistPolicy = static_cast<KTaskDistEnum>(C.C->DistPolicy);

  if (KLOGON(7, fSCHED)) {
    std::string Text;
    KJobFlagsToString(J, &J->Flags, Text);
    KLOG(7, fSCHED, klTRACE3, "job flags for job %s: %s\n", J->Name, Text.c_str());
  }

  // Setting a mirror that is not in the row appends it there: the others keep their index.
  int Mirror[4];
  __KJUFMirrorIndicesCounted(Mirror);
  __KJUFGAttrMirror(J, 0, Mirror[0], bmisset(&J->Flags, kjfPreemptee));
  __KJUFGAttrMirror(J, 1, Mirror[1], bmisset(&J->Flags, kjfBackfill));
  __KJUFGAttrMirror(J, 2, Mirror[2],
                    bmisset(&J->Flags, kjfInteractive) || J->IsInteractive == TRUE);
  __KJUFGAttrMirror(J, 3, Mirror[3], bmisset(&J->Flags, kjfFSViolation));

  if (KSched.NodeToJobAttrMap[0][0] != '\0' && J->Req[0] != nullptr) {
    kbitmap_t Map{};
    for (int I = 0; I < KMAX_NODETOJOBATTR && KSched.NodeToJobAttrMap[I][0] != '\0'; I++)
      KNodeFeatureGetIndex(KSched.NodeToJobAttrMap[I], kAdd, &Map);
    for (size_t F = 0; F < KFeatures.size(); F++)
      if (bmisset(&Map, static_cast<int>(F)) && bmisset(&J->Req[0]->ReqFBM, static_cast<int>(F)))
        __KJUFGAttr(J, KFeatures[F].c_str(), true);
  }

  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const ksnl_t &G = J->Req[R]->DRes.GenericRes;
    if (G.GetSum() == 0)
      continue;
    for (int I = 1; I < KSched.M[kxoxGRes] && I < KGRes.Size && KGRes.Name[I][0] != '\0'; I++)
      if (G.GetIndexCount(I) >= 1 && KGRes.GRes[I] != nullptr && KGRes.GRes[I]->JobAttrMap == TRUE)
        __KJUFGAttr(J, KGRes.Name[I], true);
  }

  __KJUFDropUngranted(J, Q);
  return SUCCESS;
}

// -- clean-up, destruction, removal

// The reservation the job asked for by name, else the reservation group of that name.
static krsv_t *__KJLReqRsv(const kjob_t *J)
{
  krsv_t *R = nullptr;
  if (J->ReqRID == nullptr || J->ReqRID[0] == '\0')
    return nullptr;
  if (KRsvDirFind(J->ReqRID, &R, kraNONE) == SUCCESS && R != nullptr)
    return R;
  if (KRsvDirFind(J->ReqRID, &R, kraRsvGroup) == SUCCESS && R != nullptr)
    return R;
  return nullptr;
}

static void __KJLForgetAdvRsv(kjob_t *J)
{
  bmunset(&J->Flags, kjfAdvRsv);
  bmunset(&J->SpecFlags, kjfAdvRsv);
  bmunset(&J->SysFlags, kjfAdvRsv);
  KUFree(&J->ReqRID);
}

// A single-use reservation serves one job: it goes with the job that used it.
static void __KJLDestroySingleUse(kjob_t *J)
{
  krsv_t *R = __KJLReqRsv(J);
  if (R == nullptr || bmisset(&R->Flags, krfSingleUse) == FALSE)
    return;
  char Name[KMAX_NAME + 1];
  KUStrCpy(Name, R->Name, sizeof(Name));
  if (KRsvDirDestroy(&R, TRUE) == FAILURE)
    KLOGEVENT(KWM_SINGLE_USE_RESERVATION_DESTRUCTION, Name, J->Name);
  __KJLForgetAdvRsv(J);
}

int KJobCleanup(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  __KJLDestroySingleUse(J);
  // The job's own reservation points back at the record, which may be freed next.
  KRsvDirJobReleaseRsv(J, TRUE, TRUE);
  if (bmisset(&J->Flags, kjfAdvRsv) == TRUE && J->ReqRID != nullptr &&
      bmisset(&J->IFlags, kjifNotAdvres) == FALSE) {
    krsv_t *R = __KJLReqRsv(J);
    if (R != nullptr && bmisset(&R->Flags, krfSingleUse) == TRUE)
      KRsvDirDestroy(&R, TRUE);
  }
  if (__IsTemporary(J) == FALSE) {
    // The nodes must not keep the job on their job maps once it is gone. The maps hold names:
    // an unfiled record that shares a live job's name leaves the live job's entries alone.
    kjob_t *Filed = nullptr;
    if (KJobTableFind(J->Name, &Filed) == FAILURE || Filed == J)
      KJobRemoveFromNL(J);
    // The active queue must not keep the name of a job that is gone.
    KQueueRemoveAJob(J, 3);
    if (J->DRMJID != nullptr)
      __EraseIfMine(KJobDRMJIDHT, J->DRMJID, J);
  }
  // Jobs waiting to run on this job's resources get them now.
  if (KULLGetCount(J->ImmediateDepend) > 0)
    KJobRunImmediateDependents(J, J->ImmediateDepend);
  J->Hold.clear();
  KJobBlockInfoListFree(J);
  KJobSetText(J, J->MigrateBlockMsg, nullptr);
  KUFree(&J->DependBlockMsg);
  J->MigrateBlockReason = kjneNONE;
  J->DependBlockReason = kdNONE;
  J->MigrateBlockCTime = 0;
  J->DependBlockCTime = 0;
  KUFree(&J->FairShareTree);
  return SUCCESS;
}

// Frees what J owns and, unless it is temporary, J itself (then *JP, when given, is null).
static int __KJobFree(kjob_t *J, kjob_t **JP, kbool_t Temporary)
{
  __FreeTriggerList(&J->Triggers);
  __FreeTriggerList(&J->PrologTList);
  __FreeTriggerList(&J->EpilogTList);
  KTJobFreeXD(J);

  KULLFree(&J->ParentVCs, nullptr);

  KJobFreeSystemStruct(J);
  KJGroupFree(J);
  KJobDestroyTX(J);
  KUDynamicAttrFree(&J->DynAttrs);
  if (J->Grid != nullptr) {
    KULLFree(&J->Grid->SID, nullptr);
    char **GridNames[] = {&J->Grid->User,    &J->Grid->Group, &J->Grid->Class,
                          &J->Grid->Account, &J->Grid->QOS,   &J->Grid->QOSReq};
    for (char **S : GridNames)
      KUFree(S);
    delete J->Grid;
    J->Grid = nullptr;
  }
  J->GridForm = kjgfNONE;
  J->Rsv = nullptr;

  __FreeStringArray(&J->RsvAList, KMAX_JOBRSVALIST);
  __FreeStringArray(&J->RsvExcludeList, KMAX_JOBRSVALIST);
  KJobACLListFree(&J->Credential.ACL);
  KJobACLListFree(&J->Credential.CL);
  KJobACLListFree(&J->RequiredCredList);
  KUFree(&J->Credential.Templates); // the names themselves are not the job's
  KUFree(&J->SysSMinTime);
  J->PStartPriority.Clear();
  KMBFree(&J->MessageBuffer, TRUE);
  KUFree(&J->TaskMap);
  J->TaskMapSize = 0;

  if (Temporary == FALSE && J->DRMJID != nullptr && J->DRMJID[0] != '\0')
    __EraseIfMine(KJobDRMJIDHT, J->DRMJID, J);

  char **Strings[] = {&J->Owner,          &J->EUser,           &J->ReqRID,
                      &J->SpecNotification, &J->Geometry,       &J->InteractiveScript,
                      &J->MasterHostName, &J->RMXString,       &J->RMSubmitFlags,
                      &J->DependBlockMsg, &J->AttrString,      &J->PrologueScript,
                      &J->EpilogueScript, &J->EligibilityNotes};
  for (char **S : Strings)
    KUFree(S);
  kjtext_t *Texts[] = {&J->AName,         &J->SRMJID,     &J->DRMJID,     &J->Description,
                       &J->PeerReqRID,    &J->NotifyAddress, &J->SubmitHost, &J->RMSubmitString,
                       &J->SystemID,      &J->SystemJID,  &J->MigrateBlockMsg};
  for (kjtext_t *T : Texts)
    KJobSetText(J, *T, nullptr);
  __FreeEnv(J);
  KJobBlockInfoListFree(J);
  __FreeDepend(&J->Depend);
  KUFree(&J->FairShareTree);
  delete J->Array;
  J->Array = nullptr;
  KXLoadDestroy(&J->ExtLoad);
  delete J->Ckpt;
  J->Ckpt = nullptr;

  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    KReqDestroy(J->Req.Slot(I));
  KULLFree(&J->TStats, nullptr);
  KULLFree(&J->TSets, nullptr);
  J->TSetsPrint = 0;
  KULLFree(&J->ImmediateDepend, KUFree);
  KUHTFree(&J->Variables, TRUE, KUFree);
  KNPrioFree(&J->NodePriority);

  kbitmap_t *Maps[] = {&J->ReqFeatureGResBM, &J->RsvAccessBM, &J->NotifyBM, &J->NotifySentBM,
                       &J->SpecPAL,          &J->SysPAL,      &J->PAL,      &J->CurrentPAL,
                       &J->EligiblePAL,      &J->Hold,        &J->JobRejectPolicyBM,
                       &J->Flags,            &J->SpecFlags,   &J->SysFlags, &J->RMXSetAttrs,
                       &J->NodeMatchBM,      &J->AttrBM};
  for (kbitmap_t *B : Maps)
    B->clear();

  // The record is no longer valid from here on, whoever still points at it.
  KJobForget(J);
  KJobCPNextForget(J);
  if (Temporary == TRUE)
    return SUCCESS; // the maker owns the memory; IFlags still says it is temporary
  J->IFlags.clear();
  J->Name[0] = '\0';
  delete J;
  if (JP != nullptr)
    *JP = nullptr;
  return SUCCESS;
}

int KJobDestroy(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  const kbool_t Temporary = __IsTemporary(J);

  if (Temporary == FALSE) {
    bool WasFiled = false;
    auto It = KJobHT.find(J->Name);
    if (It != KJobHT.end() && It->second == J) {
      KJobTableErase(KJobHT, It);
      WasFiled = true;
    } else {
      KLOG(5, fSTRUCT, klTRACE2,
           "KJobDestroy failed to remove job from containers. Job %s at %p \n", J->Name,
           static_cast<void *>(J));
    }
    auto CIt = KCJobHT.find(J->Name);
    if (CIt != KCJobHT.end() && CIt->second == J) {
      KJobTableErase(KCJobHT, CIt);
      WasFiled = true;
    }
    // The spool file goes with the filed job only: an unfiled record of the same name (a
    // refused checkpoint line, a preview) must not take a live job's file with it. At
    // shutdown the files stay: they are how the jobs come back.
    if (WasFiled && KSched.Shutdown == FALSE)
      KJobRemoveCP(J);
    // Its copy in the object cache goes with the filed job, behind any copy still queued.
    if (WasFiled && KSched.Shutdown == FALSE)
      KOTransitionDropJob(J->Name);
  }

  return __KJobFree(J, JP, Temporary);
}

int KJobRemove(kjob_t **JP)
{
  const bool Known = (JP != nullptr && KJobPtrIsValid(*JP) == TRUE);
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s)\n", "KJobRemove", Known ? (*JP)->Name : "NULL");

  if (JP == nullptr || *JP == nullptr || *JP == reinterpret_cast<kjob_t *>(1)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (!Known) {
    // The record may be freed: its name is not read.
    KLOGEVENT(KWM_JOB_PREVIOUSLY_REMOVED, "[removed]");
    return FAILURE;
  }
  KJobCleanup(*JP);
  if (KJobDestroy(JP) == FAILURE)
    return FAILURE;
  *JP = nullptr;
  return SUCCESS;
}

// -- registration with the lower libraries

// The thread that registered (the main thread, at start-up): the job tables are its alone.
static std::thread::id __TablesThread;

// Before each trim: tables grown for a purged queue give back their bucket arrays. A trim
// runs between passes, with no walk of the tables open; one made elsewhere than on the
// tables' thread leaves them alone.
static void __ShrinkTablesOnTrim()
{
  if (std::this_thread::get_id() == __TablesThread)
    KJobTablesShrink();
}

void KJobRegister()
{
  __TablesThread = std::this_thread::get_id();
  KUMemOnTrim(__ShrinkTablesOnTrim);
  KParJobQOSRsvBucketFn = KJobGetQOSRsvBucketIndex;
  kjobdir_t D{};
  D.Find = KJobFind;
  D.CFind = KJobCFind;
  D.Create = KJobCreate;
  D.Remove = KJobRemove;
  D.Destroy = KJobDestroy;
  D.TableFind = KJobTableFind;
  D.TableInsert = KJobTableInsert;
  D.TableRemove = KJobTableRemove;
  D.CTableFind = KCJobTableFind;
  D.CTableInsert = KCJobTableInsert;
  D.CTableRemove = KCJobTableRemove;
  D.DRMJIDRemove = KJobDRMJIDTableRemove;
  D.IterInit = KJobIterInit;
  D.TableIterate = KJobTableIterate;
  D.CIterInit = KCJobIterInit;
  D.CTableIterate = KCJobTableIterate;
  D.SetAttr = KJobSetAttr;
  D.Transition = KJobTransition;
  D.ToTString = KJobToTString;
  D.FromXML = KJobFromXML;
  D.ToWikiString = KJobToWikiString;
  D.GenerateSystemJobs = KUGenerateSystemJobs;
  D.Cancel = KJobCancel;
  D.Resume = KJobResume;
  D.AddCJob = KQueueAddCJob;
  D.UpdateCJobs = KQueueUpdateCJobs;
  D.GetTotalGRes = KJobGetTotalGRes;
  D.GetVCThrottleCount = KJobGetVCThrottleCount;
  D.AllocBase = KJobAllocBase;
  D.GetEstNC = KJobGetEstNC;
  D.GetPAL = KJobGetPAL;
  D.GetSystemType = KJobGetSystemType;
  D.FreeSystemStruct = KJobFreeSystemStruct;
  D.SubmitVMMigrationJob = KUSubmitVMMigrationJob;
  KJobDirSet(&D);
  KTJobRegister();
}
