// A small web-services server for the driver's tests: HTTP/1.1 (or HTTPS with a certificate
// and key the test makes) on 127.0.0.1, one request per connection. It checks basic
// authentication, serves the cluster and workload replies from fixture texts, journals the
// body of every PUT, and on demand answers 401, 404, 500 with "messages" or nested too deep, a body that is no
// JSON, "success": false, a redirect or a slow reply.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

class KWSStandin {
 public:
  enum Fault {
    None = 0,
    Unauthorized, // 401 without a body
    NotFound,     // 404 without a body
    ServerError,  // 500 with "messages": ["first problem", "second problem"]
    DeepError,    // 500 with arrays nested 2,000 deep (past any reader's depth)
    NotJson,      // 200 with a body that is no JSON
    NoSuccess,    // 200 with {"success": false}
    Redirect,     // 302 to the same path under "/moved" (served normally there)
    RedirectTo,   // 302 to RedirectURL
    Slow,         // the normal reply after SlowMs milliseconds
  };

  struct Entry {
    std::string Method, Path, Body, User;
  };

  // Listens on 127.0.0.1 (a free port) and accepts User:Password. With CertFile and KeyFile
  // it speaks TLS. Throws std::runtime_error when it cannot listen or load the key.
  KWSStandin(const std::string &User, const std::string &Password,
             const std::string &CertFile = "", const std::string &KeyFile = "");
  ~KWSStandin();

  int Port() const { return ListenPort; }
  // "http://127.0.0.1:<port>" or "https://..."
  std::string BaseURL() const;

  void SetCluster(const std::string &Text);
  void SetWorkload(const std::string &Text);
  // The body of a successful PUT answer (default {"success": true}).
  void SetPutReply(const std::string &Text);
  // Applies F to the next Count requests (-1: until changed).
  void SetFault(Fault F, int Count = -1, int SlowMs = 0, const std::string &RedirectURL = "");

  std::vector<Entry> Journal(); // every request served, in order
  void ClearJournal();

 private:
  void Loop();
  void Serve(int FD);

  std::string User, Password;
  ssl_ctx_st *Ctx = nullptr;
  int ListenFD = -1;
  int ListenPort = 0;
  std::thread Thread;
  std::atomic<bool> Stopping{false};

  std::mutex M; // guards everything below
  std::string Cluster = "{\"nodes\":{},\"storage\":{},\"vms\":{}}";
  std::string Workload = "{}";
  std::string PutReply = "{\"success\":true}";
  Fault CurFault = None;
  int FaultCount = 0;
  int SlowMs = 0;
  std::string RedirectURL;
  std::vector<Entry> Log;
};

// Makes a self-signed certificate for 127.0.0.1 and localhost with its key in Dir
// (Dir/<Stem>.crt, Dir/<Stem>.key). Throws std::runtime_error on failure.
void KWSStandinMakeCert(const std::string &Dir, const std::string &Stem);
