// The statistics library's entries in the statistics directory.
#include "KStatRegister.h"

#include "KDBStats.h"
#include "KFSRegister.h"
#include "KStatActiveUsage.h"
#include "KStatDir.h"
#include "KStatAttr.h"
#include "KStatClear.h"
#include "KStatFile.h"
#include "KStatJobUsage.h"
#include "KStatProfile.h"
#include "KStatStart.h"
#include "KStatUtil.h"
#include "KStatValidate.h"
#include "KStatXML.h"
#include "KSysForm.h"

void KStatRegister()
{
  kstatdir_t D{};
  D.FromXML = KStatFromXML;
  D.ToXML = KStatToXML;
  D.FromString = KStatFromString;
  D.PInitialize = KStatPInitialize;
  D.PAdjust = KStatPAdjust;
  D.LimitFromXML = KLimitFromXML;
  D.LimitToXML = KLimitToXML;
  D.SysSetAttr = KSysSetAttr;
  D.SysToString = KSysToString;
  D.OpenFile = KStatOpenFile;
  D.OpenCompatFile = KStatOpenCompatFile;
  D.WritePeriodPStats = KStatWritePeriodPStats;
  D.GetFullName = KStatGetFullName;
  D.GetFullNameSearch = KStatGetFullNameSearch;
  D.SetDefaults = KStatSetDefaults;
  D.PreInitialize = KStatPreInitialize;
  D.Initialize = KStatInitialize;
  D.InitializeActiveSysUsage = KStatInitializeActiveSysUsage;
  D.Shutdown = KStatShutdown;
  D.SysToXML = KSysToXML;
  D.ValidateNPData = KStatValidateNPData;
  D.PToString = KStatPToString;
  D.PToSummaryString = KStatPToSummaryString;
  D.IsProfileAttr = KStatIsProfileAttr;
  D.ReadNodeStatsRange = KDBReadNodeStatsRange;
  D.UpdateActiveJobUsage = KStatUpdateActiveJobUsage;
  D.UpdateSubmitJobUsage = KStatUpdateSubmitJobUsage;
  D.UpdateStartJobUsage = KStatUpdateStartJobUsage;
  D.UpdateCompletedJobUsage = KStatUpdateCompletedJobUsage;
  D.UpdateRejectedJobUsage = KStatUpdateRejectedJobUsage;
  D.UpdateBFUsage = KStatUpdateBFUsage;
  D.UpdateBacklog = KStatUpdateBacklog;
  D.IncrementCredUsage = KStatIncrementCredUsage;
  D.AdjustEJob = KStatAdjustEJob;
  D.ClearUsage = KStatClearUsage;
  KStatDirSet(&D);
  KFSRegister();
}
