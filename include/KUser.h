// User credentials: the scheduler's table of users (kgcred_t records) by name.
#pragma once

#include "kuvo.h"

// SUCCESS with the user record of Name in *U (borrowed: valid until the user is removed)
// when the scheduler knows that user; FAILURE, *U null (when U is given), otherwise. Any
// thread; the record's fields change on the main thread, so other threads read the id with
// KUserFindOID.
int KUserFind(const char *Name, kgcred_t **U);

// The numeric id of the user Name into *OID, read under the table's lock: the way threads
// other than the main thread read it. FAILURE for an unknown user or null arguments.
// Any thread.
int KUserFindOID(const char *Name, long *OID);

// Records the user Name with the numeric id OID (replacing the id of a known user); the
// record stands in for the one the credential code creates. SUCCESS; FAILURE for a null or
// empty name or one of 64 characters or more.
int KUserTableSet(const char *Name, long OID);
