// Registration of the server library's functions with the lower libraries
// (include/KSysDir.h, include/KSchedDir.h).
#pragma once

// Registers the server functions that the configuration and scheduler libraries call (event
// records, the job-action queue, the job table, signal handlers, build properties, the event
// file), the scheduler library's own table (KSchedRegister) and the SQL back-ends
// (KDBRegister). Idempotent. The server's
// main and KSysInitialize call it; tests that use those libraries through the server, before
// other threads run.
void KSysRegister();
