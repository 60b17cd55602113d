// Server process services that the core library calls.
#pragma once

struct kdb_t;

// Opens the calling thread's database handle DB for the configured store. With no store
// configured it does nothing and succeeds. SUCCESS or FAILURE (FAILURE for a null DB).
int KSysInitDB(kdb_t *DB);
// The set-up behind KSysInitDB, registered by the SQL store (KDBModuleInitialize); null =
// every thread works without a database.
extern int (*KSysInitDBFunc)(kdb_t *DB);

// Releases the calling thread's handle DB when the thread ends: out of the per-thread table,
// connection closed. Without a registered store it only clears the type. SUCCESS.
int KSysFreeDB(kdb_t *DB);
extern int (*KSysFreeDBFunc)(kdb_t *DB);

