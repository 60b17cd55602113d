// The accounting manager's configuration (see include/KAMConfig.h).
#include "KAMConfig.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#include "KAMResponse.h"
#include "KCfg.h"
#include "KCfgPrivate.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPSI.h"
#include "KPeer.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KUURL.h"
#include "KUVar.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Loads the accounting manager's settings from AMCFG lines into the global KAM, fills in what they
// leave unset, and prints the result back as a single AMCFG line. KAMLoadConfig finds the lines
// and passes them to KAMProcessConfig, which splits a line into attribute words; __AMCApply then
// stores each value directly or through a helper. Rejected values leave a text in KAM.MB or an
// event in the log, and loading goes on. KAMSetDefaults has to run after the lines are applied,
// because it treats a still unset protocol, mode or blocking flag as its cue to choose one. The
// name tables are indexed by enum value in both directions, parsing and display, so their order is
// part of the contract.
const char *KAMType[] = {"[NONE]", "Native", "KAM", nullptr};
const char *KAMMode[] = {"[NONE]",          "usage-tracking",    "notional-charging",
                         "fast-allocation", "strict-allocation", nullptr};
const char *KAMProtocol[] = {"[NONE]", "null", "kam", "exec", nullptr};
const char *KAMReservationChargePolicy[] = {"None", "All", "Select", nullptr};
const char *KAMNodeChargePolicy[] = {"NONE", "AVG", "MAX", "MIN", nullptr};
const char *KAMLienGranularity[] = {"NONE", "Partial", "Combined", nullptr};
const char *KAMIncludeFeatures[] = {"NONE",          "NodeCombination", "NodeCount",
                                    "TaskCombination", "TaskCount",     nullptr};
const char *KAMFlags[] = {"[NONE]", "localcost", "strictquote", "accountfailasfunds", nullptr};
const char *KAMChargeMetricPolicy[] = {
    "[NONE]",           "DEBITALLWC",         "DEBITALLCPU",         "DEBITALLPE",
    "DEBITALLBLOCKED",  "DEBITSUCCESSFULWC",  "DEBITSUCCESSFULCPU",  "DEBITSUCCESSFULPE",
    "DEBITSUCCESSFULBLOCKED", nullptr};
const char *KAMState[] = {"[NONE]",   "Active", "Configured", "Corrupt",
                          "Disabled", "Down",   nullptr};

// Each table holds one name per enum value plus the closing nullptr, hence LAST + 1 entries.
// Adding an enum value without its name stops the build here instead of letting an index reach the
// nullptr. Only the count is checked: two names in swapped order would still compile and would
// silently change meanings.
static_assert(sizeof(KAMType) / sizeof(KAMType[0]) == kamtLAST + 1, "one name per type");
static_assert(sizeof(KAMMode) / sizeof(KAMMode[0]) == kammLAST + 1, "one name per mode");
static_assert(sizeof(KAMProtocol) / sizeof(KAMProtocol[0]) == kampLAST + 1, "protocols");
static_assert(sizeof(KAMReservationChargePolicy) / sizeof(KAMReservationChargePolicy[0]) ==
                  kamrcpLAST + 1,
              "reservation charge policies");
static_assert(sizeof(KAMNodeChargePolicy) / sizeof(KAMNodeChargePolicy[0]) == kamncpLAST + 1,
              "node charge policies");
static_assert(sizeof(KAMLienGranularity) / sizeof(KAMLienGranularity[0]) == kamlgLAST + 1,
              "lien granularities");
static_assert(sizeof(KAMIncludeFeatures) / sizeof(KAMIncludeFeatures[0]) == kamifLAST + 1,
              "feature settings");
static_assert(sizeof(KAMFlags) / sizeof(KAMFlags[0]) == kamfLAST + 1, "flags");
static_assert(sizeof(KAMChargeMetricPolicy) / sizeof(KAMChargeMetricPolicy[0]) ==
                  kamcpLAST + 1,
              "charge metric policies");
static_assert(sizeof(KAMState) / sizeof(KAMState[0]) == krmsLAST + 1, "states");

#define KAM_MAX_THREADS 64
// 2147 s is 2,147,000,000 microseconds, which still fits a 32-bit int (limit 2,147,483,647); 2148
// s would not.
#define KAM_MAX_TIMEOUT 2147 // seconds: the exchange limit is kept in int microseconds

// -- AMAction

std::string AMAction::getURL() const
{
  // Both ends of the enum are excluded, so an action without a protocol gives an empty text, which
  // the display code takes as nothing to print.
  if (_protocol <= kampNONE || _protocol >= kampLAST)
    return "";
  std::string URL = std::string(KAMProtocol[_protocol]) + ":";
  if (_protocol == kampExec && !_path.empty())
    URL += "//" + _path;
  return URL;
}

// Parses "protocol:[//][path]" and reports a bad text by throwing std::invalid_argument, so
// callers need a try block. The protocol is stored before the path is checked: a throw caused by
// the path leaves the new protocol in the object. A caller that needs all or nothing should work
// on a copy, as KAMSetDefaults does.
void AMAction::setURL(std::string URL)
{
  const size_t Colon = URL.find(':');
  if (Colon == std::string::npos)
    throw std::invalid_argument("No protocol specified");
  const std::string Proto = URL.substr(0, Colon);
  int P = kampNONE;
  // Starting after kampNONE keeps the placeholder name "[NONE]" from being accepted as a protocol.
  for (int I = kampNONE + 1; I < kampLAST; I++)
    if (strcasecmp(Proto.c_str(), KAMProtocol[I]) == 0)
      P = I;
  if (P == kampNONE)
    throw std::invalid_argument("Invalid protocol");
  _protocol = static_cast<KAMProtocolEnum>(P);

  size_t Start = Colon + 1;
  if (URL.compare(Start, 2, "//") == 0)
    Start += 2;
  std::string Path = URL.substr(Start);

  if (_protocol == kampExec) {
    if (Path.empty())
      throw std::invalid_argument("The exec protocol requires a path");
    // Variables are expanded once, at parse time, and the expanded text is what gets stored; a
    // later change of the variable does not reach this action.
    if (Path.find('$') != std::string::npos) {
      char Buf[KMAX_LINE];
      // A cut path would name another program: refuse it.
      if (KUInsertVarList(Path.c_str(), nullptr, nullptr, nullptr, Buf, sizeof(Buf), FALSE,
                          FALSE) == FAILURE)
        throw std::invalid_argument("Invalid path");
      Path = Buf;
    } else if (Path.size() >= KMAX_LINE) {
      // Applies to a path without variables the same length limit that the expansion buffer sets
      // for the others.
      throw std::invalid_argument("Invalid path");
    }
    // Tested after the expansion, since the leading slash may come from the variable: $TOOLSDIR/x
    // passes when TOOLSDIR holds an absolute directory. An expansion to nothing fails here too,
    // because index 0 of an empty string reads as the terminator.
    if (Path[0] != '/')
      throw std::invalid_argument("Invalid path");
    _path = Path;
    return;
  }
  if (!Path.empty())
    throw std::invalid_argument("This protocol may not have a path");
}

