// The job model's checkpoint functions as the checkpoint service reaches them. The job
// library registers them here once at start-up (KJobSpoolRegister), so the checkpoint pass,
// the loader and the spool files call into it without linking upward. Until they are
// registered the calls behave as in a program without jobs (each line says how). Main
// thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

struct kcpjobdir_t {
  kbool_t (*ShouldCheckpoint)(const kjob_t *J); // KJobShouldCheckpoint
  int (*WriteCPToFile)(kjob_t *J);              // KJobWriteCPToFile
  int (*LoadCP)(kjob_t *J, const char *Line);   // KJobLoadCP
  int (*CJobLoadCP)(const char *Line);          // KCJobLoadCP
  int (*GetCPName)(const kjob_t *J, char *Dst); // KJobGetCPName
};

// Registers the functions of D (copied; null D or null members make those calls fall back).
void KCPJobDirSet(const kcpjobdir_t *D);

// Unregistered: FALSE.
kbool_t KCPJobDirShouldCheckpoint(const kjob_t *J);
// Unregistered: FAILURE.
int KCPJobDirWriteCPToFile(kjob_t *J);
// Unregistered: SUCCESS for a line (no job is known to restore), FAILURE for null.
int KCPJobDirLoadCP(kjob_t *J, const char *Line);
int KCPJobDirCJobLoadCP(const char *Line);
// Unregistered: J's name, or for a PBS destination manager its different id there, at most
// 63 characters into Dst (KMAX_NAME bytes). FAILURE for null arguments.
int KCPJobDirGetCPName(const kjob_t *J, char *Dst);
