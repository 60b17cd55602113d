// The job XML writer still to come in full (include/KJobXMLPending.h).
#include "KJobXMLPending.h"

#include <string>

#include "KJob.h"
#include "KNL.h"
#include "KXML.h"
#include "kuvo-const.h"

// Turns selected attributes of a job into string attributes of an XML element. KJobToXML walks the
// caller's list of attribute numbers and hands them to __SetAttr, which picks the job field and
// passes it to __SetLong or __SetText, or for the completion code straight to KXMLSetAttr. A zero
// number or an empty text is dropped on the way, so a reader has to take a missing attribute as
// unset.
static void __SetLong(kxml_t *E, KJobAttrEnum A, unsigned long V)
{
  if (V == 0)
    return;
  std::string T = std::to_string(V);
  KXMLSetAttr(E, KJobAttr[A], T.c_str(), kdfString);
}

static void __SetText(kxml_t *E, KJobAttrEnum A, const char *V)
{
  if (V != nullptr && V[0] != '\0')
    KXMLSetAttr(E, KJobAttr[A], V, kdfString);
}

// The attributes written so far; each leaves an unset value out.
static void __SetAttr(kxml_t *E, const kjob_t *J, KJobAttrEnum A)
{
  switch (A) {
  case kjaState:
    // State indexes KJobState directly, so the bounds are tested before the lookup.
    if (J->State > kjsNONE && J->State < kjsLAST)
      __SetText(E, A, KJobState[J->State]);
    break;
  case kjaSubmitTime: __SetLong(E, A, J->SubmitTime); break;
  case kjaStartTime: __SetLong(E, A, J->StartTime); break;
  case kjaCompletionTime: __SetLong(E, A, J->CompletionTime); break;
  case kjaCompletionCode:
    if (J->CompletionCode != 0)
      KXMLSetAttr(E, KJobAttr[A], std::to_string(J->CompletionCode).c_str(), kdfString);
    break;
  case kjaJobName: __SetText(E, A, J->AName); break;
  case kjaDRMJID: __SetText(E, A, J->DRMJID); break;
  case kjaMasterHost: __SetText(E, A, J->MasterHostName); break;
  case kjaSubmitString: __SetText(E, A, J->RMSubmitString); break;
  case kjaAllocNodeList: {
    std::string S;
    J->NodeList.ToString(0, ",", '\0', 1, S);
    __SetText(E, A, S.c_str());
    break;
  }
  case kjaTaskMap: {
    std::string S;
    // The map ends at -1 or at TaskMapSize, whichever comes first: 4, 4, 7, -1 gives "4,4,7".
    for (int I = 0; J->TaskMap != nullptr && I < J->TaskMapSize && J->TaskMap[I] != -1; I++)
      S += (S.empty() ? "" : ",") + std::to_string(J->TaskMap[I]);
    __SetText(E, A, S.c_str());
    break;
  }
  default: break;
  }
}

int KJobToXML(kjob_t *J, kxml_t **EP, const int *JAList, const int *, const char *, kbool_t,
              kbool_t)
{
  if (J == nullptr || EP == nullptr)
    return FAILURE;
  // An element passed in is extended in place; one is created just when *EP is null.
  if (*EP == nullptr && KXMLCreateE(EP, KXO[kxoJob]) == FAILURE)
    return FAILURE;
  // The list ends at kjaLAST and kjaNONE entries are skipped; a null list leaves the element as it
  // is.
  for (int I = 0; JAList != nullptr && JAList[I] != kjaLAST; I++)
    if (JAList[I] != kjaNONE)
      __SetAttr(*EP, J, static_cast<KJobAttrEnum>(JAList[I]));
  return SUCCESS;
}
