// The stand-in web-services server as a program, for end-to-end tests of the real server.
// Usage: standin-kws-server <dir>
// Reads the user from <dir>/user and the password from <dir>/password (one line each), listens
// on a free loopback port and prints "PORT <n>". It serves <dir>/cluster.json and
// <dir>/workload.json, read again whenever they change, so a test changes the workload by
// rewriting the file (write a new file and rename it over the old one). When
// <dir>/putreply.json exists its text is the answer to every PUT. Every request served is
// written to <dir>/journal, one line each: "<method> <path> <body>" (the body on one line).
// It runs until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "KWSStandin.h"

namespace {

bool KWSServerRead(const std::string &Path, std::string *Out)
{
  std::ifstream In(Path);
  if (!In)
    return false;
  std::ostringstream SS;
  SS << In.rdbuf();
  *Out = SS.str();
  return true;
}

std::string KWSServerLine(const std::string &Path)
{
  std::string Text;
  KWSServerRead(Path, &Text);
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
    Text.pop_back();
  return Text;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    std::cerr << "usage: standin-kws-server <dir>\n";
    return 2;
  }
  const std::string Dir = argv[1];
  try {
    KWSStandin S(KWSServerLine(Dir + "/user"), KWSServerLine(Dir + "/password"));
    std::cout << "PORT " << S.Port() << std::endl;
    std::string Cluster, Workload, PutReply;
    size_t Journaled = 0;
    for (;;) {
      std::string Text;
      if (KWSServerRead(Dir + "/cluster.json", &Text) && Text != Cluster)
        S.SetCluster(Cluster = Text);
      if (KWSServerRead(Dir + "/workload.json", &Text) && Text != Workload)
        S.SetWorkload(Workload = Text);
      if (KWSServerRead(Dir + "/putreply.json", &Text) && Text != PutReply)
        S.SetPutReply(PutReply = Text);
      const std::vector<KWSStandin::Entry> Log = S.Journal();
      if (Log.size() > Journaled) {
        std::ofstream Out(Dir + "/journal", std::ios::app);
        for (size_t I = Journaled; I < Log.size(); I++) {
          std::string Body = Log[I].Body;
          for (char &C : Body)
            if (C == '\n' || C == '\r')
              C = ' ';
          Out << Log[I].Method << ' ' << Log[I].Path << ' ' << Body << '\n';
        }
        Journaled = Log.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception &E) {
    std::cerr << "standin-kws-server: " << E.what() << "\n";
    return 1;
  }
}
