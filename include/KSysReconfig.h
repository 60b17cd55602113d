// Run-time reconfiguration: one configuration line applied to the running server (or only
// checked), and, when the change is to persist, written to the configuration database
// "kuvo.dat" of the configuration directory (or, for CLIENTCFG lines, to the private file).
// Main thread, between iterations.
#pragma once

#include <string>

#include "kuvo-base.h"

// Who asks for a change; the checks depend on it.
enum KReconfSourceEnum {
  krsAdmin = 0, // an administrator's request, whose rights the request handler checked
  krsCred,      // the credential control handler (administrator checked)
  krsTrigger,   // a trigger's parameter-change action: its owner is checked here
  krsStartCheck // the strict start-up check: evaluation only
};

// The requestor of a change: its source and, for a trigger, the trigger's owner ("user" or
// "PEER:name"; a trigger may change parameters only when its owner is a level-1
// administrator, and never the administrator lists, programs the server runs or plug-ins).
struct kreconf_caller_t {
  KReconfSourceEnum Source; // where the line comes from
  const char *Owner;        // borrowed; the trigger's owner; null for the other sources
};

// 0 for the parameters that need a restart (JOBMAXNODECOUNT, MAXGMETRIC, MAXGRES, MAXJOB,
// MAXNODE, MAXRSVPERNODE and the STATPROC* and STATTIME* profile sizes), under any name the
// parameter table finds them by; 1 for every other name, also one that is no parameter.
int KParamCanChangeAtRuntime(const char *Name);

// Applies the configuration line PLine ("NAME[index] value"; at most KMAX_LINE - 1
// characters: a longer line is refused, never cut) for Caller (null counts as a trigger
// without owner and is refused). Returns SUCCESS (1) when the line was applied, or with
// EvalOnly found valid, FAILURE (0) otherwise; EMsg (1024 bytes, may be null) gets a one-line
// report, in which values of secret parameters are masked.
// - EvalOnly: nothing changes (ADMINCFG lines included); the restart-only parameters are
//   evaluated like the others.
// - Persistent: the line also replaces the parameter's entry in "<CfgDir>/kuvo.dat"
//   (created with its two comment lines when missing), or for CLIENTCFG in the private file
//   (the configuration file with "-private.cfg" in place of ".cfg"; mode 0600).
// - ModifyMaster (with Persistent): the parameter (or the attributes the line sets) is
//   commented out of the configuration file, so that the file no longer overrides the
//   database.
// Files are rewritten through a temporary file, flushed and renamed, so a failed write
// leaves the old file. A refusal before the change leaves everything as it was; once applied
// the change stays in force even when a persistence step fails (then FAILURE with its report,
// or SUCCESS with "changes implemented in memory only..." when only the final write failed).
// KSched.EnvChanged is set and KSched.ConfigSerialNumber grows for every applied change.
int KSysReconfigure(const char *PLine, kbool_t Persistent, kbool_t EvalOnly, kbool_t ModifyMaster,
                    int LineNum, char *EMsg, const kreconf_caller_t *Caller);

// The path of the private configuration file that belongs to the configuration file
// ConfigFile: its ".cfg" ending replaced by "-private.cfg" ("-private.cfg" appended when it
// has no such ending). "" for a null or empty ConfigFile.
std::string KSysPvtConfigPath(const char *ConfigFile);
