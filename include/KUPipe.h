// Running an external command and handing its output back.
//
// KUReadPipe runs an administrator-configured shell command line through /bin/sh -c, with a
// one-way pipe to its standard input or from its standard output, in the command
// environment (KUEnv.h). KUReadPipe2 runs a program through KUSpawnChild in block mode with
// the server's own identity, and returns its output, error output and exit code. Neither
// keeps state; any thread may call them.
#pragma once

#include <cstddef>
#include <string>

#include "kuvo-base.h"

struct kpsi_t;

// Runs Command with SBuffer (may be null) written to its standard input, or its standard
// output read into OBuffer (OBufSize bytes, always terminated); not both. *SC (may be null):
// kscNoError; kscBadParam (no Command), kscNoEnt (no pipe or process), kscSysFailure (read
// error), kscRemoteFailure (the command ended with a non-zero status: the call still
// succeeds), kscNoMemory (the output did not fit: FAILURE, OBuffer holds its first
// OBufSize - 1 bytes). ShellArgs (null-terminated, may be null) are passed to the shell as
// "$1", "$2", ...
// N.B. Command is shell text: it must come from the configuration. Values from users, jobs
// or peers go through ShellArgs, never into Command.
int KUReadPipe(const char *Command, const char *SBuffer, char *OBuffer, int OBufSize,
               KStatusCodeEnum *SC, const char *const *ShellArgs = nullptr);

// Runs Command: its first word (ending at a blank, "?", tab or newline) is the program, the
// rest of its first line the argument words; in URL form (a "?" anywhere) each "&" not
// escaped by a backslash separates arguments. ArgV (null-terminated, may be null) words
// follow as they are. SBuffer (may be null) is its standard input. The wait lasts
// P->TimeoutInUSec (when P and that are set), else 3 seconds; the command runs with the
// environment P->R->Env (administrator-configured). OBuffer and EBuffer (may be null)
// receive its standard output and error; *RC (may be null) its exit code (negative when it
// has none, see KSPAWN_SC_ in KUSpawn.h); EMsg (KMAX_LINE bytes, may be null) the error
// text, which also fills an empty EBuffer (and an empty EMsg takes the start of EBuffer).
// *SC (may be null): kscNoError; kscTimeout (FAILURE: the command still ran when the time
// was up; it is left running and reaped later); kscRemoteFailure (FAILURE: the command could
// not run, ended with a non-zero code (4 also marks P->R krmifRMStartRequired), or, with
// KSched.ChildStdErrCheck, wrote "ERROR" on its standard error); kscBadParam (no Command).
// No temporary file is left behind.
int KUReadPipe2(const char *Command, const char *SBuffer, std::string *OBuffer,
                std::string *EBuffer, kpsi_t *P, int *RC, char *EMsg, KStatusCodeEnum *SC,
                const char *const *ArgV = nullptr);
// As above, with the SLen bytes at SBuffer, NUL bytes included, as the command's standard
// input (binary data reaches it whole); a null SBuffer gives none. The C-string form passes
// its text up to the first NUL.
int KUReadPipe2(const char *Command, const char *SBuffer, size_t SLen, std::string *OBuffer,
                std::string *EBuffer, kpsi_t *P, int *RC, char *EMsg, KStatusCodeEnum *SC,
                const char *const *ArgV = nullptr);
// As above, with the wait (BlockMS milliseconds, as the interface's time-out gives it) and the environment
// (Env, may be null) given instead of an interface, which this form never reads or marks (a
// code of 4 marks nothing): what threads that run several commands at once use.
int KUReadPipe2(const char *Command, const char *SBuffer, size_t SLen, std::string *OBuffer,
                std::string *EBuffer, long BlockMS, const char *Env, int *RC, char *EMsg,
                KStatusCodeEnum *SC, const char *const *ArgV = nullptr);
