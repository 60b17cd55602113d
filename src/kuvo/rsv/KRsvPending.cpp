// Stand-ins of later parts of the reservation subsystem (include/KRsvPending.h).
//
// Nothing is defined here any more: the header only forwards to the owners' headers, and the
// unit goes once its includers include those headers directly.
#include "KRsvPending.h"

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Weak: each definition gives way to the real one when its unit is linked.
#define KRSVPENDING __attribute__((weak))

// The text form of triggers is still to come: a list shows as empty.
