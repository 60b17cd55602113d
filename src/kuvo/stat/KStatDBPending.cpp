// The SQL store's statistics tables are still to come: writes keep nothing and reads find
// nothing, both reported as failure so callers keep their intervals in memory.
#include "KStatDBPending.h"

#include "KUStr.h"

static int __NoStore(char *EMsg)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "statistics tables are not available", KMAX_LINE);
  return FAILURE;
}

int KDBWriteGeneralStats(kdb_t *, const kust_t *, const char *, char *EMsg)
{
  return __NoStore(EMsg);
}

int KDBWriteNodeStats(kdb_t *, const knust_t *, const char *, char *EMsg)
{
  return __NoStore(EMsg);
}

int KDBReadGeneralStatsRange(kdb_t *, kust_t *, KXMLOTypeEnum, const char *, long, long, long,
                             char *EMsg)
{
  return __NoStore(EMsg);
}
