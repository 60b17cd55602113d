// The scheduler's own configuration lines: "SCHEDCFG[name] attr=value ...". They name the
// scheduler and give its server host and port, fall-back host, mode, directories, job-id
// range, flags, triggers and variables. Main thread only.
#pragma once

struct ksched_t;

// Reads the configuration early, before the full start-up load, so that the server knows
// its name, host, port and mode from the start: KSched.ConfigFile (a relative name is taken
// in KSched.CfgDir), else CfgDir "etc/kuvo.cfg", else the system-wide file (KSched.SysCfgFile,
// default "/etc/kuvo.cfg"); the directory of the file read second or third becomes CfgDir.
// The text is prepared into KSched.ConfigBuffer, "kuvo.dat" of CfgDir is kept raw in
// KSched.DatBuffer, and the SCHEDCFG lines are applied in limited mode (no triggers).
// FAILURE, nothing done, when a text is already held; FAILURE when no file can be read.
int KSchedPreLoadConfig();

// Applies every SCHEDCFG line of Buf (KSched.ConfigBuffer when null) in file order: an
// indexed line names the scheduler, so the last indexed line wins. Then checks the job-id
// range and the server host (KCfgEnforceConstraints); a wrong host sets
// KSched.ConfigExitStatus to 1 (the server must stop). FAILURE when there is no text.
int KSchedLoadConfig(char *Buf, bool LimitedLoad);

// Applies the attribute=value tokens of one SCHEDCFG value to S. A token that names no
// attribute is recorded in S->MB ("cannot parse attribute '...'"); attributes that scheduler
// lines do not set are logged. Triggers are skipped in limited mode and in client processes.
// FAILURE for a null S or an empty value; SUCCESS otherwise.
int KSchedProcessConfig(ksched_t *S, char *Value, bool LimitedLoad);
