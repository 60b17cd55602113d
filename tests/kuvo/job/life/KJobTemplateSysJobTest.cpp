// Tests of the system-job template checks.
#include <gtest/gtest.h>

#include "KJobTemplateApply.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "kuvo.h"

namespace {

// A template job of kind Kind whose own trigger list holds T (when given).
struct SysJobTemplate {
  kjob_t TJ{};
  karray_t List{};

  // TJ.Triggers points at List inside the same object, so use each instance where it was built
  // instead of copying it. The list stores just the address of T, so the trigger must outlive the
  // object.
  SysJobTemplate(KJobIFlagEnum Kind, ktrig_t *T, bool IsTemplate = true)
  {
    if (IsTemplate)
      bmset(&TJ.IFlags, kjifIsTemplate);
    bmset(&TJ.IFlags, Kind);
    if (T != nullptr) {
      KUArrayListCreate(&List, sizeof(ktrig_t *), 2);
      KUArrayListAppendPtr(&List, T);
      TJ.Triggers = &List;
    }
  }
  ~SysJobTemplate()
  {
    // Triggers is set only when a trigger was given, so a null pointer here means List was never
    // created and there is nothing to free.
    if (TJ.Triggers != nullptr)
      KUArrayListFree(&List);
    TJ.Triggers = nullptr;
  }
};

struct SysJobTrigCase {
  const char *What;
  KTrigEventTypeEnum EType;
  KTrigActionTypeEnum AType;
  const char *Action;
  long Timeout;
  bool GenValid;
  bool StagingValid;
};

}  // namespace

TEST(KJobTemplateSysJobTest, TriggerDecidesCompleteness)
{
  char Cmd[] = "/bin/stage-in";
  char Empty[] = "";
  // Every row after the first changes one property of the complete trigger. "no time-out" is the
  // one row where the checks disagree: a time-out of 0 fails the generic job but still passes the
  // staging job.
  const SysJobTrigCase Cases[] = {
      {"complete", ktetStart, ktatExec, Cmd, 60, true, true},
      {"no time-out", ktetStart, ktatExec, Cmd, 0, false, true},
      {"fires at end", ktetEnd, ktatExec, Cmd, 60, false, false},
      {"mail action", ktetStart, ktatMail, Cmd, 60, false, false},
      {"empty action", ktetStart, ktatExec, Empty, 60, false, false},
      {"no action", ktetStart, ktatExec, nullptr, 60, false, false},
  };
  for (const SysJobTrigCase &C : Cases) {
    ktrig_t T{};
    T.EType = C.EType;
    T.AType = C.AType;
    T.Action = const_cast<char *>(C.Action);
    T.Timeout = C.Timeout;
    SysJobTemplate Gen(kjifGenericSysJob, &T);
    SysJobTemplate Staging(kjifDataStagingSysJob, &T);
    EXPECT_EQ(C.GenValid, KJobTemplateIsValidGenSysJob(&Gen.TJ)) << C.What;
    EXPECT_EQ(C.StagingValid, KJobTemplateIsValidDataStagingSysJob(&Staging.TJ)) << C.What;
    // Each check asks for its own kind of system job.
    EXPECT_FALSE(KJobTemplateIsValidGenSysJob(&Staging.TJ)) << C.What;
    // Both templates share the same trigger T, so a refusal here can come only from the kind flag.
    EXPECT_FALSE(KJobTemplateIsValidDataStagingSysJob(&Gen.TJ)) << C.What;
  }
}

TEST(KJobTemplateSysJobTest, NeedsTemplateAndTrigger)
{
  char Cmd[] = "/bin/run";
  ktrig_t T{};
  T.EType = ktetStart;
  T.AType = ktatExec;
  T.Action = Cmd;
  T.Timeout = 30;
  // T passes as complete, with a start event, exec action, command and time-out of 30, so the
  // missing template flag is the one reason for the refusal.
  SysJobTemplate NotTemplate(kjifGenericSysJob, &T, false);
  EXPECT_FALSE(KJobTemplateIsValidGenSysJob(&NotTemplate.TJ));
  SysJobTemplate NoTrigger(kjifGenericSysJob, nullptr);
  EXPECT_FALSE(KJobTemplateIsValidGenSysJob(&NoTrigger.TJ));
  SysJobTemplate NoStagingTrigger(kjifDataStagingSysJob, nullptr);
  EXPECT_FALSE(KJobTemplateIsValidDataStagingSysJob(&NoStagingTrigger.TJ));
  EXPECT_FALSE(KJobTemplateIsValidGenSysJob(nullptr));
  EXPECT_FALSE(KJobTemplateIsValidDataStagingSysJob(nullptr));
}
