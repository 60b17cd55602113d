// Stand-in PBS-family client library for tests: exports the client symbols the driver loads
// and forwards every request to the stand-in server (standin-pbs-server.cpp) over a small
// tab-separated line protocol of our own on loopback.
//
// Settings (environment, read at each call): RAVLEN_STANDIN_SERVER is the default server
// ("host:port"); RAVLEN_STANDIN_DEFAULT_PORT the port of a server named without one;
// RAVLEN_STANDIN_SCHED_PORT the scheduler port get_svrport answers. A connect
// needs pbs_iff in $PBSBINDIR (or RAVLEN_STANDIN_IFF_DEFAULT_DIR) to exist, else it fails
// with 15007, as a library that cannot authenticate does.
// A list answer that breaks (the connection closes or its read times out part-way, a line of
// no known form, fewer records than its count) fails with 15031; with
// RAVLEN_STANDIN_PARTIAL_LISTS set the call hands back the records read until then (a record
// cut short included), as a library may, else none.
// Built with -DKPBS_STANDIN_NO_SVRPORT it lacks get_svrport (a broken library).
#include "KPBSAPI.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Turns each client call into one text request on a socket and rebuilds the answer as the
// library's C structures. The handle is the socket descriptor itself: pbs_connect opens and
// greets, and the calls that take a handle go through Transact, many by way of Stat or JobOp.
// Transact leaves the code in pbs_errno, per thread, and any error text in LastError, shared by
// handle. Nothing pairs an answer with its request except order, so a handle can carry only one
// call at a time.
#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// Seconds, read only in pbs_connect: a change affects later connections, not open ones.
__attribute__((visibility("default"))) long pbs_tcp_timeout = 30;
// Per thread, as client libraries keep it: a caller reads the code its own call left.
__attribute__((visibility("default"))) thread_local int pbs_errno = 0;
}

// Guards LastError alone. It is not held during socket calls, so a slow answer on one handle does
// not hold up the others.
static std::mutex Lock;
static std::map<int, std::string> LastError; // per handle

static void SetError(int H, int Code, const std::string &Text)
{
  pbs_errno = Code;
  std::lock_guard<std::mutex> G(Lock);
  LastError[H] = Text;
}

static bool SendAll(int FD, const std::string &S)
{
  size_t Off = 0;
  while (Off < S.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return; without it SIGPIPE would by default end
    // the whole process. send may also take only part of the text, hence the loop over Off.
    const ssize_t N = send(FD, S.data() + Off, S.size() - Off, MSG_NOSIGNAL);
    if (N <= 0) {
      if (N < 0 && errno == EINTR)
        continue;
      return false;
    }
    Off += static_cast<size_t>(N);
  }
  return true;
}

// Reads byte by byte so that nothing after the newline is consumed: no buffer survives between
// calls, and extra bytes would be lost to the next ReadLine.
static bool ReadLine(int FD, std::string &Line)
{
  Line.clear();
  char C;
  for (;;) {
    const ssize_t N = recv(FD, &C, 1, 0);
    if (N < 0 && errno == EINTR)
      continue;
    // Covers a closed connection (0) as well as an error or the receive timeout (-1).
    if (N <= 0)
      return false;
    if (C == '\n')
      return true;
    Line += C;
  }
}

// Keeps empty fields, so positions stay fixed: "ATTR", "a", "", "4" joined by tabs gives four
// fields. The result has at least one element, even for an empty line, so F[0] exists for callers.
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

static char *Dup(const std::string &S) { return strdup(S.c_str()); }

