// Entry points of later subsystems that the checkpoint calls already: the renderers and
// loaders of each saved object family, the trigger table and the SQL store's checkpoint
// rows. Each gives the least behaviour the checkpoint needs until its own subsystem
// replaces it (KCPCJob.cpp). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// -- resource managers

// The checkpoint record (KRMDirStoreCP, KRMDirLoadCP) and the internal queue
// (KRMDirInitializeLocalQueue): include/KRMDir.h.
#include "KRMDir.h"

// -- jobs

// The job checkpoint functions: include/KCPJobDir.h.
// SUCCESS with the completed job named Name in *JP; FAILURE, *JP null, when there is none.
int KCJobFind(const char *Name, kjob_t **JP);

// -- reservations: restored through KRsvDirLoadCP (include/KRsvDir.h).

// -- credentials: their records are written and applied through the credential directory
// (include/KCredDir.h).

// -- triggers

// The trigger table and its functions: include/KTList.h, include/KTrigDir.h.
#include "KTrigDir.h"

// -- virtual machines and containers, template jobs, transactions

// Virtual machines are restored through the VM library: KVMDirLoadCP (include/KVMDir.h).
// Template jobs are restored through include/KTJobDir.h.
// Reservation transactions are restored by KTransLoadCP (include/KTrans.h).

// Statistics and the system record: KStatDirSysToString and KStatDirFromString
// (include/KStatDir.h).

// -- partitions

// KParFromXML: include/KParAttr.h.

// -- SQL store checkpoint rows: include/KDBCP.h
#include "KDBCP.h"

// -- virtual machines: KVMDirToXML (include/KVMDir.h).
#include "KVMDir.h"
