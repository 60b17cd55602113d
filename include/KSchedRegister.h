// Registration of the scheduler library's functions with the configuration library
// (include/KSchedDir.h).
#pragma once

// Registers the partition and scheduler-record functions that the configuration load, the
// checkpoint and the object services call. Idempotent. Start-up (KSysInitialize) and tests,
// before other threads run.
void KSchedRegister();
