// Start-up of the client programs and the long options they all accept.
#include "KClientStart.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KCfg.h"
#include "KCfgText.h"
#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KClientUtil.h"
#include "KLog.h"
#include "KOS.h"
#include "KSchedCfgShared.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUGetOpt.h"
#include "KUKey.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUCode.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#ifndef KUVO_VERSION
#define KUVO_VERSION "0.0.0"
#endif
#ifndef KUVO_CHANGESET
#define KUVO_CHANGESET "0000000000000000000000000000000000000000"
#endif

// Build information shown by "--about" and "--version".
static const char *const __KCStartBuildDate = __DATE__ " " __TIME__;
static const char *const __KCStartBuildFlags = "C++20";

long KCSubQueryInterval = -1;

const char *KCHomeDirDefault()
{
  return KSched.DefHomeDir.empty() ? "/opt/kuvo" : KSched.DefHomeDir.c_str();
}

const char *KCSysCfgFile()
{
  return KSched.SysCfgFile.empty() ? "/etc/kuvo.cfg" : KSched.SysCfgFile.c_str();
}

std::string KCVersionLine()
{
  char Line[KMAX_LINE];
  snprintf(Line, sizeof(Line), "Version: %s client %s (revision %s, changeset %s)\n", "kuvo",
           KUVO_VERSION, __KCStartBuildDate, KUVO_CHANGESET);
  return Line;
}

// Fills KCExit; FAILURE so callers can return it.
static int __KCStartExit(int Status, const std::string &Text)
{
  KCExit.Requested = true;
  KCExit.Status = Status;
  KCExit.Text = Text;
  return FAILURE;
}

// The usage step: the program's usage printer (help: standard output, status 0; a message:
// standard error, status 1), or the message alone when the program has none.
static int __KCStartUsage(KSvcEnum Service, const char *Msg, bool IsHelp)
{
  if (C.ShowUsage != nullptr) {
    C.ShowUsage(Service, Msg);
    return __KCStartExit(IsHelp ? 0 : 1, "");
  }
  std::string Text = (Msg != nullptr) ? std::string("ERROR:  ") + Msg + "\n" : "";
  return __KCStartExit(IsHelp ? 0 : 1, Text);
}

static char *__KCStartLoad(const std::string &File);

// The value following the word Word in the text of File ("" when none).
static std::string __KCStartWordValue(const char *File, const char *Word)
{
  char *Buf = __KCStartLoad(File);
  if (Buf == nullptr)
    return "";
  std::string Out;
  const char *P = strstr(Buf, Word);
  if (P != nullptr) {
    P += strlen(Word);
    while (*P == ' ' || *P == '\t' || *P == '=')
      P++;
    while (*P != '\0' && !isspace(static_cast<unsigned char>(*P)))
      Out += *P++;
  }
  KUFree(&Buf);
  return Out;
}

// Reads a port number written as a C integer literal; 0 when it is none or out of range.
static int __KCStartPort(const char *Text)
{
  if (Text == nullptr || *Text == '\0')
    return 0;
  char *End = nullptr;
  errno = 0;
  long V = strtol(Text, &End, 0);
  if (errno != 0 || End == Text || V < 0 || V > 65535)
    return 0;
  return static_cast<int>(V);
}

// Reads a whole decimal number in [Min, Max]; FALSE for anything else.
static bool __KCStartNumber(const std::string &Text, long Min, long Max, long *Out)
{
  if (Text.empty())
    return false;
  char *End = nullptr;
  errno = 0;
  long V = strtol(Text.c_str(), &End, 10);
  if (errno != 0 || End == Text.c_str() || *End != '\0' || V < Min || V > Max)
    return false;
  *Out = V;
  return true;
}

static void __KCStartDefaultTimeout(kccfg_t *Cfg, char *Buf);

// Field = Value, written only when it differs: the scheduler record is large and its pages start
// as the program file's own; a client run writing a field its value already has would copy
// that page (a page fault and 4 KiB copied at every start).
template <typename T, typename V> static void __KCStartSet(T &Field, V Value)
{
  if (Field != static_cast<T>(Value))
    Field = static_cast<T>(Value);
}

