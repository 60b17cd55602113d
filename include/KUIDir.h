// The job- and object-command services as the lower libraries reach them. The command library
// (src/kuvo/ui) registers its functions here once at start-up (KUIRegister), so the job end,
// limit enforcement and other model code call it without linking upward. Until it is
// registered each call behaves as in a program without the command library (each line says
// how). Main thread only.
#pragma once

#include <string>

#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct ksocket_t;
struct kpar_t;

struct kuidir_t {
  int (*CheckJob)(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                  const char *RsvList, const char *QOSList, const char *NodeName,
                  kbitmap_t *Flags); // KUICheckJob
  int (*JobSetAttr)(kjob_t *J, KJobAttrEnum AIndex, const char *Val, const char *FlagString,
                    const char *ArgString, const char *Requestor,
                    char *Msg); // __KUIJobSetAttr (include/KUIJobSetAttr.h)
  int (*JobSubmit)(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP,
                   char *Msg);                  // KUIJobSubmit
  int (*JobCancelFromQueue)(kjob_action_t *JA); // KUIJobCancelFromQueue
  void (*RefreshShowqState)();                  // KUIShowqStateRefresh
  int (*RsvList)(const char *Auth, const char *Name, kpar_t *P, kbitmap_t *Flags, kxml_t *DE,
                 char *EMsg);                   // KUIRsvList (include/KUIRsvDiag.h)
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KUIDirSet(const kuidir_t *D);

// The job-check report of J appended to Buffer (KUICheckJob). Unregistered: nothing is
// appended, SUCCESS.
int KUIDirCheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                   const char *RsvList, const char *QOSList, const char *NodeName,
                   kbitmap_t *Flags);

// One attribute change of J asked for by Requestor (__KUIJobSetAttr): 1 accepted, 0 refused,
// Msg (1024 bytes) says why. Unregistered: 0 with "job modification not available".
int KUIDirJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, const char *Val, const char *FlagString,
                     const char *ArgString, const char *Requestor, char *Msg);

// The submission of request RE by Auth (KUIJobSubmit; S null on the queued road, ID the
// pre-assigned number or 0). Unregistered: no job can be made; Msg (may be null) gets
// "job submission not available", FAILURE.
int KUIDirJobSubmit(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP,
                    char *Msg);

// The queued cancellation JA (KUIJobCancelFromQueue). Unregistered: dropped, SUCCESS.
int KUIDirJobCancelFromQueue(kjob_action_t *JA);

// Copies the state the queue display's notes read (scheduling state, resource managers,
// public messages) for the client-pool threads (KUIShowqStateRefresh). Main thread, once per
// iteration. Unregistered: nothing.
void KUIDirRefreshShowqState();

// The job and user reservations Auth may see, as XML added to DE (KUIRsvList).
// Unregistered: nothing is added; EMsg (KMAX_LINE bytes) emptied; FAILURE for a null DE.
int KUIDirRsvList(const char *Auth, const char *Name, kpar_t *P, kbitmap_t *Flags, kxml_t *DE,
                  char *EMsg);
