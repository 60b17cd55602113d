// Functions of the drivers and the internal queue that the resource-manager layer calls
// already (src/kuvo/rm/KRMPending.cpp). Each has its final name and signature and the least
// behaviour the layer needs until its driver replaces it.
#pragma once

#include "kuvo.h"

struct krmfunc_t;

// -- driver loaders: each fills only its own entry of KRMFunc

int KS3LoadModule(krmfunc_t *F);   // the internal queue
int KWikiLoadModule(krmfunc_t *F); // Wiki servers
int KWSLoadModule(krmfunc_t *F);   // web-services endpoints
int KNatLoadModule(krmfunc_t *F);  // native scripts
int KMLoadModule(krmfunc_t *F);    // peer schedulers
int KRMIModuleLoad();              // the PBS family, when its client library loads

// -- the internal queue

// Creates the local job table of the internal queue R; EMsg (may be null) gets the reason of
// a failure.
int KS3InitializeLocalQueue(krm_t *R, char *EMsg);
