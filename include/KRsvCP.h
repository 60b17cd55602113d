// Restoring reservations from the checkpoint, and the standing-reservation services the
// restore and the status check reach. Main thread only.
#pragma once

#include <string>

struct krsv_t;
struct ksrsv_t;

// The standing-reservation services as this library calls them.
struct krsvsrsvc_t {
  int (*Find)(const char *Name, ksrsv_t **SRP);                                   // KSRFind
  int (*GetAttributes)(const ksrsv_t *SR, int DIndex, long *StartTime, long *Duration); // KSRGetAttributes
  int (*PeriodRefresh)(ksrsv_t *SR);                                              // KSRPeriodRefresh
};

// Replaces the standing-reservation services (copied; null, or a null member, restores the
// library's own). Start-up and tests.
void KRsvSetSRServices(const krsvsrsvc_t *S);
// The services in force.
const krsvsrsvc_t *KRsvSRServices();

// Applies one checkpoint record "RESERVATION <name> <time> <rsv element>": updates the
// reservation of that name in place, or rebuilds it through KRsvCreate (without nodes) and
// carries the saved state over; an instance of a standing reservation is linked into its
// slot, or destroyed when its standing reservation no longer produces it. SUCCESS when
// applied, or skipped because the record is older than KCP.CPExpirationTime. FAILURE when
// nothing was restored (empty or malformed line, no or bad XML, creation refused, parent
// missing, instance no longer wanted); the reason is logged.
int KRsvLoadCP(const char *Line);

// R's checkpoint payload: its "rsv" element with the default attribute list in the checkpoint
// forms (KRsvToXML, kfmAVP), as one line of text in Out (cleared first). FAILURE, Out empty,
// for a null R or when the element cannot be made or written.
int KRsvToCPString(const krsv_t *R, std::string &Out);
