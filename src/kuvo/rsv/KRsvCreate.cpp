// Creating a non-job reservation and placing it on its nodes.
#include "KRsv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KACL.h"
#include "KAMResponse.h"
#include "KJobAMRegister.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvAdjust.h"
#include "KRsvInt.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds a reservation record from the caller's arguments, files it in the reservation table and
// books its nodes. KRsvCreate checks the time frame and the name before it allocates anything, so
// those refusals leave nothing behind. Once the record is filed, a failure has to go through
// __KRsvRelease, which takes it out of the table and frees it. KRsvAllocate does the booking node
// by node and keeps the record's node, task and processor totals.
#define __KRSV_MAX_END 2139999999L   // latest end time a reservation keeps
#define __KRSV_MAX_PAST 200000000L   // furthest a start may lie in the past, seconds

static void __KRsvCMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// A negative Type counts every entry; a null list gives 0.
static int __KRsvACLCount(const kacl_t *L, int Type)
{
  int Count = 0;
  for (; L != nullptr; L = L->Next)
    if (Type < 0 || (int)L->Type == Type)
      Count++;
  return Count;
}

// The accountable credential C (account or user) of R, with its entry in R's credential list;
// such a reservation is charged.
static void __KRsvCCred(krsv_t *R, kgcred_t *C, KAttrEnum Type)
{
  if (Type == kaAcct)
    R->A = C;
  else
    R->U = C;
  KACLSet(&R->CL, Type, C->Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  bmset(&R->Flags, krfCharge);
}

int KRsvCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A, kgcred_t *U,
               unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList, long StartTime,
               long EndTime, int NC, int PC, const char *RBaseName, krsv_t **RsvP,
               const char *HostExp, const kcres_t *DRes, char *EMsg, kbool_t DoAlloc)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (RsvP != nullptr)
    *RsvP = nullptr;
  const long Now = KSched.Time;
  // A start in the past is accepted as long as the end is still ahead: at Now 1000, 500 to 1500
  // passes and 500 to 900 is refused. A null Flags is refused here too, because it is written to
  // further down.
  if (StartTime >= EndTime || Now >= EndTime || Flags == nullptr) {
    __KRsvCMsg(EMsg, "invalid timeframe requested");
    return FAILURE;
  }
  if (RBaseName == nullptr || RBaseName[0] == '\0') {
    __KRsvCMsg(EMsg, "no reservation name given");
    return FAILURE;
  }
  char Name[KMAX_NAME + 1];
  KUStrCpy(Name, RBaseName, sizeof(Name));
  // Two records under one name would leave the second unreachable and its nodes held for ever.
  if (KRsvTableFind(Name, nullptr) == SUCCESS) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "reservation '%s' already exists", Name);
    return FAILURE;
  }
  // With Now at 1700000000, a StartTime of 0 becomes 1500000000. The first test keeps the
  // subtraction from going below zero on a small clock value.
  if (Now > __KRSV_MAX_PAST && StartTime < Now - __KRSV_MAX_PAST)
    StartTime = Now - __KRSV_MAX_PAST;

  krsv_t *R = new krsv_t;
  KACLSet(&R->CL, kaRsv, RBaseName, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  // The reservation gets an entry for itself only if the caller's ACL brings no kaRsv entry of its
  // own.
  if (__KRsvACLCount(ACL, kaRsv) == 0)
    KACLSet(&R->ACL, kaRsv, RBaseName, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  memcpy(R->Name, Name, sizeof(R->Name));
  KRsvTableInsert(R->Name, R);

  if (ACL != nullptr && KACLMerge(&R->ACL, ACL) == FAILURE)
    KMBAdd(&R->MB, "WARNING: could not create complete ACL list\n", nullptr, kmbtNONE, 0, 0,
           nullptr);

  // Stays -1 without a node list; otherwise the first node's partition is the value KRsvAllocate
  // compares the other nodes with.
  R->PtIndex = -1;
  knode_t *First = nullptr;
  if (NodeList != nullptr && KNLGetNodeAtIndex(NodeList, 0, &First) == SUCCESS && First != nullptr)
    R->PtIndex = First->PtIndex;

  if (CL != nullptr)
    KACLMerge(&R->CL, CL);
  // A Charge of 2 leaves the record's initial value alone.
  if (Charge != 2)
    R->Charge = Charge;
  if (A != nullptr)
    __KRsvCCred(R, A, kaAcct);
  if (U != nullptr)
    __KRsvCCred(R, U, kaUser);
  R->Type = Type;

  R->StartTime = (unsigned long)StartTime;
  R->EndTime = (unsigned long)std::min(EndTime, __KRSV_MAX_END);
  // __KRsvDStats measures its first duration from here, so a reservation released before its start
  // accrues nothing.
  R->LastStatUpdateTime = StartTime;

  // Without a caller's ACL the single entry is the reservation's own. The bit goes into the
  // caller's bitmap, so the caller sees it as well.
  if (__KRsvACLCount(R->ACL, -1) == 1)
    bmset(Flags, krfIsClosed);
  if (HostExp != nullptr && strcmp(HostExp, "ALL") == 0)
    bmset(Flags, krfIsGlobal);
  // Bits set by the credentials above stay; the caller's flags are added to them.
  bmor(&R->Flags, Flags);

  if (HostExp != nullptr)
    KUStrDup(&R->HostExp, HostExp);

  if (DRes != nullptr) {
    R->DRes = *DRes;
  } else {
    R->DRes = kcres_t{};
    // KRsvAllocate reads Procs -1 as all configured processors of each node.
    R->DRes.Procs = R->DRes.Mem = R->DRes.Swap = R->DRes.Disk = -1;
  }

  if (DoAlloc == TRUE && NodeList != nullptr && KNLIsEmpty(NodeList) == FALSE) {
    if (KRsvAllocate(R, NodeList) == FAILURE) {
      // Registered is false because creation has not been announced yet: no transition, final
      // statistics or destroyed event is written.
      __KRsvRelease(&R, TRUE, false);
      __KRsvCMsg(EMsg, "cannot allocate nodes to reservation");
      return FAILURE;
    }
    R->NL = *NodeList;
  }

  // Never below what was booked: NC 2 with 5 allocated nodes gives 5.
  if (NC > 0)
    R->ReqNC = std::max(NC, R->AllocNC);

  if (Type != krtJob && bmisset(&R->Flags, krfStanding) == FALSE) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "RESERVATIONCREATED:  %s %s %s %ld %ld %ld %d\n", R->Name,
             KRsvType[Type], RBaseName, Now, StartTime, EndTime, R->ReqNC);
    KSysRegEvent(Line, kactNONE, 1);
    KLOG(3, fSTRUCT, klINFO, "%s", Line); // the administrative line, also in the log
  }

  if (RsvP != nullptr)
    *RsvP = R;
  R->CTime = R->MTime = (unsigned long)Now;
  R->CIteration = KSched.Iteration;
  // A charged reservation is registered with the accounting manager; before the first
  // iteration (a restored record) that waits for the scheduling pass.
  if (KAM.isDefined() && KAM.ReservationChargePolicy != kamrcpNONE &&
      bmisset(&R->Flags, krfCharge)) {
    if (KSched.Iteration < 0) {
      // The caller still gets SUCCESS and a usable record.
      R->AllocResPending = TRUE;
      return SUCCESS;
    }
    if (KAMRegisterAction(R, kxoRsv, kamactCreate, true, nullptr, nullptr, nullptr, nullptr,
                          nullptr) == FAILURE) {
      char PCText[32];
      snprintf(PCText, sizeof(PCText), "%d", PC);
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_RESERVATION_AM, "creation", PCText, R->Name);
      // A refused registration undoes the whole creation, so the pointer already handed out
      // through RsvP must be cleared.
      __KRsvRelease(&R, TRUE, false);
      if (RsvP != nullptr)
        *RsvP = nullptr;
      if (EMsg != nullptr && EMsg[0] == '\0')
        __KRsvCMsg(EMsg, "Unable to register reservation creation with accounting manager");
      return FAILURE;
    }
  }
  return SUCCESS;
}

