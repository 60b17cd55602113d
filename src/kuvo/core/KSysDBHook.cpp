// Server process services used by the core library: the thread-handle set-up of the SQL
// store, which registers itself (KDBModuleInitialize) since it lives above this library.
#include "KSys.h"
#include "kuvo-base.h"
#include "kuvo-db.h"

int (*KSysInitDBFunc)(kdb_t *DB) = nullptr;
int (*KSysFreeDBFunc)(kdb_t *DB) = nullptr;

int KSysFreeDB(kdb_t *DB)
{
  if (DB == nullptr)
    return SUCCESS;
  if (KSysFreeDBFunc != nullptr)
    return KSysFreeDBFunc(DB);
  DB->DBType = kdbNONE;
  return SUCCESS;
}

int KSysInitDB(kdb_t *DB)
{
  if (DB == nullptr)
    return FAILURE;
  if (KSysInitDBFunc != nullptr)
    return KSysInitDBFunc(DB);
  // No store module registered: the thread works without a database.
  DB->DBType = kdbNONE;
  return SUCCESS;
}