int KCInitialize(kccfg_t *Cfg, ksched_t *S, const char *ServerHost, int ServerPort,
                 kbool_t DoLoadEnv, kbool_t DoLoadConfig)
{
  if (Cfg == nullptr)
    return FAILURE;
  KUStrCpy(Cfg->ServerHost, (ServerHost != nullptr) ? ServerHost : "", sizeof(Cfg->ServerHost));
  Cfg->ServerPort = (ServerPort > 0) ? ServerPort : KC_DEFAULT_SERVER_PORT;
  KSched.ClockSkew = 3600;
  __KCStartSet(KSched.EnableFastSpawn, TRUE); // as the server; the configuration may turn it off

  KUStrCpy(Cfg->CfgDir, KCHomeDirDefault(), sizeof(Cfg->CfgDir));
  KUStrCpy(Cfg->VarDir, KCHomeDirDefault(), sizeof(Cfg->VarDir));
  if (Cfg->ConfigFile[0] == '\0')
    snprintf(Cfg->ConfigFile, sizeof(Cfg->ConfigFile), "%s%s", "kuvo", ".cfg");
  KUStrCpy(Cfg->BuildDate, __KCStartBuildDate, sizeof(Cfg->BuildDate));
  KUStrCpy(Cfg->BuildArgs, __KCStartBuildFlags, sizeof(Cfg->BuildArgs));

  const char *Env = getenv("KUVOLOGLEVEL");
  if (Env != nullptr && *Env != '\0')
    klog.Threshold = atoi(Env);
  Env = getenv("KUVOLOGFILE");
  if (Env != nullptr && *Env != '\0')
    KLogInitialize(Env, -1, 0);

  if ((Env = getenv("KUVOHOMEDIR")) != nullptr && *Env != '\0') {
    KUStrCpy(Cfg->CfgDir, Env, sizeof(Cfg->CfgDir));
  } else if ((Env = getenv("SERVERHOMEDIR")) != nullptr && *Env != '\0') {
    KUStrCpy(Cfg->CfgDir, Env, sizeof(Cfg->CfgDir));
  } else {
    std::string Home = __KCStartWordValue(KCSysCfgFile(), "SERVERHOMEDIR");
    if (!Home.empty())
      KUStrCpy(Cfg->CfgDir, Home.c_str(), sizeof(Cfg->CfgDir));
  }
  if ((Env = getenv("SERVERCONFIGFILE")) != nullptr && *Env != '\0')
    KUStrCpy(Cfg->ConfigFile, Env, sizeof(Cfg->ConfigFile));

  if (S != nullptr) {
    S->IsClient = TRUE;
    // A client has no clock update: the times its user gives against today (ksub -a hhmm,
    // a date without a year) are read against the wall clock, not against 1970.
    if (S->Time <= 0)
      S->Time = (long)time(nullptr);
    if (S->PathList[0] == nullptr) {
      KUStrCpy(S->SpoolDir, "/tmp", sizeof(S->SpoolDir));
      S->UID = KOSGetUID();
      S->GID = KOSGetGID();
      const char *Path = getenv("PATH");
      if (Path != nullptr)
        KUSetPathList(S->PathList, Path);
      std::string Bin = std::string(KCHomeDirDefault()) + "/bin";
      KUAddPathList(S->PathList, Bin.c_str());
      if (S->VarDir[0] == '\0') {
        Env = getenv("KUVOHOMEDIR");
        KUStrCpy(S->VarDir, (Env != nullptr && *Env != '\0') ? Env : KCHomeDirDefault(),
                 sizeof(S->VarDir));
      }
    }
    __KCStartSet(S->JobMaxNodeCount, 1024);
  }

  // Without a configuration file the environment and the command line still name the
  // server; the caller decides whether that is enough.
  int RC = SUCCESS;
  if (DoLoadConfig == TRUE && KCLoadConfig(Cfg, Cfg->CfgDir, Cfg->ConfigFile) == FAILURE)
    RC = FAILURE;
  if (DoLoadEnv == TRUE)
    KCLoadEnvironment(Cfg->PName, Cfg->ServerHost, &Cfg->ServerPort);
  __KCStartDefaultTimeout(Cfg, nullptr);
  if (RC == FAILURE)
    return FAILURE;

  if (S != nullptr && S->DefaultCSAlgo != kcsaMunge)
    KCCheckAuthService(S);
  Cfg->IsInitialized = TRUE;
  return SUCCESS;
}

