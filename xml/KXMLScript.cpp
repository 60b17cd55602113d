// Re-reading the directives of a submitted job script into the job's XML description.
#include "KXML.h"

#include <cstring>
#include <string>

#include "KClientDir.h"
#include "KString.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"

// Size of the work areas for the script and its packed form.
static constexpr int __KXMLScriptArea = 524288;

int KXMLJobScriptOverride(kxml_t *RE)
{
  if (RE == nullptr)
    return FAILURE;
  kxml_t *JE = nullptr;
  kxml_t *SE = nullptr;
  if (KXMLGetChildCI(RE, KXO[kxoJob], nullptr, &JE) == FAILURE ||
      KXMLGetChild(JE, "SubmitString", nullptr, &SE) == FAILURE)
    return SUCCESS;

  std::string Script;
  if (KUStringUnpackToKString((SE->Val != nullptr) ? SE->Val : "", Script) == FAILURE)
    return FAILURE;
  // A script that does not fit the work area is refused rather than cut.
  if (Script.size() >= static_cast<size_t>(__KXMLScriptArea))
    return FAILURE;

  char *Work = static_cast<char *>(KUMalloc(__KXMLScriptArea));
  char *Packed = static_cast<char *>(KUMalloc(__KXMLScriptArea));
  int rc = FAILURE;
  if (Work != nullptr && Packed != nullptr) {
    Work[0] = '\0';
    // The script is read from its own copy and written to the work area.
    rc = KClientDirProcessRMScript(Script.c_str(), FALSE, JE, Work, __KXMLScriptArea, FALSE,
                                   FALSE, nullptr);
    if (rc == SUCCESS && Work[0] != '\0' &&
        KUStringPack(Work, Packed, __KXMLScriptArea) == SUCCESS)
      rc = KXMLSetVal(SE, Packed, kdfString);
  }
  KUFree(&Work);
  KUFree(&Packed);
  return rc;
}
