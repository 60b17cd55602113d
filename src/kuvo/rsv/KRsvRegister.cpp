// Hands the reservation library's functions to the lower libraries' call tables.
#include "KRsvRegister.h"

#include "KObjectRsvDir.h"
#include "KQueueCheckStatus.h"
#include "KRsv.h"
#include "KRsvAccess.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KRsvCP.h"
#include "KRsvEvent.h"
#include "KRsvGroup.h"
#include "KJobPreempt.h"
#include "KJobSelectKNL.h"
#include "KJobSNRange.h"
#include "KRsvDir.h"
#include "KRsvJob.h"
#include "KRsvJoin.h"
#include "KRsvLimit.h"
#include "KRsvNL.h"
#include "KRsvProfile.h"
#include "KRsvStat.h"
#include "KRsvStatus.h"
#include "KRsvTable.h"
#include "KRsvText.h"
#include "KRsvTrans.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KSRText.h"
#include "KSysCheck.h"
#include "KSysLoopDir.h"
#include "KTrigDir.h"

// Fills tables of function pointers with this library's functions, so that lower libraries can
// call upward without linking against it by name. KRsvRegister builds one table for reservations
// and one for standing reservations on the stack and hands each over once it is filled. A few
// further hooks are separate global pointers set between the two.
static int __KRsvRegFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  return KRsvFind(ID, RP, Attr);
}

void KRsvRegister()
{
  // Each unit of this library that a lower library calls adds its entry here.
  krsvdir_t D{};
  // Find is reached through the wrapper above; the other entries point straight at their
  // functions.
  D.Find = __KRsvRegFind;
  D.JobReleaseRsv = KJobReleaseRsv;
  D.UpdateStats = KRsvUpdateStats;
  D.ToWikiString = KRsvToWikiString;
  D.LoadCP = KRsvLoadCP;
  D.CheckStatus = KRsvCheckStatus;
  D.GetNextEvent = KSysGetNextEvent;
  D.ProfileFind = KRsvProfileFind;
  D.FromProfile = KRsvFromProfile;
  D.Transition = KRsvTransition;
  D.Join = KRsvJoin;
  D.CheckJAccess = KRsvCheckJAccess;
  D.UpdateResExpression = KNodeUpdateResExpression;
  D.EventRsv = KREGetRsv;
  D.EventCacheRsv = KRECacheRsv;
  D.EventClearRsvCache = KREClearRsvCache;
  D.EventCacheRsvLike = KRECacheRsvLike;
  D.EventAdd = KREAddSingleEvent;
  D.NodeHasPartialUserRsv = KNodeHasPartialUserRsv;
  D.Create = KRsvCreate;
  D.Destroy = KRsvDestroy;
  D.CounterIncrement = KRsvCounterIncrement;
  D.HasOverlap = KRsvHasOverlap;
  D.NodeToString = KNRsvToString;
  D.TListCopy = KTListDirCopy;
  D.JobPreempt = KJobPreempt;
  // -- snl
  D.SelectKNL = KJobSelectKNL;
  // -- qst
  D.CheckQueueStatus = KQueueCheckStatus;
  // -- snr
  D.GetSNRange = KJobGetSNRange;
  D.GetNRange = KJobGetNRange;
  D.ToCPString = KRsvToCPString;
  // Entries belong above this line, so that the table is complete when it is handed over. A member
  // without an entry keeps the null it got from D{}.
  KRsvDirSet(&D);
  // These four hooks are not part of either table and are assigned directly.
  KSysRsvAdjust = KRsvAdjust;
  KObjectRsvSetAttrFn = KRsvSetAttr;
  KSysRsvDumpNL = KRsvDumpNL;
  KSysCheckFn = KSysCheck;
  // The same pattern serves standing reservations, again starting from an empty table.
  ksrdir_t SD{};
  SD.LoadConfig = KSRLoadConfigLines;
  SD.LoadCP = KSRLoadCP;
  SD.ToString = KSRToString;
  SD.FreeTable = KSRFreeTable;
  KSRDirSet(&SD);
}