// Loads the regular file File whole; its text (owned by the caller, freed with KUFree) or null
// when it is missing, unreadable or no regular file. Opened first and examined through the
// descriptor: a file that is absent (the user's own file, most often) costs one call, one that
// is there no path lookup besides the open's. Non-blocking, so that a FIFO put in the file's
// place is refused, not waited on.
static char *__KCStartLoad(const std::string &File)
{
  if (File.empty())
    return nullptr;
  const int FD = open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (FD < 0)
    return nullptr;
  struct stat St;
  if (fstat(FD, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size >= INT_MAX) {
    KLOG(3, fCONFIG, klWARNING, "cannot read '%s': not a regular file\n", File.c_str());
    close(FD);
    return nullptr;
  }
  const size_t Size = static_cast<size_t>(St.st_size);
  char *Buf = static_cast<char *>(KUMalloc(static_cast<int>(Size) + 1));
  if (Buf == nullptr) {
    close(FD);
    return nullptr;
  }
  // Up to the size the descriptor gave: a file that shrank meanwhile gives what is there.
  size_t Got = 0;
  while (Got < Size) {
    const ssize_t N = read(FD, Buf + Got, Size - Got);
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0) {
      close(FD);
      KUFree(&Buf);
      return nullptr;
    }
    if (N == 0)
      break;
    Got += static_cast<size_t>(N);
  }
  close(FD);
  Buf[Got] = '\0';
  return Buf;
}

// The value of parameter Name (first word with Mode 1, else the line) in Value; FALSE when
// the text has no such line.
static bool __KCStartParam(char *Buf, const char *Name, std::string &Value, int Mode = 1)
{
  Value.clear();
  // Names are matched as written: a text without the name has no such line, and most of the
  // names asked for here are absent from a configuration (one quick search instead of a
  // walk over every line).
  if (strstr(Buf, Name) == nullptr)
    return false;
  char *Cursor = nullptr;
  return KCfgGetSValString(Buf, &Cursor, Name, nullptr, nullptr, &Value, Mode, nullptr) ==
         SUCCESS;
}

// The microseconds of a time text in seconds ("30", "1:00").
static long __KCStartSeconds(const std::string &Text)
{
  long Sec = KUTimeFromString(Text.c_str());
  return (Sec > 0 && Sec < 1000000000L) ? Sec * 1000000L : 0;
}

// The request time-out unless the command line gave one: ksub waits a day, the others
// CLIENTTIMEOUT of the environment, else of the configuration text Buf (may be null: no file),
// else 30 s. Without it a connection would be given no time at all.
static void __KCStartDefaultTimeout(kccfg_t *Cfg, char *Buf)
{
  if (Cfg->Timeout > 0)
    return;
  std::string V;
  const char *Env = getenv("CLIENTTIMEOUT");
  if (Cfg->CIndex == kcsKSubmit)
    Cfg->Timeout = 86400000000L;
  else if (Env != nullptr && *Env != '\0')
    Cfg->Timeout = __KCStartSeconds(Env);
  else if (Buf != nullptr && __KCStartParam(Buf, "CLIENTTIMEOUT", V))
    Cfg->Timeout = __KCStartSeconds(V);
  if (Cfg->Timeout <= 0)
    Cfg->Timeout = 30000000L;
}

