// A job's generic resources and generic-metric samples (include/KJobGRes.h).
#include "KJobGRes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KGMetric.h"
#include "KJobPar.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMessages.h"
#include "KReq.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns a job's generic resource requests into counts on its requirements, and removes, tests and
// totals them. Resource names become indices into the global table KGRes, where an index of 0 or
// less means no resource; a job's requirements are a gap-free list ended by a null slot or by
// KMAX_REQ_PER_JOB. A "name:count" text is split by KJobUpdateGRes, which passes ordinary requests
// to KJobAddRequiredGRes; that picks a requirement to carry the count, or has __AddPrivateGResReq
// make one. Removal can delete requirements and shift later ones down, so a loop that removes must
// step back one slot. Generic-metric samples are kept apart, on the first requirement's load
// record.
static const kgres_t *__JGRes(int G)
{
  return (G > 0 && G < KGRes.Size && KGRes.GRes != nullptr) ? KGRes.GRes[G] : nullptr;
}

// Counts up to the first null slot, so it relies on the list having no gaps. KJobRemoveGRes uses
// it to keep a job's last requirement from being deleted.
static int __JGReqCount(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return N;
}

// A requirement asks for a resource that must sit in a requirement of its own.
static bool __JGHasPrivate(const kreq_t *RQ)
{
  const ksnl_t &R = RQ->DRes.GenericRes;
  // Both bounds are needed: the requirement's own list and the global table can differ in length.
  // Index 0 names no resource.
  for (int G = 1; G < R.size && G < KGRes.Size; G++) {
    const kgres_t *X = __JGRes(G);
    if (R.GetIndexCount(G) > 0 && X != nullptr && X->IsPrivate)
      return true;
  }
  return false;
}

// Appends a requirement with no processors and one task, for a resource that cannot share an
// existing one. With MakeMaster it ends up in slot 0. On failure *RQP is null.
int __AddPrivateGResReq(kjob_t *J, kreq_t **RQP, kbool_t MakeMaster)
{
  if (RQP != nullptr)
    *RQP = nullptr;
  if (J == nullptr) {
    KLOG(0, fSTRUCT, klALERT, "null job when adding private req.\n");
    return FAILURE;
  }
  kreq_t *RQ = nullptr;
  // A job that already holds 32 requirements cannot take one more: nothing changes.
  if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr)
    return FAILURE;
  RQ->DRes.Procs = 0;
  // The new requirement trades places with the first one, and each Index must be rewritten to
  // match its slot. If it was created in slot 2, the old first requirement moves to slot 2 and
  // slot 1 stays as it was.
  if (MakeMaster == TRUE && RQ->Index != 0) {
    const int Slot = RQ->Index;
    kreq_t *Old = J->Req[0];
    J->Req[0] = RQ;
    J->Req[Slot] = Old;
    Old->Index = Slot;
    RQ->Index = 0;
  }
  RQ->TaskCount = 1;
  RQ->TaskRequestList[0] = 1;
  RQ->TaskRequestList[1] = 1;
  RQ->NAccessPolicy = knacShared;
  KLOG(7, fSTRUCT, klTRACE2, "job %s node access policy set to %s from GRES\n", J->Name,
       KNAccessPolicy[knacShared]);
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

// The node that holds G's floating resource can hold RQ's whole request at least once.
static bool __JGNodeHolds(const knode_t *N, const kreq_t *RQ)
{
  int Times = 0;
  return N != nullptr && RQ->DRes.GenericRes.HowManyFit(&N->CRes.GenericRes, &Times) == SUCCESS &&
         Times >= 1;
}

