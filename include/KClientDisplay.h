// The command half of the client programs: reply displays (credentials, resource managers,
// scheduler control, configuration, start estimates, available resources, the job queue,
// job reports), the balance command, the submission reply (interactive jobs and waiting for
// completion), the site's extra submission arguments and the submitter's environment. The
// server never calls these. Not reentrant; main thread only.
//
// Output goes to KCOutFile and KCErrFile (null: standard output and standard error). Where
// the program must end, KCExit (KClientScript.h) is filled and FAILURE returned.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kuvo-core.h"

struct kxml_t;
struct ksocket_t;

extern FILE *KCOutFile; // null = stdout
extern FILE *KCErrFile; // null = stderr

// Modes of the balance command (names: KBalCmds).
enum KBalEnum { kbcmNONE = 0, kbcmExecute = 1, kbcmQuery = 2 };
extern const char *KBalCmds[];
extern KBalEnum KBalMode;
extern std::vector<std::string> KBalExecList; // command words to run on the chosen host

// The site's extra submission arguments; "" = "/etc/ksubrc".
extern std::string KCSubmitRCFile;

// -- the balance command

// Option reader of kbal: reads ArgV[*Tok] (from 1); '?' when that word is no "-x" option
// (reading stops), -1 at the end; an option with ":" in ParseLine takes the rest of the word
// or the next word as *OptArg (borrowed from ArgV).
int KBalGetOpt(int *ArgC, char **ArgV, const char *ParseLine, char **OptArg, int *Tok,
               char *EMsg);

// Builds the kbal request (owned by the caller) from ArgV. SUCCESS; FAILURE when the long
// options end the program (KCExit) or the element cannot be made.
int KCBalCreateRequest(char **ArgV, int ArgC, kxml_t **RE);

// The remote shell's argument vector that runs KBalExecList on Host (a login when empty)
// with the -X, -t and -Q choices. Host keys are always checked: -Q only keeps the shell from
// asking anything.
std::vector<std::string> KCBalShellWords(const std::string &Host);

// The kbal reply: the chosen host; query mode prints it; execute mode runs the remote shell
// with an argument vector (the process is replaced; when that fails KCExit status 0).
int KCBal(ksocket_t *S);

// -- reply displays

int KCCredCtl(ksocket_t *S);
void KDisplayCredInfo(const kxml_t *E);
void KDisplayCredLimits(const kxml_t *P);
int KCRMCtl(ksocket_t *S);
int KCSchedCtl(ksocket_t *S, KFormatModeEnum Format);
int KCClusterShowARes(const char *Text);
int KCShowConfig(const char *Text, int Ignored);
int KCShowEstimatedStartTime(const char *Text);

// A time as the displays show it, "YYYY-MM-DD hh:mm:ss" in local time; "-" for 0 or less.
std::string KCShowDate(long T);
// A duration as the displays show it, "[[DD:]hh:]mm:ss".
std::string KCShowDuration(long D);

// The queue display of kshowq from the reply data element DE: per section a heading with its
// count and, unless Summary, one row per job; then the totals and the notes. Verbose adds the
// block and hold reasons. The text is appended to Out. FAILURE for a null DE.

int KCShowQueueText(const kxml_t *DE, bool Summary, bool Verbose, std::string &Out);

// -- submission

// The ksub reply (see the header of KClientDisplay.cpp). An interactive job's command runs
// only from a reply the socket layer verified (SSS), with an argument vector.
int KCSubmit(ksocket_t *S);

// Splits an interactive reply Text into the command (Argv) and the environment entries it
// names (Env, "name=value"). FAILURE with EMsg for more than 127 words.
int KCSubmitParseInteractive(const char *Text, std::vector<std::string> &Argv,
                             std::vector<std::string> &Env, std::string &EMsg);

// New = ArgV (ArgC words) followed by every word of the site file (KCSubmitRCFile); *ArgC
// becomes the new count. No file: SUCCESS with the copy. A file that cannot be read: FAILURE.
int KCSubmitInsertArgs(std::vector<std::string> *New, char **ArgV, int *ArgC);

// Owner, UserId, GroupId, JobId, InitialWorkingDirectory and UMask of the job element JE.
// FAILURE with the reason on KCErrFile (an unreadable working directory: KCExit status 255).
int KCJobLoadDefaultEnv(kxml_t *JE);
int KCJobLoadRequiredEnv(kxml_t *JE);
