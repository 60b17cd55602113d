// The life of the statistics record KStat in the server: defaults at system initialisation,
// preparation and start when the server starts, the reset at the start of every iteration and
// the close of the event file at shutdown. The main loop reaches these through the statistics
// directory (include/KStatDir.h). Main thread only; each returns SUCCESS.
#pragma once

struct kprofcfg_t;

// Clears the job matrix and sets the statistics defaults: run time and efficiency marks, the
// profile interval (1800 s, 50 intervals), the event file settings, the statistics directory
// (a var directory already naming "stats/" is used as it is, any other gets "stats/"
// appended) and the matrix steps.
int KStatSetDefaults();

// Builds the matrix steps of P, opens the event file of the present day and, when a legacy
// accounting directory is configured, the legacy per-day file.
int KStatPreInitialize(kprofcfg_t *P);

// Before the first iteration records the scheduler's start (and a pause or stop it starts
// in); sets InitTime when the checkpoint has not; starts the system profile when profiling is
// enabled.
int KStatInitialize();

// Adds the scheduler's per-iteration start and preemption counters to its totals and zeroes
// them; clears the active and idle usage and total job counts of every object but nodes.
int KStatInitializeActiveSysUsage();

// Closes the event file unless it is standard error or the log stream; the handle becomes
// null in every case.
int KStatShutdown();
