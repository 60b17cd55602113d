// Stand-in PBS-family server for tests: holds server, node, queue and job records, answers
// the stand-in client library (ravlen.cpp) on a loopback port and logs every request.
//
//   standin-pbs-server STATEFILE LOGFILE
// prints "PORT <n>" on standard output once it listens on 127.0.0.1:<n>; runs until killed.
//
// State file: "<kind><TAB><name>" starts a record (kind server, node, queue or job);
// "<TAB><attr><TAB><resource><TAB><value>" adds an attribute to it ("-" for no resource).
// Lines starting with "#" are comments.
//
// Requests (one line, fields separated by tabs; answers end with "OK[<TAB>arg]" or
// "ERR<TAB>code<TAB>text"):
//   HELLO
//   STAT <kind> <extend>                 records as "REC<TAB>name" and "ATTR<TAB>n<TAB>r<TAB>v"
//   MGR <cmd> <obj> <name> <extend>      followed by "OP<TAB>n<TAB>r<TAB>v<TAB>op" lines and "."
//   JOB <op> <id> <arg> <extend>         job requests on the job records: submit (makes a
//                                        queued job, answers its id), run/asyrun (runs a queued
//                                        job on the "neednodes" task list, else the extend;
//                                        it completes once its walltime has passed), del,
//                                        alter, sig (suspend/resume), hold, rls, rerun, move;
//                                        an unknown id is refused with 15001
//   CTL fail <kind> <code> <text> [<n>]  later requests of that kind fail (kind STAT name, "job
//                                        <op>", or "mgr"), the next n only when n is given;
//                                        code 0 clears it
//   CTL complete <id> <exit>             completes a job with that exit status
//   CTL set <kind> <name> <attr> <res> <value>   sets an attribute (record made when missing)
//   CTL notify <port> <cmd>              connects to 127.0.0.1:<port> and sends cmd as 4 bytes
//   CTL drop <kind> <name>               removes a record
//   CTL delay <kind> <ms> [<n>]          answers to later requests of that kind (as for fail)
//                                        are held back ms milliseconds (the request itself
//                                        is carried out at once), the next n only when n is
//                                        given; other clients are served meanwhile (kind
//                                        "hello" holds back the answer to a connection);
//                                        as a held-back answer goes out, the log gets
//                                        "SENT <kind>"
//   CTL cut <kind> <records> <how> [<n>] later lists of that kind (STAT name) break after
//                                        their first <records> records, inside the next one
//                                        (its name and first attribute are sent): "close"
//                                        closes the connection there, "stall" sends nothing
//                                        more on it (the client's read times out), "garbage"
//                                        sends a line of no request's form and then the rest,
//                                        "short" ends the list there as if it were whole (its
//                                        count says more); the next n only when n is given;
//                                        how "off" clears it; the log gets "CUT <kind> <how>"
//
// A list answer starts with "COUNT<TAB>n", the number of records it holds.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct Attr {
  std::string Name, Res, Value;
  bool HasValue = true;
};
struct Rec {
  std::string Name;
  std::vector<Attr> Attrs;
};

static std::map<std::string, std::vector<Rec>> DB; // by kind
static std::map<std::string, std::pair<int, std::string>> Fail;
static FILE *Log = nullptr;
static std::map<std::string, std::pair<long, int>> Delay; // kind -> ms, answers left (-1 all)
struct Cut {
  int Records = 0;
  std::string How;
  int Left = -1; // lists left to cut (-1 all)
};
static std::map<std::string, Cut> Cuts; // list kind -> how its lists break
enum AfterEnum { kNone, kClose, kStall };
static AfterEnum After = kNone; // what the answer Handle just built ends with

static std::vector<std::string> Split(const std::string &S)
{
  std::vector<std::string> Out;
  size_t Pos = 0;
  for (;;) {
    const size_t T = S.find('\t', Pos);
    Out.push_back(S.substr(Pos, T - Pos));
    if (T == std::string::npos)
      return Out;
    Pos = T + 1;
  }
}

static Rec *Find(const std::string &Kind, const std::string &Name)
{
  for (Rec &R : DB[Kind])
    if (R.Name == Name)
      return &R;
  return nullptr;
}

static Attr *FindAttr(Rec &R, const std::string &Name, const std::string &Res)
{
  for (Attr &A : R.Attrs)
    if (A.Name == Name && A.Res == Res)
      return &A;
  return nullptr;
}

