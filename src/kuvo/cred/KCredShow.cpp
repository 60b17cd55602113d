// Credential attributes as text, one limit as text, and the limit line of the diagnostics.
#include "KCredShow.h"

#include <cstdio>
#include <cstring>

#include "KCred.h"
#include "KCredCfg.h"
#include "KCredFields.h"
#include "KCredLimit.h"
#include "KCredConst.h"
#include "KFSTarget.h"
#include "KMB.h"
#include "KObject.h"
#include "KParAccess.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The pair text of the two formatters: Unset is the value meaning "not set" for one side.
std::string __LimitText(const kpu_t *Policy, int Kind, int Partition, bool ShowUsage,
                        bool Override)
{
  // A null Policy is accepted and gives empty text, so callers can pass optional policy pointers
  // unchecked.
  if (Policy == nullptr || Kind <= kptNONE || Kind >= kptLAST || Partition < 0 ||
      Partition >= KMAX_PAR)
    return "";
  const long S = Policy->SLimit[Kind][Partition];
  const long H = Policy->HLimit[Kind][Partition];
  // Ordinary limits are unset when negative, so 0 is a real limit there; override limits are unset
  // when 0.
  if (Override ? (S == 0 && H == 0) : (S < 0 && H < 0))
    return "";
  // Holds the longest result: a 20-digit usage with its colon, two 20-character longs, a comma and
  // the terminator.
  char Buf[96];
  int N = 0;
  if (ShowUsage)
    N = snprintf(Buf, sizeof(Buf), "%lu:", static_cast<unsigned long>(Policy->Usage[Kind][Partition]));
  // The soft value is shown only when it is set and differs from the hard one. Soft 10 and hard 20
  // give "10,20", 10 and 10 give "10", and an unset soft side with hard 20 gives "20". With usage
  // 3 the first becomes "3:10,20".
  const bool Both = Override ? (S != 0 && S != H) : (S >= 0 && S != H);
  if (Both)
    snprintf(Buf + N, sizeof(Buf) - N, "%ld,%ld", S, H);
  else
    snprintf(Buf + N, sizeof(Buf) - N, "%ld", H);
  return Buf;
}

// Writes a duration as text when non-zero.
void __Duration(long D, std::string *S)
{
  if (D == 0)
    return;
  char Buf[32];
  KULToTString(D, Buf);
  *S = Buf;
}

// Writes an int as text when non-zero.
void __Int(long V, std::string *S)
{
  if (V != 0)
    *S = std::to_string(V);
}

// The per-credential record that a class or QoS keeps under the default user or group.
const kpu_t *__PerCred(khash_t *HT)
{
  // A table that was never initialized and one without a DEFAULT entry both give null, which the
  // caller shows as empty text.
  if (KUHTIsInitialized(HT) == FALSE)
    return nullptr;
  void *V = nullptr;
  if (KUHTGet(HT, "DEFAULT", &V, nullptr) == FAILURE)
    return nullptr;
  return static_cast<const kpu_t *>(V);
}

// Removes from F.AAL every account that is gone or marked deleted.
void __PruneAList(kfs_t *F)
{
  // Each pass removes at most one entry and then starts again from the head, because the removal
  // invalidates E and its Next link.
  bool Again = true;
  while (Again) {
    Again = false;
    for (kln_t *E = F->AAL; E != nullptr && E->Name != nullptr; E = E->Next) {
      kgcred_t *A = nullptr;
      if (KAcctFind(E->Name, &A) == FAILURE || A->IsDeleted) {
        // Copied first, since the name belongs to the node that is about to be removed.
        std::string Name(E->Name);
        KULLRemove(&F->AAL, Name.c_str(), nullptr);
        Again = true;
        break;
      }
    }
  }
}

} // namespace

// For ordinary limits, where a negative value means unset.
std::string KCredShowLimit(const kpu_t *Policy, int Kind, int Partition, bool ShowUsage)
{
  return __LimitText(Policy, Kind, Partition, ShowUsage, false);
}

// For override limits, where 0 means unset.
std::string __KCredShowOLimit(const kpu_t *Policy, int Kind, int Partition, bool ShowUsage)
{
  return __LimitText(Policy, Kind, Partition, ShowUsage, true);
}

