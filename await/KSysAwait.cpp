// awaiting: stand-ins of parts being built elsewhere, removed when they land.
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KOS.h"
#include "KSpool.h"
#include "kuvo-global.h"

int KCPSubmitJournalOpen(const char *) { return 1; }
int KCPSubmitJournalClose() { return 1; }

// Returns 1 if .counters exists in the home directory. If it is missing, .kuvo.ck must exist, or
// the result is 0; then an empty .counters is created with owner-only access.
int kuvoIDStorage::Initialize(const char *, kbool_t)
{
  std::string Home = KUGetHomeDir();
  std::string C = Home + "/.counters", CK = Home + "/.kuvo.ck";
  struct stat SB;
  if (stat(C.c_str(), &SB) == 0) return 1;
  if (stat(CK.c_str(), &SB) != 0) return 0;
  int fd = open(C.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); if (fd < 0) return 0; close(fd); return 1;
}
