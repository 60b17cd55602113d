// Checksums and signatures: the keyed CRC, the HMAC forms, MUNGE and the site's checksum
// command.
#include "KCSum.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KLog.h"
#include "KUSHA.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KCSAlgoType[] = {
  "[NONE]", "DES", "HMAC", "HMAC64", "HMACSHA2", "MD5", "MUNGE", "UNMUNGE",
  "PASSWD", "REMOTE", "X509", nullptr,
};

k64_t K64{};

// The system's own tables of the pseudo-DES mix; every client and server uses this pair.
static const uint32_t __KSecPSDESC1[4] = {0xca954023, 0xdad0acb0, 0xd42e846e, 0x8f8ae179};
static const uint32_t __KSecPSDESC2[4] = {0x0b404272, 0x2cb07098, 0x07d88530, 0x81c5fc35};

#define KCS_DEFAULT_AUTH_TIMEOUT 3       // seconds, MUNGE commands without a setting
#define KCS_REMOTE_TIMEOUT_US 3000000L   // first time limit of the checksum command
#define KCS_MAX_CHILD_OUTPUT (64 * 1024) // bytes of a child's output kept; the rest is read and dropped

static const char *__KSecAlgoName(KChecksumAlgoEnum Algo)
{
  return (Algo >= kcsaNONE && Algo < kcsaLAST) ? KCSAlgoType[Algo] : "?";
}

// -- child process runner
//
// N.B. This private runner moves to the shared pipe helper (KUReadPipe2 / KUSpawnChild) when
// that exists; until then it is the one place here that starts programs.

// Splits a command line into words at blanks, tabs and newlines.
static std::vector<std::string> __KSecSplitCommand(const std::string &Line)
{
  std::vector<std::string> Words;
  size_t P = 0;

  while (P < Line.size()) {
    while (P < Line.size() && strchr(" \t\n", Line[P]) != nullptr)
      P++;
    size_t Start = P;
    while (P < Line.size() && strchr(" \t\n", Line[P]) == nullptr)
      P++;
    if (P > Start)
      Words.push_back(Line.substr(Start, P - Start));
  }
  return Words;
}

// The path of Program: itself when it names a directory, else the first executable regular
// file of that name on PATH. Empty when there is none.
static std::string __KSecFindProgram(const std::string &Program)
{
  struct stat St;

  if (Program.find('/') != std::string::npos)
    return Program;

  const char *Path = getenv("PATH");
  std::string Dirs = (Path != nullptr && Path[0] != '\0') ? Path : "/usr/local/bin:/usr/bin:/bin";
  size_t P = 0;

  while (P <= Dirs.size()) {
    size_t End = Dirs.find(':', P);
    if (End == std::string::npos)
      End = Dirs.size();
    std::string Dir = Dirs.substr(P, End - P);
    std::string Full = (Dir.empty() ? std::string(".") : Dir) + "/" + Program;
    if (stat(Full.c_str(), &St) == 0 && S_ISREG(St.st_mode) && access(Full.c_str(), X_OK) == 0)
      return Full;
    P = End + 1;
  }
  return std::string();
}

static long __KSecNowMS()
{
  struct timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return T.tv_sec * 1000L + T.tv_nsec / 1000000L;
}

static void __KSecCloseFD(int *FD)
{
  if (*FD >= 0) {
    close(*FD);
    *FD = -1;
  }
}

// Reads what is there from *FD into Out (keeping at most KCS_MAX_CHILD_OUTPUT bytes); closes
// the descriptor at end of file or on error.
static void __KSecDrain(int *FD, std::string *Out)
{
  char Buf[4096];

  for (;;) {
    ssize_t N = read(*FD, Buf, sizeof(Buf));
    if (N > 0) {
      size_t Room = KCS_MAX_CHILD_OUTPUT - std::min<size_t>(Out->size(), KCS_MAX_CHILD_OUTPUT);
      Out->append(Buf, std::min<size_t>((size_t)N, Room));
      continue;
    }
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    __KSecCloseFD(FD);
    return;
  }
}

