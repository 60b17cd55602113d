// The standing reservation table KSRsv with its lookup and creation, and the entry points
// of standing reservation configuration that the configuration and checkpoint layers call.
// The table lives here so that configuration lines can name standing reservations; their
// attributes, forms and instances belong to the reservation library (include/KSRConfig.h,
// KSRText.h, KSRWindow.h), which registers its loader and checkpoint reader at start-up
// (KSRDirSet). Main thread only.
#pragma once

#include <string>
#include <vector>

struct krsv_t;
struct ksrsv_t;

// Every standing reservation in order of creation; owns the records (freed by KSRDestroy).
extern std::vector<ksrsv_t *> KSRsv;

// Longest standing reservation name; longer names are refused by lookup and creation alike.
#define KMAX_SRSV_NAME 63

// The standing reservation named Name (blanks and dots read as '_') in *SRP (may be null:
// existence test; set to null first). FAILURE for a null, empty or over-long name, or no match.
int KSRFind(const char *Name, ksrsv_t **SRP);
// The standing reservation named Name, created with defaults and appended to KSRsv when new
// (its checkpointed state is then restored). FAILURE for a null, empty or over-long name;
// *SRP (may be null) is null then.
int KSRAdd(const char *Name, ksrsv_t **SRP);
// Takes SR out of KSRsv, keeping the order of the others; SR itself is untouched. FAILURE for
// null or a record not in the table.
int KSRRemoveTableEntry(ksrsv_t *SR);

// Reservation profiles: records that give their settings to reservations and standing
// reservations, never placed in the reservation table. An empty slot or an empty name ends
// the table; a first name byte 1 marks a removed profile. The table owns the records, which
// live until shutdown.
#define KMAX_RSVPROFILE 32
extern krsv_t *KRsvProf[KMAX_RSVPROFILE];

// Stores P (now owned by the table) in the first free slot and stamps its MTime with the
// scheduler time. FAILURE for null P or a full table (P is then still the caller's).
int KRsvProfileAdd(krsv_t *P);
// The profile named exactly Name (case-sensitive) in *Profile (may be null; cleared first).
// FAILURE for a null or empty name or no match.
int KRsvProfileFind(const char *Name, krsv_t **Profile);

// Applies the SRCFG lines (PName null or "SRCFG") or RSVPROFILE lines (PName "RSVPROFILE") of
// ABuf (null: the scheduler's configuration buffer), only those of SRName when it is given.
// The reservation library does the work; until it registers, nothing is configured (SUCCESS).
int KSRLoadConfig(const char *SRName, const char *PName, char *ABuf);

// The reservation library's functions that the layers below reach.
struct ksrdir_t {
  int (*LoadConfig)(const char *SRName, const char *PName, char *ABuf); // KSRLoadConfig
  int (*LoadCP)(const char *Name, const char *XML);                     // KSRLoadCP
  int (*ToString)(const ksrsv_t *SR, std::string &Buf);                 // KSRToString
  int (*FreeTable)();                                                   // KSRFreeTable
};

// Registers D (copied; null D or members make the calls behave as unregistered). Start-up,
// tests.
void KSRDirSet(const ksrdir_t *D);
// KSRLoadCP: copies the checkpointed state XML (an srsv element) into the live standing
// reservation Name. Unregistered: nothing is configured, SUCCESS.
int KSRDirLoadCP(const char *Name, const char *XML);
// KSRToString: SR's checkpoint element into Buf. Unregistered: FAILURE, Buf empty.
int KSRDirToString(const ksrsv_t *SR, std::string &Buf);
// KSRFreeTable: destroys every standing reservation (server shutdown). Unregistered: the
// table is left as it is, SUCCESS.
int KSRDirFreeTable();
