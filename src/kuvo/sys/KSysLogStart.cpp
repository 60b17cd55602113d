// The start-up log and the log lock across fork and cancellation (see include/KSysLogStart.h).
#include "KSysLogStart.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KSYS_STARTLOG_MAXSIZE 10000000 // bytes of the start-up log

// The value of option Opt ("-L", "-l") at ArgV[*Index]: the rest of the word, or the next
// word when the option stands alone (advancing *Index past it). Null when ArgV[*Index] is
// not the option.
static const char *__OptionValue(int ArgC, char **ArgV, int *Index, const char *Opt)
{
  if (*Index >= ArgC || ArgV[*Index] == nullptr || strncmp(ArgV[*Index], Opt, 2) != 0)
    return nullptr;

  const char *Word = ArgV[*Index];
  (*Index)++;
  if (Word[2] != '\0')
    return Word + 2;
  if (*Index < ArgC && ArgV[*Index] != nullptr)
    return ArgV[(*Index)++];
  return "";
}

int KSysExpandHomePath(const char *In, char *Out, int OutSize)
{
  if (In == nullptr || Out == nullptr || OutSize < 1)
    return FAILURE;
  Out[0] = '\0';
  if (In[0] != '~') {
    if ((int)strlen(In) >= OutSize)
      return FAILURE;
    KUStrCpy(Out, In, OutSize);
    return SUCCESS;
  }

  // "~/file" or "~user/file": a file below a home directory, never the directory itself.
  const char *Slash = strchr(In, '/');
  if (Slash == nullptr || Slash[1] == '\0')
    return FAILURE;
  std::string User(In + 1, Slash - In - 1);

  std::string Home;
  std::vector<char> Buf(16384);
  struct passwd PW, *Found = nullptr;
  // The user database, never HOME: the environment does not choose where the server writes.
  int RC = User.empty() ? getpwuid_r(getuid(), &PW, Buf.data(), Buf.size(), &Found)
                        : getpwnam_r(User.c_str(), &PW, Buf.data(), Buf.size(), &Found);
  if (RC == 0 && Found != nullptr && PW.pw_dir != nullptr)
    Home = PW.pw_dir;
  if (Home.empty() || Home[0] != '/')
    return FAILURE;

  while (Home.size() > 1 && Home.back() == '/')
    Home.pop_back();
  std::string Path = (Home == "/") ? std::string(Slash) : Home + Slash;
  if ((int)Path.size() >= OutSize)
    return FAILURE;
  KUStrCpy(Out, Path.c_str(), OutSize);
  return SUCCESS;
}

int KSysLogStartPath(int ArgC, char **ArgV, const char *BaseName, char *Path, int PathSize,
                     int *Level)
{
  if (Path == nullptr || BaseName == nullptr || PathSize < 1)
    return FAILURE;

  char FileName[KMAX_LINE];
  snprintf(FileName, sizeof(FileName), "%s.log", BaseName);

  int Threshold = 0;
  int Index = 1;
  if (ArgV != nullptr) {
    const char *L = __OptionValue(ArgC, ArgV, &Index, "-L");
    // Text after the number is ignored; a number past an int leaves the level at 0 rather
    // than wrapping into another level.
    int64_t V = 0;
    const char *Rest = nullptr;
    if (L != nullptr && KUParseInt64(L, 10, INT_MIN, INT_MAX, &V, &Rest, nullptr) == kunOK)
      Threshold = (int)V;
    const char *F = __OptionValue(ArgC, ArgV, &Index, "-l");
    if (F != nullptr && *F != '\0')
      KUStrCpy(FileName, F, sizeof(FileName));
  }
  if (Level != nullptr)
    *Level = Threshold;

  const char *Home = getenv("KUVOHOMEDIR");
  if (FileName[0] == '~') {
    // A name that cannot be expanded is refused, never taken as a file named "~...".
    if (KSysExpandHomePath(FileName, Path, PathSize) == FAILURE) {
      Path[0] = '\0';
      return FAILURE;
    }
  } else if (FileName[0] == '/') {
    KUStrCpy(Path, FileName, PathSize);
  } else if (Home != nullptr) {
    snprintf(Path, PathSize, "%s/log/%s", Home, FileName);
  } else {
    const char *Default = KSched.DefHomeDir.empty() ? "/opt/kuvo" : KSched.DefHomeDir.c_str();
    char LogDir[KMAX_LINE];
    snprintf(LogDir, sizeof(LogDir), "%s/log", Default);
    struct stat SB;
    if (stat(LogDir, &SB) == 0 && S_ISDIR(SB.st_mode))
      snprintf(Path, PathSize, "%s/log/%s", Default, FileName);
    else
      snprintf(Path, PathSize, "%s/%s", Default, FileName);
  }
  return SUCCESS;
}

int KSysLogInitialize(int ArgC, char **ArgV, const char *BaseName)
{
  KLogInitialize(nullptr, -1, KSched.Iteration);
  klog.Threshold.store(0);
  bmset(&klog.FacilityBM, fALL);

  char Path[KMAX_LINE];
  int Level = 0;
  if (KSysLogStartPath(ArgC, ArgV, (BaseName != nullptr) ? BaseName : "kuvo", Path,
                       sizeof(Path), &Level) == FAILURE) {
    fprintf(stderr, "WARNING:  cannot use the log file given with -l - logging to standard error\n");
    return SUCCESS;
  }

  if (ArgC > 1 && ArgV != nullptr && ArgV[1] != nullptr && strncmp(ArgV[1], "-L", 2) == 0) {
    klog.Threshold.store(Level);
    KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, "LOGLEVEL", Level);
  }

  KLogInitialize(Path, KSYS_STARTLOG_MAXSIZE, KSched.Iteration);
  return SUCCESS;
}

void KSysPostFork()
{
  // The child has only the forking thread: a lock another thread held at the fork would
  // never be released, so the child starts from a fresh one.
  new (&KLogMutex) klogmutex_t();
}

void KSysThreadDestructor(void *)
{
  // Nothing to release: see the header.
}