// Runs CmdLine (split into words; no shell) with Input on its standard input and the
// process environment plus ExtraEnv ("NAME=value" entries replacing same-named ones). Waits at
// most TimeLimitMS; a child still running then is killed. Out receives standard output.
// SUCCESS when the child exits with code 0. FAILURE with *SC kscTimeout (time limit) or
// kscRemoteFailure (not found, not started, non-zero exit, killed), EMsg (KMAX_LINE bytes)
// saying why: the child's error output when it wrote any.
static int __KSecRunCommand(const std::string &CmdLine, const char *Input, size_t InputLen,
                            const std::vector<std::string> &ExtraEnv, long TimeLimitMS,
                            std::string *Out, KStatusCodeEnum *SC, char *EMsg)
{
  Out->clear();
  EMsg[0] = '\0';
  *SC = kscRemoteFailure;

  std::vector<std::string> Words = __KSecSplitCommand(CmdLine);
  if (Words.empty()) {
    snprintf(EMsg, KMAX_LINE, "no command given");
    return FAILURE;
  }

  std::string Path = __KSecFindProgram(Words[0]);
  if (Path.empty()) {
    snprintf(EMsg, KMAX_LINE, "cannot locate command '%s'", Words[0].c_str());
    return FAILURE;
  }

  // Everything the child needs is built before the fork: after it only async-signal-safe
  // calls are made.
  std::vector<char *> Argv;
  for (std::string &W : Words)
    Argv.push_back(W.data());
  Argv.push_back(nullptr);

  std::vector<std::string> EnvStore;
  for (char **E = environ; E != nullptr && *E != nullptr; E++) {
    const char *Eq = strchr(*E, '=');
    size_t NameLen = (Eq != nullptr) ? (size_t)(Eq - *E) : strlen(*E);
    bool Replaced = false;
    for (const std::string &X : ExtraEnv)
      if (X.compare(0, NameLen + 1, std::string(*E, NameLen) + "=") == 0)
        Replaced = true;
    if (!Replaced)
      EnvStore.emplace_back(*E);
  }
  for (const std::string &X : ExtraEnv)
    EnvStore.push_back(X);
  std::vector<char *> Envp;
  for (std::string &E : EnvStore)
    Envp.push_back(E.data());
  Envp.push_back(nullptr);

  // Standard input is a socket so that a child that stops reading early gives EPIPE on send
  // (MSG_NOSIGNAL) instead of a SIGPIPE to the server.
  int InSP[2] = {-1, -1};
  int OutP[2] = {-1, -1};
  int ErrP[2] = {-1, -1};

  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, InSP) != 0 ||
      pipe2(OutP, O_CLOEXEC) != 0 || pipe2(ErrP, O_CLOEXEC) != 0) {
    snprintf(EMsg, KMAX_LINE, "cannot create pipes for '%s': %s", Words[0].c_str(),
             strerror(errno));
    for (int *FD : {&InSP[0], &InSP[1], &OutP[0], &OutP[1], &ErrP[0], &ErrP[1]})
      __KSecCloseFD(FD);
    return FAILURE;
  }

  pid_t Pid = fork();

  if (Pid == 0) {
    sigset_t None;
    sigemptyset(&None);
    sigprocmask(SIG_SETMASK, &None, nullptr);
    struct sigaction SA;
    memset(&SA, 0, sizeof(SA));
    SA.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &SA, nullptr);

    // Lift the child's ends above 2 first so that no dup2 below overwrites another.
    int In = fcntl(InSP[1], F_DUPFD_CLOEXEC, 3);
    int O = fcntl(OutP[1], F_DUPFD_CLOEXEC, 3);
    int E = fcntl(ErrP[1], F_DUPFD_CLOEXEC, 3);
    if (In < 0 || O < 0 || E < 0 || dup2(In, 0) < 0 || dup2(O, 1) < 0 || dup2(E, 2) < 0)
      _exit(127);
    execve(Path.c_str(), Argv.data(), Envp.data());
    _exit(127);
  }

  __KSecCloseFD(&InSP[1]);
  __KSecCloseFD(&OutP[1]);
  __KSecCloseFD(&ErrP[1]);

  if (Pid < 0) {
    snprintf(EMsg, KMAX_LINE, "cannot start '%s': %s", Words[0].c_str(), strerror(errno));
    __KSecCloseFD(&InSP[0]);
    __KSecCloseFD(&OutP[0]);
    __KSecCloseFD(&ErrP[0]);
    return FAILURE;
  }

  int InFD = InSP[0];
  int OutFD = OutP[0];
  int ErrFD = ErrP[0];
  for (int FD : {InFD, OutFD, ErrFD})
    fcntl(FD, F_SETFL, fcntl(FD, F_GETFL) | O_NONBLOCK);

  std::string Err;
  size_t Sent = 0;
  long Deadline = __KSecNowMS() + TimeLimitMS;
  int Status = 0;
  bool Reaped = false;
  bool StatusLost = false;
  bool TimedOut = false;

  if (InputLen == 0)
    __KSecCloseFD(&InFD);

  while (!Reaped || OutFD >= 0 || ErrFD >= 0) {
    long Left = Deadline - __KSecNowMS();
    if (Left <= 0) {
      TimedOut = true;
      break;
    }

    if (!Reaped) {
      pid_t W = waitpid(Pid, &Status, WNOHANG);
      if (W == Pid) {
        Reaped = true;
      } else if (W < 0 && errno == ECHILD) {
        // Someone else reaped it: the exit status is lost, so the run cannot count as good.
        Reaped = true;
        StatusLost = true;
      }
    }

    struct pollfd PFD[3];
    int NFD = 0;
    if (InFD >= 0)
      PFD[NFD++] = {InFD, POLLOUT, 0};
    if (OutFD >= 0)
      PFD[NFD++] = {OutFD, POLLIN, 0};
    if (ErrFD >= 0)
      PFD[NFD++] = {ErrFD, POLLIN, 0};

    if (NFD == 0) {
      // Only the exit is awaited: look again in 10 ms steps.
      poll(nullptr, 0, (int)std::min<long>(Left, 10));
      continue;
    }

    // Short waits while the child has not been reaped, so its exit is noticed even when a
    // grandchild keeps the pipes open.
    int R = poll(PFD, NFD, (int)std::min<long>(Left, Reaped ? Left : 10));
    if (R < 0 && errno != EINTR)
      break;

    if (InFD >= 0) {
      ssize_t N = send(InFD, Input + Sent, InputLen - Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (N > 0)
        Sent += (size_t)N;
      if ((N < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
          Sent >= InputLen)
        __KSecCloseFD(&InFD);
    }
    if (OutFD >= 0)
      __KSecDrain(&OutFD, Out);
    if (ErrFD >= 0)
      __KSecDrain(&ErrFD, &Err);
  }

  __KSecCloseFD(&InFD);
  __KSecCloseFD(&OutFD);
  __KSecCloseFD(&ErrFD);

  if (!Reaped) {
    if (TimedOut)
      kill(Pid, SIGKILL);
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR)
      ;
  }

  if (TimedOut) {
    *SC = kscTimeout;
    snprintf(EMsg, KMAX_LINE, "timeout executing '%s' after %.2f seconds", Words[0].c_str(),
             TimeLimitMS / 1000.0);
    return FAILURE;
  }

  if (StatusLost) {
    snprintf(EMsg, KMAX_LINE, "exit status of '%s' lost", Words[0].c_str());
    return FAILURE;
  }

  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
    if (!Err.empty())
      KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
    *SC = kscNoError;
    return SUCCESS;
  }

  if (!Err.empty())
    KUStrCpy(EMsg, Err.c_str(), KMAX_LINE);
  else if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127)
    snprintf(EMsg, KMAX_LINE, "cannot execute '%s'", Words[0].c_str());
  else if (WIFEXITED(Status))
    snprintf(EMsg, KMAX_LINE, "'%s' exited with code %d", Words[0].c_str(), WEXITSTATUS(Status));
  else
    snprintf(EMsg, KMAX_LINE, "'%s' killed by signal %d", Words[0].c_str(),
             WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  return FAILURE;
}