// The configuration parameters of a client (the file's text in Buf).
static void __KCStartApply(kccfg_t *Cfg, char *Buf)
{
  std::string V;
  if (__KCStartParam(Buf, "SERVERHOST", V))
    KUStrCpy(Cfg->ServerHost, V.c_str(), sizeof(Cfg->ServerHost));
  if (__KCStartParam(Buf, "SERVERPORT", V) && __KCStartPort(V.c_str()) > 0)
    Cfg->ServerPort = __KCStartPort(V.c_str());
  if (__KCStartParam(Buf, "CLIENTUIPORT", V)) {
    int P = __KCStartPort(V.c_str());
    KSched.ClientUIPortSet = (P >= 1) ? TRUE : FALSE;
    if (P >= 1)
      KSched.ClientUIPort = P;
  }
  if (__KCStartParam(Buf, "SERVERMODE", V))
    KUStrCpy(Cfg->SchedulerMode, V.c_str(), sizeof(Cfg->SchedulerMode));
  if (__KCStartParam(Buf, "SERVERCSALGO", V)) {
    int A = KUGetIndexCI(V.c_str(), KCSAlgoType, FALSE, kcsaNONE);
    KChecksumAlgoEnum Algo = (A > kcsaNONE && A < kcsaLAST) ? static_cast<KChecksumAlgoEnum>(A)
                                                            : kcsaHMAC64;
    Cfg->ServerCSAlgo = Algo;
    Cfg->CfgCSAlgo = Algo;
    KSched.CfgCSAlgo = Algo;
    KSched.DefaultCSAlgo = Algo;
  }
  if (__KCStartParam(Buf, "MCSOCKETPROTOCOL", V)) {
    int P = KUGetIndexCI(V.c_str(), KSockProtocol, FALSE, 0);
    Cfg->SocketProtocol = static_cast<KSocketProtocolEnum>((P > 0) ? P : 1);
  }
  if (__KCStartParam(Buf, "ADMIN4", V))
    KUStrCpy(KSched.Admin[4].UName[0], V.c_str(), sizeof(KSched.Admin[4].UName[0]));
  __KCStartDefaultTimeout(Cfg, Buf);
  if (Cfg->ConnectionTimeout <= 0) {
    const char *Env = getenv("CLIENTCONNECTIONTIMEOUT");
    if (Env != nullptr && *Env != '\0')
      Cfg->ConnectionTimeout = __KCStartSeconds(Env);
    else if (__KCStartParam(Buf, "CLIENTCONNECTIONTIMEOUT", V))
      Cfg->ConnectionTimeout = __KCStartSeconds(V);
  }
  ClientMaxPrimaryRetry = 0;
  if (__KCStartParam(Buf, "CLIENTMAXPRIMARYRETRY", V))
    ClientMaxPrimaryRetry = std::max(0L, KUTimeFromString(V.c_str()));
  ClientMaxPrimaryRetryTimeout = 2000000L;
  if (__KCStartParam(Buf, "CLIENTMAXPRIMARYRETRYTIMEOUT", V)) {
    long Ms = atol(V.c_str());
    if (Ms >= 0 && Ms < 1000000000L)
      ClientMaxPrimaryRetryTimeout = Ms * 1000L;
  }
  if (__KCStartParam(Buf, "ENABLEENCRYPTION", V))
    Cfg->EnableEncryption = KUBoolFromString(V.c_str(), FALSE);
  // The scrambling key of compressed replies is the server's: the same configuration line.
  KSecCompressionKeyReset();
  if (__KCStartParam(Buf, "COMPRESSIONKEY", V) && KSecSetCompressionKey(V.c_str()) == FAILURE)
    fprintf(stderr, "WARNING:  invalid COMPRESSIONKEY ignored\n");
  if (__KCStartParam(Buf, "DISABLEUICOMPRESSION", V))
    KSched.DisableUICompression = KUBoolFromString(V.c_str(), FALSE);
  if (__KCStartParam(Buf, "KEYFILE", V))
    KUStrCpy(KSched.KeyFile, V.c_str(), sizeof(KSched.KeyFile));
  if (__KCStartParam(Buf, "SUBMITFILTER", V, 0))
    KUStrCpy(KSched.ClientSubmitFilter, V.c_str(), sizeof(KSched.ClientSubmitFilter));
  // On unless the site turns it off, as for the server: the signing and checking programs
  // (MUNGE) run without the pause after each start a slow spawn takes.
  kbool_t FastSpawn = TRUE;
  if (__KCStartParam(Buf, "ENABLEFASTSPAWN", V))
    FastSpawn = KUBoolFromString(V.c_str(), FALSE);
  __KCStartSet(KSched.EnableFastSpawn, FastSpawn);

  bmclear(&Cfg->DisplayFlags);
  if (__KCStartParam(Buf, "DISPLAYFLAGS", V, 0)) {
    for (int I = 1; I < kcdLAST && KCDisplayType[I] != nullptr; I++)
      if (strcasestr(V.c_str(), KCDisplayType[I]) != nullptr)
        bmset(&Cfg->DisplayFlags, I);
  }
  if (__KCStartParam(Buf, "ENABLEPOSUSERPRIORITY", V) && KUBoolFromString(V.c_str(), FALSE))
    bmset(&Cfg->DisplayFlags, kcdEnablePosPrio);
  if (__KCStartParam(Buf, "FILTERCMDFILE", V)) {
    if (KUBoolFromString(V.c_str(), TRUE) == FALSE)
      Cfg->NoProcessCmdFile = TRUE;
    if (KUBoolFromString(V.c_str(), FALSE) == TRUE || strcasecmp(V.c_str(), "FORCE") == 0)
      bmset(&Cfg->DisplayFlags, kcdServiceProvisioning);
  }
  if (__KCStartParam(Buf, "MAPFEATURETOPARTITION", V) && KUBoolFromString(V.c_str(), FALSE))
    Cfg->MapFeatureToPartition = TRUE;
  KCSubQueryInterval = -1;
  if (__KCStartParam(Buf, "KSUBQUERYINTERVAL", V))
    KCSubQueryInterval = KUTimeFromString(V.c_str());
  if (__KCStartParam(Buf, "REJECTDOSSCRIPTS", V))
    Cfg->RejectDosScripts = KUBoolFromString(V.c_str(), FALSE);
}

