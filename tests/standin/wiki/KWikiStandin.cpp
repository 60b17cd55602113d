// The stand-in Wiki server (KWikiStandin.h).
#include "KWikiStandin.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KSU.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KWIKI_STANDIN_WAIT_US 50000L
#define KWIKI_STANDIN_IO_US 5000000L

KWikiStandin::KWikiStandin(const std::string &K) : Key(K), ReplyKey(K)
{
  // A listening socket on the loopback and a port the kernel picks.
  ListenFD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A = {};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = 0;
  socklen_t Len = sizeof(A);
  if (ListenFD < 0 || bind(ListenFD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 ||
      listen(ListenFD, 16) != 0 || getsockname(ListenFD, reinterpret_cast<sockaddr *>(&A), &Len) != 0) {
    if (ListenFD >= 0)
      close(ListenFD);
    ListenFD = -1;
    return;
  }
  ListenPort = ntohs(A.sin_port);
  Thread = std::thread([this] { Loop(); });
}

KWikiStandin::~KWikiStandin()
{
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

void KWikiStandin::SetStatus(const std::string &Cmd, int Code, const std::string &Response)
{
  std::lock_guard<std::mutex> L(M);
  Status[Cmd] = {Code, Response};
}

void KWikiStandin::SetNextReply(const std::string &Raw)
{
  std::lock_guard<std::mutex> L(M);
  NextReply = Raw;
}

void KWikiStandin::SetReplyKey(const std::string &K)
{
  std::lock_guard<std::mutex> L(M);
  ReplyKey = K;
}

std::vector<std::string> KWikiStandin::Requests()
{
  std::lock_guard<std::mutex> L(M);
  return Log;
}

std::string KWikiStandin::LastRequest(const std::string &Cmd)
{
  std::lock_guard<std::mutex> L(M);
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
  bool OK = connect(FD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 &&
            write(FD, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  close(FD);
  return OK;
}

void KWikiStandin::Loop()
{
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
  Log.push_back(Request);
  if (!NextReply.empty()) {
    std::string R = NextReply;
    NextReply.clear();
    return R;
  }
  const std::string Cmd = __Word(Request, "CMD=");
  if (Cmd == "GETNODES" || Cmd == "GETJOBS") {
    const long Since = strtol(__Word(Request, "ARG=").c_str(), nullptr, 10);
    const std::map<std::string, Rec> &Table = (Cmd == "GETNODES") ? Nodes : Jobs;
    std::string Body;
    int Count = 0;
    for (const auto &[Name, R] : Table) {
      if (Since > 0 && R.MTime <= Since)
        continue;
      Body += "#" + Name + ":" + R.Attr;
      Count++;
    }
    return "SC=0 ARG=" + std::to_string(Count) + Body;
  }
  auto It = Status.find(Cmd);
  const int Code = (It != Status.end()) ? It->second.first : 0;
  const std::string Text = (It != Status.end()) ? It->second.second : "";
  return "SC=" + std::to_string(Code) + (Text.empty() ? "" : " RESPONSE=" + Text);
}

void KWikiStandin::Serve(int FD)
{
  auto SP = std::make_unique<ksocket_t>();
  ksocket_t *S = SP.get();
  KSUInitialize(S, "127.0.0.1", 0, KWIKI_STANDIN_IO_US, 0);
  S->sd = FD;
  KUStrCpy(S->CSKey, Key.c_str(), sizeof(S->CSKey));
  S->CSAlgo = kcsaDES;
  // Not marked accepted: a test sends the same request twice within a second, which the
  // replay window of an accepted socket would refuse.
  KStatusCodeEnum SC = kscNoError;
  char Why[1024] = "";
  std::string Reply;
  if (KSURecvData(S, KWIKI_STANDIN_IO_US, TRUE, &SC, Why) == FAILURE) {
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
      if (DT != std::string::npos)
        Text = Text.substr(DT + 4);
      Reply = Answer(Text);
    }
  }
  std::string SignKey;
  {
    std::lock_guard<std::mutex> L(M);
    SignKey = ReplyKey;
  }
  KUStrCpy(S->CSKey, SignKey.c_str(), sizeof(S->CSKey));
  S->SBuffer = Reply.data();
  S->SBufSize = static_cast<long>(Reply.size());
  KSUSendData(S, KWIKI_STANDIN_IO_US, SignKey.empty() ? 0 : 1, TRUE, nullptr, nullptr);
  S->SBuffer = nullptr;
  KSUFree(S);
  memset(S->CSKey, 0, sizeof(S->CSKey));
}
