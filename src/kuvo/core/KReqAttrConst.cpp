// Names of requirement attributes and flags, processor governors, and the clock request
// record's text forms (kcpuclock_t in include/kuvo.h).
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo.h"

// Supplies name tables indexed by enum value and turns the clock request record to and from text.
// FromString normalises a whole request, then passes each side of a "governor:value" pair to
// ParseValueFromString, which sets the number or the governor, whichever the text turns out to be.
// ToString writes the form that FromString reads. A cpuclock_value of -1 means that no number was
// given, which keeps 0 free to mean P-state 0.
#define __COUNT(T) (sizeof(T) / sizeof((T)[0]))

const char *KReqAttr[] = {
    "[NONE]",         "AllocNodeList",  "AllocPartition", "Depend",        "ExclNodeFeatures",
    "GPUS",           "MICS",           "Flags",          "GRes",          "CGRes",
    "Index",          "NodeAccess",     "NodeSet",        "Pref",          "ReqArch",
    "ReqAttr",        "ReqDiskPerTask", "ReqMemPerTask",  "ReqNodeDisk",   "ReqNodeFeature",
    "ReqNodeMem",     "ReqNodeAMem",    "ReqNodeProc",    "ReqNodeSwap",   "ReqNodeASwap",
    "ReqOpsys",       "ReqPartition",   "ReqProcPerTask", "ReqSoftware",   "ReqSwapPerTask",
    "ReqTAGeometry",  "ReqTAPlacement", "RMName",         "SpecNodeFeature", "NCReqMin",
    "TCReqMin",       "TPN",            "UtilMem",        "UtilProc",      "UtilSwap",
    "cpuclock",       nullptr};
// The extra one is the closing nullptr that ends walks over the table. Only the length is checked,
// so a name must also stand at the position of its enum value.
static_assert(__COUNT(KReqAttr) == krqaLAST + 1, "KReqAttr covers KReqAttrEnum");

const char *KReqFlags[] = {"[NONE]", "UseCores", nullptr};
static_assert(__COUNT(KReqFlags) == krqfLAST + 1, "KReqFlags covers KReqFlagEnum");

const char *KProcessorGovernorPolicy[] = {"NONE",     "PowerSave",   "Conservative",
                                          "OnDemand", "Performance", nullptr};
static_assert(__COUNT(KProcessorGovernorPolicy) == kpgpLAST + 1,
              "KProcessorGovernorPolicy covers its enum");

// -- the clock request

#define KCPUCLOCK_MAXPSTATE 15 // values 0 to 15 are P-states, larger ones MHz

// TRUE when Text is a run of decimal digits that fits an int; *Out gets it. The empty text
// reads as 0.
static bool __ReadDecimal(const char *Text, bool *Fits, int *Out)
{
  *Fits = true;
  if (Text[0] == '\0') {
    *Out = 0;
    return true;
  }
  const char *P = Text;
  if (*P == '-' || *P == '+')
    P++;
  if (*P == '\0')
    return false;
  for (const char *C = P; *C != '\0'; C++)
    if (*C < '0' || *C > '9')
      return false;
  errno = 0;
  long V = strtol(Text, nullptr, 10);
  // A long may be wider than an int, so the range is tested apart from ERANGE. "-5" counts as
  // digits that do not fit, which makes the caller fail instead of trying it as a governor name.
  if (errno == ERANGE || V < 0 || V > 2147483647L)
    *Fits = false;
  else
    *Out = (int)V;
  return true;
}

void kcpuclock_t::Reset()
{
  Initialized = TRUE;
  GovernorPolicy = kpgpNONE;
  cpuclock_value = -1;
}

bool kcpuclock_t::HasValue() const
{
  return Initialized == TRUE && (GovernorPolicy != kpgpNONE || cpuclock_value >= 0);
}

int kcpuclock_t::ParseValueFromString(const char *Text)
{
  if (Text == nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  for (char *C = Buf; *C != '\0'; C++) {
    // The text ends at the first "mhz" in any case: "2400MHz" leaves "2400", and a bare "mhz"
    // leaves the empty text, which reads as 0.
    if (strncasecmp(C, "mhz", 3) == 0) {
      *C = '\0';
      break;
    }
  }
  bool Fits = true;
  int V = 0;
  if (__ReadDecimal(Buf, &Fits, &V)) {
    if (!Fits)
      return FAILURE;
    cpuclock_value = V;
    return SUCCESS;
  }
  if (strlen(Buf) < 2)
    return FAILURE;
  // Requiring a digit after the letter leaves "powersave" and "performance" to the governor search
  // below. "p15" is accepted and "p16" fails.
  if ((Buf[0] == 'p' || Buf[0] == 'P') && Buf[1] >= '0' && Buf[1] <= '9') {
    if (!__ReadDecimal(Buf + 1, &Fits, &V) || !Fits || V > KCPUCLOCK_MAXPSTATE)
      return FAILURE;
    cpuclock_value = V;
    return SUCCESS;
  }
  for (int I = 0; KProcessorGovernorPolicy[I] != nullptr; I++) {
    if (strcasecmp(Buf, KProcessorGovernorPolicy[I]) == 0) {
      GovernorPolicy = (KProcessorGovernorPolicyEnum)I;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int kcpuclock_t::FromString(const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return FAILURE;
  // Clears what an earlier request left behind. If parsing then fails, the old request is already
  // gone.
  Reset();
  char Buf[KMAX_LINE];
  int O = 0;
  // Quotes are dropped and letters lowered here, which is why the prefix test below can be
  // case-sensitive.
  for (const char *C = Text; *C != '\0' && O < (int)sizeof(Buf) - 1; C++)
    if (*C != '"')
      Buf[O++] = (char)tolower((unsigned char)*C);
  Buf[O] = '\0';
  char *Head = Buf;
  if (strncmp(Head, "cpuclock=", 9) == 0)
    Head += 9;
  // "ondemand:2400mhz" takes two calls: the first sets the governor, the second sets 2400, and
  // neither touches the other's field.
  char *Colon = strchr(Head, ':');
  if (Colon == nullptr)
    return ParseValueFromString(Head);
  *Colon = '\0';
  if (ParseValueFromString(Head) == FAILURE)
    return FAILURE;
  return ParseValueFromString(Colon + 1);
}

std::string kcpuclock_t::ToString(bool ValueOnly) const
{
  std::string Out;
  if (!HasValue())
    return Out;
  if (!ValueOnly)
    Out = "cpuclock=";
  // The range test comes before the value is used as a table index.
  const bool HasGov = (GovernorPolicy > kpgpNONE && GovernorPolicy < kpgpLAST);
  if (HasGov)
    Out += KProcessorGovernorPolicy[GovernorPolicy];
  if (HasGov && cpuclock_value >= 0)
    Out += ":";
  if (cpuclock_value > KCPUCLOCK_MAXPSTATE)
    Out += std::to_string(cpuclock_value) + "mhz";
  else if (cpuclock_value >= 0)
    Out += "P" + std::to_string(cpuclock_value);
  return Out;
}

bool kcpuclock_t::operator<(const kcpuclock_t &O) const
{
  if (cpuclock_value >= 0 && O.cpuclock_value >= 0) {
    if (cpuclock_value > KCPUCLOCK_MAXPSTATE && cpuclock_value < O.cpuclock_value)
      return true;
    // P-states sort the other way round from MHz: P3 is less than P1, while 1200 is less than
    // 2400.
    if (cpuclock_value <= KCPUCLOCK_MAXPSTATE && O.cpuclock_value < cpuclock_value)
      return true;
  }
  return GovernorPolicy < O.GovernorPolicy;
}
