// Helpers of later subsystems that the job-check report and the job diagnosis call: the
// system-job attributes and the text of an explicit torus geometry. Each
// stand-in (src/kuvo/ui/KUITAGeometry.cpp) writes nothing until its owner lands.
#pragma once

#include <string>

#include "kuvo.h"

struct kxml_t;
class TopoAwareExplicitGeo;

// The system-job lines: KJobShowSystemAttrs (include/KSysJobRecord.h).
#include "KSysJobRecord.h"

// The text of the explicit torus geometry G into Out (emptied first). SUCCESS; FAILURE for a
// null G.
int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out);
