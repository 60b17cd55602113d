// The stand-in Wiki server as a program, for end-to-end tests: listens on 127.0.0.1 (a free
// port, announced as "PORT <n>" on standard output) and runs until killed.
//   standin-wiki-server DIR [--keyfile=FILE] [--runtime=SECONDS] [--event-port=PORT]
// DIR/nodes holds the nodes, one "name attributes" line each. Jobs are handed to the server
// as files DIR/queue/<id> holding the job's attributes (the stand-in submission client writes
// them); they start Idle. A file DIR/complete/<id> completes that running job. The server runs
// the job life cycle (start, cancel, completion after --runtime seconds), writes every request
// it answers to DIR/log and the state of every job ("<id> <state>" lines) to DIR/jobs, and,
// with --event-port, sends the job event code 1234 to that port whenever a job changes.
#include "KWikiStandin.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kuvo-global.h"

static volatile sig_atomic_t Done = 0;

static void OnSignal(int)
{
  Done = 1;
}

static std::string Slurp(const std::string &Path)
{
  std::ifstream In(Path);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

// The names of the plain files in Dir.
static std::vector<std::string> Files(const std::string &Dir)
{
  std::vector<std::string> Out;
  DIR *D = opendir(Dir.c_str());
  if (D == nullptr)
    return Out;
  while (dirent *E = readdir(D)) {
    const std::string Name = E->d_name;
    if (Name.empty() || Name[0] == '.')
      continue;
    Out.push_back(Name);
  }
  closedir(D);
  return Out;
}

// A job id fit for a record name: digits, letters, "." and "-" only.
static bool GoodID(const std::string &ID)
{
  if (ID.empty() || ID.size() > 32)
    return false;
  for (char C : ID)
    if (!isalnum(static_cast<unsigned char>(C)) && C != '.' && C != '-')
      return false;
  return true;
}

// Writes Text to Path through a temporary file, so a reader never sees half of it.
static void Publish(const std::string &Path, const std::string &Text)
{
  const std::string Tmp = Path + ".tmp";
  {
    std::ofstream Out(Tmp, std::ios::trunc);
    Out << Text;
  }
  rename(Tmp.c_str(), Path.c_str());
}

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR [--keyfile=FILE] [--runtime=SECONDS] [--event-port=PORT] [--full-replies]\n",
            argv[0]);
    return 2;
  }
  const std::string Dir = argv[1];
  std::string Key;
  long RunSeconds = 0;
  int EventPort = 0;
  bool FullReplies = false;
  for (int I = 2; I < argc; I++) {
    const std::string A = argv[I];
    if (A.rfind("--keyfile=", 0) == 0) {
      std::ifstream KF(A.substr(10));
      std::getline(KF, Key);
    } else if (A.rfind("--runtime=", 0) == 0) {
      RunSeconds = strtol(A.c_str() + 10, nullptr, 10);
    } else if (A == "--full-replies") {
      FullReplies = true;
    } else if (A.rfind("--event-port=", 0) == 0) {
      EventPort = static_cast<int>(strtol(A.c_str() + 13, nullptr, 10));
    } else {
      fprintf(stderr, "unknown option '%s'\n", A.c_str());
      return 2;
    }
  }
  KSchedReset();
  // The scheduler stamps requests with its iteration clock, which a busy iteration leaves
  // seconds behind: accept the server's own default skew, as a real peer would.
  KSched.ClockSkew = 3600;
  KWikiStandin S(Key);
  if (S.Port() <= 0) {
    fprintf(stderr, "cannot listen\n");
    return 1;
  }
  S.EnableLifeCycle(RunSeconds);
  // Delta queries are answered with what changed since the time they give, as a peer does;
  // --full-replies answers every query with everything.
  S.SetIgnoreDelta(FullReplies);
  std::istringstream NodeLines(Slurp(Dir + "/nodes"));
  for (std::string Line; std::getline(NodeLines, Line);) {
    const size_t Sp = Line.find(' ');
    if (Line.empty() || Line[0] == '#' || Sp == std::string::npos)
      continue;
    S.SetNode(Line.substr(0, Sp), Line.substr(Sp + 1));
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  printf("PORT %d\n", S.Port());
  fflush(stdout);

  size_t Logged = 0;
  std::map<std::string, std::string> Seen; // job -> state last published
  while (!Done) {
    for (const std::string &ID : Files(Dir + "/queue")) {
      const std::string Path = Dir + "/queue/" + ID;
      if (ID.size() > 4 && ID.compare(ID.size() - 4, 4, ".tmp") == 0)
        continue;
      if (GoodID(ID)) {
        std::string Attr = Slurp(Path);
        while (!Attr.empty() && (Attr.back() == '\n' || Attr.back() == ';'))
          Attr.pop_back();
        S.SetJob(ID, "STATE=Idle;" + Attr + ";", static_cast<long>(time(nullptr)));
        Seen.emplace(ID, "");
      }
      unlink(Path.c_str());
    }
    for (const std::string &ID : Files(Dir + "/complete")) {
      S.CompleteJob(ID, 0);
      unlink((Dir + "/complete/" + ID).c_str());
    }
    S.Tick();
    const std::vector<std::string> Log = S.Requests();
    if (Log.size() > Logged) {
      std::ofstream Out(Dir + "/log", std::ios::app);
      for (; Logged < Log.size(); Logged++)
        Out << Log[Logged] << "\n";
    }
    bool Changed = false;
    std::string Jobs;
    for (auto &[ID, Last] : Seen) {
      const std::string Now = S.JobState(ID);
      Changed = Changed || Now != Last;
      Last = Now;
      Jobs += ID + " " + Now + "\n";
    }
    if (Changed) {
      Publish(Dir + "/jobs", Jobs);
      if (EventPort > 0)
        KWikiStandin::SendEvent(EventPort, "1234");
    }
    usleep(100000);
  }
  return 0;
}
