// The text of job attributes: the one renderer every writer of job values uses (XML,
// checkpoint, queries, diagnostics, feedback), and the job flags as names. Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

// Who a rendering is for. The job's environment (kjaEnv, kjaEnvOverride) and its submitted
// script (kjaSubmitString) are written only for the server itself (no viewer), an
// administrator, or the job's owner: for anyone else they are left empty.
struct kjobviewer_t {
  const char *User = nullptr; // authenticated requestor; null = nobody
  kbool_t IsAdmin = FALSE;    // the requestor may see every job's values
};

// Empties Out, then writes attribute AIndex of J as text; nothing when it has no value.
// FAILURE for a null J, for attributes without a text form, and where a value cannot be
// rendered (kjaMessages, kjaTrigNamespace, kjaVariables); SUCCESS otherwise. Viewer (may be
// null: the server itself) limits what a client sees, see kjobviewer_t. J is not changed.
int KJobAToString(const kjob_t *J, KJobAttrEnum AIndex, std::string &Out,
                  const kjobviewer_t *Viewer = nullptr);

// The text KJobAToString writes for AIndex when it is a credential, name or plain string
// attribute (kjaUser, kjaJobName, kjaStdIn, ...), without copying it: null or empty when the
// job has none, null for every other id. Borrowed from J: valid until the field
// changes.
const char *KJobAStringText(const kjob_t *J, KJobAttrEnum AIndex);

// Whether attribute AIndex has a text form: false for the ids KJobAToString fails on for
// every job (their writers render them themselves).
bool KJobAHasText(KJobAttrEnum AIndex);

// The names of the flags set in SFlags (null: J's Flags) joined by ","; after ADVRES, for a
// job with a required reservation, ":" then "!" (internal flag kjifNotAdvres) and the
// reservation. Out is emptied first. SUCCESS.
int KJobFlagsToString(const kjob_t *J, const kbitmap_t *SFlags, std::string &Out);

// Packs Text into Out: unchanged when it begins with "\START"; otherwise "\START" and the
// text with white space, non-printable characters and \ ; < > " # written as a backslash
// and two lower-case hex digits.
void KJobPackString(const char *Text, std::string &Out);
