// Administrator events, action programs, mail and the event check (see include/KSysAction.h).
#include "KSysAction.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "KAMDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KSysUIChild.h"
#include "KSysWake.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KSYS_MAXEVENTTEXT 65535 // characters of an administrator event's text
#define KSYS_MAXSUBJECT 70      // characters of a mail subject
#define KSYS_MAXMAILLIST 1024   // bytes of the administrator mail list

static const char *const __KSysSendmail = "/usr/sbin/sendmail";

// An event noted by KSysCheckEvents and not yet reported; main thread.
static bool __KSysEventPending = false;

// -- starting programs

// Starts the program Path with the argument words Words (exactly as given; Args, the
// administrator's option text, split at blanks, comes before them) and, when Input is given,
// Input on its standard input; does not wait for it (the child is listed for reaping).
// SUCCESS with *PID set. FAILURE with EMsg set, and *ForkFailed TRUE when no process could
// be made (otherwise the program could not be located or executed).
static int __KSysStartProgram(const char *Path, const char *Name, const char *Args,
                              const std::vector<std::string> &Words, const char *Input, int *PID,
                              kbool_t *ForkFailed, char *EMsg)
{
  std::vector<const char *> ArgV;
  for (const std::string &W : Words)
    ArgV.push_back(W.c_str());
  ArgV.push_back(nullptr);
  kspawnopt_t Opt;
  Opt.ArgV = ArgV.data();

  char *InputFile = nullptr;
  int SC = 0;
  *PID = -1;
  int RC = KUSpawnChild(Path, Name, Args, nullptr, -1, -1, nullptr, nullptr, nullptr, nullptr,
                        Input, (Input != nullptr) ? &InputFile : nullptr, nullptr, nullptr, PID,
                        &SC, 0, 0, nullptr, kxoNONE, FALSE, FALSE, EMsg, &Opt);
  if (InputFile != nullptr) {
    // The child already holds the file open as its standard input.
    unlink(InputFile);
    KUFree(&InputFile);
  }
  *ForkFailed = (RC == FAILURE && strncmp(EMsg, "cannot fork", 11) == 0) ? TRUE : FALSE;
  return RC;
}

// Removes every carriage return and line feed, so that a value stays on its header line.
static std::string __KSysHeaderValue(const char *Value)
{
  std::string Out;
  for (const char *P = (Value != nullptr) ? Value : ""; *P != '\0'; P++)
    if (*P != '\r' && *P != '\n')
      Out.push_back(*P);
  return Out;
}

// The mail address of the user Name, or "" when the user has no record or no address.
// The user table is not consulted: every user reads as having no address.
static std::string __KSysUserMailAddress(const char *)
{
  return std::string();
}

// -- public functions

int KSysRegEvent(const char *Message, KSchedActionEnum AType, int Prio)
{
  if (Prio <= 0)
    return SUCCESS;
  if (KSysInUIChild() == TRUE)
    return SUCCESS; // the child's copy of the server must not repeat the server's reports

  std::string Text = (Message != nullptr) ? Message : "";
  if (Text.size() > KSYS_MAXEVENTTEXT)
    Text.resize(KSYS_MAXEVENTTEXT);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\n' ||
                           Text.back() == '\r' || Text.back() == '\v' || Text.back() == '\f'))
    Text.pop_back();

  char *ASList[] = {nullptr, Text.data(), nullptr};
  KSysLaunchAction(ASList, (AType == kactNONE) ? kactAdminEvent : AType);
  return SUCCESS;
}

int KSysLaunchAction(char **ASList, KSchedActionEnum AType)
{
  if (AType < kactNONE || AType >= kactLAST)
    return FAILURE;

  const char *Program = KSched.Action[AType];
  if (Program[0] == '\0') {
    KLOG(3, fCORE, klTRACE1, "scheduler action %d disabled\n", static_cast<int>(AType));
    return SUCCESS;
  }

  const char *Text = nullptr;
  if (ASList != nullptr && ASList[1] != nullptr && ASList[1][0] != '\0')
    Text = ASList[1];

  if (AType == kactMail) {
    std::string Subject = std::string("Kuvo Event: ") + ((Text != nullptr) ? Text : "");
    if (Subject.size() > KSYS_MAXSUBJECT)
      Subject.resize(KSYS_MAXSUBJECT);
    KSysSendMail(KSysGetAdminMailList(1), nullptr, Subject.c_str(), nullptr,
                 (Text != nullptr) ? Text : "");
    return SUCCESS;
  }

  std::string Path;
  if (Program[0] == '/') {
    Path = Program;
  } else {
    Path = KSched.ToolsDir;
    if (Path.empty() || Path.back() != '/')
      Path += "/";
    Path += Program;
  }

  std::vector<std::string> Words;
  if (Text != nullptr) {
    // The list ends at its null entry only: an empty argument keeps its place, so the
    // arguments after it keep theirs.
    for (int I = 1; ASList[I] != nullptr; I++)
      Words.push_back(ASList[I]);
  } else {
    char Time[KMAX_NAME];
    KLogGetTime(Time, sizeof(Time));
    Words.push_back(std::string("\"") + Time + " NODATA\"");
  }

  int PID;
  kbool_t ForkFailed;
  char EMsg[KMAX_LINE] = "";
  if (__KSysStartProgram(Path.c_str(), Program, nullptr, Words, nullptr, &PID, &ForkFailed,
                         EMsg) == FAILURE) {
    if (ForkFailed == TRUE) {
      KLOGEVENT(KWM_CANNOT_FORK_ERROR, errno, EMsg);
      return FAILURE;
    }
    KLOGEVENT(KWM_CANNOT_EXEC_PROGRAM, Path.c_str(), errno, EMsg);
    return SUCCESS;
  }

  char PIDText[32];
  snprintf(PIDText, sizeof(PIDText), "%d", PID);
  KLOGEVENT(KWM_ACTION_LAUNCHED, Program, (Text != nullptr) ? Text : "NULL", PIDText);
  return SUCCESS;
}