// The environment every child of this unit gets on top of the server's own.
static std::vector<std::string> __KSecChildEnv(bool WithAlgo)
{
  std::vector<std::string> Env;

  if (KSched.VarDir[0] != '\0')
    Env.push_back(std::string("KUVOHOMEDIR=") + KSched.VarDir);
  if (WithAlgo && KSched.CfgCSAlgo != kcsaHMAC64)
    Env.push_back(std::string("KUVOCSALGO=") + __KSecAlgoName(KSched.CfgCSAlgo));
  return Env;
}

// -- keyed CRC

unsigned short KSecCRC16(const unsigned char *Data, size_t Len)
{
  unsigned int CRC = 0;

  for (size_t i = 0; i < Len; i++) {
    CRC ^= (unsigned int)Data[i] << 8;
    for (int b = 0; b < 8; b++)
      CRC = (CRC & 0x8000) ? ((CRC << 1) ^ 0x1021) : (CRC << 1);
    CRC &= 0xffff;
  }
  return (unsigned short)CRC;
}

void __KSecPSDES(uint32_t *LWord, uint32_t *IRWord, const uint32_t *C1, const uint32_t *C2)
{
  if (C1 == nullptr)
    C1 = __KSecPSDESC1;
  if (C2 == nullptr)
    C2 = __KSecPSDESC2;

  for (int i = 0; i < 4; i++) {
    uint32_t Swap = *IRWord;
    uint32_t IA = Swap ^ C1[i];
    uint32_t Lo = IA & 0xffff;
    uint32_t Hi = IA >> 16;
    uint32_t IB = Lo * Lo + ~(Hi * Hi);
    IA = (IB >> 16) | ((IB & 0xffff) << 16);
    *IRWord = *LWord ^ ((IA ^ C2[i]) + Lo * Hi);
    *LWord = Swap;
  }
}

