// Whether a template fully describes a generic or data-staging system job
// (include/KJobTemplateApply.h).
#include "KJobTemplateApply.h"

#include "KSysJobRecord.h"
#include "KUBitmap.h"

namespace {

// The template's generic trigger when TJ is a template carrying Kind and that trigger fires
// on the start event with a non-empty exec action; null otherwise.
const ktrig_t *__KJobTemplateStartExecTrigger(const kjob_t *TJ, KJobIFlagEnum Kind)
{
  if (TJ == nullptr || !bmisset(&TJ->IFlags, kjifIsTemplate) || !bmisset(&TJ->IFlags, Kind))
    return nullptr;
  ktrig_t *T = nullptr;
  if (KSysJobGetGenericTrigger(TJ, &T) == FAILURE || T == nullptr)
    return nullptr;
  if (T->EType != ktetStart || T->AType != ktatExec || T->Action == nullptr ||
      T->Action[0] == '\0')
    return nullptr;
  return T;
}

}  // namespace

bool KJobTemplateIsValidGenSysJob(const kjob_t *TJ)
{
  const ktrig_t *T = __KJobTemplateStartExecTrigger(TJ, kjifGenericSysJob);
  // A generic system job takes its wall time from the trigger's time-out.
  return T != nullptr && T->Timeout != 0;
}

bool KJobTemplateIsValidDataStagingSysJob(const kjob_t *TJ)
{
  return __KJobTemplateStartExecTrigger(TJ, kjifDataStagingSysJob) != nullptr;
}
