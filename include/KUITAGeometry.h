// The text of an explicit torus geometry, as the job-check report and the job diagnosis
// show it. Main thread only.
#pragma once

#include <string>

class TopoAwareExplicitGeo;

// The text of the explicit torus geometry G into Out (emptied first). SUCCESS; FAILURE for a
// null G.
int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out);