static int __KSecDESChecksum(const char *Data, size_t Len, const char *Key, char *Checksum)
{
  // Decimal, octal (leading 0) or hexadecimal (leading 0x); only the low 32 bits count.
  uint32_t KeyWord = (uint32_t)strtoull(Key, nullptr, 0);

  if (KeyWord == 0) {
    KLOG(1, fSTRUCT, klALERT,
         "invalid keystring specified for DES authentication - string must be hex, octal, or "
         "decimal value\n");
    return FAILURE;
  }

  uint32_t LWord = KSecCRC16((const unsigned char *)Data, Len);
  uint32_t IRWord = KeyWord;

  __KSecPSDES(&LWord, &IRWord);
  snprintf(Checksum, KCS_CHECKSUM_SIZE, "%08x%08x", LWord, IRWord);
  return SUCCESS;
}

// -- MUNGE

// The decoder's command for the encoder's command: cut at the last "munge" (any case), so a
// configured encoder path names the decoder of the same directory.
static std::string __KSecUnMungeCommand(const std::string &Cmd)
{
  std::string Lower = Cmd;
  for (char &C : Lower)
    C = (char)tolower((unsigned char)C);

  size_t At = Lower.rfind("munge");
  if (At == std::string::npos) {
    size_t Slash = Cmd.rfind('/');
    At = (Slash == std::string::npos) ? 0 : Slash + 1;
  }
  return Cmd.substr(0, At) + "unmunge -k STATUS,UID,GID";
}