// -- KAccountingManager

void KAccountingManager::clear()
{
  // The connection, its nested socket structure and the messages are released first, because the
  // assignment at the end overwrites the pointers to them and they could no longer be freed. P->S
  // has to go before P is deleted for the same reason. With P null this block is skipped, so a
  // second call is harmless.
  if (P != nullptr) {
    KPeerFree(P);
    KPSIClearStats(P);
    if (P->S != nullptr) {
      KSUFree(P->S);
      KUFree(reinterpret_cast<void **>(&P->S));
    }
    delete P;
    P = nullptr;
  }
  KMBFree(&MB, TRUE);
  // Every other field back to its declared default; the 64 KiB key is wiped as well.
  *this = KAccountingManager{};
}

// -- loading

static const char *__AMName()
{
  // Gives messages a printable name even before the first AMCFG line has set KAM.Name.
  return (KAM.Name[0] != '\0') ? KAM.Name : "NULL";
}

// Adds a formatted text (a 1024-byte buffer) to KAM.MB.
__attribute__((format(printf, 1, 2))) static void __AMMsg(const char *Format, ...)
{
  // vsnprintf cuts a longer text at the buffer's end and still terminates it, so an oversized
  // value shortens the message at worst.
  char Buf[KMAX_LINE];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Buf, sizeof(Buf), Format, Ap);
  va_end(Ap);
  KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
}

// Reads a whole decimal integer in [Min, Max]. False for anything else (no cutting).
static bool __AMCReadLong(const char *Value, long Min, long Max, long *Out)
{
  if (Value == nullptr || Value[0] == '\0')
    return false;
  // strtoll reports overflow only through errno and does not reset it on success, so a value left
  // by an earlier call would make a good number look bad.
  errno = 0;
  char *End = nullptr;
  const long long V = strtoll(Value, &End, 10);
  // End must have moved and must stand on the terminator: "12" passes, while "12x", "x" and "1.5"
  // fail. Out is written only on success, so the caller's variable keeps its value otherwise.
  if (errno != 0 || End == Value || *End != '\0' || V < Min || V > Max)
    return false;
  *Out = static_cast<long>(V);
  return true;
}

// Copies Value into a fixed field; a value that does not fit is refused with a message.
static void __AMCSetName(char *Field, int Size, const char *Value, int AIndex)
{
  // The comparison is >= because the terminator needs a byte: a field of 64 takes 63 characters. A
  // refused value leaves the field as it was, since a shortened host or account name would denote
  // a different one.
  if (strlen(Value) >= static_cast<size_t>(Size)) {
    __AMMsg("Value of AMCFG %s is too long (at most %d characters); ignored", KAMAttr[AIndex],
            Size - 1);
    KLOG(1, fAM, klWARNING, "AMCFG %s value of %zu characters is too long; ignored\n",
         KAMAttr[AIndex], strlen(Value));
    return;
  }
  KUStrCpy(Field, Value, Size);
}

// The calendar period of Value other than INFINITY, with its length in seconds; 0 if none.
static long __AMCCalPeriod(const char *Value)
{
  // Indexed by the calendar period enum, so the order must follow KCalPeriodType. The long periods
  // are fixed lengths, not calendar dates: 2592000 is 30 days, 7776000 is 90 days and 31536000 is
  // 365 days.
  static const long Length[] = {0, 60, 3600, 86400, 604800, 2592000, 7776000, 31536000};
  const int I = KUGetIndexCI(Value, KCalPeriodType, FALSE, kpNONE);
  // INFINITY is left out so that callers go on to parse it as an ordinary time value; a 0 result
  // tells them that no calendar name was given.
  return (I > kpNONE && I < kpInfinity) ? Length[I] : 0;
}

// Formats seconds as a time text. The C string is copied into Out before it is freed, and a failed
// conversion gives an empty string, which __AMCAdd then leaves out of the display.
static std::string __AMCDuration(long Seconds)
{
  char *Text = nullptr;
  std::string Out;
  if (KULToVTString(Seconds, &Text) == SUCCESS && Text != nullptr)
    Out = Text;
  KUFree(reinterpret_cast<void **>(&Text));
  return Out;
}

// The action whose name begins the attribute name (CONTINUEURL -> Continue); NONE if none.
static KAMActionEnum __AMCActionOf(const char *AttrName, const char *Suffix)
{
  const size_t N = strlen(AttrName), S = strlen(Suffix);
  // The attribute must be longer than the suffix, so a bare "URL" names no action. For
  // CONTINUEURL, N is 11 and S is 3, which leaves the 8 characters of Continue to match.
  if (N <= S || strcasecmp(AttrName + N - S, Suffix) != 0)
    return kamactNONE;
  // Comparing the lengths as well makes this a whole-word match, so an action name that is merely
  // the beginning of the attribute's first part is not taken.
  for (int A = kamactNONE + 1; A < kamactLAST; A++)
    if (strlen(KAMAction[A]) == N - S && strncasecmp(AttrName, KAMAction[A], N - S) == 0)
      return static_cast<KAMActionEnum>(A);
  return kamactNONE;
}