void KCLoadSchedCfg(char *Buf)
{
  if (Buf == nullptr)
    return;
  char *Cursor = nullptr;
  char IName[KMAX_CFG_INAME] = "";
  char Value[KSCHEDCFG_VAL_SIZE];
  while (KCfgGetSVal(Buf, &Cursor, "SCHEDCFG", IName, nullptr, Value, sizeof(Value), 0,
                     nullptr) == SUCCESS) {
    if (IName[0] != '\0')
      KUStrCpy(KSched.Name, IName, KMAX_NAME);
    IName[0] = '\0';
    // The server's own attributes are passed over, as are values it would refuse.
    KSchedCfgEachAttr(
      Value,
      [](KSchedAttrEnum A, char *AVal) { KSchedCfgApplyShared(&KSched, A, AVal, nullptr); },
      [](const char *) {});
  }
}

int KCLoadConfig(kccfg_t *Cfg, const char *Directory, const char *ConfigFile)
{
  if (Cfg == nullptr || ConfigFile == nullptr)
    return FAILURE;
  std::string File;
  if (ConfigFile[0] == '/' || ConfigFile[0] == '~' || Directory == nullptr ||
      Directory[0] == '\0') {
    File = ConfigFile;
  } else {
    std::string Dir = Directory;
    while (Dir.size() > 1 && Dir.back() == '/')
      Dir.pop_back();
    File = Dir + "/" + ConfigFile;
    if (KSched.CfgDir[0] == '\0')
      KUStrCpy(KSched.CfgDir, (Dir + "/").c_str(), sizeof(KSched.CfgDir));
  }

  char *Buf = __KCStartLoad(File);
  if (Buf != nullptr) {
    KUStrCpy(KSched.ConfigFile, File.c_str(), sizeof(KSched.ConfigFile));
  } else {
    KLOG(2, fCONFIG, klWARNING, "cannot load configuration file '%s'\n", File.c_str());
    std::string Dir = KSched.CfgDir;
    if (!Dir.empty() && Dir.back() != '/')
      Dir += "/";
    std::vector<std::pair<std::string, std::string>> Fallbacks;
    if (!Dir.empty())
      Fallbacks.push_back({Dir + "etc/", "kuvo.cfg"});
    std::string Sys = KCSysCfgFile();
    size_t Slash = Sys.rfind('/');
    Fallbacks.push_back({(Slash == std::string::npos) ? "" : Sys.substr(0, Slash + 1),
                         (Slash == std::string::npos) ? Sys : Sys.substr(Slash + 1)});
    for (const auto &F : Fallbacks) {
      if ((Buf = __KCStartLoad(F.first + F.second)) == nullptr)
        continue;
      KUStrCpy(KSched.CfgDir, F.first.c_str(), sizeof(KSched.CfgDir));
      KUStrCpy(KSched.ConfigFile, (F.first + F.second).c_str(), sizeof(KSched.ConfigFile));
      break;
    }
    if (Buf == nullptr) {
      KLOG(1, fCONFIG, klERROR, "cannot locate configuration file '%s'\n", File.c_str());
      return FAILURE;
    }
  }

  if (KCfgAdjustBuffer(&Buf, true, nullptr, false, true, false) == FAILURE || Buf == nullptr) {
    KUFree(&Buf);
    return FAILURE;
  }
  __KCStartApply(Cfg, Buf);

  // The user's own CLIENTCFG lines come first; the site's lines then win where both speak.
  // The home comes from the cached lookup that later gives the user's name.
  char Home[KMAX_LINE];
  if (KUUIDToHome(static_cast<int>(getuid()), Home, sizeof(Home)) != nullptr) {
    char *UBuf = __KCStartLoad(std::string(Home) + "/." + "kuvo" + ".cfg");
    if (UBuf != nullptr && UBuf[0] != '\0' &&
        KCfgAdjustBuffer(&UBuf, false, nullptr, false, true, false) == SUCCESS && UBuf != nullptr)
      KClientLoadConfig(Cfg, UBuf);
    KUFree(&UBuf);
  }
  KClientLoadConfig(Cfg, Buf);

  // The scheduler's own lines name the server's host and port.
  KSched.ServerPort = 0;
  KSched.ServerHost[0] = '\0';
  KCLoadSchedCfg(Buf);
  if (KSched.ServerPort > 0) {
    Cfg->ServerPort = KSched.ServerPort;
    if (KSched.ClientUIPortSet != TRUE)
      KSched.ClientUIPort = KSched.ServerPort + 1;
  }
  if (KSched.ServerHost[0] != '\0')
    KUStrCpy(Cfg->ServerHost, KSched.ServerHost, sizeof(Cfg->ServerHost));
  KUFree(&Buf);
  return SUCCESS;
}

