// The stand-in web-services server (KWSStandin.h).
#include "KWSStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Serves canned web-service answers on loopback, over TLS when a certificate is given and plain
// HTTP otherwise. The constructor opens the listener and starts Loop, which passes one accepted
// socket at a time to Serve. Serve reads one request, journals it, copies the canned texts and the
// pending fault under the mutex, and writes one reply. Test threads set those texts and faults and
// read the journal under the same mutex. A separate helper writes a self-signed certificate and
// key that the constructor can load.
const char KWSStandinB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string KWSStandinBase64Decode(const std::string &In)
{
  std::string Out;
  // Val collects six bits per character, and Bits reaches 0 or more once a whole byte is ready.
  // For "YTpi", Y brings Bits to -2 and T to 4, so 1555 >> 4 = 97 gives "a"; p and i then give ":"
  // and "b".
  int Val = 0, Bits = -8;
  for (char C : In) {
    const char *P = strchr(KWSStandinB64, C);
    // The zero character needs its own test, because strchr would find the terminator of the
    // table.
    if (C == '=' || C == '\0' || P == nullptr)
      break;
    Val = (Val << 6) + static_cast<int>(P - KWSStandinB64);
    Bits += 6;
    if (Bits >= 0) {
      Out.push_back(static_cast<char>((Val >> Bits) & 0xFF));
      Bits -= 8;
    }
  }
  return Out;
}

// One connection, plain or TLS, with a deadline for every wait.
struct KWSStandinConn {
  int FD;
  // Null on a plain connection; Read and Write choose their calls by it.
  SSL *S = nullptr;

  bool Wait(short Events)
  {
    pollfd P{FD, Events, 0};
    // Five seconds for each wait, not for the whole request.
    return poll(&P, 1, 5000) > 0;
  }
  long Read(char *B, size_t N)
  {
    if (S != nullptr) {
      // Decrypted bytes may already sit in the SSL object while the socket has none left, and
      // polling would then wait in vain.
      if (SSL_pending(S) == 0 && !Wait(POLLIN))
        return -1;
      return SSL_read(S, B, static_cast<int>(N));
    }
    if (!Wait(POLLIN))
      return -1;
    return ::read(FD, B, N);
  }
  bool Write(const std::string &T)
  {
    size_t Done = 0;
    while (Done < T.size()) {
      // The flag prevents SIGPIPE on the plain path. SSL_write takes no such flag and relies on
      // the signal mask set in Loop.
      long N = (S != nullptr) ? SSL_write(S, T.data() + Done, static_cast<int>(T.size() - Done))
                              : ::send(FD, T.data() + Done, T.size() - Done, MSG_NOSIGNAL);
      if (N <= 0)
        return false;
      Done += static_cast<size_t>(N);
    }
    return true;
  }
};

// Extra must consist of whole header lines, each with its line end, because the blank line that
// closes the head follows it directly.
std::string KWSStandinReply(int Code, const char *Reason, const std::string &Body,
                            const std::string &Extra = "")
{
  char Head[256];
  snprintf(Head, sizeof(Head), "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\nConnection: close\r\n",
           Code, Reason, Body.size());
  std::string R = Head;
  if (!Body.empty())
    R += "Content-Type: application/json\r\n";
  return R + Extra + "\r\n" + Body;
}

} // namespace

