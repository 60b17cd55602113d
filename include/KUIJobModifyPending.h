// Services the job modification, query and start-estimate handlers call that other
// subsystems still have to provide (src/kuvo/ui/KUIJobModifyPending.cpp). Each gives the
// least behaviour its callers need until its owner lands. Main thread only.
#pragma once

#include "KUIJobXML.h" // __KUIJobToXML
#include "kuvo.h"

// The template-extension element of a job: KUIJTXToXML (include/KUIShow.h).
#include "KUIShow.h"

// The fairshare-tree QoS check of a job: KQOSValidateFairshare (include/KQOSAccess.h).
#include "KQOSAccess.h"

// Peer-scheduler job changes and start-time queries: KMJobModify, KMJobQuery (include/KMI.h).
#include "KMI.h"

