// Command pipes: a shell command with a one-way pipe, and a spawned program with its output.
#include "KUPipe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUThread.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KPIPE_SHELL "/bin/sh"
#define KPIPE_DEFAULT_BLOCK_MS 3000 // wait of KUReadPipe2 without a peer time limit

static void __KUPipeSetSC(KStatusCodeEnum *SC, KStatusCodeEnum V)
{
  if (SC != nullptr)
    *SC = V;
}

// -- KUReadPipe

// Starts "/bin/sh -c Command [kuvo ShellArgs...]" with ChildFD (one end of a pipe) as its
// descriptor Target. The child's pid, or -1 with errno set.
static pid_t __StartShell(const char *Command, const char *const *ShellArgs, int ChildFD,
                          int Target)
{
  std::vector<const char *> ArgV = {"sh", "-c", Command};
  if (ShellArgs != nullptr) {
    ArgV.push_back("kuvo"); // $0
    for (const char *const *A = ShellArgs; *A != nullptr; A++)
      ArgV.push_back(*A);
  }
  ArgV.push_back(nullptr);

  char **EnvP = KUEnvCommandVector();
  if (EnvP == nullptr) {
    errno = ENOMEM;
    return -1;
  }

  struct shellchild_t {
    int ChildFD, Target;
    char *const *ArgV, *const *EnvP;
  } C = {ChildFD, Target, const_cast<char *const *>(ArgV.data()), EnvP};
  // Plain system calls only: the child shares the server's memory until the exec
  // (KUForkExec). Every signal comes back to its default and is unblocked first.
  auto Run = [](void *A) -> int {
    const shellchild_t &C = *static_cast<const shellchild_t *>(A);
    struct sigaction SA;
    memset(&SA, 0, sizeof(SA));
    SA.sa_handler = SIG_DFL;
    for (int S = 1; S < NSIG; S++)
      if (S != SIGKILL && S != SIGSTOP)
        sigaction(S, &SA, nullptr);
    sigset_t Empty;
    sigemptyset(&Empty);
    sigprocmask(SIG_SETMASK, &Empty, nullptr);
    if (C.ChildFD != C.Target)
      dup2(C.ChildFD, C.Target);
    else
      fcntl(C.ChildFD, F_SETFD, 0);
    execve(KPIPE_SHELL, C.ArgV, C.EnvP);
    _exit(127);
  };
  pid_t P = KUForkExec(Run, &C);
  int E = errno;
  KUEnvFreeVector(EnvP);
  errno = E;
  return P;
}

