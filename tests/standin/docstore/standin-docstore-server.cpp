// Stand-in document-store server for tests: speaks enough of the document-store wire protocol
// (OP_QUERY commands and queries answered by OP_REPLY, OP_INSERT, OP_UPDATE and OP_DELETE with
// acknowledgement through "getlasterror") for the legacy client library to connect, log in
// with the challenge-response mechanism, drop, index, find, upsert and remove. It announces
// wire version 0, so the client sends writes as plain messages. Every request is recorded as
// one line in the log file.
//
//   standin-docstore-server LOGFILE [--auth USER:PASSWORD] [--refuse-writes]
//
// Prints "PORT <n>" on standard output once it listens on 127.0.0.1. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers document-store messages on loopback without storing any document, and logs what it is
// sent. After reading the options, main gives each accepted socket to Serve on a detached thread
// of its own. Serve reads one length-prefixed message after another: queries on "$cmd" go to
// Command, other queries get an empty result, and writes are logged without a reply. The outcome
// of a write waits in the connection's Session until getlasterror asks for it on the same
// connection. The option globals are set before the first thread starts and only read afterwards,
// so only the log needs a mutex.
std::string LogPath;
std::mutex LogMutex;
std::string AuthUser, AuthPassword; // empty user: no authentication needed
bool RefuseWrites = false;

// Opens and closes the file for each line, so a test can read finished lines while the server
// runs. The mutex keeps lines from different connections apart.
void Log(const std::string &Line)
{
  std::lock_guard<std::mutex> Hold(LogMutex);
  std::ofstream(LogPath, std::ios::app) << Line << "\n";
}

// Copies because P may be unaligned. The caller must make sure that four bytes are there.
int32_t I32(const char *P)
{
  int32_t V;
  memcpy(&V, P, 4);
  return V;
}

// -- reading documents

// One document rendered as text ("{a: 1, b: "x"}"); Size gets its length in bytes. Empty
// text for a document that does not fit in Len.
std::string Render(const char *P, size_t Len, size_t *Size = nullptr);

// Renders one value and sets Used to the bytes it takes. Empty text means an unknown type or a
// value that runs past End, and callers then give up the document, because they can't tell where
// the next field starts. A good value never renders as empty: an empty string becomes a pair of
// quotes.
std::string RenderValue(char Type, const char *V, const char *End, size_t *Used)
{
  auto Need = [&](size_t N) { return static_cast<size_t>(End - V) >= N; };
  char B[64];
  switch (Type) {
  case 0x01: {
    if (!Need(8))
      return "";
    double D;
    memcpy(&D, V, 8);
    *Used = 8;
    snprintf(B, sizeof(B), "%g", D);
    return B;
  }
  case 0x02: {
    if (!Need(4))
      return "";
    // The stored length includes the closing zero byte: "abc" has length 4, takes 8 bytes in all
    // and renders three characters.
    const int32_t L = I32(V);
    if (L < 1 || !Need(4 + static_cast<size_t>(L)))
      return "";
    *Used = 4 + static_cast<size_t>(L);
    return "\"" + std::string(V + 4, static_cast<size_t>(L - 1)) + "\"";
  }
  // Documents and arrays share one layout, so an array shows its indexes as names: {0: 5, 1: 7}.
  case 0x03:
  case 0x04: {
    size_t S = 0;
    std::string T = Render(V, static_cast<size_t>(End - V), &S);
    *Used = S;
    return T;
  }
  case 0x05: {
    if (!Need(5))
      return "";
    // Four length bytes and one subtype byte come before the data, so 16 bytes of data take 21.
    const int32_t L = I32(V);
    if (L < 0 || !Need(5 + static_cast<size_t>(L)))
      return "";
    *Used = 5 + static_cast<size_t>(L);
    return "<binary " + std::to_string(L) + ">";
  }
  case 0x07: *Used = 12; return Need(12) ? "<oid>" : "";
  case 0x08: *Used = 1; return Need(1) ? (V[0] ? "true" : "false") : "";
  // Dates, timestamps and 64-bit integers all take eight bytes and are printed as one signed
  // number.
  case 0x09:
  case 0x11:
  case 0x12: {
    if (!Need(8))
      return "";
    int64_t L;
    memcpy(&L, V, 8);
    *Used = 8;
    return std::to_string(L);
  }
  case 0x0A: *Used = 0; return "null";
  case 0x10: *Used = 4; return Need(4) ? std::to_string(I32(V)) : "";
  default: return "";
  }
}