// Runs the MUNGE encoder (or the decoder) with Data on its standard input when SendData is
// true, otherwise with none.
static int __KSecMunge(bool Decode, const char *Data, bool SendData, char *Checksum)
{
  std::string Cmd = KSched.AuthCmd.empty() ? std::string("munge") : KSched.AuthCmd;

  if (Decode) {
    Cmd = __KSecUnMungeCommand(Cmd);
    // The credential is a secret: only its presence is logged.
    KLOG(5, fSTRUCT, klTRACE2, "pre-unmunge buffer: (%s)\n", "*****");
  }
  if (!KSched.AuthCmdOptions.empty())
    Cmd += " " + KSched.AuthCmdOptions;

  // A command cut to fit would run something else: refuse it instead.
  if (Cmd.size() >= KMAX_LINE) {
    KLOG(5, fSTRUCT, klTRACE2, "MUNGE Failure: %s\n", "command line too long");
    return FAILURE;
  }

  long Timeout = (KSched.AuthTimeout > 0) ? KSched.AuthTimeout : KCS_DEFAULT_AUTH_TIMEOUT;
  std::string Out;
  KStatusCodeEnum SC;
  char EMsg[KMAX_LINE];

  size_t InLen = SendData ? strlen(Data) : 0;
  if (__KSecRunCommand(Cmd, Data, InLen, __KSecChildEnv(false), Timeout * 1000L, &Out, &SC,
                       EMsg) == FAILURE) {
    KLOG(5, fSTRUCT, klTRACE2, "MUNGE Failure: %s\n", EMsg);
    return FAILURE;
  }

  KUStrCpy(Checksum, Out.c_str(), KCS_CHECKSUM_SIZE);
  KLOG(5, fSTRUCT, klTRACE2, "MUNGE Results: (%s)\n", Decode ? Checksum : "*****");
  return SUCCESS;
}

int KSecMungeEncode(const char *Payload, char *Credential)
{
  if (Credential != nullptr)
    Credential[0] = '\0';
  if (Payload == nullptr || Credential == nullptr)
    return FAILURE;
  if (__KSecMunge(false, Payload, true, Credential) == FAILURE || Credential[0] == '\0')
    return FAILURE;
  return SUCCESS;
}

// -- site checksum command

// Runs the checksum command up to MaxAttempts times (see KAuthCallForChecksum).
static int __KSecRemoteChecksum(const char *Input, size_t InputLen, long ArgLen, char *Checksum,
                                int MaxAttempts)
{
  std::string Cmd = KSched.AuthCmd.empty() ? std::string("kauth") : KSched.AuthCmd;
  Cmd += " " + std::to_string(ArgLen);

  std::vector<std::string> Env = __KSecChildEnv(true);
  long LimitUS = KCS_REMOTE_TIMEOUT_US;
  int RC = FAILURE;

  for (int Attempt = 0; Attempt < MaxAttempts; Attempt++) {
    std::string Out;
    KStatusCodeEnum SC;
    char EMsg[KMAX_LINE];

    RC = __KSecRunCommand(Cmd, Input, InputLen, Env, LimitUS / 1000L, &Out, &SC, EMsg);
    if (RC == SUCCESS) {
      if (!Out.empty())
        KUStrCpy(Checksum, Out.c_str(), KCS_CHECKSUM_SIZE);
      break;
    }

    KLOG(5, fSTRUCT, klTRACE2, "checksum command failed: %s\n", EMsg);
    if (SC != kscRemoteFailure)
      break;
    LimitUS *= 2;
  }
  return RC;
}

// -- public interface

void K64Reset()
{
  K64 = k64_t{};
}

int K64Init(k64_t *K)
{
  if (K == nullptr)
    return FAILURE;

  K->Is64 = FALSE;
  K->INTBC = 32;
  K->INTLBC = 5;
  K->MIntSize = 4;
  K->IntShift = 2;

  KLOG(5, fSTRUCT, klTRACE2, "64Bit enabled: %s  UINT4[%d]  UINT8[%d]\n", KBool[K->Is64], 4, 8);
  return SUCCESS;
}

kbool_t KCSAlgoIsClientAuth(KChecksumAlgoEnum Algo)
{
  switch (Algo) {
  case kcsaHMAC64:
  case kcsaHMACSHA2:
  case kcsaMunge:
  case kcsaUnMunge:
    return TRUE;
  default:
    return FALSE;
  }
}

