// The scheduler-control handler (kschedctl): prologue, authorisation and the control
// sub-commands (include/KUISched.h). Listings, status element and configuration changes are
// in KUISchedList.cpp.
#include "KUISched.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include "KCP.h"
#include "KCfgText.h"
#include "KCred.h"
#include "KCredLimit.h"
#include "KEvent.h"
#include "KFSTarget.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KPeer.h"
#include "KRM.h"
#include "KS3.h"
#include "KSchedState.h"
#include "KStatClear.h"
#include "KString.h"
#include "KSysSignal.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUISaveReply.h"
#include "KUISchedOps.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns one scheduler-control request into a change of scheduler state, or a call into the
// listing, query, create and modify code, and leaves the answer on the socket. The entry point at
// the end runs the handler through KUIServeSaved. The handler resolves the requestor, finds the
// action word in this table and fills one kuisc_t, which the static helpers work from. Pause,
// resume, step and stop pass through two switches: the first authorises them and works out their
// number, the second runs them. The helpers share the global KSched. A name's position here is its
// command code, so the order must match KSchedCtlCmdEnum.
const char *KSchedCtlCmds[] = {"[NONE]", "create",   "destroy", "event",  "failure",
                               "flush",  "init",     "kill",    "list",   "log",
                               "modify", "pause",    "squery",  "reconfig", "resume",
                               "step",   "stop",     "vmmigrate", "writecpfile", nullptr};
// The table holds one name per code plus the closing nullptr, hence ksctlLAST + 1. A missing or
// extra entry stops the build, but two swapped entries do not, and those would run the wrong
// sub-command.
static_assert(sizeof(KSchedCtlCmds) / sizeof(KSchedCtlCmds[0]) == ksctlLAST + 1,
              "KSchedCtlCmds covers KSchedCtlCmdEnum");