int KCLoadEnvironment(char *Partition, char *Host, int *Port)
{
  const char *Env = getenv("KUVOPARTITION");
  if (Partition != nullptr)
    KUStrCpy(Partition, (Env != nullptr && *Env != '\0') ? Env : "ALL", KCC_HOST_SIZE);

  Env = getenv("KUVOSERVER");
  if (Env != nullptr && *Env != '\0') {
    std::string V = Env;
    size_t Cut = V.find_first_of(": \t\n");
    std::string H = V.substr(0, Cut);
    if (Host != nullptr && !H.empty())
      KUStrCpy(Host, H.c_str(), KCC_HOST_SIZE);
    if (Cut != std::string::npos && Port != nullptr) {
      int P = __KCStartPort(V.c_str() + Cut + 1);
      if (P > 0)
        *Port = P;
    }
    return SUCCESS;
  }
  Env = getenv("SERVERPORT");
  if (Env != nullptr && Port != nullptr && __KCStartPort(Env) > 0)
    *Port = __KCStartPort(Env);
  Env = getenv("SERVERHOST");
  if (Env != nullptr && *Env != '\0' && Host != nullptr)
    KUStrCpy(Host, Env, KCC_HOST_SIZE);
  return SUCCESS;
}

// The key file KUCheckAuthFile examines.
static std::string __KCStartKeyPath(const ksched_t *S)
{
  const char *Env = getenv("KAUTH_FILE");
  if (Env != nullptr && *Env != '\0')
    return Env;
  if (S->KeyFile[0] != '\0')
    return S->KeyFile;
  std::string Dir = (S->CfgDir[0] != '\0') ? S->CfgDir : C.CfgDir;
  if (!Dir.empty() && Dir.back() != '/')
    Dir += "/";
  return Dir + KUKEY_FILE_NAME;
}

// The first word of the key file Path; FALSE when it cannot be read or holds none.
static bool __KCStartReadKey(const std::string &Path, std::string &Key)
{
  Key.clear();
  int FD = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (FD < 0)
    return false;
  std::string Text;
  char Chunk[4096];
  ssize_t N;
  while ((N = read(FD, Chunk, sizeof(Chunk))) > 0 && Text.size() <= KMAX_CSKEY)
    Text.append(Chunk, static_cast<size_t>(N));
  close(FD);
  size_t B = Text.find_first_not_of(" \t\r\n");
  if (B == std::string::npos)
    return false;
  size_t E = Text.find_first_of(" \t\r\n", B);
  Key = Text.substr(B, (E == std::string::npos) ? std::string::npos : E - B);
  return !Key.empty() && Key.size() <= KMAX_CSKEY;
}

void KCCheckAuthService(ksched_t *S)
{
  if (S == nullptr)
    return;
  S->UID = KOSGetEUID();
  // A key given on the command line (--keyfile) signs every request: the default key is then
  // never used, and without the message-signing service configured the algorithm is the same
  // whatever the default key file holds, so it is not examined (five path checks and a read).
  if (!C.ServerCSKey.empty() && S->CfgCSAlgo != kcsaMunge && C.CfgCSAlgo != kcsaMunge) {
    S->DefaultCSAlgo = kcsaHMAC64;
    KUStrCpy(S->DefaultCSKey, KUKeyGetDefault(), sizeof(S->DefaultCSKey));
    return;
  }
  kbool_t Exists = FALSE;
  kbool_t Usable = FALSE;
  KUCheckAuthFile(S, nullptr, &Exists, &Usable, nullptr, false);

  // A usable key the client can read signs the requests here; no helper program runs.
  std::string Key;
  if (Usable == TRUE && __KCStartReadKey(__KCStartKeyPath(S), Key)) {
    S->DefaultCSAlgo = kcsaHMAC64;
    KUStrCpy(S->DefaultCSKey, Key.c_str(), sizeof(S->DefaultCSKey));
    return;
  }
  if (S->CfgCSAlgo == kcsaMunge || C.CfgCSAlgo == kcsaMunge) {
    S->DefaultCSAlgo = kcsaMunge;
    return;
  }
  S->DefaultCSAlgo = kcsaHMAC64;
  KUStrCpy(S->DefaultCSKey, KUKeyGetDefault(), sizeof(S->DefaultCSKey));
}

// The words after ArgV[0] as a private vector KUGetOpt may edit.
static std::vector<char *> __KCStartCopy(char **ArgV, int ArgC, std::vector<std::string> &Hold)
{
  Hold = KCArgWords(ArgV, ArgC);
  return KCArgVector(Hold);
}

