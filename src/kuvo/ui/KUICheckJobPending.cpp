// Stand-ins of the helpers the job-check report calls (include/KUICheckJobPending.h).
#include "KUICheckJobPending.h"

int KJobShowSystemAttrs(const kjob_t *J, int V, std::string &Buffer)
{
  // The system-job attribute lines come with the system-job records; until then none.
  (void)J, (void)V, (void)Buffer;
  return SUCCESS;
}

int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out)
{
  // The explicit geometry text comes with the torus allocator; until then it is empty.
  Out.clear();
  return (G != nullptr) ? SUCCESS : FAILURE;
}
