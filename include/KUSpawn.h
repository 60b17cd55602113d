// Running an external program as a child process with a chosen identity, and its clean-up.
//
// KUSpawnChild never changes the server's own process state: the child's group list, group
// and user ids, working directory and umask are set in the child after the fork, and its
// environment is built as a list handed to execve. Only the temporary input, output and
// error files are made by the server, in KSched.SpoolDir, and given to the child's identity.
// The program runs from an argument vector, never through a shell line built from values.
//
// Any thread may spawn. The wait polls in 10-millisecond steps and never advances the
// scheduler clock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kuvo-base.h"

#define KSPAWN_MAXARGS 255      // words of an argument vector, the program included
#define KSPAWN_SC_TIMEDOUT (-11) // *SC: the block time ran out; the child still runs
#define KSPAWN_SC_KILLED (-9)    // *SC: the time limit ran out; the child's process group was killed
#define KSPAWN_SC_LOST (-1)      // *SC: the child could not be waited for

// Options of KUSpawnChild beyond its classic arguments.
struct kspawnopt_t {
  const char *const *ArgV = nullptr; // words appended after those of Args, exactly as given; null-terminated
  kbool_t EnvIsTrusted = FALSE;      // TRUE: Env comes from the administrator's configuration (see below)
  kbool_t CallerReaps = FALSE;       // no-wait mode: the child is not listed for reaping; the caller waits for it
  // Descriptors (e.g. pipe write ends) the child's standard output and error go to when OBuf
  // and EBuf are null; -1: not captured. The caller keeps and closes them.
  int OutFD = -1, ErrFD = -1;
  long IBufLen = -1; // bytes of IBuf written as the child's input, NUL bytes included; -1: up to its first NUL
};

// Runs SExec (a name located in KSched.PathList, or a path; it must be executable).
//  Name      short name for messages and temporary files (text after its last "/"); null:
//            "N/A" in messages, "kuvo" in file names; characters unsafe in a file name are
//            replaced by "_" in the file names.
//  Args      argument words, split at blanks, tabs and newlines, quotes respected.
//  Prefix    interpreter (e.g. "/bin/sh", located like SExec): runs `Prefix -c '<SExec> "$@"'
//            <Name> <words...>`, so the words reach SExec as its arguments, never as shell text.
//  UID, GID  the child's user and group ids (-1: the server's). When either differs from the
//            server's, the child's supplementary groups become the user's groups (the group
//            alone with kschedfDoNotApplySecondaryGroupToChild, or when they cannot be read);
//            with UID -1 the groups of the first primary administrator.
//  CWD       the child's working directory, $NAME expanded from the child's environment; null
//            or "[NONE]": the server's.
//  Env       extra NAME=value entries separated by 0x1E, appended after HOME, LOGNAME, SHELL
//            and KUVOHOMEDIR of the child's user. A PATH (KSched.ServerPath, else
//            "/bin:/usr/bin:/usr/local/bin") is added when Env holds no "PATH=" and
//            IgnoreDefaultEnv is not TRUE. When the child keeps the server's user id and
//            Opt->EnvIsTrusted is not TRUE, LD_*, BASH_ENV, ENV and IFS entries are dropped.
//  EnvPipe   optional pipe (read end first): the child keeps the read end and gets only the
//            SLURM_CONF entry (if any) as its environment; the whole list is written to the
//            pipe, each entry ending in a NUL byte. N.B. the call closes both ends.
//  Limits    option text; its "umask=" (any case) decimal number is the child's umask.
//  IBuf      data for the child's standard input (a temporary file, mode 0400): the text up
//            to its first NUL, or Opt->IBufLen bytes when that is 0 or more; null: the
//            server's standard input.
//  OBuf/EBuf null: standard output/error not captured. Otherwise captured in temporary files
//            (mode 0600, owned by the child's identity); on return *OBuf/*EBuf hold the
//            captured text (time-limit mode) or the file's name (block and no-wait modes).
//  IFileName gets the input file's name (block and no-wait modes).
//  PID, SC   the child's pid; the exit status (0-255; 128 + n when killed by signal n), or
//            a KSPAWN_SC_ marker. Both may be null.
//  Modes: BlockTime > 0 waits that many milliseconds: SUCCESS when the child finished (the
//    input file is removed) and also when the time ran out (*SC KSPAWN_SC_TIMEDOUT, EMsg
//    "timed out receiving response", the child listed for reaping). Otherwise TimeLimit > 0
//    waits that long: on time-out the child's process group is killed and listed for reaping,
//    *SC KSPAWN_SC_KILLED, FAILURE; when it finished the output is loaded and every
//    temporary file removed. Neither: returns at once, the child listed for reaping.
//  O, OType  a trigger (kxoTrig) whose ExitCode and State record the outcome in block mode.
//  CheckEnv  TRUE: SExec, Args, Prefix and CWD must hold only KSched.TrustedCharListX
//            characters.
//  EMsg      KMAX_LINE bytes (may be null), emptied first.
// FAILURE, with EMsg, for a missing or unlocatable program, untrusted characters, more than
// KSPAWN_MAXARGS words, a temporary file that cannot be made, a failed fork, a child that
// could not take its identity, directory or program (it never runs), a lost child. Strings
// returned through OBuf, EBuf and IFileName are the caller's (KUFree), as are the files they
// name; load files with KUSpawnLoadOutput.
int KUSpawnChild(const char *SExec, const char *Name, const char *Args, const char *Prefix,
                 int UID, int GID, const char *CWD, const char *Env, int *EnvPipe,
                 const char *Limits, const char *IBuf, char **IFileName, char **OBuf,
                 char **EBuf, int *PID, int *SC, long TimeLimit, long BlockTime, void *O,
                 KXMLOTypeEnum OType, kbool_t CheckEnv, kbool_t IgnoreDefaultEnv, char *EMsg,
                 const kspawnopt_t *Opt = nullptr);

// The environment, entry by entry in order, that KUSpawnChild gives a child of UID for Env,
// IgnoreDefaultEnv and Opt (without an environment pipe): what a program that takes the
// children of several calls in one run needs to hand each its own.
std::vector<std::string> KUSpawnChildEnv(int UID, const char *Env, kbool_t IgnoreDefaultEnv,
                                         const kspawnopt_t *Opt = nullptr);

// Closes each descriptor that is 0 or more and removes each named file (null or empty names
// are skipped). Always 0.
int KUChildCleanUp(int IFD, int OFD, int EFD, const char *IFName, const char *OFName,
                   const char *EFName);

// Loads a child's output file: opened without following a symbolic link, it must be a
// regular file owned by OwnerUID (-1: the server's effective user). On SUCCESS *Buf is a new
// NUL-terminated buffer (the caller's, KUFree) and *Size (may be null) its length. FAILURE,
// *Buf null and EMsg (may be null) saying why, otherwise.
int KUSpawnLoadOutput(const char *FileName, int OwnerUID, char **Buf, int *Size, char *EMsg);

// Test switch: TRUE makes the waits of KUSpawnChild poll every 10 ms as they do where the
// kernel offers no process descriptors; FALSE (the default) wakes them as the child ends.
void KUSpawnSetPolledWait(kbool_t On);

// Writes all Len bytes of Buf to FD, retrying after interruptions. A reader that went away
// gives FAILURE (EPIPE) without raising SIGPIPE in the process. SUCCESS when all was written.
int KUWriteAllNoSigPipe(int FD, const char *Buf, size_t Len);
