// Which usage-and-limit record counts a job (or reservation) against one credential as seen
// from another: a credential's own record, or the record another credential keeps for it
// (a group's record for each of its users, a QoS's record for each account, ...). Reads
// credential records only. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpu_t;

// Stores in *PP the record that counts J against its credential of type PType (kxoUser,
// kxoGroup, kxoClass, kxoQOS, kxoAcct) as seen from type SType. N.B. *PP is not cleared: a
// step that finds no record leaves it as the caller set it. A record is looked up in a
// per-credential table under the credential's name, else under the name of the default
// credential of that type. *PP is borrowed from the credential records. Always SUCCESS
// (nothing happens for a null J or PP).
int KJobGetLimitStructures(const kjob_t *J, KXMLOTypeEnum PType, KXMLOTypeEnum SType,
                           kpu_t **PP);

// For O, a job (OType kxoJob) or reservation (kxoRsv): clears *Usage, *Default and
// *Override (may be null), then fills them: the usage record of credential type CType as
// seen from SType, the record of the default credential of that type, and the override
// record of the object's QoS. Reservations use the credentials' reservation records.
// FAILURE when Usage or Default is null; otherwise SUCCESS. Outputs are borrowed.
int KOGetCredUsage(void *O, KXMLOTypeEnum OType, KXMLOTypeEnum SType, KXMLOTypeEnum CType,
                   kpu_t **Usage, kpu_t **Default, kpu_t **Override);