namespace {

// Takes one %s, the requestor's name. Both __Authorized and the trigger branch of __Destroy fill
// it.
const char *const KUISC_NOTAUTH = "ERROR:    user '%s' is not authorized to run command\n";
// The index is what __Flush tests: 1 is usage, 2 is fairshare, 3 is both. Index 0 doubles as the
// not-found result of the lookup, so a real type must not be put there.
const char *const KUISC_STATTYPES[] = {"[NONE]", "usage", "fairshare", "all", nullptr};
// The number of slots __Status scans. It must not exceed the size of KSched.APServerHost and
// KSched.APServerTime.
constexpr int KUISC_MAXAPSERVER = 16;

// What the prologue read of the request.
struct kuisc_t {
  ksocket_t *S = nullptr;
  kxml_t *RE = nullptr;
  const char *Auth = "";
  // Either U or Peer is looked up, depending on whether Auth starts with "peer:"; the other stays
  // null. Code that needs one of them has to test it, as __Event does for Peer.
  kgcred_t *U = nullptr;
  kpsi_t *Peer = nullptr;
  KSchedCtlCmdEnum Cmd = ksctlNONE;
  std::string Action;
  bool Verbose = false;
  KFormatModeEnum Format = kfmHuman;
  // A value of -1 means that the client sent no usable serial number, and KUISchedCtlList then
  // skips its up-to-date test.
  long ClientSerial = -1;
  KXMLOTypeEnum OType = kxoNONE;
  std::string OName, Msg, Option, Args;
  // Set in the first switch of __SchedCtl for pause, resume, step and stop; it stays 0 for the
  // other sub-commands.
  long N = 0;
};

// Lets a handler answer and return in one statement. An empty text adds nothing to the reply, and
// Result is passed through unchanged.
int __End(ksocket_t *S, const std::string &Text, int Result)
{
  if (!Text.empty())
    KUISAddData(S, Text.c_str());
  return Result;
}

// Checks the requestor's right to run the sub-command; the refusal text is the reply.
bool __Authorized(kuisc_t &C, int Sub)
{
  // The result is compared with TRUE, so whatever else the check returns counts as a refusal.
  if (KUICheckAuthorization(C.U, C.Peer, nullptr, kxoSched, kcsKSchedCtl, Sub, nullptr, nullptr,
                            0) == TRUE)
    return true;
  std::string T;
  KStringAppendF(T, KUISC_NOTAUTH, C.Auth);
  KUISAddData(C.S, T.c_str());
  return false;
}

// A decimal number of Text with range check; Fallback when empty or not a number.
long __Number(const std::string &Text, long Fallback)
{
  if (Text.empty())
    return Fallback;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like an error.
  errno = 0;
  char *End = nullptr;
  long V = strtol(Text.c_str(), &End, 10);
  // Reading stops at the first character that is not a digit, so "12abc" gives 12, while "abc"
  // gives Fallback. The int bounds hold even where long is wider, because results are later cast
  // to int: 3000000000 gives Fallback too.
  if (End == Text.c_str() || errno == ERANGE || V > INT_MAX || V < INT_MIN)
    return Fallback;
  return V;
}

std::string __Duration(long Seconds)
{
  char B[64] = "";
  KULToTString(Seconds, B);
  const char *P = B;
  // Leading blanks in the formatted time are skipped so that the text fits into the middle of a
  // sentence.
  while (*P == ' ')
    P++;
  return P;
}

void __Syslog(int Priority, const char *Text)
{
  // In modes other than normal, such as simulation, nothing is written to the host's system log.
  if (KSched.Mode == ksmNormal)
    KOSSyslog(Priority, "%s", Text);
}

// The event message: the request's "msg" text, else Default filled with the requestor.
std::string __EventMsg(const kuisc_t &C, const char *Default)
{
  if (!C.Msg.empty())
    return C.Msg;
  std::string M;
  // Default is used as a format string, so it must hold exactly one %s. The request's own text is
  // returned above without being formatted, so a percent sign in it does no harm there.
  KStringAppendF(M, Default, C.Auth);
  return M;
}

// Fills C from the flags, the where and set elements, and the option and args attributes. Whatever
// the request lacks keeps its default from kuisc_t. The status path returns before this is called
// and reads its args itself.
void __ReadRequest(kuisc_t &C)
{
  std::string Flags;
  KXMLGetAttrKString(C.RE, "flags", nullptr, Flags);
  // Flags are searched as substrings in any case, so "verbose,xml" sets both Verbose and the XML
  // format.
  C.Verbose = strcasestr(Flags.c_str(), "verbose") != nullptr;
  C.Format = (strcasestr(Flags.c_str(), "xml") != nullptr) ? kfmXML : kfmHuman;

  char Name[KMAX_LINE];
  std::string Value;
  int Tok = -1;
  // Value serves as a raw buffer. It is sized first so that KMAX_LINE bytes can be written into
  // it, and it is read back through c_str(), because its size() stays KMAX_LINE whatever the
  // length of the text.
  Value.resize(KMAX_LINE);
  while (KS3GetWhere(C.RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) ==
         SUCCESS)
    if (strcmp(Name, "CONFIGSERIALNUMBER") == 0)
      C.ClientSerial = __Number(Value.c_str(), -1);
  // The cursor still holds the position reached in the where elements; the scan of the set
  // elements has to start from its own beginning.
  Tok = -1;
  while (KS3GetSet(C.RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS) {
    const char *V = Value.c_str();
    if (strcmp(Name, "otype") == 0) {
      C.OType = static_cast<KXMLOTypeEnum>(KUGetIndexCI(V, KXO, FALSE, kxoNONE));
    } else if (strcmp(Name, "oid") == 0) {
      C.OName.assign(V, strnlen(V, KMAX_NAME - 1));
    } else if (strcmp(Name, "msg") == 0) {
      C.Msg.assign(V, strnlen(V, KMAX_LINE - 1));
    } else if (strcasecmp(Name, "NAME") == 0) {
      // NAME carries type and object in one value: "type:id" looks up "type" in KXO and stores
      // "id" in OName. Without a colon, substr(0, npos) yields the whole text as the type, and
      // OName keeps what it had.
      std::string T(V);
      size_t Colon = T.find(':');
      C.OType = static_cast<KXMLOTypeEnum>(
          KUGetIndexCI(T.substr(0, Colon).c_str(), KXO, FALSE, kxoNONE));
      if (Colon != std::string::npos)
        C.OName = T.substr(Colon + 1, KMAX_NAME - 1);
    }
  }
  KXMLGetAttrKString(C.RE, "option", nullptr, C.Option);
  // Overlong text is cut, not refused: the handlers see at most KMAX_LINE - 1 characters of option
  // and KMAX_BUFFER characters of args.
  if (C.Option.size() >= KMAX_LINE)
    C.Option.resize(KMAX_LINE - 1);
  KXMLGetAttrKString(C.RE, "args", nullptr, C.Args);
  if (C.Args.size() > KMAX_BUFFER)
    C.Args.resize(KMAX_BUFFER);
}

// The status request: records a portal host's poll, replies the status element.
int __Status(kuisc_t &C)
{
  std::string Host;
  if (KXMLGetAttrKString(C.RE, "args", nullptr, Host) == SUCCESS && !Host.empty()) {
    // The name is shortened before the search, since a name longer than its slot could be stored
    // cut and then fail to match itself.
    Host.resize(strnlen(Host.c_str(), KMAX_NAME - 1));
    // An empty slot is claimed by copying the name into it; the compare that follows then matches,
    // so new and known hosts reach the time stamp by the same path. Slots fill from 0 upwards, so
    // a known host is met before an empty slot. When the 16 slots hold other hosts, the new one is
    // not recorded, but the status is still sent.
    for (int I = 0; I < KUISC_MAXAPSERVER; I++) {
      if (KSched.APServerHost[I][0] == '\0')
        KUStrCpy(KSched.APServerHost[I], Host.c_str(), sizeof(KSched.APServerHost[I]));
      if (strcmp(KSched.APServerHost[I], Host.c_str()) == 0) {
        KSched.APServerTime[I] = KSched.Time;
        break;
      }
    }
  }
  kxml_t *E = nullptr;
  // The requester is named in the element when a user credential was found; for a peer, U is null
  // and the attribute is left out.
  if (KUIGenerateSchedStatusXML(&E, (C.U != nullptr) ? C.Auth : nullptr) == FAILURE)
    return __End(C.S, "ERROR:    cannot create response\n", FAILURE);
  KXMLAddE(C.S->SDE, E);
  return SUCCESS;
}

// Picks the action by the option attribute, compared in full and with case. Each recognised option
// is authorised in its own branch before the name is looked at, so a refused requestor does not
// learn whether a message or trigger exists. A request without an option fails with no text from
// here.
int __Destroy(kuisc_t &C)
{
  char Opt[KMAX_NAME] = "";
  if (KXMLGetAttr(C.RE, "option", nullptr, Opt, sizeof(Opt)) == FAILURE)
    return FAILURE;
  std::string Name;
  const bool HasName = KXMLGetAttrKString(C.RE, "name", nullptr, Name) == SUCCESS &&
                       !Name.empty();
  if (strcmp(Opt, "learning") == 0) {
    if (!__Authorized(C, ksctlDestroy))
      return FAILURE;
    return __End(C.S, "application stats successfully cleared\n", SUCCESS);
  }
  if (strcmp(Opt, "message") == 0) {
    if (!__Authorized(C, ksctlDestroy))
      return FAILURE;
    if (!HasName)
      return __End(C.S, "unspecified message index\n", FAILURE);
    // The fallback is -1 rather than 0, so that unreadable text is refused by the test for a
    // negative index instead of removing message 0.
    long Index = __Number(Name, -1);
    if (Index < 0 || KMBRemove(static_cast<int>(Index), &KSched.MB) == FAILURE)
      return __End(C.S, "could not delete message\n", FAILURE);
    return SUCCESS;
  }
  if (strcmp(Opt, "trigger") == 0) {
    if (!__Authorized(C, ksctlDestroy))
      return FAILURE;
    // This second check is against the trigger object type: the right to run destroy on the
    // scheduler alone is not enough to remove a trigger.
    if (KUICheckAuthorization(C.U, C.Peer, nullptr, kxoTrig, kcsKSchedCtl, ksctlDestroy, nullptr,
                              nullptr, 0) == FALSE) {
      std::string T;
      KStringAppendF(T, KUISC_NOTAUTH, C.Auth);
      return __End(C.S, T, FAILURE);
    }
    if (!HasName)
      return __End(C.S, "unspecified trigger\n", FAILURE);
    ktrig_t *T = nullptr;
    // The trigger is looked up before the removal, so that an unknown id and a failed removal get
    // different replies.
    if (KTrigFind(Name.c_str(), &T) == FAILURE || T == nullptr)
      return __End(C.S, "unidentified trigger id\n", FAILURE);
    if (KTrigDirRemove(nullptr, Name.c_str(), TRUE) == SUCCESS)
      return __End(C.S, "success", SUCCESS);
    return __End(C.S, "An error occurred, please check the log file\n", FAILURE);
  }
  if (strcmp(Opt, "config") == 0) {
    if (!__Authorized(C, ksctlDestroy))
      return FAILURE;
    if (!HasName)
      return __End(C.S, "unspecified parameter\n", FAILURE);
    char EMsg[KMAX_LINE] = "";
    if (KUIConfigPurge(Name.c_str(), EMsg) == SUCCESS)
      return __End(C.S, "successfully purged config files\n", SUCCESS);
    return __End(C.S, EMsg, FAILURE);
  }
  // An unknown option is a failure the client must see.
  std::string T;
  KStringAppendF(T, "ERROR:    unexpected option '%s'\n", Opt);
  return __End(C.S, T, FAILURE);
}

// Serves peers alone: a user's request has no Peer and fails without a text. The resource manager
// is found by the name of the resolved peer, so a request cannot name another one to act on.
int __Event(kuisc_t &C)
{
  if (C.Peer == nullptr)
    return FAILURE;
  krm_t *R = nullptr;
  if (KRMFind(C.Peer->Name, &R) == FAILURE || R == nullptr)
    return FAILURE;
  char EType[KMAX_NAME] = "";
  KXMLGetAttr(C.RE, "eventtype", nullptr, EType, sizeof(EType));
  // The null EMsg means that the reason for an unsupported event goes to the log and not into the
  // reply.
  return KUISchedCtlProcessEvent(R, C.Auth, EType, nullptr);
}

// Args is a number of seconds: 300 sets RMFailureTime to KSched.Time + 300 and turns failure mode
// on. Zero, a negative number, text without a number or a value above INT_MAX sets the time to 0,
// which turns the mode off.
int __Failure(kuisc_t &C)
{
  errno = 0;
  char *End = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8.
  long long V = strtoll(C.Args.c_str(), &End, 0);
  if (errno == ERANGE || V > INT_MAX)
    V = 0;
  if (V > 0) {
    KSched.RMFailureTime = KSched.Time + static_cast<long>(V);
    return __End(C.S, "RM failure mode enabled for " + __Duration(static_cast<long>(V)) + "\n",
                 SUCCESS);
  }
  KSched.RMFailureTime = 0;
  return __End(C.S, "RM failure mode disabled", SUCCESS);
}

int __Flush(kuisc_t &C)
{
  const int Type = KUGetIndexCI(C.Args.c_str(), KUISC_STATTYPES, FALSE, 0);
  if (Type == 0) {
    std::string T;
    KStringAppendF(T, "ERROR:  unknown statistics type '%s'\n", C.Args.c_str());
    // The client learns the request did nothing.
    KUISAddData(C.S, T.c_str());
    return FAILURE;
  }
  // Type 3 passes this test and the fairshare test below, so "all" resets usage first and
  // fairshare second.
  if (Type == 1 || Type == 3) {
    KStatClearUsage(kxoNONE, TRUE, TRUE, TRUE, FALSE, FALSE);
    KStat.InitTime = KSched.Time;
    __Syslog(LOG_INFO, "usage statistics initialized");
    KLOG(1, fUI, klINFO, "usage statistics initialized\n");
  }
  if (Type == 2 || Type == 3) {
    KPar[0].FSC.FSInitTime = KSched.Time;
    KFSResetFairshare(&KPar[0].F);
    KCredResetAllFairshare();
    __Syslog(LOG_INFO, "fairshare statistics initialized");
    KLOG(1, fUI, klINFO, "fairshare statistics initialized\n");
  }
  std::string T;
  KStringAppendF(T, "'%s' statistics reset successfully\n", KUISC_STATTYPES[Type]);
  return __End(C.S, T, SUCCESS);
}

// Asks for the shutdown and returns, so the request itself still ends normally, with its reply
// text already added.
int __Kill(kuisc_t &C)
{
  KLOGEVENT(KWM_SCHED_SHUTDOWN_REQUEST);
  __Syslog(LOG_NOTICE, "scheduler kill command received");
  KUISAddData(C.S, "kuvo will be shutdown immediately\n");
  KSysRequestShutdown(0); // locks the cache, publishes the flag to other threads atomically
  // Args beginning with b or B makes the socket drop its response. Reading Args[0] is valid for an
  // empty string too, since std::string yields a zero character there.
  if (C.Args[0] == 'b' || C.Args[0] == 'B')
    bmset(&C.S->Flags, ksftDropResponse);
  return SUCCESS;
}

// Moves logging to a second file. The option is parsed, the name checked and the file created
// before any logging state changes, so a refused request leaves the current log running. A
// non-empty OLogFile marks a temporary log as active and blocks a second one.
int __Log(kuisc_t &C)
{
  if (KSched.OLogFile[0] != '\0')
    return __End(C.S, "ERROR:    already creating temporary log\n", FAILURE);
  KLOG(1, fUI, klALERT, "kuvo will create temporary log\n");

  int Level = 7;
  std::string File;
  // Tells "L7:" from "L7". The first announces a file but names none and is refused; the second
  // gets a generated name below.
  const bool HasColon = C.Option.find(':') != std::string::npos;
  if (KUISchedParseLogOption(C.Option.c_str(), &Level, File) == FAILURE ||
      (HasColon && File.empty()))
    return __End(C.S, "ERROR:    invalid log file format (e.g. L7:/tmp/kuvo.log)\n", FAILURE);

  char *Current = nullptr;
  KLogGetName(&Current);
  std::string CurrentName = (Current != nullptr) ? Current : "";
  // The name comes back in memory the caller has to free, so it is copied into a string first.
  KUFree(&Current);
  if (File.empty()) {
    // With a current log "/var/log/kuvo.log" the new name is "kuvo.log." plus the time stamp; with
    // no current name it is "templog." plus the stamp. The directory part has to go because the
    // name check below refuses a slash.
    char Stamp[32] = "";
    KULToSnapATString(KSched.Time, Stamp);
    std::string Base = CurrentName;
    size_t Slash = Base.rfind('/');
    if (Slash != std::string::npos)
      Base.erase(0, Slash + 1);
    File = (Base.empty() ? std::string("templog") : Base) + "." + Stamp;
  }
  if (!KUISchedLogNameValid(File))
    return __End(C.S, "ERROR:    invalid log file name '" + File +
                          "' (a file name in the log directory)\n",
                 FAILURE);
  // LogDir and the file name are joined without a separator, so LogDir must end in a slash. A
  // relative LogDir is taken below CfgDir: "log/" and "/opt/kuvo" give "/opt/kuvo/log/" plus the
  // file name.
  std::string Path = std::string(KSched.LogDir) + File;
  if (KSched.LogDir[0] != '/' && KSched.CfgDir[0] != '\0')
    Path = std::string(KSched.CfgDir) + "/" + Path;
  // A new file only: an existing name or a link is never written through.
  int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FD < 0)
    return __End(C.S, "ERROR:    cannot create temporary log '" + File + "' (" +
                          strerror(errno) + ")\n",
                 FAILURE);
  // The open was there to create the file with mode 0600 and to show that it can be written. The
  // logger is given the path, not this descriptor.
  close(FD);

  std::string T;
  KStringAppendF(T, "creating temporary log '%s' at log level %d\n", File.c_str(), Level);
  KUISAddData(C.S, T.c_str());

  // The old threshold and log name must be saved before the lines below replace them. At iteration
  // 41, OLogLevelIteration becomes 42.
  KSched.OLogLevel = klog.Threshold.load();
  KSched.OLogLevelIteration = KSched.Iteration + 1;
  KUStrCpy(KSched.OLogFile, CurrentName.c_str(), sizeof(KSched.OLogFile));
  // The "-" stands for a log without a file name. Left empty, the field would say that no
  // temporary log is active, and the guard at the top would let a second request through.
  if (KSched.OLogFile[0] == '\0')
    KUStrCpy(KSched.OLogFile, "-", sizeof(KSched.OLogFile)); // standard error before
  KLogClose(FALSE);
  KLogInitialize(Path.c_str(), KSched.LogFileMaxSize, KSched.Iteration);
  KUIDeadLine = KSched.Time;
  klog.Threshold.store(Level);
  if (Level >= 1) {
    KLOG(1, fUI, klALERT, "starting temporary logging at loglevel %d\n", Level);
    if (KSched.ConfigBuffer != nullptr) {
      // The configuration text can hold secret values, so they are masked before it is written to
      // the log file.
      std::string Masked = KCfgMaskSecrets(KSched.ConfigBuffer);
      KLOG(1, fUI, klALERT, "configfile:  >>>\n%s\n<<<\n", Masked.c_str());
    }
  }
  return SUCCESS;
}

// Routes by substring, with case: an option holding one of the five words goes to
// KUISchedCtlModify. Anything else, an empty option included, is treated as configuration lines by
// KUISchedConfigModify, which checks the requestor's right itself.
int __Modify(kuisc_t &C)
{
  const char *O = C.Option.c_str();
  if (strstr(O, "message") || strstr(O, "trig") || strstr(O, "sched") || strstr(O, "gevent") ||
      strstr(O, "procseconds")) {
    std::string Msg;
    int RC = KUISchedCtlModify(C.Auth, C.RE, C.OName.c_str(), Msg);
    return __End(C.S, Msg, RC);
  }
  std::string Response;
  int RC = KUISchedConfigModify(C.Auth, C.RE, Response);
  return __End(C.S, Response, RC);
}

// Pausing twice is allowed and succeeds: the reply says so and no second event is recorded, but
// the state is still set and the checkpoint change noted.
int __Pause(kuisc_t &C)
{
  if (KSched.State == kssmPaused) {
    KUISAddData(C.S, "scheduling was already paused\n");
  } else {
    std::string M = __EventMsg(C, "scheduling paused by %s");
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedPause, C.Auth, M.c_str(), nullptr, FALSE);
    KLOGEVENT(KWM_SCHED_PAUSE, "");
    KSchedSetState(kssmPaused, C.Auth);
  }
  KLOGEVENT(KWM_SCHED_PAUSE_DESCRIPTION, C.Auth);
  KUISAddData(C.S,
              "scheduling will be disabled, cluster information will continue to be updated\n");
  KSchedSetState(kssmPaused, C.Auth);
  // The checkpoint keeps the state for a restart that asks for it (-s), written before the
  // reply as every administrator change is.
  KCPNoteChange();
  __Syslog(LOG_NOTICE, "scheduler pause command received");
  return SUCCESS;
}