int KSysSendMail(const char *ToList, const char *From, const char *Subject, const char *MailCmd,
                 const char *Msg)
{
  if (ToList == nullptr || ToList[0] == '\0' || Msg == nullptr)
    return FAILURE;

  std::string Cmd = (MailCmd != nullptr) ? MailCmd : KSched.Action[kactMail];
  if (strcasecmp(Cmd.c_str(), "default") == 0)
    Cmd = KSched.MailProgramDefault.empty() ? __KSysSendmail : KSched.MailProgramDefault;
  if (Cmd.empty() || Cmd == "NONE") {
    KLOG(2, fCORE, klALERT, "mail command not specified\n");
    return FAILURE;
  }

  // Every address reaches the program as part of one argument: none may pass for an option.
  std::string To = __KSysHeaderValue(ToList);
  for (std::size_t Start = 0; Start <= To.size();) {
    std::size_t End = To.find(',', Start);
    if (End == std::string::npos)
      End = To.size();
    std::size_t First = To.find_first_not_of(" \t", Start);
    if (First < End && To[First] == '-') {
      KLOG(1, fCORE, klWARNING, "mail address list '%s' refused (an address begins with '-')\n",
           To.c_str());
      return FAILURE;
    }
    Start = End + 1;
  }

  std::string FromText;
  if (From != nullptr)
    FromText = __KSysHeaderValue(From);
  else if (KSched.MailFromAddr[0] != '\0')
    FromText = __KSysHeaderValue(KSched.MailFromAddr);
  else
    FromText = "kuvoadmin";

  std::string Text = "To: " + To + "\nFrom: " + FromText + "\n";
  if (Subject != nullptr && Subject[0] != '\0')
    Text += "Subject: " + __KSysHeaderValue(Subject) + "\n\n";
  Text += Msg;

  // The mail command is the administrator's: its first word is the program, the rest its
  // options; the recipients follow as one argument of their own.
  std::string Program = Cmd;
  std::string Options;
  std::size_t Blank = Program.find_first_of(" \t");
  if (Blank != std::string::npos) {
    Options = Program.substr(Blank + 1);
    Program.resize(Blank);
  }

  int PID;
  kbool_t ForkFailed;
  char EMsg[KMAX_LINE] = "";
  if (__KSysStartProgram(Program.c_str(), "mail", Options.c_str(), {To}, Text.c_str(), &PID,
                         &ForkFailed, EMsg) == FAILURE) {
    if (ForkFailed == TRUE)
      KLOGEVENT(KWM_CANNOT_FORK_ERROR, errno, EMsg);
    else
      KLOGEVENT(KWM_CANNOT_EXEC_PROGRAM, Program.c_str(), errno, EMsg);
    return FAILURE;
  }
  KLOG(3, fCORE, klINFO, "mail sent to '%s' (pid %d)\n", To.c_str(), PID);
  return SUCCESS;
}

const char *KSysGetAdminMailList(int Level)
{
  static thread_local char List[KSYS_MAXMAILLIST];
  List[0] = '\0';
  if (Level < 1 || Level >= KMAX_ADMINROLE)
    return List;

  const kadmin_t &A = KSched.Admin[Level];
  for (int I = 0; I < KMAX_ADMINUSERS && A.UName[I][0] != '\0'; I++) {
    const char *Name = A.UName[I];
    if (strncasecmp(Name, "PEER:", 5) == 0)
      continue;

    std::string Address = __KSysUserMailAddress(Name);
    if (strcasecmp(Address.c_str(), "nomail") == 0)
      continue;
    if (Address.empty()) {
      Address = std::string(Name) + "@" +
                ((KSched.DefaultMailDomain[0] != '\0') ? KSched.DefaultMailDomain : "localhost");
    }
    KUStrAppendStatic(List, Address.c_str(), ',', sizeof(List));
  }
  return List;
}

kbool_t KSysCheckEvents()
{
  if (KRMDirCheckEvents() == TRUE || KAMDirCheckEvents() == TRUE || KSched.LocalEventReceived == TRUE)
    __KSysEventPending = true;
  KSched.LocalEventReceived = FALSE;

  if (!__KSysEventPending)
    return FALSE;

  if (KSched.RMEventAggregationTime > 0) {
    if (KSched.FirstEventReceivedTime == 0)
      KSched.FirstEventReceivedTime = KSched.Time;

    long JobWindow = (KSched.RMJobAggregationTime > 0) ? KSched.RMJobAggregationTime
                                                       : KSched.RMEventAggregationTime;
    bool JobEndDue = KSched.JobTermEventReceivedTime > 0 &&
                     KSched.Time - KSched.JobTermEventReceivedTime >= JobWindow;
    bool WindowDue = KSched.Time - KSched.FirstEventReceivedTime >= KSched.RMEventAggregationTime;
    if (!JobEndDue && !WindowDue)
      return FALSE;

    KSched.FirstEventReceivedTime = 0;
    KSched.JobSubmitEventReceivedTime = 0;
    KSched.JobTermEventReceivedTime = 0;
  }

  __KSysEventPending = false;
  return TRUE;
}

int KSysRaiseEvent()
{
  KSched.LocalEventReceived = TRUE;
  KSysWakeMainThread();
  return SUCCESS;
}

void KSysCheckEventsReset()
{
  __KSysEventPending = false;
}
