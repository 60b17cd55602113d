// Stand-ins of diagnoses kdiag routes to (include/KUIDiagPending.h).
#include "KUIDiagPending.h"

// The trigger dependency display is still to come.
int KTrigDisplayDependencies(const char *, std::string &Buffer)
{
  Buffer += "ERROR:    trigger dependency display is not available on this server\n";
  return FAILURE;
}
