// A stand-in Wiki server for tests, on the server's own socket layer: it listens on a free
// loopback port, answers GETNODES and GETJOBS from a small fixture (delta times honoured,
// range records passed through as given), answers every other command with the status code
// a test sets, signs its replies with the shared key when it has one, and can send an event
// code to a Wiki event port. Every request is recorded. With the job life cycle on, it runs
// the jobs it is told to start: STARTJOB makes a job Running, CANCELJOB Removed, and a Running
// job becomes Completed after a set time or when a test says so. Stopped by its destructor.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KWikiStandin {
 public:
  // Key: the shared checksum key ("" = replies unsigned, requests not checked).
  explicit KWikiStandin(const std::string &Key = "");
  ~KWikiStandin();
  KWikiStandin(const KWikiStandin &) = delete;
  KWikiStandin &operator=(const KWikiStandin &) = delete;

  int Port() const { return ListenPort; }

  // Fixture records: Name -> attribute text ("STATE=Idle;CPROC=4"), with the time (the
  // scheduler's clock) of their last change for delta queries.
  void SetNode(const std::string &Name, const std::string &Attr, long MTime = 0);
  void SetJob(const std::string &Name, const std::string &Attr, long MTime = 0);
  void RemoveJob(const std::string &Name);

  // Job life cycle: a STARTJOB of a known job that succeeds makes it Running on the request's
  // task list (TASKLIST and STARTTIME set); a CANCELJOB makes it Removed (COMPLETETIME set);
  // a Running job becomes Completed with exit code 0 RunSeconds after its start (never when
  // RunSeconds is 0). Commands for jobs the server does not hold fail with status -2017.
  void EnableLifeCycle(long RunSeconds);
  // Completes a Running job now with ExitCode; false when no such job runs.
  bool CompleteJob(const std::string &Name, int ExitCode = 0);
  // Completes the Running jobs whose run time is over (queries do it too).
  void Tick();
  // The state of a job ("" when there is no such job).
  std::string JobState(const std::string &Name);
  // Queries are answered with every record, whatever "since" time they give.
  void SetIgnoreDelta(bool Ignore);

  // Status code and response text of a command ("STARTJOB", ...); default 0 and no text.
  void SetStatus(const std::string &Cmd, int Code, const std::string &Response = "");
  // The next reply, sent instead of the computed one (once).
  void SetNextReply(const std::string &Raw);
  // Replies are signed with this key instead (a mismatch for the client).
  void SetReplyKey(const std::string &Key);

  std::vector<std::string> Requests();
  std::string LastRequest(const std::string &Cmd);
  int RequestCount(const std::string &Cmd);
  int BadChecksumCount() const { return BadChecksums.load(); }

  // Connects to Port on the loopback and writes Text; true when it was sent.
  static bool SendEvent(int Port, const std::string &Text);

 private:
  void Loop();
  void Serve(int sd);
  std::string Answer(const std::string &Request);
  std::string LifeCycleAnswer(const std::string &Cmd, const std::string &Request, int Code,
                              const std::string &Text);
  void LifeCycleTick(long Now);

  std::string Key;
  std::string ReplyKey;
  int ListenFD = -1;
  int ListenPort = 0;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<int> BadChecksums{0};
  std::mutex M;
  struct Rec {
    std::string Attr;
    long MTime = 0;
  };
  std::map<std::string, Rec> Nodes, Jobs; // M
  std::map<std::string, std::pair<int, std::string>> Status; // M
  std::string NextReply;                  // M
  std::vector<std::string> Log;           // M
  bool LifeCycle = false;                 // M
  long RunSeconds = 0;                    // M
  bool IgnoreDelta = false;               // M
};
