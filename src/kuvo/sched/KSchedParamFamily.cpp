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
#include "kuvo-global.h"

// Turns the text of a configuration value into a checked number, duration, limit, path, flag or
// word list for the parameter families. The readers write their output only after the whole value
// has been accepted, so a refused value leaves the caller's setting as it was. Refusals go through
// one helper that fills EMsg and returns FAILURE, or come from the integer parser, which is handed
// the same EMsg. The setters are thin layers that read into a local and then store. Reading a
// limit also has a side effect on the global scheduler state.
const char *KSchedParamName(KCfgParamEnum PIndex)
{
  const char *N = ((int)PIndex >= 0 && (int)PIndex < KMAX_PARAMNAME) ? KParam[PIndex] : nullptr;
  return (N != nullptr) ? N : "[NONE]";
}

// Returns FAILURE in every case, so a caller can report and leave in one return statement. A
// non-null EMsg must have room for KMAX_LINE characters, because that is the bound given to
// vsnprintf and longer text is cut there.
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
  // A leading '~' counts as absolute because it is later replaced by a home directory, which must
  // start with '/'.
  return Path != nullptr && (Path[0] == '/' || Path[0] == '~');
}

// True when Text is one or more digits and nothing else.
static bool __AllDigits(const char *Text, size_t Len)
{
  if (Len == 0)
    return false;
  for (size_t I = 0; I < Len; I++) {
    // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can be.
    if (!isdigit((unsigned char)Text[I]))
      return false;
  }
  return true;
}

// Checks the shape of the text first and converts it with KUTimeFromString only afterwards, so
// malformed text is reported instead of converted.
int KSchedParamReadTime(const char *Value, long *Out, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no duration given");
  if (strcasecmp(Value, "INFINITY") == 0) {
    *Out = KUTimeFromString(Value);
    return SUCCESS;
  }
  size_t Len = strlen(Value);
  // The length test demands at least one character before the suffix: "2days" passes, while a bare
  // "days" falls through and fails the digit test below. "2 days" is refused because of the space.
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
    // An empty field fails the digit test, which refuses "+", "1:" and "1::2". Fields is raised
    // before it is compared, so "1:2:3:4" passes with four and a fifth field is refused.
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
  // The parser gets EMsg directly, so its own message reaches the caller and nothing is added
  // here.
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
  // strtod alone is too lenient: it skips leading blanks, stops quietly at trailing text such as
  // the "x" of "1.5x", and accepts "inf" and "nan". An overflowing value comes back infinite and
  // is refused by the finite test.
  if (End == Value || *End != '\0' || isspace((unsigned char)Value[0]) || !std::isfinite(V))
    return KSchedParamFail(EMsg, "'%s' is not a number", Value);
  *Out = V;
  return SUCCESS;
}

// Home directory of the user UID (Name null) or of Name; false when unknown.
static bool __HomeOf(const char *Name, std::string &Home)
{
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when the system states no limit, hence the fixed size. The strings in Pw
  // point into Buf, so the directory has to be copied into Home before this function returns.
  std::vector<char> Buf((Size > 0) ? (size_t)Size : 16384);
  struct passwd Pw, *Res = nullptr;
  int Rc = (Name == nullptr) ? getpwuid_r(geteuid(), &Pw, Buf.data(), Buf.size(), &Res)
                             : getpwnam_r(Name, &Pw, Buf.data(), Buf.size(), &Res);
  if (Rc != 0 || Res == nullptr || Pw.pw_dir == nullptr || Pw.pw_dir[0] != '/')
    return false;
  Home = Pw.pw_dir;
  return true;
}

// Expands "~/x" with the home of the effective user and "~name/x" with that of the named user; a
// '~' further inside the path stays as it is. With a home of "/home/ops", "~/log" becomes
// "/home/ops/log" and a lone "~" becomes "/home/ops".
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
  // Equality is refused too, since the terminating null needs a place of its own.
  if ((int)Result.size() >= OutSize)
    return KSchedParamFail(EMsg, "path '%s' is too long (at most %d characters)", Result.c_str(),
                           OutSize - 1);
  memcpy(Out, Result.c_str(), Result.size() + 1);
  return SUCCESS;
}