int __Reconfig(kuisc_t &C)
{
  // Checked before anything changes, because the argument is stored in KSched.RecycleArgs and
  // outlives this request.
  if (!KUISchedRecycleArgsValid(C.Args.c_str())) {
    std::string T;
    KStringAppendF(T, "ERROR:    invalid recycle argument '%s'\n", C.Args.c_str());
    return __End(C.S, T, FAILURE);
  }
  KLOGEVENT(KWM_SCHED_RECYCLE_REQUEST, C.Auth);
  __Syslog(LOG_NOTICE, "scheduler recycle command received");
  KUISAddData(C.S, "kuvo will be recycled immediately\n");
  // Recycle and its arguments are set before the shutdown is requested, since another thread may
  // act on the shutdown flag as soon as it is published and would otherwise see a plain shutdown.
  KSched.Recycle = TRUE;
  KUStrCpy(KSched.RecycleArgs, C.Args.c_str(), sizeof(KSched.RecycleArgs));
  KSysRequestShutdown(0);
  std::string M = __EventMsg(C, "scheduler recycled by %s");
  KSysRecordEvent(kxoSched, KSched.Name, krelSchedRecycle, C.Auth, M.c_str(), nullptr, FALSE);
  KLOGEVENT(KWM_SCHED_RECYCLE, M.c_str());
  return SUCCESS;
}

