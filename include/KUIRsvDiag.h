// Reservation diagnoses and listings: the text and XML diagnosis over the live table, the XML
// diagnosis of kdiag, the reservation profiles, the thread-safe diagnosis from the object
// cache, the kshowres handler with its listing, and the export form a peer reads.
#pragma once

#include <string>

#include "kuvo.h"

struct kpar_t;
struct kxml_t;

// The reservation diagnosis into Out (appended): text (Format other than kfmXML) with the
// state header, each reservation's state and consistency notes and the processor summary, or
// XML ("Data" with one "rsv" per reservation, or the single "rsv" of R). AuthBM is the
// requestor's role bitmap: without kcalOwner or kcalAdmin1..3 only reservations the
// authorisation service grants are shown. P (may be null) limits to a partition; DiagOpt a
// name or label ("[NONE]" for all); Type a reservation type (krtNONE for all). Main thread.
int KUIRsvDiagnose(kbitmap_t *AuthBM, const char *Auth, krsv_t *R, std::string &Out,
                   const kpar_t *P, const char *DiagOpt, KFormatModeEnum Format,
                   kbitmap_t *Flags, KRsvTypeEnum Type);

// kdiag's XML reservation diagnosis on S ("op" names one reservation). Main thread.
int KUIRsvDiagnoseXML(ksocket_t *S, const char *Auth);

// One element per reservation profile the requestor U (may be null) may query, added to
// *DataE; Name a profile name, or null, empty or "all" for all. TypeList is only traced.
int __KUIRsvProfShow(ksocket_t *S, kgcred_t *U, const char *Name, kxml_t **DataE,
                     const char *TypeList);

// The thread-safe reservation diagnosis (handler slot kccRsvDiagnoseThreadSafe): reads only
// the object cache under its reservation read lock, records ordered by end time; "op" lists
// one or more names. Client-pool thread; adds no user.
int KUIRsvDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// The kshowres handler (handler slot kccRsvShow). Main thread.
int KUIShowRes(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Adds the job and user reservations the requestor Auth may see to DE (XML); Name (null,
// empty or "[NONE]" for all) filters by name, or with kcmOverlap in Flags by overlap. P (may
// be null) limits to a partition. FAILURE for a null DE or EMsg (KMAX_LINE bytes) or an
// unknown name. Main thread.
int KUIRsvList(const char *Auth, const char *Name, kpar_t *P, kbitmap_t *Flags, kxml_t *DE,
               char *EMsg);

// Adds the export form of R (or, null, of every reservation) to DataE. PeerRM (may be null)
// is the asking peer's manager: without krmfLocalRsvExport it sees only reservations that
// carry its own name as SystemID. SUCCESS.
int KUIExportRsvQuery(krsv_t *R, krm_t *PeerRM, const char *Auth, kxml_t *DataE);

// Sort comparison of two pointers to cached reservation records: end time, low to high.
int __KTransRsvEndTimeLToH(const void *A, const void *B);
