// A small accounting server for tests: it listens on 127.0.0.1 (an ephemeral port, kept
// across a restart), speaks the signed SSS envelope over HTTP with a shared key through our
// socket layer, answers the requests the accounting interface sends from a fixture of users,
// accounts, funds and balances, journals what it accepts, and on demand answers with a
// failure code, a stale time stamp, a slow reply or a dropped connection.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KAMStandin {
 public:
  // What the next requests get instead of a normal answer.
  enum Fault {
    None = 0,
    Funds,    // status 782, insufficient funds
    Access,   // status 740, funds not accessible
    Auth,     // status 400, authentication failure
    Stale,    // a reply whose time stamp is a day old
    Slow,     // the reply after SlowMs milliseconds
    Drop,     // the connection is closed without a reply
  };

  // Listens on 127.0.0.1:Port (0: a free port) with Key; the journal goes to Dir/journal.
  // Throws std::runtime_error when it cannot listen.
  KAMStandin(const std::string &Key, const std::string &Dir, int Port = 0);
  ~KAMStandin(); // Stop()

  int Port() const { return ListenPort; }
  void Stop();  // closes the listener and waits for the thread; idempotent
  void Start(); // listens again on the same port (after Stop)

  // -- fixture (before requests, or under the object's own lock)
  void AddMember(const std::string &User, const std::string &Account,
                 const std::string &DefaultAccount);
  // One fund with its constraints (name, value) and the sums of its active allocations.
  void AddFund(int Id, const std::vector<std::pair<std::string, std::string>> &Constraints,
               double Amount, double CreditLimit);
  void SetBalance(const std::string &Account, double Balance);
  void SetQuote(double Cost);

  // Applies F to the next Count requests (-1: until changed).
  void SetFault(Fault F, int Count = -1, int SlowMs = 0);

  // Accepted Reserve, Charge and Delete requests, one line each: "<action> <instance>".
  std::vector<std::string> Journal();
  int Requests() const { return RequestCount.load(); }
  std::string LastRequest(); // text of the last request element received

 private:
  struct FundRow {
    int Id;
    std::vector<std::pair<std::string, std::string>> Constraints;
    double Amount, Credit;
  };
  struct MemberRow {
    std::string User, Account, Default;
  };

  void Loop();
  void Serve(int FD);

  std::string Key, JournalPath;
  int ListenPort = 0;
  int ListenFD = -1;
  std::thread Thread;
  std::atomic<bool> Stopping{false};
  std::atomic<int> RequestCount{0};

  std::mutex M; // guards everything below
  std::vector<MemberRow> Members;
  std::vector<FundRow> FundRows;
  std::map<std::string, double> Balances;
  double QuoteCost = 12.5;
  Fault CurFault = None;
  int FaultCount = 0;
  int SlowDelayMs = 0;
  int NextRecord = 100;
  std::string Last;
};
