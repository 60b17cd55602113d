// Submission arguments: the PBS-style options of the submit command (and of script
// directives) recorded in the job's SSS XML description, in the resource-manager extension
// string ("x=name:value;...") and, with a script buffer, as "#PBS" lines of the script.
// Resource lists (-l), task lists (-L) and job flags: KClientRes.cpp. Not reentrant: the
// scratch limits and the syntax and usage marks are process-wide; main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kxml_t;

#define KC_RMX_SIZE 65536 // bytes of the extension text of one call

// The scratch limits a submission gathers (per-task amounts at the end of a call).
struct kcsublimits_t {
  long JobMemLimit = 0;    // MB, from -l mem=
  long JobSwapLimit = 0;   // MB, from -l vmem=
  long ProcsRequested = 0; // tasks, from the node specification
};

// Syntax of task requests seen in one submission.
enum KCTaskSyntaxEnum { kctsNONE = 0, kctsOld, kctsNew };

// The marks of one submission (kept across the calls of one script or command line).
struct kcsubmarks_t {
  kcsublimits_t TA;
  KCTaskSyntaxEnum NewTaskStringFound = kctsNONE;
  bool NodesUsed = false, NCPUsUsed = false, ProcsUsed = false;
  // The job element whose name only its array option implied, and that name: a name given
  // later for that job (a script's directive too) takes its place.
  const kxml_t *ArrayNamedJob = nullptr;
  std::string ArrayName;
  // The array option named no array ("-t 1-3"): ArrayName is the scheduler's default prefix.
  bool ArrayNameIsDefault = false;
  // The array description an option named no array in carries this stand-in name before its
  // '[' ("" when none did): the job's own name replaces it (KCSubmitNameUnnamedArray).
  std::string UnnamedArrayPrefix;
};
extern kcsubmarks_t KCSubmitMarks;

// Clears the marks: a new submission begins.
void KCSubmitResetMarks();

// An array the submission's options named none of takes the name the job has (JE's JobName:
// its script's base name, "STDIN", or the name given), in the array description of JE's
// extensions and of the script text Script (ScriptSize bytes, null: none), so that the
// server's messages and paths name the array as the job. Characters the description cannot
// carry in a name ('[', ']', '%', ';', ':') become '_'. Nothing when no option left the array
// unnamed; FAILURE when the script text has no room for the longer name.
int KCSubmitNameUnnamedArray(kxml_t *JE, char *Script, size_t ScriptSize);

// The name a job gets when its submission names none: the base name of its script Path, or
// "STDIN" for a script read from standard input (null Path). Blanks, control characters and
// the characters '"', '<', '>' and '&' become '_'; "" when Path ends in '/'.
std::string KCSubmitScriptName(const char *Path);

// Records the options of ArgV (slot 0 the command name; ArgC words; both changed: consumed
// words leave the vector) in JE, and, with SBuffer (SBufSize bytes, may be null), as "#PBS"
// lines of the script. Without Override, values JE already holds stay. QuickPass copies the
// options into the script uninterpreted. FAILURE with EMsg (may be null, 1024 bytes) or a
// message on standard error (client only); what earlier options added stays.
int KCSubmitProcessArgs(kxml_t *JE, int *ArgC, char **ArgV, char *SBuffer, int SBufSize,
                        kbool_t Override, kbool_t QuickPass, char *EMsg);

// The long options (--stagein=..., --rmflags ...) of ArgV, recorded as children of E or in
// C; they leave the vector. FAILURE with EMsg for a missing value, an unreadable file.
int KCProcessLongArgs(char **ArgV, int *ArgC, kxml_t *E, char *EMsg);

// TRUE when the variable texts A and B ("name=value") have the same name.
kbool_t KCEnvStringsAreEqual(const char *A, const char *B);

// Removes from the "~rs;"-separated list EnvLine the first item named as NewEnvVar, looking
// only at items before EnvLineEnd when that is given (an offset into EnvLine; npos = all).
// FALSE when none was found.
bool KCStripDuplicateEnvVars(std::string &EnvLine, size_t EnvLineEnd, const char *NewEnvVar);

// Removes from the whole-environment list of JE every variable the -v list also names.
int KCRemoveDuplicateEnvVars(kxml_t *JE);

// The comma form of an environment list ("~rs;" becomes ",", the last one dropped).
std::string KCConvertTovString(const std::string &List);

// Copies a comma-form list so quoted values keep their quotes when it is read again.
std::string KCRestoreQuotes(const std::string &VarList);

// -- resource lists, task lists, job flags, extension items (KClientRes.cpp)

// One -l value. ReqDisk receives the disk amount (MB) of "file=". RMX (the call's extension
// text) receives the extension items. FAILURE with EMsg or a message on standard error.
int KCSubmitProcessArgs_ResourceList(kxml_t *JE, char *OptArg, char *SBuffer, int SBufSize,
                                     kcsublimits_t *TA, long *ReqDisk, std::string &RMX,
                                     kbool_t Override, kbool_t NewSyntaxOnly, char *EMsg);

// A "nodes" or "ncpus" value read by KJobGetPBSTaskList into JE's "Requested" children
// (one "TaskGroup" per requirement when there are several).
int KCSubmitProcessArgs_ResourceListNodes(kxml_t *JE, const char *Value, kbool_t Override,
                                          kbool_t IsNCPUs, kcsublimits_t *TA, char *EMsg);

// One -L value (tasks=N:lprocs=...): a new "TaskGroup". EMsg is required.
int KCSubmitProcessArgs_TaskList(kxml_t *JE, const char *OptArg, char *SBuffer, int SBufSize,
                                 kcsublimits_t *TA, long *ReqDisk, std::string &RMX,
                                 kbool_t Override, char *EMsg);

// Checks a ":"-separated job-flag list. FAILURE with EMsg naming the bad flag or policy.
int KCCheckJobFlags(const char *FlagsStr, char *EMsg);

// Adds the extension item Attr:Value to RMX (at most KC_RMX_SIZE - 1 characters). An
// unknown name goes to C.PeerFlags when C.AllowUnknownResource, else fails, saying why in
// EMsg (else on standard error in a client).
int KCSubmitAddRMXString(const char *Attr, const char *Value, std::string &RMX,
                         kbool_t Override, char *EMsg = nullptr);

// FALSE for an empty name and for the extension items the new task syntax replaces.
kbool_t __KCSubmitVerifyRMXArg(const char *RMAttr);