// Sends Request and reads the answer: records into *Records (may be null) until "OK" (0,
// with its argument in *OKArg) or "ERR<TAB>code<TAB>text" (the code).
static int Transact(int H, const std::string &Request, batch_status **Records,
                    std::string *OKArg = nullptr)
{
  pbs_errno = 0;
  if (!SendAll(H, Request)) {
    SetError(H, 15031, "connection to server lost");
    return 15031;
  }
  // Tail holds the address of the link to fill next, so the first record and later ones are
  // appended alike and in order. ATail does the same for the attributes of the current record.
  batch_status *Head = nullptr, **Tail = &Head;
  batch_status *Cur = nullptr;
  attrl **ATail = nullptr;
  std::string Line;
  // -1 means no COUNT line came, as in a plain "OK" answer, and the check at the end is skipped.
  long Count = -1, Got = 0; // the records the answer says it holds, and those read
  for (;;) {
    if (!ReadLine(H, Line)) {
      SetError(H, 15031, "connection to server lost");
      // The records read so far are handed over on failure too; the caller owns them and must free
      // them.
      if (Records != nullptr)
        *Records = Head;
      return 15031;
    }
    const std::vector<std::string> F = Split(Line);
    if (F[0] == "COUNT" && F.size() >= 2) {
      Count = atol(F[1].c_str());
    } else if (F[0] == "REC" && F.size() >= 2) {
      Got++;
      // Zeroed memory ends the list after every append and leaves text null for pbs_statfree.
      Cur = static_cast<batch_status *>(calloc(1, sizeof(batch_status)));
      Cur->name = Dup(F[1]);
      *Tail = Cur;
      Tail = &Cur->next;
      ATail = &Cur->attribs;
    } else if (F[0] == "ATTR" && F.size() >= 4 && Cur != nullptr) {
      attrl *A = static_cast<attrl *>(calloc(1, sizeof(attrl)));
      A->name = Dup(F[1]);
      A->resource = F[2].empty() ? nullptr : Dup(F[2]);
      // A lone 0x01 stands for a null value, which keeps it distinct from an empty one.
      A->value = (F[3] == "\x01") ? nullptr : Dup(F[3]);
      *ATail = A;
      ATail = &A->next;
    } else if (F[0] == "OK") {
      // With "COUNT 5" and three REC lines before "OK", Got is 3 and the call fails with 15031.
      if (Count >= 0 && Got != Count) {
        SetError(H, 15031, "list ended after " + std::to_string(Got) + " of " +
                               std::to_string(Count) + " records");
        if (Records != nullptr)
          *Records = Head;
        return 15031;
      }
      if (OKArg != nullptr)
        *OKArg = (F.size() > 1) ? F[1] : "";
      if (Records != nullptr)
        *Records = Head;
      return 0;
    } else if (F[0] == "ERR") {
      const int Code = (F.size() > 1) ? atoi(F[1].c_str()) : 15000;
      SetError(H, Code, (F.size() > 2) ? F[2] : "");
      if (Records != nullptr)
        *Records = Head;
      return Code;
    } else {
      SetError(H, 15031, "answer not understood");
      if (Records != nullptr)
        *Records = Head;
      return 15031;
    }
  }
}

EXPORT void pbs_statfree(batch_status *B)
{
  while (B != nullptr) {
    // The link must be read before its node is freed.
    batch_status *N = B->next;
    for (attrl *A = B->attribs; A != nullptr;) {
      attrl *AN = A->next;
      free(A->name);
      free(A->resource);
      free(A->value);
      free(A);
      A = AN;
    }
    free(B->name);
    free(B->text);
    free(B);
    B = N;
  }
}

// Returns a copy the caller frees, or null when there is no text. A later successful call resets
// pbs_errno but not this text, so check the code first.
EXPORT char *pbs_geterrmsg(int H)
{
  std::lock_guard<std::mutex> G(Lock);
  auto It = LastError.find(H);
  if (It == LastError.end() || It->second.empty())
    return nullptr;
  return Dup(It->second);
}

// Returns string literals, which must be neither freed nor written to, unlike the result of
// pbs_geterrmsg.
EXPORT char *pbse_to_txt(int Code)
{
  switch (Code) {
  case 15007: return const_cast<char *>("Unauthorized Request");
  case 15036: return const_cast<char *>("No server to connect to");
  case 15031: return const_cast<char *>("Connection to server lost");
  default: return const_cast<char *>("Server error");
  }
}

EXPORT char *pbs_strerror(int Code) { return pbse_to_txt(Code); }