int __Resume(kuisc_t &C)
{
  // Cancels a stop planned by an earlier step or stop, even when scheduling is already running;
  // otherwise that iteration would still end it.
  KSched.StopIteration = -1;
  if (KSched.State != kssmRunning) {
    std::string M = __EventMsg(C, "scheduler resumed by %s");
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedResume, C.Auth, M.c_str(), nullptr, FALSE);
    KLOGEVENT(KWM_SCHED_RESUME);
  }
  // In slave mode a resume leads to the paused state, not to running.
  KSchedSetState((KSched.Mode == ksmSlave) ? kssmPaused : kssmRunning, C.Auth);
  // The state changes at once and the delay is carried by KUIDeadLine: with C.N at 60 it lies 60
  // seconds past KSched.Time, with 0 it is the present time.
  KUIDeadLine = KSched.Time + C.N;
  KCPNoteChange();
  KLOGEVENT(KWM_SCHED_RESUME_TIMESTAMP, std::to_string(C.N).c_str());
  __Syslog(LOG_NOTICE, "scheduler resume command received");
  std::string T;
  if (C.N > 0)
    KStringAppendF(T, "scheduling will resume in %ld seconds\n", C.N);
  else
    T = "scheduling will resume immediately\n";
  if (C.Args.find('I') != std::string::npos)
    KSched.IgnoreToIteration = 0;
  return __End(C.S, T, SUCCESS);
}

