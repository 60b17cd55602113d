// The accounting stand-in as a program, for end-to-end tests: listens on 127.0.0.1 (a free
// port, announced as "PORT <n>" on standard output), journals to DIR/journal, and runs until
// SIGTERM or SIGINT.
//   standin-am-server KEYFILE DIR [user:account:default ...] [fund=id:account:amount ...]
#include "KAMStandin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kuvo-global.h"

static volatile sig_atomic_t Done = 0;

static void OnSignal(int)
{
  Done = 1;
}

int main(int argc, char **argv)
{
  if (argc < 3) {
    fprintf(stderr, "usage: %s KEYFILE DIR [user:account:default] [fund=id:account:amount]\n",
            argv[0]);
    return 2;
  }
  std::ifstream KF(argv[1]);
  std::string Key;
  std::getline(KF, Key);
  KSchedReset();
  KSched.ClockSkew = 3600;
  try {
    KAMStandin S(Key, argv[2]);
    for (int I = 3; I < argc; I++) {
      std::string A = argv[I];
      std::stringstream SS(A.rfind("fund=", 0) == 0 ? A.substr(5) : A);
      std::string X, Y, Z;
      std::getline(SS, X, ':');
      std::getline(SS, Y, ':');
      std::getline(SS, Z, ':');
      if (A.rfind("fund=", 0) == 0) {
        S.AddFund(atoi(X.c_str()), {{"Account", Y}}, atof(Z.c_str()), 0.0);
        S.SetBalance(Y, atof(Z.c_str()));
      } else {
        S.AddMember(X, Y, Z);
      }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    printf("PORT %d\n", S.Port());
    fflush(stdout);
    while (!Done)
      pause();
    S.Stop();
  } catch (const std::exception &E) {
    fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
