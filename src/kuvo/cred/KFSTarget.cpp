// Fairshare targets and caps as text.
#include "KFSTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "KLog.h"
#include "KMessages.h"

int KFSTargetFromString(kfs_t *F, const char *Text, bool IsTarget)
{
  if (F == nullptr || Text == nullptr)
    return FAILURE;
  char *End = nullptr;
  const double D = strtod(Text, &End);
  if (End == Text || !std::isfinite(D))
    return FAILURE;
  if (IsTarget) {
    KFSTargetEnum M = kfstTarget;
    if (*End == '+')
      M = kfstFloor;
    else if (*End == '-')
      M = kfstCeiling;
    else if (*End != '\0') {
      KLOGEVENT(KWM_INVALID_FS_TARGET);
      return FAILURE;
    }
    F->FSTarget = D;
    F->FSTargetMode = M;
    return SUCCESS;
  }
  KFSTargetEnum M = kfstCapRel;
  if (*End == '^')
    M = kfstCapAbs;
  else if (*End != '%' && *End != '\0')
    KLOG(7, fFS, klTRACE1, "fairshare cap '%s' has an unknown mode, read as relative\n", Text);
  F->FSCap = D;
  F->FSCapMode = M;
  return SUCCESS;
}

void KFSResetFairshare(kfs_t *F)
{
  if (F == nullptr)
    return;
  F->FSFactor = 0;
  for (double &U : F->FSUsage)
    U = 0;
}

std::string KFSTargetToString(double Value, KFSTargetEnum Mode)
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "%.2f", Value);
  std::string S(Buf);
  switch (Mode) {
  case kfstFloor: S += "+"; break;
  case kfstCeiling: S += "-"; break;
  case kfstCapRel: S += "%"; break;
  case kfstCapAbs: S += "^"; break;
  default: break;
  }
  return S;
}
