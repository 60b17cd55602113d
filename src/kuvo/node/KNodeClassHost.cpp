// The nodes of a class's host expression (include/KNodeClassHost.h).
#include "KNodeClassHost.h"

#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KNodeUREPending.h"
#include "KUArray.h"
#include "KUBitmap.h"

int KClassUpdateHostListRE(kclass_t *C, const char *HostExp)
{
  if (C == nullptr || HostExp == nullptr)
    return FAILURE;
  KLOG(5, fSTRUCT, klTRACE1, "%s(%s,%s)\n", __func__, C->Name, HostExp);
  // The expansion may keep pointers into its text: it reads a copy.
  std::string Exp(HostExp);
  karray_t List{};
  if (KUArrayListCreate(&List, sizeof(knode_t *), 16) == FAILURE)
    return FAILURE;
  char Msg[KMAX_LINE] = {};
  if (KUREToList(Exp.c_str(), kxoNode, nullptr, &List, FALSE, Msg, sizeof(Msg)) == FAILURE) {
    KLOGEVENT(KWM_INVALID_CLASS_HOST_EXPRESSION, HostExp, Msg);
    KUArrayListFree(&List);
    return FAILURE;
  }
  C->NodeList.clear();
  for (int I = 0; I < List.NumItems; I++) {
    knode_t *N = static_cast<knode_t *>(KUArrayListGetPtr(&List, I));
    if (N == nullptr)
      continue;
    C->NodeList.push_back(N);
    bmset(&N->Classes, C->Index);
    KLOG(7, fSTRUCT, klTRACE2, "adding node '%s' to class '%s'\n", N->Name, C->Name);
  }
  KUArrayListFree(&List);
  return SUCCESS;
}