// Stores the URL of one action and then checks the program behind it. The file checks only warn:
// the URL stays configured even if the file is absent or not executable at load time.
static void __AMCSetURLAttr(KAMActionEnum A, const char *Attr, const char *Value)
{
  AMAction &Act = KAM.Action[A];
  try {
    // An empty value switches the action off explicitly. That differs from not giving the
    // attribute at all, where the protocol stays kampNONE and KAMSetDefaults picks one.
    Act.setURL((Value[0] == '\0') ? std::string("null:") : std::string(Value));
  } catch (const std::exception &E) {
    char Buf[KMAX_LINE];
    snprintf(Buf, sizeof(Buf), "Error detected while processing the AMCFG %s parameter: %s",
             Attr, E.what());
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, Attr, E.what());
    KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  if (Act.getProtocol() != kampExec || Act.getPath().empty())
    return;
  // Whatever follows a '?' is not part of the file name, so /opt/a.pl?x=1 is looked up as
  // /opt/a.pl. Without a '?', find returns npos and substr keeps the whole path.
  const std::string Path = Act.getPath().substr(0, Act.getPath().find('?'));
  kbool_t IsExe = FALSE;
  if (KFUGetInfo(Path.c_str(), nullptr, nullptr, &IsExe, nullptr) == FAILURE) {
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, Attr, "Cannot locate path");
    __AMMsg("File %s for %s does not exist", Path.c_str(), Attr);
  } else if (IsExe != TRUE) {
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, Attr, "Path not executable");
    __AMMsg("File %s for %s is not executable", Path.c_str(), Attr);
  }
}

// "general[,funds[,connection]]"; a word matches a failure action it begins with.
static void __AMCSetFailureActions(KAMActionEnum A, const char *Value)
{
  KAMJFActionEnum FA[3] = {kamjfaNONE, kamjfaNONE, kamjfaNONE};
  int N = 0;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Value, sizeof(Buf));
  char *Ptr = nullptr;
  // Stops after three words; further ones are ignored without a message. A word that matches no
  // failure action still takes its position, as kamjfaNONE.
  for (char *W = KUStrTok(Buf, ",", &Ptr); W != nullptr && N < 3;
       W = KUStrTok(nullptr, ",", &Ptr)) {
    KAMJFActionEnum F = kamjfaNONE;
    for (int I = kamjfaNONE + 1; I < kamjfaLAST; I++)
      if (strncasecmp(W, KAMJFActionType[I], strlen(KAMJFActionType[I])) == 0) {
        F = static_cast<KAMJFActionEnum>(I);
        break;
      }
    FA[N++] = F;
  }
  // Missing positions take the general action, not the one before them: "a" becomes a,a,a and
  // "a,b" becomes a,b,a. An empty value leaves all three at kamjfaNONE, so KAMSetDefaults may
  // still fill them in.
  if (N < 2)
    FA[1] = FA[0];
  if (N < 3)
    FA[2] = FA[0];
  KAM.Action[A].setGeneralFailureAction(FA[0]);
  KAM.Action[A].setFundsFailureAction(FA[1]);
  KAM.Action[A].setConnectionFailureAction(FA[2]);
}

// BLOCKINGACTIONS and DISABLEDACTIONS.
static void __AMCSetActionList(KAMAttrEnum AIndex, const char *Value)
{
  const bool Blocking = (AIndex == kamaBlockingActions);
  const char *Where = Blocking ? "BlockingActions" : "DisabledActions";
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Value, sizeof(Buf));
  char *Ptr = nullptr;
  for (char *W = KUStrTok(Buf, ",:", &Ptr); W != nullptr; W = KUStrTok(nullptr, ",:", &Ptr)) {
    int A = kamactNONE;
    for (int I = kamactNONE + 1; I < kamactLAST; I++)
      if (strcasecmp(W, KAMAction[I]) == 0)
        A = I;
    // Quote is refused in BLOCKINGACTIONS only; in DISABLEDACTIONS it is a valid word.
    if (A == kamactNONE || (Blocking && A == kamactQuote)) {
      __AMMsg("Invalid action '%.128s' specified in %s", W, Where);
      KLOGEVENT(KWM_AM_INVALID_ACTION, W, Where, __AMName());
      continue;
    }
    if (Blocking)
      KAM.Action[A].setBlocking(TRUE);
    else
      KAM.Action[A].setProtocol(kampNull);
  }
  if (Blocking) {
    __AMMsg("Use of the 'AMCFG[%s] %s' parameter is deprecated. Specify the corresponding "
            "AMCFG[%s] <Action>IsBlocking parameter instead.",
            __AMName(), KAMAttr[AIndex], __AMName());
    KLOGEVENT(KWM_AM_DEPRECATED_PARAMETER, "AMCFG[] BLOCKINGACTIONS",
              "Specify the corresponding AMCFG[] <Action>IsBlocking parameter instead.");
  } else {
    __AMMsg("Use of the 'AMCFG[%s] %s' parameter is deprecated. Specify an empty value or a "
            "protocol of 'null:' for the corresponding AMCFG[] <Action>URL(s) instead.",
            __AMName(), KAMAttr[AIndex]);
    KLOGEVENT(KWM_AM_DEPRECATED_PARAMETER, "AMCFG[] DISABLEDACTIONS",
              "Specify an empty value or a protocol of 'null:' for the corresponding AMCFG[] "
              "<Action>URL(s) instead.");
  }
}

// Splits one URL into type, host and port. A URL that cannot be parsed changes nothing, and one
// without a port keeps the port already in KAM. Since attributes apply from left to right, a HOST
// or PORT word later on the same line overrides what is set here.
static void __AMCSetServer(const char *Value)
{
  char Proto[KMAX_LINE] = "", Host[KMAX_LINE] = "", Dir[KMAX_LINE] = "";
  int Port = 0;
  if (KUURLParse(Value, Proto, Host, Dir, sizeof(Dir), &Port, TRUE, TRUE) == FAILURE) {
    __AMMsg("Invalid server URL '%.128s' specified", Value);
    return;
  }
  if (Proto[0] != '\0') {
    // Any protocol beginning with "gold", in either case, is an alias for KAM; the TYPE attribute
    // applies the same rule.
    if (strncasecmp(Proto, "gold", 4) == 0)
      KUStrCpy(Proto, "KAM", sizeof(Proto));
    const int T = KUGetIndexCI(Proto, KAMType, FALSE, kamtNONE);
    if (T == kamtNONE) {
      __AMMsg("Invalid protocol '%.128s' specified", Proto);
      KLOGEVENT(KWM_AM_INVALID_PROTOCOL, Proto, __AMName());
    }
    KAM.Type = static_cast<KAMTypeEnum>(T);
  }
  KUStrCpy(KAM.Host, Host, sizeof(KAM.Host));
  if (Port > 0)
    KAM.Port = Port;
}