// Adds (Add) or removes Item from the comma list Value.
static std::string ListEdit(const std::string &Value, const std::string &Item, bool Add)
{
  std::vector<std::string> Items;
  size_t Pos = 0;
  while (Pos <= Value.size() && !Value.empty()) {
    size_t C = Value.find(',', Pos);
    if (C == std::string::npos)
      C = Value.size();
    const std::string I = Value.substr(Pos, C - Pos);
    if (!I.empty() && I != Item)
      Items.push_back(I);
    Pos = C + 1;
  }
  if (Add)
    Items.push_back(Item);
  std::string Out;
  for (const std::string &I : Items)
    Out += (Out.empty() ? "" : ",") + I;
  return Out;
}

static void Apply(Rec &R, const std::string &Name, const std::string &Res, const std::string &V,
                  int Op)
{
  Attr *A = FindAttr(R, Name, Res);
  if (A == nullptr) {
    R.Attrs.push_back({Name, Res, "", true});
    A = &R.Attrs.back();
  }
  if (Op == 0) {
    A->Value = V;
  } else if (Op == 2 || Op == 3) {
    char *End = nullptr;
    const long long Old = strtoll(A->Value.c_str(), &End, 10);
    char *VEnd = nullptr;
    const long long Add = strtoll(V.c_str(), &VEnd, 10);
    if (!A->Value.empty() && *End == '\0' && *VEnd == '\0' && !V.empty())
      A->Value = std::to_string(Op == 2 ? Old + Add : Old - Add);
    else
      A->Value = ListEdit(A->Value, V, Op == 2);
  }
}

static void Out(std::string &Reply, const std::string &Line) { Reply += Line + "\n"; }

// -- job runs

static std::map<std::string, int> FailLeft;      // refusals left per kind; -1 = until cleared
static std::map<std::string, time_t> Started;    // running job -> start time
static int NextJob = 1;

static std::string Get(Rec &R, const std::string &Name, const std::string &Res = "")
{
  Attr *A = FindAttr(R, Name, Res);
  return (A != nullptr) ? A->Value : "";
}

// Seconds of a walltime value ("S", "M:S" or "H:M:S"); 0 when none.
static long Seconds(const std::string &V)
{
  long T = 0;
  size_t Pos = 0;
  while (Pos < V.size()) {
    size_t C = V.find(':', Pos);
    if (C == std::string::npos)
      C = V.size();
    T = T * 60 + atol(V.substr(Pos, C - Pos).c_str());
    Pos = C + 1;
  }
  return T;
}

static void Complete(Rec &J, const std::string &Exit)
{
  Apply(J, "job_state", "", "C", 0);
  Apply(J, "exit_status", "", Exit, 0);
  Apply(J, "comp_time", "", std::to_string(time(nullptr)), 0);
  Started.erase(J.Name);
}

// exec_host of a task list "a+b:ppn=2|c" as "a/0+b/0+b/1+c/0".
static std::string ExecHost(const std::string &TaskList)
{
  std::string Out;
  std::map<std::string, int> Slot;
  size_t Pos = 0;
  while (Pos < TaskList.size()) {
    size_t E = TaskList.find_first_of("+|", Pos);
    if (E == std::string::npos)
      E = TaskList.size();
    const std::string Item = TaskList.substr(Pos, E - Pos);
    Pos = E + 1;
    const size_t C = Item.find(':');
    const std::string Host = Item.substr(0, C);
    int N = 1;
    const size_t P = Item.find("ppn=");
    if (P != std::string::npos)
      N = std::max(atoi(Item.c_str() + P + 4), 1);
    for (int I = 0; I < N && !Host.empty(); I++)
      Out += (Out.empty() ? "" : "+") + Host + "/" + std::to_string(Slot[Host]++);
  }
  return Out;
}

// Completes the running jobs whose walltime has passed.
static void Tick()
{
  const time_t Now = time(nullptr);
  std::vector<std::string> Done;
  for (const auto &S : Started) {
    Rec *J = Find("job", S.first);
    if (J == nullptr) {
      Done.push_back(S.first);
      continue;
    }
    const long W = Seconds(Get(*J, "Resource_List", "walltime"));
    if (W > 0 && Now - S.second >= W)
      Done.push_back(S.first);
  }
  for (const std::string &N : Done) {
    Rec *J = Find("job", N);
    if (J != nullptr)
      Complete(*J, "0");
    Started.erase(N);
  }
}