KWSStandin::KWSStandin(const std::string &U, const std::string &P, const std::string &CertFile,
                       const std::string &KeyFile)
  : User(U), Password(P)
{
  if (!CertFile.empty()) {
    Ctx = SSL_CTX_new(TLS_server_method());
    if (Ctx == nullptr || SSL_CTX_use_certificate_file(Ctx, CertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(Ctx, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The destructor does not run when a constructor throws, so each failure path here releases
      // what has been opened so far.
      if (Ctx != nullptr)
        SSL_CTX_free(Ctx);
      throw std::runtime_error("stand-in: cannot load certificate or key");
    }
  }
  ListenFD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  if (ListenFD < 0 || bind(ListenFD, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 ||
      listen(ListenFD, 16) != 0 || getsockname(ListenFD, reinterpret_cast<sockaddr *>(&A), &L) != 0) {
    if (ListenFD >= 0)
      close(ListenFD);
    if (Ctx != nullptr)
      SSL_CTX_free(Ctx);
    throw std::runtime_error("stand-in: cannot listen");
  }
  ListenPort = ntohs(A.sin_port);
  // Started last, because Loop and Serve use the listener and Ctx at once.
  Thread = std::thread(&KWSStandin::Loop, this);
}

KWSStandin::~KWSStandin()
{
  // Set the flag and join before releasing anything: the thread uses ListenFD and Ctx until it
  // ends.
  Stopping = true;
  if (Thread.joinable())
    Thread.join();
  close(ListenFD);
  if (Ctx != nullptr)
    SSL_CTX_free(Ctx);
}

// The scheme follows Ctx, the same test by which Serve decides whether to speak TLS.
std::string KWSStandin::BaseURL() const
{
  return std::string(Ctx != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(ListenPort);
}

void KWSStandin::SetCluster(const std::string &Text)
{
  std::lock_guard<std::mutex> G(M);
  Cluster = Text;
}
void KWSStandin::SetWorkload(const std::string &Text)
{
  std::lock_guard<std::mutex> G(M);
  Workload = Text;
}
void KWSStandin::SetPutReply(const std::string &Text)
{
  std::lock_guard<std::mutex> G(M);
  PutReply = Text;
}
// A positive Count is used up request by request, a negative one lasts until the next call, and 0
// means no fault.
void KWSStandin::SetFault(Fault F, int Count, int Ms, const std::string &URL)
{
  std::lock_guard<std::mutex> G(M);
  CurFault = F;
  FaultCount = Count;
  SlowMs = Ms;
  RedirectURL = URL;
}
std::vector<KWSStandin::Entry> KWSStandin::Journal()
{
  std::lock_guard<std::mutex> G(M);
  return Log;
}
void KWSStandin::ClearJournal()
{
  std::lock_guard<std::mutex> G(M);
  Log.clear();
}

void KWSStandin::Loop()
{
  // A client that hangs up early (a refused reply) must not end the test with SIGPIPE.
  sigset_t Pipe;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  // The mask belongs to this thread only, so the test's other threads keep their own signal
  // handling.
  pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
  while (!Stopping) {
    pollfd P{ListenFD, POLLIN, 0};
    // Wakes every 50 ms to look at Stopping, which bounds the destructor's wait when no request is
    // being served.
    if (poll(&P, 1, 50) <= 0)
      continue;
    int FD = accept4(ListenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (FD < 0)
      continue;
    Serve(FD);
    // Closed here and not in Serve, so that the TLS shutdown can still be sent first.
    close(FD);
  }
}

void KWSStandin::Serve(int FD)
{
  KWSStandinConn C{FD};
  if (Ctx != nullptr) {
    C.S = SSL_new(Ctx);
    SSL_set_fd(C.S, FD);
    if (SSL_accept(C.S) != 1) { // a client that refused the certificate
      SSL_free(C.S);
      // Empties this thread's OpenSSL error queue, so that the failed handshake does not confuse
      // calls for a later connection. Such a client leaves no journal entry.
      ERR_clear_error();
      return;
    }
  }
  // Head, then a body of Content-Length bytes.
  std::string In;
  char Buf[16384];
  size_t HeadEnd = std::string::npos;
  // The head may arrive in pieces, and the last piece may already hold part of the body. If the
  // peer stops before the blank line, or the head grows past 1 MiB, there is neither a reply nor a
  // journal entry.
  while ((HeadEnd = In.find("\r\n\r\n")) == std::string::npos) {
    long N = C.Read(Buf, sizeof(Buf));
    if (N <= 0 || In.size() > (1 << 20))
      break;
    In.append(Buf, static_cast<size_t>(N));
  }
  if (HeadEnd != std::string::npos) {
    const std::string Head = In.substr(0, HeadEnd);
    std::string Body = In.substr(HeadEnd + 4);
    size_t Length = 0;
    std::string Auth;
    size_t Pos = 0;
    // Starts at the first line end, so the request line is skipped. For the last header the inner
    // find returns npos, and substr then takes the rest.
    while ((Pos = Head.find("\r\n", Pos)) != std::string::npos) {
      Pos += 2;
      const std::string Line = Head.substr(Pos, Head.find("\r\n", Pos) - Pos);
      if (strncasecmp(Line.c_str(), "Content-Length:", 15) == 0)
        Length = strtoul(Line.c_str() + 15, nullptr, 10);
      else if (strncasecmp(Line.c_str(), "Authorization: Basic ", 21) == 0)
        Auth = KWSStandinBase64Decode(Line.substr(21));
    }
    // If the peer closes or stalls early, the request is served with the part of the body that
    // arrived.
    while (Body.size() < Length) {
      long N = C.Read(Buf, sizeof(Buf));
      if (N <= 0)
        break;
      Body.append(Buf, static_cast<size_t>(N));
    }
    const size_t Sp1 = Head.find(' ');
    const size_t Sp2 = Head.find(' ', Sp1 + 1);
    const std::string Method = Head.substr(0, Sp1);
    std::string Path = Head.substr(Sp1 + 1, Sp2 - Sp1 - 1);
    // The journal gets only what stands before the colon, without the password.
    const std::string AuthUser = Auth.substr(0, Auth.find(':'));

    Fault F = None;
    int Delay = 0;
    std::string Cl, Wl, PutR, RedirTo;
    {
      std::lock_guard<std::mutex> G(M);
      // The Redirect fault sends clients to this prefix. Dropping six characters turns
      // "/moved/rest/x" into "/rest/x", so the journal shows the plain path.
      const bool Moved = Path.rfind("/moved/", 0) == 0;
      if (Moved)
        Path = Path.substr(6);
      // A redirected request is served normally and consumes no fault.
      if (!Moved && CurFault != None && FaultCount != 0) {
        F = CurFault;
        Delay = SlowMs;
        RedirTo = RedirectURL;
        if (FaultCount > 0 && --FaultCount == 0)
          CurFault = None;
      }
      // Recorded before the credentials are checked, so refused requests appear too.
      Log.push_back({Method, Path, Body, AuthUser});
      Cl = Cluster;
      Wl = Workload;
      PutR = PutReply;
    }
    std::string Out;
    // Wrong credentials win over the other faults, although the fault has already been counted
    // down by then.
    if (Auth != User + ":" + Password || F == Unauthorized) {
      Out = KWSStandinReply(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"kws\"\r\n");
    } else if (F == NotFound) {
      Out = KWSStandinReply(404, "Not Found", "");
    } else if (F == ServerError) {
      Out = KWSStandinReply(500, "Internal Server Error",
                            "{\"messages\":[\"first problem\",\"second problem\"]}");
    } else if (F == DeepError) {
      // 2000 nested arrays are well-formed JSON but very deep, which tests how a client's parser
      // copes with nesting.
      Out = KWSStandinReply(500, "Internal Server Error",
                            std::string(2000, '[') + std::string(2000, ']'));
    } else if (F == Redirect) {
      Out = KWSStandinReply(302, "Found", "", "Location: /moved" + Path + "\r\n");
    } else if (F == RedirectTo) {
      Out = KWSStandinReply(302, "Found", "", "Location: " + RedirTo + "\r\n");
    } else if (F == NotJson) {
      Out = KWSStandinReply(200, "OK", "<html>not json</html>");
    } else if (F == NoSuccess) {
      Out = KWSStandinReply(200, "OK", "{\"success\":false}");
    } else {
      if (F == Slow)
        std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
      // The query string is ignored when choosing an answer but stays in the journal.
      const std::string P = Path.substr(0, Path.find('?'));
      if (Method == "GET" && P == "/rest/diag/auth")
        Out = KWSStandinReply(200, "OK", "{\"success\":true}");
      else if (Method == "GET" && P == "/rest/plugins/all/rm/cluster-query")
        Out = KWSStandinReply(200, "OK", Cl);
      else if (Method == "GET" && P == "/rest/plugins/all/rm/workload-query")
        Out = KWSStandinReply(200, "OK", Wl);
      else if (Method == "PUT" && P.rfind("/rest/plugins/all/rm/", 0) == 0)
        Out = KWSStandinReply(200, "OK", PutR);
      else
        Out = KWSStandinReply(404, "Not Found", "");
    }
    C.Write(Out);
  }
  if (C.S != nullptr) {
    SSL_shutdown(C.S);
    SSL_free(C.S);
  }
}

void KWSStandinMakeCert(const std::string &Dir, const std::string &Stem)
{
  EVP_PKEY *Key = EVP_EC_gen("P-256");
  X509 *X = X509_new();
  if (Key == nullptr || X == nullptr)
    throw std::runtime_error("stand-in: cannot make a key");
  // The serial is the current time cut to 31 bits, so it is not negative, and two certificates
  // made in the same second share it.
  ASN1_INTEGER_set(X509_get_serialNumber(X), static_cast<long>(time(nullptr) & 0x7fffffff));
  // Valid from an hour ago until a day from now, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(X), -3600);
  X509_gmtime_adj(X509_getm_notAfter(X), 86400);
  X509_set_pubkey(X, Key);
  X509_NAME *Name = X509_get_subject_name(X);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed with its own key, so a
  // client can load this one file as its CA.
  X509_set_issuer_name(X, Name);
  X509V3_CTX V3;
  X509V3_set_ctx(&V3, X, X, nullptr, nullptr, 0);
  for (const char *Ext : {"subjectAltName=IP:127.0.0.1,DNS:localhost", "basicConstraints=critical,CA:TRUE",
                          "keyUsage=critical,digitalSignature,keyCertSign"}) {
    const std::string E = Ext;
    // Splits at the first equals sign: "basicConstraints" is the name and "critical,CA:TRUE" the
    // value.
    const size_t Eq = E.find('=');
    X509_EXTENSION *XE = X509V3_EXT_conf(nullptr, &V3, E.substr(0, Eq).c_str(), E.substr(Eq + 1).c_str());
    if (XE != nullptr) {
      X509_add_ext(X, XE, -1);
      // X509_add_ext stores a copy, so the original is freed here.
      X509_EXTENSION_free(XE);
    }
  }
  // Signed last, because the signature covers all the fields and extensions set above.
  X509_sign(X, Key, EVP_sha256());
  const std::string CertPath = Dir + "/" + Stem + ".crt", KeyPath = Dir + "/" + Stem + ".key";
  FILE *F = fopen(CertPath.c_str(), "we");
  bool Ok = F != nullptr && PEM_write_X509(F, X) == 1;
  if (F != nullptr)
    fclose(F);
  F = fopen(KeyPath.c_str(), "we");
  // Written without a cipher, so the constructor can load the key without a passphrase.
  Ok = Ok && F != nullptr && PEM_write_PrivateKey(F, Key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (F != nullptr)
    fclose(F);
  X509_free(X);
  EVP_PKEY_free(Key);
  if (!Ok)
    throw std::runtime_error("stand-in: cannot write certificate or key");
}
