// Fallback credentials: a job the accounting manager refuses for lack of funds may run under
// the manager's fallback account and QoS (AMCFG FALLBACKACCOUNT, FALLBACKQOS). Main thread
// only.
#pragma once

struct kjob_t;

// Switches J to the accounting manager's fallback account (telling J's resource manager; the
// QoS becomes the account's default when the requested one is not open to it) and to its
// fallback QoS, each only when configured, existing and not already J's. *Applied (may be
// null) is TRUE when either switched; EMsg (may be null, KMAX_LINE bytes, emptied first)
// names the account switch, else the QoS switch. FAILURE, J untouched, only for an invalid J
// (null, or a name not beginning with a printable character).
int KJobApplyFallback(kjob_t *J, char *EMsg, unsigned char *Applied);
