// Server process services that the core library calls.
#pragma once

#include "kuvo.h"

// Opens the calling thread's database handle DB for the configured store. With no store
// configured it does nothing and succeeds. SUCCESS or FAILURE (FAILURE for a null DB).
int KSysInitDB(kdb_t *DB);
