// Administrator events, action programs, mail and the event check (see include/KSysAction.h).
#include "KSysAction.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSysDaemon.h"
#include "KSysServicesPending.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

#define KSYS_MAXEVENTTEXT 65535 // characters of an administrator event's text
#define KSYS_MAXSUBJECT 70      // characters of a mail subject
#define KSYS_MAXMAILLIST 1024   // bytes of the administrator mail list

static const char *const __KSysSendmail = "/usr/sbin/sendmail";

// An event noted by KSysCheckEvents and not yet reported; main thread.
static bool __KSysEventPending = false;

// -- starting programs

// Starts Path with the argument vector ArgV (ArgV[0] is the name the program sees) and, when
// Input is given, writes Input to its standard input; does not wait for the program. The
// program runs as a grandchild, so that no child is left to be reaped; it starts with the
// default disposition of every signal and no signal blocked.
// SUCCESS with *PID the program's process id; FAILURE with *Errno set when no process could
// be made (*ExecFailed FALSE) or the program could not be executed (*ExecFailed TRUE).
// N.B. to move: this is the one place here that makes processes, and it goes over to the
// child-process runner (KUSpawnChild with an argument vector) once that runner is in the
// core library.
static int __KSysStartProgram(const char *Path, char *const *ArgV, const char *Input, int *PID,
                              int *Errno, kbool_t *ExecFailed)
{
  *PID = -1;
  *Errno = 0;
  *ExecFailed = FALSE;

  // Everything the children use is prepared here: after fork they may only make system calls.
  const int ResetSignals[] = {SIGPIPE, SIGHUP, SIGINT, SIGTTIN, SIGQUIT, SIGTERM,
                              SIGXFSZ, SIGIO,  SIGURG, SIGRTMIN};
  // Pid: the middle process reports the program's id (or why it could not fork). Exec: the
  // program reports why it could not be executed; its end is reached without a word once the
  // program runs, the descriptor being close-on-exec.
  int Pid[2] = {-1, -1}, Exec[2] = {-1, -1}, In[2] = {-1, -1};
  auto CloseAll = [&]() {
    for (int *P : {Pid, Exec, In})
      for (int I = 0; I < 2; I++)
        if (P[I] >= 0) {
          close(P[I]);
          P[I] = -1;
        }
  };
  if (pipe2(Pid, O_CLOEXEC) != 0 || pipe2(Exec, O_CLOEXEC) != 0 ||
      (Input != nullptr && pipe2(In, O_CLOEXEC) != 0)) {
    *Errno = errno;
    CloseAll();
    return FAILURE;
  }

  pid_t Child = fork();
  if (Child == 0) {
    pid_t Program = fork();
    if (Program == 0) {
      struct sigaction SA{};
      SA.sa_handler = SIG_DFL;
      sigemptyset(&SA.sa_mask);
      for (int S : ResetSignals)
        sigaction(S, &SA, nullptr);
      sigset_t None;
      sigemptyset(&None);
      sigprocmask(SIG_SETMASK, &None, nullptr);
      if (In[0] >= 0)
        dup2(In[0], STDIN_FILENO); // the copy on descriptor 0 stays open across exec
      execv(Path, ArgV);
      int E = errno;
      (void)!write(Exec[1], &E, sizeof(E));
      _exit(127);
    }
    int Report[2] = {static_cast<int>(Program), (Program < 0) ? errno : 0};
    (void)!write(Pid[1], Report, sizeof(Report));
    _exit(0);
  }

  int ForkErrno = errno;
  close(Pid[1]);
  close(Exec[1]);
  Pid[1] = Exec[1] = -1;
  if (In[0] >= 0) {
    close(In[0]);
    In[0] = -1;
  }
  if (Child < 0) {
    *Errno = ForkErrno;
    CloseAll();
    return FAILURE;
  }
  while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR)
    ;

  auto ReadAll = [](int FD, int *Buf, std::size_t Size) {
    std::size_t Got = 0;
    while (Got < Size) {
      ssize_t N = read(FD, reinterpret_cast<char *>(Buf) + Got, Size - Got);
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        break;
      Got += static_cast<std::size_t>(N);
    }
    return Got;
  };

  int Rc = SUCCESS;
  int Report[2] = {-1, ECHILD};
  int ExecErr = 0;
  if (ReadAll(Pid[0], Report, sizeof(Report)) != sizeof(Report) || Report[0] < 0) {
    *Errno = (Report[1] != 0) ? Report[1] : ECHILD;
    Rc = FAILURE;
  } else if (ReadAll(Exec[0], &ExecErr, sizeof(ExecErr)) == sizeof(ExecErr)) {
    *PID = Report[0];
    *Errno = ExecErr;
    *ExecFailed = TRUE;
    Rc = FAILURE;
  } else {
    *PID = Report[0];
  }
  close(Pid[0]);
  close(Exec[0]);
  Pid[0] = Exec[0] = -1;

  if (In[1] >= 0) {
    if (Rc == SUCCESS) {
      // A program that stops reading must not end the server with SIGPIPE: the signal is
      // blocked for the write and a pending one is taken back.
      sigset_t Pipe, Old;
      sigemptyset(&Pipe);
      sigaddset(&Pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
      std::size_t Len = strlen(Input);
      std::size_t Done = 0;
      bool Broken = false;
      while (Done < Len) {
        ssize_t N = write(In[1], Input + Done, Len - Done);
        if (N < 0 && errno == EINTR)
          continue;
        if (N <= 0) {
          Broken = (errno == EPIPE);
          break;
        }
        Done += static_cast<std::size_t>(N);
      }
      if (Broken) {
        struct timespec Zero{};
        sigtimedwait(&Pipe, nullptr, &Zero);
      }
      pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    }
  }
  CloseAll();
  return Rc;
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
// Looking the address up in the user table is still to come: no user has one yet.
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
  Words.push_back(Path);
  if (Text != nullptr) {
    for (int I = 1; ASList[I] != nullptr && ASList[I][0] != '\0'; I++)
      Words.push_back(ASList[I]);
  } else {
    char Time[KMAX_NAME];
    KLogGetTime(Time, sizeof(Time));
    Words.push_back(std::string("\"") + Time + " NODATA\"");
  }
  std::vector<char *> ArgV;
  for (std::string &W : Words)
    ArgV.push_back(W.data());
  ArgV.push_back(nullptr);

  int PID, Errno;
  kbool_t ExecFailed;
  if (__KSysStartProgram(Path.c_str(), ArgV.data(), nullptr, &PID, &Errno, &ExecFailed) ==
      FAILURE) {
    if (ExecFailed == FALSE) {
      KLOGEVENT(KWM_CANNOT_FORK_ERROR, Errno, strerror(Errno));
      return FAILURE;
    }
    KLOGEVENT(KWM_CANNOT_EXEC_PROGRAM, Path.c_str(), Errno, strerror(Errno));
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

  // The mail command is the administrator's: its words are the program and its options.
  std::vector<std::string> Words;
  {
    std::string Copy = Cmd;
    char *Ptr = nullptr;
    for (char *W = KUStrTok(Copy.data(), " \t", &Ptr); W != nullptr;
         W = KUStrTok(nullptr, " \t", &Ptr))
      Words.push_back(W);
  }
  if (Words.empty())
    return FAILURE;

  char Path[KMAX_LINE];
  if (KFUGetFullPath(Words[0].c_str(), KSched.PathList, nullptr, nullptr, TRUE, Path,
                     sizeof(Path)) == FAILURE) {
    KLOG(1, fCORE, klALERT, "cannot locate mail program '%s'\n", Words[0].c_str());
    return FAILURE;
  }
  Words.push_back(To);

  std::vector<char *> ArgV;
  for (std::string &W : Words)
    ArgV.push_back(W.data());
  ArgV.push_back(nullptr);

  int PID, Errno;
  kbool_t ExecFailed;
  if (__KSysStartProgram(Path, ArgV.data(), Text.c_str(), &PID, &Errno, &ExecFailed) ==
      FAILURE) {
    if (ExecFailed == TRUE)
      KLOGEVENT(KWM_CANNOT_EXEC_PROGRAM, Path, Errno, strerror(Errno));
    else
      KLOGEVENT(KWM_CANNOT_FORK_ERROR, Errno, strerror(Errno));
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
  if (KRMCheckEvents() == TRUE || KAMCheckEvents() == TRUE || KSched.LocalEventReceived == TRUE)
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
  return SUCCESS;
}

void KSysCheckEventsReset()
{
  __KSysEventPending = false;
}