// Sets the count of one resource on a suitable requirement, replacing a previous count there and
// not adding to it. Success can leave *RQP null: the "none" and feature cases below change
// job-level bits and touch no requirement.
int KJobAddRequiredGRes(kjob_t *J, const char *Name, int Count, KXAttrType Type,
                        kbool_t MakeMaster, kbool_t MakeNew, kreq_t **RQP)
{
  if (RQP != nullptr)
    *RQP = nullptr;
  if (J == nullptr || Name == nullptr || Name[0] == '\0' || Count < 1)
    return FAILURE;
  if (strncasecmp(Name, "none", 4) == 0) {
    if (KSched.EnforceGRESAccess == TRUE && KSched.DisableRequiredGResNone == TRUE) {
      KLOG(7, fSTRUCT, klTRACE1, "'%s' cannot be requested requested as a generic resource for job %s\n",
           Name, J->Name);
      return FAILURE;
    }
    bmset(&J->IFlags, kjifNoGRes);
    return SUCCESS;
  }
  // This lookup must come before the next one, which may add the name. Afterwards a new name could
  // not be told from an old one, and the NotCompute mark below depends on that difference.
  const bool Known = KUGenericGetIndex(keGRes, Name, kVerify) > 0;
  const int G = KUGenericGetIndex(keGRes, Name, (KSched.EnforceGRESAccess == TRUE) ? kVerify : kAdd);
  kgres_t *X = (G > 0 && G < KGRes.Size && KGRes.GRes != nullptr) ? KGRes.GRes[G] : nullptr;
  if (G <= 0 || X == nullptr) {
    // Keeps the first name that was refused; later refusals do not overwrite it.
    if (KSched.OFOID[kxoxGRes] == nullptr)
      KUStrDup(&KSched.OFOID[kxoxGRes], Name);
    KLOG(1, fSTRUCT, klALERT, "cannot add requested generic resource '%s' to job %s\n", Name, J->Name);
    return FAILURE;
  }
  // A resource of this kind is tracked as a node feature bit on the job, so Count is not stored.
  if (X->FeatureGRes) {
    const int F = KNodeFeatureGetIndex(Name, (KSched.EnforceGRESAccess == TRUE) ? kVerify : kAdd);
    if (F <= 0) {
      KLOG(1, fSTRUCT, klALERT, "cannot add requested feature gres '%s' to job %s\n", Name, J->Name);
      return FAILURE;
    }
    bmset(&J->ReqFeatureGResBM, F);
    return SUCCESS;
  }
  // Overrides the caller: a private resource must not be put into the first requirement by
  // default.
  if (X->IsPrivate)
    MakeNew = TRUE;
  // Repeating a request with the same count finds the requirement that already carries it and
  // changes nothing.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    const bool Same = (Type == kxaCGRes)
                          ? (RQ->CRes != nullptr && RQ->CRes->GenericRes.GetIndexCount(G) == Count)
                          : RQ->DRes.GenericRes.GetIndexCount(G) == Count;
    if (Same) {
      if (RQP != nullptr)
        *RQP = RQ;
      return SUCCESS;
    }
  }
  // A name first seen in this call is taken as not belonging to compute nodes, which sends it down
  // the floating branch below.
  if (!Known)
    X->NotCompute = TRUE;

  knode_t *Holder = nullptr;
  const bool Floating = Type == kxaVRes || X->NotCompute || KSchedLocateVNode(G, &Holder) == SUCCESS;
  kreq_t *RQ = nullptr;
  if (Floating) {
    // The test above stops at its first true condition, so the holder may not have been looked up
    // yet.
    if (Holder == nullptr)
      KSchedLocateVNode(G, &Holder);
    // Takes the first requirement that passes one of four tests: it is global-only and the holder
    // node can fit what it already asks for; it already has this resource; it is global-only
    // without a private resource and no new one was demanded; or it is still blank, with no
    // processors and no generic resources.
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr && RQ == nullptr; I++) {
      kreq_t *C = J->Req[I];
      const bool GlobalOnly = KReqIsGlobalOnly(C) == TRUE;
      if ((GlobalOnly && Holder != nullptr && __JGNodeHolds(Holder, C)) ||
          C->DRes.GenericRes.GetIndexCount(G) > 0 ||
          (MakeNew != TRUE && GlobalOnly && !__JGHasPrivate(C)) ||
          ((MakeNew == TRUE || !GlobalOnly) && C->DRes.GenericRes.IsEmpty() && C->DRes.Procs == 0))
        RQ = C;
    }
    if (RQ == nullptr) {
      if (__AddPrivateGResReq(J, &RQ, MakeMaster) == FAILURE)
        return FAILURE;
      // Counted when a floating requirement is created, not when an existing one is reused.
      J->FloatingNodeCount++;
    }
    RQ->DRes.GenericRes.SetCount(G, Count);
  } else {
    if (Type == kxaCGRes) {
      J->Req[0]->DRes.GenericRes.SetCount(G, Count);
      if (RQP != nullptr)
        *RQP = J->Req[0];
      return SUCCESS;
    }
    // Even when a separate requirement is demanded, one that already carries this resource is
    // reused and gets the new count. Without that demand the first requirement takes it.
    if (MakeNew == TRUE) {
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr && RQ == nullptr; I++)
        if (J->Req[I]->DRes.GenericRes.GetIndexCount(G) > 0)
          RQ = J->Req[I];
    } else {
      RQ = J->Req[0];
    }
    if (RQ == nullptr && __AddPrivateGResReq(J, &RQ, MakeMaster) == FAILURE)
      return FAILURE;
    // A request for 4 becomes 4 tasks with 1 each, not 1 task with 4; the total stays 4 while the
    // tasks can be placed separately.
    if (X->InvertTaskCount && X->IsPrivate) {
      // The count becomes the task count: one of the resource per task.
      RQ->DRes.GenericRes.SetCount(G, 1);
      RQ->TaskCount = Count;
      RQ->TaskRequestList[0] = Count;
      RQ->TaskRequestList[1] = Count;
      // The first requirement's features are merged in when it matches them by OR, otherwise they
      // replace the new requirement's set. Nothing is copied when the new requirement is itself
      // the first.
      if (X->InheritReqFeatures && J->Req[0] != nullptr && J->Req[0] != RQ) {
        if (J->Req[0]->ReqFMode == kclOR)
          bmor(&RQ->ReqFBM, &J->Req[0]->ReqFBM);
        else
          bmcopy(&RQ->ReqFBM, &J->Req[0]->ReqFBM);
      }
    } else {
      RQ->DRes.GenericRes.SetCount(G, Count);
    }
  }
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

