// Server process services used by the core library before the server subsystem exists.
#include "KSys.h"

// Connecting to a configured database and registering the handle under the thread is still
// to come; no store can be configured yet.
int KSysInitDB(kdb_t *DB)
{
  if (DB == nullptr)
    return FAILURE;
  DB->DBType = kdbNONE;
  return SUCCESS;
}
