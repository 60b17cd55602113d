// Action tables (see include/KUAction.h).
#include "KUAction.h"

#include "KJobDir.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-job.h"
#include "kuvo-vm.h"

// Keeps lists of the system jobs that act on an object, such as a virtual machine. Entries hold
// the job's name and no pointer, so a job that is gone simply stops resolving when KUCheckAction
// looks it up. KNodeCheckAction runs that check over the virtual machines of a node.
int KUAddAction(kln_t **TP, const kjob_t *J)
{
  if (TP == nullptr || J == nullptr || J->Name[0] == '\0')
    return FAILURE;
  return KULLAdd(TP, J->Name, nullptr, nullptr, nullptr);
}

int KURemoveAction(kln_t **TP, const char *JName)
{
  if (TP == nullptr || JName == nullptr)
    return FAILURE;
  return (KULLRemove(TP, JName, nullptr) == TRUE) ? SUCCESS : FAILURE;
}

int KUCheckAction(kln_t **TP, KSystemJobTypeEnum Type, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (TP == nullptr)
    return FAILURE;
  for (kln_t *L = *TP; L != nullptr; L = L->Next) {
    kjob_t *J = nullptr;
    if (L->Name == nullptr || KJobDirFind(L->Name, &J, kjsmBasic) == FAILURE || J == nullptr)
      continue; // finished and gone
    if (J->System == nullptr)
      continue;
    // ksjtNONE as the wanted type accepts a system job of any type.
    if (Type != ksjtNONE && J->System->JobType != Type)
      continue;
    if (JP != nullptr)
      *JP = J;
    return SUCCESS;
  }
  return FAILURE;
}

int KNodeCheckAction(const knode_t *N, KSystemJobTypeEnum Type, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (N == nullptr)
    return FAILURE;
  for (kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    kvm_t *VM = static_cast<kvm_t *>(L->Ptr);
    if (VM != nullptr && KUCheckAction(&VM->Action, Type, JP) == SUCCESS)
      return SUCCESS;
  }
  return FAILURE;
}

void KUFreeActionTable(kln_t **TP, kbool_t Cancel)
{
  if (TP == nullptr)
    return;
  // Must come before the list is freed, as the names in it lead to the jobs. The jobs are only
  // flagged here.
  if (Cancel == TRUE) {
    for (kln_t *L = *TP; L != nullptr; L = L->Next) {
      kjob_t *J = nullptr;
      if (L->Name != nullptr && KJobDirFind(L->Name, &J, kjsmBasic) == SUCCESS && J != nullptr)
        bmset(&J->IFlags, kjifCancel);
    }
  }
  KULLFree(TP, nullptr);
}