std::string Render(const char *P, size_t Len, size_t *Size)
{
  // The smallest document is five bytes: its length and the closing zero.
  if (Len < 5)
    return "";
  const int32_t L = I32(P);
  if (L < 5 || static_cast<size_t>(L) > Len)
    return "";
  // Set before the fields are read, so Serve can find the second document of an update even when
  // the first fails to render.
  if (Size != nullptr)
    *Size = static_cast<size_t>(L);
  const char *End = P + L - 1;
  std::string Out = "{";
  for (const char *Q = P + 4; Q < End;) {
    const char Type = *Q++;
    const char *Name = Q;
    // A name without a terminator before End moves Q one past End, which the next test catches.
    Q += strnlen(Q, static_cast<size_t>(End - Q)) + 1;
    if (Q > End)
      return "";
    size_t Used = 0;
    const std::string V = RenderValue(Type, Q, End, &Used);
    if (V.empty())
      return "";
    Out += std::string((Out.size() > 1) ? ", " : "") + Name + ": " + V;
    Q += Used;
  }
  return Out + "}";
}

// The string value of field Name of the document at P, or "".
std::string Field(const char *P, size_t Len, const char *Name)
{
  if (Len < 5 || I32(P) < 5 || static_cast<size_t>(I32(P)) > Len)
    return "";
  const char *End = P + I32(P) - 1;
  for (const char *Q = P + 4; Q < End;) {
    const char Type = *Q++;
    const std::string N = Q;
    Q += N.size() + 1;
    size_t Used = 0;
    const std::string V = RenderValue(Type, Q, End, &Used);
    if (V.empty())
      return "";
    // Strips the quotes that RenderValue adds to a string. Other types come back as their rendered
    // text.
    if (N == Name)
      return (Type == 0x02) ? V.substr(1, V.size() - 2) : V;
    Q += Used;
  }
  return "";
}

// The name of the first field (a command's name).
std::string FirstName(const char *P, size_t Len)
{
  // Skips the four length bytes and the type byte: {getnonce: 1} gives "getnonce", an empty
  // document gives "".
  return (Len > 5) ? std::string(P + 5, strnlen(P + 5, Len - 5)) : "";
}

// -- writing documents

class Doc {
 public:
  // Each setter appends one field and returns the same Doc, so calls can be chained. Fields go out
  // in the order of the calls.
  Doc &Int(const char *N, int32_t V) { return Put(0x10, N, &V, 4); }
  Doc &Num(const char *N, double V) { return Put(0x01, N, &V, 8); }
  Doc &Bool(const char *N, bool V)
  {
    const char C = V ? 1 : 0;
    return Put(0x08, N, &C, 1);
  }
  Doc &Null(const char *N) { return Put(0x0A, N, nullptr, 0); }
  Doc &Str(const char *N, const std::string &V)
  {
    const int32_t L = static_cast<int32_t>(V.size() + 1);
    std::string B(reinterpret_cast<const char *>(&L), 4);
    B += V;
    B += '\0';
    return Put(0x02, N, B.data(), B.size());
  }
  std::string Bytes() const
  {
    // Reserves the length, adds the fields and the closing zero, then fills in the total, which
    // counts itself. A lone "ok" number gives 4 + 12 + 1 = 17 bytes.
    std::string Out(4, '\0');
    Out += Body;
    Out += '\0';
    const int32_t L = static_cast<int32_t>(Out.size());
    memcpy(Out.data(), &L, 4);
    return Out;
  }

 private:
  Doc &Put(char Type, const char *N, const void *V, size_t Len)
  {
    Body += Type;
    Body += N;
    Body += '\0';
    Body.append(static_cast<const char *>(V), Len);
    return *this;
  }
  std::string Body;
};

// Gives lower-case hex. Command compares it with the client's key as text, so the case matters.
std::string Md5Hex(const std::string &In)
{
  unsigned char D[EVP_MAX_MD_SIZE];
  unsigned int L = 0;
  EVP_Digest(In.data(), In.size(), D, &L, EVP_md5(), nullptr);
  std::string Out;
  char B[3];
  for (unsigned int I = 0; I < L; I++) {
    snprintf(B, sizeof(B), "%02x", D[I]);
    Out += B;
  }
  return Out;
}

// -- one connection