// Writes one attribute as text. SUCCESS with an empty String means the attribute is known but
// unset or not applicable to this type; FAILURE means a bad argument or an attribute this type
// cannot show. DFormat and DFlags matter for messages only.
int KCredAToString(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, std::string *String,
                   KFormatModeEnum DFormat, const kbitmap_t *DFlags, kpar_t *P)
{
  if (String != nullptr)
    String->clear();
  kcredfields_t CF;
  // Past this point F, L and Stat are non-null for every type, so the cases use them unchecked.
  // MB, DoHold, TList and Variables may still be null for partitions and the system record.
  if (O == nullptr || String == nullptr || !KCredGetFields(O, OType, &CF) || CF.F == nullptr ||
      CF.L == nullptr || CF.Stat == nullptr)
    return FAILURE;
  kfs_t *F = CF.F;
  kcredl_t *L = CF.L;
  const bool IsCred = KCredIsCred(OType);
  std::string &S = *String;

  switch (Attr) {
  case kcaCDef:
    if (F->CDef != nullptr)
      S = F->CDef->Name;
    return SUCCESS;

  case kcaComment:
  case kcaMessages: {
    // IsCred must be tested first: CF.MB itself is null for the other types and could not be
    // dereferenced.
    if (!IsCred || *CF.MB == nullptr)
      return SUCCESS;
    const bool Verbose = (DFlags != nullptr && bmisset(DFlags, kcmVerbose) == TRUE);
    // Messages from configuration lines (priority -1) only in verbose listings.
    const int MinPrio = Verbose ? -1 : 0;
    if (DFormat == kfmXML) {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "MESSAGE") == FAILURE)
        return FAILURE;
      KMBPrintMessages(*CF.MB, kfmXML, FALSE, MinPrio, E, 0);
      KXMLToKString(E, S, nullptr, TRUE, FALSE);
      KXMLDestroyE(&E);
    } else {
      std::string Buf(KMAX_BUFFER, '\0');
      KMBPrintMessages(*CF.MB, kfmNONE, FALSE, MinPrio, Buf.data(), KMAX_BUFFER);
      // Taken as a C string, so the unused zero bytes of the buffer do not become part of the
      // result.
      S = Buf.c_str();
    }
    return SUCCESS;
  }

  case kcaEMailAddress:
    if (OType == kxoUser && static_cast<kgcred_t *>(O)->EMailAddress != nullptr)
      S = static_cast<kgcred_t *>(O)->EMailAddress;
    return SUCCESS;

  case kcaFlags:
    // QoS records get empty text here, as their flags are not printed with the KCredFlags names.
    if (CF.Flags != nullptr && OType != kxoQOS)
      bmtostring(CF.Flags, KCredFlags, S, ",", "");
    return SUCCESS;

  case kcaFSCap:
    if (F->FSCap > 0)
      S = KFSTargetToString(F->FSCap, F->FSCapMode);
    return SUCCESS;
  case kcaFSTarget:
    if (F->FSTarget > 0)
      S = KFSTargetToString(F->FSTarget, F->FSTargetMode);
    return SUCCESS;

  case kcaHold:
    // 2 means the hold was never set and prints nothing, which keeps it distinct from an explicit
    // false.
    if (CF.DoHold != nullptr && *CF.DoHold != 2)
      S = KBool[*CF.DoHold == TRUE ? 1 : 0];
    return SUCCESS;

  case kcaPriority:
    // Compared with a marker rather than 0, so a priority explicitly set to 0 is still shown.
    if (F->CredPriority != KCRED_PRIO_UNSET)
      S = std::to_string(F->CredPriority);
    return SUCCESS;

  case kcaMaxJob:
  case kcaMaxProc:
  case kcaMaxMem: {
    const int K = (Attr == kcaMaxJob) ? kptMaxJob : (Attr == kcaMaxProc) ? kptMaxProc : kptMaxMem;
    S = KCredShowLimit(&L->ActivePolicy, K, 0, false);
    return SUCCESS;
  }
  case kcaMaxIWC:
    // IdlePolicy is a pointer and may be null, unlike the embedded ActivePolicy; the formatter
    // turns null into empty text.
    S = KCredShowLimit(L->IdlePolicy, kptMaxWC, 0, false);
    return SUCCESS;

  case kcaReqRID:
    if (F->ReqRsv != nullptr)
      S = F->ReqRsv;
    return SUCCESS;

  case kcaPDef:
    // KPar[0] is not reported as a default partition; the attribute stays empty for it.
    if (F->PDef != nullptr && F->PDef != &KPar[0])
      S = F->PDef->Name;
    return SUCCESS;

  case kcaPList: {
    if (bmisclear(&F->PAL) == TRUE)
      return SUCCESS;
    char Buf[KMAX_LINE];
    KPALToString(&F->PAL, ",", Buf);
    // The converter's word for an empty list is dropped, so no partitions always reads as empty
    // text.
    if (strcmp(Buf, "[NONE]") != 0)
      S = Buf;
    return SUCCESS;
  }

  case kcaQDef:
    if (F->QDef[0] != nullptr)
      S = F->QDef[0]->Name;
    return SUCCESS;

  case kcaQList: {
    char Buf[KMAX_LINE];
    S = KQOSBMToString(&F->QAL, Buf);
    return SUCCESS;
  }

  case kcaRole:
    if (OType == kxoUser) {
      const KRoleEnum R = static_cast<kgcred_t *>(O)->Role;
      // Checked before it indexes KRoleType; kcalNONE and values out of range give empty text.
      if (R > kcalNONE && R < kcalLAST)
        S = KRoleType[R];
    }
    return SUCCESS;

  case kcaAList:
    // Reading this attribute changes the record: accounts that are gone or deleted leave the
    // stored list before it is printed.
    __PruneAList(F);
    for (kln_t *E = F->AAL; E != nullptr && E->Name != nullptr; E = E->Next) {
      if (!S.empty())
        S += ",";
      S += E->Name;
    }
    return SUCCESS;

  case kcaADef:
    // The record's own default account, not the fairshare tree's account in partition P.
    (void)P;
    if (F->ADef != nullptr)
      S = F->ADef->Name;
    return SUCCESS;

  case kcaJobFlags:
    if (OType == kxoClass)
      S = KCredJobFlagsToString(&F->JobFlags, F->ReqRsv);
    return SUCCESS;

  case kcaMaxJobPerUser:
  case kcaMaxNodePerUser:
  case kcaMaxProcPerUser:
  case kcaMaxJobPerGroup: {
    const kpu_t *PU =
      __PerCred((Attr == kcaMaxJobPerGroup) ? &L->GroupActivePolicy : &L->UserActivePolicy);
    const int K = (Attr == kcaMaxNodePerUser) ? kptMaxNode
                  : (Attr == kcaMaxProcPerUser) ? kptMaxProc : kptMaxJob;
    // Printed directly rather than through KCredShowLimit, so both sides always appear and an
    // unset side shows as its negative number.
    if (PU != nullptr)
      S = std::to_string(PU->SLimit[K][0]) + "," + std::to_string(PU->HLimit[K][0]);
    return SUCCESS;
  }

  case kcaID:
    // Partitions have an ID although they are not credentials; the system record fails here.
    if (!IsCred && OType != kxoPar)
      return FAILURE;
    S = CF.Name;
    return SUCCESS;

  case kcaDefTPN:
    if (L->JobDefaults != nullptr)
      __Int(L->JobDefaults->FloatingNodeCount, &S);
    return SUCCESS;
  case kcaDefWCLimit:
    if (L->JobDefaults != nullptr)
      __Duration(L->JobDefaults->SpecWCLimit[0], &S);
    return SUCCESS;
  case kcaMinWCLimitPerJob:
    if (L->JobMinimums[0] != nullptr)
      __Duration(L->JobMinimums[0]->SpecWCLimit[0], &S);
    return SUCCESS;
  case kcaMaxWCLimitPerJob:
    if (L->JobMaximums[0] != nullptr)
      __Duration(L->JobMaximums[0]->SpecWCLimit[0], &S);
    return SUCCESS;

  case kcaMaxProcPerNode:
    if (OType == kxoClass && static_cast<kclass_t *>(O)->MaxProcPerNode > 0)
      S = std::to_string(static_cast<kclass_t *>(O)->MaxProcPerNode);
    return SUCCESS;

  case kcaMinNodePerJob:
    if (L->JobMinimums[0] != nullptr)
      __Int(L->JobMinimums[0]->Request.NC, &S);
    return SUCCESS;
  case kcaMaxNodePerJob:
    if (L->JobMaximums[0] != nullptr)
      __Int(L->JobMaximums[0]->Request.NC, &S);
    return SUCCESS;
  case kcaMaxProcPerJob:
    if (L->JobMaximums[0] != nullptr)
      __Int(L->JobMaximums[0]->Request.TC, &S);
    return SUCCESS;

  case kcaEnableProfiling:
    // Judged by whether the interval statistics array exists, not by the record's profiling
    // switch.
    if (CF.Stat->IStat != nullptr)
      S = "true";
    return SUCCESS;

  case kcaFSWeight:
    if (KCredIsGCred(OType))
      __Int(static_cast<kgcred_t *>(O)->FSCWeight, &S);
    return SUCCESS;

  case kcaManagers:
    if (!IsCred)
      return SUCCESS;
    // The array is filled from the front, so the first null ends the list.
    for (kgcred_t *M : F->ManagerU) {
      if (M == nullptr)
        break;
      if (!S.empty())
        S += ",";
      S += M->Name;
    }
    // Cuts the list to what fits a KMAX_LINE buffer with its terminator, which may split the last
    // name.
    if (S.size() >= KMAX_LINE)
      S.resize(KMAX_LINE - 1);
    return SUCCESS;

  case kcaTrigger:
    // Fails for types without triggers, where the manager list above just stays empty.
    if (!IsCred)
      return FAILURE;
    if (CF.TList != nullptr && *CF.TList != nullptr)
      KTListDirToString(*CF.TList, TRUE, S);
    return SUCCESS;

  case kcaIsDeleted:
    if (KCredGetSwitch(CF.BIsDeleted, CF.UIsDeleted))
      S = "TRUE";
    return SUCCESS;

  case kcaMaxArraySubJobs:
    __Int(L->MaxArraySubJobs[0], &S);
    return SUCCESS;
  case kcaMaxSubmitJobs:
    __Int(L->MaxSubmitJobs[0], &S);
    return SUCCESS;
  case kcaMaxNodesPerJob:
    // All bits set is the unset marker.
    if (L->MaxNodesPerJob[0] != static_cast<unsigned int>(-1))
      __Int(L->MaxNodesPerJob[0], &S);
    return SUCCESS;

  case kcaVariables:
    if (CF.Variables == nullptr)
      return SUCCESS;
    // Lists the variable names only, without their values.
    for (kln_t *E = *CF.Variables; E != nullptr && E->Name != nullptr; E = E->Next) {
      if (!S.empty())
        S += ",";
      S += E->Name;
    }
    return SUCCESS;

  // Accepted without a value, so a caller going through these attributes gets empty text instead
  // of a failure.
  case kcaMaxNode:
  case kcaMaxPE:
  case kcaMaxPS:
  case kcaMaxIJob:
  case kcaMaxIProc:
  case kcaOverrun:
  case kcaMemberUList:
    return SUCCESS;

  default:
    return FAILURE;
  }
}