static void __AMCSetFlushInterval(const char *Value)
{
  // Calendar names are tried first because they are accepted only as a deprecated form: HOUR, for
  // instance, stores 3600 and the message shows the equivalent time text to use instead.
  const long Cal = __AMCCalPeriod(Value);
  if (Cal > 0) {
    KAM.FlushPeriod = Cal;
    __AMMsg("The flush interval value '%s' is deprecated. Use '%s' instead", Value,
            __AMCDuration(Cal).c_str());
    return;
  }
  if (strcasecmp(Value, "NONE") == 0) {
    KAM.FlushPeriod = KAM_NEVER;
    __AMMsg("The flush interval value '%s' is deprecated. Use 'INFINITY' instead", Value);
    return;
  }
  const long T = KUTimeFromString(Value);
  // A flush interval must be at least one second; anything less falls through to the error below
  // and the earlier FlushPeriod stays.
  if (T >= 1) {
    KAM.FlushPeriod = T;
    return;
  }
  char Buf[KMAX_LINE];
  snprintf(Buf, sizeof(Buf), "Invalid flush interval specified '%.128s'", Value);
  KLOGEVENT(KWM_INVALID_FLUSH_INTERVAL, Buf, __AMName());
  KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
}

static void __AMCSetRefreshPeriod(const char *Value)
{
  const long Cal = __AMCCalPeriod(Value);
  if (Cal > 0) {
    KAM.RefreshPeriod = Cal;
    __AMMsg("The refresh period value '%s' is deprecated. Use '%s' instead", Value,
            __AMCDuration(Cal).c_str());
    return;
  }
  const long T = KUTimeFromString(Value);
  // Unlike the flush interval, 0 is a valid refresh period here; only negative results are
  // refused.
  if (T < 0) {
    __AMMsg("Invalid refresh period '%.128s'", Value);
    return;
  }
  KAM.RefreshPeriod = T;
}

static void __AMCSetTimeout(const char *Value)
{
  // Always seconds: a duration of 1000 s is 1000 s, not 1000 microseconds.
  const long T = KUTimeFromString(Value);
  // The upper bound protects the conversion below, where T is multiplied by 1,000,000 and narrowed
  // to int. A refused value leaves the earlier timeout in place.
  if (T < 1 || T > KAM_MAX_TIMEOUT) {
    __AMMsg("Invalid timeout '%.128s' (must be 1 to %d seconds)", Value, KAM_MAX_TIMEOUT);
    KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, "TIMEOUT", Value, "1");
    return;
  }
  KAM.Timeout = static_cast<int>(T * 1000000L);
}

