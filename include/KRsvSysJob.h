// The system job that mirrors a system-job reservation on the internal queue. Main thread.
#pragma once

struct kjob_t;
struct krm_t;
struct krsv_t;

// Keeps R's system job in step with R: made on the internal queue when R has none (named
// after R, id "<R>.<n>"), rebuilt from R, its wall-clock limit R's window, and started once R
// is active. SUCCESS (at once for a reservation without "SYSTEMJOB"); FAILURE for a null R or
// when the job cannot be made: no half-made job is left behind.
int KRsvSyncSystemJob(krsv_t *R);

// Where the system job gets its shape from R, how it is completed after loading and how it
// is started; null members restore the defaults (KRsvToJob, KRMDirJobPostLoad, KJobStart).
// For tests.
struct krsvsysjob_t {
  int (*ToJob)(krsv_t *R, kjob_t *J);
  int (*PostLoad)(kjob_t *J, int *TaskList, krm_t *RM, char *EMsg);
  int (*Start)(kjob_t *J, char *SEMsg, int *SSC, const char *Msg);
};
void KRsvSysJobSetHooks(const krsvsysjob_t *H);
