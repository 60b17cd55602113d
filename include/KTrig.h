// Triggers: actions fired by object events.
#pragma once

#include "kuvo.h"

// Returns the trigger to its armed state before it is fired again. SUCCESS; FAILURE for null.
int KTrigReset(ktrig_t *T);

// Tells the triggers of object O (O and OID may be null: no filter) that wait for EType that
// the event happened at ETime (0: now); ForceUpdate replaces an event time already set.
// Always SUCCESS.
int KOReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                  unsigned long ETime, unsigned char ForceUpdate);

// Copies the trigger templates of Src into *Dst (made when null); with Flag the copies are
// entered in the global trigger table too. SUCCESS.
int KTListCopy(const karray_t *Src, karray_t **Dst, kbool_t Flag);

// Adds to *TList a live copy of each trigger template in Templates (may be null), owned by
// object O (type OType, id OID). SUCCESS; FAILURE for a null TList.
int KTrigApplyTemplate(karray_t **TList, KXMLOTypeEnum OType, void *O, const char *OID,
                       const karray_t *Templates);

// Starts the trigger's action. SUCCESS when started; FAILURE for null or when it cannot start.
int KTrigInitiateAction(ktrig_t *T);

// Removes trigger T (Name: the name to log, may be null; ClearOList: also take it off its
// owner's list): it is no longer live and its process and post-action entries go (the
// record stays). SUCCESS; FAILURE for null.
int KTrigRemove(ktrig_t *T, const char *Name, kbool_t ClearOList);
