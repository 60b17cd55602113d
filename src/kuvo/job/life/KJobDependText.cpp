// Dependency chains as text (include/KJobDependText.h).
#include "KJobDependText.h"

#include <strings.h>

#include "KJobFind.h"
#include "kuvo-const.h"

namespace {

// Wiki dependency keywords by KDependEnum; only the first four types exist there.
const char *KJobDependTextWiki[] = {nullptr, "after", "afterany", "afterok", "afternotok"};

} // namespace

// Out is emptied first, so a null list fails with an empty text. The Wiki form can leave entries
// out and still return SUCCESS, even when nothing was written.
int KDependToString(std::string &Out, const kdepend_t *DList, KRMTypeEnum RMType,
                    kbool_t ShowCompleted)
{
  Out.clear();
  if (DList == nullptr)
    return FAILURE;
  if (RMType == krmtWiki) {
    for (const kdepend_t *D = DList; D != nullptr; D = D->NextAnd) {
      // Tested before the type is used as an index into KJobDependTextWiki further down.
      if (D->Type < kdJobStart || D->Type > kdJobFailedCompletion || D->Value == nullptr)
        continue;
      kjob_t *J = nullptr;
      if (KJobFindDepend(D->Value, &J, nullptr) == FAILURE || J == nullptr)
        continue;
      if (ShowCompleted == FALSE &&
          (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated))
        continue;
      const char *ID = (J->DRMJID != nullptr && J->DRMJID[0] != '\0') ? J->DRMJID : J->Name;
      // Separators follow what was written, not the position, so a skipped first entry leaves no
      // leading comma.
      if (!Out.empty())
        Out += ',';
      Out += KJobDependTextWiki[D->Type];
      Out += ':';
      Out += (strcasecmp(ID, "none") == 0) ? "0" : ID;
    }
    return SUCCESS;
  }
  for (const kdepend_t *D = DList; D != nullptr; D = D->NextAnd) {
    // No entry is skipped in this form, so position decides; an unknown type with a null value
    // still adds ":".
    if (D != DList)
      Out += '&';
    Out += (D->Type > kdNONE && D->Type < kdLAST) ? KDependType[D->Type] : "";
    Out += ':';
    Out += (D->Value != nullptr) ? D->Value : "";
  }
  return SUCCESS;
}