// One attribute with its value.
static void __AMCApply(KAMAttrEnum AIndex, const char *Value)
{
  const char *Attr = KAMAttr[AIndex];
  KAMActionEnum A = __AMCActionOf(Attr, "URL");
  if (A != kamactNONE) {
    __AMCSetURLAttr(A, Attr, Value);
    return;
  }
  if ((A = __AMCActionOf(Attr, "ISBLOCKING")) != kamactNONE) {
    // Text that is no boolean yields NOTSET, which lets KAMSetDefaults choose the value for this
    // action later.
    KAM.Action[A].setBlocking(KUBoolFromString(Value, NOTSET));
    return;
  }
  if ((A = __AMCActionOf(Attr, "FAILUREACTION")) != kamactNONE) {
    __AMCSetFailureActions(A, Value);
    return;
  }

  long L = 0;
  switch (AIndex) {
  case kamaAlwaysChargeReservations: {
    const kbool_t B = KUBoolFromString(Value, NOTSET);
    // Older boolean form of the reservation policy: true means All, false means Select, and
    // unreadable text leaves the policy as it was.
    if (B == TRUE)
      KAM.ReservationChargePolicy = kamrcpAll;
    else if (B == FALSE)
      KAM.ReservationChargePolicy = kamrcpSelect;
    __AMMsg("Use of the 'AMCFG[%s] %s' parameter is deprecated. Specify the AMCFG[%s] "
            "ReservationChargePolicy parameter instead.",
            __AMName(), Attr, __AMName());
    KLOGEVENT(KWM_AM_DEPRECATED_PARAMETER, "AMCFG[] ALWAYSCHARGERESERVATIONS",
              "Specify the AMCFG[] ReservationChargePolicy parameter instead.");
    break;
  }
  case kamaBackupHost: __AMCSetName(KAM.BackupHost, sizeof(KAM.BackupHost), Value, AIndex); break;
  case kamaBlockingActions:
  case kamaDisabledActions: __AMCSetActionList(AIndex, Value); break;
  case kamaChargeObjects: {
    // The list names what is charged, while the array stores what is exempt. So every entry starts
    // as exempt and the named types are cleared; an empty list leaves all of them exempt.
    memset(KAM.IsChargeExempt, 1, sizeof(KAM.IsChargeExempt));
    char Buf[KMAX_LINE];
    KUStrCpy(Buf, Value, sizeof(Buf));
    char *Ptr = nullptr;
    for (char *W = KUStrTok(Buf, ",:", &Ptr); W != nullptr; W = KUStrTok(nullptr, ",:", &Ptr)) {
      const int T = KUGetIndexCI(W, KXO, FALSE, kxoNONE);
      // The upper bound keeps an object type beyond the array from writing past its end; unknown
      // names end up at kxoNONE and are passed over.
      if (T > kxoNONE && T < static_cast<int>(sizeof(KAM.IsChargeExempt)))
        KAM.IsChargeExempt[T] = 0;
    }
    break;
  }
  case kamaChargePolicy: {
    // Only the All or Successful half of the old metric is kept: DEBITSUCCESSFULCPU gives
    // kamjcpSuccessful, and the CPU part has no effect. An unknown name falls back to the first
    // metric and so to kamjcpAll.
    const int P = KUGetIndexCI(Value, KAMChargeMetricPolicy, FALSE, kamcpDebitAllWC);
    if (P >= kamcpDebitAllWC && P <= kamcpDebitAllBlocked)
      KAM.JobChargePolicy = kamjcpAll;
    else if (P >= kamcpDebitSuccessfulWC && P <= kamcpDebitSuccessfulBlocked)
      KAM.JobChargePolicy = kamjcpSuccessful;
    __AMMsg("Use of the 'AMCFG[%s] %s' parameter is obsolete. Specify the AMCFG[%s] "
            "JobChargePolicy parameter instead.",
            __AMName(), Attr, __AMName());
    KLOGEVENT(KWM_AM_DEPRECATED_PARAMETER, "AMCFG[] CHARGEPOLICY",
              "Specify the AMCFG[] JobChargePolicy parameter instead.");
    break;
  }
  case kamaChargeRetryCount:
    if (__AMCReadLong(Value, 0, INT_MAX, &L)) {
      KAM.ChargeRetryCount = static_cast<int>(L);
    } else {
      __AMMsg("Invalid Charge Failure Retry Count '%s' (must be a non-negative integer)",
              Value);
      KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Attr, Value, "0");
    }
    break;
  case kamaChargeRetryPeriod:
    L = KUTimeFromString(Value);
    if (L >= 1 && L <= KAM_NEVER) {
      KAM.ChargeRetryPeriod = L;
    } else {
      __AMMsg("Invalid Charge Failure Retry Period '%s' (must be a positive time expression "
              "of the form: [[[DD:]HH:]MM:]SS)",
              Value);
      KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Attr, Value, "1");
    }
    break;
  case kamaChargeRetryRate:
    if (__AMCReadLong(Value, 0, KAM_NEVER, &L)) {
      KAM.ChargeRetryRate = L;
    } else {
      __AMMsg("Invalid Charge Failure Retry Rate '%s' (must be a non-negative integer)", Value);
      KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Attr, Value, "0");
    }
    break;
  case kamaCreateCred: KAM.CreateCred = KUBoolFromString(Value, FALSE); break;
  case kamaFallbackAccount:
    __AMCSetName(KAM.FallbackAccount, sizeof(KAM.FallbackAccount), Value, AIndex);
    break;
  case kamaFallbackQOS: __AMCSetName(KAM.FallbackQOS, sizeof(KAM.FallbackQOS), Value, AIndex); break;
  case kamaFlags:
    // Cleared first, so a second FLAGS attribute replaces the earlier set instead of adding to it.
    bmclear(&KAM.Flags);
    bmfromstring(Value, KAMFlags, &KAM.Flags, ",[]");
    break;
  case kamaFlushInterval: __AMCSetFlushInterval(Value); break;
  case kamaHost: __AMCSetName(KAM.Host, sizeof(KAM.Host), Value, AIndex); break;
  case kamaIncludeFeatures:
    KAM.IncludeFeatures = static_cast<KAMIncludeFeaturesEnum>(
        KUGetIndexCI(Value, KAMIncludeFeatures, FALSE, kamifNONE));
    break;
  case kamaJobChargePolicy:
    KAM.JobChargePolicy = static_cast<KAMJobChargePolicyEnum>(
        KUGetIndexCI(Value, KAMJobChargePolicy, FALSE, kamjcpAll));
    break;
  case kamaLienGranularity: {
    const int G = KUGetIndexCI(Value, KAMLienGranularity, FALSE, kamlgNONE);
    // A written "NONE" and an unknown name both give index 0, so both are reported and both become
    // Partial.
    if (G == kamlgNONE) {
      KAM.LienGranularity = kamlgPartial;
      __AMMsg("Invalid Lien Granularity '%s'", Value);
    } else {
      KAM.LienGranularity = static_cast<KAMLienGranularityEnum>(G);
    }
    break;
  }
  case kamaMode: {
    const int M = KUGetIndexCI(Value, KAMMode, FALSE, kammNONE);
    // An unknown mode becomes strict allocation, the same mode KAMSetDefaults picks when none is
    // given.
    KAM.Mode = (M == kammNONE) ? kammStrictAllocation : static_cast<KAMModeEnum>(M);
    break;
  }
  case kamaNodeChargePolicy:
    KAM.NodeChargePolicy = static_cast<KAMNodeChargePolicyEnum>(
        KUGetIndexCI(Value, KAMNodeChargePolicy, FALSE, kamncpNONE));
    break;
  case kamaPort:
    if (__AMCReadLong(Value, 1, 65535, &L)) {
      KAM.Port = static_cast<int>(L);
    } else {
      __AMMsg("Invalid port '%.128s' (must be 1 to 65535)", Value);
      KLOGEVENT(KWM_CONFIG_VALUE_OUT_OF_RANGE, Attr, Value, "65535");
    }
    break;
  case kamaRefreshPeriod: __AMCSetRefreshPeriod(Value); break;
  case kamaReservationChargePolicy: {
    // The fallback is -1 rather than 0 because index 0 is the real choice "None" in this table;
    // otherwise a typing error would be indistinguishable from it. Unknown names become Select.
    const int P = KUGetIndexCI(Value, KAMReservationChargePolicy, FALSE, -1);
    KAM.ReservationChargePolicy =
        (P < 0) ? kamrcpSelect : static_cast<KAMReservationChargePolicyEnum>(P);
    break;
  }
  case kamaRetryFailedCharges: KAM.RetryFailedCharges = KUBoolFromString(Value, TRUE); break;
  case kamaRetryChargesOnlyIfAMIsUp:
    KAM.RetryChargesOnlyIfAMIsUp = KUBoolFromString(Value, TRUE);
    break;
  case kamaServer: __AMCSetServer(Value); break;
  case kamaThreadPoolSize:
    if (__AMCReadLong(Value, 0, KAM_MAX_THREADS, &L)) {
      KAM.ThreadPoolSize = static_cast<int>(L);
    } else {
      __AMMsg("Invalid ThreadPoolSize '%s' (must be a non-negative integer no larger than %d)",
              Value, KAM_MAX_THREADS);
      KLOGEVENT(KWM_INVALID_THREADPOOL_SIZE, Value, "64");
    }
    break;
  case kamaTimeout: __AMCSetTimeout(Value); break;
  case kamaType: {
    const char *T = (strncasecmp(Value, "Gold", 4) == 0) ? "KAM" : Value;
    KAM.Type = static_cast<KAMTypeEnum>(KUGetIndexCI(T, KAMType, FALSE, kamtNONE));
    break;
  }
  case kamaValidateJobSubmission:
    KAM.ValidateJobSubmission = KUBoolFromString(Value, TRUE);
    break;
  default:
    // CSALGO, CSKEY (private file only), MESSAGES, NAME, STATE, VERSION.
    KLOGEVENT(KWM_UNKNOWN_AM_ATTR, Attr);
    break;
  }
}

