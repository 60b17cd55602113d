// Stand-ins of the helpers the job-check report calls (include/KUICheckJobPending.h).
#include "KUICheckJobPending.h"

#include "TopoAwareExplicitGeo.h"

int KJobShowSystemAttrs(const kjob_t *J, int V, std::string &Buffer)
{
  // The system-job attribute lines come with the system-job records; until then none.
  (void)J, (void)V, (void)Buffer;
  return SUCCESS;
}

int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out)
{
  Out.clear();
  if (G == nullptr)
    return FAILURE;
  Out = G->ToString();
  return SUCCESS;
}
