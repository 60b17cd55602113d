// The stand-in Wiki server (KWikiStandin.h).
#include "KWikiStandin.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KSU.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Wait limit for each poll in Loop, so a quiet server looks at Stop again about every 50 ms and
// the destructor's join does not hang on a missing client.
#define KWIKI_STANDIN_WAIT_US 50000L
#define KWIKI_STANDIN_IO_US 5000000L

// ReplyKey starts equal to Key, so both directions use one key until SetReplyKey parts them. If
// any socket call fails, ListenFD ends as -1 and no thread is started.
KWikiStandin::KWikiStandin(const std::string &K) : Key(K), ReplyKey(K)
{
  // A listening socket on the loopback and a port the kernel picks.
  ListenFD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A = {};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = 0;
  socklen_t Len = sizeof(A);
  // The order matters: getsockname comes last and overwrites A, whose port was 0, with the port
  // that bind was given.
  if (ListenFD < 0 || bind(ListenFD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 ||
      listen(ListenFD, 16) != 0 || getsockname(ListenFD, reinterpret_cast<sockaddr *>(&A), &Len) != 0) {
    if (ListenFD >= 0)
      close(ListenFD);
    ListenFD = -1;
    return;
  }
  ListenPort = ntohs(A.sin_port);
  // Started last, since Loop uses ListenFD as soon as it runs.
  Thread = std::thread([this] { Loop(); });
}

KWikiStandin::~KWikiStandin()
{
  // Stop, join, then close: closing first would leave Loop polling a descriptor number that the
  // process may already have reused.
  Stop = true;
  if (Thread.joinable())
    Thread.join();
  if (ListenFD >= 0)
    close(ListenFD);
}

void KWikiStandin::SetNode(const std::string &Name, const std::string &Attr, long MTime)
{
  std::lock_guard<std::mutex> L(M);
  Nodes[Name] = {Attr, MTime};
}

void KWikiStandin::SetJob(const std::string &Name, const std::string &Attr, long MTime)
{
  std::lock_guard<std::mutex> L(M);
  Jobs[Name] = {Attr, MTime};
}

void KWikiStandin::RemoveJob(const std::string &Name)
{
  std::lock_guard<std::mutex> L(M);
  Jobs.erase(Name);
}

// The status holds for every later request with this command until it is set again. It has no
// effect on GETNODES and GETJOBS, which Answer handles before it looks here.
void KWikiStandin::SetStatus(const std::string &Cmd, int Code, const std::string &Response)
{
  std::lock_guard<std::mutex> L(M);
  Status[Cmd] = {Code, Response};
}

// Used once, for the next request that reaches Answer, whatever its command. That request is
// logged but changes no job, and an empty string means no reply is waiting.
void KWikiStandin::SetNextReply(const std::string &Raw)
{
  std::lock_guard<std::mutex> L(M);
  NextReply = Raw;
}

// Changes only how replies are signed; requests are still checked with Key. An empty key turns
// signing off.
void KWikiStandin::SetReplyKey(const std::string &K)
{
  std::lock_guard<std::mutex> L(M);
  ReplyKey = K;
}

// With Seconds at 0 or below, STARTJOB and CANCELJOB still change jobs, but no job completes
// through the passing of time.
void KWikiStandin::EnableLifeCycle(long Seconds)
{
  std::lock_guard<std::mutex> L(M);
  LifeCycle = true;
  RunSeconds = Seconds;
}

void KWikiStandin::SetIgnoreDelta(bool Ignore)
{
  std::lock_guard<std::mutex> L(M);
  IgnoreDelta = Ignore;
}

// The value of Key in a record's attribute text ("K1=V1;K2=V2;"), "" when absent.
static std::string __AttrGet(const std::string &Attr, const std::string &Key)
{
  size_t At = 0;
  while (At < Attr.size()) {
    size_t End = Attr.find(';', At);
    if (End == std::string::npos)
      End = Attr.size();
    const std::string Item = Attr.substr(At, End - At);
    // The "=" is part of the match, so "STATE" does not pick up an item such as "STATEX=1".
    if (Item.rfind(Key + "=", 0) == 0)
      return Item.substr(Key.size() + 1);
    At = End + 1;
  }
  return "";
}

// Sets Key to Value in a record's attribute text, in place when present, else at the end.
static void __AttrSet(std::string &Attr, const std::string &Key, const std::string &Value)
{
  std::string Out;
  bool Done = false;
  size_t At = 0;
  while (At < Attr.size()) {
    size_t End = Attr.find(';', At);
    if (End == std::string::npos)
      End = Attr.size();
    const std::string Item = Attr.substr(At, End - At);
    if (!Item.empty()) {
      // The text is rebuilt item by item: setting STATE to Running in "STATE=Idle;UNAME=a" gives
      // "STATE=Running;UNAME=a;". Empty items vanish and each kept item ends in ";".
      if (Item.rfind(Key + "=", 0) == 0) {
        Out += Key + "=" + Value + ";";
        Done = true;
      } else {
        Out += Item + ";";
      }
    }
    At = End + 1;
  }
  if (!Done)
    Out += Key + "=" + Value + ";";
  Attr = Out;
}

// Works with or without the life cycle, but only on a Running job; an unknown job or any other
// state gives false and stays unchanged.
bool KWikiStandin::CompleteJob(const std::string &Name, int ExitCode)
{
  std::lock_guard<std::mutex> L(M);
  auto It = Jobs.find(Name);
  if (It == Jobs.end() || __AttrGet(It->second.Attr, "STATE") != "Running")
    return false;
  const long Now = static_cast<long>(time(nullptr));
  __AttrSet(It->second.Attr, "STATE", "Completed");
  __AttrSet(It->second.Attr, "COMPLETETIME", std::to_string(Now));
  __AttrSet(It->second.Attr, "EXITCODE", std::to_string(ExitCode));
  // Without a new MTime, a GETJOBS that asks only for changes would leave this job out.
  It->second.MTime = Now;
  return true;
}

std::string KWikiStandin::JobState(const std::string &Name)
{
  std::lock_guard<std::mutex> L(M);
  auto It = Jobs.find(Name);
  return (It == Jobs.end()) ? "" : __AttrGet(It->second.Attr, "STATE");
}

void KWikiStandin::Tick()
{
  // LifeCycleTick takes no lock itself because Answer calls it with M already held, and a
  // std::mutex must not be locked twice by one thread.
  std::lock_guard<std::mutex> L(M);
  LifeCycleTick(static_cast<long>(time(nullptr)));
}

// Running jobs whose run time is over complete (M held).
void KWikiStandin::LifeCycleTick(long Now)
{
  if (!LifeCycle || RunSeconds <= 0)
    return;
  for (auto &Entry : Jobs) {
    Rec &R = Entry.second;
    if (__AttrGet(R.Attr, "STATE") != "Running")
      continue;
    // With RunSeconds 5 and STARTTIME 100, the job still runs at 104 and completes at 105. A
    // missing STARTTIME reads as 0, so such a job normally completes at the first tick.
    const long Start = strtol(__AttrGet(R.Attr, "STARTTIME").c_str(), nullptr, 10);
    if (Now - Start < RunSeconds)
      continue;
    __AttrSet(R.Attr, "STATE", "Completed");
    __AttrSet(R.Attr, "COMPLETETIME", std::to_string(Now));
    __AttrSet(R.Attr, "EXITCODE", "0");
    R.MTime = Now;
  }
}

std::vector<std::string> KWikiStandin::Requests()
{
  std::lock_guard<std::mutex> L(M);
  return Log;
}

std::string KWikiStandin::LastRequest(const std::string &Cmd)
{
  std::lock_guard<std::mutex> L(M);
  // Searches from the newest entry back. The blank after the command keeps a longer command with
  // the same beginning from matching.
  for (auto It = Log.rbegin(); It != Log.rend(); ++It)
    if (It->rfind("CMD=" + Cmd + " ", 0) == 0)
      return *It;
  return "";
}

int KWikiStandin::RequestCount(const std::string &Cmd)
{
  std::lock_guard<std::mutex> L(M);
  int N = 0;
  for (const std::string &R : Log)
    if (R.rfind("CMD=" + Cmd + " ", 0) == 0)
      N++;
  return N;
}

bool KWikiStandin::SendEvent(int Port, const std::string &Text)
{
  const int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FD < 0)
    return false;
  sockaddr_in A = {};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  // The text goes out as given, unsigned, and no answer is read; true means only that the
  // connection and the full write worked.
  bool OK = connect(FD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 &&
            write(FD, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  close(FD);
  return OK;
}

void KWikiStandin::Loop()
{
  // Connections are served one after another on this thread; while Serve runs, further clients
  // wait in the listen queue.
  while (!Stop) {
    KStatusCodeEnum SC = kscNoError;
    if (KSUSelectRead(ListenFD, KWIKI_STANDIN_WAIT_US, &SC) == FAILURE)
      continue;
    const int FD = accept4(ListenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (FD < 0)
      continue;
    Serve(FD);
  }
}

// Text after "Key" up to the next blank.
static std::string __Word(const std::string &Text, const char *Key)
{
  const size_t At = Text.find(Key);
  if (At == std::string::npos)
    return "";
  const size_t S = At + strlen(Key);
  const size_t E = Text.find(' ', S);
  return Text.substr(S, (E == std::string::npos) ? std::string::npos : E - S);
}

std::string KWikiStandin::Answer(const std::string &Request)
{
  std::lock_guard<std::mutex> L(M);
  // Logged before any branch, so requests answered by NextReply are counted as well.
  Log.push_back(Request);
  if (!NextReply.empty()) {
    std::string R = NextReply;
    NextReply.clear();
    return R;
  }
  const std::string Cmd = __Word(Request, "CMD=");
  if (Cmd == "GETNODES" || Cmd == "GETJOBS") {
    // Runs before the table is read, so a job whose time is up already shows as Completed in this
    // reply.
    if (Cmd == "GETJOBS")
      LifeCycleTick(static_cast<long>(time(nullptr)));
    const long Since = IgnoreDelta ? 0 : strtol(__Word(Request, "ARG=").c_str(), nullptr, 10);
    const std::map<std::string, Rec> &Table = (Cmd == "GETNODES") ? Nodes : Jobs;
    std::string Body;
    int Count = 0;
    for (const auto &[Name, R] : Table) {
      // The comparison is strict: with ARG=100 a record of time 100 is left out and one of 101 is
      // sent. ARG=0 or no ARG sends the whole table.
      if (Since > 0 && R.MTime <= Since)
        continue;
      Body += "#" + Name + ":" + R.Attr;
      Count++;
    }
    // One matching node gives "SC=0 ARG=1#n1:STATE=Idle;"; ARG counts the records sent, not those
    // in the table.
    return "SC=0 ARG=" + std::to_string(Count) + Body;
  }
  auto It = Status.find(Cmd);
  const int Code = (It != Status.end()) ? It->second.first : 0;
  const std::string Text = (It != Status.end()) ? It->second.second : "";
  if (LifeCycle && (Cmd == "STARTJOB" || Cmd == "CANCELJOB"))
    return LifeCycleAnswer(Cmd, Request, Code, Text);
  return "SC=" + std::to_string(Code) + (Text.empty() ? "" : " RESPONSE=" + Text);
}

// A start or cancel under the job life cycle (M held): the job changes state only when the
// command succeeds with the status the test set.
std::string KWikiStandin::LifeCycleAnswer(const std::string &Cmd, const std::string &Request,
                                          int Code, const std::string &Text)
{
  const std::string Reply = "SC=" + std::to_string(Code) + (Text.empty() ? "" : " RESPONSE=" + Text);
  // A failure code set by the test returns before the job is looked up, so the job keeps its
  // state.
  if (Code != 0)
    return Reply;
  auto It = Jobs.find(__Word(Request, "ARG="));
  if (It == Jobs.end())
    return "SC=-2017 RESPONSE=no such job";
  const std::string State = __AttrGet(It->second.Attr, "STATE");
  const long Now = static_cast<long>(time(nullptr));
  if (Cmd == "STARTJOB") {
    if (State != "Idle")
      return "SC=-2020 RESPONSE=job not idle";
    __AttrSet(It->second.Attr, "STATE", "Running");
    __AttrSet(It->second.Attr, "TASKLIST", __Word(Request, "TASKLIST="));
    __AttrSet(It->second.Attr, "STARTTIME", std::to_string(Now));
  } else {
    // An Idle job can be cancelled as well as a Running one; every other state, including a
    // missing STATE, is refused.
    if (State != "Idle" && State != "Running")
      return "SC=-2021 RESPONSE=job already finished";
    __AttrSet(It->second.Attr, "STATE", "Removed");
    __AttrSet(It->second.Attr, "COMPLETETIME", std::to_string(Now));
  }
  It->second.MTime = Now;
  return Reply;
}

void KWikiStandin::Serve(int FD)
{
  auto SP = std::make_unique<ksocket_t>();
  ksocket_t *S = SP.get();
  KSUInitialize(S, "127.0.0.1", 0, KWIKI_STANDIN_IO_US, 0);
  S->sd = FD;
  S->CSKey.Set(Key.c_str());
  S->CSAlgo = kcsaDES;
  // Not marked accepted: a test sends the same request twice within a second, which the
  // replay window of an accepted socket would refuse.
  KStatusCodeEnum SC = kscNoError;
  char Why[1024] = "";
  std::string Reply;
  if (KSURecvData(S, KWIKI_STANDIN_IO_US, TRUE, &SC, Why) == FAILURE) {
    // Only an authorization failure raises the counter; other receive errors, such as a timeout,
    // get the same reply uncounted.
    if (SC == kscNoAuth)
      BadChecksums++;
    Reply = "SC=-810 RESPONSE=request not authorized";
  } else {
    std::string Text = (S->RBuffer != nullptr) ? S->RBuffer : "";
    if (!Key.empty() && Text.rfind("CK=", 0) != 0) {
      BadChecksums++;
      Reply = "SC=-810 RESPONSE=request not signed";
    } else {
      const size_t DT = Text.find(" DT=");
      // Drops everything through " DT=", so the log holds text that starts at "CMD=", which
      // LastRequest and RequestCount rely on.
      if (DT != std::string::npos)
        Text = Text.substr(DT + 4);
      Reply = Answer(Text);
    }
  }
  std::string SignKey;
  {
    // A test may change ReplyKey from its own thread, so it is copied under the lock, and M is
    // free again before the slow send.
    std::lock_guard<std::mutex> L(M);
    SignKey = ReplyKey;
  }
  S->CSKey.Set(SignKey.c_str());
  S->SBuffer = Reply.data();
  S->SBufSize = static_cast<long>(Reply.size());
  KSUSendData(S, KWIKI_STANDIN_IO_US, SignKey.empty() ? 0 : 1, TRUE, nullptr, nullptr);
  // SBuffer points into Reply, which owns that memory, so it is detached before KSUFree sees the
  // socket.
  S->SBuffer = nullptr;
  KSUFree(S);
  S->CSKey.Clear();
}
