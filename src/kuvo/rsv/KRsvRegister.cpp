// Hands the reservation library's functions to the lower libraries' call tables.
#include "KRsvRegister.h"

#include "KObjectPending.h"
#include "KRsvAttr.h"
#include "KRsvAdjust.h"
#include "KRsvDir.h"
#include "KRsvJob.h"
#include "KRsvNL.h"
#include "KRsvStat.h"
#include "KRsvTable.h"
#include "KRsvText.h"
#include "KRsvTrans.h"
#include "KSysPending.h"

static int __KRsvRegFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  return KRsvFind(ID, RP, Attr);
}

void KRsvRegister()
{
  // Each unit of this library that a lower library calls adds its entry here.
  krsvdir_t D{};
  D.Find = __KRsvRegFind;
  D.JobReleaseRsv = KJobReleaseRsv;
  D.UpdateStats = KRsvStatUpdate;
  D.ToWikiString = KRsvToWikiString;
  D.Transition = KRsvTransition;
  KRsvDirSet(&D);
  KSysRsvAdjust = KRsvAdjust;
  KObjectRsvSetAttrFn = KRsvSetAttr;
  KSysRsvDumpNL = KRsvDumpNL;
}
