// The start-up log and the log lock across fork and cancellation (see include/KSysLogStart.h).
#include "KSysLogStart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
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
    if (L != nullptr)
      Threshold = (int)strtol(L, nullptr, 10);
    const char *F = __OptionValue(ArgC, ArgV, &Index, "-l");
    if (F != nullptr && *F != '\0')
      KUStrCpy(FileName, F, sizeof(FileName));
  }
  if (Level != nullptr)
    *Level = Threshold;

  const char *Home = getenv("KUVOHOMEDIR");
  if (FileName[0] == '/' || FileName[0] == '~') {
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
                       sizeof(Path), &Level) == FAILURE)
    return SUCCESS;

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