// Applies the words of one AMCFG line from left to right, so a later word wins over an earlier one
// for the same field. The text is tokenised in place: the caller must pass a writable buffer and
// must not expect it intact afterwards. An unknown attribute is reported and skipped, and the
// result is still SUCCESS; only null or empty input gives FAILURE.
int KAMProcessConfig(char *Value)
{
  if (Value == nullptr || Value[0] == '\0')
    return FAILURE;

  char *Ptr = nullptr;
  char *Tok = KUStrTok(Value, " \t\n", &Ptr);
  while (Tok != nullptr) {
    int AIndex = -1;
    char ValLine[KMAX_LINE];
    ValLine[0] = '\0';
    if (KUGetPair(Tok, KAMAttr, &AIndex, nullptr, TRUE, nullptr, ValLine, sizeof(ValLine)) ==
            FAILURE ||
        AIndex <= kamaNONE || AIndex >= kamaLAST) {
      char Buf[KMAX_LINE];
      snprintf(Buf, sizeof(Buf), "Unknown attribute '%.128s' specified", Tok);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "AM", __AMName());
      KMBAdd(&KAM.MB, Buf, nullptr, kmbtNONE, 0, 0, nullptr);
      Tok = KUStrTokE(nullptr, " \t\n", &Ptr);
      continue;
    }
    // A value that exactly fills the buffer cannot be told from a cut one, so it is refused as
    // well.
    if (strlen(ValLine) >= sizeof(ValLine) - 1) {
      // The value filled the buffer: it may have been cut, and a cut URL or host names
      // something else.
      __AMMsg("Value of AMCFG %s is too long; ignored", KAMAttr[AIndex]);
    } else {
      __AMCApply(static_cast<KAMAttrEnum>(AIndex), ValLine);
    }
    Tok = KUStrTok(nullptr, " \t\n", &Ptr);
  }

  // With an accounting manager configured, completed jobs are kept for at least 600 seconds unless
  // the purge time was set explicitly: an unspecified 300 becomes 600, a specified 300 stays.
  if (KSched.JobCPurgeTimeSpecified != TRUE && KSched.JobCPurgeTime < 600)
    KSched.JobCPurgeTime = 600;
  return SUCCESS;
}

// Sets the checksum algorithm or the key, the two attributes that __AMCApply does not accept from
// an AMCFG line. A null value changes nothing and counts as success, as does any other attribute.
int KAMSetAttr(KAccountingManager *A, KAMAttrEnum AIndex, void **Value, KDataFormatEnum,
               KObjectSetModeEnum)
{
  if (A == nullptr)
    return FAILURE;
  const char *V = (Value != nullptr) ? static_cast<const char *>(*Value) : nullptr;
  if (V == nullptr)
    return SUCCESS;
  switch (AIndex) {
  case kamaCSAlgo:
    // The current algorithm is passed as the fallback, so an unknown name leaves it unchanged.
    A->CSAlgo = static_cast<KChecksumAlgoEnum>(KUGetIndexCI(V, KCSAlgoType, FALSE, A->CSAlgo));
    break;
  case kamaCSKey:
    if (strlen(V) >= sizeof(A->CSKey)) {
      // A cut key would sign with another secret; the key itself is never logged.
      KLOG(0, fAM, klALERT, "accounting manager key is too long (at most %zu characters); "
           "the key is not changed\n", sizeof(A->CSKey) - 1);
      return FAILURE;
    }
    KUStrCpy(A->CSKey, V, sizeof(A->CSKey));
    break;
  default: break;
  }
  return SUCCESS;
}

// -- defaults after the main load

struct __AMCDefaultRow {
  // One row holds the defaults of one action; KAMSetDefaults reads Rule together with the mode to
  // decide between the null protocol and a real one.
  KAMActionEnum A;
  int Rule;          // 0 reserve-like (fast or strict), 1 strict only, 2 every mode, 3 null
  const char *Exec;  // exec URL of a native manager; null = none
  int Blocking;      // 1 NOTSET -> TRUE, 0 NOTSET -> FALSE, 2 always TRUE
  bool IgnoreFA;     // failure actions default to Ignore
};

// Continue, Create, Resume and Start matter only to the modes that reserve, Delete only to strict
// allocation, and End, Pause, Query and Update to every mode. For example, under fast-allocation
// Start gets its script while Delete gets null; under usage-tracking both get null, but End still
// charges.
static const __AMCDefaultRow __AMCDefaults[] = {
    {kamactContinue, 0, "exec://$TOOLSDIR/kam/usage.reserve.kam.pl", 1, true},
    {kamactCreate, 0, "exec://$TOOLSDIR/kam/usage.quote.kam.pl", 1, true},
    {kamactDelete, 1, "exec://$TOOLSDIR/kam/lien.delete.kam.pl", 1, false},
    {kamactEnd, 2, "exec://$TOOLSDIR/kam/usage.charge.kam.pl", 0, false},
    {kamactModify, 3, nullptr, 2, false},
    {kamactPause, 2, "exec://$TOOLSDIR/kam/usage.charge.kam.pl", 1, false},
    {kamactQuery, 2, "exec://$TOOLSDIR/kam/account.query.kam.pl", 2, false},
    {kamactQuote, 3, nullptr, 2, false},
    {kamactResume, 0, "exec://$TOOLSDIR/kam/usage.reserve.kam.pl", 1, true},
    {kamactStart, 0, "exec://$TOOLSDIR/kam/usage.reserve.kam.pl", 1, true},
    {kamactUpdate, 2, "exec://$TOOLSDIR/kam/usage.charge.kam.pl", 2, true},
};