bool ReadAll(int FD, char *B, size_t N)
{
  // One read may return only part of a message, so it goes on until N bytes are in. End of stream
  // or an error gives false, and N of 0 succeeds at once.
  while (N > 0) {
    const ssize_t R = read(FD, B, N);
    if (R <= 0)
      return false;
    B += R;
    N -= static_cast<size_t>(R);
  }
  return true;
}

bool Reply(int FD, int32_t To, const std::vector<std::string> &Docs)
{
  // The zero cursor id tells the client that there is nothing more to fetch. The count sits at 4 +
  // 8 + 4 = 16.
  std::string Body(20, '\0'); // flags, cursor id, starting from, number returned
  const int32_t N = static_cast<int32_t>(Docs.size());
  memcpy(Body.data() + 16, &N, 4);
  for (const std::string &D : Docs)
    Body += D;
  // Total length, this message's id, the id of the request being answered, and the reply opcode 1.
  int32_t H[4] = {static_cast<int32_t>(16 + Body.size()), 1, To, 1};
  std::string Msg(reinterpret_cast<const char *>(H), 16);
  Msg += Body;
  return write(FD, Msg.data(), Msg.size()) == static_cast<ssize_t>(Msg.size());
}

// State of one connection, held on the stack of Serve, so a login on one connection does not count
// for another.
struct Session {
  bool Authed = false;
  std::string Nonce = "2375531c32080ae8";
  std::string LastError; // of the last write; "" = none
  int LastN = 0;
};

bool MayWrite(const Session &S) { return AuthUser.empty() || S.Authed; }

std::string Command(Session &S, const std::string &DB, const char *Q, size_t Len)
{
  const std::string Name = FirstName(Q, Len);
  // Logged before anything is decided, so refused commands appear too.
  Log("CMD " + DB + " " + Render(Q, Len));
  if (Name == "isMaster" || Name == "ismaster")
    return Doc()
        .Bool("ismaster", true)
        .Int("maxBsonObjectSize", 16 * 1024 * 1024)
        .Int("maxMessageSizeBytes", 48000000)
        .Int("maxWriteBatchSize", 1000)
        .Int("minWireVersion", 0)
        .Int("maxWireVersion", 0)
        .Num("ok", 1)
        .Bytes();
  if (Name == "getnonce")
    return Doc().Str("nonce", S.Nonce).Num("ok", 1).Bytes();
  if (Name == "authenticate") {
    const std::string User = Field(Q, Len, "user"), Key = Field(Q, Len, "key");
    // The client computes the same value: the MD5 of nonce, user and an inner MD5 in hex. The
    // order of the parts matters.
    const std::string Want =
        Md5Hex(S.Nonce + AuthUser + Md5Hex(AuthUser + ":mongo:" + AuthPassword));
    // Overwrites the flag, so a failed attempt also ends an earlier login.
    S.Authed = !AuthUser.empty() && User == AuthUser && Key == Want;
    Log(std::string("AUTH ") + User + (S.Authed ? " accepted" : " refused"));
    if (S.Authed)
      return Doc().Str("dbname", DB).Str("user", User).Num("ok", 1).Bytes();
    return Doc().Str("errmsg", "auth failed").Int("code", 18).Num("ok", 0).Bytes();
  }
  // Reading the result does not clear it; the next write replaces it. A null "err" stands for
  // success.
  if (Name == "getlasterror" || Name == "getLastError") {
    Doc D;
    if (S.LastError.empty())
      D.Null("err");
    else
      D.Str("err", S.LastError).Int("code", 13);
    return D.Int("n", S.LastN).Num("ok", 1).Bytes();
  }
  // The commands above must work before login, since the client needs them to connect and log in.
  if (!MayWrite(S) && Name != "buildinfo" && Name != "buildInfo" && Name != "ping")
    return Doc().Str("errmsg", "not authorized").Int("code", 13).Num("ok", 0).Bytes();
  if (Name == "buildinfo" || Name == "buildInfo")
    return Doc().Str("version", "2.4.0").Num("ok", 1).Bytes();
  // Any other command, such as a drop or an index build, simply succeeds.
  return Doc().Num("ok", 1).Bytes();
}