void KSchedParamLogBool(KCfgParamEnum PIndex, kbool_t Value)
{
  // Values above NOTSET are shown as NOTSET, which keeps the index from running past that entry of
  // KBool.
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, KSchedParamName(PIndex),
            KBool[(Value <= NOTSET) ? Value : NOTSET]);
}

// Refuses a long value instead of cutting it. Size counts the terminating null, so a Size of 8
// takes at most 7 characters. Value must not be null.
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

// Has no failure path: text that is not a boolean is left to KUBoolFromString and Default. The
// field is stored before logging because the log line shows the stored result.
int KSchedParamSetBool(kbool_t *Field, KCfgParamEnum PIndex, const char *Value, bool Logged,
                       kbool_t Default)
{
  *Field = KUBoolFromString(Value, Default);
  if (Logged)
    KSchedParamLogBool(PIndex, *Field);
  return SUCCESS;
}

// Runs of delimiters give no empty words: with "," as delimiter, ",a,,b," yields "a" and "b". Null
// or delimiter-only text gives an empty list.
std::vector<std::string> KSchedParamSplit(const char *Value, const char *Delims)
{
  std::vector<std::string> Out;
  if (Value == nullptr)
    return Out;
  const char *P = Value;
  while (*P != '\0') {
    size_t Len = strcspn(P, Delims);
    if (Len > 0)
      Out.emplace_back(P, Len);
    P += Len;
    // Stepping over the delimiter only when there is one keeps P from passing the terminating
    // null.
    if (*P != '\0')
      P++;
  }
  return Out;
}

// One part of a limit: "unl..." is -1, a part with ":" a duration, else whole seconds/counts.
static int __ReadLimitPart(const std::string &Part, long *Out, char *EMsg)
{
  if (strncasecmp(Part.c_str(), "unl", 3) == 0) {
    *Out = -1;
    return SUCCESS;
  }
  // Only a colon leads to the duration reader, so "1:30" is a duration while "INFINITY" and
  // "2days" go to the number reader.
  if (Part.find(':') != std::string::npos)
    return KSchedParamReadTime(Part.c_str(), Out, EMsg);
  return KSchedParamReadLong(Part.c_str(), 10, Out, EMsg);
}

int KSchedParamReadLimit(const char *Value, long *Soft, long *Hard, char *EMsg)
{
  if (Value == nullptr || Value[0] == '\0')
    return KSchedParamFail(EMsg, "no limit given");
  std::string V = Value;
  size_t Comma = V.find(',');
  std::string SoftText = V.substr(0, Comma);
  std::string HardText = (Comma == std::string::npos) ? std::string() : V.substr(Comma + 1);
  long S = 0, H = 0;
  if (__ReadLimitPart(SoftText, &S, EMsg) == FAILURE)
    return FAILURE;
  // Without a hard part the soft one serves for both: "100" and "100," give 100 and 100, "100,unl"
  // gives 100 and -1. An empty soft part, as in ",200", is refused.
  if (HardText.empty())
    H = S;
  else if (__ReadLimitPart(HardText, &H, EMsg) == FAILURE)
    return FAILURE;
  *Soft = S;
  *Hard = H;
  // The flag lives in the global KSched and is only ever raised here; a later value with equal
  // limits does not lower it.
  if (S != H)
    KSched.SoftPolicyActive = TRUE;
  return SUCCESS;
}

void KSchedParamSetText(std::string *Field, const char *Value)
{
  // The null test must come first, because assigning a null pointer to a std::string is undefined.
  if (Value == nullptr || Value[0] == '\0')
    Field->clear();
  else
    *Field = Value;
}

int KSchedParamSetIntTime(int *Field, const char *Value, char *EMsg)
{
  long T = 0;
  if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
    return FAILURE;
  // Checked while still a long, since the cast to int would otherwise change a large duration
  // without notice.
  if (T < INT_MIN || T > INT_MAX)
    return KSchedParamFail(EMsg, "duration '%s' is out of range", Value);
  *Field = (int)T;
  return SUCCESS;
}