// Fills the gaps left by the AMCFG lines, one table row per action. A protocol that is already
// set, null included, is kept. The mode must be settled first, because the rules in the table
// depend on it.
void KAMSetDefaults()
{
  if (KAM.Mode == kammNONE)
    KAM.Mode = kammStrictAllocation;
  const bool Strict = (KAM.Mode == kammStrictAllocation);
  const bool Reserving = Strict || KAM.Mode == kammFastAllocation;
  for (const __AMCDefaultRow &R : __AMCDefaults) {
    AMAction &Act = KAM.Action[R.A];
    if (Act.getProtocol() == kampNONE) {
      const bool UseType = (R.Rule == 0 && Reserving) || (R.Rule == 1 && Strict) || R.Rule == 2;
      if (!UseType || R.Exec == nullptr) {
        Act.setProtocol(kampNull);
      } else if (KAM.Type == kamtKAM) {
        Act.setProtocol(kampKAM);
      } else {
        // setURL can throw after it has already stored the protocol. Working on a copy means the
        // real action changes only when the whole URL was accepted; otherwise the failure is
        // logged and the action keeps kampNONE.
        AMAction Try = Act;
        try {
          Try.setURL(R.Exec);
          Act = Try;
        } catch (const std::exception &E) {
          KLOG(1, fAM, klWARNING, "Invalid default URL '%s' set for action '%s': %s\n", R.Exec,
               KAMAction[R.A], E.what());
        }
      }
    }
    // Rule 2 overrides even an explicit IsBlocking of false, while 1 and 0 act only where the flag
    // is still NOTSET.
    if (R.Blocking == 2)
      Act.setBlocking(TRUE);
    else if (Act.getBlocking() == NOTSET)
      Act.setBlocking(R.Blocking == 1 ? TRUE : FALSE);
    // Only the general action is tested; when it is unset, all three are written, including a
    // funds or connection action that was given.
    if (R.IgnoreFA && Act.getGeneralFailureAction() == kamjfaNONE) {
      Act.setGeneralFailureAction(kamjfaIgnore);
      Act.setFundsFailureAction(kamjfaIgnore);
      Act.setConnectionFailureAction(kamjfaIgnore);
    }
  }
}

// With a null Buf it reads the scheduler's own configuration text and then applies defaults; with
// a given Buf it only applies the lines found there. Finding no AMCFG line is still a success, and
// FAILURE means there was no text at all.
int KAMLoadConfig(char *Buf)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;

  char *Cursor = nullptr;
  // One writable buffer is reused for each line, since KAMProcessConfig cuts its input into words
  // in place.
  std::string Value(KMAX_BUFFER, '\0');
  for (;;) {
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetSVal(Text, &Cursor, "AMCFG", IName, nullptr, Value.data(), KMAX_BUFFER, 0,
                    nullptr) == FAILURE)
      break;
    // The first AMCFG line fixes the manager's name, and the private settings are loaded at that
    // moment, once. Later lines with the same name add to the same manager; a line with another
    // name is reported and skipped. KAM.Name must be set before the private load, which uses it.
    if (KAM.Name[0] == '\0') {
      KUStrCpy(KAM.Name, IName, sizeof(KAM.Name));
      void *O = &KAM;
      KOLoadPvtConfig(&O, kxoAM, KAM.Name, nullptr, nullptr, nullptr);
    } else if (strcmp(KAM.Name, IName) != 0) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg),
               "Multiple accounting managers are not supported. Ignoring line: AMCFG[%s] %.900s",
               IName, Value.c_str());
      KLOG(1, fAM, klWARNING, "%s\n", Msg);
      KMBAdd(&KAM.MB, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
      continue;
    }
    KAMProcessConfig(Value.data());
  }

  // Defaults wait until all lines are applied, because TYPE and MODE may stand on any of them and
  // both decide the default URLs.
  if (Buf == nullptr && (KAM.Type == kamtNative || KAM.Type == kamtKAM))
    KAMSetDefaults();
  return SUCCESS;
}

// -- display

static void __AMCAdd(std::string &Out, int AIndex, const std::string &Value)
{
  // An empty value means "leave this attribute out", which lets KAMConfigShow skip a setting
  // simply by not assigning V.
  if (Value.empty())
    return;
  Out += ' ';
  Out += KAMAttr[AIndex];
  Out += '=';
  Out += Value;
}

static const char *__AMCBoolName(unsigned char B)
{
  // Guards the table index: a byte above NOTSET is shown as NOTSET instead of reading beyond the
  // names.
  return (B <= NOTSET) ? KBool[B] : "NOTSET";
}

// Builds the "general,funds,connection" text. Without Verbose, three Ignore actions give an empty
// string, so the attribute is not printed.
static std::string __AMCFailureActions(const AMAction &A, bool Verbose)
{
  const KAMJFActionEnum G = A.getGeneralFailureAction(), F = A.getFundsFailureAction(),
                        C = A.getConnectionFailureAction();
  if (!Verbose && G == kamjfaIgnore && F == kamjfaIgnore && C == kamjfaIgnore)
    return "";
  std::string S = KAMJFActionType[G];
  // The meaning of a word depends on its position, so the funds action is written whenever a
  // connection action follows it, even if it is Ignore itself.
  if (Verbose || F != kamjfaIgnore || C != kamjfaIgnore)
    S += std::string(",") + KAMJFActionType[F];
  if (Verbose || C != kamjfaIgnore)
    S += std::string(",") + KAMJFActionType[C];
  return S;
}

