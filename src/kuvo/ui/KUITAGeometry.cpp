// The text of an explicit torus geometry (include/KUITAGeometry.h).
#include "KUITAGeometry.h"

#include "TopoAwareExplicitGeo.h"
#include "kuvo-base.h"

int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out)
{
  Out.clear();
  if (G == nullptr)
    return FAILURE;
  Out = G->ToString();
  return SUCCESS;
}