// One job request: F[1] the operation, F[2] the job id, F[3] its argument.
static void JobRequest(const std::vector<std::string> &F, std::string &Reply)
{
  const std::string &Op = F[1];
  const std::string Arg = (F.size() > 3) ? F[3] : "";
  if (Op == "submit") {
    const std::string ID = std::to_string(NextJob++) + ".standin";
    DB["job"].push_back({ID, {}});
    Rec &J = DB["job"].back();
    std::vector<std::string> Items;
    size_t Pos = 0;
    for (;;) {
      const size_t E = Arg.find('\x1f', Pos);
      Items.push_back(Arg.substr(Pos, E - Pos));
      if (E == std::string::npos)
        break;
      Pos = E + 1;
    }
    const std::string Dest = Items[0].substr(Items[0].find('@') + 1);
    std::string Queue = Dest.substr(0, Dest.find('@'));
    Apply(J, "job_state", "", "Q", 0);
    Apply(J, "queue", "", Queue.empty() ? "batch" : Queue, 0);
    Apply(J, "qtime", "", std::to_string(time(nullptr)), 0);
    std::string User = "root";
    for (size_t I = 1; I < Items.size(); I++) {
      const size_t Eq = Items[I].find('=');
      if (Eq == std::string::npos)
        continue;
      std::string Name = Items[I].substr(0, Eq), Res;
      const std::string V = Items[I].substr(Eq + 1);
      const size_t Dot = Name.find('.');
      if (Dot != std::string::npos) {
        Res = Name.substr(Dot + 1);
        Name = Name.substr(0, Dot);
      }
      if (Name == "proxy_user" || Name == "user") {
        User = V;
        continue;
      }
      if (Name == "queue" && !V.empty()) {
        Apply(J, "queue", "", V.substr(0, V.find('@')), 0);
        continue;
      }
      Apply(J, Name, Res, V, 0);
    }
    Apply(J, "Job_Owner", "", User + "@localhost", 0);
    Apply(J, "euser", "", User, 0);
    Out(Reply, "OK\t" + ID);
    return;
  }
  // A request without a job id (the completed-job purge) is only logged and accepted.
  if (F[2].empty()) {
    Out(Reply, "OK");
    return;
  }
  Rec *J = Find("job", F[2]);
  if (J == nullptr) {
    Out(Reply, "ERR\t15001\tUnknown Job Id " + F[2]);
    return;
  }
  const std::string State = Get(*J, "job_state");
  if (Op == "run" || Op == "asyrun") {
    if (State != "Q") {
      Out(Reply, "ERR\t15018\tRequest invalid for state of job");
      return;
    }
    std::string TL = Get(*J, "Resource_List", "neednodes");
    if (TL.empty())
      TL = (F.size() > 4) ? F[4] : "";
    Apply(*J, "job_state", "", "R", 0);
    Apply(*J, "exec_host", "", ExecHost(TL), 0);
    Apply(*J, "start_time", "", std::to_string(time(nullptr)), 0);
    Started[J->Name] = time(nullptr);
  } else if (Op == "del") {
    if (State == "C") {
      Out(Reply, "ERR\t15018\tRequest invalid for state of job");
      return;
    }
    Complete(*J, "271");
  } else if (Op == "alter") {
    size_t Pos = 0;
    while (Pos < Arg.size()) {
      size_t E = Arg.find('\x1e', Pos);
      if (E == std::string::npos)
        E = Arg.size();
      const std::string Item = Arg.substr(Pos, E - Pos);
      Pos = E + 1;
      const size_t Eq = Item.find('='), Us = Item.rfind('\x1f');
      if (Eq == std::string::npos)
        continue;
      std::string Name = Item.substr(0, Eq), Res;
      const size_t Dot = Name.find('.');
      if (Dot != std::string::npos) {
        Res = Name.substr(Dot + 1);
        Name = Name.substr(0, Dot);
      }
      const std::string V = Item.substr(Eq + 1, (Us == std::string::npos) ? std::string::npos
                                                                            : Us - Eq - 1);
      const int Op2 = (Us == std::string::npos) ? 0 : atoi(Item.c_str() + Us + 1);
      Apply(*J, Name, Res, V, (Op2 == 1) ? 0 : Op2);
    }
  } else if (Op == "sig") {
    if (Arg == "suspend" && State == "R")
      Apply(*J, "job_state", "", "S", 0);
    else if (Arg == "resume" && State == "S")
      Apply(*J, "job_state", "", "R", 0);
  } else if (Op == "hold") {
    Apply(*J, "Hold_Types", "", Arg, 0);
    if (State == "Q")
      Apply(*J, "job_state", "", "H", 0);
  } else if (Op == "rls") {
    Apply(*J, "Hold_Types", "", "n", 0);
    if (State == "H")
      Apply(*J, "job_state", "", "Q", 0);
  } else if (Op == "rerun") {
    Apply(*J, "job_state", "", "Q", 0);
    Started.erase(J->Name);
  } else if (Op == "move") {
    Apply(*J, "queue", "", Arg, 0);
  }
  Out(Reply, "OK");
}

