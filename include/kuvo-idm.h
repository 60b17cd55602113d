// Identity managers.
#pragma once

#include <string>

#include "kuvo-base.h"
#include "kuvo-xml.h"
#include "kuvo-sys.h"
#include "kuvo-rm.h"

// ---------------------------------------------------------------------------------------
// Identity managers (cred: KID.cpp, KIDLoad.cpp)
// ---------------------------------------------------------------------------------------

#define KMAX_ID 4               // slots of the identity-manager table KID
#define KID_OCOUNT 53           // OCount: 0 all records, 1 to 51 per object type, 52 unprocessed
#define KID_OCOUNT_BAD 52

// Source kinds of an identity manager (names: KIDType, which also lists "SQL" and "XML").
enum KIDTypeEnum {
  kidtNONE = 0,
  kidtExec,  // "EXEC": run the program with the argument all
  kidtFile,  // "FILE": read the file
  kidtLDAP,  // "LDAP": loads nothing
  kidtOther  // "OTHER"
};

// An outside source of credential data, and the command that creates operating-system users.
// Main thread only.
struct kidm_t {
  char Name[KMAX_NAME];      // IDCFG index; "" = free slot
  int Index;                 // slot in KID
  int Version;               // shown when positive
  KChecksumAlgoEnum CSAlgo;  // checksum algorithm
  std::string CSKey;         // checksum key; secret: never logged or shown
  char Host[KMAX_NAME];      // host of the XML display
  int Port;                  // port of the XML display
  long RefreshPeriod;        // seconds between loads; 2140000000 = at start-up only; 0 = never
  unsigned long MTime;       // epoch seconds of the last change
  unsigned long LastRefresh; // epoch seconds of the last load attempt; 0 = none
  unsigned long LastSuccessfulRefresh; // epoch seconds of the last successful load
  kbool_t UpdateRefreshOnFailure;      // a failed load also counts for the schedule
  kbool_t LastRefreshWasSuccessful;    // outcome of the last attempt
  kbool_t CreateCred;        // records may create credentials
  kbitmap_t CredResetList;   // object types whose attributes are reset before a load
  kbitmap_t CredBlockList;   // object types blocked when a load does not report them
  KIDTypeEnum Type;          // source kind, from the SERVER scheme
  KRMStateEnum State;        // krmsActive once configured (slot 0)
  char *CredCreateURL;       // owned URL texts; null = none
  char *CredDestroyURL;
  char *CredResetURL;
  KBaseProtocolEnum CredCreateProtocol; // kbpNONE, kbpExec or kbpFile
  KBaseProtocolEnum CredDestroyProtocol;
  KBaseProtocolEnum CredResetProtocol;
  char *CredCreatePath;      // owned command or file paths; null = none
  char *CredDestroyPath;
  char *CredResetPath;
  int OCount[KID_OCOUNT];    // record counters of the last load
  kpsi_t P;                  // source: HostName, Port, Data (owned path), TimeoutInUSec
  kmb_t *MB;                 // owned messages; null = none
};
