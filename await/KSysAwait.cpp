// awaiting: stand-ins of parts being built elsewhere, removed when they land.
#include <cstdlib>
#include <cstring>
#include <json/json.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <signal.h>
#include <atomic>
#include <cstdio>
#include "KCP.h"
#include "KCPLoad.h"
#include "KSU.h"
#include "KSpool.h"
#include "KSysAction.h"
#include "KSysArgs.h"
#include "KSysDaemon.h"
#include "KSysHA.h"
#include "KSysSignal.h"
#include "kuvo-global.h"

int KSUCreate(ksocket_t **SP) { *SP = new ksocket_t(); return 1; }
int KSUInitialize(ksocket_t *S, const char *, int P, long, long) { S->RemotePort = P; return 1; }
int KSUListen(ksocket_t *S, char *EMsg)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1; setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in A{}; A.sin_family = AF_INET; A.sin_port = htons(S->RemotePort); A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (sockaddr *)&A, sizeof(A)) != 0 || listen(fd, 64) != 0) { if (EMsg) snprintf(EMsg, 1024, "%s", strerror(errno)); close(fd); return 0; }
  S->sd = fd; return 1;
}
int KSUDisconnect(ksocket_t *S) { if (S->sd >= 0) close(S->sd); S->sd = -1; return 1; }
int KSUFree(ksocket_t *S) { return KSUDisconnect(S); }
KSysArgsResultEnum KSysProcessArgs(int ArgC, char **ArgV, kbool_t PreLoad)
{
  for (int i = 1; i < ArgC && ArgV[i]; i++) {
    if (!PreLoad && !strcmp(ArgV[i], "-p") && i + 1 < ArgC) KSched.ServerPort = atoi(ArgV[++i]);
    else if (!PreLoad && !strcmp(ArgV[i], "-S") && i + 1 < ArgC) KSched.StopIteration = atoi(ArgV[++i]);
    else if (PreLoad && !strcmp(ArgV[i], "-d")) KSched.DebugMode = TRUE;
    else if (PreLoad && !strcmp(ArgV[i], "-e")) KSched.StrictConfigCheck = TRUE;
  }
  return ksarContinue;
}
int KSysDaemonize(int *E) { if (E) *E = 0; return 1; }
int KSysReportStartStatus(int, const char *) { return 1; }
int KSysSpawnUIProcess() { return 1; }
int KSysKillUIProcess() { return 1; }
kbool_t KSysIsHALockFileValid() { return TRUE; }
int KSysAcquireHALock() { return 1; }
int KSysRegEvent(const char *, int, int) { return 1; }
static std::atomic<int> __Sig{0};
static void __H(int S) { __Sig = S; }
int KSysSetSignal(int S, ksyssighandler_t H) { signal(S, H); return 1; }
int KSysHandleSignals() { signal(SIGTERM, __H); signal(SIGINT, SIG_IGN); signal(SIGHUP, SIG_IGN); signal(SIGPIPE, SIG_IGN); return 1; }
void KSysInitiateShutdown(int S) { __Sig = S; }
int KSysRequestShutdown(int S) { KSched.Shutdown = TRUE; KSched.ShutdownSigno = S; return 1; }
kbool_t KSysCheckSignals() { int S = __Sig.exchange(0); if (S) KSysRequestShutdown(S); return KSched.Shutdown; }
static ksysteardownfn_t __Steps[ksdsLAST];
int KSysSetTeardownStep(KSysTeardownStepEnum St, ksysteardownfn_t F) { __Steps[St] = F; return 1; }
int KSysShutdown(int Signo, int ECode) { for (auto F : __Steps) if (F) F(Signo); return Signo ? 1 : ECode; }
int KCPCreate(const char *) { return 1; }
int KCPLoad(const char *, KCKPtModeEnum) { return 0; }
kbool_t KCPIsCorrupt() { return FALSE; }
int KCPSubmitJournalOpen(const char *) { return 1; }
int KCPSubmitJournalClose() { return 1; }
#include <sys/stat.h>
#include <fcntl.h>
#include "KOS.h"
int kuvoIDStorage::Initialize(const char *, kbool_t)
{
  std::string Home = KUGetHomeDir();
  std::string C = Home + "/.counters", CK = Home + "/.kuvo.ck";
  struct stat SB;
  if (stat(C.c_str(), &SB) == 0) return 1;
  if (stat(CK.c_str(), &SB) != 0) return 0;
  int fd = open(C.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); if (fd < 0) return 0; close(fd); return 1;
}
