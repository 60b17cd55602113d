// The server's command line and its information texts (see include/KSysArgs.h).
#include "KSysArgs.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedState.h"
#include "KSysLogStart.h"
#include "KUGetOpt.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Build properties, given by the build; the fall-backs keep the output formats.
#ifndef KUVO_VERSION
#define KUVO_VERSION "0.0.0"
#endif
#ifndef KUVO_CHANGESET
#define KUVO_CHANGESET "NA"
#endif
#ifndef KUVO_BUILD_DIR
#define KUVO_BUILD_DIR "NA"
#endif
#ifndef KUVO_BUILD_HOST
#define KUVO_BUILD_HOST "NA"
#endif
#ifndef KUVO_COMPILER_FLAGS
#define KUVO_COMPILER_FLAGS "NA"
#endif

static const char *const __KSysProductName = "Kuvo Workload Manager";
static const char *const __KSysServerName = "kuvo";
static const char *const __KSysDefaultHome = "/opt/kuvo";
static const int __KSysDefaultPort = 42559;
static const char *const __KSysCopyright =
  "Copyright (C) The Kuvo Authors.  All rights reserved.\n";

// Option sets of the two passes. The pre-load set leaves out "?", so that a "-?" it does
// not act on stays for the post-load pass, which shows the usage text for it.
static const char *const __KSysPreLoadOpts = "bc:dehH:sv-:";
static const char *const __KSysPostLoadOpts = "a:bB:dD:ehH:i:l:L:m:n:N:p:P:R:sS:v?-:";

#define KSYS_MAXKEY 64 // characters of a key read by --keyfile

// -- small readers

// The integer of Text in any C base (0x.., 0.., decimal), the whole text. FAILURE for an
// empty text, trailing characters or a value outside long.
static int __KSysReadLong(const char *Text, long *Value)
{
  if (Text == nullptr || Text[0] == '\0')
    return FAILURE;
  char *End = nullptr;
  errno = 0;
  long V = strtol(Text, &End, 0);
  if (errno != 0 || End == Text || *End != '\0')
    return FAILURE;
  *Value = V;
  return SUCCESS;
}

// The decimal integer of Text, the whole text. FAILURE otherwise.
static int __KSysReadDecimal(const char *Text, int *Value)
{
  if (Text == nullptr || Text[0] == '\0')
    return FAILURE;
  const char *End = Text + strlen(Text);
  int V = 0;
  auto R = std::from_chars(Text, End, V);
  if (R.ec != std::errc() || R.ptr != End)
    return FAILURE;
  *Value = V;
  return SUCCESS;
}

static void __KSysMissingArg(char Flag)
{
  fprintf(stderr, "WARNING:  expected arg not supplied for '-%c' -- ignoring.\n", Flag);
}

// -- pre-load options

