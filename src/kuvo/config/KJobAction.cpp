// The job-action record (include/KJobAction.h).
#include "KJobAction.h"

#include <new>

#include "KXML.h"
#include "kuvo-jobenum.h"

int KJobActionAllocate(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  *JA = new (std::nothrow) kjob_action_t{};
  return (*JA != nullptr) ? SUCCESS : FAILURE;
}

int KJobActionDestroy(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  if (*JA != nullptr) {
    KXMLDestroyE(&(*JA)->JE);
    delete *JA;
    *JA = nullptr;
  }
  return SUCCESS;
}
