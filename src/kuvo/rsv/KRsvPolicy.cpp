// Earliest start under future throttling policies (include/KRsvPolicy.h).
#include "KRsvPolicy.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KOCredUsage.h"
#include "KPolicy.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Credential types swept; the same list gives the second type of each pair.
const KXMLOTypeEnum CredTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass};
// The three credential tables and the Names array are all sized or indexed by this count, so a new
// credential type needs an entry in each of them and in __CredNames.
const int NCred = 5;
// Credential-list entry types matching CredTypes.
const KAttrEnum CredAttr[] = {kaUser, kaGroup, kaAcct, kaQOS, kaClass};
// Each kind here is tested against the request itself. kptMaxPS and kptMaxGRes stop at that test:
// they are not in ChargedKinds, so reservations already in the event table never use up their
// headroom.
const KActivePolicyTypeEnum Kinds[] = {kptMaxJob, kptMaxProc, kptMaxPS,
                                       kptMaxPE,  kptMaxNode, kptMaxGRes};
// Kinds whose hard limit makes a pair record worth charging.
const KActivePolicyTypeEnum ChargedKinds[] = {kptMaxJob, kptMaxNode, kptMaxPE, kptMaxProc};

// O's credential names by CredTypes index; null where it has none.
void __CredNames(void *O, KXMLOTypeEnum OIndex, const char *Names[NCred])
{
  // All entries are cleared first because the reservation branch fills only four of them. Its
  // class entry stays null, and a null name matches no credential-list entry later on.
  for (int I = 0; I < NCred; I++)
    Names[I] = nullptr;
  if (OIndex == kxoJob) {
    const kcred_t &C = static_cast<kjob_t *>(O)->Credential;
    Names[0] = (C.U != nullptr) ? C.U->Name : nullptr;
    Names[1] = (C.G != nullptr) ? C.G->Name : nullptr;
    Names[2] = (C.A != nullptr) ? C.A->Name : nullptr;
    Names[3] = (C.Q != nullptr) ? C.Q->Name : nullptr;
    Names[4] = (C.C != nullptr) ? C.C->Name : nullptr;
  } else {
    const krsv_t *R = static_cast<krsv_t *>(O);
    Names[0] = (R->U != nullptr) ? R->U->Name : nullptr;
    Names[1] = (R->G != nullptr) ? R->G->Name : nullptr;
    Names[2] = (R->A != nullptr) ? R->A->Name : nullptr;
    Names[3] = (R->Q != nullptr) ? R->Q->Name : nullptr;
  }
}

// Any OIndex other than kxoJob is read as a reservation, so the caller must have ruled out other
// types before the cast.
const char *__OName(void *O, KXMLOTypeEnum OIndex)
{
  return (OIndex == kxoJob) ? static_cast<kjob_t *>(O)->Name : static_cast<krsv_t *>(O)->Name;
}

} // namespace

