// The start-up configuration load: the whole configuration, once, before the checkpoint is
// read and the main loop starts. Main thread only.
#pragma once

#include <string>
#include <vector>

// Locates the configuration file CfgName (a name without directory in KSched.CfgDir, else
// the path; when missing, "etc/kuvo.cfg" of CfgDir, which then gains "etc/"). Relative names
// are always taken under the absolute configuration directory, never in the current one.
// Reads and prepares the text when none is held or Mode is kcmForce, keeps "kuvo.dat" raw
// in KSched.DatBuffer, applies the early parameters (log, spool, statistics and tools
// directories, log level, table sizes), the private file, the global partition "ALL" and its
// PARCFG lines, CHECKPOINTFILE, the default node, every parameter line, the scheduler's
// checkpoint section, then the object lines in a fixed order, the global node, the
// constraints, the key file path and the process identity.
// FAILURE when the file cannot be found or read (nothing else loaded). FAILURE with
// KSched.ConfigExitStatus 1 when the configuration must stop the server: the strict
// directory check failed (KSched.StrictConfigCheck), the default credentials could not be
// made, a table could not be allocated, or the server runs on the wrong host.
int KSysLoadConfig(const char *CfgName, int Mode);

// The log, spool, statistics and tools directories must exist. FAILURE after reporting
// every missing one in the log and on standard error. (The strict configuration check of the
// load and of the server's start-up.)
int KServerStrictFileCheck();

// Notes that the load in progress refused the configuration line Line (shown with its
// secrets masked) for the reason Why: logged once, at every log level, so an administrator
// sees a mistyped or refused line even with the default LOGLEVEL 0, and kept for the
// scheduler's diagnostics until the next load starts.
void KCfgNoteRefusedLine(const char *Line, const char *Why);

// The lines the last load refused, each as "LINE  (why)", masked; empty when it took them
// all. A copy: any thread.
std::vector<std::string> KCfgRefusedLines();

// Forgets the refused lines (a new load starts; tests).
void KCfgRefusedLinesReset();