EXPORT char *pbs_default(void)
{
  // Each thread has its own buffer, overwritten by its next call; names over 255 characters are
  // cut.
  static thread_local char Buf[256];
  const char *S = getenv("RAVLEN_STANDIN_SERVER");
  if (S == nullptr || S[0] == '\0')
    return nullptr;
  snprintf(Buf, sizeof(Buf), "%s", S);
  return Buf;
}

static bool CanAuthenticate()
{
  const char *Dir = getenv("PBSBINDIR");
  if (Dir == nullptr)
    Dir = getenv("RAVLEN_STANDIN_IFF_DEFAULT_DIR");
  if (Dir == nullptr)
    Dir = "/usr/local/sbin";
  const std::string Iff = std::string(Dir) + "/pbs_iff";
  // Tests execute permission only; the program is never run.
  return access(Iff.c_str(), X_OK) == 0;
}

EXPORT int pbs_connect(char *Server)
{
  pbs_errno = 0;
  std::string S = (Server != nullptr) ? Server : "";
  if (S.empty()) {
    const char *D = pbs_default();
    if (D == nullptr) {
      pbs_errno = 15036;
      return -1;
    }
    S = D;
  }
  const char *DP = getenv("RAVLEN_STANDIN_DEFAULT_PORT");
  std::string Host = S, Port = (DP != nullptr) ? DP : "15001";
  // "hostA:17001" gives Host "hostA" and Port "17001"; plain "hostA" keeps the default port.
  const size_t Colon = S.rfind(':');
  if (Colon != std::string::npos) {
    Host = S.substr(0, Colon);
    Port = S.substr(Colon + 1);
  }
  if (!CanAuthenticate()) {
    pbs_errno = 15007;
    return -1;
  }
  addrinfo Hints{}, *AI = nullptr;
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &AI) != 0 || AI == nullptr) {
    pbs_errno = 15036;
    return -1;
  }
  const int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FD < 0) {
    freeaddrinfo(AI);
    pbs_errno = errno;
    return -1;
  }
  if (connect(FD, AI->ai_addr, AI->ai_addrlen) != 0) {
    // Saved before close, which may change errno.
    pbs_errno = errno;
    close(FD);
    freeaddrinfo(AI);
    return -1;
  }
  freeaddrinfo(AI);
  // The limit applies to each recv, not to the whole answer. A zero timeval would mean waiting
  // forever, so values of 0 or less become 30.
  timeval TV{pbs_tcp_timeout > 0 ? pbs_tcp_timeout : 30, 0};
  setsockopt(FD, SOL_SOCKET, SO_RCVTIMEO, &TV, sizeof(TV));
  std::string Ignored;
  if (Transact(FD, "HELLO\n", nullptr, &Ignored) != 0) {
    close(FD);
    return -1;
  }
  return FD;
}

EXPORT int pbs_disconnect(int H)
{
  {
    // Erased before the descriptor is closed: once closed, its number can be given to another
    // thread's connection, whose text would then be lost.
    std::lock_guard<std::mutex> G(Lock);
    LastError.erase(H);
  }
  return close(H);
}

static std::string Str(const char *S) { return (S != nullptr) ? S : ""; }

// Null can mean an empty list or a failure; pbs_errno tells them apart, being 0 after success.
static batch_status *Stat(int H, const char *Kind, const char *Extend)
{
  batch_status *B = nullptr;
  const int rc = Transact(H, std::string("STAT\t") + Kind + "\t" + Str(Extend) + "\n", &B);
  if (rc != 0 && getenv("RAVLEN_STANDIN_PARTIAL_LISTS") == nullptr) {
    pbs_statfree(B);
    return nullptr;
  }
  return B;
}

// The name and attribute filters of these four calls are ignored: the whole list of the kind comes
// back.
EXPORT batch_status *pbs_statserver(int H, attrl *, char *Extend) { return Stat(H, "server", Extend); }
EXPORT batch_status *pbs_statque(int H, char *, attrl *, char *Extend) { return Stat(H, "queue", Extend); }
EXPORT batch_status *pbs_statnode(int H, char *, attrl *, char *Extend) { return Stat(H, "node", Extend); }
EXPORT batch_status *pbs_statjob(int H, char *, attrl *, char *Extend) { return Stat(H, "job", Extend); }

