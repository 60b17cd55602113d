// Functions of later subsystems (jobs, reservations, resource managers, triggers, virtual
// machines and containers, statistics and fairshare, the event recorder, the object export)
// that the object services call already (KObjectRsvDir.cpp). Each gives the least
// behaviour its callers need until its own subsystem replaces it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kuvo.h"

namespace Json {
class Value;
}

// -- jobs

// Jobs are found through the job library: KJobDirFind (include/KJobDir.h).
// Job attributes are set through the job library: KJobDirSetAttr (include/KJobDir.h).
// A job is read from its XML element through the job library: KJobDirFromXML
// (include/KJobDir.h).
// The job's Wiki and trace records come from the job library: KJobDirToWikiString and
// KJobDirToTString (include/KJobDir.h).
// The job, reservation and trigger documents: KDocDir (include/KDocDir.h).

// -- nodes

// The node document: KDocDirNodeToBSON (include/KDocDir.h).

// -- reservations

// Reservations are found through the reservation library: KRsvDirFind (include/KRsvDir.h).
// Reservation attributes are set by the reservation library above this one, which registers
// its setter here (KRsvRegister). Unregistered, every attribute is refused (FAILURE).
extern int (*KObjectRsvSetAttrFn)(krsv_t *R, KRsvAttrEnum Attr, void **Value,
                                  KDataFormatEnum Format, KObjectSetModeEnum Mode);
int KObjectRsvSetAttr(krsv_t *R, KRsvAttrEnum Attr, void **Value, KDataFormatEnum Format,
                      KObjectSetModeEnum Mode);

// -- resource managers: KRMFind (include/KRM.h), KRMDirAdd (include/KRMDir.h)
#include "KRM.h"
#include "KRMDir.h"

// -- triggers

// The trigger table and its functions: include/KTList.h, include/KTrigDir.h.
#include "KTrigDir.h"

// -- virtual machines and containers

// Virtual machines are found through the VM library: KVMDirFind (include/KVMDir.h).
#include "KVMDir.h"
// Virtual containers are found through the container library: include/KVCDir.h.
#include "KVCDir.h"

// -- limits, statistics and fairshare records in XML (AList: attribute indexes ended by 0;
// null means the record's default list)

// Limits and statistics: KStatDirLimitFromXML, KStatDirLimitToXML, KStatDirFromXML and
// KStatDirToXML (include/KStatDir.h). Fairshare records: KFSDirFromXML and KFSDirToXML
// (include/KFSDir.h).

// System attributes: KSysAttr (kuvo-const.h), KStatDirSysSetAttr (include/KStatDir.h).

// -- event records and documents: JSON text by KJsonToString (include/KDocValue.h).
