// The setter of the generic credential vocabulary (KCredAttr) for users, groups, accounts,
// classes, QoS records and partitions, and the trigger attachment of a credential. Main
// thread only.
#pragma once

#include "kuvo-core.h"
#include "kuvo-xml.h"
#include "kuvo-acl.h"

// Sets attribute Attr of O (type OType) from Value in Format with Mode. P selects the
// partition slot of limits and job templates (0 without it); Index is the bracketed part of
// a configuration token or null. Limit values are "soft[,hard]" texts (an empty one is
// unlimited). FAILURE, nothing changed, for a null O or Value, an object without limit set,
// a key this setter does not handle (those set only by configuration lines), or a value it
// cannot read.
int KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                 const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Loads the trigger text Value onto the trigger list of a user, group, account, class or
// QoS and arms the triggers. FAILURE for other types, a text the trigger parser refuses, or
// a trigger that cannot be armed.
int KCredSetTrigAttr(void *O, KXMLOTypeEnum OType, const char *Value, kcredl_t *L);

// Sets J's account from Value ("acct" or, unless the scheduler flag nogridcreds is set,
// "acct/gridacct": the grid part, up to a blank, becomes the account of J's grid record,
// created when missing). kSetOnEmpty leaves an account J already has; kAdd needs the account
// to exist, other modes create it; the account entry of J's credential list follows. "NONE"
// with kSet clears the account and its credential-list entries. FAILURE, J unchanged, for a
// null J, a null or empty Value, "NONE" in another mode, or an account that cannot be found
// or made (event KWM_ADD_ACCOUNT_TO_JOB_FAILURE).
int SetAccountAttrOnJob(kjob_t *J, const char *Value, KObjectSetModeEnum Mode);
