// Job requirement predicates and base records (include/KJobReq.h).
#include "KJobReq.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KCRes.h"
#include "KJobDir.h"
#include "KJobLife.h"
#include "KReq.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// KJobAddGMReq casts an index in this table straight to KCompEnum, so the order must match that
// enum and the null entry must stay last.
const char *KAMOCmp[] = {"[NONE]", "lt", "le", "eq", "ge", "gt", "ne", nullptr};

kbool_t KJobIsMultiReq(const kjob_t *J)
{
  if (J == nullptr || J->Req[0] == nullptr || J->Req[1] == nullptr)
    return FALSE;
  // A second requirement that asks for no processors does not make the job multi-requirement.
  return (J->Req[1]->DRes.Procs != 0) ? TRUE : FALSE;
}

// Compares the later requirements with the first one, which is enough: if they all equal the
// first, they equal one another. The null slot ends the list, so requirements must be stored
// without gaps.
kbool_t KJobIsMultiRM(const kjob_t *J)
{
  if (J == nullptr || J->Req[0] == nullptr)
    return FALSE;
  for (int R = 1; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    if (J->Req[R]->RMIndex != J->Req[0]->RMIndex)
      return TRUE;
  return FALSE;
}

kbool_t KJobLangIsSupported(const kbitmap_t *Langs, KRMTypeEnum Lang)
{
  if (Langs == nullptr || Lang <= krmtNONE || Lang >= krmtLAST)
    return FALSE;
  if (bmisset(Langs, Lang) == TRUE)
    return TRUE;
  // PBS is the one language with substitutes: a manager that lists Native or KWS also accepts it.
  if (Lang == krmtPBS && (bmisset(Langs, krmtNative) == TRUE || bmisset(Langs, krmtKWS) == TRUE))
    return TRUE;
  return FALSE;
}

kbool_t KJobOnlyWantsThisGRes(const kjob_t *J, int GIndex)
{
  if (J == nullptr || J->Req[0] == nullptr || J->Req[1] != nullptr)
    return FALSE;
  const kcres_t &D = J->Req[0]->DRes;
  if (D.Procs != 0 || D.Mem != 0 || D.Disk != 0 || D.Swap != 0)
    return FALSE;
  // If this resource's count equals the sum of all of them, no other generic resource is
  // requested. Two units here plus one of another kind compares 2 with 3 and gives FALSE.
  return (D.GenericRes.GetIndexCount(GIndex) == D.GenericRes.GetSum()) ? TRUE : FALSE;
}

// TRUE when the partition a resource manager is bound to is a shared-memory one.
static bool __RMParIsSharedMem(const krm_t *R)
{
  // Index 0 is left out because KJobWantsSharedMem tests KPar[0] itself, whatever the manager.
  return R != nullptr && R->PtIndex > 0 && R->PtIndex < KMAX_PAR &&
         bmisset(&KPar[R->PtIndex].Flags, kpfSharedMem) == TRUE;
}

kbool_t KJobWantsSharedMem(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  if (__RMParIsSharedMem(J->SubmitRM) || __RMParIsSharedMem(J->DestinationRM) ||
      bmisset(&KPar[0].Flags, kpfSharedMem) == TRUE || bmisset(&J->Flags, kjfSharedMem) == TRUE)
    return TRUE;
  return FALSE;
}

kbool_t KJobReqIsProcCentric(const kjob_t *J, const char *ReqText)
{
  if (J == nullptr)
    return FALSE;
  const kgcred_t *U = J->Credential.U;
  // The user's own node match policy replaces the one of KPar[0] as a whole as soon as it has a
  // bit set; the two are not merged.
  const kbitmap_t *N = (U != nullptr && bmisclear(&U->JobNodeMatchBM) == FALSE)
                           ? &U->JobNodeMatchBM
                           : &KPar[0].JobNodeMatchBM;
  if ((J->SubmitRM != nullptr && J->SubmitRM->SubmitPolicy == krmspNodeCentric) ||
      bmisset(N, knmpExactTaskMatch) == TRUE)
    return FALSE;
  const char *T = (ReqText != nullptr) ? ReqText : "";
  // The text is searched for the bare word, so "nodes=2:gpus=1" is enough to give FALSE even when
  // the flag is not set.
  if (bmisset(&J->IFlags, kjifPBSGPUSSpecified) == TRUE || strstr(T, "gpus") != nullptr)
    return FALSE;
  if (bmisset(&J->IFlags, kjifPBSMICSSpecified) == TRUE || strstr(T, "mics") != nullptr ||
      J->NewTaskDefinition == TRUE)
    return FALSE;
  return TRUE;
}

// The next part of Text from *Pos up to a character of Delims (or the end), cut to Size - 1
// characters; *Pos moves past the delimiter found.
static void __NextPart(const char *Text, size_t *Pos, const char *Delims, char *Out, size_t Size)
{
  // The full part is measured and skipped even if Out is too small for it, so a cut name does not
  // leave its tail to be read as the next part. At the end of the text Pos stays on the null, and
  // further calls return empty parts.
  size_t Len = strcspn(Text + *Pos, Delims);
  size_t N = (Len < Size - 1) ? Len : Size - 1;
  memcpy(Out, Text + *Pos, N);
  Out[N] = '\0';
  *Pos += Len;
  if (Text[*Pos] != '\0')
    (*Pos)++;
}

// Takes either a colon form or a comparison expression that KUParseComp splits, and stores the
// result as a generic metric entry on the requirement. "temp:ge:1.5" is read as temp, ge and 1.5.
// A dot also ends the first two parts, so "temp.ge:1.5" gives the same result.
int KJobAddGMReq(kreq_t *RQ, const char *Text)
{
  if (RQ == nullptr || Text == nullptr || Text[0] == '\0')
    return FAILURE;

  char Name[KMAX_NAME] = "";
  char Value[KMAX_NAME] = "";
  KCompEnum Cmp = kcmpNONE;
  if (strchr(Text, ':') != nullptr) {
    // "name:cmp:value"; the value may hold dots.
    size_t Pos = 0;
    char CmpWord[KMAX_NAME] = "";
    __NextPart(Text, &Pos, ".:", Name, sizeof(Name));
    __NextPart(Text, &Pos, ".:", CmpWord, sizeof(CmpWord));
    __NextPart(Text, &Pos, ":", Value, sizeof(Value));
    Cmp = static_cast<KCompEnum>(KUGetIndexCI(CmpWord, KAMOCmp, FALSE, kcmpNONE));
  } else {
    char AName[KMAX_NAME + 1] = "";
    if (KUParseComp(Text, AName, &Cmp, Value, sizeof(Value), FALSE, nullptr) == FAILURE)
      return FAILURE;
    KUStrCpy(Name, AName, sizeof(Name));
  }
  if (Name[0] == '\0')
    return FAILURE;

  // Index 0 is not accepted as a metric, so zero is treated like a failed lookup.
  int GMIndex = KUMAGetIndex(keGMetrics, Name, kAdd);
  if (GMIndex <= 0)
    return FAILURE;

  if (RQ->OptReq == nullptr) {
    RQ->OptReq = new (std::nothrow) koptreq_t{};
    if (RQ->OptReq == nullptr)
      return FAILURE;
  }
  kln_t *L = nullptr;
  if (KULLAdd(&RQ->OptReq->GMReq, Name, nullptr, &L, nullptr) == FAILURE || L == nullptr)
    return SUCCESS; // the list refused the entry: nothing changes
  kgmreq_t *G = static_cast<kgmreq_t *>(L->Ptr);
  // An entry that already carries a record has it overwritten below instead of getting a second
  // one.
  if (G == nullptr) {
    G = static_cast<kgmreq_t *>(kucalloc(__FILE__, __LINE__, 1, sizeof(kgmreq_t)));
    if (G == nullptr)
      return FAILURE;
    L->Ptr = G;
  }
  G->GMIndex = GMIndex;
  G->GMComp = Cmp;
  KUStrCpy(G->GMVal, Value, sizeof(G->GMVal));
  return SUCCESS;
}

// Two jobs in groups of the same name are equal at once, without looking at their requirements.
// Otherwise equality is possible only with EnableHighThroughput on, and then task count, node
// count, first wall clock limit and the requirements slot by slot must agree.
kbool_t KJobCmp(const kjob_t *J1, const kjob_t *J2)
{
  if (J1 == nullptr || J2 == nullptr)
    return FALSE;
  if (J1->JGroup != nullptr && J2->JGroup != nullptr &&
      strcmp(J1->JGroup->Name, J2->JGroup->Name) == 0)
    return TRUE;
  if (KSched.EnableHighThroughput != TRUE || J1->Request.TC != J2->Request.TC ||
      J1->Request.NC != J2->Request.NC || J1->SpecWCLimit[0] != J2->SpecWCLimit[0])
    return FALSE;
  for (int R = 0; R < KMAX_REQ_PER_JOB; R++) {
    const kreq_t *A = J1->Req[R];
    const kreq_t *B = J2->Req[R];
    // Both lists must end at the same slot: two requirements against three gives FALSE at index 2.
    if (A == nullptr)
      return (B == nullptr) ? TRUE : FALSE;
    if (B == nullptr || KReqCmp(A, B) == FALSE)
      return FALSE;
  }
  return TRUE;
}

// Reserves one slot more than the job limit, so a full list still ends in the null that
// KJobIsInList stops at; a limit of 1000 gives 1001 slots. The block comes from calloc and must be
// released through KJobListFree, not delete[].
kbool_t KJobListAlloc(kjob_t ***ListP)
{
  if (ListP == nullptr)
    return FALSE;
  int Limit = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0;
  // calloc, not a value-initialised new[]: a block the allocator maps fresh is zero already and
  // is left untouched, where new[]() writes (and so keeps resident) every page of it.
  *ListP = static_cast<kjob_t **>(calloc(static_cast<size_t>(Limit) + 1, sizeof(kjob_t *)));
  return (*ListP != nullptr) ? TRUE : FALSE;
}

void KJobListFree(kjob_t ***ListP)
{
  if (ListP == nullptr)
    return;
  free(*ListP);
  *ListP = nullptr;
}

// Compares pointers, not names, and relies on the closing null, so List must not have gaps.
kbool_t KJobIsInList(kjob_t *const *List, const kjob_t *J)
{
  if (List == nullptr || J == nullptr)
    return FALSE;
  for (int I = 0; List[I] != nullptr; I++)
    if (List[I] == J)
      return TRUE;
  return FALSE;
}

// Reuses the record in *JP or creates one, then resets the clock settings and SetBlock of its
// first requirement, also on a reused record. *RQP is cleared first, so it is null after a
// failure.
int KJobAllocBase(kjob_t **JP, kreq_t **RQP)
{
  if (RQP != nullptr)
    *RQP = nullptr;
  if (JP == nullptr)
    return FAILURE;
  if (*JP == nullptr && KJobCreate(KJOB_BASE_NAME, FALSE, JP, nullptr) == FAILURE) {
    *JP = nullptr;
    return FAILURE;
  }
  // A record handed in without requirements gets its first one here.
  if ((*JP)->Req[0] == nullptr && KReqCreate(*JP, nullptr) == FAILURE)
    return FAILURE;
  kreq_t *RQ = (*JP)->Req[0];
  RQ->CPUClock = kcpuclock_t{};
  RQ->SetBlock = 2;
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}
