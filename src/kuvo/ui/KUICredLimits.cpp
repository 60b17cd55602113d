// The policies element of kcredctl: every throttling limit in force with its usage
// (include/KUICred.h).
#include "KUICred.h"

#include <cstring>
#include <string>

#include "KClass.h"
#include "KObject.h"
#include "KRM.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// True when a limit of the record is set (0 is a real limit, a negative one none).
bool __CLIsSet(long S, long H) { return S >= 0 || H >= 0; }

// Adds one limit child to E. Only NAME and SLIMIT are written every time, so SLIMIT may hold a
// negative value when just the hard limit is set. The other attributes follow a
// left-out-when-trivial rule that a reader of the XML has to know.
void __CLLimitChild(kxml_t *E, const char *Name, long S, long H, long Usage, const char *Label)
{
  kxml_t *C = nullptr;
  // The function returns nothing, so a failed create loses this one limit and the caller goes on
  // with the next.
  if (KXMLCreateE(&C, KXO[kxoxLimits]) == FAILURE)
    return;
  KXMLSetAttr(C, "NAME", Name, kdfString);
  KXMLSetAttr(C, "SLIMIT", &S, kdfLong);
  // A missing HLIMIT means the hard limit equals the soft one: 10 and 10 give SLIMIT=10 alone, 10
  // and 20 give both.
  if (H != S)
    KXMLSetAttr(C, "HLIMIT", &H, kdfLong);
  // A missing USAGE stands for 0.
  if (Usage != 0)
    KXMLSetAttr(C, "USAGE", &Usage, kdfLong);
  if (Label != nullptr)
    KXMLSetAttr(C, "aptype", Label, kdfString);
  KXMLAddE(E, C);
}

// Works in two passes: the plain policies come from the arrays of P, then the per-resource limits
// from its GLimit table. Kind picks the table of names and nothing else, so the caller must pass
// the record that matches it.
int __KUIXMLPolicyLimits(kxml_t *E, const kpu_t *P, int Kind, int p, const char *Label)
{
  if (E == nullptr || P == nullptr || p < 0 || p >= KMAX_PAR)
    return FAILURE;
  const char *const *Names = (Kind == klIdle) ? KIdlePolicyType : KPolicyType;
  // Both bounds hold, so no policy with an index above 9 is written even if kptLAST is larger.
  for (int K = 0; K < kptLAST && K <= 9; K++) {
    // This policy has one limit per resource name, so it is left to the second pass over GLimit.
    if (K == kptMaxGRes)
      continue;
    if (__CLIsSet(P->SLimit[K][p], P->HLimit[K][p]))
      __CLLimitChild(E, Names[K], P->SLimit[K][p], P->HLimit[K][p], P->Usage[K][p], Label);
  }
  // Having no per-resource table is normal: the plain limits are already in E, so this is a
  // success.
  if (P->GLimit == nullptr || KUHTIsInitialized(P->GLimit) == FALSE)
    return SUCCESS;
  khashiter_t It;
  KUHTIterInit(&It);
  char *GName = nullptr;
  void *O = nullptr;
  while (KUHTIterate(P->GLimit, &GName, &O, nullptr, &It) == SUCCESS) {
    const kgpu_t *G = static_cast<const kgpu_t *>(O);
    if (G == nullptr || GName == nullptr || !__CLIsSet(G->SLimit[p], G->HLimit[p]))
      continue;
    // The key of the entry is joined to the policy name, so key "gpu" gives that name followed by
    // ":gpu".
    const std::string N = std::string(Names[kptMaxGRes]) + ":" + GName;
    __CLLimitChild(E, N.c_str(), G->SLimit[p], G->HLimit[p], static_cast<long>(G->Usage[p]),
                 Label);
  }
  return SUCCESS;
}

// Writes attributes on E itself instead of adding children, which is why __CLKeep has to look at
// the attribute count as well as the child count. A credential without a JobMaximums or
// JobMinimums record for p simply gets none of that group.
int __KUIXMLPerJobLimits(kxml_t *E, const kcredl_t *L, int p)
{
  if (E == nullptr || L == nullptr || p < 0 || p > KMAX_PAR)
    return FAILURE;
  if (const kjob_t *J = L->JobMaximums[p]) {
    // Only 0 counts as unset for the CPU and wall-clock limits, while the counts below must be
    // above 0 to be written.
    if (J->CPULimit != 0)
      KXMLSetAttr(E, "MAX.CPULIMIT", &J->CPULimit, kdfLong);
    if (J->PSDedicated > 0)
      KXMLSetAttr(E, "MAX.PS", &J->PSDedicated, kdfDouble);
    if (J->Request.TC > 0)
      KXMLSetAttr(E, "MAX.PROC", &J->Request.TC, kdfInt);
    if (J->Request.NC > 0)
      KXMLSetAttr(E, "MAX.NODE", &J->Request.NC, kdfInt);
    if (J->SpecWCLimit[0] != 0)
      KXMLSetAttr(E, "MAX.WCLIMIT", &J->SpecWCLimit[0], kdfLong);
  }
  if (const kjob_t *J = L->JobMinimums[p]) {
    if (J->Request.TC > 0)
      KXMLSetAttr(E, "MIN.PROC", &J->Request.TC, kdfInt);
    if (J->Request.NC > 0)
      KXMLSetAttr(E, "MIN.NODE", &J->Request.NC, kdfInt);
    if (J->SpecWCLimit[0] != 0)
      KXMLSetAttr(E, "MIN.WCLIMIT", &J->SpecWCLimit[0], kdfLong);
  }
  return SUCCESS;
}

