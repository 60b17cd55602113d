// User credentials: the scheduler's table of users (kgcred_t records) by name.
#pragma once

#include "kuvo.h"

// SUCCESS with the user record of Name in *U (borrowed: valid until the user is removed)
// when the scheduler knows that user; FAILURE, *U null (when U is given), otherwise.
int KUserFind(const char *Name, kgcred_t **U);

// Finds the user Name or creates its record (OID 0). SUCCESS with the record in *U (may be
// null); FAILURE for a null or empty name, a name of 64 characters or more, or no memory.
int KUserAdd(const char *Name, kgcred_t **U);