// Runs a limited number of iterations from now. At iteration 100, a count of 5 sets StopIteration
// to 105; with a poll interval of 30 the reply estimates 150 seconds. A missing, zero or negative
// count becomes 1. StopIteration is set before the state becomes running, so that the limit is in
// place when scheduling starts.
int __Step(kuisc_t &C)
{
  const long Poll = KSched.MaxRMPollInterval;
  const long Count = (C.N < 1) ? 1 : C.N;
  KSched.StopIteration = KSched.Iteration + static_cast<int>(Count);
  const std::string D = __Duration(Count * Poll);
  KLOGEVENT(KWM_SCHED_STOP_TIMESTAMP, D.c_str(), std::to_string(KSched.StopIteration).c_str());
  std::string T;
  KStringAppendF(T, "scheduling will stop in %s at iteration %d\n", D.c_str(),
                 KSched.StopIteration);
  KSchedSetState(kssmRunning, C.Auth);
  KCPNoteChange();
  if (C.Args.find('I') != std::string::npos)
    KSched.IgnoreToIteration = KSched.StopIteration;
  __Syslog(LOG_NOTICE, "scheduler step command received");
  return __End(C.S, T, SUCCESS);
}

// Here C.N is an absolute iteration number, unlike the count in __Step. At iteration 100, a value
// of 110 keeps scheduling going until 110, an estimated ten poll intervals. A value of 100 or
// less, including the 0 of missing args, stops at once.
int __Stop(kuisc_t &C)
{
  std::string T;
  if (KSched.Iteration < C.N) {
    const std::string D = __Duration((C.N - KSched.Iteration) * KSched.MaxRMPollInterval);
    KLOGEVENT(KWM_SCHED_STOP_TIMESTAMP, D.c_str(), std::to_string(C.N).c_str());
    KStringAppendF(T, "scheduling will stop in %s at iteration %ld\n", D.c_str(), C.N);
    // Scheduling has to run to reach the later iteration, so a paused or stopped scheduler is set
    // running by this form of stop.
    KSchedSetState(kssmRunning, C.Auth);
    KSched.StopIteration = static_cast<int>(C.N);
  } else {
    if (KSched.State == kssmStopped) {
      KLOGEVENT(KWM_SCHED_STOP_TIMESTAMP, "IMMEDIATELY",
                std::to_string(KSched.Iteration).c_str());
      KStringAppendF(T,
                     "scheduling was already stopped\n"
                     "scheduling will stop immediately at iteration %d\n",
                     KSched.Iteration);
    } else {
      std::string M = __EventMsg(C, "scheduler stopped by %s");
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedStop, C.Auth, M.c_str(), nullptr, FALSE);
      KLOGEVENT(KWM_SCHED_STOP, M.c_str());
      KSchedSetState(kssmStopped, C.Auth);
      KStringAppendF(T, "scheduling will stop immediately at iteration %d\n", KSched.Iteration);
    }
    KSched.IgnoreToIteration = 0;
  }
  KCPNoteChange();
  __Syslog(LOG_NOTICE, "scheduler stop command received");
  return __End(C.S, T, SUCCESS);
}

