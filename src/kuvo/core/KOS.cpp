// Interface to the operating system: process and thread identities.
#include "KOS.h"

#include <sys/syscall.h>
#include <unistd.h>

// Host names, user and group switches and syslog reporting are still to come.
int KUGetThreadID()
{
  return static_cast<int>(syscall(SYS_gettid));
}
