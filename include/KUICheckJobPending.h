// Helpers of later subsystems that the job-check report and the job diagnosis call: the
// system-job attributes, the trigger table and the text of an explicit torus geometry. Each
// stand-in (src/kuvo/ui/KUICheckJobPending.cpp) writes nothing until its owner lands.
#pragma once

#include <string>

#include "kuvo.h"

struct kxml_t;
class TopoAwareExplicitGeo;

// The system-job lines: KJobShowSystemAttrs (include/KSysJobRecord.h).
#include "KSysJobRecord.h"

// Appends the diagnostic table of the triggers in TList (ktrig_t pointers) to Buf in Format.
// U, ReqE and RE may be null. SUCCESS.
int KTrigDiagnose(const char *U, kxml_t *ReqE, kxml_t *RE, std::string *Buf,
                  KFormatModeEnum Format, kbitmap_t *Flags, karray_t *TList,
                  KObjectSetModeEnum Mode);

// The text of the explicit torus geometry G into Out (emptied first). SUCCESS; FAILURE for a
// null G.
int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out);
