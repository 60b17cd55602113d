// The kshow and kbal handlers and the small reply helpers other handlers share: the
// enumerated-values reply, the start-estimate service entry, removal from the client job
// queue, the job-record name order and the template-extension XML of a job.
#pragma once

#include <string>

struct kbitmap_t;
struct kjob_t;
struct ksocket_t;
struct kxml_t;

// Handler of kshow (form of KUIRequestFunc): one object kind per request, routed to its
// display. Main thread.
int KUIShow(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// The reservation display of kshow: profiles ("profile" in FlagString), the allocated nodes of
// reservation Name ("resources" in ArgString), else the diagnosis text of all reservations.
// FAILURE for a null argument or an unknown Name ("cannot locate reservation" added).
int __KUIShowRsv(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth, kbitmap_t *Flags,
                 const char *FlagString, const char *OptString, const char *ArgString,
                 kxml_t *ReqE, const char *Name);

// Handler of kbal: the name of the least-loaded usable node, among the request's host list
// when one is given. SUCCESS also when no node qualifies (no text). Main thread.
int KUIBal(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// The "cp" reply of kshow: attribute object="cp" on *DE and an "EValues" child listing every
// node feature and job attribute name. TypeList is only traced.
int KUIMiscShow(ksocket_t *S, kxml_t *ReqE, kxml_t **DE, const char *TypeList);

// Service entry of the start-estimate keyword command: kept for old clients, answers nothing.
int KUIShowEstStartTime(char *RBuffer, char *SBuffer, kbitmap_t *AFlags, char *Auth,
                        long *SBufSize);

// qsort comparator over pointers to ktransjob_t pointers: by the number after the last "."
// when both names hold one, by the leading number when both begin with a digit (64-bit
// values), else by bytes. Returns -1, 0 or 1.
int __KTransJobNameCompLToH(const void *A, const void *B);

// Appends a "tx" element describing J's template extensions to JE. FAILURE when J, its
// extensions or JE are missing.
int KUIJTXToXML(kjob_t *J, kxml_t *JE);