// The per-credential tables of L, active or idle, in output order with their label words.
int __CLPairLimits(kxml_t *E, const kcredl_t *L, int p, bool Idle)
{
  if (E == nullptr || L == nullptr)
    return FAILURE;
  // One row per credential kind: where its records are, how to look up their names, and the word
  // that starts the label.
  struct Tab {
    const khash_t *HT;
    KXMLOTypeEnum Type;
    const char *Word; // the credential kind's word of KHRObj
  };
  // The rows point at members of L, so nothing is copied and L must outlive the loop. Their order
  // here is the order of the output.
  const Tab Tabs[] = {
      {Idle ? &L->UserIdlePolicy : &L->UserActivePolicy, kxoUser, "user"},
      {Idle ? &L->GroupIdlePolicy : &L->GroupActivePolicy, kxoGroup, "group"},
      {Idle ? &L->AcctIdlePolicy : &L->AcctActivePolicy, kxoAcct, "account"},
      {Idle ? &L->QOSIdlePolicy : &L->QOSActivePolicy, kxoQOS, "QOS"},
      {Idle ? &L->ClassIdlePolicy : &L->ClassActivePolicy, kxoClass, "class"},
  };
  for (const Tab &T : Tabs) {
    // A table that was never set up just has no limits to show, and the remaining kinds are still
    // written.
    if (KUHTIsInitialized(T.HT) == FALSE)
      continue;
    khashiter_t It;
    KUHTIterInit(&It);
    void *O = nullptr;
    // The key is not asked for, because the label is built from the credential the record points
    // to.
    while (KUHTIterate(T.HT, nullptr, &O, nullptr, &It) == SUCCESS) {
      const kpu_t *P = static_cast<const kpu_t *>(O);
      if (P == nullptr)
        continue;
      // The entry's credential names it: "user:alice"; the word alone when it has none.
      std::string Label = T.Word;
      const char *Ptr = (P->Ptr != nullptr) ? KOGetName(P->Ptr, T.Type, nullptr) : nullptr;
      if (Ptr != nullptr && Ptr[0] != '\0')
        Label = Label + ":" + Ptr;
      // The result is not looked at, so one record that cannot be written does not stop the
      // others.
      __KUIXMLPolicyLimits(E, P, Idle ? klIdle : klActive, p, Label.c_str());
    }
  }
  return SUCCESS;
}

int __KUIXMLActivePolicyLimits(kxml_t *E, const kcredl_t *L, int p)
{
  return __CLPairLimits(E, L, p, false);
}

int __KUIXMLIdlePolicyLimits(kxml_t *E, const kcredl_t *L, int p)
{
  return __CLPairLimits(E, L, p, true);
}

// Creates the element in *EP and passes it to the caller, who must add it to a tree or free it.
// SUCCESS does not mean that a limit was found: the element may hold its name alone. Exactly one
// attribute is written unconditionally, and __CLKeep counts on that.
int __KUIXMLCredLimits(kxml_t **EP, const char *EName, const char *AName, const char *Name,
                       const kcredl_t *L, int p)
{
  if (EP == nullptr || EName == nullptr || AName == nullptr || Name == nullptr || L == nullptr ||
      p < 0 || p >= KMAX_PAR)
    return FAILURE;
  if (KXMLCreateE(EP, EName) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  KXMLSetAttr(E, AName, Name, kdfString);
  if (L->MaxSubmitJobs[p] != 0) {
    KXMLSetAttr(E, "MAXSUBMITJOBS", &L->MaxSubmitJobs[p], kdfInt);
    // The job total is shown only beside a submit limit, and only when it is not 0.
    if (L->TotalJobs[p] != 0) {
      // The value is copied into an int because kdfInt makes the setter read an int through the
      // pointer.
      const int Total = static_cast<int>(L->TotalJobs[p]);
      KXMLSetAttr(E, "TOTALJOBS", &Total, kdfInt);
    }
  }
  __KUIXMLPerJobLimits(E, L, p);
  // The credential's own limits carry no label and so no aptype attribute, which tells them apart
  // from the paired limits added below.
  __KUIXMLPolicyLimits(E, &L->ActivePolicy, klActive, p, nullptr);
  if (L->IdlePolicy != nullptr)
    __KUIXMLPolicyLimits(E, L->IdlePolicy, klIdle, p, nullptr);
  __KUIXMLActivePolicyLimits(E, L, p);
  __KUIXMLIdlePolicyLimits(E, L, p);
  return SUCCESS;
}

// Adds C under P when it carries more than its name, else frees it.
void __CLKeep(kxml_t *P, kxml_t *C)
{
  if (C == nullptr)
    return;
  // The name is one attribute, so a count of 1 with no children means nothing to report. A user
  // with only User="alice" is freed; with MAXSUBMITJOBS added the count is 2 and it is kept.
  if (C->CCount > 0 || C->ACount > 1)
    KXMLAddE(P, C);
  else
    KXMLDestroyE(&C);
}

// Does for the hashed credentials what the class and QOS loops below do for arrays: build each
// element for partition p, then keep or free it. The name written is the record's own, not the
// table key.
void __CLCreds(kxml_t *PE, const khash_t *HT, const char *EName, const char *AName, int p)
{
  if (HT == nullptr || KUHTIsInitialized(HT) == FALSE)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *O = nullptr;
  while (KUHTIterate(HT, &Name, &O, nullptr, &It) == SUCCESS) {
    const kgcred_t *G = static_cast<const kgcred_t *>(O);
    if (G == nullptr)
      continue;
    kxml_t *E = nullptr;
    if (__KUIXMLCredLimits(&E, EName, AName, G->Name, &G->L, p) == SUCCESS)
      __CLKeep(PE, E);
  }
}

} // namespace