// Reads a list such as "a:2,b" as 2 of a and 1 of b. A bad pair is skipped and the rest still
// apply; TRUE means at least one pair got past the checks.
kbool_t KJobUpdateGRes(kjob_t *J, kreq_t *RQ, ksnl_t *Vector, int Attr, const char *Value)
{
  if (J == nullptr || RQ == nullptr || Vector == nullptr || Value == nullptr)
    return FALSE;
  std::string Copy(Value, strnlen(Value, 1023));
  bool Any = false;
  size_t At = 0;
  // An end position past the text stops the loop. Using <= lets an empty text or a trailing comma
  // go through once as an empty pair, which is logged and skipped.
  while (At <= Copy.size()) {
    size_t End = Copy.find(',', At);
    std::string Pair = Copy.substr(At, (End == std::string::npos) ? End : End - At);
    At = (End == std::string::npos) ? Copy.size() + 1 : End + 1;
    const size_t C = Pair.find(':');
    const std::string Name = Pair.substr(0, C);
    if (Name.empty()) {
      KLOG(7, fSTRUCT, klTRACE1, "parsed GRES wiki string with empty pair\n");
      continue;
    }
    int64_t Count = 1;
    if (C == std::string::npos) {
      KLOGEVENT(KWM_GRES_KEYWORD_NO_VALUE, Name.c_str());
    } else {
      const std::string Num = Pair.substr(C + 1);
      if (KUParseInt64(Num.c_str(), 10, INT64_MIN, INT64_MAX, &Count, nullptr, nullptr) != kunOK) {
        KLOGEVENT(KWM_INVALID_GRES_VALUE, Value, Name.c_str(), "(not a number)");
        continue;
      }
      // Keeps the later casts to int lossless: 2147483647 passes, 2147483648 is rejected.
      if (Count < 1 || Count > INT32_MAX) {
        KLOGEVENT(KWM_INVALID_GRES_VALUE, Value, Name.c_str(), "(not a positive number)");
        continue;
      }
    }
    const int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
    if (G <= 0)
      continue;
    // The first two kinds are written to the given requirement; any other kind goes to the job,
    // where KJobAddRequiredGRes chooses the requirement itself.
    if (Attr == kwjaCGRes)
      RQ->CGRes.SetCount(G, static_cast<int>(Count));
    else if (Attr == kwjaAGRes)
      RQ->AGRes.SetCount(G, static_cast<int>(Count));
    else
      KJobAddRequiredGRes(J, Name.c_str(), static_cast<int>(Count), kxaGRes, FALSE, FALSE, nullptr);
    Any = true;
  }
  return Any ? TRUE : FALSE;
}

