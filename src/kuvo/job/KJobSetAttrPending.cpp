// Functions of later subsystems that the job attribute writer calls already
// (include/KJobSetAttrPending.h).
#include "KJobSetAttrPending.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"

static void __JSAPMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text);
}

// The Wiki driver is still to come.
int KWikiJobUpdateAttr(const char *, kjob_t *, kreq_t *, krm_t *, char *EMsg)
{
  __JSAPMsg(EMsg, "Wiki job attributes are not supported");
  return FAILURE;
}

// The life-cycle rules of dependencies (arrays, DAGs, counts) are still to come.
int KJobSetDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                      kbitmap_t *, bool, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || Value == nullptr || Value[0] == '\0' || Type <= kdNONE || Type >= kdLAST)
    return FAILURE;
  if (strcmp(Value, J->Name) == 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job %s cannot depend on itself", J->Name);
    return FAILURE;
  }
  kdepend_t **Tail = &J->Depend;
  for (kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    if (D->Type == Type && D->Value != nullptr && strcmp(D->Value, Value) == 0)
      return KUStrDup(&D->SValue, SValue);
    Tail = &D->NextAnd;
  }
  kdepend_t *D = new (std::nothrow) kdepend_t{};
  if (D == nullptr)
    return FAILURE;
  D->Type = Type;
  if (KUStrDup(&D->Value, Value) == FAILURE) {
    delete D;
    return FAILURE;
  }
  KUStrDup(&D->SValue, SValue);
  *Tail = D;
  return SUCCESS;
}

