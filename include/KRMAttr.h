// Resource-manager attributes: the keyword tables of the record's settings, the general
// setter that every configuration path (RMCFG lines, the private file, peers, checkpoint
// records) goes through, and the renderer of one attribute. Main thread only.
#pragma once

#include "kuvo-const.h"
#include "kuvo.h"

// Keyword tables, each indexed by its enumeration and ended by null.
// KRMAttr (attribute names): kuvo-const.h.
extern const char *KRMFlags[];           // by KRMFlagEnum ("[NONE]", "asyncdelete", ...)
extern const char *KRMIFlags[];          // by KRMIFlagEnum ("[NONE]", "localQueue", ...)
extern const char *KRMAuthType[];        // by KRMAuthEnum; "NONE" is a valid name
extern const char *KRMResourceType[];    // by KRMResourceTypeEnum ("[NONE]", "COMPUTE", ...)
extern const char *KRMNodeStatePolicy[]; // by KRMNodeStatePolicyEnum
extern const char *KRMSubmitPolicy[];    // by KRMSubmitPolicyEnum
extern const char *KSLURMFlags[];        // by KSLURMFlagEnum

#define KRM_PEER_PORT 42559 // default port of a peer scheduler

// Sets attribute AIndex of R from Value. Value is the data itself cast to void **: a
// const char * for kdfString (null reads as ""), an int * for kdfInt (PORT, REQNC, the
// signal attributes), a long * for kdfLong (STAGETHRESHOLD, MINPROVDURATION, PROVDURATION),
// a krm_t * for kdfOther (VMOWNERRM). Mode matters only for ENV and FLAGS (kAdd adds;
// kUnset and kDecr remove flags; others replace). Problems with a value are added to R's
// message list. FAILURE for a null R, an unknown attribute, a format the attribute does not
// take, or a value it refuses (the field then keeps its value).
int KRMSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);

// Renders attribute AIndex of R into Buf (BufSize bytes, emptied first; a longer text is
// cut). N.B. PASSWORD renders as "*****" when a key is set: keys are never shown. SUCCESS
// when the text is not empty; FAILURE for an attribute without a rendering, an empty value
// or bad arguments.
int KRMAToString(krm_t *R, KRMAttrEnum AIndex, char *Buf, int BufSize);
