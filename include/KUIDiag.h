// The diagnostics command (kdiag): the handler that routes a request to the diagnosis of its
// object type, the credential diagnoses and the object-table summary. Main thread.
#pragma once

#include <string>

#include "kuvo-base.h"

struct ksocket_t;
struct kpar_t;
struct kxml_t;

// The kdiag handler (handler slot kccDiagnose). The requestor is Auth, the authenticated
// name. SUCCESS once routed (the routine's text or elements are the reply); FAILURE for a
// refused requestor, an unknown partition or object type, with the reply text on S.
int KUIDiagnose(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Replies longer than this many characters are sent compressed.
#define KUI_COMPRESS_THRESHOLD 32768

// Compresses the plain reply text of S in place when user-interface compression is not
// disabled and the text is longer than KUI_COMPRESS_THRESHOLD characters; scrambled with the
// shared compression key when encryption is enabled. The compressed form is built apart and
// replaces the text only when it is shorter, so a text that compresses badly goes out plain.
// TRUE when the reply was compressed.
kbool_t KUICompressReply(ksocket_t *S);

// The text diagnosis of users, groups or accounts (OType) appended to Buffer; OName (may be
// empty) limits it to one name. ReqE (may be null) gives Where constraints, which are only
// looked up, and the "partition" attribute. FAILURE for another type or a failed constraint
// (the "evaluating" line then stays the whole text).
int KUICredDiagnose(const char *Auth, kxml_t *ReqE, std::string &Buffer, KXMLOTypeEnum OType,
                    const char *OName, bool Verbose);

// One element per user, group or account (or the one named OSpec) added to DE. FAILURE for
// an empty Auth, a null DE or another type.
int KUIGCredToXML(const char *Auth, KXMLOTypeEnum OType, const char *OSpec, kxml_t *DE,
                  kpar_t *Par);

// The object-table summary appended to Buffer (with kcmXML in FlagBM an empty "Data"
// element); the total is a 64-bit sum. SUCCESS.
int KUILimitDiagnose(const char *Auth, std::string &Buffer, const kbitmap_t *FlagBM);