static bool Failing(const std::string &Key, std::string &Reply)
{
  auto It = Fail.find(Key);
  if (It == Fail.end() || It->second.first == 0)
    return false;
  auto Left = FailLeft.find(Key);
  if (Left != FailLeft.end() && Left->second >= 0) {
    if (Left->second == 0)
      return false;
    Left->second--;
  }
  Out(Reply, "ERR\t" + std::to_string(It->second.first) + "\t" + It->second.second);
  return true;
}

static void Notify(int Port, int Cmd)
{
  const int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (FD >= 0 && connect(FD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0) {
    const uint32_t N = htonl(static_cast<uint32_t>(Cmd));
    (void)!write(FD, &N, 4);
  }
  if (FD >= 0)
    close(FD);
}

// The kind of the request with header fields F, as "CTL delay" names it.
static std::string KindOf(const std::vector<std::string> &F)
{
  if (F[0] == "STAT" && F.size() >= 2)
    return F[1];
  if (F[0] == "JOB" && F.size() >= 2)
    return "job " + F[1];
  if (F[0] == "MGR")
    return "mgr";
  if (F[0] == "HELLO")
    return "hello";
  return "";
}

// Milliseconds the answer to the request with header fields F is held back.
static long DelayOf(const std::vector<std::string> &F)
{
  auto It = Delay.find(KindOf(F));
  if (It == Delay.end() || It->second.first <= 0 || It->second.second == 0)
    return 0;
  if (It->second.second > 0)
    It->second.second--;
  return It->second.first;
}

static long long NowMS()
{
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<long long>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

// Handles one complete request (Lines[0] the header); the reply text.
static std::string Handle(const std::vector<std::string> &Lines)
{
  std::string Reply;
  const std::vector<std::string> F = Split(Lines[0]);
  for (const std::string &L : Lines)
    fprintf(Log, "%s\n", L.c_str());
  fflush(Log);
  const std::string &Verb = F[0];
  if (Verb == "HELLO") {
    Out(Reply, "OK");
  } else if (Verb == "STAT" && F.size() >= 2) {
    if (Failing(F[1], Reply))
      return Reply;
    const std::vector<Rec> &List = DB[F[1]];
    auto C = Cuts.find(F[1]);
    const bool Cutting = C != Cuts.end() && C->second.Left != 0 &&
                         C->second.Records < static_cast<int>(List.size());
    if (Cutting && C->second.Left > 0)
      C->second.Left--;
    Out(Reply, "COUNT\t" + std::to_string(List.size()));
    int N = 0;
    for (const Rec &R : List) {
      const bool Here = Cutting && N++ == C->second.Records;
      if (Here) {
        const std::string &How = C->second.How;
        fprintf(Log, "CUT %s %s\n", F[1].c_str(), How.c_str());
        fflush(Log);
        if (How == "short")
          break;
        Out(Reply, "REC\t" + R.Name);
        if (!R.Attrs.empty())
          Out(Reply, "ATTR\t" + R.Attrs[0].Name + "\t" + R.Attrs[0].Res + "\t" +
                         (R.Attrs[0].HasValue ? R.Attrs[0].Value : "\x01"));
        if (How == "close" || How == "stall") {
          After = (How == "close") ? kClose : kStall;
          return Reply;
        }
        Out(Reply, "\x7f\x02 garbled\x1b[0m");
      }
      Out(Reply, "REC\t" + R.Name);
      for (const Attr &A : R.Attrs)
        Out(Reply, "ATTR\t" + A.Name + "\t" + A.Res + "\t" + (A.HasValue ? A.Value : "\x01"));
    }
    Out(Reply, "OK");
  } else if (Verb == "MGR" && F.size() >= 4) {
    if (Failing("mgr", Reply))
      return Reply;
    const int Cmd = atoi(F[1].c_str()), Obj = atoi(F[2].c_str());
    const std::string Kind = (Obj == 0) ? "server" : (Obj == 1) ? "queue" : "node";
    const std::string &Name = F[3];
    Rec *R = (Obj == 0) ? (DB["server"].empty() ? nullptr : &DB["server"][0]) : Find(Kind, Name);
    if (Cmd == 0) {
      if (R != nullptr) {
        Out(Reply, "ERR\t15133\t" + Kind + " " + Name + " already exists");
        return Reply;
      }
      DB[Kind].push_back({Name, {}});
      R = &DB[Kind].back();
    } else if (Cmd == 1) {
      auto &V = DB[Kind];
      for (size_t I = 0; I < V.size(); I++)
        if (V[I].Name == Name) {
          V.erase(V.begin() + static_cast<long>(I));
          Out(Reply, "OK");
          return Reply;
        }
      Out(Reply, "ERR\t15062\tUnknown " + Kind + " " + Name);
      return Reply;
    } else if (R == nullptr) {
      Out(Reply, "ERR\t15062\tUnknown " + Kind + " " + Name);
      return Reply;
    }
    for (size_t I = 1; I < Lines.size(); I++) {
      const std::vector<std::string> O = Split(Lines[I]);
      if (O[0] == "OP" && O.size() >= 5)
        Apply(*R, O[1], O[2], O[3], atoi(O[4].c_str()));
    }
    Out(Reply, "OK");
  } else if (Verb == "JOB" && F.size() >= 3) {
    if (Failing("job " + F[1], Reply))
      return Reply;
    JobRequest(F, Reply);
  } else if (Verb == "CTL" && F.size() >= 2) {
    if (F[1] == "fail" && F.size() >= 5) {
      Fail[F[2]] = {atoi(F[3].c_str()), F[4]};
      FailLeft[F[2]] = (F.size() >= 6) ? atoi(F[5].c_str()) : -1;
    } else if (F[1] == "complete" && F.size() >= 4) {
      Rec *J = Find("job", F[2]);
      if (J != nullptr)
        Complete(*J, F[3]);
    } else if (F[1] == "set" && F.size() >= 7) {
      Rec *R = Find(F[2], F[3]);
      if (R == nullptr) {
        DB[F[2]].push_back({F[3], {}});
        R = &DB[F[2]].back();
      }
      Apply(*R, F[4], F[5], F[6], 0);
    } else if (F[1] == "notify" && F.size() >= 4) {
      Notify(atoi(F[2].c_str()), atoi(F[3].c_str()));
    } else if (F[1] == "cut" && F.size() >= 5) {
      if (F[4] == "off")
        Cuts.erase(F[2]);
      else
        Cuts[F[2]] = {atoi(F[3].c_str()), F[4], (F.size() >= 6) ? atoi(F[5].c_str()) : -1};
    } else if (F[1] == "delay" && F.size() >= 4) {
      Delay[F[2]] = {atol(F[3].c_str()), (F.size() >= 5) ? atoi(F[4].c_str()) : -1};
    } else if (F[1] == "drop" && F.size() >= 4) {
      auto &V = DB[F[2]];
      for (size_t I = 0; I < V.size(); I++)
        if (V[I].Name == F[3]) {
          V.erase(V.begin() + static_cast<long>(I));
          break;
        }
    }
    Out(Reply, "OK");
  } else {
    Out(Reply, "ERR\t15000\tunknown request");
  }
  return Reply;
}

static bool LoadState(const char *Path)
{
  std::ifstream In(Path);
  if (!In)
    return false;
  std::string Line;
  Rec *Cur = nullptr;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#')
      continue;
    const std::vector<std::string> F = Split(Line);
    if (!F[0].empty() && F.size() >= 2) {
      DB[F[0]].push_back({F[1], {}});
      Cur = &DB[F[0]].back();
    } else if (F[0].empty() && F.size() >= 4 && Cur != nullptr) {
      Cur->Attrs.push_back({F[1], (F[2] == "-") ? "" : F[2], F[3], true});
    }
  }
  return true;
}

int main(int Argc, char **Argv)
{
  if (Argc < 3) {
    fprintf(stderr, "usage: %s STATEFILE LOGFILE\n", Argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!LoadState(Argv[1])) {
    fprintf(stderr, "cannot read %s\n", Argv[1]);
    return 1;
  }
  Log = fopen(Argv[2], "a");
  if (Log == nullptr)
    return 1;
  const int LS = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int One = 1;
  setsockopt(LS, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  if (bind(LS, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 || listen(LS, 64) != 0 ||
      getsockname(LS, reinterpret_cast<sockaddr *>(&A), &L) != 0)
    return 1;
  printf("PORT %d\n", ntohs(A.sin_port));
  fflush(stdout);

  struct Client {
    int FD;
    std::string In;
    std::vector<std::string> Pending; // lines of a manager request still open
    struct Answer {
      long long Due;       // when it may go out
      std::string Text;
      std::string Kind;    // the request's kind when the answer is held back, else ""
      AfterEnum Then = kNone; // what follows once it is sent
    };
    std::vector<Answer> Out;
    bool Stalled = false; // sends nothing more; what it is sent is read and dropped
  };
  std::vector<Client> Clients;
  for (;;) {
    std::vector<pollfd> P{{LS, POLLIN, 0}};
    bool Waiting = false;
    for (const Client &C : Clients) {
      P.push_back({C.FD, POLLIN, 0});
      Waiting = Waiting || !C.Out.empty();
    }
    if (poll(P.data(), P.size(), Waiting ? 10 : 100) < 0 && errno != EINTR)
      return 1;
    Tick();
    if (P[0].revents & POLLIN) {
      const int FD = accept4(LS, nullptr, nullptr, SOCK_CLOEXEC);
      if (FD >= 0)
        Clients.push_back({FD, "", {}});
    }
    for (size_t I = 1; I < P.size(); I++) {
      if ((P[I].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        continue;
      Client &C = Clients[I - 1];
      char Buf[4096];
      const ssize_t N = read(C.FD, Buf, sizeof(Buf));
      if (N <= 0) {
        close(C.FD);
        C.FD = -1;
        continue;
      }
      if (C.Stalled)
        continue;
      C.In.append(Buf, static_cast<size_t>(N));
      size_t NL;
      while ((NL = C.In.find('\n')) != std::string::npos) {
        const std::string Line = C.In.substr(0, NL);
        C.In.erase(0, NL + 1);
        if (!C.Pending.empty() || Line.rfind("MGR\t", 0) == 0) {
          if (Line != ".") {
            C.Pending.push_back(Line);
            continue;
          }
        } else {
          C.Pending.push_back(Line);
        }
        const std::vector<std::string> Head = Split(C.Pending[0]);
        const long Hold = DelayOf(Head);
        After = kNone;
        std::string Text = Handle(C.Pending);
        C.Out.push_back({NowMS() + Hold, std::move(Text), (Hold > 0) ? KindOf(Head) : "", After});
        C.Pending.clear();
      }
    }
    // Answers go out in order, each once it is due.
    for (Client &C : Clients) {
      size_t Sent = 0;
      while (C.FD >= 0 && Sent < C.Out.size() && C.Out[Sent].Due <= NowMS()) {
        const std::string &Reply = C.Out[Sent].Text;
        // Logged before it goes out: whatever the answer brings about comes after the line.
        if (!C.Out[Sent].Kind.empty()) {
          fprintf(Log, "SENT %s\n", C.Out[Sent].Kind.c_str());
          fflush(Log);
        }
        size_t Off = 0;
        while (Off < Reply.size()) {
          const ssize_t W = send(C.FD, Reply.data() + Off, Reply.size() - Off, MSG_NOSIGNAL);
          if (W <= 0)
            break;
          Off += static_cast<size_t>(W);
        }
        const AfterEnum Then = C.Out[Sent].Then;
        Sent++;
        if (Then == kClose) {
          close(C.FD);
          C.FD = -1;
        } else if (Then == kStall) {
          C.Stalled = true;
          Sent = C.Out.size();
          C.In.clear();
          C.Pending.clear();
        }
      }
      C.Out.erase(C.Out.begin(), C.Out.begin() + static_cast<long>(Sent));
    }
    std::vector<Client> Keep;
    for (const Client &C : Clients)
      if (C.FD >= 0)
        Keep.push_back(C);
    Clients.swap(Keep);
  }
}