// Joins the priority and, when Limits is set, every set limit as " key=value" into Line, which
// must hold KMAX_LINE bytes. The policy pointers may be null, and their rows then print nothing.
// Returns Line, or null when Line is null.
char *KCredShowAttrs(kcredl_t *L, const kpu_t *AP, const kpu_t *IP, const kpu_t *OAP,
                     const kpu_t *OIP, const kpu_t *OJP, const kpu_t *RP, const kpu_t *RAP,
                     const kfs_t *, long Priority, bool Usage, bool Limits, char *Line)
{
  if (Line == nullptr)
    return nullptr;
  Line[0] = '\0';
  std::string Out;
  // 0 stands for no priority here, unlike in KCredAToString, which uses a marker value.
  if (Priority != 0)
    Out += " PRIORITY=" + std::to_string(Priority);
  if (Limits) {
    // One output item: the attribute gives the key, P and Kind locate the value, and Override
    // selects the rule that 0 means unset.
    struct Row {
      KCredAttrEnum Attr;
      const kpu_t *P;
      int Kind;
      bool Override;
    };
    // Row order is output order. The idle and override rows reuse the same limit kinds and differ
    // in the policy they read, so a row with the wrong pointer would print a plausible but wrong
    // number.
    const Row Rows[] = {
      {kcaMaxGRes, AP, kptMaxGRes, false},   {kcaMaxJob, AP, kptMaxJob, false},
      {kcaMaxNode, AP, kptMaxNode, false},   {kcaMaxPE, AP, kptMaxPE, false},
      {kcaMaxProc, AP, kptMaxProc, false},   {kcaMaxPS, AP, kptMaxPS, false},
      {kcaMaxWC, AP, kptMaxWC, false},       {kcaMaxMem, AP, kptMaxMem, false},
      {kcaMaxIJob, IP, kptMaxJob, false},    {kcaMaxINode, IP, kptMaxNode, false},
      {kcaMaxIPE, IP, kptMaxPE, false},      {kcaMaxIProc, IP, kptMaxProc, false},
      {kcaMaxIPS, IP, kptMaxPS, false},      {kcaMaxIWC, IP, kptMaxWC, false},
      {kcaMaxIMem, IP, kptMaxMem, false},
      {kcaOMaxJob, OAP, kptMaxJob, true},    {kcaOMaxNode, OAP, kptMaxNode, true},
      {kcaOMaxPE, OAP, kptMaxPE, true},      {kcaOMaxProc, OAP, kptMaxProc, true},
      {kcaOMaxPS, OAP, kptMaxPS, true},      {kcaOMaxWC, OAP, kptMaxWC, true},
      {kcaOMaxMem, OAP, kptMaxMem, true},
      {kcaOMaxIJob, OIP, kptMaxJob, true},   {kcaOMaxINode, OIP, kptMaxNode, true},
      {kcaOMaxIPE, OIP, kptMaxPE, true},     {kcaOMaxIProc, OIP, kptMaxProc, true},
      {kcaOMaxIPS, OIP, kptMaxPS, true},     {kcaOMaxIWC, OIP, kptMaxWC, true},
      {kcaOMaxIMem, OIP, kptMaxMem, true},
      {kcaOMaxJNode, OJP, kptMaxNode, true}, {kcaOMaxJPE, OJP, kptMaxPE, true},
      {kcaOMaxJProc, OJP, kptMaxProc, true}, {kcaOMaxJPS, OJP, kptMaxPS, true},
      {kcaOMaxJWC, OJP, kptMaxWC, true},     {kcaOMaxJMem, OJP, kptMaxMem, true},
      {kcaRMaxDuration, RP, kptMaxWC, false}, {kcaRMaxProc, RP, kptMaxProc, false},
      {kcaRMaxPS, RP, kptMaxPS, false},
      {kcaRMaxCount, RAP, kptMaxJob, false}, {kcaRMaxTotalDuration, RAP, kptMaxWC, false},
      {kcaRMaxTotalProc, RAP, kptMaxProc, false}, {kcaRMaxTotalPS, RAP, kptMaxPS, false},
    };
    for (const Row &R : Rows) {
      const std::string T = R.Override ? __KCredShowOLimit(R.P, R.Kind, 0, Usage)
                                       : KCredShowLimit(R.P, R.Kind, 0, Usage);
      if (!T.empty()) {
        Out += " ";
        Out += KCredAttr[R.Attr];
        Out += "=";
        Out += T;
      }
      // The limits L keeps for other credentials (users within a class, ...) follow their key.
      const bool Idle = (R.Attr == kcaMaxIJob || R.Attr == kcaMaxIProc);
      // Only active jobs, processors and processor-seconds and idle jobs and processors go on to
      // the per-credential tables. This runs even when the overall limit printed nothing, since a
      // class may limit its users without having a limit of its own.
      if (L == nullptr || (!Idle && R.Attr != kcaMaxJob && R.Attr != kcaMaxProc &&
                           R.Attr != kcaMaxPS))
        continue;
      for (KXMLOTypeEnum T2 : {kxoUser, kxoAcct, kxoQOS, kxoClass, kxoGroup}) {
        // Must look at the same table that KCredShow2DLimit will read, hence Idle is used for both
        // calls.
        if (KUHTIsInitialized(KLimitGetPairTable(L, T2, Idle)) == FALSE)
          continue;
        std::string Two;
        KCredShow2DLimit(L, Idle ? klIdle : klActive, R.Kind, R.Attr, T2, &Two);
        Out += " ";
        // Each line in Two ends with a newline, so the result can span several lines once such
        // limits exist.
        Out += Two;
      }
    }
  }
  // Out may grow past the buffer, so the copy is bounded by KMAX_LINE.
  KUStrCpy(Line, Out.c_str(), KMAX_LINE);
  return Line;
}
