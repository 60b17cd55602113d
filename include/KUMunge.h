// Checks on MUNGE texts: the shape of a credential made by `munge`, the clock-skew diagnosis
// of a failed decode and the user and group of a decoded report made by `unmunge`.
//
// The checks edit the caller's text in place (they write terminators into it). They keep no
// state except the skew counter, and may run on any thread. Credentials are never logged.
#pragma once

#include "kuvo-base.h"

// SUCCESS when MungeOutput starts with "MUNGE:" and its first line ends in ":" (the text is
// cut after that line). FAILURE otherwise, with "Invalid Munge Output - Prefix Error" or
// "Invalid Munge Output - Suffix Error" in EMsg (may be null).
int KUCheckMungeOutput(char *MungeOutput, char *EMsg);

// TRUE when UnMungeCreds reports a rewound credential (or else an expired one) and this
// occurrence is reported: the first ten occurrences and every fifth after that are (log
// alert and standard error). FALSE otherwise or for null.
kbool_t KUCheckUnMungeSkew(char *UnMungeCreds);

// SUCCESS when the report's "UID:" user is in the scheduler's user table with the same
// numeric id, and its "GID:" group is the user's primary group by the operating system, by
// name and by id. FAILURE otherwise (the reason is traced).
int KUCheckUnMungeCreds(char *UnMungeCreds);

// Sets the skew counter back to 0. For tests.
void KUMungeReset();
