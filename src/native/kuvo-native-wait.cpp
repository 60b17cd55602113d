// kuvo-native-wait: the native manager's compiled waiter, started by job.start (never by hand):
//   kuvo-native-wait <ready fd> <job dir> <job id> <node list> <user> <uid> <gid> <home>
//                    <user shell> <working dir> <input> <output> <error> <shell> <script> [...]
// (the fourteen words after the descriptor once per job), the words job.wait takes; and
//   kuvo-native-wait --submit <tools dir>
// the batch job.submit --batch would make, from the same standard input, and
//   kuvo-native-wait --start <tools dir> <job id> <host list> <user> ...
// the starts job.start would make of the same words (include/KNatBatch.h), and
//   kuvo-native-wait --workload|--cluster <tools dir> [--serve]
// the report workload.query or cluster.query would print, once or for each request
// (include/KNatReport.h).
#include "KNatBatch.h"
#include "KNatReport.h"
#include "KNatWaiter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int Argc, char **Argv)
{
  // job.submit --batch hands its run over: the tools directory, the jobs on standard input.
  if (Argc == 3 && strcmp(Argv[1], "--submit") == 0) {
    std::string Input;
    char Buf[65536];
    for (;;) {
      ssize_t N = read(0, Buf, sizeof(Buf));
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        break;
      Input.append(Buf, static_cast<size_t>(N));
    }
    return KNatSubmitBatch(Argv[2], Input, 1, 2);
  }
  // job.start with several jobs hands its run over: the tools directory, then its words.
  if (Argc >= 3 && strcmp(Argv[1], "--start") == 0)
    return KNatStartBatch(Argv[2], Argc - 3, Argv + 3, 1, 2);
  // workload.query and cluster.query hand their runs over: the tools directory, and "--serve"
  // when the server keeps them.
  bool Workload = Argc >= 3 && strcmp(Argv[1], "--workload") == 0;
  bool Cluster = Argc >= 3 && strcmp(Argv[1], "--cluster") == 0;
  if ((Workload || Cluster) && Argc == 4 && strcmp(Argv[3], "--serve") == 0)
    return KNatReportServe(Argv[2], Cluster);
  if ((Workload || Cluster) && Argc == 3) {
    std::string Out, Err;
    int Status = Cluster ? KNatClusterReport(Argv[2], &Out, &Err) : KNatWorkloadReport(Argv[2], &Out, &Err);
    KNatWaitWriteAll(1, Out);
    KNatWaitWriteAll(2, Err);
    return Status;
  }
  if (Argc < 3 || (Argc - 2) % KNAT_WAITER_WORDS != 0) {
    fprintf(stderr, "ERROR: usage: kuvo-native-wait <ready fd> <job dir> <job id> <node list> <user> <uid> <gid> "
                    "<home> <user shell> <working dir> <input> <output> <error> <shell> <script> [...]\n");
    return 1;
  }
  const char *FD = Argv[1];
  char *End = nullptr;
  long Ready = strtol(FD, &End, 10);
  if (FD[0] < '0' || FD[0] > '9' || *End != '\0' || Ready <= 2 || Ready > 1 << 20) {
    fprintf(stderr, "ERROR: bad descriptor\n");
    return 1;
  }
  if (fcntl(static_cast<int>(Ready), F_GETFD) < 0) {
    fprintf(stderr, "ERROR: cannot open the ready descriptor: %s\n", strerror(errno));
    return 1;
  }
  return KNatWaitRun(static_cast<int>(Ready), Argc - 2, Argv + 2);
}
