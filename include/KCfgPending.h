// Entry points of subsystems that are not built yet, with the least behaviour their callers
// in the configuration layer need: the attribute setters of resource managers and the
// accounting manager. (The peer-service table is include/KPeer.h.)
#pragma once

#include "KPeer.h"
#include "kuvo.h"

struct kam_t;
struct kpsi_t;
struct krm_t;

// Sets attribute AIndex of resource manager R from Value (Format, Mode).
int KRMSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);

// Sets attribute AIndex of the accounting manager A from Value (Format, Mode).
int KAMSetAttr(kam_t *A, KAMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
