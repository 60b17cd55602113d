// User credentials: the scheduler's table of users (kgcred_t records) by name.
#pragma once

#include "kuvo.h"

// SUCCESS with the user record of Name in *U (borrowed: valid until the user is removed)
// when the scheduler knows that user; FAILURE, *U null (when U is given), otherwise.
int KUserFind(const char *Name, kgcred_t **U);

// Records the user Name with the numeric id OID (replacing the id of a known user); the
// record stands in for the one the credential code creates. SUCCESS; FAILURE for a null or
// empty name or one of 64 characters or more.
int KUserTableSet(const char *Name, long OID);