kbool_t KJobGResIsRequired(const kjob_t *J, int GIndex)
{
  if (J == nullptr || GIndex < 1)
    return FALSE;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    if (J->Req[I]->DRes.GenericRes.GetIndexCount(GIndex) > 0)
      return TRUE;
  return FALSE;
}

// Looks through requirements 0 to LastIndex, or through the whole list when it is negative.
// Without a name, any generic resource gives TRUE and *Count stays 0.
kbool_t KJobHasGRes(const kjob_t *J, const char *Name, int LastIndex, int *Count)
{
  if (Count != nullptr)
    *Count = 0;
  if (J == nullptr)
    return FALSE;
  int G = 0;
  if (Name != nullptr && Name[0] != '\0') {
    G = KUGenericGetIndex(keGRes, Name, kVerify);
    if (G <= 0)
      return FALSE;
  }
  const int Last = (LastIndex < 0) ? KMAX_REQ_PER_JOB - 1 : LastIndex;
  for (int I = 0; I <= Last && I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    if (RQ->DRes.GenericRes.IsEmpty())
      continue;
    if (G == 0)
      return TRUE;
    const int C = RQ->DRes.GenericRes.GetIndexCount(G);
    if (C > 0) {
      // The total of the first matching requirement, not of the job: 3 tasks with 2 each give 6.
      // KJobGetTotalGRes adds up all requirements.
      if (Count != nullptr)
        *Count = RQ->TaskCount * C;
      return TRUE;
    }
  }
  return FALSE;
}

int KJobRemoveGRes(kjob_t *J, const char *Name, kbool_t RemoveEmptied)
{
  if (J == nullptr || Name == nullptr || Name[0] == '\0')
    return SUCCESS;
  const int G = KUGenericGetIndex(keGRes, Name, kVerify);
  if (G <= 0)
    return SUCCESS;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (RQ->DRes.GenericRes.GetIndexCount(G) == 0)
      continue;
    RQ->DRes.GenericRes.SetCount(G, 0);
    RQ->DRes.GenericRes.RefreshTotal();
    // A requirement is deleted only if it asks for no processors, disk or other generic resource,
    // and the job has another one left.
    if (RemoveEmptied != TRUE || RQ->DRes.Procs != 0 || RQ->DRes.Disk != 0 ||
        !RQ->DRes.GenericRes.IsEmpty() || __JGReqCount(J) < 2)
      continue;
    // The emptied requirement goes; the walk goes on, so later requirements are cleared too.
    RQ->R = nullptr; // the reservation is released with the reservation records
    KReqRemoveFromJob(J, I);
    if (J->Rsv == nullptr && J->Req[0] != nullptr)
      J->Rsv = J->Req[0]->R;
    I--; // the next requirement moved into this slot
  }
  return SUCCESS;
}

