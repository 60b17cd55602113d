// Partition attributes: the vocabulary KParAttr shared by PARCFG lines, the generic setter,
// the text form of one attribute (displays, diagnostics) and the partition's XML element
// (checkpoint records). Main thread, except that displays may read.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-xml.h"

struct kpar_t;
struct kxml_t;

// Attributes of a partition (names: KParAttr, kuvo-const.h).
enum KParAttrEnum {
  kpaNONE = 0,
  kpaAllocResFailPolicy,     // "ALLOCRESFAILPOLICY"
  kpaArch,                   // "ARCH"
  kpaBacklogDuration,        // "BACKLOGDURATION"
  kpaBacklogPS,              // "BACKLOGPS"
  kpaClasses,                // "CLASSES"
  kpaConfigFile,             // "CONFIGFILE"
  kpaDedSResources,          // "DEDSRESOURCES"
  kpaDefCPULimit,            // "DEFAULT.CPULIMIT"
  kpaDefNodeFeatures,        // "DEFAULTNODEFEATURES"
  kpaDefNodeActiveWatts,     // "DEFAULTNODEACTIVEWATTS"
  kpaDefNodeIdleWatts,       // "DEFAULTNODEIDLEWATTS"
  kpaDefNodeStandbyWatts,    // "DEFAULTNODESTANDBYWATTS"
  kpaDisablePartitionRM,     // "DISABLEPARTITIONRM"
  kpaMaxDailyElasticPH,      // "MAXDAILYELASTICPROCHOURS"
  kpaMaxMonthlyElasticPH,    // "MAXMONTHLYELASTICPROCHOURS"
  kpaMaxQuarterlyElasticPH,  // "MAXQUARTERLYELASTICPROCHOURS"
  kpaMaxYearlyElasticPH,     // "MAXYEARLYELASTICPROCHOURS"
  kpaMaxDailyElasticPS,      // "MAXDAILYELASTICPROCSECONDS"
  kpaMaxMonthlyElasticPS,    // "MAXMONTHLYELASTICPROCSECONDS"
  kpaMaxQuarterlyElasticPS,  // "MAXQUARTERLYELASTICPROCSECONDS"
  kpaMaxYearlyElasticPS,     // "MAXYEARLYELASTICPROCSECONDS"
  kpaFlags,                  // "FLAGS"
  kpaFSScalingFactor,        // "FSSCALINGFACTOR"
  kpaGMetric,                // "GMETRIC"
  kpaGreenBacklogThreshold,  // "GREENBACKLOGTHRESHOLD"
  kpaGreenQueueTimeThreshold, // "GREENQUEUETIMETHRESHOLD"
  kpaGreenXFactorThreshold,  // "GREENXFACTORTHRESHOLD"
  kpaGRes,                   // "GRES"
  kpaID,                     // "ID"
  kpaIsRemote,               // "ISREMOTE"
  kpaJobActionOnNodeFailure, // "JOBACTIONONNODEFAILURE"
  kpaJobCount,               // "JOBCOUNT"
  kpaJobNodeMatchPolicy,     // "JOBNODEMATCHPOLICY"
  kpaMaxCPULimit,            // "MAX.CPULIMIT"
  kpaMaxProc,                // "MAX.PROC"
  kpaMaxPS,                  // "MAX.PS"
  kpaMaxNode,                // "MAX.NODE"
  kpaMaxWCLimit,             // "MAX.WCLIMIT"
  kpaMinProc,                // "MIN.PROC"
  kpaMinNode,                // "MIN.NODE"
  kpaMinWCLimit,             // "MIN.WCLIMIT"
  kpaMessages,               // "MESSAGES"
  kpaNetworkCfg,             // "NETWORKCFG"
  kpaNodeAccessPolicy,       // "NODEACCESSPOLICY"
  kpaNodeAllocationPolicy,   // "NODEALLOCATIONPOLICY"
  kpaNodeChargeRate,         // "NODECHARGERATE"
  kpaNodeFeatures,           // "NODEFEATURES"
  kpaNodePowerOffDuration,   // "NODEPOWEROFFDURATION"
  kpaNodePowerOnDuration,    // "NODEPOWERONDURATION"
  kpaOS,                     // "OS"
  kpaReqOS,                  // "REQOS"
  kpaReservationDepth,       // "RESERVATIONDEPTH"
  kpaResourceLimitPolicy,    // "RESOURCELIMITPOLICY"
  kpaResourceLimitMultiplier, // "RESOURCELIMITMULTIPLIER"
  kpaRsvNodeAllocPolicy,     // "RSVNODEALLOCATIONPOLICY"
  kpaRsvNodeAllocPriorityF,  // "RSVNODEALLOCATIONPOLICYPRIORITYF"
  kpaRM,                     // "RM"
  kpaRMType,                 // "RMTYPE"
  kpaSuspendResources,       // "SUSPENDRESOURCES"
  kpaUpdateTime,             // "UPDATETIME"
  kpaUseTTC,                 // "USETTC"
  kpaVMCreationDuration,     // "VMCREATEDURATION"
  kpaVMDeletionDuration,     // "VMDELETEDURATION"
  kpaVMMigrationDuration,    // "VMMIGRATEDURATION"
  kpaWattChargeRate,         // "WATTCHARGERATE"
  kpaLAST
};

// Sets attribute AIndex of P. With Format kdfString Value points at the text itself (numbers,
// durations and booleans are read from it); otherwise at a value of the field's type (int,
// long or double). Attributes marked string-only ignore other formats; Mode is not used.
// Returns 0 for a null P; for NETWORKCFG and NODEALLOCATIONPOLICY the result of the
// delegated call; 1 otherwise.
int KParSetAttr(kpar_t *P, KParAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum Mode);

// The text of attribute AIndex of P into Out (emptied first). DModeBM (may be null) holds
// display modes; kcmUser changes the GMETRIC form. 1 when Out is not empty, else 0 (also for
// a null P).
int KParAToString(const kpar_t *P, KParAttrEnum AIndex, std::string &Out, kbitmap_t *DModeBM);

// Adds the attributes of AList (ended by kpaNONE; null: ARCH, BACKLOGPS, BACKLOGDURATION, ID,
// OS, RMTYPE, UPDATETIME and the three VM durations) with a non-empty text to E, and P's
// messages as a "MESSAGES" child. 0 when P or E is null.
int KParToXML(const kpar_t *P, kxml_t *E, const KParAttrEnum *AList);

// Sets every attribute of E named in KParAttr (exact case) through KParSetAttr, then loads
// a "MESSAGES" child into P's messages. 0 when either is null, else 1.
int KParFromXML(kpar_t *P, const kxml_t *E);
