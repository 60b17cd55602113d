// The statistics profile of job templates (include/KJobTemplateProfile.h).
#include "KJobTemplateProfile.h"

#include <cstring>
#include <string>

#include "KCP.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedAttr.h"
#include "KStat.h"
#include "KDBStats.h"
#include "KStatProfile.h"
#include "KStatValidate.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The statistics attributes of a template profile, in output order.
static const KStatAttrEnum __TJPAttrs[] = {
  kstaDuration, kstaTNL, kstaTANC, kstaTAPC, kstaTJC, kstaTNJC, kstaTQT, kstaMQT, kstaTRT,
  kstaTET, kstaTDSA, kstaTDSU, kstaIDSU, kstaTMSA, kstaTMSD, kstaTMSU, kstaTPSR, kstaTPSE,
  kstaTPSD, kstaTPSU, kstaTJA, kstaTNJA, kstaTXF, kstaTNXF, kstaMXF, kstaTBP, kstaMBP, kstaTQM,
  kstaStartTime, kstaIStatCount, kstaIStatDuration, kstaGCEJobs, kstaGCIJobs, kstaGCAJobs,
  kstaGPHAvl, kstaGPHUtl, kstaGPHDed, kstaGPHSuc, kstaMinEff, kstaMinEffIteration, kstaTNC,
  kstaTPC, kstaTQJC, kstaTQPH, kstaTSubmitJC, kstaTSubmitPH, kstaTStartJC, kstaTStartPC,
  kstaTStartQT, kstaTStartXF, kstaIC, kstaQOSCredits};

// The interval records of TJ for the range in *Arr (an interval array the caller frees with
// KStatPDestroy). FAILURE after writing the catalogue message.
static int __TJPIntervals(kjob_t *TJ, long Start, long End, long Now, int Slots, kust_t ***Arr)
{
  *Arr = nullptr;
  // The records come either from the database or from the template's statistics in memory. On
  // failure the array is released here, so the caller returns without freeing anything.
  if (KCPUseDatabase() == TRUE) {
    void *DB = nullptr;
    KSchedGetAttr(ksaDBHandle, kdfOther, &DB, 0);
    kust_t R{};
    char EMsg[KMAX_LINE] = "";
    if (DB == nullptr ||
        KDBReadGeneralStatsRange(static_cast<kdb_t *>(DB), &R, kxoJob, TJ->Name,
                                 KStat.P.IStatDuration, Start, End, EMsg) == FAILURE) {
      KStatPDestroy(&R.IStat, ksoCred, R.IStatCount);
      KLOGEVENT(KWM_DATABASE_STATS);
      return FAILURE;
    }
    *Arr = R.IStat;
    // Ownership of the array passes to the caller through *Arr.
    R.IStat = nullptr;
    return SUCCESS;
  }
  if (KStatPArrayNew(reinterpret_cast<void ***>(Arr), Slots) == FAILURE ||
      KStatValidatePData(kxoJob, TJ->Name, &TJ->ExtensionData->S, *Arr, Start, End, Now, FALSE,
                         Slots, nullptr) == FAILURE) {
    KStatPDestroy(Arr, ksoCred, Slots);
    KLOGEVENT(KWM_VALID_STAT_DATA);
    return FAILURE;
  }
  return SUCCESS;
}

