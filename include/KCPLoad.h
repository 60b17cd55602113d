// The checkpoint loader: staged loads of the whole file by mode, the on-demand restore of
// one object with its start-up index, the loaders of the record kinds this subsystem owns,
// and the checks of a checkpoint file. Main thread only.
//
// Start-up order: the sched pass after the configuration, the rsv pass when the server
// starts, the cjob pass in the first resource-manager update, the general pass in the first
// scheduling pass; each with the fall-back to the ".1" copy (KCPLoadWithFallBack).
#pragma once

#include "kuvo-sched.h"

// Loads the records of the kinds Mode admits from CPFile. FAILURE when the file cannot be
// read (a second load of the same file in the same iteration then fails at once, while
// other files are still tried), when it has no end marker, when the scheduler record cannot
// be restored or its data version is not supported. A record of no known kind is logged
// and passed over; a handler's failure does not stop the load. The first file loaded
// becomes the text that on-demand restores read (KCP.Buffer).
int KCPLoad(const char *CPFile, KCKPtModeEnum Mode);

// Loads KCP.CPFileName in Mode, else its ".1" copy. When both fail and CreateWhenMissing
// is TRUE: if the checkpoint file or its copy exists (KCPStateExists; complete or not,
// readable or not), nothing is created or changed and EMsg says why ("... are corrupt" when
// none is complete, KCPIsCorrupt), so that the server can stop instead of starting over the
// saved state; only when neither exists is "cannot load checkpoint file" logged and the
// checkpoint file created holding only the end marker (mode 0600). SUCCESS when a file was
// loaded; FAILURE otherwise (also after creating the empty file). EMsg may be null.
// N.B. a caller that must tell "nothing saved yet" from "saved state not loadable" asks
// KCPStateExists before the call.
int KCPLoadWithFallBack(KCKPtModeEnum Mode, kbool_t CreateWhenMissing, char *EMsg);

// TRUE when KCP.CPFileName or its ".1" copy exists (or cannot be looked at): a saved state
// that must not be replaced by a fresh start.
kbool_t KCPStateExists();

// Restores object O named OName from its record of Kind. *Found (may be null) tells whether
// a record was found. The text is read once per process (KCP.CPFileName, or its ".1" copy
// when that is missing or incomplete) and kept; during start-up (iteration below 1) lookups
// go through an index of the text, later through a search. SUCCESS also when no record
// exists or the handler fails; FAILURE for a null O or OName, or when no text can be read.
int KCPRestore(KCkptTypeEnum Kind, const char *OName, void *O, unsigned char *Found);

// Builds the start-up index over Text (split into lines in place; kept by the index).
// FAILURE when Text is null, the iteration count is above 0 or the index exists.
int KCPBuildHashTable(char *Text);

// Loaders of one record line each; SUCCESS or FAILURE.
int KCPLoadSched(const char *Line, ksched_t *S);
int KCPLoadSys(const char *Line, ksched_t *S);
int KCPLoadStats(char *Line);
int KCPLoadSysStats(const char *Line);
int KCPLoadPar(char *Line);
int KCPLoadSR(char *Line);
int KCPLoadVC(char *Line);

// Applies the kept virtual container records. SUCCESS.
int KCPSecondPass();

// *IsExtant: the file exists and could be read; *IsCorrupt: it holds neither end marker.
// SUCCESS (FAILURE only for null outputs).
int KCPValidate(const char *FileName, unsigned char *IsCorrupt, unsigned char *IsExtant);

// TRUE when KCP.CPFileName or its ".1" copy exists but neither is a complete checkpoint:
// the saved state cannot be loaded and must not be overwritten by a fresh start.
kbool_t KCPIsCorrupt();

// Frees the on-demand text, the index and the loader's statics (tests and shutdown).
void KCPLoadReset();