// The request is first tested alone against each limit, which leaves a table of headroom. The
// event table is then replayed in time order, charging and crediting that headroom, until a
// stretch without violation is as long as the request's wall time PC.WC.
int KPolicyGetEStartTime(void *O, KXMLOTypeEnum OIndex, const kpar_t *P, KPolicyTypeEnum PLevel,
                         long *Time, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // Bad arguments still set *Time to KMAX_TIME when it can be written, so a caller that ignores
  // the return code sees a start that never comes.
  if (O == nullptr || Time == nullptr || (OIndex != kxoJob && OIndex != kxoRsv)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (Time != nullptr)
      *Time = KMAX_TIME;
    return FAILURE;
  }
  const long Now = static_cast<long>(KSched.Time);
  // Without the enforcing flag no limit is looked at and the request may start now.
  if (bmisset(&KSched.Flags, kschedfEnforceFuturePolicy) == FALSE) {
    *Time = Now;
    return SUCCESS;
  }
  const char *TypeName = KXO[OIndex];
  const char *OName = __OName(O, OIndex);
  KLOG(9, fSCHED, klDEBUG, "checking future policies for %s %s in partition %s\n", TypeName,
       OName, (P != nullptr) ? P->Name : "ALL");
  // The caller's *Time has to be read here, before it is overwritten below. With no events the
  // loop is skipped and the later of the two times is the answer: Now 1000 and *Time 1500 give
  // 1500. With events, 0 means that no slot is open yet.
  long AvailStart = KRE.empty() ? ((*Time > Now) ? *Time : Now) : 0;
  *Time = KMAX_TIME;

  kpc_t PC;
  if (OIndex == kxoJob)
    KPCFromJob(static_cast<kjob_t *>(O), &PC);
  else
    KPCFromRsv(static_cast<krsv_t *>(O), &PC);

  // Headroom per (credential type, second type): a row of kxoLAST records per credential
  // type, so that a row can be handed to KPolicyAdjustUsage indexed by the second type.
  std::vector<kpu_t> Table(static_cast<size_t>(NCred) * kxoLAST, kpu_t{});
  auto Rec = [&Table](int C, KXMLOTypeEnum S) -> kpu_t & {
    return Table[static_cast<size_t>(C) * kxoLAST + S];
  };
  // All 25 pairs of first and second type are tested, the second type running over the same list
  // as the first.
  for (int C = 0; C < NCred; C++) {
    for (KXMLOTypeEnum S : CredTypes) {
      kpu_t *Usage = nullptr, *Default = nullptr, *Override = nullptr;
      KOGetCredUsage(O, OIndex, S, CredTypes[C], &Usage, &Default, &Override);
      for (KActivePolicyTypeEnum K : Kinds) {
        long Limit = 0;
        // A request that breaks a limit by itself can't be helped by waiting, so the search ends
        // here with *Time still at KMAX_TIME.
        if (KPolicyCheckLimit(&PC, TRUE, K, PLevel, 0, Usage, Default, Override, &Limit,
                              nullptr, nullptr, nullptr) == FAILURE) {
          char Line[KMAX_LINE];
          snprintf(Line, sizeof(Line), "job cannot meet constraints of %s %s per %s - limit=%ld",
                   KPolicyMode[PLevel], KPolicyType[K], KXO[CredTypes[C]], Limit);
          if (EMsg != nullptr)
            snprintf(EMsg, KMAX_LINE, "%s", Line);
          KLOG(6, fSCHED, klINFO, "%s\n", Line);
          return FAILURE;
        }
        // A limit of 0 leaves the record zeroed, which later code reads as no limit. Otherwise the
        // request's own share is taken off at once: a limit of 10 and a count of 4 leave a
        // headroom of 6 for others.
        if (Limit > 0) {
          Rec(C, S).HLimit[K][0] = Limit;
          Rec(C, S).Usage[K][0] = Limit - KPCGetCount(&PC, K);
        }
      }
    }
  }

  const char *Names[NCred];
  __CredNames(O, OIndex, Names);
  auto Charged = [&Rec](int C, KXMLOTypeEnum S) {
    for (KActivePolicyTypeEnum K : ChargedKinds)
      if (Rec(C, S).HLimit[K][0] > 0)
        return true;
    return false;
  };
  // A credential type is in violation while any of its pair records has headroom below 0.
  auto InViolation = [&]() {
    // The whole table is scanned, not just the rows the current event touched, since a violation
    // from an earlier event lasts until something gives the headroom back. The limit test skips
    // pairs that were never limited.
    for (int C = 0; C < NCred; C++)
      for (KXMLOTypeEnum S : CredTypes)
        for (KActivePolicyTypeEnum K : ChargedKinds)
          if (Rec(C, S).HLimit[K][0] > 0 && Rec(C, S).Usage[K][0] < 0)
            return true;
    return false;
  };

  for (auto It = KRE.begin(); It != KRE.end(); ++It) {
    const long ETime = It->first;
    const kre_t *E = It->second;
    auto Next = std::next(It);
    // Another start at this same time still follows: not the last word on this time.
    const bool LookAhead = !(Next != KRE.end() && Next->first == ETime && Next->second != nullptr &&
                             Next->second->Type == kreStart);
    // This test comes before the event is applied, because the headroom is unchanged up to ETime.
    // A slot open since 1000 with a wall time of 3600 is accepted at an event at 4600, but not at
    // one at 4599. Events that are skipped below also get this test.
    if (AvailStart > 0 && ETime - AvailStart >= PC.WC) {
      *Time = AvailStart;
      KLOG(6, fSCHED, klINFO, "adequate policy slot located at time %s for %s %s\n",
           std::to_string(AvailStart - Now).c_str(), TypeName, OName);
      return SUCCESS;
    }
    krsv_t *R = (E != nullptr) ? KREGetRsv(E) : nullptr;
    if (R == nullptr || KRsvIsValid(R) == FALSE || R->CL == nullptr)
      continue;
    // Jobs compete only with job reservations, and reservations only with those that are not for
    // jobs.
    if ((OIndex == kxoJob) != (R->Type == krtJob))
      continue;
    // The table holds headroom, not use, so a start counts as -1 and every other event type as 1.
    const int Count = (E->Type == kreStart) ? -1 : 1;
    bool Matched = false;
    std::string VMsg;
    for (const kacl_t *CE = R->CL; CE != nullptr; CE = CE->Next) {
      for (int C = 0; C < NCred; C++) {
        if (CE->Type != CredAttr[C] || Names[C] == nullptr || CE->Name == nullptr ||
            strcmp(CE->Name, Names[C]) != 0)
          continue;
        Matched = true;
        // The row is taken at kxoNONE so that index S in the callee lands on the same record as
        // Rec(C, S).
        kpu_t *Row = &Rec(C, kxoNONE);
        for (KXMLOTypeEnum S : CredTypes) {
          if (!Charged(C, S))
            continue;
          char Msg[KMAX_LINE] = "";
          unsigned char Violation = FALSE;
          KPolicyAdjustUsage(nullptr, R, nullptr, klActive, Row, S, Count, Msg, &Violation);
          if (Violation == TRUE)
            VMsg += Msg;
        }
      }
    }
    // An event that shares no credential with the request changes no headroom, so it neither opens
    // nor closes a slot.
    if (!Matched)
      continue;
    if (InViolation()) {
      KLOG(9, fSCHED, klDEBUG, "violation detected '%s'\n", VMsg.c_str());
      // A violation throws away the open slot, and the search for a start begins again at a later
      // event.
      AvailStart = 0;
    } else if (LookAhead && AvailStart == 0) {
      // The first event time without violation opens the slot, and later ones leave it alone. If
      // one job ends at 2000 and another starts at 2000, the end does not open it; the start is
      // charged first and then judged. Times already past are raised to Now.
      AvailStart = (ETime > Now) ? ETime : Now;
    }
  }
  // A slot still open after the last event has nothing left to close it, so its length needs no
  // test. If no event matched, none was opened and the start is Now; both cases return SUCCESS.
  if (AvailStart > 0) {
    *Time = AvailStart;
    KLOG(6, fSCHED, klINFO, "policy start time found for %s %s in %s\n", TypeName, OName,
         std::to_string(AvailStart - Now).c_str());
  } else {
    *Time = Now;
    KLOG(6, fSCHED, klINFO, "no policy start time found for %s %s\n", TypeName, OName);
  }
  return SUCCESS;
}