int KJobRemoveAllGRes(kjob_t *J, kbool_t RemoveEmptied)
{
  if (J == nullptr)
    return SUCCESS;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    // The slot is compared before RQ is read, because the call in the body may have deleted that
    // requirement. Earlier slots were already cleared, so the call deletes at this slot or later.
    for (int G = 1; G < KGRes.Size && J->Req[I] == RQ && !RQ->DRes.GenericRes.IsEmpty(); G++)
      if (RQ->DRes.GenericRes.GetIndexCount(G) > 0 && KGRes.Name[G][0] != '\0')
        KJobRemoveGRes(J, KGRes.Name[G], RemoveEmptied);
    if (J->Req[I] != RQ)
      I--; // removed: the next one moved into this slot
  }
  return SUCCESS;
}

// Reduces a job to its generic resource requests: requirements that have some lose their
// processors, memory, disk and swap, and the others are deleted.
int KJobRemoveNonGResReqs(kjob_t *J, char *EMsg)
{
  if (J == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (!RQ->DRes.GenericRes.IsEmpty()) {
      RQ->DRes.Procs = 0;
      RQ->DRes.Mem = 0;
      RQ->DRes.Disk = 0;
      RQ->DRes.Swap = 0;
      continue;
    }
    // Since deletions shift the list down, this also catches a job whose earlier requirements were
    // just removed. The last one is kept and the job is held.
    if (I == 0 && J->Req[1] == nullptr) {
      const char *Msg = "gresonly flag used on non-gres job";
      KLOG(1, fSTRUCT, klALERT, "gresonly flag used on non-gres job: %s\n", J->Name);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
      KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, Msg);
      return FAILURE;
    }
    // Later requirements inherit the features of the one about to go, so this must run before the
    // removal.
    for (int K = I + 1; K < KMAX_REQ_PER_JOB && J->Req[K] != nullptr; K++)
      bmor(&J->Req[K]->ReqFBM, &RQ->ReqFBM);
    KReqRemoveFromJob(J, I);
    I--;
  }
  return SUCCESS;
}

int KJobGMetricUpdateAttr(kjob_t *J, const char *Name, const char *Value)
{
  if (J == nullptr || Name == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  kreq_t *RQ = J->Req[0];
  if (KReqInitXLoad(RQ) == FAILURE || RQ->XURes == nullptr || RQ->XURes->GMetric == nullptr)
    return FAILURE;
  const int M = KUGenericGetIndex(keGMetrics, Name, kAdd);
  // The name may have just taken a slot past the end of an array made earlier: it grows.
  if (M <= 0 || KGMetricCreate(&RQ->XURes->GMetric) == FAILURE)
    return FAILURE;
  kgmetric_t *G = KGMetricSlot(RQ->XURes->GMetric, M);
  if (G == nullptr)
    return FAILURE;
  // A null value or text that does not start with a number is stored as 0 and still counts as a
  // sample. The new load replaces the previous one.
  G->IntervalLoad = (Value != nullptr) ? strtod(Value, nullptr) : 0.0;
  G->SampleCount++;
  return SUCCESS;
}

int KJobAllocateGResType(kjob_t *, char *)
{
  return SUCCESS;
}

int KJobGetTotalGRes(const kjob_t *J, ksnl_t *GRes)
{
  if (J == nullptr || GRes == nullptr)
    return FAILURE;
  GRes->Clear();
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    const ksnl_t &Per = RQ->DRes.GenericRes;
    if (Per.GetSum() == 0)
      continue;
    for (int G = 1; G < Per.GetDataSize(); G++) {
      // Counts are per task, so 2 each for 3 tasks adds 6. Widening first keeps the product from
      // overflowing int.
      long Add = static_cast<long>(Per.GetIndexCount(G)) * RQ->TaskCount;
      if (Add == 0)
        continue;
      long Sum = GRes->GetIndexCount(G) + Add;
      // The sum is capped at the largest int: 2000000000 plus 500000000 is stored as 2147483647
      // and does not wrap to a negative count.
      if (Sum > 0x7fffffffL)
        Sum = 0x7fffffffL;
      GRes->SetCount(G, static_cast<int>(Sum));
    }
  }
  return SUCCESS;
}