int __WriteCP(kuisc_t &C)
{
  char EMsg[KMAX_LINE] = "";
  // Writes the checkpoint at once rather than noting a change as the state commands do, so a
  // failure can be reported with its reason.
  if (KCPWriteNow(EMsg) == FAILURE) {
    std::string T;
    KStringAppendF(T, "ERROR:    %s\n", EMsg);
    return __End(C.S, T, FAILURE);
  }
  KUISAddData(C.S, "writing out checkpoint file\n");
  return SUCCESS;
}

} // namespace

// Accepts null, empty text, or "savestate" in any case. __Reconfig relies on this before it stores
// the argument.
bool KUISchedRecycleArgsValid(const char *Args)
{
  return Args == nullptr || Args[0] == '\0' || strcasecmp(Args, "savestate") == 0;
}

// Splits a level and file name at the first colon; the leading L is optional. "L3:a.log" gives 3
// and "a.log", "3" gives 3 and no file, and ":a.log" gives the default 7 and "a.log". File may
// already be filled when the level turns out to be bad, so callers must look at the result first.
int KUISchedParseLogOption(const char *Option, int *Level, std::string &File)
{
  if (Level == nullptr)
    return FAILURE;
  *Level = 7;
  File.clear();
  std::string O = (Option != nullptr) ? Option : "";
  std::string L = O;
  size_t Colon = O.find(':');
  if (Colon != std::string::npos) {
    L = O.substr(0, Colon);
    File = O.substr(Colon + 1);
  }
  if (!L.empty() && (L[0] == 'L' || L[0] == 'l'))
    L.erase(0, 1);
  if (L.empty())
    return SUCCESS;
  errno = 0;
  char *End = nullptr;
  long V = strtol(L.c_str(), &End, 10);
  // Stricter than __Number: trailing characters are refused, so "7x" fails, as does a level
  // outside 0 to 20.
  if (End == L.c_str() || *End != '\0' || errno == ERANGE || V < 0 || V > 20)
    return FAILURE;
  *Level = static_cast<int>(V);
  return SUCCESS;
}

