// Resource-limit policies (parameter RESOURCELIMITPOLICY): for each resource, under which
// policy a use beyond the request counts as a violation, which actions follow and after how
// long, each with a soft and a hard variant; and the text forms of the stored pairs.
#pragma once

struct kpar_t;
struct kbitmap_t;

// Applies each entry of the null-terminated array SArray to the partition P. An entry is
//   RESOURCE[:POLICIES[:ACTIONS[:TIMES]]]
// with RESOURCE a KResLimitType name; POLICIES "P" (hard; soft becomes none) or "S,H";
// ACTIONS a "+"-joined list of KPolicyAction names (hard; soft becomes empty) or two lists
// "SA,HA"; TIMES a duration "T" (hard; soft 0) or "ST,HT", ending at white space. Names in
// any case. A known resource first gets policy ALWAYS and action REQUEUE in both variants;
// the fields given then replace them. A NEVER policy is stored as none. Bad entries, names
// and missing fields are logged and skip the rest of their entry. Entries are cut in place.
// SUCCESS; FAILURE for a null P.
int KUParseResourceLimitPolicy(kpar_t *P, char **SArray);

// "soft,hard" with "[NONE]" for a null or empty SLimit, into Buf (BufSize bytes) or, when
// Buf is null, a per-thread KMAX_LINE buffer that the next call on the thread overwrites.
char *KSLimitToString(const char *SLimit, const char *HLimit, char *Buf, int BufSize);

// The two action sets as "soft,hard", names of Names joined by "+"; an empty soft set is
// "[NONE]", an empty hard set nothing. Buffers as for KSLimitToString. N.B. the result is
// cut to KMAX_LINE bytes.
char *KSLimitBMToString(const char **Names, const kbitmap_t *SBM, const kbitmap_t *HBM,
                        char *Buf, int BufSize);