// Builds the whole tree under *EP, which the caller then owns: resource managers first, then one
// element per partition with its credentials inside. After the root exists, a failure only leaves
// out the element concerned.
int __KUIGetLimitsXMLKString(kxml_t **EP)
{
  if (EP == nullptr || KXMLCreateE(EP, "policies") == FAILURE)
    return FAILURE;
  kxml_t *Root = *EP;
  // The first empty name ends the table.
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    const krm_t &R = KRM[I];
    if (KRMIsReal(&R) == FALSE || R.MaxJobPerMinute <= 0)
      continue;
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "rm") == FAILURE)
      continue;
    KXMLSetAttr(E, "MAXJOBPERMINUTE", &R.MaxJobPerMinute, kdfInt);
    KXMLSetAttr(E, "NAME", R.Name, kdfString);
    KXMLAddE(Root, E);
  }
  for (int p = 0; p < KMAX_PAR; p++) {
    kpar_t &P = KPar[p];
    if (P.Name[0] == '\0')
      break;
    // A slot whose name starts with byte 1 is passed over without ending the scan, as used slots
    // may follow it.
    if (P.Name[0] == '\1')
      continue;
    kxml_t *PE = nullptr;
    if (__KUIXMLCredLimits(&PE, "par", "ID", P.Name, &P.L, p) == FAILURE)
      continue;
    // This has to come before __CLKeep, so that a partition whose only setting is MaxPPN has two
    // attributes and is kept.
    if (P.MaxPPN > 0)
      KXMLSetAttr(PE, "MaxPPN", &P.MaxPPN, kdfInt);
    // The configured count is used only when it lies between 1 and KMAX_CLASS - 1; otherwise the
    // full array size bounds the loop, so the index stays inside KClass.
    const int CMax = (KSched.M[kxoClass] > 0 && KSched.M[kxoClass] < KMAX_CLASS)
                         ? KSched.M[kxoClass]
                         : KMAX_CLASS;
    // Slot 0 is not reported. An empty slot is skipped here, whereas in the QOS loop it ends the
    // scan.
    for (int C = 1; C < CMax; C++) {
      const kclass_t &Cl = KClass[C];
      // A removed slot (first byte 1) is no class.
      if (Cl.Name[0] == '\0' || Cl.Name[0] == '\1')
        continue;
      kxml_t *E = nullptr;
      if (__KUIXMLCredLimits(&E, "class", "NAME", Cl.Name, &Cl.L, p) == SUCCESS)
        __CLKeep(PE, E);
    }
    for (int Q = 0; Q < KMAX_QOS && Q < ((KSched.M[kxoQOS] > 0) ? KSched.M[kxoQOS] : KMAX_QOS);
         Q++) {
      const kqos_t &Qo = KQOS[Q];
      if (Qo.Name[0] == '\0')
        break;
      kxml_t *E = nullptr;
      if (__KUIXMLCredLimits(&E, "qos", "QOS", Qo.Name, &Qo.L, p) == SUCCESS)
        __CLKeep(PE, E);
    }
    __CLCreds(PE, static_cast<const khash_t *>(KSched.T[kxoUser]), "user", "User", p);
    __CLCreds(PE, static_cast<const khash_t *>(KSched.T[kxoGroup]), "group", "Group", p);
    __CLCreds(PE, static_cast<const khash_t *>(KSched.T[kxoAcct]), "acct", "Account", p);
    // The partition is judged last because its children count: one kept class is enough to keep a
    // partition that has no limits of its own.
    __CLKeep(Root, PE);
  }
  return SUCCESS;
}