// Admits plain file names alone. With no slash and no ".." in the name, the path that __Log joins
// together stays directly in the log directory. Empty names, a leading dash and names of KMAX_NAME
// * 4 characters or more are refused as well.
bool KUISchedLogNameValid(const std::string &Name)
{
  if (Name.empty() || Name.size() >= KMAX_NAME * 4 || Name[0] == '-' || Name == "." ||
      Name.find('/') != std::string::npos || Name.find("..") != std::string::npos)
    return false;
  // As unsigned char, bytes from 0x80 up stay positive and pass; as signed values they would be
  // less than 0x20 and be refused as control characters.
  for (unsigned char Ch : Name)
    if (Ch < 0x20 || Ch == 0x7f)
      return false;
  return true;
}

// The request itself; KUISchedCtl saves what it changed before the reply.
static int __SchedCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  (void)AuthBM;
  KLOG(3, fUI, klTRACE1, "KUISchedCtl(S,AuthBM,%s)\n", (Auth != nullptr) ? Auth : "NULL");
  if (S->RDE == nullptr) {
    char Raw[KMAX_LINE] = "";
    if (S->RBuffer != nullptr)
      KUStrCpy(Raw, S->RBuffer, sizeof(Raw));
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Raw);
    return __End(S, "ERROR:    corrupt command received\n", FAILURE);
  }
  if (Auth == nullptr)
    return FAILURE;
  // The handlers add elements to S->SDE directly, so it has to exist before a command is
  // dispatched.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return __End(S, "ERROR:    cannot create response\n", FAILURE);

  kuisc_t C;
  C.S = S;
  C.RE = S->RDE;
  C.Auth = Auth;
  // The requestor is the connection's authenticated identity, never a name from the text.
  if (strncasecmp(Auth, "peer:", 5) == 0)
    KPeerFind(Auth, FALSE, &C.Peer, FALSE);
  else
    KUserAdd(Auth, &C.U);

  char Action[KMAX_NAME] = "";
  KXMLGetAttr(C.RE, "action", nullptr, Action, sizeof(Action));
  C.Action = Action;
  // An absent action, an unknown one and the "[NONE]" entry come out as 0. They get the status
  // element below and not an error.
  const int CI = (Action[0] != '\0') ? KUGetIndexCI(Action, KSchedCtlCmds, FALSE, 0) : 0;
  if (CI <= 0 || CI >= ksctlLAST)
    return __Status(C);
  C.Cmd = static_cast<KSchedCtlCmdEnum>(CI);
  __ReadRequest(C);

  switch (C.Cmd) {
  case ksctlPause:
  case ksctlResume:
  case ksctlStep:
  case ksctlStop: {
    // The right is checked before args are looked at, because the blocking form below already
    // writes to KSched.
    if (!__Authorized(C, C.Cmd))
      return FAILURE;
    if (C.Args.find(':') != std::string::npos) {
      // Text with a colon is a time, divided by the poll interval to give iterations: 600 seconds
      // at an interval of 30 is 20. An interval of 0 is replaced by 1 to avoid dividing by zero.
      long Poll = (KSched.MaxRMPollInterval > 0) ? KSched.MaxRMPollInterval : 1;
      C.N = KUTimeFromString(C.Args.c_str()) / Poll;
    } else {
      C.N = __Number(C.Args, 0);
    }
    // A capital S turns step or stop into a block of the interface. It returns here, so __Step and
    // __Stop are not reached and State and StopIteration keep their values.
    if ((C.Cmd == ksctlStep || C.Cmd == ksctlStop) && C.Args.find('S') != std::string::npos) {
      if (C.Cmd == ksctlStop)
        KSched.IgnoreToTime = C.N;
      else
        KSched.IgnoreToTime = KSched.Time + C.N;
      return __End(S, "interface will block for " + __Duration(C.N) + "\n", SUCCESS);
    }
    break;
  }
  default:
    break;
  }

  switch (C.Cmd) {
  case ksctlCreate: {
    if (!__Authorized(C, ksctlCreate))
      return FAILURE;
    std::string Buf;
    int RC = KUISchedCtlCreate(C.Auth, C.RE, C.OName.c_str(), C.OType, Buf);
    // For an XML client the text is parsed and added as an element. If it does not parse, it is
    // sent as plain text below, so the message is not lost.
    if (C.Format == kfmXML && !Buf.empty()) {
      kxml_t *E = nullptr;
      if (KXMLFromString(&E, Buf.c_str()) == SUCCESS && E != nullptr) {
        KXMLAddE(S->SDE, E);
        return RC;
      }
    }
    return __End(S, Buf, RC);
  }
  case ksctlDestroy: return __Destroy(C);
  case ksctlEvent: return __Event(C);
  case ksctlFailure:
    if (!__Authorized(C, ksctlFailure))
      return FAILURE;
    return __Failure(C);
  case ksctlFlush:
    if (!__Authorized(C, ksctlFlush))
      return FAILURE;
    return __Flush(C);
  case ksctlInit:
    if (!__Authorized(C, ksctlInit))
      return FAILURE;
    return __End(S, "initialize command not supported for RM\n", SUCCESS);
  case ksctlKill:
    if (!__Authorized(C, ksctlKill))
      return FAILURE;
    return __Kill(C);
  case ksctlList:
    return KUISchedCtlList(S, C.U, C.Peer, C.Auth, C.Format, C.Verbose, C.ClientSerial,
                           C.Option.c_str(), C.Args.c_str());
  case ksctlLog:
    if (!__Authorized(C, ksctlLog))
      return FAILURE;
    return __Log(C);
  case ksctlModify: return __Modify(C);
  // Pause, resume, step and stop were authorised in the first switch, so they are called directly
  // here. A new sub-command added to this switch alone has no check until it makes its own.
  case ksctlPause: return __Pause(C);
  case ksctlQuery:
    return KUISchedCtlQuery(S, C.U, C.Peer, C.Auth, C.RE, C.Args.c_str());
  case ksctlReconfig:
    if (!__Authorized(C, ksctlReconfig))
      return FAILURE;
    return __Reconfig(C);
  case ksctlResume: return __Resume(C);
  case ksctlStep: return __Step(C);
  case ksctlStop: return __Stop(C);
  case ksctlWriteCPFile:
    if (!__Authorized(C, ksctlWriteCPFile))
      return FAILURE;
    return __WriteCP(C);
  // The name vmmigrate is in the table, so it is recognised, but it gets the same error as an
  // unsupported command.
  case ksctlVMMigrate:
  default: {
    KLOGEVENT(KWM_UNSUPPORTED_SCHED_CMD, C.Action.c_str());
    std::string T;
    KStringAppendF(T, "ERROR:    unexpected sched command: '%s'\n", C.Action.c_str());
    return __End(S, T, FAILURE);
  }
  }
}

// The handler is passed as a callback; calling __SchedCtl directly would bypass the saving that
// KUIServeSaved does.
int KUISchedCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  return KUIServeSaved(S, AuthBM, Auth, __SchedCtl);
}
