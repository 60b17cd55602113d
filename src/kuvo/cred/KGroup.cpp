// Fairshare secondary groups and group and account configuration attributes.
#include "KGroup.h"

#include <grp.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KCredConst.h"
#include "KCredCfg.h"
#include "KCredShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KParCfg.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUser.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

char *FSGroupKeys[KMAX_FSGROUPKEYS];

enum { kgaNONE = 0, kgaClassWeight };

void KGroupFreeFSGroupKeys()
{
  for (char *&K : FSGroupKeys) {
    if (K == nullptr)
      break;
    KUFree(&K);
  }
}

void KGroupGetFSGroups()
{
  // The names of the previous load are released here, so a reload never leaks them.
  KGroupFreeFSGroupKeys();
  for (char *&K : FSGroupKeys)
    K = nullptr;
  if (KSched.GP == nullptr || bmisset(&KSched.GP->Flags, kpfFSSecondaryGroups) == FALSE)
    return;
  if (KUHTIsInitialized(&KGroupHT) == FALSE)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  int N = 0;
  while (N < KMAX_FSGROUPKEYS && KUHTIterate(&KGroupHT, nullptr, &O, nullptr, &It) == SUCCESS) {
    const kgcred_t *G = static_cast<const kgcred_t *>(O);
    if (G == nullptr || G->Name[0] == '\0' || G->Name[0] == '\1')
      continue;
    if (strcmp(G->Name, "[ALL]") == 0 || strcmp(G->Name, "NOGROUP") == 0)
      continue;
    if (!(G->F.FSTarget > 0.0))
      continue;
    if (KUStrDup(&FSGroupKeys[N], G->Name) == SUCCESS)
      N++;
  }
}

// TRUE when the OS group Name lists UName among its members.
static bool __GroupListsUser(const char *Name, const char *UName)
{
  std::vector<char> Buf(65535);
  group Gr;
  group *Found = nullptr;
  if (getgrnam_r(Name, &Gr, Buf.data(), Buf.size(), &Found) != 0 || Found == nullptr)
    return false;
  for (char **M = Gr.gr_mem; M != nullptr && *M != nullptr; M++) {
    if (strcmp(*M, UName) == 0)
      return true;
  }
  return false;
}

int KGroupSecondary(const char *UName, kjob_t *J)
{
  if (UName == nullptr || J == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_FSGROUPKEYS && FSGroupKeys[I] != nullptr; I++) {
    if (!__GroupListsUser(FSGroupKeys[I], UName))
      continue;
    kgcred_t *G = nullptr;
    if (KGroupAdd(FSGroupKeys[I], &G) == FAILURE) {
      KLOG(3, fSTRUCT, klALERT, "ERROR:    cannot add secondary group for job %s (Name: %s)\n",
           J->Name, FSGroupKeys[I]);
      return FAILURE;
    }
    J->Credential.G = G;
    return SUCCESS;
  }
  return SUCCESS;
}

// Reports token Tok as an unknown attribute of credential C of kind Kind.
static void __ReportUnknown(kgcred_t *C, const char *Kind, const char *Tok)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
  KMBAdd(&C->MB, Msg, nullptr, kmbtOther, 0, -1, nullptr);
  KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, Kind, C->Name);
}

int KGroupProcessConfig(kgcred_t *G, const char *Value, kbool_t IsPar)
{
  if (G == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  // A restricted (per-partition) file applies only the group attributes it permits.
  kbitmap_t Allowed;
  if (IsPar == TRUE)
    KParSetupRestrictedCfgBMs(nullptr, nullptr, nullptr, &Allowed, nullptr, nullptr, nullptr);
  std::string Copy(Value);
  char *Save = nullptr;
  bool Unknown = false, Applied = false;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    char Val[KMAX_LINE] = "";
    if (KUGetPair(Tok, KGroupAttr, &AIndex, nullptr, TRUE, nullptr, Val, sizeof(Val)) ==
          FAILURE ||
        AIndex <= 0) {
      __ReportUnknown(G, "group", Tok);
      Unknown = true;
      continue;
    }
    if (IsPar == TRUE && bmisset(&Allowed, AIndex) == FALSE)
      continue;
    if (AIndex != kgaClassWeight)
      return FAILURE;
    G->ClassSWeight = strtol(Val, nullptr, 10);
    Applied = true;
  }
  return (Unknown && !Applied) ? FAILURE : SUCCESS;
}

