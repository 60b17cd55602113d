// The nodes of a class's host expression (include/KNodeClassHost.h).
#include "KNodeClassHost.h"

#include <algorithm>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KURE.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-node.h"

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
  // An expansion that names no node succeeds; a host expression must name one.
  int RC = KUREToList(Exp.c_str(), kxoNode, nullptr, &List, FALSE, Msg, sizeof(Msg));
  if (RC == SUCCESS && List.NumItems == 0) {
    RC = FAILURE;
    KUStrCpy(Msg, "no matches found for expression", sizeof(Msg));
  }
  if (RC == FAILURE) {
    KLOGEVENT(KWM_INVALID_CLASS_HOST_EXPRESSION, HostExp, Msg);
    KUArrayListFree(&List);
    return FAILURE;
  }
  C->NodeList.clear();
  for (int I = 0; I < List.NumItems; I++) {
    knode_t *N = static_cast<knode_t *>(KUArrayListGetPtr(&List, I));
    // A node named by several terms is listed once.
    if (N == nullptr || std::find(C->NodeList.begin(), C->NodeList.end(), N) != C->NodeList.end())
      continue;
    C->NodeList.push_back(N);
    bmset(&N->Classes, C->Index);
    KLOG(7, fSTRUCT, klTRACE2, "adding node '%s' to class '%s'\n", N->Name, C->Name);
  }
  KUArrayListFree(&List);
  return SUCCESS;
}