// The computation shared by both entry points, over Len bytes of Data (no NUL inside).
static int __KSecChecksum(const char *Data, size_t Len, char *Checksum, char *Digest,
                          KChecksumAlgoEnum Algo, const char *Key)
{
  switch (Algo) {
  case kcsaHMAC:
    return KSecHMACGetDigest((const unsigned char *)Key, (int)strlen(Key),
                             (const unsigned char *)Data, (int)Len, Checksum, KSHA1_DIGEST_SIZE,
                             nullptr, FALSE, FALSE);

  case kcsaHMAC64:
    return KSecHMACGetDigest((const unsigned char *)Key, (int)strlen(Key),
                             (const unsigned char *)Data, (int)Len, Checksum, KSHA1_DIGEST_SIZE,
                             Digest, TRUE, TRUE);

  case kcsaHMACSHA2:
    KSecHMACSHA2GetDigest((const unsigned char *)Key, (int)strlen(Key), Data, Checksum, Digest);
    return SUCCESS;

  case kcsaMD5:
    // No value: the challenge exchange that names this algorithm compares empty texts.
    return SUCCESS;

  default:
    return __KSecDESChecksum(Data, Len, Key, Checksum);
  }
}

int KSecGetChecksum(const char *Buf, int BufSize, char *Checksum, char *Digest,
                    KChecksumAlgoEnum Algo, const char *CSKeyString)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(Buf,%d,Checksum,Digest,%s,CSKey)\n", __func__, BufSize,
       __KSecAlgoName(Algo));

  if (Checksum != nullptr)
    Checksum[0] = '\0';
  if (Digest != nullptr)
    Digest[0] = '\0';

  if (Checksum == nullptr || Buf == nullptr || CSKeyString == nullptr)
    return FAILURE;

  switch (Algo) {
  case kcsaMunge:
  case kcsaUnMunge:
    return __KSecMunge(Algo == kcsaUnMunge, Buf, Algo == kcsaUnMunge, Checksum);

  case kcsaRemote:
    return KAuthCallForChecksum(Buf, BufSize, Checksum);

  default:
    return __KSecChecksum(Buf, strlen(Buf), Checksum, Digest, Algo, CSKeyString);
  }
}

int KSecGetChecksum2(const char *Buf1, int BufSize1, const char *Buf2, int BufSize2,
                     char *Checksum, char *Digest, KChecksumAlgoEnum Algo,
                     const char *CSKeyString)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(Buf1,%d,Buf2,%d,Checksum,%s,CSKey)\n", __func__, BufSize1,
       BufSize2, __KSecAlgoName(Algo));

  if (Checksum != nullptr)
    Checksum[0] = '\0';
  if (Digest != nullptr)
    Digest[0] = '\0';

  if (Buf1 == nullptr || Buf2 == nullptr || Checksum == nullptr || BufSize1 < 0 ||
      BufSize2 < 0)
    return FAILURE;

  if (Algo == kcsaMunge || Algo == kcsaUnMunge) {
    KLOG(1, fSTRUCT, klALERT, "MUNGE should never execute this code\n");
    return FAILURE;
  }

  if (CSKeyString == nullptr)
    return FAILURE;

  // Each part ends at its size or at its first NUL, whichever comes first.
  std::string Joined(Buf1, strnlen(Buf1, (size_t)BufSize1));
  Joined.append(Buf2, strnlen(Buf2, (size_t)BufSize2));

  if (Algo == kcsaRemote)
    return __KSecRemoteChecksum(Joined.data(), Joined.size(), (long)Joined.size(), Checksum, 1);

  return __KSecChecksum(Joined.data(), Joined.size(), Checksum, Digest, Algo, CSKeyString);
}

int KAuthCallForChecksum(const char *Buf, int BufSize, char *Checksum)
{
  if (Checksum == nullptr)
    return FAILURE;
  Checksum[0] = '\0';
  if (Buf == nullptr || BufSize < 0)
    return FAILURE;

  return __KSecRemoteChecksum(Buf, strnlen(Buf, (size_t)BufSize), BufSize, Checksum, 2);
}