int KTJobStatProfileToXML(kjob_t *TJ, const char *Name, const char *StatName, long StartTime,
                          long EndTime, long Now, kbool_t Summary, kbool_t IsClient,
                          kxml_t *Parent)
{
  KLOG(3, fSTAT, klTRACE1, "%s(%s,%s,%s,%lu,%lu,%ld,%s,E)\n", "KTJobStatProfileToXML",
       (TJ != nullptr) ? TJ->Name : "NULL", (Name != nullptr) ? Name : "NULL",
       (StatName != nullptr) ? StatName : "NULL", static_cast<unsigned long>(StartTime),
       static_cast<unsigned long>(EndTime), Now, (Summary == TRUE) ? "TRUE" : "FALSE");
  // The duration is a divisor below, so zero must be refused here. A range that starts after the
  // scheduler's current time is refused too.
  if (Parent == nullptr || KStat.P.IStatDuration <= 0 || StartTime > KSched.Time)
    return FAILURE;

  // An index of 0 switches the filter off, so all attributes are written when no StatName is
  // given.
  const int Selected = (StatName != nullptr) ? KUGetIndexCI(StatName, KStatAttr, FALSE, 0) : 0;
  // Both ends of the range count: 0 to 3600 with a duration of 900 gives 5 slots. The count is
  // checked as a long before it is narrowed to int.
  const long Slots64 = (EndTime - StartTime) / KStat.P.IStatDuration + 1;
  if (Slots64 < 1 || Slots64 > KSTAT_MAX_PROFILE_SLOTS)
    return FAILURE;
  const int Slots = static_cast<int>(Slots64);
  if (KSched.CredDiscovery == TRUE)
    KStatValidatePData(kxoJob, nullptr, nullptr, nullptr, StartTime, EndTime, Now, TRUE, Slots,
                       nullptr);

  // TJ and Name are independent filters, and a null one matches every template. If nothing
  // matches, Parent is left as it was and the result is still SUCCESS.
  for (int I = 0; kjob_t *T = KTJobGet(I); I++) {
    if (T->ExtensionData == nullptr || (TJ != nullptr && T != TJ) ||
        (Name != nullptr && strcmp(Name, T->Name) != 0))
      continue;
    kust_t &S = T->ExtensionData->S;
    if (S.IStat == nullptr)
      KLOG(3, fSTAT, klWARNING, "NULL IStat pointer detected for template job '%s'\n", T->Name);

    kust_t **Intervals = nullptr;
    // One failing template ends the whole call, but elements already added to Parent for earlier
    // templates stay there.
    if (__TJPIntervals(T, StartTime, EndTime, Now, Slots, &Intervals) == FAILURE)
      return FAILURE;

    kxml_t *JE = nullptr, *PE = nullptr;
    if (KXMLCreateE(&JE, KXO[kxoJob]) == FAILURE) {
      KStatPDestroy(&Intervals, ksoCred, Slots);
      return FAILURE;
    }
    KXMLSetAttr(JE, "JobID", T->Name, kdfString);
    // The element name tells the reader which form follows: "stats" for summaries, "Profile" for
    // the values per interval.
    KXMLAddChild(JE, (Summary == TRUE) ? "stats" : "Profile", nullptr, &PE);
    // With kdfInt the attribute is passed by address, unlike the strings, which are passed
    // directly.
    KXMLSetAttr(PE, "Count", &S.IStatCount, kdfInt);
    KXMLSetAttr(PE, "MaxCount", &KStat.P.MaxIStatCount, kdfInt);
    KXMLSetAttr(PE, "SpecDuration", &KStat.P.IStatDuration, kdfInt);

    const bool AsChild = (KSched.ReportProfileStatsAsChild == TRUE && IsClient == TRUE);
    for (KStatAttrEnum A : __TJPAttrs) {
      // When there is no first interval every attribute is skipped, yet the element with its
      // counts is still written.
      if ((Selected > 0 && A != Selected) || Intervals == nullptr || Intervals[0] == nullptr)
        continue;
      std::string Text;
      void *const *Arr = reinterpret_cast<void *const *>(Intervals);
      const int RC = (Summary == TRUE)
                       ? KStatPToSummaryString(Arr, ksoCred, Slots, A, -1, Text)
                       : KStatPToString(Arr, ksoCred, Slots, A, -1, Text);
      // An attribute that fails to format or comes out empty is left out and does not fail the
      // profile.
      if (RC == FAILURE || Text.empty())
        continue;
      // Child elements are used only if both the scheduler setting and the client flag are set;
      // otherwise each statistic is an XML attribute of the profile element.
      if (AsChild)
        KXMLAddChild(PE, KStatAttr[A], Text.c_str(), nullptr);
      else
        KXMLSetAttr(PE, KStatAttr[A], Text.c_str(), kdfString);
    }
    KStatPDestroy(&Intervals, ksoCred, Slots);
    // The job element joins Parent only when complete, so the failure returns above never leave a
    // half-built one in the result.
    KXMLAddE(Parent, JE);
  }
  return SUCCESS;
}
