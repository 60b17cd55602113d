// Records and enumerations shared by the whole server. Each record is defined exactly once,
// here; an earlier subsystem that needs a record adds the fields it reads, and the owner
// extends the same definition later. Only standard headers may be included.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Memory tracking (core: memory wrappers)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Logging (core: log, message catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time parsing and formatting)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Keyword tables, comparisons and dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Small parsers: URLs, host lists, comparisons, limits, sizes, options (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Threads, files, OS interface, child processes, environment (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------

// Format of a value handed to attribute setters and getters through an untyped pointer.
enum KDataFormatEnum {
  kdfNONE = 0,
  kdfString,      // const char *
  kdfInt,         // int *
  kdfLong,        // long *
  kdfDouble,      // double *
  kdfStringArray, // char ** list
  kdfIntArray,
  kdfLongArray,
  kdfDoubleArray,
  kdfMulong,      // unsigned long *
  kdfOther,       // a record named by the attribute
  kdfLAST
};

struct kfst_t; // fairshare-tree node data (usage statistics)

// One XML element with its attributes, text, CDATA sections and children. Every string is
// an owned heap copy (KUStrDup) and is never empty: an empty name, value or attribute value
// is held as null. Created by KXMLCreateE or KXMLFromString, freed by KXMLDestroyE.
struct kxml_t {
  char *Name;       // element name; owned; null when none
  char *Val;        // text value; owned; null when none
  int ACount;       // attributes in use
  int ASize;        // slots in each of AName and AVal; 0 before the first attribute
  int CCount;       // child slots in use, empty slots (left by KXMLExtractE) included
  int CSize;        // slots in C; 0 before the first child
  char **AName;     // owned names, ascending in byte order (strcmp), unique, never null below ACount
  char **AVal;      // owned values parallel to AName; an entry may be null (empty value)
  kxml_t **C;       // owned children in insertion order; a slot may be null
  int CDataCount;   // CDATA sections in use
  int CDataSize;    // slots in CData
  char **CData;     // owned CDATA sections in insertion order
  int Type;         // caller's tag (fairshare trees: a KXMLOTypeEnum); 0 when never set
  kfst_t *TData;    // borrowed fairshare node data; never freed here, copied by KXMLShallowCopyXD
};

// Element names of SSS requests and responses (names in KSON).
enum KS3ObjNameEnum {
  ksonNONE = 0,
  ksonBody,
  ksonData,
  ksonEnvelope,
  ksonGet,
  ksonObject,
  ksonRequest,
  ksonResponse,
  ksonSet,
  ksonStatus,
  ksonWhere,
  ksonOption,
  ksonLAST
};

// Attribute names of SSS requests and responses (names in KSAN).
enum KS3AttrNameEnum {
  ksanNONE = 0,
  ksanAction,
  ksanArgs,
  ksanFlags,
  ksanName,
  ksanObject,
  ksanOp,
  ksanOption,
  ksanTID,
  ksanValue,
  ksanLAST
};

// Actions a request names in its "action" attribute (names in KS3Action).
enum KS3ActionEnum {
  ks3aNONE = 0,
  ks3aCancel,
  ks3aCreate,
  ks3aDestroy,
  ks3aInitialize,
  ks3aList,
  ks3aModify,
  ks3aNotify,
  ks3aQuery,
  ks3aStart,
  ks3aLAST
};

// Three-digit status codes of SSS responses (the text of Status/Code).
enum KSFC {
  ksfENone = 0,
  ksfGWarning = 100,
  ksfPartial = 148,
  ksfPending = 180,
  ksfEGWireProtocol = 200,
  ksfEBind = 218,
  ksfEGConnect = 220,
  ksfCannotConnect = 222,
  ksfCannotSend = 224,
  ksfCannotRecv = 226,
  ksfConnRejected = 230,
  ksfETimedOut = 232,
  ksfETooBusy = 234,
  ksfEFraming = 240,
  ksfEEOF = 246,
  ksfEGMessage = 300,
  ksfEBadRequest = 310,
  ksfEBadResponse = 320,
  ksfENoData = 324,
  ksfEGSecurity = 400,
  ksfESecClientSig = 422,
  ksfESecServerAuth = 424,
  ksfESecClientAuth = 428,
  ksfEGEvent = 500,
  ksfEGServer = 700,
  ksfEGSNoSupport = 710,
  ksfEGSInternal = 720,
  ksfEBadRequestor = 721,
  ksfEGSMapping = 724,
  ksfEGSNoResource = 730,
  ksfEGServerBus = 740,
  ksfEGNoFunds = 782,
  ksfEGClient = 800,
  ksfECInternal = 820,
  ksfECResUnavail = 830,
  ksfECPolicy = 840,
  ksfEGMisc = 900,
  ksfUnknownError = 999
};


// ---------------------------------------------------------------------------------------
// Scheduler record (sched). Fields are added as subsystems read them.
// ---------------------------------------------------------------------------------------

struct ktrig_t;

struct ksched_t {
  char Name[KMAX_NAME];        // scheduler name; empty until configured
  long Time;                   // the scheduler clock, epoch seconds; set by the clock update
  int Iteration;               // main-loop iteration count
  char OLogFile[KMAX_LINE];    // regular log file while a temporary one is in effect; else empty
  ktrig_t *LogRollTrigger;     // borrowed from the trigger table; null when none
  char ToolsDir[KMAX_LINE];    // directory of site tools
  int M[kxoLAST];              // table size per object type; 0 = not set
};

// ---------------------------------------------------------------------------------------
// Partitions (sched)
// ---------------------------------------------------------------------------------------

struct kpar_t {
  char Name[KMAX_NAME]; // partition name; "ALL" for element 0
};

// ---------------------------------------------------------------------------------------
// Nodes (node)
// ---------------------------------------------------------------------------------------

struct knode_t {
  char Name[KMAX_NAME]; // node name
};

// ---------------------------------------------------------------------------------------
// Jobs (job)
// ---------------------------------------------------------------------------------------

struct kjob_t {
  char Name[KMAX_NAME]; // job id
};

// ---------------------------------------------------------------------------------------
// Reservations (rsv)
// ---------------------------------------------------------------------------------------

struct krsv_t {
  char Name[KMAX_NAME]; // reservation id
};

// ---------------------------------------------------------------------------------------
// Resource managers (rm)
// ---------------------------------------------------------------------------------------

struct krm_t {
  char Name[KMAX_NAME]; // resource-manager name; empty ends the used part of KRM
};

// ---------------------------------------------------------------------------------------
// Triggers (trig)
// ---------------------------------------------------------------------------------------

struct ktrig_t {
  char *TName; // trigger id; owned; may be null
  char *Name;  // trigger name; owned; may be null
};

// ---------------------------------------------------------------------------------------
// Virtual machines (vm)
// ---------------------------------------------------------------------------------------

struct kvm_t {
  char VMID[KMAX_NAME]; // virtual machine id
};
