// Functions of later subsystems that the scheduler record's units call already. Each gives
// the least behaviour its callers need until its own subsystem replaces it.
#pragma once

struct kqos_t;
struct kgcred_t;
struct kjob_t;

// KQOSAdd and KUserAdd: include/KCredPending.h.

// Finds or creates the template job TName. SUCCESS with the record in *TP; FAILURE, *TP null.
int KTJobAdd(const char *TName, kjob_t **TP);