int KAcctProcessConfig(kgcred_t *A, const char *Value, kbool_t /* IsPar */)
{
  if (A == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy(Value);
  char *Save = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save))
    __ReportUnknown(A, "account", Tok);
  return FAILURE;
}

int KAcctToXML(kgcred_t *A, kxml_t **E, const KCredAttrEnum *AList)
{
  static const KCredAttrEnum DefList[] = {kcaID, kcaNONE};
  if (E != nullptr)
    *E = nullptr;
  if (A == nullptr || E == nullptr)
    return FAILURE;
  if (KXMLCreateE(E, "acct") == FAILURE)
    return FAILURE;
  if (AList == nullptr)
    AList = DefList;
  std::string Text;
  for (int I = 0; AList[I] != kcaNONE; I++) {
    if (KCredAToString(A, kxoAcct, AList[I], &Text, kfmNONE, nullptr, nullptr) == SUCCESS &&
        !Text.empty())
      KXMLSetAttr(*E, KCredAttr[AList[I]], Text.c_str(), kdfString);
  }
  return SUCCESS;
}

namespace {

const char *const __HeaderFmt = "%-12s %8s %12s %12s %12s%s %20s %6s %7s\n\n";
const char *const __RowFmt = "%-12s %8ld %12s %12s %12s%c %20s %6.2f %7s\n";

void __Append(std::string *B, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));
void __Append(std::string *B, const char *Fmt, ...)
{
  char Line[KMAX_LINE];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  *B += Line;
}

// "  MAXPROC[TYPE:name]=soft,hard" for each pairing of HT with a processor soft limit.
void __ShowPairProcs(std::string *B, khash_t *HT, const char *Type)
{
  if (KUHTIsInitialized(HT) == FALSE)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *V = nullptr;
  while (KUHTIterate(HT, &Name, &V, nullptr, &It) == SUCCESS) {
    const kpu_t *P = static_cast<const kpu_t *>(V);
    if (P != nullptr && P->SLimit[kptMaxProc][0] >= 1)
      __Append(B, "  MAXPROC[%s:%s]=%ld,%ld\n", Type, (Name != nullptr) ? Name : "-",
               P->SLimit[kptMaxProc][0], P->HLimit[kptMaxProc][0]);
  }
}

// The tail every credential display shares: reservation note, first variable, messages.
void __ShowTail(std::string *B, const kgcred_t *C, const char *Kind, bool Verbose)
{
  if (C->F.ReqRsv != nullptr)
    __Append(B, "  NOTE:  %s %s is tied to rsv '%s'\n", Kind, C->Name, C->F.ReqRsv);
  if (C->Variables != nullptr && C->Variables->Name != nullptr)
    __Append(B, "  VARIABLE=%s\n\n", C->Variables->Name);
  if (C->MB != nullptr) {
    std::string Msg(KMAX_BUFFER, '\0');
    KMBPrintMessages(C->MB, kfmNONE, FALSE, Verbose ? -1 : 0, Msg.data(), KMAX_BUFFER);
    *B += Msg.c_str();
  }
}

} // namespace

std::string KCredShowRow(const kgcred_t *C, const char *Fmt)
{
  const kfs_t &F = C->F;
  char QAL[KMAX_LINE];
  KQOSBMToString(&F.QAL, QAL);
  char PAL[KMAX_LINE] = "";
  if (bmisclear(&F.PAL) == FALSE)
    KPALToString(&F.PAL, ",", PAL);
  char Limits[KMAX_LINE];
  kcredl_t *L = const_cast<kcredl_t *>(&C->L);
  KCredShowAttrs(L, &L->ActivePolicy, L->IdlePolicy, L->OverrideActivePolicy,
                 L->OverrideIdlePolicy, L->OverrideJobPolicy, L->RsvPolicy, L->RsvActivePolicy,
                 &F, 0, false, true, Limits);
  const char Mark = (F.QALType == kalAND) ? '&' : (F.QALType == kalOnly) ? '^' : ' ';
  char Row[KMAX_LINE * 4];
  // The job-flag column shows "-": job flag names are not listed.
  snprintf(Row, sizeof(Row), Fmt, C->Name,
           (F.CredPriority == KCRED_PRIO_UNSET) ? 0L : F.CredPriority, "-",
           (F.QDef[0] != nullptr) ? F.QDef[0]->Name : "-", (QAL[0] != '\0') ? QAL : "-", Mark,
           (PAL[0] != '\0' && strcmp(PAL, "[NONE]") != 0) ? PAL : "-", F.FSTarget,
           (Limits[0] != '\0') ? Limits : "-");
  return Row;
}