static int __Reap(pid_t P)
{
  int Status = 0;
  while (waitpid(P, &Status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return Status;
}

int KUReadPipe(const char *Command, const char *SBuffer, char *OBuffer, int OBufSize,
               KStatusCodeEnum *SC, const char *const *ShellArgs)
{
  KLOG(5, fSOCK, klTRACE2, "%s(%s,%s,OBuffer,%d,SC)\n", "KUReadPipe",
       (Command != nullptr) ? Command : "NULL", (SBuffer != nullptr) ? SBuffer : "NULL",
       OBufSize);
  __KUPipeSetSC(SC, kscNoError);
  if (OBuffer != nullptr && OBufSize > 0)
    OBuffer[0] = '\0';

  if (Command == nullptr) {
    __KUPipeSetSC(SC, kscBadParam);
    return FAILURE;
  }
  if (SBuffer != nullptr && OBuffer != nullptr) {
    KLOGEVENT(KWM_PIPE_BUFFER_FAILED, Command);
    return FAILURE;
  }
  if (OBuffer != nullptr && OBufSize <= 0) {
    __KUPipeSetSC(SC, kscBadParam);
    return FAILURE;
  }

  bool Writing = (SBuffer != nullptr);
  int FD[2];
  pid_t Child = -1;
  if (pipe2(FD, O_CLOEXEC) == 0) {
    Child = Writing ? __StartShell(Command, ShellArgs, FD[0], 0)
                    : __StartShell(Command, ShellArgs, FD[1], 1);
    if (Child < 0) {
      int E = errno;
      close(FD[0]);
      close(FD[1]);
      errno = E;
    }
  }
  if (Child < 0) {
    int E = errno;
    KLOGEVENT(KWM_PIPE_OPEN_FAILED, Command, E, strerror(E));
    __KUPipeSetSC(SC, kscNoEnt);
    return FAILURE;
  }

  int Mine = Writing ? FD[1] : FD[0];
  close(Writing ? FD[0] : FD[1]);

  bool Overflow = false;
  if (Writing) {
    KUWriteAllNoSigPipe(Mine, SBuffer, strlen(SBuffer));
  } else if (OBuffer != nullptr) {
    OBuffer[OBufSize - 1] = '\0';
    int Total = 0;
    while (Total < OBufSize) {
      ssize_t N = read(Mine, OBuffer + Total, (size_t)(OBufSize - Total));
      if (N < 0 && errno == EINTR)
        continue;
      if (N < 0) {
        int E = errno;
        KLOGEVENT(KWM_PIPE_READ_FAILED, Command, E, strerror(E));
        close(Mine);
        __Reap(Child);
        OBuffer[(Total < OBufSize) ? Total : OBufSize - 1] = '\0';
        __KUPipeSetSC(SC, kscSysFailure);
        return FAILURE;
      }
      if (N == 0)
        break;
      Total += (int)N;
    }
    Overflow = (Total >= OBufSize);
    OBuffer[Overflow ? OBufSize - 1 : Total] = '\0';
    KLOG(5, fSOCK, klTRACE2, "pipe(%s) -> '%s'\n", Command, OBuffer);
  }
  close(Mine);

  int Status = __Reap(Child);
  if (Status != 0)
    __KUPipeSetSC(SC, kscRemoteFailure);
  if (Overflow) {
    __KUPipeSetSC(SC, kscNoMemory);
    return FAILURE;
  }
  return SUCCESS;
}

// -- KUReadPipe2

// Loads a spawned command's output file into Out (when both are given), then removes it.
// The message of a failed load goes to Msg (may be null). FailTag is a template argument so
// that the catalogued statement is checked when it is compiled.
template <KMessageEnum FailTag>
static void __TakeOutput(char *&FileName, std::string *Out, char *Msg)
{
  if (FileName == nullptr)
    return;
  if (Out != nullptr) {
    char *Buf = nullptr;
    int Size = 0;
    char LMsg[KMAX_LINE] = "";
    int rc = KUSpawnLoadOutput(FileName, -1, &Buf, &Size, LMsg);
    KLOG(5, fSTRUCT, klTRACE2, "file %s %s loaded (%d bytes)  %s\n", FileName,
         (rc == SUCCESS) ? "successfully" : "unsuccessfully", Size, LMsg);
    if (Msg != nullptr && LMsg[0] != '\0')
      KUStrCpy(Msg, LMsg, KMAX_LINE);
    if (Buf != nullptr)
      Out->assign(Buf, (size_t)Size);
    else
      KLOGEVENT(FailTag, FileName);
    KUFree(&Buf);
  }
  KFURemove(FileName);
  KUFree(&FileName);
}

int KUReadPipe2(const char *Command, const char *SBuffer, std::string *OBuffer,
                std::string *EBuffer, kpsi_t *P, int *RC, char *EMsg, KStatusCodeEnum *SC,
                const char *const *ArgV)
{
  return KUReadPipe2(Command, SBuffer, (SBuffer != nullptr) ? strlen(SBuffer) : 0, OBuffer,
                     EBuffer, P, RC, EMsg, SC, ArgV);
}

int KUReadPipe2(const char *Command, const char *SBuffer, size_t SLen, std::string *OBuffer,
                std::string *EBuffer, kpsi_t *P, int *RC, char *EMsg, KStatusCodeEnum *SC,
                const char *const *ArgV)
{
  const long BlockMS = (P != nullptr && P->TimeoutInUSec != 0) ? (long)(P->TimeoutInUSec / 1000)
                                                                : KPIPE_DEFAULT_BLOCK_MS;
  krm_t *R = (P != nullptr) ? P->R : nullptr;
  int Code = 0;
  const int rc = KUReadPipe2(Command, SBuffer, SLen, OBuffer, EBuffer, BlockMS,
                             (R != nullptr) ? R->Env : nullptr, &Code, EMsg, SC, ArgV);
  if (RC != nullptr)
    *RC = Code;
  if (Code == 4 && R != nullptr)
    bmset(&R->IFlags, krmifRMStartRequired);
  return rc;
}

int KUReadPipe2(const char *Command, const char *SBuffer, size_t SLen, std::string *OBuffer,
                std::string *EBuffer, long BlockMS, const char *Env, int *RC, char *EMsg,
                KStatusCodeEnum *SC, const char *const *ArgV)
{
  // The input is traced by its size only: it may carry a credential (MUNGE) or a secret.
  char InDesc[32];
  if (SBuffer != nullptr)
    snprintf(InDesc, sizeof(InDesc), "<%zu bytes>", SLen);
  KLOG(4, fSTRUCT, klTRACE1, "%s(%s,%s,OBuffer,%s,P,EMsg,SC)\n", "KUReadPipe2",
       (Command != nullptr) ? Command : "", (SBuffer != nullptr) ? InDesc : "NULL",
       (EBuffer != nullptr) ? "EBuffer" : "");

  if (OBuffer != nullptr)
    OBuffer->clear();
  if (EBuffer != nullptr)
    EBuffer->clear();
  if (RC != nullptr)
    *RC = 0;
  __KUPipeSetSC(SC, kscNoError);
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';

  if (Command == nullptr || Command[0] == '\0') {
    KUStrCpy(EMsg, "no command specified", KMAX_LINE);
    __KUPipeSetSC(SC, kscBadParam);
    return FAILURE;
  }

  // Program: the first word; arguments: the rest of the first line.
  std::string Line(Command);
  size_t NL = Line.find('\n');
  if (NL != std::string::npos)
    Line.resize(NL);
  size_t Lead = Line.find_first_not_of(" \t");
  Line.erase(0, (Lead == std::string::npos) ? Line.size() : Lead);
  size_t End = Line.find_first_of(" ?\t");
  std::string Program = Line.substr(0, End);
  std::string ArgText = (End == std::string::npos) ? "" : Line.substr(End + 1);
  if (strchr(Command, '?') != nullptr)
    KUKStrReplaceChar(ArgText, '&', ' ', TRUE);

  kspawnopt_t Opt;
  Opt.ArgV = ArgV;
  if (SBuffer != nullptr)
    Opt.IBufLen = static_cast<long>(SLen); // a buffer's size always fits
  Opt.EnvIsTrusted = TRUE; // the resource manager's configured environment
  char *IFile = nullptr, *OFile = nullptr, *EFile = nullptr;
  int Code = 0;
  int rc = KUSpawnChild(Program.c_str(), nullptr, ArgText.c_str(), nullptr, KSched.UID,
                        KSched.GID, nullptr, Env, nullptr, nullptr,
                        SBuffer, &IFile, (OBuffer != nullptr) ? &OFile : nullptr,
                        (EBuffer != nullptr) ? &EFile : nullptr, nullptr, &Code, 0, BlockMS,
                        nullptr, kxoNONE, FALSE, FALSE, EMsg, &Opt);

  if (IFile != nullptr) {
    KFURemove(IFile);
    KUFree(&IFile);
  }
  __TakeOutput<KWM_STD_OUT_FAILED>(OFile, OBuffer, EMsg);
  __TakeOutput<KWM_STD_ERR_FAILED>(EFile, EBuffer, nullptr);

  if (EMsg[0] != '\0')
    KLOG(2, fSTRUCT, klALERT, "SpawnChild failure '%s'\n", EMsg);
  if (EBuffer != nullptr && !EBuffer->empty())
    KLOG(7, fSTRUCT, klTRACE3, "error output: '%s'\n", *EBuffer);

  if (EBuffer != nullptr) {
    if (EBuffer->empty() && EMsg[0] != '\0')
      EBuffer->assign(EMsg);
    else if (EMsg[0] == '\0' && !EBuffer->empty())
      KUStrCpy(EMsg, EBuffer->substr(0, KMAX_LINE - 1).c_str(), KMAX_LINE);
  }

  if (RC != nullptr)
    *RC = Code;

  if (Code == KSPAWN_SC_TIMEDOUT) {
    __KUPipeSetSC(SC, kscTimeout);
    snprintf(EMsg, KMAX_LINE, "timeout executing '%s' after %.2f seconds", Program.c_str(),
             (double)BlockMS / 1000.0);
    KLOG(5, fSTRUCT, klTRACE2, "failure in %s, timeout executing '%s' after %s seconds",
         "KUReadPipe2", Program, (double)BlockMS / 1000.0);
    return FAILURE;
  }
  if (Code != 0) {
    __KUPipeSetSC(SC, kscRemoteFailure);
    return FAILURE;
  }
  if (rc == FAILURE) {
    __KUPipeSetSC(SC, kscRemoteFailure);
    return FAILURE;
  }
  if (KSched.ChildStdErrCheck == TRUE && EBuffer != nullptr &&
      EBuffer->find("ERROR") != std::string::npos) {
    KLOGEVENT(KWM_ERROR_IN_STDERR, EMsg);
    __KUPipeSetSC(SC, kscRemoteFailure);
    return FAILURE;
  }
  if (OBuffer != nullptr && OBuffer->empty() && EBuffer != nullptr && !EBuffer->empty())
    KLOGEVENT(KWM_NO_STDOUT, *EBuffer);
  return SUCCESS;
}
