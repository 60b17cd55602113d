// The kstat handlers: credential, template, node, partition, scheduler and fairshare-tree
// statistics, the statistics matrix, and the thread-safe credential form.
#pragma once

#include "kuvo-base.h"

struct ksocket_t;
struct kxml_t;

// The longest time frame a profile report may span, in seconds (365 days).
constexpr long KUISTAT_MAX_TIMEFRAME = 31536000;
// Bit of the credential-report flags asking for eligible-job counts only.
constexpr int KUISTAT_ELIGIBLE = 4;

// Handler of kstat (form of KUIRequestFunc). Main thread.
int KUIShowStats(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);
// Thread-safe handler of the credential reports of kstat: registers no user and reads the
// statistics records under KStatRecordLock held shared. Client-pool thread.
int KUIShowStatsThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Appends the current statistics of the credentials of OType (all, or the one named OName;
// null, "" or "[NONE]": all) that Auth may see to E, after the scheduler's statistics.
// FlagBM bit KUISTAT_ELIGIBLE: eligible-job counts only. STime and ETime are not used.
// Refusals go to EMsg (1,024 bytes, cleared first). Auth must be a known user. FAILURE for
// missing arguments, an unknown named object or a refusal of it.
int KUIShowCStats(kbitmap_t *AuthBM, const char *OName, KXMLOTypeEnum OType,
                  const kbitmap_t *FlagBM, const char *Auth, kxml_t *E, long STime, long ETime,
                  char *EMsg);

// The matrix report of the statistics type named by the first word of Name (KStatType, any
// case) into Buffer (BufSize bytes); Flags kcmXML selects XML. Only requestors with full
// statistics access. FAILURE with the refusal text in Buffer.
int KUIStatShowMatrix(const char *Name, char *Buffer, kbitmap_t *Flags, const char *Auth,
                      int BufSize);