void KCGetCLILogLevel(char **ArgV, int ArgC)
{
  std::vector<std::string> Hold;
  std::vector<char *> V = __KCStartCopy(ArgV, ArgC, Hold);
  int N = static_cast<int>(V.size()) - 1;
  char *OptArg = nullptr;
  int Tok = 0;
  int Opt;
  while ((Opt = KUGetOpt(&N, V.data(), "-:", &OptArg, &Tok, nullptr)) != -1) {
    if (Opt != '-')
      continue;
    std::string Name = (OptArg != nullptr) ? OptArg : "";
    size_t Eq = Name.find('=');
    std::string Key = Name.substr(0, Eq);
    if (Key.empty()) {
      __KCStartExit(1, "invalid loglevel received\n");
      return;
    }
    if (Key != "loglevel")
      continue;
    if (Eq == std::string::npos || Eq + 1 >= Name.size()) {
      __KCStartExit(1, "invalid loglevel received\n");
      return;
    }
    klog.Threshold = atoi(Name.c_str() + Eq + 1);
  }
}

// "--about": the defaults and the build information, on standard error.
static void __KCStartAbout()
{
  const char *Env = getenv("KUVOHOMEDIR");
  bool FromEnv = (Env != nullptr && *Env != '\0');
  std::string Text = KCVersionLine();
  char Line[4 * KMAX_LINE];
  snprintf(Line, sizeof(Line), "Defaults:  server=%s:%d  cfgdir=%s%s  vardir=%s\n", C.ServerHost,
           C.ServerPort, FromEnv ? Env : C.CfgDir, FromEnv ? " (env)" : "", C.VarDir);
  Text += Line;
  snprintf(Line, sizeof(Line), "Build dir:  %s\nbuild host: %s\n", C.BuildDir, C.BuildHost);
  Text += Line;
  snprintf(Line, sizeof(Line), "Build date: %s\n", C.BuildDate);
  Text += Line;
  snprintf(Line, sizeof(Line), "Build args: %s\n", C.BuildArgs);
  Text += Line;
  snprintf(Line, sizeof(Line), "Compiler Flags: %s\n", __KCStartBuildFlags);
  Text += Line;
  fputs(Text.c_str(), stderr);
}

// "--version": the version line, or with XML format the version element on standard output.
static void __KCStartVersion(kxml_t *E)
{
  if (C.Format == kfmXML) {
    kxml_t *VE = E;
    kxml_t *Own = nullptr;
    if (VE == nullptr && KXMLCreateE(&Own, "Data") == SUCCESS)
      VE = Own;
    if (VE != nullptr) {
      KXMLSetAttr(VE, "SCHEDULERNAME", "kuvo", kdfString);
      KXMLSetAttr(VE, "VERSION", KUVO_VERSION, kdfString);
      KXMLSetAttr(VE, "REVISION", __KCStartBuildDate, kdfString);
      KXMLSetAttr(VE, "BUILDDATETIME", __KCStartBuildDate, kdfString);
      KXMLSetAttr(VE, "CHANGESET", KUVO_CHANGESET, kdfString);
      std::string Text;
      KXMLToKString(VE, Text, nullptr, TRUE, FALSE);
      printf("\n\n%s\n", Text.c_str());
    }
    KXMLDestroyE(&Own);
    return;
  }
  fputs(KCVersionLine().c_str(), stdout);
}