// Writes the settings as one AMCFG line in the order of the attribute enum. Without Verbose,
// settings that hold their usual value are left out; with it they are shown too, though some still
// depend on the type or on retries being on. An undefined manager gives an empty text and SUCCESS.
int KAMConfigShow(std::string &Out, bool Verbose)
{
  Out.clear();
  if (!KAM.isDefined())
    return SUCCESS;
  const bool IsKAM = (KAM.Type == kamtKAM);
  const bool Retry = (KAM.RetryFailedCharges == TRUE);
  Out = std::string("AMCFG[") + KAM.Name + "]";
  for (int I = kamaNONE + 1; I < kamaLAST; I++) {
    const char *Attr = KAMAttr[I];
    KAMActionEnum A;
    std::string V;
    if ((A = __AMCActionOf(Attr, "URL")) != kamactNONE) {
      if (Verbose || KAM.Action[A].getProtocol() == kampExec)
        V = KAM.Action[A].getURL();
    } else if ((A = __AMCActionOf(Attr, "ISBLOCKING")) != kamactNONE) {
      const unsigned char B = KAM.Action[A].getBlocking();
      // The usual value is blocking for every action but End, in line with the defaults table, so
      // only a deviation is printed.
      if (Verbose || B != ((A == kamactEnd) ? FALSE : TRUE))
        V = __AMCBoolName(B);
    } else if ((A = __AMCActionOf(Attr, "FAILUREACTION")) != kamactNONE) {
      if (A != kamactUpdate)
        V = __AMCFailureActions(KAM.Action[A], Verbose);
    } else {
      switch (I) {
      case kamaBackupHost:
        if (IsKAM && (Verbose || KAM.BackupHost[0] != '\0'))
          V = KAM.BackupHost;
        break;
      case kamaChargeRetryCount:
        // The retry settings have no effect to show while failed charges are not retried, so
        // Verbose alone does not bring them out.
        if (Retry && (KAM.ChargeRetryCount != 24 || Verbose))
          V = std::to_string(KAM.ChargeRetryCount);
        break;
      case kamaChargeRetryPeriod:
        if (Retry && (KAM.ChargeRetryPeriod != 300 || Verbose))
          V = __AMCDuration(KAM.ChargeRetryPeriod);
        break;
      case kamaChargeRetryRate:
        if (Retry && (KAM.ChargeRetryRate != 1 || Verbose))
          V = std::to_string(KAM.ChargeRetryRate);
        break;
      case kamaCreateCred:
        if (Verbose || KAM.CreateCred == TRUE)
          V = __AMCBoolName(KAM.CreateCred);
        break;
      case kamaFallbackAccount: V = KAM.FallbackAccount; break;
      case kamaFallbackQOS: V = KAM.FallbackQOS; break;
      case kamaFlags:
        for (int F = kamfNONE + 1; F < kamfLAST; F++)
          if (bmisset(&KAM.Flags, F))
            V += (V.empty() ? "" : ",") + std::string(KAMFlags[F]);
        break;
      case kamaFlushInterval:
        // Without Verbose, periods above 2139999999 seconds are treated as endless and not
        // printed.
        if (KAM.FlushPeriod >= 1 && (Verbose || KAM.FlushPeriod <= 2139999999L))
          V = __AMCDuration(KAM.FlushPeriod);
        break;
      case kamaHost:
        if (IsKAM)
          V = KAM.Host;
        break;
      case kamaIncludeFeatures:
        if (Verbose || KAM.IncludeFeatures != kamifNONE)
          V = KAMIncludeFeatures[KAM.IncludeFeatures];
        break;
      case kamaJobChargePolicy:
        if (Verbose || KAM.JobChargePolicy != kamjcpAll)
          V = KAMJobChargePolicy[KAM.JobChargePolicy];
        break;
      case kamaLienGranularity:
        if (Verbose || KAM.LienGranularity != kamlgPartial)
          V = KAMLienGranularity[KAM.LienGranularity];
        break;
      case kamaMode:
        if (KAM.Mode != kammNONE)
          V = KAMMode[KAM.Mode];
        break;
      case kamaNodeChargePolicy:
        if (KAM.NodeChargePolicy != kamncpNONE)
          V = KAMNodeChargePolicy[KAM.NodeChargePolicy];
        break;
      case kamaPort:
        if (IsKAM)
          V = std::to_string(KAM.Port);
        break;
      case kamaRefreshPeriod:
        // Verbose additionally shows 0 and the very long periods up to KAM_NEVER; a negative
        // period is never printed.
        if ((KAM.RefreshPeriod >= 1 && KAM.RefreshPeriod <= 2139999999L) ||
            (Verbose && KAM.RefreshPeriod >= 0 && KAM.RefreshPeriod <= KAM_NEVER))
          V = __AMCDuration(KAM.RefreshPeriod);
        break;
      case kamaReservationChargePolicy:
        if (Verbose || KAM.ReservationChargePolicy != kamrcpSelect)
          V = KAMReservationChargePolicy[KAM.ReservationChargePolicy];
        break;
      case kamaRetryFailedCharges:
        if (Verbose || KAM.RetryFailedCharges != TRUE)
          V = __AMCBoolName(KAM.RetryFailedCharges);
        break;
      case kamaRetryChargesOnlyIfAMIsUp:
        if (Retry && (Verbose || KAM.RetryChargesOnlyIfAMIsUp != TRUE))
          V = __AMCBoolName(KAM.RetryChargesOnlyIfAMIsUp);
        break;
      case kamaThreadPoolSize:
        if (Verbose || KAM.ThreadPoolSize != 2)
          V = std::to_string(KAM.ThreadPoolSize);
        break;
      case kamaTimeout:
        if (KAM.Timeout >= 1)
          V = __AMCDuration(KAM.Timeout / 1000000L);
        break;
      case kamaType: V = KAMType[KAM.Type]; break;
      case kamaValidateJobSubmission:
        if (Verbose || KAM.ValidateJobSubmission == TRUE)
          V = __AMCBoolName(KAM.ValidateJobSubmission);
        break;
      default: break; // never shown (secrets among them)
      }
    }
    __AMCAdd(Out, I, V);
  }
  Out += '\n';
  return SUCCESS;
}