EXPORT int pbs_manager(int H, int Cmd, int Obj, char *Name, attropl *Ops, char *Extend)
{
  // Header, OP lines and the closing "." form one request. The server acts only when the "."
  // arrives, so it must be sent even when Ops is null.
  std::string R = "MGR\t" + std::to_string(Cmd) + "\t" + std::to_string(Obj) + "\t" + Str(Name) +
                  "\t" + Str(Extend) + "\n";
  for (attropl *O = Ops; O != nullptr; O = O->next)
    R += "OP\t" + Str(O->name) + "\t" + Str(O->resource) + "\t" + Str(O->value) + "\t" +
         std::to_string(O->op) + "\n";
  R += ".\n";
  return Transact(H, R, nullptr);
}

// Null strings become empty fields so the server finds each by position: running "1.standin" on
// "n1" sends JOB, run, 1.standin, n1 and an empty extend.
static int JobOp(int H, const char *Op, const char *ID, const std::string &Arg, const char *Extend)
{
  return Transact(H, std::string("JOB\t") + Op + "\t" + Str(ID) + "\t" + Arg + "\t" + Str(Extend) +
                       "\n",
                  nullptr);
}

EXPORT int pbs_asyrunjob(int H, char *ID, char *Loc, char *E) { return JobOp(H, "asyrun", ID, Str(Loc), E); }
EXPORT int pbs_runjob(int H, char *ID, char *Loc, char *E) { return JobOp(H, "run", ID, Str(Loc), E); }
EXPORT int pbs_sigjob(int H, char *ID, char *Sig, char *E) { return JobOp(H, "sig", ID, Str(Sig), E); }
EXPORT int pbs_deljob(int H, char *ID, char *E) { return JobOp(H, "del", ID, "", E); }
EXPORT int pbs_rerunjob(int H, char *ID, char *E) { return JobOp(H, "rerun", ID, "", E); }
EXPORT int pbs_holdjob(int H, char *ID, char *T, char *E) { return JobOp(H, "hold", ID, Str(T), E); }
EXPORT int pbs_rlsjob(int H, char *ID, char *T, char *E) { return JobOp(H, "rls", ID, Str(T), E); }
EXPORT int pbs_movejob(int H, char *ID, char *D, char *E) { return JobOp(H, "move", ID, Str(D), E); }

EXPORT int pbs_alterjob(int H, char *ID, attrl *A, char *E)
{
  // Each item is name[.resource]=value, 0x1f, op, 0x1e. Tabs cannot separate items because they
  // already separate the request's fields.
  std::string Arg;
  for (; A != nullptr; A = A->next)
    Arg += Str(A->name) + (A->resource != nullptr ? "." + Str(A->resource) : "") + "=" +
           Str(A->value) + "\x1f" + std::to_string(A->op) + "\x1e";
  return JobOp(H, "alter", ID, Arg, E);
}

// The attributes travel as "name[.resource]=value" items separated by 0x1f.
EXPORT char *pbs_submit(int H, attropl *A, char *Script, char *Dest, char *E)
{
  // The first item is script@destination: "/tmp/j" and "batch" give "/tmp/j@batch". Only the
  // script's path travels, not its content.
  std::string Arg = Str(Script) + "@" + Str(Dest);
  for (; A != nullptr; A = A->next)
    Arg += "\x1f" + Str(A->name) + (A->resource != nullptr ? "." + Str(A->resource) : "") + "=" +
           Str(A->value);
  std::string ID;
  if (Transact(H, "JOB\tsubmit\t\t" + Arg + "\t" + Str(E) + "\n", nullptr, &ID) != 0)
    return nullptr;
  // The new job's id, taken from the OK line; the caller frees it.
  return Dup(ID);
}

#ifndef KPBS_STANDIN_NO_SVRPORT
// Ignores its first two arguments; Default is returned only when the variable is unset.
EXPORT int get_svrport(char *, char *, int Default)
{
  const char *P = getenv("RAVLEN_STANDIN_SCHED_PORT");
  return (P != nullptr) ? atoi(P) : Default;
}
#endif
