// Stand-ins of the helpers the job-check report calls (include/KUICheckJobPending.h).
//
// KTAGeometryToString stays here until torus placement owns it.
#include "KUICheckJobPending.h"

#include "TopoAwareExplicitGeo.h"

int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out)
{
  Out.clear();
  if (G == nullptr)
    return FAILURE;
  Out = G->ToString();
  return SUCCESS;
}
