// Shared readers and helpers of the scheduler parameter families.
#include "KSchedParamFamily.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KUParse.h"
#include "KUTime.h"
#include "kuvo-const.h"

const char *KSchedParamName(KCfgParamEnum PIndex)
{
  const char *N = ((int)PIndex >= 0 && (int)PIndex < KMAX_PARAMNAME) ? KParam[PIndex] : nullptr;
  return (N != nullptr) ? N : "[NONE]";
}

int KSchedParamFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Ap);
    va_end(Ap);
  }
  return FAILURE;
}

bool KSchedParamIsAbsolute(const char *Path)
{
  return Path != nullptr && (Path[0] == '/' || Path[0] == '~');
}

// True when Text is one or more digits and nothing else.
static bool __AllDigits(const char *Text, size_t Len)
{
  if (Len == 0)
    return false;
  for (size_t I = 0; I < Len; I++) {
    if (!isdigit((unsigned char)Text[I]))
      return false;
  }
  return true;
}

int KSchedParamReadTime(const char *Value, long *Out, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no duration given");
  if (strcasecmp(Value, "INFINITY") == 0) {
    *Out = KUTimeFromString(Value);
    return SUCCESS;
  }
  size_t Len = strlen(Value);
  if (Len > 4 && strcasecmp(Value + Len - 4, "days") == 0) {
    if (!__AllDigits(Value, Len - 4))
      return KSchedParamFail(EMsg, "'%s' is not a duration", Value);
    *Out = KUTimeFromString(Value);
    return SUCCESS;
  }
  // [+|-]S, [+|-]M:S, [+|-]H:M:S or [+|-]D:H:M:S, every field digits.
  const char *P = (Value[0] == '+' || Value[0] == '-') ? Value + 1 : Value;
  int Fields = 0;
  while (true) {
    const char *Colon = strchr(P, ':');
    size_t FLen = (Colon != nullptr) ? (size_t)(Colon - P) : strlen(P);
    if (!__AllDigits(P, FLen) || ++Fields > 4)
      return KSchedParamFail(EMsg, "'%s' is not a duration", Value);
    if (Colon == nullptr)
      break;
    P = Colon + 1;
  }
  *Out = KUTimeFromString(Value);
  return SUCCESS;
}

int KSchedParamReadLong(const char *Value, int Base, long *Out, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no number given");
  int64_t V = 0;
  if (KUParseInt64(Value, Base, LONG_MIN, LONG_MAX, &V, nullptr, EMsg) != kunOK)
    return FAILURE;
  *Out = (long)V;
  return SUCCESS;
}

int KSchedParamReadRange(const char *Value, int Base, long Min, long Max, long *Out, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no number given");
  int64_t V = 0;
  if (KUParseInt64(Value, Base, Min, Max, &V, nullptr, EMsg) != kunOK)
    return FAILURE;
  *Out = (long)V;
  return SUCCESS;
}

int KSchedParamReadDouble(const char *Value, double *Out, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no number given");
  char *End = nullptr;
  double V = strtod(Value, &End);
  if (End == Value || *End != '\0' || isspace((unsigned char)Value[0]) || !std::isfinite(V))
    return KSchedParamFail(EMsg, "'%s' is not a number", Value);
  *Out = V;
  return SUCCESS;
}

// Home directory of the user UID (Name null) or of Name; false when unknown.
static bool __HomeOf(const char *Name, std::string &Home)
{
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buf((Size > 0) ? (size_t)Size : 16384);
  struct passwd Pw, *Res = nullptr;
  int Rc = (Name == nullptr) ? getpwuid_r(geteuid(), &Pw, Buf.data(), Buf.size(), &Res)
                             : getpwnam_r(Name, &Pw, Buf.data(), Buf.size(), &Res);
  if (Rc != 0 || Res == nullptr || Pw.pw_dir == nullptr || Pw.pw_dir[0] != '/')
    return false;
  Home = Pw.pw_dir;
  return true;
}

int KSchedParamExpandHome(const char *Path, char *Out, int OutSize, char *EMsg)
{
  if (Path == nullptr || Out == nullptr || OutSize <= 0)
    return KSchedParamFail(EMsg, "no path given");
  std::string Result;
  if (Path[0] != '~') {
    Result = Path;
  } else {
    const char *Slash = strchr(Path, '/');
    std::string User(Path + 1, (Slash != nullptr) ? (size_t)(Slash - Path - 1) : strlen(Path + 1));
    std::string Home;
    if (!__HomeOf(User.empty() ? nullptr : User.c_str(), Home))
      return KSchedParamFail(EMsg, "cannot expand '%s': no home directory for '%s'", Path,
                             User.empty() ? "the server user" : User.c_str());
    Result = Home + ((Slash != nullptr) ? Slash : "");
  }
  if ((int)Result.size() >= OutSize)
    return KSchedParamFail(EMsg, "path '%s' is too long (at most %d characters)", Result.c_str(),
                           OutSize - 1);
  memcpy(Out, Result.c_str(), Result.size() + 1);
  return SUCCESS;
}

void KSchedParamLogBool(KCfgParamEnum PIndex, kbool_t Value)
{
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, KSchedParamName(PIndex),
            KBool[(Value <= NOTSET) ? Value : NOTSET]);
}

int KSchedParamCopyWhole(char *Dst, int Size, const char *Value, char *EMsg)
{
  if ((int)strlen(Value) >= Size)
    return KSchedParamFail(EMsg, "'%.64s...' is too long (at most %d characters)", Value, Size - 1);
  memcpy(Dst, Value, strlen(Value) + 1);
  return SUCCESS;
}

int KSchedParamSetTime(long *Field, const char *Value, char *EMsg)
{
  long T = 0;
  if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
    return FAILURE;
  *Field = T;
  return SUCCESS;
}

int KSchedParamSetBool(kbool_t *Field, KCfgParamEnum PIndex, const char *Value, bool Logged,
                       kbool_t Default)
{
  *Field = KUBoolFromString(Value, Default);
  if (Logged)
    KSchedParamLogBool(PIndex, *Field);
  return SUCCESS;
}
