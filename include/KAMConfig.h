// The accounting manager's configuration: the keyword tables, the AMCFG line and the
// private settings, the default action settings and the AMCFG display. KAM itself is
// declared in include/KAMResponse.h. Main thread only.
#pragma once

#include <string>

#include "KAMDir.h"
#include "kuvo-core.h"
#include "kuvo-xml.h"
#include "kuvo-config.h"

extern const char *KAMType[];                    // by KAMTypeEnum
extern const char *KAMMode[];                    // by KAMModeEnum ("usage-tracking", ...)
extern const char *KAMProtocol[];                // by KAMProtocolEnum ("null", "kam", "exec")
extern const char *KAMReservationChargePolicy[]; // by KAMReservationChargePolicyEnum
extern const char *KAMNodeChargePolicy[];        // by KAMNodeChargePolicyEnum
extern const char *KAMLienGranularity[];         // by KAMLienGranularityEnum
extern const char *KAMIncludeFeatures[];         // by KAMIncludeFeaturesEnum
extern const char *KAMFlags[];                   // by KAMFlagEnum
extern const char *KAMChargeMetricPolicy[];      // by KAMConsumptionPolicyEnum
extern const char *KAMState[];                   // by KRMStateEnum

// Reads the AMCFG lines of Buf, or of KSched.ConfigBuffer when Buf is null, into KAM; with
// a null Buf then fills in the default action settings of a defined manager. The first line
// names the manager; lines with another name are refused with a message every time.
// FAILURE when there is no text.
int KAMLoadConfig(char *Buf);

// Applies one AMCFG value (the text after the bracketed name). Bad attributes are reported
// in KAM.MB and the log and leave their field as it was (or at the stated fallback); a value
// too long for its field is refused, never cut. FAILURE only for a null or empty Value.
int KAMProcessConfig(char *Value);

// Private-configuration setter: kamaCSAlgo (a KCSAlgoType name) and kamaCSKey (the key, at
// most 65,535 characters; a longer key is refused and the old one kept). The key is never
// logged. Other attributes change nothing. FAILURE for a null A or an over-long key.
int KAMSetAttr(KAccountingManager *A, KAMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);

// Fills in the unset action settings of KAM from its type and mode (done by the main load).
void KAMSetDefaults();

// The configuration as one "AMCFG[name] ATTR=value ...\n" line; "" without a manager.
// Secrets are never written. Returns SUCCESS.
int KAMConfigShow(std::string &Out, bool Verbose);