int KGroupShow(kgcred_t *G, std::string *B, bool Verbose, const char *)
{
  if (B == nullptr)
    return FAILURE;
  if (G == nullptr) {
    __Append(B, __HeaderFmt, "Name", "Priority", "Flags", "QDef", "QOSList", "*",
             "PartitionList", "Target", "Limits");
    return SUCCESS;
  }
  *B += KCredShowRow(G, __RowFmt);
  if (G->F.FSCap != 0)
    __Append(B, "  FSCAP=%f\n", G->F.FSCap);
  __ShowPairProcs(B, &G->L.ClassActivePolicy, "CLASS");
  __ShowPairProcs(B, &G->L.QOSActivePolicy, "QOS");
  __ShowTail(B, G, "group", Verbose);
  if (Verbose) {
    std::string Cfg;
    KCredConfigAShow(G, kxoGroup, nullptr, &Cfg);
    if (!Cfg.empty())
      *B += "  " + Cfg + "\n";
    __Append(B, "  GID=%ld\n", G->OID);
  }
  return SUCCESS;
}

int KAcctShow(kgcred_t *A, std::string *B, bool Verbose, const char *)
{
  if (B == nullptr)
    return FAILURE;
  if (A == nullptr) {
    __Append(B, __HeaderFmt, "Name", "Priority", "Flags", "QDef", "QOSList", "*",
             "PartitionList", "Target", "Limits");
    return SUCCESS;
  }
  *B += KCredShowRow(A, __RowFmt);
  std::string Users;
  if (KUHTIsInitialized(&KUserHT) == TRUE) {
    khashiter_t It;
    KUHTIterInit(&It);
    void *V = nullptr;
    while (KUHTIterate(&KUserHT, nullptr, &V, nullptr, &It) == SUCCESS) {
      kgcred_t *U = static_cast<kgcred_t *>(V);
      if (U == nullptr || KCredIsSpecialName(U->Name, false) ||
          KCredCheckAcctAccess(U, nullptr, A) == FALSE)
        continue;
      if (!Users.empty())
        Users += ",";
      Users += U->Name;
    }
  }
  if (!Users.empty())
    __Append(B, "  Users:    %s\n", Users.c_str());
  if (A->F.GDef != nullptr)
    __Append(B, "  GDEF=%s\n", A->F.GDef->Name);
  if (A->F.PDef != nullptr)
    __Append(B, "  PDEF=%s\n", A->F.PDef->Name);
  if (A->F.CDef != nullptr)
    __Append(B, "  CDEF=%s\n", A->F.CDef->Name);
  if (A->F.ManagerU[0] != nullptr && A->F.ManagerU[0]->Name[0] != '\0') {
    *B += std::string("  Managers=") + A->F.ManagerU[0]->Name;
    for (int I = 1; I < 4 && A->F.ManagerU[I] != nullptr; I++)
      *B += std::string(",") + A->F.ManagerU[I]->Name;
    *B += "\n";
  }
  if (A->FSCWeight != 0)
    __Append(B, "  FSWEIGHT=%ld\n", A->FSCWeight);
  if (A->DoHold != 2)
    __Append(B, "  HOLD=%s\n", (A->DoHold == TRUE) ? "TRUE" : "FALSE");
  // The QoS-satisfied job rate is not shown.
  __ShowTail(B, A, "account", Verbose);
  return SUCCESS;
}
