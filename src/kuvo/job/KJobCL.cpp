// The credential list of a job (include/KJobCL.h).
#include "KJobCL.h"

#include <cstring>
#include <new>

#include "KJobTable.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"

// The list operations of the access-control subsystem are its own; building a job's list
// needs only adding an entry, so it is done here on the shared record.

// Adds an entry to *ListP. Single: replaces the value of the first entry of the same type
// (and required flag). Multiple: added beside the others. Names that are empty are skipped.
static int __Set(kacl_t **ListP, KAttrEnum Type, const char *Name, int64_t Value,
                 KCompEnum Cmp, bool Multiple, bool Required = false)
{
  if (Name != nullptr && Name[0] == '\0')
    return SUCCESS;
  kacl_t **Tail = ListP;
  for (kacl_t *A = *ListP; A != nullptr; A = A->Next) {
    if (!Multiple && A->Type == Type) {
      KUFree(&A->Name);
      if (Name != nullptr)
        KUStrDup(&A->Name, Name);
      A->LVal = Value;
      A->Cmp = static_cast<unsigned char>(Cmp);
      return SUCCESS;
    }
    Tail = &A->Next;
  }
  kacl_t *A = new (std::nothrow) kacl_t{};
  if (A == nullptr)
    return FAILURE;
  A->Type = Type;
  if (Name != nullptr)
    KUStrDup(&A->Name, Name);
  A->LVal = Value;
  A->Cmp = static_cast<unsigned char>(Cmp);
  A->Affinity = knmPositiveAffinity;
  if (Required)
    bmset(&A->Flags, kaclRequired);
  *Tail = A;
  return SUCCESS;
}

void KJobACLListFree(kacl_t **ListP)
{
  if (ListP == nullptr)
    return;
  kacl_t *A = *ListP;
  while (A != nullptr) {
    kacl_t *Next = A->Next;
    KUFree(&A->Name);
    delete A;
    A = Next;
  }
  *ListP = nullptr;
}

static kacl_t *__Copy(const kacl_t *Src)
{
  kacl_t *Head = nullptr, **Tail = &Head;
  for (const kacl_t *S = Src; S != nullptr; S = S->Next) {
    kacl_t *A = new (std::nothrow) kacl_t{};
    if (A == nullptr)
      break;
    *A = *S;
    A->Name = nullptr;
    A->Next = nullptr;
    if (S->Name != nullptr)
      KUStrDup(&A->Name, S->Name);
    *Tail = A;
    Tail = &A->Next;
  }
  return Head;
}

static int __TemplateMax()
{
  return (KSched.M[kxoxTJob] > 0) ? KSched.M[kxoxTJob] : 0;
}

int KJobBuildCL(kjob_t *J)
{
  if (KJobPtrIsValid(J) == FALSE)
    return FAILURE;
  kacl_t **CL = &J->Credential.CL;
  KJobACLListFree(CL);

  if (J->ReqRID != nullptr)
    __Set(&J->RequiredCredList, kaRsv, J->ReqRID, 0, kcmpSEQ, false, true);
  __Set(CL, kaJob, J->Name, 0, kcmpSEQ, false);

  const kgcred_t *U = J->Credential.U;
  if (U != nullptr)
    __Set(CL, kaUser, U->Name, 0, kcmpSEQ, false);
  if (J->Credential.G != nullptr)
    __Set(CL, kaGroup, J->Credential.G->Name, 0, kcmpSEQ, false);
  if (bmisset(&KSched.Flags, kschedfExtendedGroupSupport) == TRUE && U != nullptr) {
    for (const kln_t *L = U->F.GAL; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        __Set(CL, kaGroup, L->Name, 0, kcmpSEQ, true);
  }
  if (J->Credential.A != nullptr)
    __Set(CL, kaAcct, J->Credential.A->Name, 0, kcmpSEQ, false);
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && Q->Name[0] != '\0' && strcmp(Q->Name, "[DEFAULT]") != 0)
    __Set(CL, kaQOS, Q->Name, 0, kcmpSEQ, false);
  if (J->Credential.C != nullptr)
    __Set(CL, kaClass, J->Credential.C->Name, 0, kcmpSEQ, false);
  for (int I = 0; J->RsvAList != nullptr && I < KMAX_JOBRSVALIST && J->RsvAList[I] != nullptr;
       I++)
    __Set(CL, kaRsv, J->RsvAList[I], 0, kcmpSEQ, true);

  const long Duration = J->SpecWCLimit[0];
  if (Duration != 0)
    __Set(CL, kaDuration, nullptr, Duration, kcmpEQ, false);
  if (J->Request.TC > 0)
    __Set(CL, kaProc, nullptr, J->TotalProcCount, kcmpEQ, false);
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr && RQ->TasksPerNode > 0)
    __Set(CL, kaTasksPerNode, nullptr, RQ->TasksPerNode, kcmpEQ, false);
  if (RQ != nullptr && RQ->DRes.Mem > 0)
    __Set(CL, kaMemory, nullptr, RQ->DRes.Mem, kcmpEQ, false);
  if (J->Request.TC > 0 && Duration != 0)
    __Set(CL, kaPS, nullptr, static_cast<int64_t>(Duration) * J->TotalProcCount, kcmpEQ, false);
  if (J->SystemID != nullptr)
    __Set(CL, kaCluster, J->SystemID, 0, kcmpSEQ, false);

  if (J->AttrBM.BM != nullptr) {
    for (int I = 0; I < KMAX_ATTR && I < 1024 && KAList[keJFeature][I][0] != '\0'; I++)
      if (bmisset(&J->AttrBM, I) == TRUE)
        __Set(CL, kaJAttr, KAList[keJFeature][I], 0, kcmpSEQ, true);
  }
  for (int I = 0; J->Credential.Templates != nullptr && I < __TemplateMax() &&
                  J->Credential.Templates[I] != nullptr;
       I++)
    __Set(CL, kaJTemplate, J->Credential.Templates[I], 0, kcmpSEQ, true);
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next)
    if (L->Name != nullptr)
      __Set(CL, kaVC, L->Name, 0, kcmpSEQ, true);
  __Set(CL, kaJPriority, nullptr, J->CurrentStartPriority, kcmpLE, false);
  return SUCCESS;
}

int KJobRebuildCLIfCompacted(kjob_t *J)
{
  if (J == nullptr || J->Credential.CL != nullptr || bmisset(&J->IFlags, kjifCompletedJob) == FALSE)
    return SUCCESS;
  return KJobBuildCL(J);
}

int KJobCopyCL(kjob_t *Dst, const kjob_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  KJobACLListFree(&Dst->Credential.ACL);
  KJobACLListFree(&Dst->Credential.CL);
  Dst->Credential.ACL = __Copy(Src->Credential.ACL);
  Dst->Credential.CL = __Copy(Src->Credential.CL);
  Dst->Credential.U = Src->Credential.U;
  Dst->Credential.G = Src->Credential.G;
  Dst->Credential.A = Src->Credential.A;
  Dst->Credential.C = Src->Credential.C;
  Dst->Credential.Q = Src->Credential.Q;
  if (Src->Credential.Templates != nullptr) {
    const int Max = __TemplateMax();
    if (Dst->Credential.Templates == nullptr && Max > 0)
      Dst->Credential.Templates = static_cast<char **>(calloc(Max + 1, sizeof(char *)));
    for (int I = 0; Dst->Credential.Templates != nullptr && I < Max; I++)
      Dst->Credential.Templates[I] = Src->Credential.Templates[I];
  }
  return SUCCESS;
}