void Serve(int FD)
{
  Session S;
  for (;;) {
    char H[16];
    if (!ReadAll(FD, H, sizeof(H)))
      break;
    const int32_t Len = I32(H), ID = I32(H + 4), Op = I32(H + 12);
    // The length counts the 16 header bytes. The upper bound equals the maximum message size that
    // isMaster reports, and it limits the allocation below.
    if (Len < 16 || Len > 48000000)
      break;
    // The extra zero byte ends strings inside the buffer; N leaves it out.
    std::vector<char> B(static_cast<size_t>(Len - 16) + 1, '\0');
    if (!ReadAll(FD, B.data(), B.size() - 1))
      break;
    const char *P = B.data();
    const size_t N = B.size() - 1;
    if (Op == 2004) { // OP_QUERY
      if (N < 4)
        break;
      const std::string NS(P + 4, strnlen(P + 4, N - 4));
      // Flags, name with its zero, then the skip and return counts: "test.$cmd" puts the document
      // at 4 + 9 + 1 + 8 = 22.
      const size_t At = 4 + NS.size() + 1 + 8;
      if (At > N)
        break;
      const char *Q = P + At;
      const size_t QLen = N - At;
      const size_t Dot = NS.find('.');
      const std::string DB = NS.substr(0, Dot);
      if (Dot != std::string::npos && NS.substr(Dot + 1) == "$cmd") {
        if (!Reply(FD, ID, {Command(S, DB, Q, QLen)}))
          break;
      } else {
        Log("QUERY " + NS + " " + Render(Q, QLen));
        if (!Reply(FD, ID, {}))
          break;
      }
      continue;
    }
    if (Op == 2001 || Op == 2006 || Op == 2002) { // OP_UPDATE, OP_DELETE, OP_INSERT
      // An insert has its flags before the name; an update or delete has a zero there and its
      // flags after the name.
      const size_t NSAt = 4; // after the flags (insert) or the reserved zero
      if (N < NSAt)
        break;
      const std::string NS(P + NSAt, strnlen(P + NSAt, N - NSAt));
      size_t At = NSAt + NS.size() + 1;
      int32_t Flags = 0;
      if (Op == 2002) {
        Flags = I32(P);
      } else {
        if (At + 4 > N)
          break;
        Flags = I32(P + At);
        At += 4;
      }
      size_t Size = 0;
      std::string What = Render(P + At, N - At, &Size);
      if (Op == 2001 && Size > 0)
        What += " " + Render(P + At + Size, N - At - Size);
      const char *Kind = (Op == 2001) ? "UPDATE " : (Op == 2006) ? "DELETE " : "INSERT ";
      Log(Kind + NS + " flags=" + std::to_string(Flags) + " " + What);
      // The count is fixed at 1 for an accepted write, as nothing is stored that could be counted.
      S.LastN = 1;
      S.LastError.clear();
      // A missing login is reported ahead of the general refusal of writes.
      if (!MayWrite(S))
        S.LastError = "not authorized";
      else if (RefuseWrites)
        S.LastError = "write refused";
      if (!S.LastError.empty())
        S.LastN = 0;
      continue;
    }
    Log("OP " + std::to_string(Op));
  }
  close(FD);
}

} // namespace

int main(int Argc, char **Argv)
{
  if (Argc < 2) {
    fprintf(stderr, "usage: standin-docstore-server LOGFILE [--auth USER:PASSWORD] "
                    "[--refuse-writes]\n");
    return 2;
  }
  LogPath = Argv[1];
  for (int I = 2; I < Argc; I++) {
    const std::string A = Argv[I];
    if (A == "--auth" && I + 1 < Argc) {
      const std::string V = Argv[++I];
      // Only the first colon splits, so a password may contain colons. Without a colon it is
      // empty.
      const size_t C = V.find(':');
      AuthUser = V.substr(0, C);
      AuthPassword = (C == std::string::npos) ? "" : V.substr(C + 1);
    } else if (A == "--refuse-writes") {
      RefuseWrites = true;
    }
  }
  const int L = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t AL = sizeof(Addr);
  // The port in Addr is still 0, so the kernel picks one, and getsockname writes it back for the
  // line printed below.
  if (L < 0 || bind(L, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0 ||
      listen(L, 16) != 0 || getsockname(L, reinterpret_cast<sockaddr *>(&Addr), &AL) != 0) {
    perror("standin-docstore-server");
    return 1;
  }
  printf("PORT %d\n", ntohs(Addr.sin_port));
  // Standard output is buffered when it is a pipe, so without this a waiting test would not see
  // the port.
  fflush(stdout);
  for (;;) {
    const int C = accept4(L, nullptr, nullptr, SOCK_CLOEXEC);
    if (C < 0)
      continue;
    std::thread(Serve, C).detach();
  }
}