int KCProcessGeneralArgs(KSvcEnum Service, char **ArgV, int *ArgC, kxml_t *E)
{
  if (ArgV == nullptr || ArgC == nullptr)
    return FAILURE;
  // Everything after "--rmflags" or "--slurm" belongs to the peer, options included.
  for (int I = 1; I < *ArgC && ArgV[I] != nullptr; I++) {
    const char *W = ArgV[I];
    if (strncmp(W, "--", 2) != 0)
      continue;
    std::string Name(W + 2);
    Name = Name.substr(0, Name.find('='));
    if (strcasecmp(Name.c_str(), "rmflags") != 0 && strcasecmp(Name.c_str(), "slurm") != 0)
      continue;
    std::string Peer;
    for (int K = I + 1; K < *ArgC && ArgV[K] != nullptr; K++) {
      Peer += " ";
      Peer += ArgV[K];
    }
    for (int K = I; K < *ArgC; K++)
      ArgV[K] = nullptr;
    if (!Peer.empty())
      C.PeerFlags = Peer;
    *ArgC = I;
    break;
  }

  bool ShowVersion = false;
  char *OptArg = nullptr;
  int Tok = 0;
  int Opt;
  while ((Opt = KUGetOpt(ArgC, ArgV, "-:", &OptArg, &Tok, nullptr)) != -1) {
    if (Opt != '-')
      continue;
    std::string Whole = (OptArg != nullptr) ? OptArg : "";
    size_t Eq = Whole.find('=');
    std::string Name = Whole.substr(0, Eq);
    bool Has = (Eq != std::string::npos && Eq + 1 < Whole.size());
    std::string Val = Has ? Whole.substr(Eq + 1) : "";
    if (Name.empty())
      return __KCStartUsage(Service, nullptr, false);

    if (Name == "about") {
      __KCStartAbout();
      return __KCStartExit(0, "");
    } else if (Name == "configfile") {
      if (!Has)
        return __KCStartUsage(Service, "configfile not specified", false);
      KUStrCpy(C.ConfigFile, Val.c_str(), sizeof(C.ConfigFile));
    } else if (Name == "flags") {
      if (!C.CmdFlags.empty())
        C.CmdFlags += ",";
      C.CmdFlags += Val;
      if (Service == kcsKSchedCtl && Val.find("status") != std::string::npos) {
        C.Format = kfmXML;
        C.IsNonBlocking = TRUE;
      }
    } else if (Name == "format" || Name == "xml") {
      C.Format = kfmXML;
    } else if (Name == "forward") {
      if (!Has)
        return __KCStartUsage(Service, "forwarding destination not specified", false);
      C.Forward = Val;
    } else if (Name == "help") {
      return __KCStartUsage(Service, nullptr, true);
    } else if (Name == "host" && Has) {
      KUStrCpy(C.ServerHost, Val.c_str(), sizeof(C.ServerHost));
    } else if (Name == "keyfile") {
      if (!Has)
        return __KCStartUsage(Service, "keyfile not specified", false);
      std::string Key;
      if (!__KCStartReadKey(Val, Key)) {
        int Err = errno;
        char Line[KMAX_LINE + 128];
        snprintf(Line, sizeof(Line), "ERROR:    cannot open keyfile '%s' errno: %d, (%s)\n",
                 Val.c_str(), Err, strerror(Err));
        return __KCStartExit(1, Line);
      }
      C.ServerCSKey = Key;
    } else if (Name == "loglevel") {
      if (!Has)
        return __KCStartUsage(Service, "loglevel not specified", false);
      long Level = 0;
      if (!__KCStartNumber(Val, 0, 1000, &Level))
        return __KCStartUsage(Service, ("invalid loglevel '" + Val + "'").c_str(), false);
      klog.Threshold = static_cast<int>(Level);
    } else if (Name == "msg") {
      if (!Has)
        return __KCStartUsage(Service, "msg not specified", false);
      C.Msg = Val.substr(0, KMAX_LINE - 1);
    } else if (strcasecmp(Name.c_str(), "noblock") == 0) {
      C.IsNonBlocking = TRUE;
    } else if (strcasecmp(Name.c_str(), "blocking") == 0) {
      C.IsNonBlocking = FALSE;
    } else if (Name == "orange") {
      if (!Has)
        return __KCStartUsage(Service, "invalid object range specified", false);
      C.ORange = Val;
    } else if (Name == "port") {
      if (!Has || __KCStartPort(Val.c_str()) <= 0)
        return __KCStartUsage(Service, "port not specified", false);
      C.ServerPort = __KCStartPort(Val.c_str());
    } else if (Name == "proxy") {
      if (!Has)
        return __KCStartUsage(Service, nullptr, false);
      KUStrCpy(C.Proxy, Val.c_str(), sizeof(C.Proxy));
    } else if (Name == "test") {
      bmset(&C.DisplayFlags, kcdTest);
    } else if (Name == "timeout") {
      // Seconds; a longer wait is cut to 3000 seconds.
      long T = 0;
      if (!Has || !__KCStartNumber(Val, 0, LONG_MAX, &T))
        return __KCStartUsage(Service, ("invalid timeout '" + Val + "'").c_str(), false);
      C.Timeout = (T >= 3000) ? 3000000000L : T * 1000000L;
    } else if (Name == "version") {
      ShowVersion = true;
    } else if (Name == "with-group") {
      C.SpecGroup = Val;
    } else if (Name == "with-jobid") {
      C.SpecJobID = Val;
    } else if (Name == "with-user") {
      C.SpecUser = Val;
      char G[KMAX_NAME] = "";
      if (C.SpecGroup.empty() && KUGNameFromUName(Val.c_str(), G) == SUCCESS)
        C.SpecGroup = G;
    } else if (Name == "wrapinresponsetag") {
      C.WrapInResponseTag = TRUE;
    } else {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "Unknown flag: '%s'", Whole.c_str());
      return __KCStartUsage(Service, Msg, false);
    }
  }
  if (ShowVersion) {
    __KCStartVersion(E);
    return __KCStartExit(0, "");
  }
  return SUCCESS;
}