// Reads the first word of the key file Path into KSched.DefaultCSKey. The file must be
// owned by root or the server's user and be writable by nobody else, since it holds the
// secret every client request is checked with. Prints the error and gives FAILURE otherwise.
// N.B. the key is never logged or shown.
static int __KSysLoadKeyFile(const char *Path)
{
  // Through the checked opener: a link, a non-file or a file another user may have written
  // is refused on the descriptor that is read.
  char Why[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int FD = KFUOpenStateFile(Path, O_RDONLY, KFU_STATE_ROOT_OK, nullptr, Why, &SC);
  if (FD < 0 && SC == kscNoAuth) {
    fprintf(stderr,
            "ERROR:    keyfile '%s' must be a file owned by root or the server user and not "
            "writable by others (%s)\n",
            Path, Why);
    return FAILURE;
  }
  if (FD < 0) {
    int E = errno;
    fprintf(stderr, "ERROR:    cannot open keyfile '%s' errno: %d, (%s)\n", Path, E, strerror(E));
    return FAILURE;
  }

  char Buf[1024];
  ssize_t N;
  do
    N = read(FD, Buf, sizeof(Buf) - 1);
  while (N < 0 && errno == EINTR);
  close(FD);
  if (N < 0)
    N = 0;
  Buf[N] = '\0';

  const char *P = Buf;
  while (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r')
    P++;
  int Len = 0;
  while (P[Len] != '\0' && P[Len] != ' ' && P[Len] != '\t' && P[Len] != '\n' &&
         P[Len] != '\r' && Len < KSYS_MAXKEY)
    Len++;

  memcpy(KSched.DefaultCSKey, P, static_cast<std::size_t>(Len));
  KSched.DefaultCSKey[Len] = '\0';
  explicit_bzero(Buf, sizeof(Buf));
  return SUCCESS;
}

static void __KSysSetConfigFile(const char *File)
{
  KUStrCpy(KSched.ConfigFile, File, sizeof(KSched.ConfigFile));
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, "ConfigFile", KSched.ConfigFile);
}

// A long option of the pre-load pass ("name" or "name=value").
static KSysArgsResultEnum __KSysLongOption(const char *Command, const char *Arg)
{
  const char *Eq = strchr(Arg, '=');
  std::string Name = (Eq != nullptr) ? std::string(Arg, Eq - Arg) : std::string(Arg);
  const char *Value = (Eq != nullptr) ? Eq + 1 : "";

  if (Name == "about") {
    KSysShowAbout();
    return ksarExitSuccess;
  }
  if (Name == "eventdictionary") {
    if (KLogDumpEventDictionary(stdout) == FAILURE) {
      fprintf(stderr, "ERROR:  cannot write the event dictionary to standard output\n");
      return ksarExitFailure;
    }
    return ksarExitSuccess;
  }
  if (Name == "help") {
    KSysShowUsage(Command);
    return ksarExitSuccess;
  }
  if (Name == "version") {
    KSysShowVersion();
    return ksarExitSuccess;
  }
  if (Name == "configfile") {
    if (Value[0] != '\0')
      __KSysSetConfigFile(Value);
    return ksarContinue;
  }
  if (Name == "keyfile") {
    if (Value[0] == '\0') {
      KSysShowUsage(Command);
      return ksarExitFailure;
    }
    return (__KSysLoadKeyFile(Value) == SUCCESS) ? ksarContinue : ksarExitFailure;
  }
  if (Name == "loglevel") {
    int Level;
    if (__KSysReadDecimal(Value, &Level) == SUCCESS)
      klog.Threshold.store(Level);
    return ksarContinue;
  }
  if (Name == "host") {
    if (Value[0] != '\0')
      KUStrCpy(KSched.ServerHost, Value, sizeof(KSched.ServerHost));
    return ksarContinue;
  }
  if (Name == "port") {
    long Port;
    // A port past 16 bits is ignored like any other bad value, never cut into another port.
    if (__KSysReadLong(Value, &Port) == SUCCESS && Port >= 0 && Port <= 65535)
      KSched.ServerPort = static_cast<int>(Port);
    return ksarContinue;
  }
  return ksarContinue; // other long options are not this server's
}

static KSysArgsResultEnum __KSysPreLoadOption(const char *Command, int Flag, const char *Arg)
{
  switch (Flag) {
  case 'b':
    KSched.ForceBG = TRUE;
    break;
  case 'c':
    if (Arg[0] == '\0') {
      fprintf(stderr, "ERROR:  invalid configfile specified\n");
      return ksarExitFailure;
    }
    __KSysSetConfigFile(Arg);
    break;
  case 'd':
    KSched.DebugMode = TRUE;
    break;
  case 'e':
    KSched.StrictConfigCheck = TRUE;
    break;
  case 'h':
    KSysShowUsage(Command);
    return ksarExitSuccess;
  case 's':
    KSched.UseCPRestartState = TRUE;
    break;
  case 'v':
    printf("%s version %s\n", __KSysProductName, KUVO_VERSION);
    return ksarExitSuccess;
  case '-':
    return __KSysLongOption(Command, Arg);
  default:
    break; // -H and its argument, and options for the post-load pass
  }
  return ksarContinue;
}

// -- post-load options

// -a: the node allocation policy of the global partition and of partition 1. The names come
// with job placement; several stand for another policy, which is stored instead.
static void __KSysSetAllocPolicy(const char *Arg)
{
  int Policy = KUGetIndexCI(Arg, KNAllocPolicy, FALSE, knalNONE);
  if (Policy == knalNONE) {
    fprintf(stderr, "WARNING:  invalid node access policy '%s' specified - setting ignored\n", Arg);
    return;
  }
  switch (Policy) {
  case knalProcessorLoad:
    Policy = knalCPULoad;
    break;
  case knalNodeSpeed:
    Policy = knalFastest;
    break;
  case knalInReportedOrder:
    Policy = knalFirstAvailable;
    break;
  case knalInReverseReportedOrder:
    Policy = knalLastAvailable;
    break;
  case knalCustomPriority:
    Policy = knalMachinePrio;
    break;
  case knalProcessorSpeedBalance:
    Policy = knalMaxBalance;
    break;
  case knalMinimumConfiguredResources:
    Policy = knalMinResource;
    break;
  default:
    break;
  }
  KPar[0].NAllocPolicy = static_cast<KNodeAllocPolicyEnum>(Policy);
  KPar[1].NAllocPolicy = static_cast<KNodeAllocPolicyEnum>(Policy);
}

// -l: the log file, reopened in the log directory unless the name is absolute.
static void __KSysSetLogFile(const char *Arg)
{
  char Name[KMAX_LINE];
  if (KSysExpandHomePath(Arg, Name, sizeof(Name)) == FAILURE) {
    fprintf(stderr, "WARNING:  cannot expand log file '%s' -- ignoring.\n", Arg);
    return;
  }

  KUStrCpy(KSched.LogFile, Name, sizeof(KSched.LogFile));

  char Path[KMAX_LINE];
  if (Name[0] == '/' || KSched.LogDir[0] == '\0') {
    KUStrCpy(Path, Name, sizeof(Path));
  } else {
    KUStrCpy(Path, KSched.LogDir, sizeof(Path));
    if (Path[strlen(Path) - 1] != '/')
      KUStrCat(Path, "/", sizeof(Path));
    KUStrCat(Path, Name, sizeof(Path));
  }
  KLogInitialize(Path, -1, KSched.Iteration);
}

// -R: a restart after the duration, keeping the scheduler state with "savestate".
static void __KSysSetRecycle(const char *Arg)
{
  if (strstr(Arg, "savestate") != nullptr)
    KUStrCpy(KSched.RecycleArgs, "savestate", sizeof(KSched.RecycleArgs));

  char Copy[KMAX_LINE];
  KUStrCpy(Copy, Arg, sizeof(Copy));
  char *Ptr = nullptr;
  const char *First = KUStrTok(Copy, ", \t\n", &Ptr);
  if (First == nullptr)
    return;
  long Duration = KUTimeFromString(First);
  if (Duration >= 1)
    KSched.RestartTime = KSched.Time + Duration;
}

// -S: stop at start, or after the iteration given. An iteration of 0 is a valid iteration.
static void __KSysSetStop(const char *Arg)
{
  long Iteration;
  if (__KSysReadLong(Arg, &Iteration) == SUCCESS && Iteration >= INT_MIN &&
      Iteration <= INT_MAX) {
    KSched.State = kssmRunning;
    KSched.StopIteration = static_cast<int>(Iteration);
    return;
  }
  KSched.State = kssmStopped;
}

static KSysArgsResultEnum __KSysPostLoadOption(const char *Command, int Flag, const char *Arg)
{
  switch (Flag) {
  case 'a':
    if (Arg[0] == '\0')
      __KSysMissingArg('a');
    else
      __KSysSetAllocPolicy(Arg);
    break;
  case 'B': {
    long Depth;
    if (Arg[0] == '\0')
      __KSysMissingArg('B');
    else if (__KSysReadLong(Arg, &Depth) == SUCCESS && Depth >= INT_MIN && Depth <= INT_MAX)
      KPar[0].BFDepth = static_cast<int>(Depth);
    break;
  }
  case 'D':
  case 'n':
  case 'N': {
    const char Letter[2] = {static_cast<char>(Flag), '\0'};
    KLOGEVENT(KWM_BAD_COMMANDLINE_FLAG, Letter);
    break;
  }
  case 'i': {
    long Seconds;
    if (Arg[0] == '\0')
      __KSysMissingArg('i');
    else if (__KSysReadLong(Arg, &Seconds) == SUCCESS)
      KSched.MaxRMPollInterval = Seconds;
    break;
  }
  case 'l':
    if (Arg[0] == '\0')
      __KSysMissingArg('l');
    else
      __KSysSetLogFile(Arg);
    break;
  case 'L': {
    int Level;
    if (Arg[0] == '\0')
      __KSysMissingArg('L');
    else if (__KSysReadDecimal(Arg, &Level) == SUCCESS)
      klog.Threshold.store(Level);
    break;
  }
  case 'm': {
    if (KSched.ForceMode != ksmNONE)
      break;
    int Mode = KUGetIndexCI(Arg, KSchedMode, FALSE, ksmNONE);
    if (Mode == ksmTest)
      Mode = ksmMonitor;
    if (Mode != ksmNONE)
      KSched.Mode = static_cast<KSchedModeEnum>(Mode);
    break;
  }
  case 'p': {
    long Port;
    if (__KSysReadLong(Arg, &Port) == SUCCESS && Port >= 1 && Port <= 65535)
      KSched.ServerPort = static_cast<int>(Port);
    break;
  }
  case 'P':
    KSchedSetState(kssmPaused, nullptr);
    if (Arg[0] != '\0')
      KSched.ResumeTime = KSched.Time + KUTimeFromString(Arg);
    break;
  case 'R':
    if (Arg[0] == '\0')
      __KSysMissingArg('R');
    else
      __KSysSetRecycle(Arg);
    break;
  case 'S':
    __KSysSetStop(Arg);
    break;
  case 'b':
  case 'd':
  case 'e':
  case 'h':
  case 'H':
  case 's':
  case 'v':
  case '-':
    break; // taken by the pre-load pass
  default:
    KSysShowUsage(Command);
    return ksarExitSuccess;
  }
  return ksarContinue;
}

// Saves at most KMAX_ARGVLEN - 1 words for a restart.
static void __KSysSaveArgs(char **ArgV)
{
  for (int I = 0; I < KMAX_ARGVLEN; I++)
    KUFree(&KSched.ArgV[I]);

  int Count = 0;
  for (; Count < KMAX_ARGVLEN - 1 && ArgV[Count] != nullptr; Count++)
    KUStrDup(&KSched.ArgV[Count], ArgV[Count]);
  KSched.ArgV[Count] = nullptr;
  KSched.ArgC = Count;
}

KSysArgsResultEnum KSysProcessArgs(int ArgC, char **ArgV, kbool_t PreLoad)
{
  if (ArgV == nullptr || ArgC <= 0 || ArgV[0] == nullptr)
    return ksarContinue;

  if (PreLoad == TRUE)
    __KSysSaveArgs(ArgV);

  const char *Command = ArgV[0];
  if (ArgC > 1 && ArgV[1] != nullptr && strcmp(ArgV[1], "-?") == 0) {
    KSysShowUsage(Command);
    return ksarExitSuccess;
  }

  const char *Opts = (PreLoad == TRUE) ? __KSysPreLoadOpts : __KSysPostLoadOpts;
  // The scan starts after the program name, which is never taken for an option; the name
  // is copied since the array moves as options are removed.
  std::string Name = Command;
  int Count = ArgC;
  int Tok = 1;
  char *OptArg = nullptr;

  int Flag;
  while ((Flag = KUGetOpt(&Count, ArgV, Opts, &OptArg, &Tok, nullptr)) != -1) {
    std::string Arg = (OptArg != nullptr) ? OptArg : "";
    KSysArgsResultEnum R;
    if (PreLoad == TRUE)
      R = (Flag == '?') ? ksarContinue : __KSysPreLoadOption(Name.c_str(), Flag, Arg.c_str());
    else
      R = __KSysPostLoadOption(Name.c_str(), Flag, Arg.c_str());
    if (R != ksarContinue)
      return R;
  }
  return ksarContinue;
}

int KSysShowUsage(const char *Command)
{
  if (Command == nullptr || Command[0] == '\0')
    return FAILURE;

  // Every option the two passes take, so that --help is the whole reference.
  fprintf(stderr, "Usage:   %s [FLAGS]\n", Command);
  static const char *const Lines[] = {
      "  --about\n",
      "  --configfile=<CONFIG_FILE>\n",
      "  --eventdictionary\n",
      "  --help\n",
      "  --host=<SERVERHOST>\n",
      "  --keyfile=<KEYFILE>\n",
      "  --loglevel=<LOGLEVEL>\n",
      "  --port=<PORT>\n",
      "  --version\n",
      "  [ -a <NODEALLOCATIONPOLICY> ]\n",
      "  [ -b // BACKGROUND ]\n",
      "  [ -B <BACKFILLDEPTH> ]\n",
      "  [ -c <CONFIG_FILE> ]\n",
      "  [ -d // DEBUG_MODE ]\n",
      "  [ -e // STRICT STARTUP]\n",
      "  [ -h ] // HELP\n",
      "  [ -i <RMPOLLINTERVAL> ]\n",
      "  [ -l <LOGFILE> ]\n",
      "  [ -L <LOGLEVEL> ]\n",
      "  [ -m <MODE> ]\n",
      "  [ -p <PORT> ]\n",
      "  [ -P [<PAUSEDURATION>]] // PAUSE\n",
      "  [ -R <RECYCLEDURATION>[,savestate] ]\n",
      "  [ -s ] // Start with CP Restart State\n",
      "  [ -S [<STOPITERATION>]] // STOP\n",
      "  [ -v ] // VERSION\n",
      "  [ -? ] // HELP\n",
  };
  for (const char *L : Lines)
    fputs(L, stderr);
  return SUCCESS;
}

int KSysShowCopy()
{
  fputs(__KSysCopyright, stderr);
  return SUCCESS;
}

int KSysShowEndianness()
{
  fprintf(stderr, "Compiled as little endian.\n");
  return SUCCESS;
}

int KSysShowVersion()
{
  printf("%s server version %s (revision %s, changeset %s)\n", __KSysServerName, KUVO_VERSION,
         KBuildDate().getDefaultDateTime(), KUVO_CHANGESET);
  return SUCCESS;
}

int KSysShowAbout()
{
  const char *Env = getenv("KUVOHOMEDIR");
  bool FromEnv = (Env != nullptr && Env[0] != '\0');

  fprintf(stderr, "Defaults:   server=%s:%d  cfgdir=%s%s  vardir=%s\n", "", __KSysDefaultPort,
          FromEnv ? Env : __KSysDefaultHome, FromEnv ? " (env)" : "", __KSysDefaultHome);

  char Date[KMAX_NAME];
  KCGetBuildDate(Date, sizeof(Date));
  fprintf(stderr, "Build dir:  %s\nBuild host: %s\nBuild date: %s\n", KUVO_BUILD_DIR,
          KUVO_BUILD_HOST, Date);
  fprintf(stderr, "Build args: %s\n", "NA");
  fprintf(stderr, "Compiler Flags: %s\n", KUVO_COMPILER_FLAGS);
  KSysShowEndianness();
  fprintf(stderr, "Version: %s server %s (revision %s, changeset %s)\n", __KSysServerName,
          KUVO_VERSION, KBuildDate().getDefaultDateTime(), KUVO_CHANGESET);
  KSysShowCopy();
  return SUCCESS;
}

const char *KSysShowBuildInfo()
{
  static thread_local char Buf[KMAX_LINE];
  Buf[0] = '\0';
  KUStrAppendStatic(Buf, "THREADSAFE", ',', sizeof(Buf));
  KUStrAppendStatic(Buf, "64", ',', sizeof(Buf));
  KUStrAppendStatic(Buf, "KCOMMTHREAD", ',', sizeof(Buf));
  return Buf;
}

// -- build constants

static int __KSysCopyConst(char *Buf, int BufLen, const char *Value)
{
  if (Buf == nullptr || BufLen < 1)
    return FAILURE;
  KUStrCpy(Buf, Value, BufLen);
  return SUCCESS;
}

int KCGetVarDir(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, __KSysDefaultHome);
}

int KCGetEtcDir(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, __KSysDefaultHome);
}

int KCGetBuildDir(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, KUVO_BUILD_DIR);
}

int KCGetBuildHost(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, KUVO_BUILD_HOST);
}

int KCGetBuildDate(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, KBuildDate().getHumanReadableDateTime());
}

int KCGetBuildArgs(char *Buf, int BufLen)
{
  return __KSysCopyConst(Buf, BufLen, "NA");
}
