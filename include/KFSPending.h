// Fairshare-tree services that the credential code calls before the fairshare tree exists
// (KFSPending.cpp), with the least behaviour their callers need.
#pragma once

#include "kuvo.h"

// TRUE when ReqU manages account A above user U in the fairshare tree Tree (a partition's
// FSC.ShareTree). Without a tree nobody manages through it: FALSE.
kbool_t KFSIsAcctManager(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                         const kgcred_t *A);

// Clears F's usage: the decayed usage FSFactor and every usage window (targets, caps and the
// rest stay). Nothing for a null F. The fairshare subsystem replaces this with its own.
void KFSResetFairshare(kfs_t *F);