int KRsvAllocate(krsv_t *R, const knl_t *NodeList)
{
  if (R == nullptr || NodeList == nullptr || KNLIsEmpty(NodeList) == TRUE) {
    KLOG(1, fSTRUCT, klALERT, "allocation request for rsv %s has empty nodelist\n",
         (R != nullptr) ? R->Name : "NULL");
    return FAILURE;
  }
  R->AllocNC = R->AllocTC = R->AllocPC = 0;
  knode_t *N = nullptr;
  int TC = 0, I = 0;
  for (; KNLGetValAtIndex(NodeList, I, &N, &TC) == SUCCESS && N != nullptr; I++) {
    R->AllocNC++;
    // With DRes.Procs 2, a node with TC 3 adds 3 tasks and 6 processors.
    R->AllocTC += (TC > 0) ? TC : 1;
    R->AllocPC += (R->DRes.Procs == -1) ? N->CRes.Procs : R->DRes.Procs * TC;
    if (KRsvAdjustNode(R, N, TC, 0, FALSE) == FAILURE) {
      // No partial booking is kept when one node fails.
      KRsvDeallocateResources(R, NodeList);
      return FAILURE;
    }
    // Nodes in partitions 1, 1 and 2 turn the index from 1 to 0 at the third, and it then stays 0.
    if (N->PtIndex != R->PtIndex)
      R->PtIndex = 0;
  }
  // Reaching the node table's size is only logged; the allocation still succeeds.
  if (I >= KNodeTableSlots())
    KLOGEVENT(KWM_MAX_NODES_EXCEEDED);
  return SUCCESS;
}
